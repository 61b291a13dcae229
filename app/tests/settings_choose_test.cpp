/*
 * Checks what a change to one setting does: the new value is in force in the app even when the
 * file cannot be updated, the file gets that one key rewritten, and a failure leaves a problem
 * text. Tests with a file stage it first, call make_store on its path and then a choose function,
 * and compare the settings in force, the file's text, the problem and the printed lines. The app,
 * the directory and the records of lines and redraws come from the fixture, and a test that counts
 * them resets them after make_store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/settings/choose.hpp"
#include "app/tests/settings_fixture.hpp"

namespace quenna_app::settings {
namespace {

namespace fs = std::filesystem;

class SettingsWriteTest : public quenna_app::testing::SettingsAppFixture {};

constexpr std::string_view kCommented =
    "// mine\n"
    "{\n"
    "  // dark at night\n"
    "  \"appearance\": \"dark\", /* keep */\n"
    "  \"telemetry\": true,\n"
    "  \"other\": [1, 2]\n"
    "}\n";

// Each case sets the stage, switches usage data off, and says what the file and the problem
// are then. The settings in force change in every case.
TEST_F(SettingsWriteTest, UsageDataOffOverFilesOfEveryKind) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& dir)> stage;  // gives the settings.json path
    std::optional<std::string> text;                     // the file's text after; none: absent
    std::optional<std::string> problem;                  // exact, or a prefix ending in ": "
  };
  // A missing file is treated like an empty text, so the expected content is what file::set makes
  // of one: an object with this key alone.
  const std::string with_key_alone = *file::set("", "telemetry", false);
  const std::vector<Case> cases = {
      {"commented",
       [](const fs::path& d) {
         put(d / "settings.json", kCommented);
         return d / "settings.json";
       },
       std::string("// mine\n{\n  // dark at night\n  \"appearance\": \"dark\", /* keep */\n"
                   "  \"telemetry\": false,\n  \"other\": [1, 2]\n}\n"),
       std::nullopt},
      {"missing", [](const fs::path& d) { return d / "settings.json"; }, with_key_alone,
       std::nullopt},
      {"no folder", [](const fs::path& d) { return d / "a" / "b" / "settings.json"; },
       with_key_alone, std::nullopt},
      {"syntax error",
       [](const fs::path& d) {
         // The value starts at column 15: the brace is column 1, the quoted key takes 2 to 12, the
         // colon is 13 and the blank 14. The file must stay as it is.
         put(d / "settings.json", "{\"telemetry\": tru}");
         return d / "settings.json";
       },
       std::string("{\"telemetry\": tru}"),
       std::string("settings.json has an error (line 1, column 15: ")},
      {"unreadable",
       [](const fs::path& d) {
         fs::create_directory(d / "settings.json");
         return d / "settings.json";
       },
       std::nullopt, std::string("settings.json could not be read: Is a directory")},
      {"folder blocked by a file",
       [](const fs::path& d) {
         // A plain file stands where a folder is needed. Unlike a folder that is merely absent,
         // this counts as a failed read and nothing is created.
         put(d / "blocker", "x");
         return d / "blocker" / "settings.json";
       },
       std::nullopt, std::string("settings.json could not be read: Not a directory")},
      {"link into a missing folder",
       [](const fs::path& d) {
         // The link's target does not exist, so reading finds no file and raises no problem. The
         // write follows the link into the folder gone, which is not there, and so the failure is
         // reported as one of writing.
         fs::create_symlink(d / "gone" / "real.json", d / "settings.json");
         return d / "settings.json";
       },
       std::nullopt, std::string("settings.json could not be written: No such file or directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works in a folder named after it, so the names have to differ or one case would
    // find the files of another.
    const fs::path stage_dir = dir / c.name;
    fs::create_directories(stage_dir);
    const fs::path at = c.stage(stage_dir);
    make_store(at);
    // Clears whatever make_store reported about the staged file, so the problem checked below
    // comes from choose_telemetry.
    settings::report(*app, std::nullopt);
    choose_telemetry(*app, false);
    EXPECT_EQ(current(*app).telemetry, false);
    // Without an expected text the path must not exist, except in the unreadable case, where the
    // staged directory is still there. For the dangling link, exists follows the link and gives
    // false.
    if (c.text) {
      EXPECT_EQ(read(at), *c.text);
    } else if (!fs::is_directory(at)) {
      EXPECT_FALSE(fs::exists(at));
    }
    std::optional<std::string> now = problem(*app);
    if (!c.problem) {
      EXPECT_EQ(now, std::nullopt);
    } else if (c.problem->ends_with(": ")) {
      ASSERT_TRUE(now.has_value());
      EXPECT_TRUE(now->starts_with(*c.problem)) << *now;
    } else {
      EXPECT_EQ(now, c.problem);
    }
  }
}

TEST_F(SettingsWriteTest, ParseErrorsNameTheFaultAndKeepTheSettingsInForce) {
  // This is well-formed JSON with a value that is not allowed, so the sentence names the key and
  // its choices and gives no line or column.
  put(path, "{\"appearance\": \"dusk\"}");
  make_store(path);
  lines.clear();
  choose_appearance(*app, appearance::Preference::Dark);
  // One line tells the change with the problem the write ran into.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("settings: in force appearance Dark ")) << lines[0];
  EXPECT_NE(lines[0].find("problem Some(\"settings.json has an error"), std::string::npos)
      << lines[0];
  EXPECT_EQ(current(*app).appearance, appearance::Preference::Dark);
  EXPECT_TRUE(ui::kit::theme(*app).is_dark());
  EXPECT_EQ(problem(*app),
            "settings.json has an error (\"appearance\" is \"dusk\"; it can be \"system\", "
            "\"light\" or \"dark\"). Quenna is using your last settings.");
  EXPECT_EQ(read(path), "{\"appearance\": \"dusk\"}");
}

TEST_F(SettingsWriteTest, ASuccessPrintsOnceClearsTheProblemAndLeavesTheWatcherNothing) {
  put(path, "{}\n");
  make_store(path);
  // Planted so that the successful write below has a problem to clear.
  settings::report(*app, std::string("an old problem"));
  lines.clear();
  redraws = 0;
  choose_show_welcome(*app, false);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "settings: in force appearance System · composer face None · telemetry true · "
            "welcome false · context bar true · problem None\n");
  // The setting changes and the problem goes away, yet both together cause a single redraw.
  EXPECT_EQ(redraws, 1);

  // With no problem before, the one line is all there is too.
  lines.clear();
  choose_show_context_bar(*app, false);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "settings: in force appearance System · composer face None · telemetry true · "
            "welcome false · context bar false · problem None\n");
  lines.clear();
  choose_show_context_bar(*app, true);
  EXPECT_EQ(problem(*app), std::nullopt);
  // The store remembers the text it wrote. The reload below finds the same text in the file, takes
  // it for no change and prints nothing; if the two differed, the app's own write would be
  // announced a second time.
  EXPECT_EQ(app->global<Store>().last_text, read(path));

  lines.clear();
  reload(*app);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(current(*app).show_welcome, false);
}

