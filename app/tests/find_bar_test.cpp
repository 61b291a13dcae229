/*
 * Drives a find bar inside a headless window and checks the events it emits, the state it keeps
 * and the elements it draws. The fixture subscribes before the first draw, so later announcements
 * land in one vector that tests compare or clear. Controls can be performed directly on the
 * entity, while keys and clicks go through the headless window and depend on focus and the last
 * frame. The helpers for pressing, focusing and typing redraw afterwards, because lookups by id
 * see only what was last drawn.
 */
#include "app/find_bar.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/settings_fixture.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/input.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

namespace quenna_app {
namespace {

using find_bar::FindBar;
using find_bar::FindControl;
using find_bar::FindEvent;
using Tag = find_bar::FindEvent::Tag;

// One find bar as the root view of a headless window; its events are recorded.
class FindBarTest : public testing::SettingsAppFixture {
 protected:
  // The subscription is held before any test acts, so no event is missed. The headless pointer is
  // taken straight after the window is made, while that is still the platform's last one. Id
  // recording must be on before the closing draw, which gives clicks and lookups a frame to work
  // on.
  FindBarTest() {
    app->bind_keys(ui::kit::input_key_bindings());
    bar = app->new_entity<FindBar>([](ui::Context<FindBar>& cx) { return FindBar::make(cx); });
    watch = app->subscribe<FindEvent>(bar, [this](const ui::Entity<FindBar>&, const FindEvent& e,
                                                  ui::App&) { events.push_back(e); });
    window = std::make_unique<ui::Window>(*app, platform,
                                          ui::WindowOptions{{0, 0, 600, 120}, "find", true});
    headless = platform.last_window();
    window->record_element_ids(true);
    ui::Entity<FindBar> shown = bar;
    window->set_root(
        [shown](ui::Window&, ui::App&) { return ui::AnyElement(ui::kit::Root(ui::view(shown))); });
    draw();
  }
  // This body runs before the members are destroyed, so the window still exists for the call.
  ~FindBarTest() override { ui::kit::forget_window(*window, *app); }

  void draw() {
    window->refresh();
    window->draw();
  }
  const FindBar& read() { return bar.read(*app); }
  void update(const std::function<void(FindBar&, ui::Context<FindBar>&)>& f) {
    bar.update(*app, [&](FindBar& b, ui::Context<FindBar>& cx) { f(b, cx); });
  }
  // Performs the control on the entity itself, without hit testing, so it also works for a button
  // that is not on screen, such as Replace while its row is hidden.
  void pressed(FindControl control) {
    update([&](FindBar& b, ui::Context<FindBar>& cx) { b.pressed(control, *window, cx); });
    draw();
  }
  void focus(const ui::Entity<ui::kit::InputState>& input) {
    ui::kit::focus_input(*window, *app, input);
    draw();
  }
  // A key as the desktop delivers it; a single character also types itself.
  void key(std::string_view keys) {
    auto k = ui::Keystroke::parse(keys);
    ASSERT_TRUE(k.has_value()) << keys;
    // Only a lone character without modifiers is given text here: "a" carries "a", while "cmd-a"
    // and "enter" get none and act as key presses.
    if (k->key.size() == 1 && !k->modifiers.any()) k->key_char = k->key;
    headless->simulate_input(ui::KeyDownEvent{*k, false});
    draw();
  }
  std::vector<Tag> tags() const {
    std::vector<Tag> out;
    for (const FindEvent& e : events) out.push_back(e.tag);
    return out;
  }
  // Leaves the tag at its default, so expectations built with this also require that default to be
  // the tag of an announced query.
  static FindEvent query(std::string text, bool case_sensitive = false, bool whole_word = false) {
    FindEvent e;
    e.text = std::move(text);
    e.case_sensitive = case_sensitive;
    e.whole_word = whole_word;
    return e;
  }
  static FindEvent with_text(Tag tag, std::string text) {
    FindEvent e;
    e.tag = tag;
    e.text = std::move(text);
    return e;
  }
  std::optional<ui::kit::Record> record(std::string_view id) {
    return ui::kit::find(*window, *app, id);
  }
  bool drawn(std::string_view id) {
    for (const std::string& drawn_id : window->element_ids()) {
      if (drawn_id == id) return true;
    }
    return false;
  }

