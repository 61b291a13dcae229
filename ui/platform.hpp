#pragma once

// The seam between our UI layer and a windowing backend. A backend opens platform windows,
// feeds them input events, presents the frames the UI layer paints, and offers the clipboard
// and the desktop's preferences. Two backends implement it: the headless one (ui/headless),
// for tests and screenshots, and the desktop one. Nothing outside a backend includes a
// windowing system's headers.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/action.hpp"
#include "ui/geometry.hpp"
#include "ui/keymap.hpp"
#include "ui/keystroke.hpp"
#include "ui/scene.hpp"

namespace ui {

class TextSystem;

enum class MouseButton { Left, Right, Middle, Back, Forward };

// A button pressed. `click_count` counts quick presses in one place: 2 for a double click.
struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

// The pointer moved; `pressed_button` is the button held down, if any.
struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

// The pointer entered the window is delivered as a `MouseMoveEvent` at the entry point.
// The pointer left the window.
struct MouseExitEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

enum class TouchPhase { Started, Moved, Ended };

// Scrolling by wheel or trackpad: the delta is in lines or in logical pixels.
struct ScrollWheelEvent {
  Point position;
  Point delta;
  bool in_lines = false;
  Modifiers modifiers;
  TouchPhase touch_phase = TouchPhase::Moved;

  // The delta in pixels, a line counting `line_height`.
  Point pixel_delta(float line_height) const {
    return in_lines ? Point{delta.x * line_height, delta.y * line_height} : delta;
  }
};

// A two-finger pinch: `delta` is the change of magnification since the last event (0.1 is
// ten percent larger).
struct PinchEvent {
  Point position;
  float delta = 0;
  Modifiers modifiers;
  TouchPhase phase = TouchPhase::Moved;
};

using InputEvent = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, MouseExitEvent,
                                ScrollWheelEvent, PinchEvent, KeyDownEvent, KeyUpEvent>;

// A text range in UTF-16 code units, as the input method counts.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct Utf16Selection {
  Utf16Range range;
  bool reversed = false;
};

// The input method's view of the element holding the keyboard: the same questions as the
// window's `InputHandler`, already bound to the window. Ranges are in UTF-16 units.
class PlatformInputHandler {
 public:
  virtual ~PlatformInputHandler() = default;
  virtual std::optional<std::string> text_for_range(Utf16Range range,
                                                    std::optional<Utf16Range>& adjusted) = 0;
  virtual std::optional<Utf16Selection> selected_text_range(bool ignore_disabled_input) = 0;
  virtual std::optional<Utf16Range> marked_text_range() = 0;
  virtual void unmark_text() = 0;
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range,
                                              std::string_view text,
                                              std::optional<Utf16Range> new_selected_range) = 0;
  virtual std::optional<Bounds> bounds_for_range(Utf16Range range) = 0;
  virtual std::optional<std::size_t> character_index_for_point(Point point) = 0;
};

enum class Appearance { Light, Dark };

enum class CursorStyle {
  Arrow,
  IBeam,
  PointingHand,
  ClosedHand,
  OpenHand,
  ResizeLeftRight,
  ResizeUpDown,
  OperationNotAllowed,
};

// One representation of a clipboard item: a text, and optional metadata that only this
// program reads (a fragment with its structure).
struct ClipboardEntry {
  std::string text;
  std::optional<std::string> metadata;
  friend bool operator==(const ClipboardEntry&, const ClipboardEntry&) = default;
};

// What the clipboard holds.
struct ClipboardItem {
  std::vector<ClipboardEntry> entries;
  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
  // The first entry's text; empty when there is none.
  std::string text() const { return entries.empty() ? std::string() : entries.front().text; }
  // The first entry's metadata.
  std::optional<std::string> metadata() const {
    return entries.empty() ? std::nullopt : entries.front().metadata;
  }
};

// What a new window is opened with.
struct WindowOptions {
  Bounds bounds{0, 0, 1024, 768};  // in screen logical pixels; the size is the content size
  std::string title;
  bool focus = true;  // take the keyboard focus when shown (refused in a scripted run)
};

