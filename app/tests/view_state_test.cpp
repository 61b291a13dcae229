/*
 * Checks how view records, one per document id, travel between JSON text, memory and
 * `view-state.json`. The plain tests call `parse` and `write` directly and pin down the text form
 * and what is kept of input that does not read. The fixture tests go through an `App`: `create`
 * loads a folder's file into the `Store` global, `read` answers for one document, and
 * `record_pane_height` changes a record and writes the file. A test that moves on to another
 * folder removes the `Store` before it calls `create` again.
 */
#include "app/view_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "app/small_file.hpp"
#include "app/tests/odd_files.hpp"

namespace quenna_app::view_state {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ViewState, WritesThePrettyFormWithTheHeightFirst) {
  Records records;
  // Records and their other keys are added out of order here: the output sorts both, yet the
  // height still comes before "a".
  records["b-doc"] =
      Record{312.5f, {{"zoom", quenna::json::Value(2)}, {"a", quenna::json::Array{1}}}};
  // Without a height the key is left out altogether, unlike the NaN below, which is written as
  // null because JSON has no such number.
  records["a-doc"] = Record{std::nullopt, {{"x", quenna::json::Value(true)}}};
  records["c-doc"] = Record{std::numeric_limits<float>::quiet_NaN(), {}};
  // Widened to a double, 0.1f is about 0.10000000149; the expected "0.1" means the shortest digits
  // of the float are written.
  records["d-doc"] = Record{0.1f, {}};
  EXPECT_EQ(write(records),
            "{\n"
            "  \"a-doc\": {\n"
            "    \"x\": true\n"
            "  },\n"
            "  \"b-doc\": {\n"
            "    \"pane_height\": 312.5,\n"
            "    \"a\": [\n"
            "      1\n"
            "    ],\n"
            "    \"zoom\": 2\n"
            "  },\n"
            "  \"c-doc\": {\n"
            "    \"pane_height\": null\n"
            "  },\n"
            "  \"d-doc\": {\n"
            "    \"pane_height\": 0.1\n"
            "  }\n"
            "}");
  EXPECT_EQ(write({}), "{}");
}

TEST(ViewState, ReadsRecordsOrNothing) {
  Records read = parse(
      "{\"doc\": {\"theme\": \"sepia\", \"pane_height\": 240}, \"other\": {\"pane_height\": "
      "null}}");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read["doc"].pane_height, 240.0f);
  EXPECT_EQ(read["doc"].rest.at("theme"), quenna::json::Value("sepia"));
  // A null height reads as no height, and nothing is kept of it.
  EXPECT_EQ(read["other"], Record{});
  // Valid JSON with something other than an object at the top ("[]", "3") gives no records, and an
  // object cut off before its brace does not keep the record already begun.
  for (std::string invalid : {"", "not json", "[]", "3", "{\"doc\": 3"}) {
    EXPECT_TRUE(parse(invalid).empty()) << invalid;
  }
}

// One record that does not read costs no other: it is skipped (read as an empty record, its
// other keys kept) and written back as it was.
TEST(ViewState, KeepsWhatItCannotRead) {
  Records read = parse(
      "{\"a\": {\"pane_height\": 200}, \"b\": {\"note\": \"x\", \"pane_height\": true}, "
      "\"c\": 3, \"d\": {\"pane_height\": \"x\"}}");
  // The count includes "c", which is not even an object: its id must stay known for it to be
  // written back.
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read["a"], (Record{200.0f, {}}));
  EXPECT_EQ(read["b"].pane_height, std::nullopt);
  EXPECT_EQ(read["b"].rest.at("note"), quenna::json::Value("x"));
  EXPECT_EQ(read["c"].unread, quenna::json::Value(3));
  // "b" comes back with its note before its height, the order it was read in, whereas a height
  // that did read is put first. The integer 200 returns as 200.0.
  EXPECT_EQ(write(read),
            "{\n"
            "  \"a\": {\n"
            "    \"pane_height\": 200.0\n"
            "  },\n"
            "  \"b\": {\n"
            "    \"note\": \"x\",\n"
            "    \"pane_height\": true\n"
            "  },\n"
            "  \"c\": 3,\n"
            "  \"d\": {\n"
            "    \"pane_height\": \"x\"\n"
            "  }\n"
            "}");
}

