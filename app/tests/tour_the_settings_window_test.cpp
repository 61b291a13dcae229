/*
 * Checks the tour of the Settings window from its parts up to whole runs. The first tests compare
 * report text built from plain values, then saves made through a swap file are tried in a
 * temporary folder. The scenario runs the tour against a real settings file with the watcher
 * running. One run has its file under the harness's `folder` and expects the tour's saves in it,
 * while the other puts a hand-written file in a separate folder and expects its bytes unchanged.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "app/settings/appearance_choice.hpp"
#include "app/settings/font_choice.hpp"
#include "app/settings/window.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/the_settings_window.hpp"

namespace quenna_app::tour {
namespace {

namespace fs = std::filesystem;
namespace sw = the_settings_window;
using quenna_app::testing::file_bytes;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// The measure is 65 cells times the advance times the size, rounded to whole pixels: 65 x 0.6 x 18
// = 702, and 65 x 0.6021 x 20 = 782.73, printed as 783. The cell itself is shown to three
// decimals, so 0.6021 reads 0.602em.
TEST(TourSettingsWindow, TheReportMeasuresSixtyFiveCellsAndShowsTheFileOnOneLine) {
  sw::Reading r;
  r.family = "DejaVu Sans Mono";
  r.advance = 0.6f;
  r.size = 18;
  EXPECT_EQ(sw::report_lines(r),
            "drive: settings  the quenna is set in \"DejaVu Sans Mono\", a cell of 0.600em, a "
            "measure of 702px\n"
            "drive: settings  the field ticks None \xC2\xB7 missing None \xC2\xB7 reported None\n"
            "drive: settings  the file holds (no file)\n");
  r.family = "Odd \"Mono\"";
  r.advance = 0.6021f;
  r.size = 20;
  r.ticked = "Liberation Mono";
  // A hex escape runs on for as long as hex digits follow. The "h" after \xA4 ends it, so the
  // literal needs no split here.
  r.missing = "F\xC3\xA4hre Mono";
  r.problem = "settings.json has an error";
  // Each line feed becomes one space and the indent is kept, which is why the expected line has
  // three spaces after the brace and one after the closing brace.
  r.file = "{\n  \"appearance\": \"light\"\n}\n";
  EXPECT_EQ(sw::report_lines(r),
            "drive: settings  the quenna is set in \"Odd \\\"Mono\\\"\", a cell of 0.602em, a "
            "measure of 783px\n"
            "drive: settings  the field ticks Some(\"Liberation Mono\") \xC2\xB7 missing "
            "Some(\"F\xC3\xA4hre Mono\") \xC2\xB7 reported Some(\"settings.json has an error\")\n"
            "drive: settings  the file holds {   \"appearance\": \"light\" } \n");
  EXPECT_EQ(sw::on_one_line(std::string("")), "");
}

// The count is the full number of families while the names stop at eight: 20 families print "20"
// and then F0 to F7. With none, the line ends right after the colon and its space.
TEST(TourSettingsWindow, TheListedLineNamesAtMostEightFamilies) {
  const auto named = [](std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("F" + std::to_string(i));
    return names;
  };
  const struct {
    std::size_t count;
    std::string line;
  } cases[] = {
      {0, "drive: settings  0 monospaced families listed: \n"},
      {3, "drive: settings  3 monospaced families listed: F0, F1, F2\n"},
      {20, "drive: settings  20 monospaced families listed: F0, F1, F2, F3, F4, F5, F6, F7\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sw::listed_line(named(c.count)), c.line);
}

TEST(TourSettingsWindow, TheTelemetryLineAndWhoseFileItIs) {
  // The second argument says whether the file holds the text `"telemetry": false`, so "false true"
  // in the line is that quoted text followed by the answer. An unset choice, as in the next check,
  // reads as telemetry on.
  EXPECT_EQ(sw::telemetry_line(false, true, true),
            "drive: settings  telemetry off \xC2\xB7 the file holds \"telemetry\": false true "
            "\xC2\xB7 the run's own file true\n");
  EXPECT_EQ(sw::telemetry_line(std::nullopt, false, false),
            "drive: settings  telemetry on \xC2\xB7 the file holds \"telemetry\": false false "
            "\xC2\xB7 the run's own file false\n");
  // A file is the run's own when it lies outside the user's settings folder. "quenna-2" begins
  // with the same characters as "quenna" but is another folder, so a comparison of plain string
  // prefixes would get that case wrong. With no file the answer is false, and with a file but no
  // user folder it is true.
  const struct {
    std::optional<fs::path> file;
    std::optional<fs::path> user;
    bool own;
  } cases[] = {
      {std::nullopt, fs::path("/home/w/.config/vindle/quenna"), false},
      {fs::path("/home/w/.config/vindle/quenna/settings.json"),
       fs::path("/home/w/.config/vindle/quenna"), false},
      {fs::path("/tmp/run/settings.json"), fs::path("/home/w/.config/vindle/quenna"), true},
      {fs::path("/home/w/.config/vindle/quenna-2/settings.json"),
       fs::path("/home/w/.config/vindle/quenna"), true},
      {fs::path("/tmp/run/settings.json"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sw::the_runs_own_file(c.file, c.user), c.own) << c.file.value_or("none");
  }
}

class TourSaveByRename : public ::testing::Test {
 protected:
  TourSaveByRename() {
    std::string name = (fs::temp_directory_path() / "quenna-save-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, so it needs the string's own
    // writable buffer, and `name` holds the real path only after the call.
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    dir = name;
  }
  ~TourSaveByRename() override {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

TEST_F(TourSaveByRename, TheTextGoesThroughTheSwapFileIntoNewPrivateFolders) {
  EXPECT_EQ(sw::swap_path("/a/b/settings.json"), fs::path("/a/b/settings.json.swp"));
  // Neither "one" nor "two" exists yet, so the save has to create both folders.
  const fs::path file = dir / "one" / "two" / "settings.json";
  sw::save_by_rename(file, sw::kMended);
  EXPECT_EQ(file_bytes(file), sw::kMended);
  EXPECT_FALSE(fs::exists(sw::swap_path(file)));
  for (const fs::path& folder : {dir / "one", dir / "one" / "two"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner and
    // none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // A save over a file that is there replaces it whole: a new file, not a rewrite in place.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  sw::save_by_rename(file, sw::kMissingFace);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(file_bytes(file), sw::kMissingFace);
}

TEST_F(TourSaveByRename, ALinkPlantedAtTheSwapNameIsNotFollowed) {
  const fs::path file = dir / "settings.json";
  const fs::path target = dir / "elsewhere";
  // Each temporary stream closes at the end of its statement, so the bytes are on disk before the
  // save starts.
  std::ofstream(file, std::ios::binary) << "mine";
  std::ofstream(target, std::ios::binary) << "theirs";
  // The swap name is taken by a link before the save. The save must then give up: writing through
  // the link would change `target`, and going on to the rename would replace "mine".
  fs::create_symlink(target, sw::swap_path(file));
  sw::save_by_rename(file, sw::kBroken);
  EXPECT_EQ(file_bytes(file), "mine");
  EXPECT_EQ(file_bytes(target), "theirs");
}

TEST(TourSettingsWindow, TheMissingFaceIsElevenBytesAndTheTextsEndInALineFeed) {
  EXPECT_EQ(sw::kMissingFamily.size(), 11u);
  // The broken text ends in a closing brace and a line feed like the others, so its error is not a
  // cut-off end.
  for (std::string_view text : {sw::kBroken, sw::kMended, sw::kMissingFace}) {
    EXPECT_TRUE(text.ends_with("}\n")) << text;
  }
  EXPECT_NE(sw::kMissingFace.find(sw::kMissingFamily), std::string_view::npos);
}

// Three monospaced families, listed at once.
class ThreeFamilies final : public settings::font_choice::FontCatalogue {
 public:
  std::vector<std::string> families() override {
    return {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono"};
  }
  // Each family resolves to a font of the same name, so a choice made in the field reads back
  // under the name that was picked.
  std::optional<ui::ResolvedFont> resolve(std::string_view family) override {
    return ui::ResolvedFont{std::string(family), std::string(family), 0, false};
  }
  // One measurement for all families, so switching between them does not change the advance.
  std::optional<std::pair<float, float>> measure(std::string_view) override {
    return std::pair{0.6f, 0.6f};
  }
  bool is_interface_face(const ui::ResolvedFont&) override { return false; }
};

// The scenario on the real clock, for the settings watcher to see the saves through the file
// system's own events.
class TourSettingsWindowScenario : public quenna_app::testing::ScenarioHarness {
 protected:
  // All of this is set before a test opens its window. The catalogue global is a factory that
  // makes a new ThreeFamilies on each call.
  TourSettingsWindowScenario() {
    real_time = true;
    app->set_global(
        settings::font_choice::CatalogueSource{[] { return std::make_unique<ThreeFamilies>(); }});
    app->bind_keys(settings::appearance_choice::bindings());
    settings::install(*app, true);
  }
  ~TourSettingsWindowScenario() override {
    std::error_code ignored;
    // `config` stays empty unless a test makes a folder of its own, so there is usually nothing to
    // remove.
    if (!config.empty()) fs::remove_all(config, ignored);
  }
  // The settings store watching `file`, made as the start-up makes it.
  void settings_at(const fs::path& file) {
    // The folder is created before the store, so the path being watched has a parent to watch.
    fs::create_directories(file.parent_path());
    settings::create(*app, file, false);
  }
  // The drive lines the scenario printed.
  Lines run_it() {
    Lines out;
    for (std::string& line : lines([](Scene s) -> ui::Task<void> {
           co_await the_settings_window::the_settings_window(s.pace, s.shell, s.window, s.async,
                                                             false);
         })) {
      // Other output is left out, so `got.back()` is the tour's own last line.
      if (line.starts_with("drive: ")) out.push_back(std::move(line));
    }
    return out;
  }
  // Keeps the order of printing, so index i of a report line belongs to report i.
  std::vector<std::string> of(const Lines& got, std::string_view prefix) {
    std::vector<std::string> out;
    std::ranges::copy_if(got, std::back_inserter(out),
                         [&](const std::string& l) { return l.starts_with(prefix); });
    return out;
  }

  fs::path config;
};

TEST_F(TourSettingsWindowScenario, KeysDriveTheWindowAndEverySaveByRenameIsSeen) {
  open_the_window();
  const fs::path file = folder / "config" / "settings.json";
  settings_at(file);
  const Lines got = run_it();
  // Compares whole lines, so `rest` must be the complete text after the prefix. Lines with a part
  // that varies go through `of` instead.
  const auto said = [&](std::string_view rest) {
    return std::ranges::find(got, "drive: settings  " + std::string(rest)) != got.end();
  };
  EXPECT_TRUE(said("the settings key opened the Settings window \xC2\xB7 2 windows"))
      << ::testing::PrintToString(got);
  EXPECT_TRUE(said("3 monospaced families listed: DejaVu Sans Mono, Liberation Mono, Noto Mono"));
  EXPECT_TRUE(said("the key again \xC2\xB7 2 windows, the same Settings window"));
  // Six reports of four lines each.
  EXPECT_EQ(of(got, "drive: appearance ").size(), 6u);
  // Each report prints the file as it stood then: the second shows the dark appearance saved, the
  // third the chosen typeface.
  const auto holds = of(got, "drive: settings  the file holds ");
  ASSERT_EQ(holds.size(), 6u);
  EXPECT_NE(holds[1].find("\"appearance\": \"dark\""), std::string::npos) << holds[1];
  EXPECT_NE(holds[2].find("\"composer_font_family\": \"Liberation Mono\""), std::string::npos)
      << holds[2];
  // Two tabs from the typeface field (the "Privacy" link, then the switch beside it) reach the
  // usage-data switch, and space turns it off in the run's own file.
  EXPECT_TRUE(
      said("telemetry off \xC2\xB7 the file holds \"telemetry\": false true \xC2\xB7 the "
           "run's own file true"))
      << ::testing::PrintToString(of(got, "drive: settings  telemetry "));
  const auto broken = of(got, "drive: settings  a broken save was seen: ");
  ASSERT_EQ(broken.size(), 1u) << ::testing::PrintToString(got);
  EXPECT_NE(broken[0].find("has an error"), std::string::npos) << broken[0];
  EXPECT_TRUE(said("the mended save was seen, and the app went light"));
  EXPECT_TRUE(said("a face the machine does not have was seen"));
  EXPECT_EQ(got.back(), "drive: settings  closed \xC2\xB7 1 windows \xC2\xB7 Settings open false");
  // The run's own file keeps the last text saved.
  EXPECT_EQ(file_bytes(file), sw::kMissingFace);
  EXPECT_FALSE(fs::exists(sw::swap_path(file)));
}

TEST_F(TourSettingsWindowScenario, TheWritersOwnSettingsFileIsByteForByteTheSameAfterwards) {
  std::string name = (fs::temp_directory_path() / "quenna-config-XXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  config = name;
  const fs::path file = config / "settings.json";
  // Comments, key order and spacing are all part of the comparison, so even a save that kept the
  // same settings but wrote the JSON out afresh would show up.
  const std::string writers =
      "// mine, by hand\n{\n  \"telemetry\": false, // no thanks\n  \"appearance\": "
      "\"system\"\n}\n";
  std::ofstream(file, std::ios::binary) << writers;
  open_the_window();
  settings_at(file);
  const Lines got = run_it();
  // The tour still has to reach its closing line, so the unchanged file is not the result of a run
  // that stopped early.
  EXPECT_EQ(got.back(), "drive: settings  closed \xC2\xB7 1 windows \xC2\xB7 Settings open false")
      << ::testing::PrintToString(got);
  EXPECT_EQ(file_bytes(file), writers);
  EXPECT_FALSE(fs::exists(sw::swap_path(file)));
}

}  // namespace
}  // namespace quenna_app::tour
