/*
 * Draws the find bar and turns what the writer does into `FindEvent`s. Typing and the two toggles
 * pass through `query_changed`, which compares what is shown with `last_query` and emits `Query`
 * only on a difference. Buttons pass through `pressed`, while undo, redo and Escape are emitted by
 * handlers set up in `render`. `seed` and `preset` fill the needle from outside and record the
 * result in `last_query` themselves. `current` and `count` are only read here, for the match
 * label.
 */
#include "app/find_bar.hpp"

#include <fmt/format.h>

#include <utility>

#include "canvas/palette.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::find_bar {

namespace {

using ui::Length;

// The icon of each control but Case Sensitive, which shows the text "Aa".
std::string_view icon_of(FindControl control) {
  switch (control) {
    case FindControl::WholeWord:
      return "whole-word";
    case FindControl::ReplaceRow:
    case FindControl::Replace:
      return "replace";
    case FindControl::Previous:
      return "chevron-up";
    case FindControl::Next:
      return "chevron-down";
    case FindControl::ReplaceAll:
      return "replace-all";
    case FindControl::Close:
      return "close";
    case FindControl::CaseSensitive:
      break;
  }
  return {};
}

// An event of `tag` carrying `text` (the needle or the replacement) and no flags.
FindEvent find_event(FindEvent::Tag tag, std::string text = {}) {
  FindEvent event;
  event.tag = tag;
  event.text = std::move(text);
  return event;
}

// A group of items 6 px apart.
ui::Div find_group() {
  return ui::div().flex_row().flex_none().items(ui::Align::Center).gap(Length::px(6));
}

}  // namespace

std::string_view id_base(FindControl control) {
  switch (control) {
    case FindControl::CaseSensitive:
      return "find-case-sensitive";
    case FindControl::WholeWord:
      return "find-whole-word";
    case FindControl::ReplaceRow:
      return "find-replace-row";
    case FindControl::Previous:
      return "find-previous";
    case FindControl::Next:
      return "find-next";
    case FindControl::Replace:
      return "find-replace";
    case FindControl::ReplaceAll:
      return "find-replace-all";
    case FindControl::Close:
      return "find-close";
  }
  // Reached only by a value outside the enum. With no default label, a compiler that warns about
  // switches can point out a newly added control that has no case.
  return {};
}

std::string_view tooltip(FindControl control) {
  switch (control) {
    case FindControl::CaseSensitive:
      return "Case Sensitive";
    case FindControl::WholeWord:
      return "Whole Word";
    // Shares its words and its icon with `Replace` below; the id from `id_base` is what tells the
    // two buttons apart.
    case FindControl::ReplaceRow:
      return "Replace";
    case FindControl::Previous:
      return "Previous Match";
    case FindControl::Next:
      return "Next Match";
    case FindControl::Replace:
      return "Replace";
    case FindControl::ReplaceAll:
      return "Replace All";
    case FindControl::Close:
      return "Close";
  }
  return {};
}

// The order of the tests decides the label. An empty needle gives none whatever `count` still
// holds, and zero matches win over a `current` that is still set. With 5 matches and `current` 0
// the label is "1 of 5", without `current` it is "5 matches"; a single match reads "1 of 1" or "1
// match" in the same way.
std::optional<std::string> count_words(std::size_t needle_length, std::size_t count,
                                       std::optional<std::size_t> current) {
  if (needle_length == 0) return std::nullopt;
  if (count == 0) return "no matches";
  if (current) return fmt::format("{} of {}", *current + 1, count);
  if (count == 1) return "1 match";
  return fmt::format("{} matches", count);
}

ui::AnyElement field(std::string id, const ui::Entity<ui::kit::InputState>& input,
                     std::string placeholder, ui::App& app) {
  input.update(app, [&](ui::kit::InputState& state, ui::Context<ui::kit::InputState>&) {
    state.set_placeholder(std::move(placeholder));
  });
  // Made before `id` is moved into the div, since its value cannot be relied on after that.
  std::string input_id = id + "-input";
  return ui::div()
      .id(std::move(id))
      .flex_1()
      .min_w(Length::px(0))
      .h(Length::px(28))
      .child(ui::kit::TextInput(std::move(input_id), input).height(28));
}