// A height beyond the float range is clamped before it becomes a float.
TEST(ViewState, HeightsBeyondTheFloatRangeAreClamped) {
  // 1e300 fits a double but not a float, and converting such a value directly is undefined
  // behaviour in C++. "edge" is the largest float written out as a double, so the clamp must leave
  // it as it is.
  Records read = parse(
      "{\"big\": {\"pane_height\": 1e300}, \"low\": {\"pane_height\": -1e300}, "
      "\"edge\": {\"pane_height\": 3.4028234663852886e38}}");
  EXPECT_EQ(read["big"].pane_height, std::numeric_limits<float>::max());
  EXPECT_EQ(read["low"].pane_height, -std::numeric_limits<float>::max());
  EXPECT_EQ(read["edge"].pane_height, std::numeric_limits<float>::max());
}

// Gives each test its own temporary folder and an app on a test clock; `create` is left to the
// tests, which first put the file in place.
class ViewStateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "view-state-XXXXXX").string();
    // `mkdtemp` replaces the X's inside the string itself, so the folder's real name is only known
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    app_ = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  }
  void TearDown() override {
    // The app goes before the folder, the reverse of the order in which they were made.
    app_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::shared_ptr<ui::App> app_;
};

TEST_F(ViewStateStoreTest, HandAddedKeysSurviveAndEqualRecordsWriteNothing) {
  fs::path file = dir_ / "view-state.json";
  // The unnamed stream closes at the end of the statement, so the text is on disk before `create`
  // reads it.
  std::ofstream(file) << "{\"doc\": {\"note\": \"mine\", \"pane_height\": 200}}";
  create(*app_, dir_);
  EXPECT_EQ(read(*app_, "doc").pane_height, 200.0f);

  record_pane_height(*app_, "doc", 260.0f);
  EXPECT_EQ(read_file(file),
            "{\n  \"doc\": {\n    \"pane_height\": 260.0,\n    \"note\": \"mine\"\n  }\n}");

  // The same height again writes nothing: a hand edit made meanwhile stays.
  std::ofstream(file) << "edited";
  // The comparison is with the record in memory, still 260, and not with the file, which no longer
  // holds any record.
  record_pane_height(*app_, "doc", 260.0f);
  EXPECT_EQ(read_file(file), "edited");

  // A second document joins the file.
  record_pane_height(*app_, "new", 100.0f);
  EXPECT_EQ(read(*app_, "new").pane_height, 100.0f);
  EXPECT_NE(read_file(file).find("\"new\": {\n    \"pane_height\": 100.0\n  }"), std::string::npos);
}

TEST_F(ViewStateStoreTest, InvalidFileIsEmptyAndReplacedByTheFirstWrite) {
  // Neither folder exists yet: `create` has to accept that, and the first write has to make the
  // whole chain.
  fs::path data = dir_ / "not" / "yet";
  create(*app_, data);
  EXPECT_EQ(read(*app_, "doc"), Record{});
  record_pane_height(*app_, "doc", 180.5f);
  EXPECT_EQ(read_file(data / "view-state.json"),
            "{\n  \"doc\": {\n    \"pane_height\": 180.5\n  }\n}");

  fs::path broken = dir_ / "broken";
  fs::create_directory(broken);
  std::ofstream(broken / "view-state.json") << "{oops";
  // The first store already holds a height for "doc"; it is dropped so that the next check sees
  // only what comes from the broken file.
  app_->remove_global<Store>();
  create(*app_, broken);
  EXPECT_TRUE(app_->global<Store>().records.empty());
  record_pane_height(*app_, "doc", 1.0f);
  EXPECT_EQ(read_file(broken / "view-state.json"),
            "{\n  \"doc\": {\n    \"pane_height\": 1.0\n  }\n}");
}

