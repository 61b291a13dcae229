/*
 * Tests the probes that turn the state of an open window into a tour's printed lines, covering the
 * document, the keyboard, the outline, the find bar and the welcome report. Two plain tests check
 * how colours are written and which word stands for each keyboard holder. The others open a window
 * on a fixture document, change the shell where the case needs it, let it settle, and compare the
 * text a probe returns. Padding, quoting and line breaks are part of what they expect.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/find_bar.hpp"
#include "app/outline.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/fixture.hpp"

namespace quenna_app::tour::shell {
namespace {

namespace fixture = quenna_canvas::fixture;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// A line feed at the end adds no empty last line, while blank lines in the middle are kept, so the
// size of the result is the number of printed lines.
Lines split(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The hue times six gives the sector. Hue 0.125 gives 0.75, so green is 0.75 of 255, or 191,
// written bf. The last case has chroma 0.765 and a base of 0.1675: red 0.1675, green 0.4735 and
// blue 0.9325 round to 43, 121 and 238, which is 2b79ee.
TEST(TourShell, ColoursAreWrittenFromHueSaturationAndLightness) {
  struct Case {
    ui::Hsla colour;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {{0, 1, 0.5f, 1}, "#ff0000"},          // sector 0
      {{0.125f, 1, 0.5f, 1}, "#ffbf00"},     // sector 0, x = 0.75
      {{0.25f, 1, 0.5f, 1}, "#80ff00"},      // sector 1, a half channel rounds away from zero
      {{0.375f, 1, 0.5f, 1}, "#00ff40"},     // sector 2
      {{0.5f, 1, 0.5f, 1}, "#00ffff"},       // sector 3 at its start
      {{0.625f, 1, 0.5f, 1}, "#0040ff"},     // sector 3
      {{0.75f, 1, 0.5f, 1}, "#8000ff"},      // sector 4
      {{0.875f, 1, 0.5f, 1}, "#ff00bf"},     // sector 5
      {{1, 1, 0.5f, 1}, "#ff0000"},          // sector 6, the hue's end
      {{0, 0, 0.5f, 1}, "#808080"},          // grey: 127.5 goes up
      {{0.3f, 0, 1, 0.2f}, "#ffffff"},       // alpha dropped
      {{0, 0, 0, 1}, "#000000"},             //
      {{0, 0, 1.2f, 1}, "#ffffff"},          // past white: clamped and capped at 255
      {{0, 0, -0.3f, 1}, "#000000"},         // below black
      {{0.6f, 0.85f, 0.55f, 1}, "#2b79ee"},  // a real accent
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(c.colour), c.hex) << c.colour.h << " " << c.colour.s << " " << c.colour.l;
  }
}

// These are the general words. The find line is more exact and says "the find bar's needle" where
// this table says "the find bar".
TEST(TourShell, EveryKeyboardHolderHasItsWord) {
  const std::vector<std::pair<KeyboardHolder, std::string>> words = {
      {KeyboardHolder::Page, "the quenna"},      {KeyboardHolder::Outline, "the outline"},
      {KeyboardHolder::History, "history"},      {KeyboardHolder::Comments, "the comments"},
      {KeyboardHolder::ExportAll, "Export All"}, {KeyboardHolder::FindBar, "the find bar"},
      {KeyboardHolder::None, "nothing"},
  };
  for (const auto& [holder, word] : words) EXPECT_EQ(holder_word(holder), word);
}

// Adds nothing to the harness; it gives these tests a suite name of their own.
class TourShellProbes : public quenna_app::testing::ScenarioHarness {};

TEST_F(TourShellProbes, TheReportNamesTheDocumentAndItsFirstSixtyCharacters) {
  // Longer than the limit on purpose, so the cut has to fall inside this paragraph.
  const std::string long_text(70, 'a');
  open_the_window(fixture::paragraphs(std::vector<std::string_view>{"One \"two\"", long_text}));
  const Lines plain = split(report_lines(opened->shell, "start", *app));
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0],
            "drive: start  title \"Untitled \xE2\x80\x94 Quenna\" named \"Untitled\" "
            "modified false at no file");
  // A paragraph break is two line feeds of the page's text.
  EXPECT_EQ(plain[1], "drive:        text \"One \\\"two\\\"\\n\\n" + std::string(49, 'a') + "\"");

  with_shell(*opened,
             [](Shell& s, ui::Window&, ui::Context<Shell>&) { s.message = "could not read it"; });
  // A label wider than its column is printed whole with one space after it, and the shell's
  // message follows in brackets at the end of the first line.
  const Lines noticed = split(report_lines(opened->shell, "a label longer", *app));
  EXPECT_TRUE(noticed[0].starts_with("drive: a label longer title ")) << noticed[0];
  EXPECT_TRUE(noticed[0].ends_with(" at no file [could not read it]")) << noticed[0];
}

TEST_F(TourShellProbes, TheKeyboardLineSaysWhatHoldsTheKeyboard) {
  open_the_window(fixture::plain("The frost came overnight."));
  // A freshly opened window gives the page the keyboard, so the focus has to be dropped to reach
  // the "nothing" case.
  window_of(*opened).blur();
  // Starts as a value the first check does not expect, so the None below can only come from the
  // probe.
  KeyboardHolder holder = KeyboardHolder::Page;
  // The probe both prints its line and returns the holder, and both are checked. The co_return
  // makes the lambda a coroutine and so gives it the Task that lines runs, although nothing is
  // awaited.
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              holder = keyboard(s.shell, "key", s.window, s.async);
              co_return;
            }),
            Lines{"drive: key    keyboard nothing"});
  EXPECT_EQ(holder, KeyboardHolder::None);

  with_shell(*opened,
             [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) { s.focus_the_canvas(w, cx); });
  // The focus has to settle before the probe reads it.
  settled(*opened);
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              holder = keyboard(s.shell, "key", s.window, s.async);
              co_return;
            }),
            Lines{"drive: key    keyboard the quenna"});
  EXPECT_EQ(holder, KeyboardHolder::Page);
}

TEST_F(TourShellProbes, TheOutlineIsWrittenRowByRow) {
  open_the_window(fixture::scale());
  const Lines got = split(outline_lines(opened->shell, "fold", *app));
  // Refers into the outline's own model, so the pane must not be changed while the loop below
  // compares against it.
  const auto& rows = *shell(*opened).outline.read(*app).rows;
  // Two heading lines come first, the totals and the selection, so row n is printed at index n +
  // 2.
  ASSERT_EQ(got.size(), 2 + rows.size()) << ::testing::PrintToString(got);
  EXPECT_TRUE(
      got[0].starts_with("drive: fold   outline " + std::to_string(rows.size()) + " rows, "))
      << got[0];
  EXPECT_NE(got[0].find(", 0 stale, "), std::string::npos) << got[0];
  EXPECT_TRUE(got[1].starts_with("drive:        the tree's selection is on ")) << got[1];
  // The first row is the level-1 heading, open by default, with the caret in it.
  EXPECT_TRUE(got[2].starts_with("drive:        \xE2\x96\xB8 0 h1      ")) << got[2];
  EXPECT_TRUE(got[2].ends_with(" \xE2\x8C\x84")) << got[2];
  // Every row is numbered in model order and indented by its depth.
  const std::string continuation = "drive:        ";
  const std::string caret = "\xE2\x96\xB8";
  for (std::size_t n = 0; n < rows.size(); ++n) {
    // Takes off the common indent, then the caret mark or the single space that stands in its
    // place. The mark is several bytes long, so its size is used and not 1.
    std::string rest = got[2 + n].substr(continuation.size());
    rest = rest.substr(rest.starts_with(caret) ? caret.size() : 1);
    // The number is right-aligned to two characters and followed by two spaces per level: row 3 at
    // depth 2 begins " 3 " and then four spaces.
    const std::string number = (n < 10 ? " " : "") + std::to_string(n) + " ";
    EXPECT_TRUE(rest.starts_with(number + std::string(2 * rows[n].depth, ' '))) << got[2 + n];
  }
}

TEST_F(TourShellProbes, TheOutlineWritesTakesWithTheirMarksAndNames) {
  open_the_window(fixture::palette());
  const std::string got = outline_lines(opened->shell, "", *app);
  EXPECT_NE(got.find("alt'ive \xE2\x97\x89 "), std::string::npos) << got;
  EXPECT_NE(got.find("alt'ive \xE2\x97\x8B "), std::string::npos) << got;
  EXPECT_NE(got.find("  \xE2\x80\x94 plain"), std::string::npos) << got;
  EXPECT_NE(got.find("variant "), std::string::npos) << got;
  // A choice point is closed until opened.
  EXPECT_NE(got.find(" \xE2\x80\xBA\n"), std::string::npos) << got;
}

TEST_F(TourShellProbes, TakenIsTheTailOfTheShownTakesId) {
  open_the_window(fixture::palette());
  const auto& document = page(*opened).read(*app).session.document;
  // The next line dereferences begin(), which needs at least one entry.
  ASSERT_FALSE(document.configuration.empty());
  const auto& [alt, take] = *document.configuration.begin();
  const std::optional<std::string> got = taken(opened->shell, alt, *app);
  ASSERT_TRUE(got);
  // A ULID is written in 26 characters, so starting at 20 leaves the last six.
  EXPECT_EQ(*got, take.to_string().substr(20));
  // The lookup goes by choice point. A take's id is not a key of the configuration, so it finds
  // nothing.
  EXPECT_EQ(taken(opened->shell, take, *app), std::nullopt);
  EXPECT_EQ(shown(opened->shell, *app), page(*opened).read(*app).rendered->text);
  EXPECT_EQ(caret_of(opened->shell, *app), page(*opened).read(*app).session.cursor_offset());
}

// Counting ignores case and looks inside words: "Count" and "recount" make 2, "tally" and "TALLY"
// make 2. The search itself finds 0 while the bar is away, because these counts are taken from the
// page and not from the bar.
TEST_F(TourShellProbes, TheFindLineCountsInThePageAndSaysWhatTheBarShows) {
  open_the_window(fixture::plain("Count the tally, recount the TALLY."));
  const auto line = [&](std::string_view label, std::string_view suffix) {
    return with_shell(*opened, [&](Shell& s, ui::Window& w, ui::Context<Shell>&) {
      return find_line(s, label, suffix, w, *app);
    });
  };
  EXPECT_EQ(
      line("closed", ""),
      "drive: find   closed        bar away \xC2\xB7 row away \xC2\xB7 says \"\" \xC2\xB7 "
      "search finds 0 \xC2\xB7 keyboard the quenna \xC2\xB7 count 2 \xC2\xB7 tally 2 \xC2\xB7 "
      "selection None\n");

  page(*opened).update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    // Selected backwards, from 9 to 4; the line has to print it in order as 4..9.
    view.session.selection = quenna::session::Selection{9, 4};
  });
  with_shell(*opened, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    s.open_the_find_bar(true, w, cx);
  });
  settled(*opened);
  // The bar is opened and settled first, and only then given its needle. The search then finds
  // both spellings of the word.
  shell(*opened).find_bar.update(
      *app,
      [](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& cx) { bar.seed("tally", cx); });
  settled(*opened);
  // The label is not cut, and the suffix goes in before the line feed, bringing its own separator.
  const std::string open = line("a label too long", " · and more");
  EXPECT_TRUE(open.starts_with("drive: find   a label too long bar shown \xC2\xB7 row away "))
      << open;
  EXPECT_NE(open.find(" \xC2\xB7 search finds 2 \xC2\xB7 "), std::string::npos) << open;
  EXPECT_NE(open.find(" \xC2\xB7 keyboard the find bar's needle \xC2\xB7 "), std::string::npos)
      << open;
  EXPECT_NE(open.find(" \xC2\xB7 selection Some(4..9) \xC2\xB7 and more\n"), std::string::npos)
      << open;
}

// With no settings file the report still ends in a single line, with "(no file)" in the file's
// place. "welcome true" there and "open false" in the rows are separate readings that hold at the
// same time.
TEST_F(TourShellProbes, TheWelcomeReportPutsTheSettingsFileOnOneLine) {
  open_the_window(fixture::plain("The frost came overnight."));
  const std::string report = with_shell(*opened, [&](Shell& s, ui::Window& w, ui::Context<Shell>&) {
    return welcome_report(s, w, *app);
  });
  EXPECT_TRUE(
      report.starts_with("drive: welcome  the caret has the keyboard true \xC2\xB7 welcome true "
                         "\xC2\xB7 telemetry true \xC2\xB7 the file holds "))
      << report;
  EXPECT_TRUE(report.ends_with("(no file)\n")) << report;
  const std::string rows = with_shell(
      *opened, [&](Shell&, ui::Window& w, ui::Context<Shell>&) { return welcome_lines(w, *app); });
  const Lines got = split(rows);
  ASSERT_EQ(got.size(), 7u) << rows;
  EXPECT_EQ(got[0], "drive: welcome  open false");
}

TEST_F(TourShellProbes, WalkingToARowPressesUpForEveryRowThenDownToIt) {
  open_the_window(fixture::scale());
  with_shell(*opened, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    // The pane is shown before it is asked to take the keyboard, and the walk needs both, because
    // it is driven by key presses.
    s.show_the_outline(cx);
    s.outline.update(cx, [&](outline::Outline& pane, ui::Context<outline::Outline>& ocx) {
      pane.take_the_keyboard(w, ocx);
    });
  });
  settled(*opened);
  const auto outline = shell(*opened).outline;
  // Confirms the outline holds the keyboard before any key is pressed; otherwise a failed walk
  // could not be told from a missing focus.
  EXPECT_EQ(with_shell(*opened, [&](Shell& s, ui::Window& w,
                                    ui::Context<Shell>&) { return s.keyboard(w, *app); }),
            KeyboardHolder::Outline);
  const auto drawn = outline.read(*app).drawn(*app);
  // The walk aims at the third drawn row, so there must be at least three.
  ASSERT_GE(drawn.size(), 3u);
  // The walk moves the selection without printing anything, hence the empty list.
  EXPECT_EQ(lines([&](Scene s) {
              return walk_to_row(s.async, s.window, outline, drawn[2].first, s.pace);
            }),
            Lines{});
  // The pointer is null when nothing is selected, so it is checked before the key is compared.
  const auto* selected = outline.read(*app).selected_row(*app);
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->key, drawn[2].first);
  EXPECT_EQ(split(outline_lines(opened->shell, "", *app))[1],
            "drive:        the tree's selection is on " +
                transcript::debug(std::optional<std::string>(selected->name)));
}

}  // namespace
}  // namespace quenna_app::tour::shell
