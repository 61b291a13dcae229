#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/the_welcome.hpp"
#include "app/welcome.hpp"

namespace quenna_app::tour {
namespace {

namespace fs = std::filesystem;
using quenna_app::testing::file_bytes;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

constexpr std::string_view kReport = "drive: welcome  the caret has the keyboard ";

// The writer's own settings file, commented, with usage data switched off.
constexpr std::string_view kWriters =
    "// mine, by hand\n{\n  \"telemetry\": false, // no thanks\n  \"appearance\": \"system\"\n}\n";

class TourWelcomeScenario : public quenna_app::testing::ScenarioHarness {
 protected:
  ~TourWelcomeScenario() override {
    std::error_code ignored;
    if (!config.empty()) fs::remove_all(config, ignored);
  }
  Lines run_it() {
    return lines([](Scene s) -> ui::Task<void> {
      co_await the_welcome::the_welcome(s.pace, s.shell, s.window, s.async, false);
    });
  }
  // A settings store over a folder outside the run's private one, as `QUENNA_CONFIG_DIR`
  // gives; `text` written there first when given.
  fs::path writers_settings(std::optional<std::string_view> text) {
    std::string name = (fs::temp_directory_path() / "quenna-config-XXXXXX").string();
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    config = name;
    const fs::path file = config / "settings.json";
    if (text) std::ofstream(file, std::ios::binary) << *text;
    settings::Store store;
    store.path = file;
    app->set_global(std::move(store));
    settings::reload(*app);
    return file;
  }
  fs::path config;
};

TEST_F(TourWelcomeScenario, TheSheetOpensListsItsKeysAndGoesWithEscape) {
  open_the_window();
  const Lines got = run_it();
  ASSERT_EQ(got.size(), 11u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "drive: welcome  open true");
  const std::vector<welcome::KeyRow> rows = welcome::key_rows();
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string head = "drive: welcome  " + std::string(rows[i].title) + ": ";
    EXPECT_TRUE(got[1 + i].starts_with(head)) << got[1 + i];
    EXPECT_GT(got[1 + i].size(), head.size()) << "the row shows its keys: " << got[1 + i];
  }
  // No settings file: both settings read as unset, which counts as true.
  EXPECT_EQ(got[7], std::string(kReport) +
                        "false \xC2\xB7 welcome true \xC2\xB7 telemetry true \xC2\xB7 the file "
                        "holds (no file)")
      << "the sheet's button holds the keyboard";
  EXPECT_TRUE(got[8].starts_with(kReport)) << got[8];
  EXPECT_EQ(got[9], "drive: welcome  escape \xC2\xB7 open false");
  EXPECT_EQ(got[10].substr(0, kReport.size() + 4), std::string(kReport) + "true")
      << "the page has the keyboard back: " << got[10];
}

TEST_F(TourWelcomeScenario, TheWritersOwnSettingsFileIsByteForByteTheSameAfterwards) {
  open_the_window();
  const fs::path file = writers_settings(kWriters);
  const Lines got = run_it();
  ASSERT_EQ(got.size(), 11u) << ::testing::PrintToString(got);
  // The report shows the file on one line and its setting in force.
  EXPECT_EQ(got[7], std::string(kReport) +
                        "false \xC2\xB7 welcome true \xC2\xB7 telemetry false \xC2\xB7 the file "
                        "holds // mine, by hand {   \"telemetry\": false, // no thanks   "
                        "\"appearance\": \"system\" } ");
  // Closing the sheet wrote "show_welcome", and the file was put back after the last report.
  EXPECT_NE(got[10].find("\"show_welcome\": false"), std::string::npos) << got[10];
  EXPECT_EQ(file_bytes(file), kWriters);
}

TEST_F(TourWelcomeScenario, AnAbsentSettingsFileOfTheWritersStaysAbsent) {
  open_the_window();
  const fs::path file = writers_settings(std::nullopt);
  run_it();
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace quenna_app::tour
