/*
 * A single-line text field: an editing state, and an element that draws it and feeds it input. The
 * state keeps its text as UTF-8 with byte offsets for the caret, selection and composition, while
 * the input method speaks in UTF-16 units, which `Handler` converts. Keys, mouse and input method
 * all change the state through `edited`, which restarts the caret's blink, reports changes and
 * asks for a new frame. Painting stores the shaped line, origin and scroll back into the state,
 * and mouse hits and the input method's geometry are answered from that last drawing.
 */
#include "ui/kit/input.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"
#include "zorl-common/utf.hpp"

namespace ui::kit {
namespace utf = zorl_common::utf;

namespace {

// Every byte of a character outside ASCII counts as part of a word, so accented and non-Latin
// letters don't split words. Taking an unsigned char also keeps `isalnum` within the range it
// accepts.
bool is_word_byte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_'; }

// Each break or tab becomes one space, so "\r\n" leaves two. The cleaned text can differ from what
// came in, so callers must measure the result and not their argument.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return utf::sanitize_utf8(out);
}

// Bytes of the form 10xxxxxx continue a UTF-8 character, so an offset in front of one would cut
// it. In "é", bytes C3 A9, offset 1 is no boundary; both ends of the text always are.
bool is_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Steps over one code point, not one byte, and stays at the end once there. Letters built from
// several code points take several steps.
std::size_t next_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && !is_boundary(s, i)) ++i;
  return i;
}

std::size_t previous_boundary(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && !is_boundary(s, i)) --i;
  return i;
}

// The kit's stand-in clipboard when no platform was handed to `init`.
struct LocalClipboard {
  std::string text;
};

// With no platform the text goes to an app global instead, so copy and paste still work within the
// app.
void write_clipboard(App& app, const std::string& text) {
  if (Platform* p = platform(app)) {
    p->write_to_clipboard(ClipboardItem{{ClipboardEntry{text, std::nullopt}}});
    return;
  }
  app.set_global(LocalClipboard{text});
}

std::string read_clipboard(App& app) {
  if (Platform* p = platform(app)) {
    auto item = p->read_from_clipboard();
    return item ? item->text() : std::string();
  }
  LocalClipboard* c = app.try_global<LocalClipboard>();
  return c ? c->text : std::string();
}

}  // namespace

// The text is cleaned before the caret is put at its end, so the offset fits what is stored.
InputState::InputState(std::string placeholder, std::string text)
    : text_(one_line(text)), placeholder_(std::move(placeholder)) {
  focus_.tab_stop(true);
  anchor_ = head_ = text_.size();
}

void InputState::set_text(std::string text) {
  text_ = one_line(text);
  anchor_ = head_ = text_.size();
  // The marked range holds offsets into the old text, so it can't outlive it. No event is emitted
  // here.
  marked_.reset();
}

// `anchor_` stays put and `head_` is the caret, which may lie on either side of it; this gives
// them in order.
ByteRange InputState::selection() const {
  return {std::min(anchor_, head_), std::max(anchor_, head_)};
}

// Goes back to the start of a character when the offset falls inside one: in "aé", offset 2
// becomes 1. The loop ends at 0 at the latest, since that is a boundary.
std::size_t InputState::clamp(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  while (!is_boundary(text_, offset)) --offset;
  return offset;
}

// Extending leaves the anchor behind, which makes or resizes the selection; otherwise both ends
// meet at the caret.
void InputState::move_to(std::size_t offset, bool extend) {
  head_ = clamp(offset);
  if (!extend) anchor_ = head_;
}

// The caret lands on the range's end, so a range given backwards makes a reversed selection.
void InputState::select(ByteRange range) {
  anchor_ = clamp(range.start);
  head_ = clamp(range.end);
}

std::string InputState::selected_text() const {
  ByteRange r = selection();
  return text_.substr(r.start, r.end - r.start);
}

