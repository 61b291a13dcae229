/*
 * Sends synthetic keys, text and mouse events into a window and runs operations straight on the
 * page view. Events pass through dispatch, typed characters through type, and page operations
 * through on_page, which nests the view's update in the window's. These paths meet in in_window,
 * where the Released argument decides whether a released application is ignored or stops the run.
 * The exception is type_a_character, whose caller is already inside an update.
 */
#include "app/tour/input.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "ui/keystroke.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::input {
namespace {

// What a window update does when the application has been released.
enum class Released : bool { Drop, Stop };

// Runs `f(Window&, App&)` in one update of the window `handle` names. Nothing runs when the
// window is gone or the application quits; a released application is dropped or stops the
// run, as `released` says.
template <class F>
void in_window(const ui::AsyncApp& async, const ui::WindowHandle& handle, Released released,
               F&& f) {
  const auto done = in_the_window(async, handle, std::forward<F>(f));
  // Only a release can stop the run. Quitting and a missing window are swallowed whichever value
  // was passed, so a scenario can outlive its window.
  if (!done && done.error() == Unreached::Released && released == Released::Stop) {
    zorl_common::die(canvas::kReleased);
  }
}

// `f(DocumentView&, Window&, Context&)` in an update of the page view, nested in an update of
// its window.
template <class F>
void on_page(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& handle, F&& f) {
  in_window(async, handle, Released::Stop, [&](ui::Window& window, ui::App& app) {
    view.update(app, [&](DocumentView& v, ui::Context<DocumentView>& cx) { f(v, window, cx); });
  });
}

ui::Keystroke parsed(std::string_view text, std::string_view stop) {
  auto keystroke = ui::Keystroke::parse(text);
  // The run has to end here, as the dereference below needs a parsed value.
  if (!keystroke) zorl_common::die(stop);
  return *keystroke;
}

void dispatch(const ui::AsyncApp& async, const ui::WindowHandle& handle, Released released,
              const ui::InputEvent& event) {
  in_window(async, handle, released,
            [&](ui::Window& window, ui::App&) { (void)window.dispatch_event(event); });
}

// One typed keystroke per character of `text`; `space_named` types a space as "space".
void type(const ui::AsyncApp& async, const ui::WindowHandle& handle, std::string_view text,
          bool space_named, std::string_view stop) {
  // Steps through the UTF-8 text by scalar: "a é" is 4 bytes, and its pieces start at 0, 1 and 2
  // and end at 1, 2 and 4.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = zorl_common::utf::byte_offset_of_scalar(text.substr(at), 1);
    // At least one byte is consumed, so a reported length of 0 cannot loop forever.
    const std::size_t next = at + std::max<std::size_t>(length, 1);
    const std::string character(text.substr(at, next - at));
    at = next;
    // Parsing comes before the window is looked up, so a text that does not parse stops the run
    // even when the window is gone.
    ui::Keystroke keystroke = parsed(space_named && character == " " ? "space" : character, stop);
    keystroke.key_char = character;
    // The focus is asked for again with each character, so if a keystroke moves it, the next one
    // follows.
    in_window(async, handle, Released::Drop, [&](ui::Window& window, ui::App& app) {
      (void)window.focus().dispatch_keystroke(keystroke, app);
    });
  }
}

ui::MouseMoveEvent move_to(float x, float y) {
  return ui::MouseMoveEvent{{x, y}, std::nullopt, {}};
}

}  // namespace

std::string_view message(Unreached why) {
  switch (why) {
    case Unreached::Released:
      return canvas::kReleased;
    case Unreached::Quitting:
      return "the application is quitting";
    case Unreached::Gone:
      return "window not found";
  }
  // Reached only by a value outside the enumerators above; without a default the compiler can warn
  // when a new one is not handled.
  return "";
}

void key(const ui::AsyncApp& async, const ui::WindowHandle& window, std::string_view keystroke) {
  dispatch(async, window, Released::Drop,
           ui::KeyDownEvent{parsed(keystroke, kKeystrokesParse), false});
}

void hold(const ui::AsyncApp& async, const ui::WindowHandle& window, bool down) {
  const ui::Keystroke space = parsed("space", kKeystrokesParse);
  if (down) {
    dispatch(async, window, Released::Drop, ui::KeyDownEvent{space, false});
  } else {
    dispatch(async, window, Released::Drop, ui::KeyUpEvent{space});
  }
  draw(async, window);
}

