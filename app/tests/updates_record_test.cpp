/*
 * Checks how a small JSON record with an install id and a last check is loaded and saved. load
 * reads the file, or makes a fresh record and writes it at once when the file is absent or not as
 * expected; save writes the record back. Each test has its own temporary folder, where put plants
 * a file and read returns its bytes.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "app/updates/record.hpp"

namespace quenna_app::updates::record {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kId = "00112233-4455-4677-8899-aabbccddeeff";

class RecordTest : public ::testing::Test {
 protected:
  RecordTest() {
    std::string pattern = (fs::temp_directory_path() / "updates-record-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    dir = pattern;
    // The "data" folder is not made here, so load has to create it before its first write.
    file = dir / "data" / "updates.json";
  }
  ~RecordTest() override { fs::remove_all(dir); }
  void put(std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
  fs::path file;
};

TEST_F(RecordTest, AFreshRecordIsThreeLinesWrittenAtOnce) {
  const Record fresh = load(file);
  EXPECT_EQ(read(), fmt::format("{{\n  \"install_id\": \"{}\"\n}}", fresh.install_id.text()));
  // The upper half of byte 6 is a UUID's version, and 4 means a random one.
  EXPECT_EQ(fresh.install_id.bytes[6] >> 4, 4);
  EXPECT_EQ(fresh.last_check, std::nullopt);
  // Read back, it is the same installation.
  EXPECT_EQ(load(file).install_id, fresh.install_id);
}

TEST_F(RecordTest, OtherKeysAreKeptThroughEveryWrite) {
  // The doubled braces leave one real pair around the id. It is read in that spelling and saved
  // without it, known keys first and the others after them in their old order.
  put(
      fmt::format("{{\"extra\": [1, {{\"a\": null}}], \"last_check\": null, \"install_id\": "
                  "\"{{{}}}\", \"more\": \"x\"}}",
                  kId));
  Record record = load(file);
  EXPECT_EQ(record.install_id.text(), kId);
  EXPECT_EQ(record.last_check, std::nullopt);
  record.last_check = "2026-03-10";
  record.save();
  EXPECT_EQ(read(), fmt::format("{{\n  \"install_id\": \"{}\",\n  \"last_check\": \"2026-03-10\",\n"
                                "  \"extra\": [\n    1,\n    {{\n      \"a\": null\n    }}\n  ],\n"
                                "  \"more\": \"x\"\n}}",
                                kId));
}

TEST_F(RecordTest, AnyAnomalyGivesAFreshRecordWrittenAtOnce) {
  // One bad part discards the whole record, even beside a valid id: a wrong type, a repeated key,
  // text after the object or a byte that is not UTF-8.
  const std::vector<std::string> anomalies = {
      "{\"install_id\": 7}",
      "{}",
      "[]",
      "not json",
      fmt::format("{{\"install_id\": \"{}\", \"last_check\": 5}}", kId),
      fmt::format("{{\"install_id\": \"{}\", \"install_id\": \"{}\"}}", kId, kId),
      fmt::format("{{\"install_id\": \"{}\", \"last_check\": null, \"last_check\": null}}", kId),
      fmt::format("{{\"install_id\": \"{}\"}} x", kId),
      fmt::format("{{\"install_id\": \"{}\", \"k\": \"\xff\"}}", kId),
  };
  for (const std::string& text : anomalies) {
    put(text);
    const Record record = load(file);
    EXPECT_NE(record.install_id.text(), kId) << text;
    EXPECT_EQ(read(), record.text()) << text;
  }
  // A known form in another spelling is read as it is.
  put(fmt::format("{{\"install_id\": \"urn:uuid:{}\", \"last_check\": \"someday\"}}", kId));
  const Record record = load(file);
  EXPECT_EQ(record.install_id.text(), kId);
  EXPECT_EQ(record.last_check, "someday");
}

TEST_F(RecordTest, WithoutAPathNothingIsWritten) {
  // load still returns a record without a path, and save is then a quiet no-op.
  const Record record = load(std::nullopt);
  record.save();
  EXPECT_FALSE(fs::exists(dir / "data"));
}

}  // namespace
}  // namespace quenna_app::updates::record
