#include "app/view_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace quenna_app::view_state {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ViewState, WritesThePrettyFormWithTheHeightFirst) {
  Records records;
  records["b-doc"] =
      Record{312.5f, {{"zoom", quenna::json::Value(2)}, {"a", quenna::json::Array{1}}}};
  records["a-doc"] = Record{std::nullopt, {{"x", quenna::json::Value(true)}}};
  records["c-doc"] = Record{std::numeric_limits<float>::quiet_NaN(), {}};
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
  EXPECT_EQ(read["other"], Record{});
  for (std::string invalid :
       {"", "not json", "[]", "{\"doc\": 3}", "{\"doc\": {\"pane_height\": \"x\"}}"}) {
    EXPECT_TRUE(parse(invalid).empty()) << invalid;
  }
}

class ViewStateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "view-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    app_ = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  }
  void TearDown() override {
    app_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::shared_ptr<ui::App> app_;
};

TEST_F(ViewStateStoreTest, HandAddedKeysSurviveAndEqualRecordsWriteNothing) {
  fs::path file = dir_ / "view-state.json";
  std::ofstream(file) << "{\"doc\": {\"note\": \"mine\", \"pane_height\": 200}}";
  create(*app_, dir_);
  EXPECT_EQ(read(*app_, "doc").pane_height, 200.0f);

  record_pane_height(*app_, "doc", 260.0f);
  EXPECT_EQ(read_file(file),
            "{\n  \"doc\": {\n    \"pane_height\": 260.0,\n    \"note\": \"mine\"\n  }\n}");

  // The same height again writes nothing: a hand edit made meanwhile stays.
  std::ofstream(file) << "edited";
  record_pane_height(*app_, "doc", 260.0f);
  EXPECT_EQ(read_file(file), "edited");

  // A second document joins the file.
  record_pane_height(*app_, "new", 100.0f);
  EXPECT_EQ(read(*app_, "new").pane_height, 100.0f);
  EXPECT_NE(read_file(file).find("\"new\": {\n    \"pane_height\": 100.0\n  }"), std::string::npos);
}

TEST_F(ViewStateStoreTest, InvalidFileIsEmptyAndReplacedByTheFirstWrite) {
  fs::path data = dir_ / "not" / "yet";
  create(*app_, data);
  EXPECT_EQ(read(*app_, "doc"), Record{});
  record_pane_height(*app_, "doc", 180.5f);
  EXPECT_EQ(read_file(data / "view-state.json"),
            "{\n  \"doc\": {\n    \"pane_height\": 180.5\n  }\n}");

  fs::path broken = dir_ / "broken";
  fs::create_directory(broken);
  std::ofstream(broken / "view-state.json") << "{oops";
  app_->remove_global<Store>();
  create(*app_, broken);
  EXPECT_TRUE(app_->global<Store>().records.empty());
  record_pane_height(*app_, "doc", 1.0f);
  EXPECT_EQ(read_file(broken / "view-state.json"),
            "{\n  \"doc\": {\n    \"pane_height\": 1.0\n  }\n}");
}

TEST_F(ViewStateStoreTest, WithoutADataFolderNothingIsRemembered) {
  create(*app_, std::nullopt);
  EXPECT_FALSE(app_->has_global<Store>());
  record_pane_height(*app_, "doc", 300.0f);
  EXPECT_EQ(read(*app_, "doc"), Record{});
}

TEST(ViewState, HistoryHeightIsTheSecondPanel) {
  EXPECT_EQ(history_height(std::vector<float>{}), std::nullopt);
  EXPECT_EQ(history_height(std::vector<float>{500.0f}), std::nullopt);
  EXPECT_EQ(history_height(std::vector<float>{500.0f, 220.0f}), 220.0f);
}

}  // namespace
}  // namespace quenna_app::view_state
