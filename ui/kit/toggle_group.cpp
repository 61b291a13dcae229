/*
 * Draws a row of toggles of which the owner's selected value is lit, and reports choices through
 * one handler. render makes a focusable element for each entry and collects their focus handles
 * and values in stops, which the group's arrow-key handler walks. A choice changes nothing here:
 * the owner has to pass the new value to selected on a later render.
 */
#include "ui/kit/toggle_group.hpp"

#include <memory>
#include <utility>

#include "ui/app.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

// Entries are drawn, and stepped through by the arrow keys, in the order they are added.
ToggleGroup ToggleGroup::toggle(std::string id, std::string label, int value) && {
  toggles_.push_back({std::move(id), std::move(label), value});
  return std::move(*this);
}
ToggleGroup ToggleGroup::selected(std::optional<int> value) && {
  selected_ = value;
  return std::move(*this);
}
ToggleGroup ToggleGroup::toggle_size(float height, float padding) && {
  height_ = height;
  padding_ = padding;
  return std::move(*this);
}
ToggleGroup ToggleGroup::text(float size, float line_height) && {
  text_size_ = size;
  line_height_ = line_height;
  return std::move(*this);
}
ToggleGroup ToggleGroup::on_select(ToggleChoiceHandler handler) && {
  on_select_ = std::move(handler);
  return std::move(*this);
}

AnyElement ToggleGroup::render(Window& window, App& app) {
  const Theme& t = theme(app);
  // The handler is moved out of the group and shared by the click and key closures, which outlive
  // this call. It may be empty, so each use tests it first.
  auto choose = std::make_shared<ToggleChoiceHandler>(std::move(on_select_));
  struct Stop {
    FocusHandle focus;
    int value;
  };
  // The root's key handler shares this list, so it sees the stops that the loop below adds.
  auto stops = std::make_shared<std::vector<Stop>>();
  Div root = div()
                 .id(id_)
                 .flex_row()
                 .items(Align::Center)
                 .flex_none()
                 .rounded(t.radius)
                 .border(Edges::all(1), t.colors.border)
                 .overflow_hidden();
  std::optional<std::string> chosen_label;
  for (const Entry& e : toggles_) {
    // The toggles' ids sit under the group's, as their elements do.
    FocusHandle focus = window.with_element_id(id_, [&] { return kept_focus(window, e.id); });
    stops->push_back({focus, e.value});
    // With nothing selected no toggle matches. If two entries share the selected value both light
    // up, and the later label is the one reported for the group.
    bool on = selected_ == e.value;
    if (on) chosen_label = e.label;
    bool focused = window.is_focused(focus);
    int value = e.value;
    Record r;
    r.id = e.id;
    r.kind = "toggle";
    r.label = e.label;
    r.selected = on;
    r.focused = focused;
    Div toggle =
        div()
            .id(e.id)
            .flex_row()
            .items(Align::Center)
            .flex_none()
            .h(Length::px(height_))
            .px(Length::px(padding_))
            .text_size(text_size_)
            .line_height(Length::px(line_height_))
            .whitespace_nowrap()
            .cursor(CursorStyle::PointingHand)
            .track_focus(focus)
            .text_color(on ? t.colors.foreground : t.colors.muted_foreground)
            .on_click([choose, value](const ClickEvent&, Window& w, App& a) {
              if (*choose) (*choose)(value, w, a);
            })
            .on_key_down([choose, value](const KeyDownEvent& ev, Window& w, KeyEventContext& cx) {
              const Keystroke& k = ev.keystroke;
              // Arrow keys return here without being stopped, so they go on to the handler on the
              // root.
              if (k.modifiers.any() || (k.key != "enter" && k.key != "space")) return;
              cx.stop_propagation();
              if (*choose) (*choose)(value, w, cx.app());
            })
            .child(Text(e.label))
            .child(Canvas([](Bounds, Window&, App&) {},
                          [r](Bounds b, Window& w, App& a) {
                            // The toggle's place is known only after layout, so its record is
                            // completed and filed when the canvas paints.
                            Record placed = r;
                            placed.bounds = b;
                            record(w, a, std::move(placed));
                          })
                       .layout([] {
                         LayoutStyle ls;
                         // Pinned to all four edges and taken out of the flow, the canvas has the
                         // toggle's own bounds and takes no room from the label. This relies on
                         // the toggle being relative.
                         ls.position = Position::Absolute;
                         ls.inset = {Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
                         return ls;
                       }()))
            .relative();
    if (on) std::move(toggle).bg(t.colors.accent);
    if (focused) std::move(toggle).border(Edges::all(1), t.colors.ring);
    std::move(root).child(std::move(toggle));
  }
  std::move(root).on_key_down(
      [stops, choose](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
        const Keystroke& k = e.keystroke;
        if (k.modifiers.any()) return;
        int step = k.key == "right" ? 1 : k.key == "left" ? -1 : 0;
        if (step == 0) return;
        int n = static_cast<int>(stops->size());
        for (int i = 0; i < n; ++i) {
          if (!w.is_focused((*stops)[i].focus)) continue;
          cx.stop_propagation();
          // Adding n keeps the sum from going negative: with three toggles, left from the first
          // gives (0 - 1 + 3) % 3 = 2, the last.
          int next = (i + step + n) % n;  // round the ends, as radios go
          w.focus((*stops)[next].focus);
          // An arrow key chooses as well as moving the focus, with no Enter needed. When no toggle
          // has the focus, the loop ends and the key propagates.
          if (*choose) (*choose)((*stops)[next].value, w, cx.app());
          return;
        }
      });
  Record r;
  r.id = id_;
  r.kind = "toggle-group";
  r.value = chosen_label;
  report(std::move(r));
  return root;
}

}  // namespace ui::kit