FindBar FindBar::make(ui::Context<FindBar>& cx) {
  FindBar bar;
  bar.needle = ui::kit::make_input(cx.app(), "Find");
  bar.replacement = ui::kit::make_input(cx.app(), "Replace With");
  // Tab goes from the needle to the replacement first, then through the buttons: what to look
  // for, what to put in its place, then what to do.
  ui::FocusHandle(bar.needle.read(cx.app()).focus_handle()).tab_index(-2);
  ui::FocusHandle(bar.replacement.read(cx.app()).focus_handle()).tab_index(-1);
  using ui::kit::InputEventKind;
  using ui::kit::InputState;
  using ui::kit::TextInputEvent;
  // Both subscriptions are stored in the bar, so they share its lifetime.
  bar.subscriptions.push_back(cx.subscribe<TextInputEvent>(
      bar.needle, [](FindBar& self, const ui::Entity<InputState>&, const TextInputEvent& event,
                     ui::Context<FindBar>& c) {
        if (event.kind == InputEventKind::Change) self.query_changed(c);
        // Enter steps through the matches, backwards with Shift, and sends no text: the needle was
        // already announced by the change events before it.
        if (event.kind != InputEventKind::PressEnter) return;
        c.emit(find_event(event.shift ? FindEvent::Tag::Previous : FindEvent::Tag::Next));
      }));
  bar.subscriptions.push_back(cx.subscribe<TextInputEvent>(
      bar.replacement, [](FindBar& self, const ui::Entity<InputState>&, const TextInputEvent& event,
                          ui::Context<FindBar>& c) {
        // Typing here announces nothing, because the replacement is read only at the moment a
        // replacement is asked for.
        if (event.kind == InputEventKind::PressEnter) self.replace(c);
      }));
  return bar;
}

void FindBar::pressed(FindControl control, ui::Window& window, ui::Context<FindBar>& cx) {
  switch (control) {
    case FindControl::CaseSensitive:
      // The flag must flip before the call: `query_changed` reads it through `showing`, and the
      // flipped flag is what makes the query differ from `last_query` when the needle is the same.
      case_sensitive = !case_sensitive;
      query_changed(cx);
      return;
    case FindControl::WholeWord:
      whole_word = !whole_word;
      query_changed(cx);
      return;
    case FindControl::ReplaceRow:
      replace_row = !replace_row;
      // The replacement field goes away with its row: the keyboard must not go with it.
      if (!replace_row) ui::kit::focus_input(window, cx.app(), needle);
      // The replace row is no part of the query, so `query_changed` would see no difference and
      // return early; the redraw has to be requested here.
      cx.notify();
      return;
    case FindControl::Previous:
      cx.emit(find_event(FindEvent::Tag::Previous));
      return;
    case FindControl::Next:
      cx.emit(find_event(FindEvent::Tag::Next));
      return;
    case FindControl::Replace:
      replace(cx);
      return;
    case FindControl::ReplaceAll:
      cx.emit(find_event(FindEvent::Tag::ReplaceAll, cx.read(replacement).text()));
      return;
    case FindControl::Close:
      cx.emit(find_event(FindEvent::Tag::Close));
      return;
  }
}

// Safe to call after any change event: when the field still shows the announced needle and flags,
// it returns without an event or a redraw.
void FindBar::query_changed(ui::Context<FindBar>& cx) {
  Query now = showing(cx.app());
  if (now == last_query) return;
  // Copied rather than moved, as `now` still supplies the event below. Recording it before the
  // emit means that a further call with the same field and flags finds nothing new.
  last_query = now;
  // Built in place because `find_event` would leave both flags false.
  cx.emit(
      FindEvent{FindEvent::Tag::Query, std::move(now.text), now.case_sensitive, now.whole_word});
  cx.notify();
}

// Sets the field and `last_query` together and leaves the event and the redraw to the caller. Were
// the raw text recorded instead, a needle given as "a\nb" but shown as "a b" would look like a
// fresh edit to the next `query_changed` and be announced again.
void FindBar::put_into_the_needle(std::string text, ui::Context<FindBar>& cx) {
  cx.update(needle, [&](ui::kit::InputState& input, ui::Context<ui::kit::InputState>&) {
    input.set_text(text);
  });
  // The field may have turned line breaks into spaces: what is recorded is what it shows.
  last_query = showing(cx.app());
}

