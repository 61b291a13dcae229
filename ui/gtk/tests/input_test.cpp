/*
 * Follows keyboard, pointer and input-method data from GDK to the application. The first tests
 * call the translation functions directly: key values to keystrokes, keystrokes to accelerator
 * names, and text offsets between UTF-16 units, bytes and characters. The rest open a real window,
 * inject events through the X server and inspect what the window's callbacks recorded. FakeHandler
 * plays the text element for both groups. Tests that count injected events wait for the expected
 * ones and then settle, so that a surplus event has time to show up.
 */
#include "ui/gtk/input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/gtk/tests/fixture.hpp"
#include "ui/gtk/window.hpp"
#include "zorl-common/utf.hpp"

namespace ui::gtk::testing {
namespace {

TEST(KeyTranslation, PhysicalKeysBecomeTheKeystrokesTheKeyTablesName) {
  struct Case {
    guint keyval;
    GdkModifierType state;
    std::optional<std::string> text;  // canonical keystroke text; none for no keystroke
    std::optional<std::string> typed;
  };
  // In the expected texts the Control key is written cmd and the Super key ctrl. Either one
  // suppresses the typed character, while Alt keeps it: Alt with s gives alt-s and still types s.
  const auto ctrl = GDK_CONTROL_MASK, super = GDK_SUPER_MASK, alt = GDK_ALT_MASK,
             shift = GDK_SHIFT_MASK;
  // Shift is named for letters and for Tab, but dropped for symbols that already imply it: Control
  // and Shift with the bar key give cmd-|. A modifier pressed alone gives no keystroke at all.
  const std::vector<Case> cases{
      {GDK_KEY_s, ctrl, "cmd-s", std::nullopt},
      {GDK_KEY_s, super, "ctrl-s", std::nullopt},
      {GDK_KEY_s, alt, "alt-s", "s"},
      {GDK_KEY_S, shift, "shift-s", "S"},
      {GDK_KEY_Z, GdkModifierType(ctrl | shift), "cmd-shift-z", std::nullopt},
      {GDK_KEY_a, GdkModifierType(0), "a", "a"},
      {GDK_KEY_eacute, GdkModifierType(0), "é", "é"},
      {GDK_KEY_comma, ctrl, "cmd-,", std::nullopt},
      {GDK_KEY_bar, GdkModifierType(ctrl | shift), "cmd-|", std::nullopt},
      {GDK_KEY_question, GdkModifierType(ctrl | shift), "cmd-?", std::nullopt},
      {GDK_KEY_plus, shift, "+", "+"},
      {GDK_KEY_space, GdkModifierType(0), "space", " "},
      {GDK_KEY_space, ctrl, "cmd-space", std::nullopt},
      {GDK_KEY_Return, GdkModifierType(0), "enter", std::nullopt},
      {GDK_KEY_KP_Enter, GdkModifierType(0), "enter", std::nullopt},
      {GDK_KEY_ISO_Left_Tab, shift, "shift-tab", std::nullopt},
      {GDK_KEY_Left, alt, "alt-left", std::nullopt},
      {GDK_KEY_Page_Down, GdkModifierType(0), "pagedown", std::nullopt},
      {GDK_KEY_F10, GdkModifierType(0), "f10", std::nullopt},
      {GDK_KEY_BackSpace, alt, "alt-backspace", std::nullopt},
      {GDK_KEY_Shift_L, shift, std::nullopt, std::nullopt},
      {GDK_KEY_Control_R, ctrl, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto k = keystroke_from_key(c.keyval, c.state);
    SCOPED_TRACE(c.text.value_or("(none)"));
    ASSERT_EQ(k.has_value(), c.text.has_value());
    // Both sides are known to agree here, so a case without a keystroke has nothing more to
    // compare.
    if (!k) continue;
    EXPECT_EQ(k->text(), *c.text);
    EXPECT_EQ(k->key_char, c.typed);
  }
}

TEST(KeyTranslation, MenusShowTheKeysByTheirDesktopNames) {
  // The way back from keystroke to desktop name: cmd becomes Control, ctrl becomes Super, and
  // secondary becomes Control as well. Symbols go by their key names, so a comma is written out.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"cmd-s", "<Control>s"},
      {"cmd-shift-z", "<Control><Shift>z"},
      {"ctrl-alt-f10", "<Super><Alt>F10"},
      {"cmd-,", "<Control>comma"},
      {"enter", "Return"},
      {"secondary-pageup", "<Control>Page_Up"},
  };
  for (const auto& [text, accel] : cases) {
    auto k = Keystroke::parse(text);
    ASSERT_TRUE(k) << text;
    EXPECT_EQ(accelerator_of(*k), accel) << text;
  }
}

// An element's text and selection as the input method sees them, with a log of changes.
class FakeHandler final : public PlatformInputHandler {
 public:
  FakeHandler(std::string text, Utf16Selection selection)
      : text_(std::move(text)), selection_(selection) {}