TEST_F(ViewStateStoreTest, AResizeKeepsTheRecordsItCannotRead) {
  fs::path file = dir_ / "view-state.json";
  // One record that reads, one whose height is no number, and one that is no object.
  std::ofstream(file) << "{\"a\": {\"pane_height\": 200, \"zoom\": 2}, "
                         "\"b\": {\"pane_height\": true, \"note\": \"mine\"}, \"c\": [1]}";
  create(*app_, dir_);
  EXPECT_EQ(read(*app_, "a").pane_height, 200.0f);
  // What `read` gives for "b" has only the usable keys; the value `true` shows up again only in
  // the written file.
  const Record b{std::nullopt, {{"note", quenna::json::Value("mine")}}};
  EXPECT_EQ(read(*app_, "b"), b);
  EXPECT_EQ(read(*app_, "c"), Record{});

  // Changing "a" rewrites the whole file, so "b" and "c" must be written from the values kept when
  // they were loaded.
  record_pane_height(*app_, "a", 250.0f);
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"a\": {\n"
            "    \"pane_height\": 250.0,\n"
            "    \"zoom\": 2\n"
            "  },\n"
            "  \"b\": {\n"
            "    \"pane_height\": true,\n"
            "    \"note\": \"mine\"\n"
            "  },\n"
            "  \"c\": [\n"
            "    1\n"
            "  ]\n"
            "}");
  // Resizing the document whose record did not read gives it a height and keeps its keys.
  record_pane_height(*app_, "b", 120.0f);
  EXPECT_NE(
      read_file(file).find("\"b\": {\n    \"pane_height\": 120.0,\n    \"note\": \"mine\"\n  }"),
      std::string::npos);
}

// A named pipe, a device or a link to one is never read (a pipe with no writer blocked
// start-up) and never written over; a file past 16 MiB is not read either.
TEST_F(ViewStateStoreTest, OddFilesGiveNoRecords) {
  fs::path pipe_folder = dir_ / "pipe";
  fs::create_directory(pipe_folder);
  fs::path pipe = pipe_folder / "view-state.json";
  ASSERT_TRUE(odd_files::make_fifo(pipe));
  // Opening a pipe for reading waits until something opens it for writing, so a `create` that
  // opened this one would hang.
  EXPECT_TRUE(odd_files::finishes([&] { create(*app_, pipe_folder); }, pipe));
  EXPECT_TRUE(app_->global<Store>().records.empty());
  record_pane_height(*app_, "doc", 100.0f);
  // `symlink_status` looks at the entry itself, so this fails if a regular file has taken the
  // pipe's place.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  EXPECT_EQ(read(*app_, "doc").pane_height, 100.0f);

  for (const char* device : {"/dev/null", "/dev/zero"}) {
    // Skipping five characters drops "/dev/", which makes the folders "link-null" and "link-zero".
    fs::path folder = dir_ / (std::string("link-") + (device + 5));
    fs::create_directory(folder);
    fs::create_symlink(device, folder / "view-state.json");
    app_->remove_global<Store>();
    create(*app_, folder);
    EXPECT_TRUE(app_->global<Store>().records.empty()) << device;
  }

  fs::path long_folder = dir_ / "long";
  fs::create_directory(long_folder);
  std::string text = "{\"doc\": {\"pane_height\": 5}}";
  // Spaces after the object are legal JSON, so the text still parses and only its size, one byte
  // past the limit, can be the reason for no records.
  text.resize(small_file::kMaxSize + 1, ' ');
  std::ofstream(long_folder / "view-state.json", std::ios::binary) << text;
  app_->remove_global<Store>();
  create(*app_, long_folder);
  EXPECT_TRUE(app_->global<Store>().records.empty());
}

TEST_F(ViewStateStoreTest, WithoutADataFolderNothingIsRemembered) {
  create(*app_, std::nullopt);
  EXPECT_FALSE(app_->has_global<Store>());
  // With no store the height is dropped silently, and `read` answers with an empty record.
  record_pane_height(*app_, "doc", 300.0f);
  EXPECT_EQ(read(*app_, "doc"), Record{});
}

TEST(ViewState, HistoryHeightIsTheSecondPanel) {
  // Fewer than two panels have no second height to give, hence no value and not zero.
  EXPECT_EQ(history_height(std::vector<float>{}), std::nullopt);
  EXPECT_EQ(history_height(std::vector<float>{500.0f}), std::nullopt);
  EXPECT_EQ(history_height(std::vector<float>{500.0f, 220.0f}), 220.0f);
}

}  // namespace
}  // namespace quenna_app::view_state
