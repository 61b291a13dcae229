/*
 * Draws single radios and lays them out in a group that moves the choice with the arrow keys.
 * Before the group hands a radio over as a child, it settles the radio's focus handle and copies
 * its click handler into a list shared with the key handler. An arrow key then finds the focused
 * entry in that list, focuses its neighbour and calls the neighbour's handler. The selected flag
 * is only drawn, never changed here, so the owner has to update it in the handler.
 */
#include "ui/kit/radio.hpp"

#include <memory>
#include <utility>

#include "ui/app.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

// Defines one chaining setter per use: it runs `body` on the object, then returns it by move.
// `param` may be left empty, as for `horizontal`.
#define UI_KIT_SETTER(type, name, param, body) \
  type type::name(param)&& {                   \
    body;                                      \
    return std::move(*this);                   \
  }
UI_KIT_SETTER(Radio, selected, bool selected, selected_ = selected)
UI_KIT_SETTER(Radio, label, std::string label, label_ = std::move(label))
UI_KIT_SETTER(Radio, accessible_name, std::string name, accessible_name_ = std::move(name))
UI_KIT_SETTER(Radio, disabled, bool disabled, disabled_ = disabled)
UI_KIT_SETTER(Radio, track_focus, FocusHandle handle, focus_ = std::move(handle))
UI_KIT_SETTER(Radio, content, AnyElement content, content_ = std::move(content))
UI_KIT_SETTER(Radio, on_click, SelectHandler handler, on_click_ = std::move(handler))
UI_KIT_SETTER(RadioGroup, key_context, std::string context, key_context_ = std::move(context))
UI_KIT_SETTER(RadioGroup, horizontal, , horizontal_ = true)
UI_KIT_SETTER(RadioGroup, gap, float pixels, gap_ = pixels)
UI_KIT_SETTER(RadioGroup, child, Radio radio, radios_.push_back(std::move(radio)))
#undef UI_KIT_SETTER

AnyElement Radio::render(Window& window, App& app) {
  const Theme& t = theme(app);
  // A handle set by the caller or by the group wins; otherwise one is kept under the radio's id.
  FocusHandle focus = focus_ ? *focus_ : kept_focus(window, id_, !disabled_);
  bool focused = window.is_focused(focus);
  Div root = div().id(id_).flex_row().items(Align::Center).gap(Length::px(6)).flex_none();
  // A disabled radio tracks no focus and gets no handlers, so neither clicks nor keys can choose
  // it.
  if (!disabled_) {
    std::move(root).track_focus(focus).cursor(CursorStyle::PointingHand);
    if (on_click_) {
      // Shared because the click and key handlers both call it. The move empties `on_click_`,
      // which is why a group copies it beforehand.
      auto handler = std::make_shared<SelectHandler>(std::move(on_click_));
      std::move(root)
          .on_click([handler](const ClickEvent&, Window& w, App& a) { (*handler)(w, a); })
          .on_key_down([handler](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
            const Keystroke& k = e.keystroke;
            if (k.modifiers.any() || (k.key != "space" && k.key != "enter")) return;
            cx.stop_propagation();
            (*handler)(w, cx.app());
          });
    }
  }
  if (content_) {
    std::move(root).child(std::move(content_));
  } else {
    // A 16 pixel box with a radius of 8 is a circle, and the 8 pixel mark with a radius of 4 a
    // smaller one in its middle. Focus shows in the border colour here, so custom content has to
    // show its own.
    Div dot = div()
                  .id("dot")
                  .flex_none()
                  .size(Length::px(16))
                  .rounded(8)
                  .items(Align::Center)
                  .justify(Justify::Center)
                  .border(Edges::all(1), focused ? t.colors.ring : t.colors.muted_foreground);
    if (selected_) {
      std::move(dot).child(div().size(Length::px(8)).rounded(4).bg(t.colors.primary));
    }
    std::move(root).child(std::move(dot));
    if (label_) std::move(root).child(div().text_size(14).child(Text(*label_)));
  }
  Record r;
  r.id = id_;
  r.kind = "radio";
  r.label = label_.value_or("");
  // The label doubles as the accessible name when none was set.
  r.accessible_name = accessible_name_ ? accessible_name_ : label_;
  r.selected = selected_;
  r.disabled = disabled_;
  r.focused = focused;
  report(std::move(r));
  return root;
}

AnyElement RadioGroup::render(Window& window, App&) {
  // Arrow keys choose the neighbour of the radio holding the keyboard.
  struct Entry {
    FocusHandle focus;
    SelectHandler choose;
  };
  auto entries = std::make_shared<std::vector<Entry>>();
  Div root = div().id(id_).gap(Length::px(gap_));
  if (horizontal_) {
    std::move(root).flex_row().items(Align::Center);
  } else {
    std::move(root).flex_col();
  }
  if (key_context_) std::move(root).key_context(*key_context_);
  for (Radio& radio : radios_) {
    // Fixed here so that the radio and the group's key handler use the same handle.
    if (!radio.focus_) radio.focus_ = kept_focus(window, radio.id_, !radio.disabled_);
    // Disabled radios are left out, so the arrow keys skip them. This has to come before the radio
    // is moved into the tree.
    if (!radio.disabled_) entries->push_back({*radio.focus_, radio.on_click_});
    std::move(root).child(std::move(radio));
  }
  return std::move(root).on_key_down(
      [entries, context = key_context_](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
        const Keystroke& k = e.keystroke;
        if (k.modifiers.any()) return;
        // Leaves the key unhandled here when the app has bound it in the group's context.
        if (context && owner_binds(w, cx.app(), k, *context)) return;
        int step = (k.key == "right" || k.key == "down") ? 1
                   : (k.key == "left" || k.key == "up")  ? -1
                                                         : 0;
        if (step == 0 || entries->empty()) return;
        int n = static_cast<int>(entries->size());
        int at = -1;
        for (int i = 0; i < n; ++i) {
          if (w.is_focused((*entries)[i].focus)) at = i;
        }
        // When no enabled radio of the group has the keyboard, the key passes on untouched.
        if (at < 0) return;
        cx.stop_propagation();
        // Wraps at both ends: with three entries, right from 2 gives (2 + 1 + 3) % 3 = 0 and left
        // from 0 gives 2. Adding n keeps the left side from going negative.
        Entry& next = (*entries)[(at + step + n) % n];
        w.focus(next.focus);
        if (next.choose) next.choose(w, cx.app());
      });
}

}  // namespace ui::kit