// The edits to part of the text all come through here. A backward range shrinks to its start.
// Replacing 1 to 3 of "hello" with "a" gives "halo" with the caret at 2. The answer is false only
// when there is nothing to remove or insert, and then the caret and mark stay as they were.
bool InputState::replace_range(ByteRange range, std::string_view inserted) {
  range.start = clamp(range.start);
  range.end = std::max(range.start, clamp(range.end));
  std::string clean = one_line(inserted);
  if (range.empty() && clean.empty()) return false;
  text_.replace(range.start, range.end - range.start, clean);
  anchor_ = head_ = range.start + clean.size();
  marked_.reset();
  return true;
}

// Text still being composed is replaced in preference to the selection.
bool InputState::insert(std::string_view inserted) {
  ByteRange range = marked_.value_or(selection());
  return replace_range(range, inserted);
}

// A selection is removed as it is, whatever `by_word` says. Without one, the range grows back from
// the caret; at the start it stays empty and the answer is false.
bool InputState::backspace(bool by_word) {
  ByteRange r = selection();
  if (r.empty()) r.start = by_word ? word_start_before(head_) : previous_boundary(text_, head_);
  return replace_range(r, "");
}

bool InputState::delete_forward(bool by_word) {
  ByteRange r = selection();
  if (r.empty()) r.end = by_word ? word_end_after(head_) : next_boundary(text_, head_);
  return replace_range(r, "");
}

// Without extending, a plain step first collapses a selection to its left edge and goes no
// further. A word step ignores that and starts from the caret.
void InputState::move_left(bool extend, bool by_word) {
  ByteRange r = selection();
  if (!extend && !r.empty() && !by_word) {
    move_to(r.start);
    return;
  }
  move_to(by_word ? word_start_before(head_) : previous_boundary(text_, head_), extend);
}

void InputState::move_right(bool extend, bool by_word) {
  ByteRange r = selection();
  if (!extend && !r.empty() && !by_word) {
    move_to(r.end);
    return;
  }
  move_to(by_word ? word_end_after(head_) : next_boundary(text_, head_), extend);
}

// Skips back over separators and then over the word: in "foo bar", offset 7 gives 4, and offset 4
// gives 0.
std::size_t InputState::word_start_before(std::size_t offset) const {
  std::size_t i = clamp(offset);
  while (i > 0 && !is_word_byte(static_cast<unsigned char>(text_[i - 1]))) --i;
  while (i > 0 && is_word_byte(static_cast<unsigned char>(text_[i - 1]))) --i;
  return clamp(i);
}

// The mirror image, landing on the end of a word: in "foo bar", offset 3 skips the space and gives
// 7.
std::size_t InputState::word_end_after(std::size_t offset) const {
  std::size_t i = clamp(offset);
  while (i < text_.size() && !is_word_byte(static_cast<unsigned char>(text_[i]))) ++i;
  while (i < text_.size() && is_word_byte(static_cast<unsigned char>(text_[i]))) ++i;
  return clamp(i);
}

bool InputState::replace_text_in_utf16_range(
    std::optional<std::pair<std::size_t, std::size_t>> range, std::string_view inserted) {
  // An explicit range wins over the composition, and the composition over the selection.
  ByteRange r = marked_.value_or(selection());
  if (range) {
    r = {utf::byte_offset_of_utf16(text_, range->first),
         utf::byte_offset_of_utf16(text_, range->second)};
  }
  bool changed = replace_range(r, inserted);
  // `replace_range` returns early when there is nothing to do and keeps the mark, but committing
  // must end the composition even then.
  marked_.reset();
  return changed;
}