  std::optional<std::string> text_for_range(Utf16Range range,
                                            std::optional<Utf16Range>& adjusted) override {
    namespace utf = zorl_common::utf;
    std::size_t length = utf::utf16_count(text_);
    // Clamps the request to the text and reports the clamped range through adjusted. Offsets
    // arrive in UTF-16 units but substr needs bytes: in "a😀bcd" the range 1..3 becomes bytes 1..5,
    // the whole emoji.
    Utf16Range r{std::min(range.start, length), std::min(range.end, length)};
    adjusted = r;
    std::size_t from = utf::byte_offset_of_utf16(text_, r.start);
    std::size_t to = utf::byte_offset_of_utf16(text_, r.end);
    return text_.substr(from, to - from);
  }
  std::optional<Utf16Selection> selected_text_range(bool) override { return selection_; }
  std::optional<Utf16Range> marked_text_range() override { return marked_; }
  void unmark_text() override { marked_.reset(); }
  // Edits are logged and end the marking, but text_ stays as it was constructed, so later queries
  // still see the original text.
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
    log.push_back(describe("replace", range, text));
    marked_.reset();
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected) override {
    log.push_back(describe("mark", range, text) + " cursor " +
                  (selected ? std::to_string(selected->start) : "-"));
    // The mark starts at 0 whatever range was passed. Only its length follows the new text.
    marked_ = Utf16Range{0, zorl_common::utf::utf16_count(text)};
  }
  std::optional<Bounds> bounds_for_range(Utf16Range) override { return Bounds{10, 20, 1, 16}; }
  std::optional<std::size_t> character_index_for_point(Point) override { return 0; }

  std::vector<std::string> log;

 private:
  static std::string describe(std::string what, std::optional<Utf16Range> range,
                              std::string_view text) {
    // A missing range stands for the current selection, and the log spells that out.
    std::string where =
        range ? std::to_string(range->start) + ".." + std::to_string(range->end) : "selection";
    return what + " " + where + " \"" + std::string(text) + "\"";
  }

  std::string text_;
  Utf16Selection selection_;
  std::optional<Utf16Range> marked_;
};

TEST(InputMethodUnits, SurroundingTextCountsUtf16OutsideAndBytesInside) {
  // "a😀b" then "cd": the emoji is two UTF-16 units and four bytes.
  FakeHandler handler("a😀bcd", Utf16Selection{{4, 4}, false});
  auto s = surrounding_text(handler);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "a😀bcd");
  EXPECT_EQ(s->covered, (Utf16Range{0, 6}));
  EXPECT_EQ(s->cursor_byte, 6);
  EXPECT_EQ(s->anchor_byte, 6);

  FakeHandler reversed("a😀bcd", Utf16Selection{{1, 4}, true});
  s = surrounding_text(reversed);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cursor_byte, 1);  // the moving end is the start
  EXPECT_EQ(s->anchor_byte, 6);

  // Deleting the two characters before the cursor takes the emoji's two units with it.
  EXPECT_EQ(surrounding_delete_range(handler, -2, 2), (Utf16Range{1, 4}));
  // Offset and count are in characters relative to the cursor. Zero and two cover c and d, which
  // are units 4 to 6.
  EXPECT_EQ(surrounding_delete_range(handler, 0, 2), (Utf16Range{4, 6}));
  // Only three characters precede the cursor, so starting five back leaves the text. The range is
  // refused as a whole, not clamped.
  EXPECT_EQ(surrounding_delete_range(handler, -5, 1), std::nullopt);  // before the text
  EXPECT_EQ(surrounding_delete_range(handler, 1, 5), std::nullopt);   // past its end
  // The input method gives the cursor in characters. One character in is past the emoji, two
  // units; two characters in adds one unit for é. A negative position counts as the start.
  EXPECT_EQ(preedit_cursor_utf16("😀é", 1), 2u);
  EXPECT_EQ(preedit_cursor_utf16("😀é", 2), 3u);
  EXPECT_EQ(preedit_cursor_utf16("😀é", -1), 0u);
}

TEST(InputMethodUnits, LongTextIsCutToContextAroundTheSelection) {
  std::string text(2000, 'x');
  FakeHandler handler(text, Utf16Selection{{1000, 1000}, false});
  auto s = surrounding_text(handler);
  ASSERT_TRUE(s);
  // The excerpt reaches equally far on both sides of the cursor. Each x is one byte and one unit,
  // so the cursor's byte offset within the excerpt equals the context length.
  EXPECT_EQ(s->covered, (Utf16Range{1000 - kSurroundingContext, 1000 + kSurroundingContext}));
  EXPECT_EQ(s->cursor_byte, static_cast<int>(kSurroundingContext));
}