// Emits without comparing, so seeding the text that is already there still asks for a new search.
// The event takes its text from `last_query`, since `text` has been moved away and the field may
// have altered it.
void FindBar::seed(std::string text, ui::Context<FindBar>& cx) {
  put_into_the_needle(std::move(text), cx);
  cx.emit(FindEvent{FindEvent::Tag::Query, last_query.text, last_query.case_sensitive,
                    last_query.whole_word});
  cx.notify();
}

// As `last_query` already matches the field afterwards, `query_changed` stays silent until the
// text or a toggle changes again.
void FindBar::preset(std::string text, ui::Context<FindBar>& cx) {
  put_into_the_needle(std::move(text), cx);
  cx.notify();
}

// Shared by the Replace button and Enter in the replacement field. An empty field is sent like any
// other, as an empty text.
void FindBar::replace(ui::Context<FindBar>& cx) {
  cx.emit(find_event(FindEvent::Tag::Replace, cx.read(replacement).text()));
}

Query FindBar::showing(const ui::App& app) const {
  return Query{needle.read(app).text(), case_sensitive, whole_word};
}

// Only the two text fields count: with the focus on one of the bar's buttons this is false.
bool FindBar::has_the_keyboard(const ui::Window& window, const ui::App& app) const {
  return window.is_focused(needle.read(app).focus_handle()) ||
         window.is_focused(replacement.read(app).focus_handle());
}

ui::AnyElement FindBar::button(FindControl control, ui::Window&, ui::Context<FindBar>& cx) const {
  const ui::kit::Theme& theme = ui::kit::theme(cx.app());
  const bool on = (control == FindControl::CaseSensitive && case_sensitive) ||
                  (control == FindControl::WholeWord && whole_word) ||
                  (control == FindControl::ReplaceRow && replace_row);
  // The replace row's button takes the accent ink while the row is open, but it is not a toggle in
  // this sense, so it gets neither the selected state nor the tinted face.
  const bool toggle = control == FindControl::CaseSensitive || control == FindControl::WholeWord;
  const ui::Hsla accent = quenna_canvas::palette::Palette::of(theme.is_dark()).accent;
  ui::Hsla ink =
      on ? accent
         : ui::kit::with_alpha_factor(theme.colors.foreground, theme.is_dark() ? 0.65f : 0.75f);
  std::string tip(tooltip(control));
  ui::kit::Button button = ui::kit::Button(fmt::format("{}-button", id_base(control)))
                               .ghost()
                               .box(20, 20)
                               .selected(on && toggle)
                               .accessible_label(tip)
                               .tooltip(tip);
  if (control == FindControl::CaseSensitive) {
    button = std::move(button).child(
        ui::div().text_size(11).font_weight(500).text_color(ink).child(ui::text("Aa")));
  } else {
    button = std::move(button).icon(std::string(icon_of(control))).icon_color(ink);
  }
  // The click handler holds the bar weakly, so it does not keep the bar alive; a click that
  // arrives after the bar is gone is dropped.
  ui::WeakEntity<FindBar> self = cx.weak_entity();
  button = std::move(button).on_click([self, control](const ui::ClickEvent&, ui::Window& window,
                                                      ui::App& app) {
    auto bar = self.upgrade();
    if (!bar) return;
    bar->update(app, [&](FindBar& b, ui::Context<FindBar>& c) { b.pressed(control, window, c); });
  });
  ui::Div face = ui::div().rounded(3).child(std::move(button));
  if (on && toggle) std::move(face).bg(ui::kit::with_alpha_factor(accent, 0.10f));
  return ui::AnyElement(std::move(face));
}

ui::AnyElement FindBar::control(FindControl control, ui::Window& window,
                                ui::Context<FindBar>& cx) const {
  return ui::AnyElement(
      ui::div().id(std::string(id_base(control))).child(button(control, window, cx)));
}