bool InputState::replace_and_mark_utf16(
    std::optional<std::pair<std::size_t, std::size_t>> range, std::string_view inserted,
    std::optional<std::pair<std::size_t, std::size_t>> selected) {
  ByteRange r = marked_.value_or(selection());
  if (range) {
    r = {utf::byte_offset_of_utf16(text_, range->first),
         utf::byte_offset_of_utf16(text_, range->second)};
  }
  // `replace_range` answers true even when it puts the same text back, so the texts are compared
  // for a real change.
  std::string before = text_;
  replace_range(r, inserted);
  std::size_t start = clamp(r.start);
  // Cleaned again, because the mark must cover the text as it was stored. Empty text leaves no
  // mark, which ends the composition.
  std::string clean = one_line(inserted);
  marked_ = clean.empty() ? std::nullopt : std::optional<ByteRange>({start, start + clean.size()});
  // These offsets count from the start of the inserted text, not of the field. With a mark of two
  // 3-byte characters starting at byte 2, a caret after the first, at UTF-16 offset 1, lands on
  // byte 5.
  if (selected) {
    std::string_view mark(clean);
    anchor_ = start + utf::byte_offset_of_utf16(mark, selected->first);
    head_ = start + utf::byte_offset_of_utf16(mark, selected->second);
  }
  return before != text_;
}

Entity<InputState> make_input(App& app, std::string placeholder, std::string text) {
  return app.new_entity(InputState(std::move(placeholder), std::move(text)));
}

void focus_input(Window& window, App& app, const Entity<InputState>& input) {
  window.focus(input.read(app).focus_handle());
}

namespace {

// Runs an edit and reports it. `edit` answers whether the text changed, and only then is Change
// emitted; caret moves answer false but still need the notification and the new frame. Resetting
// `caret_since` shows the caret at once after each action.
void edited(const Entity<InputState>& state, App& app, Window& window,
            const std::function<bool(InputState&)>& edit) {
  state.update(app, [&](InputState& s, Context<InputState>& cx) {
    s.caret_since = app.now();
    if (edit(s)) cx.emit(TextInputEvent{InputEventKind::Change, false, false});
    cx.notify();
  });
  window.refresh();
}

// The input method's view of an input state.
class Handler final : public InputHandler {
 public:
  explicit Handler(Entity<InputState> state) : state_(std::move(state)) {}

  std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted,
                                            Window&, App& app) override {
    const std::string& text = state_.read(app).text();
    std::size_t n = utf::utf16_count(text);
    // The asked range is cut to the text, with its end never before its start, and `adjusted`
    // tells the caller which part the answer covers.
    Utf16Range r{std::min(range.start, n), std::min(std::max(range.start, range.end), n)};
    adjusted = r;
    std::size_t a = utf::byte_offset_of_utf16(text, r.start);
    std::size_t b = utf::byte_offset_of_utf16(text, r.end);
    return text.substr(a, b - a);
  }
  std::optional<Utf16Selection> selected_text_range(bool, Window&, App& app) override {
    const InputState& s = state_.read(app);
    ByteRange r = s.selection();
    return Utf16Selection{
        {utf::utf16_offset_of_byte(s.text(), r.start), utf::utf16_offset_of_byte(s.text(), r.end)},
        s.reversed()};
  }
  std::optional<Utf16Range> marked_text_range(Window&, App& app) override {
    const InputState& s = state_.read(app);
    if (!s.marked()) return std::nullopt;
    return Utf16Range{utf::utf16_offset_of_byte(s.text(), s.marked()->start),
                      utf::utf16_offset_of_byte(s.text(), s.marked()->end)};
  }
  void unmark_text(Window& window, App& app) override {
    edited(state_, app, window, [](InputState& s) {
      s.unmark();
      // The text itself stays the same, so no Change is emitted.
      return false;
    });
  }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window& window,
                             App& app) override {
    edited(state_, app, window,
           [&](InputState& s) { return s.replace_text_in_utf16_range(pair(range), text); });
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected, Window& window,
                                      App& app) override {
    edited(state_, app, window, [&](InputState& s) {
      return s.replace_and_mark_utf16(pair(range), text, pair(selected));
    });
  }
  std::optional<Bounds> bounds_for_range(Utf16Range range, Window&, App& app) override {
    const InputState& s = state_.read(app);
    auto drawn = s.drawn();
    // Before the first paint there is no line to measure.
    if (!drawn || !drawn->line) return std::nullopt;
    std::size_t a = utf::byte_offset_of_utf16(s.text(), range.start);
    std::size_t b = utf::byte_offset_of_utf16(s.text(), range.end);
    // Positions in the line become window positions by taking off the scroll and adding the
    // origin. `index_at` does the opposite for the mouse.
    float x0 = drawn->line->x_for_index(a) - drawn->scroll + drawn->origin.x;
    float x1 = drawn->line->x_for_index(b) - drawn->scroll + drawn->origin.x;
    // At least a pixel wide, so an empty range, such as a bare caret, still has a place on screen.
    return Bounds{x0, drawn->origin.y, std::max(x1 - x0, 1.0f), drawn->line_height};
  }
  std::optional<std::size_t> character_index_for_point(Point point, Window&, App& app) override {
    const InputState& s = state_.read(app);
    auto drawn = s.drawn();
    if (!drawn || !drawn->line) return std::nullopt;
    // The height is fixed at the middle of the line, so a point above or below the field is judged
    // by its x alone.
    IndexHit hit = drawn->line->closest_index_for_position(
        {point.x - drawn->origin.x + drawn->scroll, drawn->line_height / 2}, drawn->line_height);
    return utf::utf16_offset_of_byte(s.text(), hit.index);
  }

 private:
  static std::optional<std::pair<std::size_t, std::size_t>> pair(std::optional<Utf16Range> r) {
    if (!r) return std::nullopt;
    return std::pair{r->start, r->end};
  }
  Entity<InputState> state_;
};