// A window whose events and input-method calls are recorded.
class InputTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    window = platform->open_window(WindowOptions{{0, 0, 300, 200}, "input", true});
    // A borrowed view of the same window, needed for the calls that the platform-neutral interface
    // does not offer. It must not be used once window is reset.
    gtk_window = static_cast<GtkPlatformWindow*>(window.get());
    PlatformWindowCallbacks callbacks;
    callbacks.input = [this](const InputEvent& e) {
      events.push_back(e);
      return true;
    };
    callbacks.input_handler = [this]() -> PlatformInputHandler* { return &handler; };
    window->set_callbacks(std::move(callbacks));
    // Injected events go to whatever is on the screen, so the tests start only after the window
    // has painted a frame.
    ASSERT_TRUE(wait([&] { return gtk_window->painted_frames() > 0; }));
    settle();
  }

  // Picks the recorded events of one type, in order of arrival, as copies.
  template <class E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const auto& e : events) {
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }

  std::unique_ptr<PlatformWindow> window;
  GtkPlatformWindow* gtk_window = nullptr;
  std::vector<InputEvent> events;
  FakeHandler handler{"", Utf16Selection{{0, 0}, false}};
};

TEST_F(InputTest, KeysReachTheWindowAsKeystrokes) {
  if (!fake_input_available()) GTEST_SKIP() << "no XTest";
  // Puts the pointer inside the window first, because a display without a window manager may send
  // keys to the window under the pointer.
  fake_motion(150, 100);
  settle();
  fake_key(GDK_KEY_Control_L, true);
  fake_key(GDK_KEY_s, true);
  fake_key(GDK_KEY_s, false);
  fake_key(GDK_KEY_Control_L, false);
  fake_key(GDK_KEY_a, true);
  fake_key(GDK_KEY_a, false);
  // Three keys are pressed but two key-down events are expected, since Control alone makes no
  // keystroke.
  ASSERT_TRUE(wait([&] { return all<KeyDownEvent>().size() >= 2; }));
  settle();
  auto downs = all<KeyDownEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].keystroke.text(), "cmd-s");
  EXPECT_EQ(downs[0].keystroke.key_char, std::nullopt);
  // The input method committed the letter during the press: it rides on the keystroke, so
  // bindings still come first.
  EXPECT_EQ(downs[1].keystroke.text(), "a");
  EXPECT_EQ(downs[1].keystroke.key_char, "a");
  EXPECT_GE(all<KeyUpEvent>().size(), 1u);
  // The letter travelled on the keystroke, so the handler must not have received it a second time.
  EXPECT_TRUE(handler.log.empty());
}

TEST_F(InputTest, PointerButtonsCountClicksAndWheelScrollsInLines) {
  if (!fake_input_available()) GTEST_SKIP() << "no XTest";
  fake_motion(40, 60);
  ASSERT_TRUE(wait([&] { return !all<MouseMoveEvent>().empty(); }));
  // Two quick presses at one spot have to be counted as 1 and then 2.
  for (int i = 0; i < 2; ++i) {
    fake_button(1, true);
    fake_button(1, false);
  }
  fake_button(3, true);
  fake_button(3, false);
  fake_button(5, true);  // wheel down
  fake_button(5, false);
  ASSERT_TRUE(wait([&] { return !all<ScrollWheelEvent>().empty(); }));
  settle();
  auto downs = all<MouseDownEvent>();
  // Two left presses and one right press. The wheel arrives from the X server as button 5 but must
  // not show up as a mouse press.
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_EQ(downs[0].click_count, 1);
  EXPECT_EQ(downs[1].click_count, 2);
  EXPECT_EQ(downs[1].button, MouseButton::Left);
  EXPECT_EQ(downs[2].button, MouseButton::Right);
  // Injected positions are relative to the screen. They match the window's own because it was
  // opened at 0, 0.
  EXPECT_EQ(downs[0].position, (Point{40, 60}));
  auto wheel = all<ScrollWheelEvent>().front();
  EXPECT_TRUE(wheel.in_lines);
  EXPECT_LT(wheel.delta.y, 0);  // the content moves up
  EXPECT_EQ(wheel.position, (Point{40, 60}));

  fake_motion(900, 700);  // out of the window
  ASSERT_TRUE(wait([&] { return !all<MouseExitEvent>().empty(); }));
}

TEST_F(InputTest, InputMethodCommitsOutsideAKeyPressGoToTheHandler) {
  // Emits the signal directly, with no key press in progress, so there is no keystroke to carry
  // the text. It must replace the selection through the handler instead. Emission is synchronous,
  // which is why nothing waits here.
  g_signal_emit_by_name(gtk_window->input_method(), "commit", "日本");
  EXPECT_EQ(handler.log, std::vector<std::string>{"replace selection \"日本\""});
  EXPECT_TRUE(all<KeyDownEvent>().empty());
}

}  // namespace
}  // namespace ui::gtk::testing
