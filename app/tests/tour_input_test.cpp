/*
 * Checks the calls with which the scripted run plays a user: keys, mouse, wheel, typing, and
 * direct calls on the page. The fixture puts a real shell under a root that logs, and a test
 * clears the log, makes its calls, lets the app come to rest and compares the entries in order.
 * Typed characters leave no entry there and are checked through the page's text. The remaining
 * tests expect silence from a closed window, feed single characters to the keystroke parser, and
 * expect a keystroke that does not parse to end the process.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/shell_fixture.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "canvas/fixture.hpp"
#include "ui/element.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/view.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::input {
namespace {

namespace fixture = quenna_canvas::fixture;
using Log = std::vector<std::string>;

std::string where(ui::Point p) { return fmt::format("{},{}", p.x, p.y); }

std::string button(ui::MouseButton b) { return b == ui::MouseButton::Right ? "right" : "left"; }

// A real document window whose root also records, in order, every input event the window
// dispatches (heard first, in the capture phase) and every frame it draws.
class TourInput : public quenna_app::testing::ShellFixture {
 protected:
  // Uses frost and log, which are declared further down but have their initialisers run before
  // this body does. The closures share ownership of the log, so it lasts as long as the window
  // keeps any of them.
  TourInput() {
    ui::Window& w = window_of(frost);
    w.set_root([shell = frost.shell, log = log](ui::Window&, ui::App&) {
      return ui::AnyElement(ui::div()
                                .size_full()
                                .child(ui::Canvas(nullptr,
                                                  [log](ui::Bounds, ui::Window& w, ui::App&) {
                                                    // Runs in each paint, so one entry stands for one
                                                    // frame. The listeners are added again with every
                                                    // frame; an event is still logged once after several
                                                    // draws, so they do not pile up.
                                                    log->push_back("draw");
                                                    listen(w, log);
                                                  }))
                                .child(ui::kit::Root(ui::view(shell))));
    });
    settled(frost);
    // Settling has already drawn, and those entries belong to no test.
    log->clear();
  }

  static void listen(ui::Window& w, const std::shared_ptr<Log>& log) {
    using ui::DispatchPhase;
    w.on_mouse_event<ui::MouseMoveEvent>(
        [log](const ui::MouseMoveEvent& e, DispatchPhase phase, ui::Window&, ui::App&) {
          // The listener is called for more than one phase of the same event; keeping the capture
          // phase alone gives one entry per event.
          if (phase != DispatchPhase::Capture) return;
          log->push_back("move " + where(e.position) + (e.pressed_button ? " pressed" : ""));
        });
    w.on_mouse_event<ui::MouseDownEvent>(
        [log](const ui::MouseDownEvent& e, DispatchPhase phase, ui::Window&, ui::App&) {
          if (phase != DispatchPhase::Capture) return;
          log->push_back(
              fmt::format("down {} {} {}", button(e.button), e.click_count, where(e.position)));
        });
    w.on_mouse_event<ui::MouseUpEvent>(
        [log](const ui::MouseUpEvent& e, DispatchPhase phase, ui::Window&, ui::App&) {
          if (phase != DispatchPhase::Capture) return;
          log->push_back(
              fmt::format("up {} {} {}", button(e.button), e.click_count, where(e.position)));
        });
    w.on_mouse_event<ui::ScrollWheelEvent>(
        [log](const ui::ScrollWheelEvent& e, DispatchPhase phase, ui::Window&, ui::App&) {
          if (phase != DispatchPhase::Capture) return;
          log->push_back(fmt::format("wheel {} by {}{}{}", where(e.position), where(e.delta),
                                     e.in_lines ? " lines" : " px",
                                     e.touch_phase == ui::TouchPhase::Moved ? " moved" : ""));
        });
    // The key listeners are registered for the capture phase directly, so they need no check of
    // the phase inside.
    w.dispatch_tree().on_key_down(
        [log](const ui::KeyDownEvent& e, ui::KeyEventContext&) {
          log->push_back("key-down " + e.keystroke.text() + (e.is_held ? " held" : ""));
        },
        DispatchPhase::Capture);
    w.dispatch_tree().on_key_up(
        [log](const ui::KeyUpEvent& e, ui::KeyEventContext&) {
          log->push_back("key-up " + e.keystroke.text());
        },
        DispatchPhase::Capture);
  }

  ui::AsyncApp async() { return app->to_async(); }
  const std::string& text() { return page(frost).read(*app).rendered->text; }
  // What the calls in `f` recorded.
  template <class F>
  Log recorded(F&& f) {
    // Clearing first and waiting for the app to come to rest afterwards means the log holds what
    // the call set off, including work it queued, and nothing from earlier calls.
    log->clear();
    f();
    app->run_until_parked();
    return *log;
  }

  window::Open frost = open(holding(fixture::with_prefix("The frost came ")));
  std::shared_ptr<Log> log = std::make_shared<Log>();
};

TEST_F(TourInput, EachOperationSendsItsEventsAndDrawsInOrder) {
  const ui::WindowHandle w = frost.window;
  const ui::Bounds visible = [&] {
    const auto v = page(frost).read(*app).frame.borrow()->visible;
    return ui::Bounds{v.x, v.y, v.width, v.height};
  }();
  // The wheel operation takes no position; it is expected to aim at the middle of the page's
  // visible area, so the point is worked out from the current frame.
  const std::string centre =
      where({visible.x + visible.width * 0.5f, visible.y + visible.height * 0.5f});
  struct Case {
    std::string name;
    std::function<void()> send;
    Log events;
  };
  // The cases share one window and its button state, so their order counts: press_at leaves the
  // left button down and let_go_at, next in line, releases it before wheel_at expects a move
  // without "pressed". Entries also show who draws: press_at and wheel_at draw between the move
  // and what follows, while key, hover and right_click leave drawing to the caller.
  const std::vector<Case> cases = {
      {"key", [&] { key(async(), w, "down"); }, {"key-down down"}},
      {"key twice",
       [&] {
         key(async(), w, "down");
         key(async(), w, "down");
       },
       {"key-down down", "key-down down"}},
      {"hold",
       [&] {
         hold(async(), w, true);
         hold(async(), w, false);
       },
       {"key-down space", "draw", "key-up space", "draw"}},
      {"hover", [&] { hover(async(), w, 300, 200); }, {"move 300,200"}},
      {"press_at",
       [&] { press_at(async(), w, 300, 200); },
       {"move 300,200", "draw", "down left 1 300,200", "draw"}},
      {"let_go_at", [&] { let_go_at(async(), w, 310, 200); }, {"up left 1 310,200", "draw"}},
      {"wheel_at",
       [&] { wheel_at(async(), w, 300, 200); },
       {"move 300,200", "draw", "wheel 300,200 by 0,120 px moved", "draw"}},
      {"right_click",
       [&] { right_click(async(), w, 300, 200); },
       {"move 300,200", "down right 1 300,200"}},
      {"wheel",
       [&] { wheel(async(), page(frost), w); },
       {"wheel " + centre + " by 0,600 px moved"}},
      {"mouse",
       [&] {
         mouse(async(), w, ui::MouseUpEvent{ui::MouseButton::Right, {5, 6}, {}, 2});
       },
       {"up right 2 5,6"}},
      {"draw", [&] { draw(async(), w); }, {"draw"}},
  };
  for (const Case& c : cases) EXPECT_EQ(recorded(c.send), c.events) << c.name;
  // The right button stays down as far as the window knows.
  right_click(async(), w, 300, 200);
  EXPECT_EQ(window_of(frost).pressed_button(), ui::MouseButton::Right);
}

TEST_F(TourInput, TypedKeystrokesReachThePageWithTheirCharacters) {
  // Typed keystrokes go through the bindings, not the raw key listeners, and draw nothing.
  input::place(async(), page(frost), frost.window, 0);
  EXPECT_EQ(recorded([&] { type_a_word(async(), frost.window, "a b-"); }), Log{});
  EXPECT_TRUE(text().starts_with("a b-The frost came")) << text();
  // Typing goes on from the caret the previous call left, after "a b-". The accented letter is two
  // bytes but has to arrive as one keystroke.
  EXPECT_EQ(recorded([&] { type_at_the_keyboard(async(), frost.window, "\u00e9 x"); }), Log{});
  EXPECT_TRUE(text().starts_with("a b-\u00e9 xThe frost came")) << text();
  EXPECT_EQ(recorded([&] { type_a_word(async(), frost.window, ""); }), Log{});
  EXPECT_TRUE(text().starts_with("a b-\u00e9 xThe")) << text();
}

TEST_F(TourInput, ViewCallsWorkWhereverTheKeyboardIs) {
  // Takes the keyboard away from the page, so the edits below succeed only if the calls reach the
  // view without relying on focus.
  window_of(frost).blur();
  app->run_until_parked();
  // Offset 4 is just after "The ", so the word lands before "frost"; the call places the caret
  // itself.
  type_into(async(), frost.shell, frost.window, 4, "hard ");
  EXPECT_TRUE(text().starts_with("The hard frost came")) << text();
  place(async(), page(frost), frost.window, 0);
  type_text(async(), page(frost), frost.window, "And ");
  EXPECT_TRUE(text().starts_with("And The hard frost")) << text();
  // One undo takes back all of "And ", not just its last character, and leaves "hard " from the
  // earlier call in place.
  press(async(), page(frost), frost.window,
        [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { canvas::undo(v, cx); });
  EXPECT_TRUE(text().starts_with("The hard frost")) << text();
  EXPECT_EQ(canvas_of(frost.shell, async()), page(frost));

  // The character goes in at the caret, which the undo has put back at the start of the page.
  with_shell(frost, [&](shell::Shell& s, ui::Window& w, ui::Context<shell::Shell>& cx) {
    type_a_character(s, w, cx.app());
  });
  app->run_until_parked();
  EXPECT_TRUE(text().starts_with("xThe hard frost")) << text();
}

TEST_F(TourInput, AClosedWindowMakesEveryOperationSilent) {
  // The handle, the view and the text are taken while the window is open, since the calls below
  // need them after it has gone.
  const ui::WindowHandle w = frost.window;
  const View view = page(frost);
  const std::string before = text();
  window_of(frost).close();
  app->run_until_parked();
  ASSERT_EQ(ui::find_window(*app, w), nullptr);
  // Drops whatever closing the window logged, so the empty log expected at the end speaks for the
  // calls alone.
  log->clear();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  key(async(), w, "down");
  hold(async(), w, true);
  type_a_word(async(), w, "ab");
  type_at_the_keyboard(async(), w, "a b");
  hover(async(), w, 1, 2);
  mouse(async(), w, ui::MouseMoveEvent{{1, 2}, std::nullopt, {}});
  press_at(async(), w, 1, 2);
  let_go_at(async(), w, 1, 2);
  wheel_at(async(), w, 1, 2);
  right_click(async(), w, 1, 2);
  wheel(async(), view, w);
  place(async(), view, w, 3);
  type_text(async(), view, w, "lost");
  type_into(async(), frost.shell, w, 0, "lost");
  press(async(), view, w, [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    canvas::backspace(v, cx);
  });
  draw(async(), w);
  app->run_until_parked();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(*log, Log{});
  // The page can still be read after its window has closed, which shows that the typed "lost" and
  // the backspace changed nothing in it.
  EXPECT_EQ(view.read(*app).rendered->text, before);
}

TEST(TourKeystrokes, EverySingleCharacterParsesAsAKeystroke) {
  // Typing hands each character to the toolkit's parser as its own keystroke text: " ", "-"
  // and the control characters included, none may stop the run.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters on their own and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    zorl_common::utf::append_utf8(text, c);
    const auto parsed = ui::Keystroke::parse(text);
    // Asserting stops at the first failure instead of reporting up to a million of them, and the
    // cast prints the character as a number.
    ASSERT_TRUE(parsed.has_value()) << static_cast<std::uint32_t>(c);
    ASSERT_EQ(parsed->key, text);
    ASSERT_FALSE(parsed->modifiers.any());
  }
}

using TourInputDeathTest = TourInput;

TEST_F(TourInputDeathTest, AKeystrokeThatDoesNotParseStopsTheRun) {
  // The threadsafe style starts the test program afresh for the child process instead of carrying
  // on from a plain fork, which matters once other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // "hyper" is not accepted as a modifier, so the text does not parse; the message is matched
  // against what the dying process writes to standard error.
  EXPECT_DEATH(key(async(), frost.window, "hyper-x"), "the tour's keystrokes parse");
}

}  // namespace
}  // namespace quenna_app::tour::input