// With nothing drawn yet, the answer is the end of the text.
std::size_t index_at(const InputState& s, Point p) {
  auto drawn = s.drawn();
  if (!drawn || !drawn->line) return s.text().size();
  return drawn->line
      ->closest_index_for_position({p.x - drawn->origin.x + drawn->scroll, drawn->line_height / 2},
                                   drawn->line_height)
      .index;
}

// Answers whether the key was used up, in which case `render` stops it from travelling on. Typed
// characters are not inserted here: they answer false and arrive as text through `Handler`.
bool handle_key(const Keystroke& k, const Entity<InputState>& state, Window& window, App& app) {
  const Modifiers& m = k.modifiers;
  bool word = m.platform || m.alt;
  bool shift = m.shift;
  // Answers true even when nothing changed, so a backspace in an empty field doesn't reach the
  // elements around it. The edit runs before this returns, which makes the captures by reference
  // valid.
  auto edit = [&](std::function<bool(InputState&)> f) {
    edited(state, app, window, f);
    return true;
  };
  // Counts as used although it edits nothing.
  if (k.key == "f" && m.platform && !m.alt && !m.shift && !m.control) return true;
  // Tested before the control check below, so Enter is reported with control held as well. The
  // text isn't touched; the owner decides what Enter means.
  if (k.key == "enter") {
    state.update(app, [&](InputState&, Context<InputState>& cx) {
      cx.emit(TextInputEvent{InputEventKind::PressEnter, m.platform, m.shift});
    });
    return true;
  }
  if (m.control || m.function) return false;
  if (k.key == "backspace") return edit([&](InputState& s) { return s.backspace(word); });
  if (k.key == "delete") return edit([&](InputState& s) { return s.delete_forward(word); });
  if (k.key == "left") return edit([&](InputState& s) { return s.move_left(shift, word), false; });
  if (k.key == "right") {
    return edit([&](InputState& s) { return s.move_right(shift, word), false; });
  }
  if (k.key == "home") return edit([&](InputState& s) { return s.move_to(0, shift), false; });
  if (k.key == "end") {
    return edit([&](InputState& s) { return s.move_to(s.text().size(), shift), false; });
  }
  // What remains are shortcuts on the platform key alone or with shift.
  if (!m.platform || m.alt) return false;
  if (k.key == "a" && !shift) return edit([](InputState& s) { return s.select_all(), false; });
  if (k.key == "c" && !shift) {
    std::string text = state.read(app).selected_text();
    // Without a selection the clipboard keeps what it had, for cut as well as copy.
    if (!text.empty()) write_clipboard(app, text);
    return true;
  }
  if (k.key == "x" && !shift) {
    std::string text = state.read(app).selected_text();
    if (text.empty()) return true;
    write_clipboard(app, text);
    return edit([](InputState& s) { return s.insert(""); });
  }
  if (k.key == "v" && !shift) {
    std::string pasted = read_clipboard(app);
    // `insert` cleans the text, so pasted lines are joined by spaces.
    return edit([&](InputState& s) { return s.insert(pasted); });
  }
  return false;
}