ui::AnyElement FindBar::render(ui::Window& window, ui::Context<FindBar>& cx) {
  const ui::kit::Theme& theme = ui::kit::theme(cx.app());
  ui::WeakEntity<FindBar> self = cx.weak_entity();
  // Makes a handler that emits a bare tag. It suits only events without a payload, because text
  // and flags stay at their defaults.
  auto emit = [self](FindEvent::Tag tag) {
    return [self, tag](ui::App& app) {
      if (auto bar = self.upgrade()) {
        bar->update(app, [&](FindBar&, ui::Context<FindBar>& c) { c.emit(find_event(tag)); });
      }
    };
  };

  std::optional<std::string> words = count_words(cx.read(needle).text().size(), count, current);
  // The slot keeps its 72 px even without a label, so the Close button after it stays put while
  // the label comes, goes or changes length.
  ui::Div slot = ui::div()
                     .id("find-count")
                     .w(Length::px(72))
                     .flex_none()
                     .text_size(12)
                     .whitespace_nowrap()
                     .text_color(ui::kit::with_alpha_factor(theme.colors.foreground,
                                                            theme.is_dark() ? 0.30f : 0.40f));
  if (words) std::move(slot).child(ui::text(*words));

  // The end group fills `kGroupWidth` exactly: four buttons of 20 px, the 72 px count slot and
  // four gaps of 6 px make 80 + 72 + 24 = 176. Another control here, or a wider slot, needs a new
  // width.
  ui::Div find_row = ui::div()
                         .flex_row()
                         .items(ui::Align::Center)
                         .gap(Length::px(6))
                         .px(Length::px(6))
                         .py(Length::px(4))
                         .child(find_group()
                                    .child(control(FindControl::CaseSensitive, window, cx))
                                    .child(control(FindControl::WholeWord, window, cx)))
                         .child(field("find-needle", needle, "Find", cx.app()))
                         .child(find_group()
                                    .w(Length::px(kGroupWidth))
                                    .child(control(FindControl::ReplaceRow, window, cx))
                                    .child(control(FindControl::Previous, window, cx))
                                    .child(control(FindControl::Next, window, cx))
                                    .child(std::move(slot))
                                    .child(control(FindControl::Close, window, cx)));

  auto undo = emit(FindEvent::Tag::Undo);
  auto redo = emit(FindEvent::Tag::Redo);
  auto close = emit(FindEvent::Tag::Close);
  ui::Div root =
      ui::div()
          .id("find-bar")
          .key_context("FindBar")
          .flex_col()
          .w(Length::full())
          .bg(theme.colors.background)
          .border(ui::Edges{0, 0, 1, 0}, theme.colors.border)
          // Undo and redo typed in either field act on the document, never on the field.
          // Tab walks the bar's fields and buttons, and never types into a field.
          .capture_key_down([](const ui::KeyDownEvent& e, ui::Window& w, ui::KeyEventContext& kc) {
            const ui::Keystroke& k = e.keystroke;
            // Shift is missing from this test because it picks the direction below; Tab with any
            // of the other three modifiers is left to other handlers.
            if (k.key != "tab" || k.modifiers.platform || k.modifiers.control || k.modifiers.alt) {
              return;
            }
            // Stopped whether or not the focus then moves, so a plain Tab never travels on to the
            // field.
            kc.stop_propagation();
            (void)(k.modifiers.shift ? w.focus().focus_previous_in("FindBar", kc.app())
                                     : w.focus().focus_next_in("FindBar", kc.app()));
          })
          .capture_action<ui::kit::InputUndo>(
              [undo](const ui::kit::InputUndo&, ui::Window&, ui::App& app) { undo(app); })
          .capture_action<ui::kit::InputRedo>(
              [redo](const ui::kit::InputRedo&, ui::Window&, ui::App& app) { redo(app); })
          .on_action<ui::kit::InputEscape>(
              [close](const ui::kit::InputEscape&, ui::Window&, ui::App& app) { close(app); })
          .child(std::move(find_row));
  // Hiding the row only leaves it undrawn: the `replacement` entity stays, and its text is back
  // when the row is. The group takes the same `kGroupWidth` as the one above, so both fields end
  // at the same x although this row has no toggles in front.
  if (replace_row) {
    std::move(root).child(
        ui::div()
            .flex_row()
            .items(ui::Align::Center)
            .gap(Length::px(6))
            .px(Length::px(6))
            .py(Length::px(4))
            .child(field("find-replacement", replacement, "Replace With", cx.app()))
            .child(find_group()
                       .w(Length::px(kGroupWidth))
                       .child(control(FindControl::Replace, window, cx))
                       .child(control(FindControl::ReplaceAll, window, cx))));
  }
  return ui::AnyElement(std::move(root));
}

}  // namespace quenna_app::find_bar
