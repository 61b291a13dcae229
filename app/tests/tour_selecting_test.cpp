// The scripted run's section on selection, the pointer and the movement keys: its pieces on
// fixtures, the walk to the last row, and the whole section on the orchard.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/sections/selecting.hpp"
#include "app/tour/sections/state.hpp"
#include "app/tour/shell.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"
#include "canvas/spans.hpp"

namespace quenna_app::tour {
namespace {

namespace fixture = quenna_canvas::fixture;
namespace selecting = sections::selecting;
using quenna_app::testing::Scene;
using quenna_canvas::document::DocumentView;
using quenna_canvas::document::context_menu::MenuEntry;
using Lines = std::vector<std::string>;

// Renders the document in its own configuration, so the spans describe the takes it currently
// shows.
quenna_canvas::spans::Rendered page_of(const quenna::document::Document& doc) {
  return quenna_canvas::spans::render_with(doc.root, doc.configuration);
}

TEST(TourSelecting, TheMenuLineKeepsEveryLabelAndDropsSeparators) {
  // Separators stand at the front, at the end and doubled in the middle, so joining entries
  // without dropping them first would leave stray dots. The disabled entry still counts as a
  // label.
  const std::vector<MenuEntry> menu = {
      MenuEntry::separator(),           MenuEntry::item("Cut", nullptr), MenuEntry::separator(),
      MenuEntry::disabled("Copy"),      MenuEntry::separator(),          MenuEntry::separator(),
      MenuEntry::item("Fork", nullptr), MenuEntry::separator(),
  };
  EXPECT_EQ(selecting::menu_labels(menu), "Cut \xC2\xB7 Copy \xC2\xB7 Fork");
  EXPECT_EQ(selecting::menu_labels({}), "");
}

TEST(TourSelecting, AVariantLosesATakeOrIsGone) {
  // The argument is how many takes remain afterwards. It is 0, not 1, when one of the last two
  // goes: a single take is no longer a variant, and takes_of gives 0 for one that is not on the
  // page.
  EXPECT_EQ(selecting::after_deleting_a_take(2), "is down to 2 alternatives");
  EXPECT_EQ(selecting::after_deleting_a_take(0), "is gone: its last two alternatives became one");
}

TEST(TourSelecting, TheFirstVariantsMiddleAndItsTakesAreCountedInCharacters) {
  // "Café " puts a two-byte character before the first variant.
  const auto page = page_of(fixture::with_prefix("Caf\xC3\xA9 "));
  ASSERT_FALSE(page.spans.empty());
  const auto& first = page.spans.front();
  // Spans are kept in bytes, the caret in characters. The prefix is six bytes but five characters,
  // so a start of 6 would mean the conversion was left out.
  const std::size_t start = page.char_from_byte(first.start);
  const std::size_t length = page.char_from_byte(first.end) - start;
  EXPECT_EQ(start, 5u);
  EXPECT_EQ(selecting::middle_of_the_first_variant(page), start + length / 2);
  EXPECT_EQ(selecting::takes_of(page, first.alt), first.takes.size());
  // Keeps the comparison above from passing on two zeros.
  EXPECT_GE(first.takes.size(), 2u);

  const auto plain = page_of(fixture::plain("The frost came."));
  EXPECT_EQ(selecting::middle_of_the_first_variant(plain), std::nullopt);
  // `first` still refers to the other page, so this asks for a variant that the plain page does
  // not hold.
  EXPECT_EQ(selecting::takes_of(plain, first.alt), 0u);
}

class TourSelectingRun : public quenna_app::testing::ScenarioHarness {
 protected:
  // Runs the walk as a scripted scene and hands back its count of presses. The scene has to finish
  // inside `lines`, because it writes to a local by reference. The empty list states that the walk
  // prints nothing itself.
  std::size_t walk() {
    std::size_t presses = 0;
    EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
                presses = selecting::walk_to_the_last_row(s.async, page(*opened), s.window);
                // Makes the lambda a coroutine, as its Task return type requires; the walk itself
                // is a plain call.
                co_return;
              }),
              Lines{});
    return presses;
  }
  std::size_t caret() { return page(*opened).read(*app).session.cursor_offset(); }
  // Places the caret through the view and then lets the window settle, so the next step starts
  // from a finished update.
  void put(std::size_t offset) {
    ui::Window& window = window_of(*opened);
    page(*opened).update(*app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
      canvas::place_at(v, offset, window, cx);
    });
    settled(*opened);
  }
};

