#pragma once

// The seam between our UI layer and a windowing backend. A backend opens platform windows,
// feeds them input events, presents the frames the UI layer paints, and offers the clipboard
// and the desktop's preferences. Two backends implement it: the headless one (ui/headless),
// for tests and screenshots, and the desktop one. Nothing outside a backend includes a
// windowing system's headers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/geometry.hpp"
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

using InputEvent = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, MouseExitEvent,
                                ScrollWheelEvent, KeyDownEvent, KeyUpEvent>;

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
};

// One window of a backend.
class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;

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
  // Asks the backend for a frame; it calls `request_frame` when it is ready to show one.
  virtual void request_frame() = 0;
  // Shows a painted frame.
  virtual void present(const Scene& scene) = 0;
  // Asks to close the window (the `should_close` callback may refuse).
  virtual void close() = 0;
  // Starts moving the window with the pointer (a press on a drawn title bar).
  virtual void start_window_move() {}
  // Does what the desktop does on a double click on a title bar (zoom or minimise).
  virtual void title_bar_double_click() {}
  // Installs the window's receiving end.
  virtual void set_callbacks(PlatformWindowCallbacks callbacks) = 0;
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
};

}  // namespace ui