// Whether the blinking caret is in its shown half now, counting from `since`; asks for a frame
// at the next change. The timer lives in the element's state, so it ends with the element.
bool caret_phase_shown(Window& window, App& app, const std::string& id, Instant since) {
  Instant now = app.now();
  // Counts whole blink periods since the last action, the even ones shown. At 2.5 periods the
  // phase is 2, so the caret is visible and the next change is due at 3.
  auto phase = now < since ? 0 : (now - since) / kCaretBlink;
  Instant next = since + (phase + 1) * kCaretBlink;
  struct Blink {
    Instant at{};
    Timer timer;
  };
  auto& blink = window.with_element_id(id, [&]() -> std::shared_ptr<Blink>& {
    auto& slot = window.element_state<std::shared_ptr<Blink>>("blink");
    if (!slot) slot = std::make_shared<Blink>();
    return slot;
  });
  // Frames drawn within the same phase find the same `next` and leave the running timer alone.
  if (blink->at != next) {
    blink->at = next;
    Window* w = &window;
    blink->timer = app.foreground().after(next - now, [w] { w->refresh(); });
  }
  return phase % 2 == 0;
}

}  // namespace

// They apply within the "TextInput" context, which `render` sets on enabled fields only.
std::vector<KeyBinding> input_key_bindings() {
  std::vector<KeyBinding> bindings;
  bindings.push_back(KeyBinding::make("escape", InputEscape(), "TextInput"));
  bindings.push_back(KeyBinding::make("secondary-z", InputUndo(), "TextInput"));
  bindings.push_back(KeyBinding::make("secondary-shift-z", InputRedo(), "TextInput"));
  return bindings;
}

TextInput TextInput::disabled(bool disabled) && {
  disabled_ = disabled;
  return std::move(*this);
}
TextInput TextInput::height(float pixels) && {
  height_ = pixels;
  return std::move(*this);
}
TextInput TextInput::text_size(float pixels) && {
  text_size_ = pixels;
  return std::move(*this);
}
// Leaves out padding, corners, background and border, for a field placed inside a box that has its
// own.
TextInput TextInput::bare() && {
  bare_ = true;
  return std::move(*this);
}