// Many one-row paragraphs, more rows than the walk takes.
quenna::document::Document many_rows(std::size_t count) {
  // The views all point at one string literal, which lives as long as the program, so none can
  // dangle.
  const std::vector<std::string_view> texts(count, "A short line.");
  return fixture::paragraphs(texts);
}

TEST_F(TourSelectingRun, TheWalkStopsAtTheLastRowOrAfterTwoHundredAndOnePresses) {
  open_the_window(many_rows(300));
  put(0);
  // The walk starts at the top of 300 rows, more than the limit allows, so the limit ends it and
  // not the last row.
  EXPECT_EQ(walk(), selecting::kMostPresses);
  EXPECT_GT(caret(), 0u);

  // From the last row, one press that moves nothing.
  const std::size_t end = page(*opened).read(*app).rendered->characters();
  put(end);
  // The press that finds the caret unmoved is counted too, so the smallest result is 1 and not 0.
  EXPECT_EQ(walk(), 1u);
  EXPECT_EQ(caret(), end);
}

TEST_F(TourSelectingRun, AWalkInAClosedWindowCountsOnePress) {
  open_the_window(many_rows(5));
  put(0);
  window_of(*opened).close();
  // Lets the closing run to its end before the walk starts.
  app->run_until_parked();
  // No press can move the caret now, so the walk ends as it does on the last row: after one press,
  // with the caret still at 0.
  EXPECT_EQ(walk(), 1u);
  EXPECT_EQ(caret(), 0u);
}

TEST_F(TourSelectingRun, TheMiddleOfABlockIsAPointOnItsMiddleCharacter) {
  open_the_window(fixture::paragraphs(std::vector<std::string_view>{
      "The frost came in the night.",
      "Penhallow found the orchard white at first light, and stood at the gate a long while "
      "before he went down the rows with his hands deep in his coat, counting what was lost."}));
  const input::View view = page(*opened);
  // Blocks count from zero, so this is the long second paragraph, whose middle lies well away from
  // the start of the text.
  const auto block = canvas::block_range(*app, view, 1);
  const DocumentView& v = view.read(*app);
  const ui::Point point = selecting::middle_of_block(v.frame.borrow()->clone(), *v.rendered, block);
  // A click there puts the caret on that character, whichever side of it.
  ui::Window& window = window_of(*opened);
  view.update(*app, [&](DocumentView& d, ui::Context<DocumentView>& cx) {
    d.click(point.x, point.y, window, cx);
  });
  const std::size_t middle = (block.first + block.second) / 2;
  // Offsets are unsigned, so the smaller is taken from the larger; a plain difference would wrap
  // round when the caret is before the middle. One is allowed because a click on the right half of
  // a character puts the caret after it: middle 60 and caret 61 pass.
  EXPECT_LE(std::max(caret(), middle) - std::min(caret(), middle), 1u)
      << "the middle is " << middle << ", the click put the caret at " << caret();
}