// The receiving end a window gives its platform window: every callback runs on the UI thread.
struct PlatformWindowCallbacks {
  // An input event; answers whether something handled it.
  std::function<bool(const InputEvent&)> input;
  // The content was resized or moved to a screen of another scale.
  std::function<void(Size content_size, float scale_factor)> resize;
  // The window's appearance changed.
  std::function<void()> appearance_changed;
  // The backend wants a frame drawn (exposed, or after `request_frame`).
  std::function<void()> request_frame;
  // The window became active (true) or inactive.
  std::function<void(bool)> active_changed;
  // The user asked to close the window; answering false keeps it open.
  std::function<bool()> should_close;
  // The window closed.
  std::function<void()> closed;
  // The input method's handler while an element holds the keyboard; null otherwise. The
  // pointer stays valid until the next frame is drawn.
  std::function<PlatformInputHandler*()> input_handler;
};

// Why a desktop service gave no answer.
enum class PlatformError : std::uint8_t {
  Unavailable,  // this backend has no such service
  Failed,       // the desktop reported an error
};
std::string_view message(PlatformError error);

enum class PromptLevel { Info, Warning, Critical };

// A question with buttons, shown over a window. The answer is the index of the button
// pressed; a prompt that goes away without one answers none.
struct PromptOptions {
  PromptLevel level = PromptLevel::Info;
  std::string message;
  std::string detail;
  std::vector<std::string> answers;
  std::size_t default_answer = 0;
  // The answer that Escape or closing the prompt gives, if any.
  std::optional<std::size_t> cancel_answer;
};
using PromptAnswer = std::function<void(std::optional<std::size_t>)>;

// What an open panel offers.
struct PathPromptOptions {
  bool files = true;
  bool directories = false;
  bool multiple = false;
  std::string prompt = "Open";  // the accept button's label
  std::optional<std::filesystem::path> directory;
};
// The chosen paths; none when the user cancelled.
using PathsAnswer = std::function<void(
    std::expected<std::optional<std::vector<std::filesystem::path>>, PlatformError>)>;
// The chosen path for a new file; none when the user cancelled.
using NewPathAnswer =
    std::function<void(std::expected<std::optional<std::filesystem::path>, PlatformError>)>;

// Desktop actions a menu item stands for, so the desktop can treat it as its own.
enum class MenuRole { Undo, Redo, Cut, Copy, Paste, SelectAll };

// One entry of a menu: an action item, a separator, a submenu or the desktop's services.
struct MenuItem {
  enum class Kind { Action, Separator, Submenu, Services };
  Kind kind = Kind::Action;
  std::string label;                     // action items and submenus
  std::shared_ptr<const Action> action;  // action items
  std::optional<MenuRole> role;
  bool checked = false;
  std::vector<MenuItem> items;  // submenus

  static MenuItem action_item(std::string label, const Action& action,
                              std::optional<MenuRole> role = std::nullopt, bool checked = false);
  static MenuItem separator() { return MenuItem{Kind::Separator, {}, {}, {}, false, {}}; }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items);
  static MenuItem services(std::string label = "Services");
};

// A menu of the application's menu bar.
struct Menu {
  std::string name;
  std::vector<MenuItem> items;
};

// The keystroke shown beside `action` in a menu: that of its highest-precedence binding of a
// single keystroke, one without a key context preferred; none when it has no such binding.
std::optional<Keystroke> menu_keystroke(const Keymap& keymap, const Action& action);

