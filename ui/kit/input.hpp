#pragma once

// The single-line text input. Its state is an entity (`InputState`) that the owner creates,
// reads and subscribes to; the element (`TextInput`) draws it and feeds it keys, the pointer
// and the input method.
//
// Positions are UTF-8 byte offsets on character boundaries; the input method's ranges are in
// UTF-16 units and converted here. Editing: typing replaces the selection; Backspace/Delete
// (with Ctrl or Alt: by word); Left/Right (Shift extends, Ctrl or Alt moves by word);
// Home/End; Ctrl+A selects all; Ctrl+C/X/V copy, cut and paste (one line: line breaks become
// spaces). A press places the caret, Shift+press extends, a double press selects a word, a
// triple press everything, and a drag selects.
//
// Events, each as it happens: `PressEnter` for Enter (`secondary` when Ctrl was held, `shift`
// when Shift was),
// `Change` after every edit that changes the text (not after `set_text`), `Focus` when it gains
// the keyboard, `Blur` when it loses it, and `Complete` when the writer presses Escape to leave
// the field with its text as it stands (before anything else hears that Escape).
//
// Keys: the element declares the key context "TextInput"; `input_key_bindings` binds Escape
// there to `InputEscape`, which the input leaves to the elements around it (a pane closes its
// field); Ctrl+Z and Ctrl+Shift+Z there raise `InputUndo` and `InputRedo`, which the field
// leaves to the elements around it too (it keeps no history of its own). Ctrl+F is taken by the
// field and does nothing, so that no find starts while a field holds the keyboard. The caret blinks
// while the field is focused, and shows steadily for a moment after every edit or move.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/keymap.hpp"
#include "ui/kit/component.hpp"
#include "ui/text.hpp"

namespace ui::kit {

// Escape in a text input, for the elements around it to act on (close the field).
UI_UNIT_ACTION(InputEscape, "kit::input::Escape");
// Undo and redo typed in a text input, for the elements around it to act on.
UI_UNIT_ACTION(InputUndo, "kit::input::Undo");
UI_UNIT_ACTION(InputRedo, "kit::input::Redo");

// The kit's bindings for text inputs in the key context "TextInput": Escape, undo and redo.
std::vector<KeyBinding> input_key_bindings();

// Half the caret's blink cycle: shown this long, then hidden this long.
inline constexpr Duration kCaretBlink = std::chrono::milliseconds(500);

enum class InputEventKind { PressEnter, Change, Focus, Blur, Complete };

struct TextInputEvent {
  InputEventKind kind = InputEventKind::Change;
  bool secondary = false;  // Enter with the Ctrl key
  bool shift = false;      // Enter with the Shift key
  friend bool operator==(const TextInputEvent&, const TextInputEvent&) = default;
};

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start == end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class InputState {
 public:
  explicit InputState(std::string placeholder = {}, std::string text = {});

  const std::string& text() const { return text_; }
  // Replaces the text (line breaks become spaces), caret at the end; no `Change`.
  void set_text(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void set_placeholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  const FocusHandle& focus_handle() const { return focus_; }

  // The selection: `anchor` stays, `head` (the caret) moves.
  std::size_t cursor() const { return head_; }
  ByteRange selection() const;
  bool reversed() const { return head_ < anchor_; }
  std::optional<ByteRange> marked() const { return marked_; }
  // Places the caret (extending the selection when `extend`); clamped to the text and moved
  // back to a character boundary.
  void move_to(std::size_t offset, bool extend = false);
  void select(ByteRange range);
  void select_all() { select({0, text_.size()}); }
  std::string selected_text() const;

  // Edits; each answers whether the text changed.
  bool insert(std::string_view text);
  bool backspace(bool by_word = false);
  bool delete_forward(bool by_word = false);
  void move_left(bool extend, bool by_word);
  void move_right(bool extend, bool by_word);

  // The input method (UTF-16 ranges of the text).
  bool replace_text_in_utf16_range(std::optional<std::pair<std::size_t, std::size_t>> range,
                                   std::string_view text);
  bool replace_and_mark_utf16(std::optional<std::pair<std::size_t, std::size_t>> range,
                              std::string_view text,
                              std::optional<std::pair<std::size_t, std::size_t>> selected);
  void unmark() { marked_.reset(); }

  // The start of the word before `offset` and the end of the word after it.
  std::size_t word_start_before(std::size_t offset) const;
  std::size_t word_end_after(std::size_t offset) const;

  // What the last frame drew, for hit tests and the input method (set by `TextInput`).
  struct Drawn {
    SharedLine line;
    Point origin;  // window position of the text's left edge at scroll 0, row top
    float line_height = 0;
    float scroll = 0;
    Bounds bounds;
  };
  std::shared_ptr<Drawn> drawn() const { return drawn_; }
  bool was_focused = false;
  // When the caret last moved or the field gained the keyboard: the blink starts there, shown.
  Instant caret_since{};

 private:
  std::size_t clamp(std::size_t offset) const;
  bool replace_range(ByteRange range, std::string_view text);

  std::string text_;
  std::string placeholder_;
  FocusHandle focus_ = FocusHandle::create();
  std::size_t anchor_ = 0;
  std::size_t head_ = 0;
  std::optional<ByteRange> marked_;
  std::shared_ptr<Drawn> drawn_ = std::make_shared<Drawn>();
};

// Makes a new input state entity (its focus handle a tab stop).
Entity<InputState> make_input(App& app, std::string placeholder = {}, std::string text = {});
// Gives the input the keyboard.
void focus_input(Window& window, App& app, const Entity<InputState>& input);

// The element drawing an input state.
class TextInput : public Component {
 public:
  TextInput(std::string id, Entity<InputState> state)
      : id_(std::move(id)), state_(std::move(state)) {}
  TextInput disabled(bool disabled) &&;
  // Height in pixels (32 by default) and text size (14).
  TextInput height(float pixels) &&;
  TextInput text_size(float pixels) &&;
  // Without border and background (an input inside a row or a list's search field).
  TextInput bare() &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  Entity<InputState> state_;
  bool disabled_ = false;
  float height_ = 32;
  float text_size_ = 14;
  bool bare_ = false;
};

}  // namespace ui::kit