// The whole section on the orchard, as the run has it after cycling.
TEST_F(TourSelectingRun, OnTheOrchardTheDragLeavesTheVariantAndEveryEditIsUndone) {
  open_the_window();
  // The section works with keys, so the canvas needs the keyboard before it starts.
  with_shell(*opened, [](quenna_app::shell::Shell& s, ui::Window& w,
                         ui::Context<quenna_app::shell::Shell>& cx) { s.focus_the_canvas(w, cx); });
  settled(*opened);
  // Taken before the section runs and compared at the very end, which is what shows that the edits
  // were undone.
  const std::string before = tour::shell::shown(opened->shell, *app);
  bool goes_on = false;
  const Lines got = lines([&](Scene s) -> ui::Task<void> {
    // The state is a local of the coroutine, so it stays alive while the section is suspended.
    run::steps::State state{
        s.async, run::Drive{s.window, s.shell, s.pace, false, std::nullopt, std::nullopt, {}},
        page(*opened), std::nullopt};
    goes_on = co_await selecting::selecting(state);
  });
  EXPECT_TRUE(goes_on);
  // Gives the first line with this start, or an empty string if there is none, so a missing line
  // fails the comparisons that expect text and the message can print the whole run.
  const auto find = [&](std::string_view start) {
    const auto at =
        std::ranges::find_if(got, [&](const std::string& line) { return line.starts_with(start); });
    return at == got.end() ? std::string() : *at;
  };
  // Gives what follows the first occurrence of `word`, or an empty string when it does not occur.
  const auto count_after = [](const std::string& line, std::string_view word) {
    const std::size_t at = line.find(word);
    return at == std::string::npos ? std::string() : line.substr(at + word.size());
  };
  EXPECT_TRUE(find("drive: select ").find(" of the variant's ") != std::string::npos)
      << ::testing::PrintToString(got);
  EXPECT_TRUE(find("drive: drag   selected ").ends_with("the drag left it: true"))
      << ::testing::PrintToString(got);
  EXPECT_TRUE(
      find("drive: rclick the caret is in a variant: true \xC2\xB7 the menu offers ").size() > 70)
      << ::testing::PrintToString(got);
  EXPECT_EQ(find("drive: esc    "),
            "drive: esc    the menu is away \xC2\xB7 the canvas has the keyboard again: true");

  // Each edit's line gives the count before it, and the undo after it the same count back.
  const std::string deleted =
      count_after(find("drive: \xE2\x8C\x98\xE2\x8C\xAB     "), "\xE2\x8C\xAB     ");
  // Cuts the count off at the first space. It is kept as text because the lines below are built
  // from it, which ties each undo to the count before the edit.
  const std::string chars_before = deleted.substr(0, deleted.find(' '));
  EXPECT_FALSE(chars_before.empty()) << ::testing::PrintToString(got);
  EXPECT_NE(find("drive:        the variant is still on 1 \xC2\xB7 " + chars_before +
                 " chars in the document"),
            "")
      << ::testing::PrintToString(got);
  EXPECT_EQ(find("drive: undo   back to "),
            "drive: undo   back to 2 alternatives \xC2\xB7 " + chars_before + " chars");
  // The same wording that after_deleting_a_take gives for 0 takes left.
  EXPECT_EQ(find("drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x8C\xAB    "),
            "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x8C\xAB    the variant is gone: its last two "
            "alternatives became one");
  // The literal is split before "bksp" because b is a hex digit: written in one piece, the escape
  // would run on and take it in.
  const std::string word = find(
      "drive: \xE2\x8C\xA5"
      "bksp  ");
  EXPECT_TRUE(
      word.starts_with("drive: \xE2\x8C\xA5"
                       "bksp  " +
                       chars_before + " chars \xE2\x86\x92 "))
      << word;
  EXPECT_EQ(find("drive: undo   " + chars_before + " chars back"),
            "drive: undo   " + chars_before + " chars back");

  const std::string walked = count_after(find("drive: down   "), "drive: down   ");
  // The space matters: it refuses a count of exactly 1 but lets 12 through. One press would mean
  // the caret never moved, and 201 that the walk hit its limit instead of reaching the last row.
  EXPECT_FALSE(walked.starts_with("1 ")) << walked;
  EXPECT_FALSE(walked.starts_with("201 ")) << walked;
  // The orchard runs longer than the window: from the last row the wheel takes the column back up.
  const std::string wheel = find("drive: wheel  the column moved ");
  // The whole line has to match, and the number may not begin with 0, so a column that moved 0px
  // fails.
  EXPECT_TRUE(std::regex_match(wheel, std::regex("drive: wheel  the column moved [1-9][0-9]*px")))
      << ::testing::PrintToString(got);
  EXPECT_TRUE(got.back().starts_with("drive: shaped ")) << got.back();
  EXPECT_EQ(tour::shell::shown(opened->shell, *app), before);
}

}  // namespace
}  // namespace quenna_app::tour
