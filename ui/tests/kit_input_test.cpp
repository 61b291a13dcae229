/*
 * Tests the text field at two levels: InputState alone, with no window, and then TextInput drawn
 * in the headless window and driven by simulated keys and clicks. KitInput shares one InputState
 * entity between the element and the test, and subscribes to it before anything is shown, so its
 * event list starts with the first focus. The window tests show a page first, because focus,
 * records and the drawn line all come from a frame. They then compare the entity's text, the
 * events, the clipboard or the scene with what the input should have caused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/keymap.hpp"
#include "ui/kit/input.hpp"
#include "ui/tests/kit_fixture.hpp"

namespace ui::kit {
namespace {

using testing::KitFixture;

TEST(KitInputState, EditsMovesAndWords) {
  InputState s("placeholder", "hello wide world");
  EXPECT_EQ(s.cursor(), s.text().size());
  // The first flag extends the selection and the second moves by word. From the end at 16 the
  // caret goes to 11, the start of "world"; the next call goes on to 6 and selects bytes 6 to 11,
  // "wide ".
  s.move_left(false, true);  // by word
  EXPECT_EQ(s.cursor(), 11u);
  s.move_left(true, true);
  EXPECT_EQ(s.selected_text(), "wide ");
  // Typing replaces the selection and leaves the caret after the new text, at 13, so the word
  // deletion that follows removes "narrow " and nothing else.
  EXPECT_TRUE(s.insert("narrow "));
  EXPECT_EQ(s.text(), "hello narrow world");
  EXPECT_TRUE(s.backspace(true));
  EXPECT_EQ(s.text(), "hello world");
  s.move_to(0);
  // Deleting a word forward stops at the word's end, so the space after "hello" stays.
  EXPECT_TRUE(s.delete_forward(true));
  EXPECT_EQ(s.text(), " world");
  EXPECT_FALSE(s.backspace());  // nothing before the caret
  // Multi-byte characters move and delete whole.
  s.set_text("aé😀");
  // The text is 1 + 2 + 4 bytes long. Backspace takes the emoji's 4 together, and the move left
  // then goes from 3 to 1, over both bytes of "é".
  EXPECT_TRUE(s.backspace());
  EXPECT_EQ(s.text(), "aé");
  s.move_left(false, false);
  EXPECT_EQ(s.cursor(), 1u);
  s.move_to(2);  // inside "é": back to its start
  EXPECT_EQ(s.cursor(), 1u);
  // Pasted line breaks become spaces; ill-formed bytes are replaced.
  s.select_all();
  // The byte 0xff can't occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD expected
  // below.
  s.insert("one\ntwo\xff");
  EXPECT_EQ(s.text(), "one two\xEF\xBF\xBD");
}

TEST(KitInputState, InputMethodMarksAndCommitsInUtf16Units) {
  InputState s({}, "😀a");  // the emoji is two UTF-16 units
  // The range counts UTF-16 units: the emoji is 2 and "a" is 1, so {3, 3} is the end of the text.
  // In bytes that is 4 + 1 = 5, which puts the marked "ka" at 5 to 7. The second pair counts from
  // the start of the marked text, so 2 puts the caret at byte 7.
  s.replace_and_mark_utf16(std::pair<std::size_t, std::size_t>{3, 3}, "ka",
                           std::pair<std::size_t, std::size_t>{2, 2});
  ASSERT_TRUE(s.marked().has_value());
  EXPECT_EQ(s.text(), "😀aka");
  EXPECT_EQ(*s.marked(), (ByteRange{5, 7}));
  EXPECT_EQ(s.cursor(), 7u);
  s.replace_text_in_utf16_range(std::nullopt, "か");  // replaces the marked text
  EXPECT_EQ(s.text(), "😀aか");
  EXPECT_FALSE(s.marked().has_value());
}

struct KitInput : KitFixture {
  Entity<InputState> input = make_input(*app, "name take");
  std::vector<TextInputEvent> events;
  // Declared after the event list that its callback fills, so it is also destroyed before it.
  // Keeping it as a member makes it last for the whole test.
  Subscription sub = app->subscribe<TextInputEvent>(
      input,
      [this](const Entity<InputState>&, const TextInputEvent& e, App&) { events.push_back(e); });
  void show_input() {
    show([this](Window&, App&) {
      return AnyElement(div()
                            .flex_col()
                            .gap(Length::px(8))
                            .p(Length::px(8))
                            .child(TextInput("name", input))
                            .child(div().id("elsewhere").h(Length::px(30)).track_focus(other)));
    });
  }
  // A second place for the keyboard to go, used to take focus from the field. It is kept here so
  // that each rebuild of the page tracks the same handle.
  FocusHandle other = FocusHandle::create();
};

TEST_F(KitInput, TypingEditingAndEventsInOrder) {
  show_input();
  EXPECT_EQ(rec("name")->label, "name take");
  click("name");
  ASSERT_TRUE(rec("name")->focused);
  type("abc def");
  EXPECT_EQ(input.read(*app).text(), "abc def");
  press("cmd-backspace");
  EXPECT_EQ(input.read(*app).text(), "abc ");
  // Steps back over the space, from 4 to 3, so that the selection to the start is "abc" and the
  // cut leaves just " ".
  press("left");
  press("shift-home");
  press("cmd-x");
  EXPECT_EQ(input.read(*app).text(), " ");
  press("end");
  press("cmd-v");
  EXPECT_EQ(input.read(*app).text(), " abc");
  EXPECT_EQ(platform.read_from_clipboard()->text(), "abc");
  press("cmd-a");
  press("cmd-c");
  press("cmd-enter");
  // Leaving for another element ends with a blur.
  window->focus(other);
  settle();
  using K = InputEventKind;
  std::vector<K> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  std::vector<K> expected{K::Focus};
  for (int i = 0; i < 7; ++i) expected.push_back(K::Change);  // a, b, c, space, d, e, f
  // The three further changes are the word deletion, the cut and the paste. Moving, selecting and
  // copying change no text and send nothing.
  expected.insert(expected.end(), {K::Change, K::Change, K::Change, K::PressEnter, K::Blur});
  EXPECT_EQ(kinds, expected);
  // The blur is last, so the entry before it is the Enter; it was pressed with cmd, which sets the
  // secondary flag.
  EXPECT_TRUE(events[events.size() - 2].secondary);
  EXPECT_EQ(platform.read_from_clipboard()->text(), " abc");
}

TEST_F(KitInput, PointerPlacesTheCaretAndSelectsWords) {
  input.update(*app, [](InputState& s, Context<InputState>&) { s.set_text("alpha beta gamma"); });
  show_input();
  auto r = rec("name");
  ASSERT_TRUE(r.has_value());
  // A press far left puts the caret at the start; a double press selects the word under it.
  headless.simulate_click({r->bounds.x + 9, r->bounds.y + r->bounds.height / 2});
  settle();
  EXPECT_EQ(input.read(*app).cursor(), 0u);
  auto drawn = input.read(*app).drawn();
  ASSERT_TRUE(drawn && drawn->line);
  // "beta" covers bytes 6 to 10, so index 8 lies in its middle, well away from the spaces on
  // either side.
  float beta_x = drawn->origin.x + drawn->line->x_for_index(8);
  headless.simulate_click({beta_x, r->bounds.y + r->bounds.height / 2}, 2);
  settle();
  EXPECT_EQ(input.read(*app).selected_text(), "beta");
  // The input method's handler follows the focused input.
  ASSERT_TRUE(window->input_handler() != nullptr);
  // With no range given and no marked text, the selection left by the double click is what gets
  // replaced.
  window->input_handler()->replace_text_in_range(std::nullopt, "BETA", *window, *app);
  EXPECT_EQ(input.read(*app).text(), "alpha BETA gamma");
  settle();
  // The line fetched earlier was laid out for the old text, so it is read again after the new
  // frame.
  drawn = input.read(*app).drawn();
  beta_x = drawn->origin.x + drawn->line->x_for_index(6) - drawn->scroll;
  auto bounds = window->input_handler()->bounds_for_range({6, 10}, *window, *app);
  ASSERT_TRUE(bounds.has_value());
  EXPECT_NEAR(bounds->x, beta_x, 0.5);
}

TEST_F(KitInput, LongTextScrollsToKeepTheCaretInView) {
  show_input();
  click("name");
  type(std::string(120, 'w'));
  auto drawn = input.read(*app).drawn();
  ASSERT_TRUE(drawn && drawn->line);
  EXPECT_GT(drawn->scroll, 0);
  // The line's x positions ignore scrolling. Subtracting the scroll gives the caret's place in the
  // window, which must not pass the field's right edge.
  float caret = drawn->origin.x + drawn->line->x_for_index(120) - drawn->scroll;
  EXPECT_LE(caret, rec("name")->bounds.right());
  press("home");
  EXPECT_EQ(input.read(*app).drawn()->scroll, 0);
}

// Counts the caret quads of the last frame (the caret is the only 1.5 px wide quad).
int carets(const HeadlessWindow& w) {
  int n = 0;
  // Each comparison adds 0 or 1. Comparing floats exactly works because 1.5 has an exact binary
  // form.
  for (const Quad* q : w.last_scene()->all<Quad>()) n += q->bounds.width == 1.5f;
  return n;
}

TEST_F(KitInput, TheCaretBlinksWhileFocusedAndShowsAfterEveryEdit) {
  show_input();
  EXPECT_EQ(carets(headless), 0);
  click("name");
  EXPECT_EQ(carets(headless), 1);
  // Only the blink's own timer asks for the frames here.
  auto tick = [&](int ms) {
    // Unlike the fixture's advance(), this doesn't refresh the window, which would draw a frame
    // even if the blink had asked for none.
    app->advance_clock(std::chrono::milliseconds(ms));
    settle();
    return carets(headless);
  };
  // The caret changes every 500 ms: shown at 499, hidden at 501, shown at 1001 and 1201, hidden at
  // 1601.
  EXPECT_EQ(tick(499), 1);
  EXPECT_EQ(tick(2), 0);
  EXPECT_EQ(tick(500), 1);
  EXPECT_EQ(tick(200), 1);
  EXPECT_EQ(tick(400), 0);
  type("a");  // an edit shows it at once, and the cycle starts again
  EXPECT_EQ(carets(headless), 1);
  EXPECT_EQ(tick(450), 1);
  press("left");
  // This is 900 ms after the edit, when the old cycle would have hidden the caret; it shows
  // because moving it restarted the cycle too.
  EXPECT_EQ(tick(450), 1);
  EXPECT_EQ(tick(100), 0);
  window->focus(other);
  settle();
  EXPECT_EQ(carets(headless), 0);
  // At 1050 ms into the last cycle a caret that was still blinking would be showing again, so this
  // proves that the blink has stopped.
  EXPECT_EQ(tick(500), 0);
}

UI_UNIT_ACTION(TestFind, "test::Find");
UI_UNIT_ACTION(TestLeave, "test::Leave");

TEST_F(KitInput, EscapeCompletesTheFieldAndReachesThePaneCtrlFStaysInTheField) {
  // Escape now has two bindings, the field's own and TestLeave. The second gets its turn when no
  // handler takes the first.
  app->keymap().add_bindings(input_key_bindings());
  app->keymap().add_bindings(
      {KeyBinding::make("cmd-f", TestFind()), KeyBinding::make("escape", TestLeave())});
  std::vector<std::string> log;
  bool pane_closes_fields = true;
  show([&](Window&, App&) {
    Div pane = div()
                   .id("comments")
                   .key_context("CommentsPane")
                   .flex_col()
                   .p(Length::px(8))
                   .child(TextInput("name", input))
                   .child(div().id("elsewhere").h(Length::px(30)).track_focus(other));
    if (pane_closes_fields) {
      std::move(pane).on_action<InputEscape>(
          [&](const InputEscape&, Window&, App&) { log.push_back("pane closes the field"); });
    }
    return AnyElement(
        div()
            .size_full()
            .on_action<TestFind>([&](const TestFind&, Window&, App&) { log.push_back("find"); })
            .on_action<TestLeave>([&](const TestLeave&, Window&, App&) { log.push_back("leave"); })
            .child(std::move(pane)));
  });
  click("name");
  events.clear();
  press("escape");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, InputEventKind::Complete);
  EXPECT_EQ(log, std::vector<std::string>{"pane closes the field"});
  // A pane that does not close its fields lets the Escape go on to the next binding.
  pane_closes_fields = false;
  // The flag is read while the page is built, and changing a local variable asks for no frame.
  // Without the refresh the pane's old handler would still catch the key.
  window->refresh();
  settle();
  press("escape");
  EXPECT_EQ(log, (std::vector<std::string>{"pane closes the field", "leave"}));
  // The field reports Complete on both presses, whether or not the pane handles the key.
  EXPECT_EQ(events.size(), 2u);
  // Ctrl+F finds nothing while the field holds the keyboard; elsewhere it finds.
  press("cmd-f");
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(input.read(*app).text(), "");
  window->focus(other);
  settle();
  press("cmd-f");
  EXPECT_EQ(log.back(), "find");
  // Escape elsewhere completes no field.
  events.clear();
  press("escape");
  for (const auto& e : events) EXPECT_NE(e.kind, InputEventKind::Complete);
}

TEST_F(KitInput, MovingBetweenFieldsBlursTheOldBeforeTheNewHearsFocus) {
  Entity<InputState> replace = make_input(*app, "Replace With");
  std::vector<std::string> log;
  // Both fields write to one log, which is what makes their order comparable. The name is captured
  // by value because the parameter is gone once this returns.
  auto listen = [&](const Entity<InputState>& e, std::string name) {
    return app->subscribe<TextInputEvent>(
        e, [&log, name](const Entity<InputState>&, const TextInputEvent& ev, App&) {
          // Indexed by the event kind's numeric value, so the names must keep the order of
          // InputEventKind.
          const char* kinds[] = {"enter", "change", "focus", "blur", "complete"};
          log.push_back(name + " " + kinds[static_cast<int>(ev.kind)]);
        });
  };
  Subscription a = listen(input, "find"), b = listen(replace, "replace");
  show([&](Window&, App&) {
    return AnyElement(div()
                          .flex_col()
                          .p(Length::px(8))
                          .gap(Length::px(8))
                          .child(TextInput("find-field", input))
                          .child(TextInput("replace-field", replace)));
  });
  click("find-field");
  type("x");
  click("replace-field");
  press("enter");
  EXPECT_EQ(log, (std::vector<std::string>{"find focus", "find change", "find blur",
                                           "replace focus", "replace enter"}));
}

}  // namespace
}  // namespace ui::kit