void type_a_word(const ui::AsyncApp& async, const ui::WindowHandle& window, std::string_view text) {
  type(async, window, text, false, kWordCharacter);
}

void type_at_the_keyboard(const ui::AsyncApp& async, const ui::WindowHandle& window,
                          std::string_view text) {
  type(async, window, text, true, kTypedCharacter);
}

void hover(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y) {
  dispatch(async, window, Released::Drop, move_to(x, y));
}

void mouse(const ui::AsyncApp& async, const ui::WindowHandle& window, const ui::InputEvent& event) {
  dispatch(async, window, Released::Drop, event);
}

void press_at(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y) {
  hover(async, window, x, y);
  // This draw gives the window a frame with the pointer in place before the button goes down.
  draw(async, window);
  dispatch(async, window, Released::Drop, ui::MouseDownEvent{ui::MouseButton::Left, {x, y}, {}, 1});
  draw(async, window);
}

void let_go_at(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y) {
  // A caller that wants a drag seen as movement has to send hover between press_at and this call.
  dispatch(async, window, Released::Drop, ui::MouseUpEvent{ui::MouseButton::Left, {x, y}, {}, 1});
  draw(async, window);
}

void wheel_at(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y) {
  hover(async, window, x, y);
  draw(async, window);
  dispatch(async, window, Released::Drop,
           ui::ScrollWheelEvent{{x, y}, {0, 120}, false, {}, ui::TouchPhase::Moved});
  draw(async, window);
}

void right_click(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y) {
  // Sharing one update leaves no draw between the move and the press, unlike press_at.
  in_window(async, window, Released::Stop, [&](ui::Window& w, ui::App&) {
    (void)w.dispatch_event(move_to(x, y));
    (void)w.dispatch_event(ui::MouseDownEvent{ui::MouseButton::Right, {x, y}, {}, 1});
  });
}

void wheel(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& window) {
  // The rectangle is returned by value, so it stays usable after the frame's borrow and the step
  // have ended.
  const auto visible =
      async.update([&](ui::App& app) { return view.read(app).frame.borrow()->visible; });
  if (!visible) zorl_common::die(canvas::kReleased);
  // A viewport at x 40, y 60 that is 800 wide and 500 high gives the point 440, 310.
  const ui::Point centre{visible->x + visible->width * 0.5f, visible->y + visible->height * 0.5f};
  dispatch(async, window, Released::Stop,
           ui::ScrollWheelEvent{centre, {0, 600}, false, {}, ui::TouchPhase::Moved});
}

void place(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& window,
           std::size_t offset) {
  on_page(async, view, window, [&](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    canvas::place_at(v, offset, w, cx);
  });
}

void type_text(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& window,
               std::string_view text) {
  on_page(async, view, window, [&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    canvas::type_a_text(v, text, cx);
  });
}

void type_into(const ui::AsyncApp& async, const ui::Entity<quenna_app::shell::Shell>& shell,
               const ui::WindowHandle& window, std::size_t offset, std::string_view text) {
  // canvas_of takes a step of its own, which is over before on_page opens the window's update, so
  // the two are not nested.
  on_page(async, canvas_of(shell, async), window,
          [&](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
            canvas::type_into(v, offset, text, w, cx);
          });
}

void type_a_character(const quenna_app::shell::Shell& shell, ui::Window& window, ui::App& app) {
  // Works on the App it is handed instead of opening a step, because the window's update is
  // already open around it.
  shell.canvas.update(app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
    canvas::type_into(v, 0, "x", window, cx);
  });
}

void press(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& window,
           const Command& command) {
  on_page(async, view, window, command);
}

void draw(const ui::AsyncApp& async, const ui::WindowHandle& window) {
  in_window(async, window, Released::Drop, [](ui::Window& w, ui::App&) { w.draw(); });
}

View canvas_of(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::AsyncApp& async) {
  // The entity handle is copied out of the step, so callers can keep it across later updates.
  auto page = async.update([&](ui::App& app) { return shell.read(app).canvas; });
  if (!page) zorl_common::die(canvas::kReleased);
  return *page;
}

}  // namespace quenna_app::tour::input