TEST_F(SettingsWriteTest, EachWriteRewritesItsOwnKeyWithItsValue) {
  put(path, "{}\n");
  make_store(path);
  choose_show_context_bar(*app, false);
  choose_appearance(*app, appearance::Preference::Light);
  choose_composer_font_family(*app, "DejaVu Sans Mono");
  choose_telemetry(*app, true);
  auto parsed = file::parse(read(path));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Starts from the defaults, so a key lost by a later write would show up as a difference.
  Settings expected;
  expected.show_context_bar = false;
  expected.appearance = appearance::Preference::Light;
  expected.composer_font_family = "DejaVu Sans Mono";
  expected.telemetry = true;
  EXPECT_EQ(*parsed, expected);
  EXPECT_EQ(current(*app), expected);
  EXPECT_EQ(typeface::quenna::typography(*app).family, "DejaVu Sans Mono");
}

TEST_F(SettingsWriteTest, WithoutAPathOnlyTheSettingsInForceChange) {
  make_store(std::nullopt);
  choose_telemetry(*app, false);
  EXPECT_EQ(current(*app).telemetry, false);
  EXPECT_EQ(lines.size(), 1u);
  // The store was given no path, so it must not fall back on the fixture's usual one.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsWriteTest, WithoutAStoreOneIsMade) {
  // make_store is left out on purpose: choosing has to work before any store exists.
  choose_show_welcome(*app, false);
  EXPECT_EQ(current(*app).show_welcome, false);
}

}  // namespace
}  // namespace quenna_app::settings
