/*
 * Checks the lines the context bar scenario prints, and what the scenario leaves behind in the
 * window and on disk. Plain tests feed hand-made pieces to the text functions and sample paths to
 * the settings guard. The scenario tests open the window, put the caret into a known variant, run
 * the scenario and read its lines by position, so their order is part of what is tested. The
 * settings tests swap the global store before the run, which then works on the path they chose.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/settings_guard.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/the_context_bar.hpp"
#include "app/transcript.hpp"

namespace quenna_app::tour {
namespace {

namespace fs = std::filesystem;
using context_bar::Piece;
using context_bar::Pieces;
using context_bar::TakeCommand;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

Piece command(TakeCommand c, bool enabled = true) { return {Piece::Command{enabled, c}}; }

// A disabled command is written in square brackets. The two close commands share the word Close,
// and a More piece spells out the commands folded into it, joined by commas.
TEST(TourContextBar, PiecesAreWrittenAsTheBarShowsThem) {
  const struct {
    Piece piece;
    std::string text;
  } cases[] = {
      {command(TakeCommand::AddTake), "Add Take"},
      {command(TakeCommand::AddTake, false), "[Add Take]"},
      {command(TakeCommand::CloseStack), "Close"},
      {command(TakeCommand::CloseComparison), "Close"},
      {command(TakeCommand::PreviousTake), "Previous Take"},
      {command(TakeCommand::DeleteTake), "Delete Take"},
      {command(TakeCommand::Select, false), "[Select]"},
      {{Piece::Count{2, 3}}, "2 of 3"},
      {{Piece::Divider{}}, "|"},
      {{Piece::More{{TakeCommand::StackTakes, TakeCommand::Compare}}},
       "\xE2\x8B\xAF(Stack Takes, Compare)"},
      {{Piece::More{{TakeCommand::Compare}}}, "\xE2\x8B\xAF(Compare)"},
      {{Piece::Hide{}}, "\xC3\x97"},
  };
  for (const auto& c : cases) EXPECT_EQ(the_context_bar::piece_text(c.piece), c.text);
}

// Widths are printed in whole pixels: 312.5 falls to 312 and 99.6 rises to 100. The hint is quoted
// with its backslashes and quotes escaped, and short labels are padded to seven columns.
TEST(TourContextBar, TheLineJoinsThePiecesAndRoundsTheWidth) {
  const Pieces bar{{command(TakeCommand::PreviousTake),
                    {Piece::Count{1, 2}},
                    command(TakeCommand::NextTake),
                    {Piece::Divider{}},
                    {Piece::Hide{}}},
                   312.5f};
  EXPECT_EQ(the_context_bar::bar_line("fork", bar, std::string("Ctrl+\\ stack \"takes\"")),
            "drive: bar    fork    Previous Take 1 of 2 Next Take | \xC3\x97 (312px) \xC2\xB7 "
            "hint Some(\"Ctrl+\\\\ stack \\\"takes\\\"\")\n");
  EXPECT_EQ(the_context_bar::bar_line("letter", Pieces{{command(TakeCommand::AddTake)}, 99.6f},
                                      std::nullopt),
            "drive: bar    letter  Add Take (100px) \xC2\xB7 hint None\n");
  // No pieces and no bar read the same: nothing is shown.
  EXPECT_EQ(the_context_bar::bar_line("closed", std::nullopt, std::nullopt),
            "drive: bar    closed  no bar \xC2\xB7 hint None\n");
  EXPECT_EQ(the_context_bar::bar_text(Pieces{{}, 40}), "no bar");
  // A label longer than the field pushes the rest right.
  EXPECT_EQ(the_context_bar::bar_line("a longer one", std::nullopt, std::nullopt),
            "drive: bar    a longer one no bar \xC2\xB7 hint None\n");
}

// The path is resolved before it is compared: /tmp/run/../cfg is really /tmp/cfg, outside the run.
// /tmp/running begins with the same letters as /tmp/run, so a plain prefix test would accept it. A
// trailing slash makes no difference, and an empty folder holds nothing.
TEST(TourSettingsGuard, InsideComparesWholeFolderNames) {
  const struct {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/tmp/run/quenna-drive-7/settings.json", "/tmp/run", true},
      {"/tmp/run/settings.json", "/tmp/run/", true},
      {"/tmp/run/../cfg/settings.json", "/tmp/run", false},
      {"/tmp/running/settings.json", "/tmp/run", false},
      {"/home/w/cfg/settings.json", "/tmp/run", false},
      {"/tmp/run/settings.json", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_guard::inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}

class TourContextBarScenario : public quenna_app::testing::ScenarioHarness {
 protected:
  // The scenario after the caret was put into the fork of "give or take", as the run leaves it.
  Lines run_it() {
    return lines([](Scene s) -> ui::Task<void> {
      const input::View view = input::canvas_of(s.shell, s.async);
      const std::size_t into = input::holding(s.async, [&](ui::App& app) {
        return canvas::variant_at(app, view, "give or take").first;
      });
      input::place(s.async, view, s.window, into);
      co_await the_context_bar::the_context_bar(s.pace, s.shell, s.window, s.async, false);
    });
  }
  std::size_t caret() { return tour::shell::caret_of(opened->shell, *app); }
  std::string text() { return tour::shell::shown(opened->shell, *app); }

  // A settings file outside the run's private folder, as `QUENNA_CONFIG_DIR` gives one.
  fs::path writers_settings() {
    std::string name = (fs::temp_directory_path() / "quenna-config-XXXXXX").string();
    // mkdtemp writes the chosen letters over the XXXXXX in the string's own buffer, so name holds
    // the real folder only after this call.
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    config = name;
    settings::Store store;
    store.path = config / "settings.json";
    // The store gets a path but no file is written, so the calling test decides whether the
    // writer's settings exist before the run.
    app->set_global(std::move(store));
    return config / "settings.json";
  }
  ~TourContextBarScenario() override {
    // The config path stays empty in tests that made no folder. The error code form keeps a failed
    // removal from throwing out of the destructor.
    std::error_code ignored;
    if (!config.empty()) fs::remove_all(config, ignored);
  }
  static std::string read(const fs::path& at) {
    std::ifstream in(at, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path config;
};

// The bar text of a line, without the label and the hint.
std::string bar_of(const std::string& line) {
  // The prefix is 14 characters and the padded label with its space takes 8, so the bar text
  // starts at 22. This holds for labels of up to seven letters. The pixel width stays in the
  // result, so comparing two bars compares their widths too.
  const std::size_t start = std::string("drive: bar    ").size() + 8;
  return line.substr(start, line.find(" \xC2\xB7 hint ") - start);
}

TEST_F(TourContextBarScenario, TheBarFollowsTheCaretAndTheSetting) {
  open_the_window();
  const std::string before = text();
  const Lines got = run_it();
  ASSERT_EQ(got.size(), 13u) << ::testing::PrintToString(got);
  const std::string labels[] = {"fork", "next", "back", "stack", "letter"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(got[i].starts_with("drive: bar    " + transcript::left(labels[i], 7) + " "))
        << got[i];
    EXPECT_NE(bar_of(got[i]), "no bar") << got[i];
  }
  // In the fork the bar counts its takes and steps through them.
  EXPECT_TRUE(bar_of(got[0]).starts_with("Previous Take 1 of ")) << got[0];
  EXPECT_EQ(bar_of(got[0]), bar_of(got[2])) << "cycled forward and back";
  EXPECT_TRUE(got[5].starts_with("drive: bar    the caret to char ")) << got[5];
  // Out in prose the bar goes, and does not linger.
  EXPECT_TRUE(got[6].starts_with("drive: bar    prose   no bar \xC2\xB7 hint ")) << got[6];
  EXPECT_TRUE(got[7].starts_with("drive: bar    later   no bar \xC2\xB7 hint ")) << got[7];
  EXPECT_TRUE(got[8].starts_with("drive: bar    selected \"")) << got[8];
  EXPECT_NE(got[8], "drive: bar    selected \"\"");
  // Over a plain word the bar offers a fork of it.
  EXPECT_TRUE(bar_of(got[9]).starts_with("Add Take | \xC3\x97 (")) << got[9];
  EXPECT_EQ(bar_of(got[10]), bar_of(got[0])) << "back in the fork";
  EXPECT_TRUE(got[11].starts_with("drive: bar    closed  no bar \xC2\xB7 hint ")) << got[11];
  EXPECT_EQ(bar_of(got[12]), bar_of(got[10])) << got[12];
  // The document, the caret and the setting are left as they were.
  EXPECT_EQ(text(), before);
  const std::size_t at = canvas::variant_at(*app, page(*opened), "give or take").first;
  EXPECT_EQ(caret(), at);
  // The setting is optional: unset and true both pass, and only an explicit false fails.
  EXPECT_NE(settings::current(*app).show_context_bar, std::optional<bool>(false));
}

// The file starts with the bar switched off and with comments in it, so settings of equal meaning
// are not enough: the original bytes have to come back.
TEST_F(TourContextBarScenario, TheWritersOwnSettingsFileIsPutBackByteForByte) {
  open_the_window();
  const fs::path file = writers_settings();
  const std::string text =
      "// mine\n{\n  \"show_context_bar\": false, // off\n  \"telemetry\": false\n}\n";
  // The stream is a temporary, flushed and closed at the end of this statement, before the run
  // touches the file.
  std::ofstream(file, std::ios::binary) << text;
  run_it();
  EXPECT_EQ(read(file), text);
}

TEST_F(TourContextBarScenario, AnAbsentSettingsFileStaysAbsent) {
  open_the_window();
  const fs::path file = writers_settings();
  run_it();
  EXPECT_FALSE(fs::exists(file));
  // An empty folder also rules out a temporary or backup file left beside the settings.
  EXPECT_TRUE(fs::is_empty(config));
}

// This path lies under the harness's folder, so what the run writes stays there, unlike in the two
// tests above.
TEST_F(TourContextBarScenario, TheRunsOwnSettingsFileIsLeftToTheRun) {
  open_the_window();
  settings::Store store;
  store.path = folder / "quenna-drive-1" / "settings.json";
  app->set_global(std::move(store));
  run_it();
  // The scenario leaves the bar on, in the file too.
  EXPECT_NE(read(folder / "quenna-drive-1" / "settings.json").find("\"show_context_bar\": true"),
            std::string::npos);
}

}  // namespace
}  // namespace quenna_app::tour