// One window of a backend.
class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;

  // A number naming this window among the process's windows; never reused, never 0.
  std::uint64_t window_id() const { return id_; }

  // The window's bounds on screen (logical pixels).
  virtual Bounds bounds() const = 0;
  // The size of the area we paint.
  virtual Size content_size() const = 0;
  // Device pixels per logical pixel.
  virtual float scale_factor() const = 0;
  virtual Appearance appearance() const = 0;
  virtual bool is_active() const = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual void set_cursor_style(CursorStyle style) = 0;
  virtual void resize(Size content_size) = 0;
  // Asks the backend for a frame; it calls `request_frame` when it is ready to show one. Requests
  // before that frame fold into it; one made while the frame is drawn gets the next frame.
  virtual void request_frame() = 0;
  // Shows a painted frame.
  virtual void present(const Scene& scene) = 0;
  // Asks to close the window (the `should_close` callback may refuse).
  virtual void close() = 0;
  // Starts moving the window with the pointer (a press on a drawn title bar).
  virtual void start_window_move() {}
  // Does what the desktop does on a double click on a title bar (zoom or minimise).
  virtual void title_bar_double_click() {}
  // How far, in pixels, the pointer travels with a button held before a drag starts.
  virtual float drag_threshold() const { return 4; }
  // Installs the window's receiving end.
  virtual void set_callbacks(PlatformWindowCallbacks callbacks) = 0;

  // Window services a backend may lack; by default they do nothing.
  virtual void minimize() {}
  // Fills the screen, or returns to the size it had (a title-bar double-click).
  virtual void zoom() {}
  // Brings the window to the front and gives it the keyboard (unless activation is forbidden).
  virtual void activate() {}
  // Shows `options` over the window; `answer` runs once on the UI thread (at once, with
  // none, on a backend without prompts).
  virtual void prompt(const PromptOptions& options, PromptAnswer answer);
  // Ends the prompt showing over the window (answering none); false when there was none.
  virtual bool dismiss_prompt() { return false; }

 private:
  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
  }
  std::uint64_t id_ = next_id();
};

// A backend: windows, clipboard, preferences and the text system.
class Platform {
 public:
  virtual ~Platform() = default;

  virtual std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options) = 0;
  virtual void write_to_clipboard(const ClipboardItem& item) = 0;
  virtual std::optional<ClipboardItem> read_from_clipboard() = 0;
  // The desktop's appearance, and a callback for when it changes.
  virtual Appearance appearance() const = 0;
  virtual void on_appearance_changed(std::function<void()> callback) = 0;
  // True when the desktop asks for reduced motion.
  virtual bool reduce_motion() const = 0;
  virtual std::shared_ptr<TextSystem> text_system() = 0;

  // --- life of the process; by default there is no run loop ---

  // Runs the desktop's run loop, calling `on_launch` once it is ready; returns after `quit`.
  virtual void run(std::function<void()> on_launch) { on_launch(); }
  virtual void quit() {}
  // Keeps this process from taking the keyboard from the user (a scripted run); false when
  // the desktop refused.
  virtual bool forbid_activation() { return true; }
  // Ids of the open windows, oldest first, and the one that has the keyboard.
  virtual std::vector<std::uint64_t> window_ids() const { return {}; }
  virtual std::optional<std::uint64_t> active_window_id() const { return std::nullopt; }
  // The windowing system's own numbers of the open windows (X11 window ids), oldest first,
  // for tools outside the process that capture a window; empty where there are none.
  virtual std::vector<std::uint64_t> desktop_window_ids() const { return {}; }
  // The bounds of the main display in logical pixels; none when there is no display.
  virtual std::optional<Bounds> main_display() const { return std::nullopt; }

  // --- panels and menus; `answer` runs once on the UI thread (at once, with
  // `PlatformError::Unavailable`, on a backend without panels) ---

  virtual void prompt_for_paths(const PathPromptOptions& options, PathsAnswer answer);
  virtual void prompt_for_new_path(const std::filesystem::path& directory,
                                   std::string_view suggested_name, NewPathAnswer answer);
  // Replaces the application's menu bar; keystrokes shown come from `keymap`.
  virtual void set_menus(std::vector<Menu> menus, const Keymap& keymap);
  // `f` runs for every menu item the user picks.
  virtual void on_menu_action(std::function<void(const Action&)> f);
  // Opens a URL or a file in the desktop's default application.
  virtual std::expected<void, PlatformError> open_uri(std::string_view uri);
};

}  // namespace ui