  ui::Entity<FindBar> bar;
  ui::Subscription watch;
  std::vector<FindEvent> events;
  std::unique_ptr<ui::Window> window;
  ui::HeadlessWindow* headless = nullptr;
};

TEST(FindBarTables, IdBasesTooltipsAndCountWords) {
  struct Row {
    FindControl control;
    std::string_view base;
    std::string_view tip;
  };
  const Row rows[] = {
      {FindControl::CaseSensitive, "find-case-sensitive", "Case Sensitive"},
      {FindControl::WholeWord, "find-whole-word", "Whole Word"},
      {FindControl::ReplaceRow, "find-replace-row", "Replace"},
      {FindControl::Previous, "find-previous", "Previous Match"},
      {FindControl::Next, "find-next", "Next Match"},
      {FindControl::Replace, "find-replace", "Replace"},
      {FindControl::ReplaceAll, "find-replace-all", "Replace All"},
      {FindControl::Close, "find-close", "Close"},
  };
  // Rows are looked up by enum value, so the table must keep the controls in declaration order;
  // one inserted in the middle shifts the later ones and fails here.
  for (std::uint8_t value = 0; value < 8; ++value) {
    const Row& row = rows[value];
    EXPECT_EQ(static_cast<std::uint8_t>(row.control), value);
    EXPECT_EQ(find_bar::id_base(row.control), row.base);
    EXPECT_EQ(find_bar::tooltip(row.control), row.tip);
  }
  // The two enums do not line up: Previous comes before Next among the controls but after it among
  // the tags, so a control's number cannot be cast to its event's tag.
  const Tag tag_order[] = {Tag::Query,      Tag::Next, Tag::Previous, Tag::Replace,
                           Tag::ReplaceAll, Tag::Undo, Tag::Redo,     Tag::Close};
  for (std::uint8_t value = 0; value < 8; ++value) {
    EXPECT_EQ(static_cast<std::uint8_t>(tag_order[value]), value);
  }

  struct Words {
    std::size_t needle;
    std::size_t count;
    std::optional<std::size_t> current;
    std::optional<std::string> label;
  };
  // The current match counts from zero and is shown from one: with 12 matches, index 9 reads "10
  // of 12". Without a current match only the total is given, in the singular for one.
  const Words words[] = {
      {0, 5, 2, std::nullopt},  // an empty needle hides even a known count
      {3, 0, std::nullopt, "no matches"},
      {3, 0, 0, "no matches"},  // no matches wins over a stale current match
      {3, 1, 0, "1 of 1"},
      {3, 1, std::nullopt, "1 match"},
      {3, 12, 9, "10 of 12"},
      {3, 12, std::nullopt, "12 matches"},
  };
  for (const Words& w : words) {
    EXPECT_EQ(find_bar::count_words(w.needle, w.count, w.current), w.label)
        << w.needle << " " << w.count;
  }
}

TEST_F(FindBarTest, TypingAnnouncesEachChangeAndSelectingAnnouncesNothing) {
  focus(read().needle);
  key("a");
  key("backspace");
  EXPECT_EQ(events, (std::vector<FindEvent>{query("a"), query("")}));
  key("a");
  key("cmd-a");  // selects the text without changing it
  key("left");
  // The three events are "a", the empty text after backspace, and "a" again; selecting and moving
  // the cursor add none because the query stays equal to last_query.
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(read().last_query, (find_bar::Query{"a", false, false}));
}

TEST_F(FindBarTest, TogglesAnnounceEvenWithAnEmptyNeedle) {
  pressed(FindControl::CaseSensitive);
  pressed(FindControl::CaseSensitive);
  pressed(FindControl::WholeWord);
  // The flags are independent: two presses of Case Sensitive turn it on and off again, and each
  // announces the whole query, so the third event carries only the whole-word flag.
  EXPECT_EQ(events, (std::vector<FindEvent>{query("", true), query(""), query("", false, true)}));
  EXPECT_TRUE(read().whole_word);
  EXPECT_EQ(read().showing(*app), (find_bar::Query{"", false, true}));
}

TEST_F(FindBarTest, EnterStepsInTheNeedleAndReplacesInTheReplacement) {
  focus(read().needle);
  key("enter");
  key("shift-enter");
  EXPECT_EQ(tags(), (std::vector<Tag>{Tag::Next, Tag::Previous}));

  events.clear();
  // The events were cleared first, so the exact list below also proves that showing the row and
  // typing "x" emit nothing.
  pressed(FindControl::ReplaceRow);
  focus(read().replacement);
  key("x");  // the replacement's text is no query
  key("enter");
  key("shift-enter");
  key("cmd-enter");
  EXPECT_EQ(events,
            (std::vector<FindEvent>{with_text(Tag::Replace, "x"), with_text(Tag::Replace, "x"),
                                    with_text(Tag::Replace, "x")}));
}

TEST_F(FindBarTest, ButtonsAndKeysOfTheBarEmitTheirEvents) {
  // Fills the replacement directly although its row is hidden, to show that Replace and Replace
  // All carry its text while the other three events have none.
  update([](FindBar& b, ui::Context<FindBar>& cx) {
    cx.update(b.replacement,
              [](ui::kit::InputState& s, ui::Context<ui::kit::InputState>&) { s.set_text("new"); });
  });
  pressed(FindControl::Previous);
  pressed(FindControl::Next);
  pressed(FindControl::Replace);
  pressed(FindControl::ReplaceAll);
  pressed(FindControl::Close);
  EXPECT_EQ(events,
            (std::vector<FindEvent>{with_text(Tag::Previous, ""), with_text(Tag::Next, ""),
                                    with_text(Tag::Replace, "new"),
                                    with_text(Tag::ReplaceAll, "new"), with_text(Tag::Close, "")}));

  // A click on a drawn button performs its control.
  events.clear();
  // The click lands 10 px in from the corner, the centre of a 20 px button, using bounds from the
  // frame drawn by the last press.
  auto next = record("find-next-button");
  ASSERT_TRUE(next.has_value());
  headless->simulate_click(ui::Point{next->bounds.x + 10, next->bounds.y + 10});
  draw();
  EXPECT_EQ(tags(), (std::vector<Tag>{Tag::Next}));
}

TEST_F(FindBarTest, EscapeClosesAndUndoRedoGoToTheDocumentFromEitherField) {
  pressed(FindControl::ReplaceRow);
  for (bool in_needle : {true, false}) {
    events.clear();
    const ui::Entity<ui::kit::InputState> input = in_needle ? read().needle : read().replacement;
    focus(input);
    key("q");
    const std::string before = input.read(*app).text();
    // Typing "q" announces a query from the needle but nothing from the replacement, so this is 1
    // in the first round and 0 in the second. Slicing from it leaves just the events of the three
    // keys that follow. The unchanged text then shows that the field ran no undo of its own.
    const std::size_t queries = events.size();
    key("cmd-z");
    key("cmd-shift-z");
    key("escape");
    const std::vector<Tag> all = tags();
    std::vector<Tag> heard(all.begin() + static_cast<std::ptrdiff_t>(queries), all.end());
    EXPECT_EQ(heard, (std::vector<Tag>{Tag::Undo, Tag::Redo, Tag::Close})) << in_needle;
    EXPECT_EQ(input.read(*app).text(), before);
  }
}

TEST_F(FindBarTest, SeedEmitsAndPresetWaitsSilently) {
  pressed(FindControl::WholeWord);
  events.clear();
  update([](FindBar& b, ui::Context<FindBar>& cx) { b.preset("quiet", cx); });
  EXPECT_TRUE(events.empty());
  // Preset records the query as if it had been announced: with last_query equal to what the bar
  // shows, a later check finds no difference to report. The whole-word flag set earlier is part of
  // that query.
  EXPECT_EQ(read().last_query, (find_bar::Query{"quiet", false, true}));
  EXPECT_EQ(read().needle.read(*app).text(), "quiet");

  update([](FindBar& b, ui::Context<FindBar>& cx) { b.seed("loud", cx); });
  EXPECT_EQ(events, (std::vector<FindEvent>{query("loud", false, true)}));
  EXPECT_EQ(read().last_query, (find_bar::Query{"loud", false, true}));
  // Nothing changed since the seed: a query check announces nothing more.
  update([](FindBar& b, ui::Context<FindBar>& cx) { b.query_changed(cx); });
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(FindBarTest, TheKeyboardAndTheReplaceRow) {
  EXPECT_FALSE(read().has_the_keyboard(*window, *app));  // nothing focused

  struct Case {
    bool from_replacement;
  };
  // Each round starts with the row hidden, since the round before ended by hiding it. The second
  // round hides the field that holds the keyboard, which must move to the needle rather than stay
  // on something no longer drawn.
  for (Case c : {Case{false}, Case{true}}) {
    pressed(FindControl::ReplaceRow);  // shows the row: the keyboard stays where it is
    ASSERT_TRUE(read().replace_row);
    focus(c.from_replacement ? read().replacement : read().needle);
    EXPECT_TRUE(read().has_the_keyboard(*window, *app));
    pressed(FindControl::ReplaceRow);  // hides it: the keyboard is in the needle
    EXPECT_FALSE(read().replace_row);
    EXPECT_TRUE(window->is_focused(read().needle.read(*app).focus_handle())) << c.from_replacement;
    EXPECT_FALSE(drawn("find-replacement"));
  }

  // Showing the row from the needle leaves the keyboard there.
  pressed(FindControl::ReplaceRow);
  EXPECT_TRUE(window->is_focused(read().needle.read(*app).focus_handle()));
  // Elsewhere in the window is not the bar.
  window->blur();
  EXPECT_FALSE(read().has_the_keyboard(*window, *app));
}

// Tab moves through the bar and types nothing (the desktop's input method hands tab a "\t"
// to type): from the needle to the replacement, then the buttons as they stand, round to the
// needle again; shift-tab walks back. A hidden replacement row is skipped.
TEST_F(FindBarTest, TabWalksTheFieldsThenTheButtonsAndTypesNothing) {
  // Sends one tab, redraws and returns the id of the focused record, or an empty string when none
  // has focus, so a lost focus shows up as a mismatch in the walk.
  auto tab = [&](bool back) {
    ui::Keystroke k = *ui::Keystroke::parse(back ? "shift-tab" : "tab");
    k.key_char = "\t";
    headless->simulate_input(ui::KeyDownEvent{k, false});
    draw();
    for (const ui::kit::Record& r : ui::kit::records(*window, *app)) {
      if (r.focused) return r.id;
    }
    return std::string();
  };
  auto walk = [&](std::size_t steps, bool back) {
    std::vector<std::string> walked;
    for (std::size_t i = 0; i < steps; ++i) walked.push_back(tab(back));
    return walked;
  };
  pressed(FindControl::ReplaceRow);
  focus(read().needle);
  key("w");
  // The walk starts in the needle and its tenth step returns there, which proves the ring is
  // closed. The two steps back that follow therefore begin at the needle and reach the last button
  // first.
  const std::vector<std::string> forward = {"find-replacement-input",  "find-case-sensitive-button",
                                            "find-whole-word-button",  "find-replace-row-button",
                                            "find-previous-button",    "find-next-button",
                                            "find-close-button",       "find-replace-button",
                                            "find-replace-all-button", "find-needle-input"};
  EXPECT_EQ(walk(forward.size(), false), forward);
  EXPECT_EQ(walk(2, true),
            (std::vector<std::string>{"find-replace-all-button", "find-replace-button"}));
  EXPECT_EQ(read().needle.read(*app).text(), "w");
  EXPECT_EQ(read().replacement.read(*app).text(), "");

  pressed(FindControl::ReplaceRow);  // the row goes; the keyboard is in the needle
  EXPECT_EQ(walk(2, false),
            (std::vector<std::string>{"find-case-sensitive-button", "find-whole-word-button"}));
  // Starts from Whole Word, where the two forward steps ended. Going back past the needle now
  // reaches Close, because the replacement buttons left the ring with their row; the button that
  // toggles the row stays in it.
  EXPECT_EQ(walk(3, true), (std::vector<std::string>{"find-case-sensitive-button",
                                                     "find-needle-input", "find-close-button"}));
  EXPECT_EQ(read().needle.read(*app).text(), "w");
}

TEST_F(FindBarTest, TheDrawnBarCarriesItsIdsTooltipsAndGroups) {
  pressed(FindControl::ReplaceRow);
  // The label needs all three values: the seeded "x" makes the needle non-empty, without which no
  // count is shown, and current 1 of count 3 reads "2 of 3" because it counts from zero.
  update([](FindBar& b, ui::Context<FindBar>& cx) {
    b.count = 3;
    b.current = 1;
    b.seed("x", cx);
  });
  draw();
  draw();
  EXPECT_FALSE(window->is_dirty());  // drawing the bar asks for no further frame
  for (std::string_view id : {"find-bar", "find-needle", "find-replacement", "find-count"}) {
    EXPECT_TRUE(drawn(id)) << id;
  }
  for (std::uint8_t value = 0; value < 8; ++value) {
    const auto control = static_cast<FindControl>(value);
    const std::string base(find_bar::id_base(control));
    EXPECT_TRUE(drawn(base)) << base;
    auto button = record(base + "-button");
    ASSERT_TRUE(button.has_value()) << base;
    EXPECT_EQ(button->tooltip, std::string(find_bar::tooltip(control)));
    EXPECT_EQ(button->accessible_name, std::string(find_bar::tooltip(control)));
    EXPECT_EQ(button->bounds.size(), (ui::Size{20, 20})) << base;
  }
  // The first group starts at Replace Row (find row) and at Replace (replace row); each ends
  // 176 px later with its last button.
  auto row_start = record("find-replace-row-button");
  auto row_end = record("find-close-button");
  auto replace_start = record("find-replace-button");
  auto replace_end = record("find-replace-all-button");
  ASSERT_TRUE(row_start && row_end && replace_start && replace_end);
  EXPECT_FLOAT_EQ(row_end->bounds.right() - row_start->bounds.x, find_bar::kGroupWidth);
  EXPECT_FLOAT_EQ(replace_start->bounds.x, row_start->bounds.x);
  // The 26 is one 20 px button plus a 6 px gap, so these two buttons together span 46 px.
  EXPECT_FLOAT_EQ(replace_end->bounds.x - replace_start->bounds.x, 26);
  EXPECT_TRUE(record("find-case-sensitive-button")->selected == false);
  pressed(FindControl::CaseSensitive);
  EXPECT_TRUE(record("find-case-sensitive-button")->selected);

  bool label_shown = false;
  // Pressing Case Sensitive redrew the bar without touching count or current, so the label is
  // still expected in this newer frame.
  for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
    if (run->text == "2 of 3") label_shown = true;
  }
  EXPECT_TRUE(label_shown);
}

}  // namespace
}  // namespace quenna_app
