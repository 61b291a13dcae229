#pragma once

// The scripted run's synthetic input: keys, typing, the mouse and the wheel sent to the real
// window the way a person would send them, and single page commands run directly on the page
// view. Three roads, which the application handles differently:
// - events (key-down, key-up, mouse and wheel) go to the window's own dispatch, exactly as if
//   the desktop had delivered them: keys through the key bindings to what holds the keyboard,
//   the mouse to the element under the point;
// - keystrokes go as if typed: offered to the key bindings, and when none takes one, its
//   character goes to the focused element's text input;
// - view calls skip the window's input and run the page view's own operations, so that a step
//   does not depend on which element holds the keyboard.
//
// No operation waits: each performs its window updates at once (one per event, both of
// `right_click`'s in one) and returns; waiting for the pace and for layout is the pacing kit's.
// Only where said does an operation draw the window. Points are window coordinates in logical
// pixels; offsets are characters of the flat text of the shown takes.
//
// A window that has closed, or an application that is quitting, makes an operation do nothing
// and say nothing. `right_click`, `place`, `press`, `wheel`, `type_into`, `type_text` and
// `canvas_of` instead stop the run when the application has been released; the others drop
// that too. A keystroke text the toolkit cannot parse stops the run.
//
// Runs on the UI thread, inside the drive task, never while the application is inside an
// update (but `type_a_character`, which is called from one).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/tour/canvas.hpp"
#include "canvas/document.hpp"
#include "ui/app.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::input {

using quenna_canvas::document::DocumentView;
using View = ui::Entity<DocumentView>;

// The stop messages of keystroke texts that do not parse.
inline constexpr std::string_view kKeystrokesParse = "the tour's keystrokes parse";
inline constexpr std::string_view kWordCharacter = "a Unicode character is a valid keystroke";
inline constexpr std::string_view kTypedCharacter = "a character the tour types is a keystroke";

// A page command run directly on the page view, with its window.
using Command = std::function<void(DocumentView&, ui::Window&, ui::Context<DocumentView>&)>;

// One key-down of the parsed `keystroke`, not held; no key-up follows.
void key(const ui::AsyncApp& async, const ui::WindowHandle& window, std::string_view keystroke);
// A key-down (`down`) or a key-up of "space", then one draw.
void hold(const ui::AsyncApp& async, const ui::WindowHandle& window, bool down);
// One typed keystroke per character of `text`, each carrying its character.
void type_a_word(const ui::AsyncApp& async, const ui::WindowHandle& window, std::string_view text);
// The same with the space typed as the key "space" (still carrying " ").
void type_at_the_keyboard(const ui::AsyncApp& async, const ui::WindowHandle& window,
                          std::string_view text);

// A mouse-move to (x, y).
void hover(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y);
// `event`, as it is.
void mouse(const ui::AsyncApp& async, const ui::WindowHandle& window, const ui::InputEvent& event);
// Move, draw, left button down, draw.
void press_at(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y);
// Left button up, draw; the mouse is not moved first.
void let_go_at(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y);
// Move, draw, the wheel by +120 pixels down, draw.
void wheel_at(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y);
// Move and right button down in one window update; no release, no draw.
void right_click(const ui::AsyncApp& async, const ui::WindowHandle& window, float x, float y);
// The wheel by +600 pixels down at the centre of the page's last painted viewport; no move
// before it, no draw after.
void wheel(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& window);

// The caret placed at `offset`, as the page update `place_at` of the canvas probes.
void place(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& window,
           std::size_t offset);
// `text` typed where the keyboard would type it.
void type_text(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& window,
               std::string_view text);
// Placed at `offset` in the page of `shell`'s window, then `text` typed.
void type_into(const ui::AsyncApp& async, const ui::Entity<quenna_app::shell::Shell>& shell,
               const ui::WindowHandle& window, std::size_t offset, std::string_view text);
// Inside an update of the window's root view: the caret put at 0, then "x" typed through the
// page's text input, placed or not.
void type_a_character(const quenna_app::shell::Shell& shell, ui::Window& window, ui::App& app);
// `command` run on the page view, whichever element holds the keyboard.
void press(const ui::AsyncApp& async, const View& view, const ui::WindowHandle& window,
           const Command& command);

// Runs `f(App&)` as one step through the drive task's handle and answers what it answers; the
// run stops when the application has been released.
template <class F>
auto holding(const ui::AsyncApp& async, F&& f) {
  auto result = async.update(std::forward<F>(f));
  if (!result) zorl_common::die(canvas::kReleased);
  if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return *result;
}

// Why a window update did not run: the application was released, is quitting, or the window
// is gone or closed.
enum class Unreached : std::uint8_t { Released, Quitting, Gone };
// The fixed sentence of `why`.
std::string_view message(Unreached why);

// Runs `f(Window&, App&)` in one update of the window `handle` names and answers what it
// answers, or why it could not run. Nothing stops the run.
template <class F>
auto in_the_window(const ui::AsyncApp& async, const ui::WindowHandle& handle, F&& f)
    -> std::expected<std::invoke_result_t<F, ui::Window&, ui::App&>, Unreached> {
  using Answer = std::expected<std::invoke_result_t<F, ui::Window&, ui::App&>, Unreached>;
  auto done = async.update([&](ui::App& app) -> Answer {
    if (app.has_quit()) return std::unexpected(Unreached::Quitting);
    ui::Window* window = ui::find_window(app, handle);
    if (window == nullptr || window->is_closed()) return std::unexpected(Unreached::Gone);
    if constexpr (std::is_void_v<typename Answer::value_type>) {
      std::forward<F>(f)(*window, app);
      return {};
    } else {
      return std::forward<F>(f)(*window, app);
    }
  });
  if (!done) return std::unexpected(Unreached::Released);
  return std::move(*done);
}

// `in_the_window`, answering whether it ran (for `f` answering nothing) or what `f` answered
// (none when it did not run).
template <class F>
auto window_update(const ui::AsyncApp& async, const ui::WindowHandle& handle, F&& f) {
  using R = std::invoke_result_t<F&, ui::Window&, ui::App&>;
  auto done = in_the_window(async, handle, std::forward<F>(f));
  if constexpr (std::is_void_v<R>) {
    return done.has_value();
  } else {
    return done ? std::optional<R>(std::move(*done)) : std::nullopt;
  }
}

// One frame of the window drawn now.
void draw(const ui::AsyncApp& async, const ui::WindowHandle& window);
// The page view of `shell`'s window.
View canvas_of(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::AsyncApp& async);

}  // namespace quenna_app::tour::input