AnyElement TextInput::render(Window& window, App& app) {
  const Theme& t = theme(app);
  Entity<InputState> state = state_;
  FocusHandle focus = state.read(app).focus_handle();
  bool focused = window.is_focused(focus) && !disabled_;
  // Focus changes are noticed by comparing with the last frame, so each is reported once and not
  // on every render. `on_focus_lost` below clears the same flag, which keeps Blur from being sent
  // twice.
  if (focused != state.read(app).was_focused) {
    state.update(app, [&](InputState& s, Context<InputState>& cx) {
      s.was_focused = focused;
      if (focused) s.caret_since = app.now();
      cx.emit(TextInputEvent{focused ? InputEventKind::Focus : InputEventKind::Blur, false, false});
    });
  }

  Div box = div()
                .id(id_)
                .flex_row()
                .items(Align::Center)
                .h(Length::px(height_))
                .min_w(Length::px(0))
                .overflow_hidden()
                .text_size(text_size_)
                .whitespace_nowrap();
  if (!bare_) {
    std::move(box)
        .px(Length::px(8))
        .rounded(t.radius)
        .bg(t.colors.background)
        .border(Edges::all(1), focused ? t.colors.ring : t.colors.input);
  }
  if (disabled_) {
    std::move(box).text_color(with_alpha_factor(t.colors.foreground, 0.5f));
  } else {
    std::move(box)
        .cursor(CursorStyle::IBeam)
        .key_context("TextInput")
        .track_focus(focus)
        .capture_key_down([state, focus](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
          // Only the field's own Escape completes it; whoever closes the field hears it after.
          if (e.keystroke.key != "escape" || e.keystroke.modifiers.any()) return;
          if (!w.is_focused(focus)) return;
          state.update(cx.app(), [](InputState&, Context<InputState>& c) {
            c.emit(TextInputEvent{InputEventKind::Complete, false, false});
          });
        })
        .on_key_down([state](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
          // A key the field has no use for goes on to the elements around it.
          if (handle_key(e.keystroke, state, w, cx.app())) cx.stop_propagation();
        })
        .on_focus_lost([state](Window&, App& a) {
          state.update(a, [](InputState& s, Context<InputState>& cx) {
            if (!s.was_focused) return;
            s.was_focused = false;
            cx.emit(TextInputEvent{InputEventKind::Blur, false, false});
          });
        });
    // The listeners are built anew on each render, so the drag flag is kept in the element's state
    // and shared with them; a plain local would be forgotten between press and move.
    auto dragging = window.with_element_id(id_, [&] {
      auto& slot = window.element_state<std::shared_ptr<bool>>("drag");
      if (!slot) slot = std::make_shared<bool>(false);
      return slot;
    });
    std::move(box)
        .on_mouse_down(MouseButton::Left,
                       [state, dragging](const MouseDownEvent& e, Window& w, App& a) {
                         *dragging = true;
                         edited(state, a, w, [&](InputState& s) {
                           std::size_t ix = index_at(s, e.position);
                           if (e.click_count >= 3) {
                             s.select_all();
                           } else if (e.click_count == 2) {
                             // Looks back from one character further on, so a click at the start
                             // of a word picks that word: in "foo bar", a hit at 4 searches back
                             // from 5 and selects 4 to 7. Searching from 4 itself would reach back
                             // to 0.
                             s.select({s.word_start_before(next_boundary(s.text(), ix)),
                                       s.word_end_after(ix)});
                           } else {
                             s.move_to(ix, e.modifiers.shift);
                           }
                           return false;
                         });
                       })
        .on_mouse_move([state, dragging](const MouseMoveEvent& e, Window& w, App& a) {
          // The held button is checked as well, so a move without it doesn't stretch the selection
          // even if the release was never heard.
          if (!*dragging || e.pressed_button != MouseButton::Left) return;
          edited(state, a, w,
                 [&](InputState& s) { return s.move_to(index_at(s, e.position), true), false; });
        })
        .on_mouse_up(MouseButton::Left,
                     [dragging](const MouseUpEvent&, Window&, App&) { *dragging = false; })
        .on_mouse_up_out(MouseButton::Left,
                         [dragging](const MouseUpEvent&, Window&, App&) { *dragging = false; });
  }

  const InputState& s = state.read(app);
  // Taken out of the flow so that it uses none of the text's room. Its left offset matches the
  // box's padding, which puts it where typed text begins.
  if (s.text().empty() && !s.placeholder().empty()) {
    std::move(box).child(div()
                             .absolute()
                             .top(Length::px(0))
                             .bottom(Length::px(0))
                             .flex_row()
                             .items(Align::Center)
                             .left(Length::px(bare_ ? 0 : 8))
                             .text_color(t.colors.muted_foreground)
                             .child(Text(s.placeholder())));
  }
  // Without focus the second half isn't evaluated, so an idle field starts no blink timer.
  bool caret_shown = focused && caret_phase_shown(window, app, id_, s.caret_since);
  Hsla caret_color = t.colors.foreground;
  Hsla selection_color = t.colors.selection;
  auto text_area =
      Canvas([](Bounds, Window&, App&) {},
             [state, focused, caret_shown, caret_color, selection_color](Bounds bounds, Window& w,
                                                                         App& a) {
               const InputState& st = state.read(a);
               const TextStyle& style = w.text_style();
               TextRun run;
               run.len = st.text().size();
               run.font = style.font();
               run.color = style.color;
               auto shaped = w.text_system()->shape_line(st.text(), style.size, {&run, 1});
               // When shaping fails, nothing is painted and the last drawing stays in the state.
               if (!shaped) return;
               SharedLine line = *shaped;
               float lh = style.line_height_px(w.rem_size());
               // Shared with the state, so painting can take the previous scroll from it and leave
               // the new layout there without updating the entity.
               auto drawn = st.drawn();
               // Keep the caret in view.
               float caret_x = line->x_for_index(st.cursor());
               // Two pixels are held back so that the caret, 1.5 wide, still fits after the last
               // character.
               float visible = std::max(bounds.width - 2, 1.0f);
               float scroll = drawn->scroll;
               // Scrolls only as far as needed: in a field 100 wide, 98 are visible, so a caret at
               // 150 moves the scroll from 0 to 52. The clamp below pulls the text back after a
               // deletion, so no empty gap stays at its right.
               if (caret_x - scroll > visible) scroll = caret_x - visible;
               if (caret_x - scroll < 0) scroll = caret_x;
               scroll = std::clamp(scroll, 0.0f, std::max(0.0f, line->width() - visible));
               // The origin leaves the scroll out, so whoever reads the stored drawing has to
               // account for it separately.
               Point origin{bounds.x, bounds.y + (bounds.height - lh) / 2};
               *drawn = InputState::Drawn{line, origin, lh, scroll, bounds};
               // A scrolled line is longer than the field, so the painting is cut to its bounds.
               w.with_content_mask(ContentMask{bounds}, [&] {
                 ByteRange sel = st.selection();
                 if (!sel.empty()) {
                   float x0 = line->x_for_index(sel.start) - scroll;
                   float x1 = line->x_for_index(sel.end) - scroll;
                   Quad q;
                   q.bounds = {origin.x + x0, origin.y, x1 - x0, lh};
                   q.background = selection_color;
                   // Painted before the line, so the text stays on top of the highlight.
                   w.paint_quad(q);
                 }
                 (void)w.paint_line(*line, {origin.x - scroll, origin.y}, lh);
                 // Text still being composed is underlined until it is committed.
                 if (auto marked = st.marked()) {
                   float x0 = line->x_for_index(marked->start) - scroll;
                   float x1 = line->x_for_index(marked->end) - scroll;
                   w.paint_underline(Underline{
                       {origin.x + x0, origin.y + lh - 2}, {}, x1 - x0, 1, caret_color, false});
                 }
                 if (caret_shown) {
                   Quad caret;
                   caret.bounds = {origin.x + caret_x - scroll, origin.y, 1.5f, lh};
                   caret.background = caret_color;
                   w.paint_quad(caret);
                 }
               });
               // Handed over while painting, after the drawing is stored, so the input method's
               // geometry matches what is on screen.
               if (focused) {
                 w.handle_input(st.focus_handle(), std::make_shared<Handler>(state));
               }
             })
          .layout([] {
            LayoutStyle ls;
            ls.flex_grow = 1;
            ls.flex_shrink = 1;
            // A basis of zero with growth makes the text area take the width left in the row,
            // however long the text is; the overflow is scrolled instead.
            ls.flex_basis = Length::px(0);
            ls.height = Length::full();
            return ls;
          }());
  std::move(box).child(std::move(text_area));

  Record r;
  r.id = id_;
  r.kind = "input";
  r.value = s.text();
  r.label = s.placeholder();
  r.disabled = disabled_;
  r.focused = focused;
  report(std::move(r));
  return box;
}

}  // namespace ui::kit
