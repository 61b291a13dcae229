/*
 * Keeps a stack of modal dialogs per window and draws them over the content. Opening runs the
 * builder once to learn its callbacks, pushes the dialog and moves the keyboard to its trap; each
 * frame then runs the builder again for a fresh element tree and fresh callbacks. Confirm and
 * cancel act on the top of the stack, ask the dialog's callback for leave, and end in
 * close_dialog, which restores the keyboard. Builders therefore run many times and must be
 * repeatable.
 */
#include "ui/kit/dialog.hpp"

#include <algorithm>
#include <utility>

#include "ui/app.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {
namespace {

// Builds the dialog once outside a frame to learn its callbacks.
void refresh_callbacks(OpenDialog& d, Window& window, App& app) {
  // Lets a dialog be confirmed or cancelled before its first frame. The content built here is
  // thrown away.
  Dialog built = d.build(Dialog{}, window, app);
  d.on_ok = std::move(built.on_ok);
  d.on_cancel = std::move(built.on_cancel);
  d.on_close = std::move(built.on_close);
  d.title = std::move(built.title);
}

// Moves the keyboard one tab stop on, skipping stops outside the dialog.
void cycle_focus(Window& window, App& app, const FocusHandle& trap, bool backwards) {
  // The bound ends the search when no tab stop lies inside the dialog; the keyboard then goes back
  // to the trap.
  for (int i = 0; i < 200; ++i) {
    bool moved = backwards ? window.focus().focus_previous(app) : window.focus().focus_next(app);
    if (!moved) break;
    // The trap itself is not accepted as a stop, because it is the box and not a control in it.
    if (window.contains_focused(trap) && !window.is_focused(trap)) return;
  }
  window.focus(trap);
}

AnyElement dialog_element(const std::shared_ptr<OpenDialog>& d, bool topmost, Window& window,
                          App& app) {
  // The callbacks are replaced on each frame so that they match what the builder last captured.
  // They are copied rather than moved, like the title, which is still read below.
  Dialog built = d->build(Dialog{}, window, app);
  d->on_ok = built.on_ok;
  d->on_cancel = built.on_cancel;
  d->on_close = built.on_close;
  d->title = built.title;
  d->laid_out = true;
  const Theme& t = theme(app);
  std::uint64_t id = d->id;

  Div title_row =
      div().flex_row().items(Align::Center).justify(Justify::SpaceBetween).gap(Length::px(8));
  if (!built.title.empty()) {
    std::move(title_row).child(
        div().id("dialog-title").text_size(16).font_weight(600).child(Text(built.title)));
  }
  if (built.close_button) {
    std::move(title_row).child(
        Button("dialog-close")
            .ghost()
            .xsmall()
            .icon("close")
            .box(20, 20)
            .accessible_label("Close")
            .on_click([](const ClickEvent&, Window& w, App& a) { cancel_dialog(w, a); }));
  }
  // Occluding and stopping mouse presses here keeps a press inside the box from reaching the layer
  // behind it, whose handler would cancel the dialog.
  Div box = div()
                .id("dialog")
                .key_context("Dialog")
                .track_focus(d->trap)
                .w(Length::px(built.width))
                .max_w(Length::fraction(0.95f))
                .flex_col()
                .gap(Length::px(12))
                .p(Length::px(16))
                .bg(t.colors.background)
                .text_color(t.colors.foreground)
                .text_size(14)
                .border(Edges::all(1), t.colors.input)
                .rounded(8)
                .occlude()
                .stop_mouse_down_propagation();
  if (t.shadows) {
    std::move(box).shadow({BoxShadow{Hsla{0, 0, 0, 0.2f}, {0, 8}, 24, 0}});
  }
  FocusHandle trap = d->trap;
  std::move(box)
      .on_action<Confirm>([](const Confirm&, Window& w, App& a) { confirm_dialog(w, a); })
      .on_action<Cancel>([](const Cancel&, Window& w, App& a) { cancel_dialog(w, a); })
      .capture_key_down([trap](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
        // Tab is caught in the capture phase, ahead of the focused control, so the keyboard cannot
        // leave the dialog. Shift reverses the direction; Tab with control, alt or the platform
        // key is left for others.
        const Keystroke& k = e.keystroke;
        if (k.key != "tab") return;
        Modifiers m = k.modifiers;
        if (m.platform || m.control || m.alt) return;
        cx.stop_propagation();
        cycle_focus(w, cx.app(), trap, m.shift);
      })
      .on_key_down(
          [keyboard = built.keyboard](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
            const Keystroke& k = e.keystroke;
            if (k.modifiers.any()) return;
            // The keyboard flag governs Escape alone in this handler; Enter confirms either way.
            if (k.key == "escape" && keyboard) {
              cx.stop_propagation();
              cancel_dialog(w, cx.app());
            } else if (k.key == "enter") {
              cx.stop_propagation();
              confirm_dialog(w, cx.app());
            }
          });
  if (!built.title.empty() || built.close_button) std::move(box).child(std::move(title_row));
  if (built.content) std::move(box).child(div().flex_col().child(std::move(built.content)));
  if (!built.footer.empty()) {
    std::move(box).child(div()
                             .id("dialog-footer")
                             .flex_row()
                             .justify(Justify::End)
                             .gap(Length::px(8))
                             .children(std::move(built.footer)));
  }

  Size viewport = window.viewport_size();
  Div layer = div()
                  .id("dialog-layer-" + std::to_string(id))
                  .absolute()
                  .top(Length::px(0))
                  .left(Length::px(0))
                  .w(Length::px(viewport.width))
                  .h(Length::px(viewport.height))
                  .flex_col()
                  .items(Align::Center)
                  .justify(Justify::Center)
                  .occlude();
  // Only the topmost dialog tints the window, so stacked dialogs do not darken it several times
  // over.
  if (built.overlay && topmost) std::move(layer).bg(t.colors.overlay);
  bool closable = built.overlay_closable;
  std::move(layer).on_mouse_down(MouseButton::Left,
                                 [closable](const MouseDownEvent&, Window& w, App& a) {
                                   if (closable) cancel_dialog(w, a);
                                 });
  return std::move(layer).child(std::move(box));
}

}  // namespace

// Each action is looked up before it is added, so calling this again does not register one twice.
void register_actions(ActionRegistry& registry) {
  if (!registry.find(Confirm::kName)) {
    registry.add(unit_action<Confirm>("Confirms the dialog or the highlighted row"));
  }
  if (!registry.find(Cancel::kName)) {
    registry.add(unit_action<Cancel>("Cancels the dialog, menu or list"));
  }
  if (!registry.find(InputEscape::kName)) {
    registry.add(unit_action<InputEscape>("Leaves the text field"));
  }
}

// The order matters: the current focus is saved before the trap takes it, and the callbacks are
// known before the dialog becomes the top one. Returns the id that close_dialog expects.
std::uint64_t open_dialog(Window& window, App& app, DialogBuilder build) {
  WindowKit& kit = window_kit(window, app);
  auto d = std::make_shared<OpenDialog>();
  d->id = kit.next_dialog++;
  d->build = std::move(build);
  d->previous_focus = window.focus().focused();
  refresh_callbacks(*d, window, app);
  kit.dialogs.push_back(d);
  window.focus(d->trap);
  window.refresh();
  return d->id;
}

bool has_open_dialog(const Window& window, App& app) {
  return !window_kit(window, app).dialogs.empty();
}

std::size_t open_dialog_count(const Window& window, App& app) {
  return window_kit(window, app).dialogs.size();
}

std::shared_ptr<OpenDialog> top_dialog(const Window& window, App& app) {
  WindowKit& kit = window_kit(window, app);
  return kit.dialogs.empty() ? nullptr : kit.dialogs.back();
}

bool focus_in_dialog(const Window& window, App& app) {
  auto d = top_dialog(window, app);
  return d && window.contains_focused(d->trap);
}

bool confirm_dialog(Window& window, App& app) {
  auto d = top_dialog(window, app);
  if (!d) return false;
  // A copy is called, because drawing the dialog replaces d->on_ok and could otherwise destroy the
  // function while it runs.
  auto ok = d->on_ok;
  // Returning false keeps the dialog open, and a dialog without a callback simply closes. Closing
  // by id below stays correct if the callback opened another dialog on top or already closed this
  // one.
  if (ok && !ok(window, app)) return false;
  close_dialog(window, app, d->id);
  return true;
}

bool cancel_dialog(Window& window, App& app) {
  auto d = top_dialog(window, app);
  if (!d) return false;
  auto cancel = d->on_cancel;
  if (cancel && !cancel(window, app)) return false;
  close_dialog(window, app, d->id);
  return true;
}

// Closes without asking on_ok or on_cancel, and works for a dialog anywhere in the stack. An
// unknown id does nothing, so a second close does not run on_close again.
void close_dialog(Window& window, App& app, std::uint64_t id) {
  WindowKit& kit = window_kit(window, app);
  auto it = std::find_if(kit.dialogs.begin(), kit.dialogs.end(),
                         [id](const auto& d) { return d->id == id; });
  if (it == kit.dialogs.end()) return;
  // Holds the dialog alive past the erase; its trap, saved focus and on_close are still needed.
  std::shared_ptr<OpenDialog> d = *it;
  kit.dialogs.erase(it);
  // The keyboard moves only if it was inside this dialog. It goes to the element focused before
  // opening if the last frame still tracked it, else to the dialog now on top, else nowhere.
  if (window.contains_focused(d->trap)) {
    std::optional<FocusHandle> previous;
    if (d->previous_focus) previous = focus_handle_of(window, *d->previous_focus);
    if (previous) {
      window.focus(*previous);
    } else if (!kit.dialogs.empty()) {
      window.focus(kit.dialogs.back()->trap);
    } else {
      window.blur();
    }
  }
  window.refresh();
  // Runs last, when the stack and focus are settled, so a dialog opened from here keeps the focus
  // it takes.
  if (d->on_close) d->on_close(window, app);
}

AnyElement render_dialogs(Window& window, App& app) {
  WindowKit& kit = window_kit(window, app);
  // Iterates over a copy because the builders run inside the loop and may open or close dialogs,
  // which changes the kit's own list.
  std::vector<std::shared_ptr<OpenDialog>> dialogs = kit.dialogs;
  // Placed at the window's origin so that the dialogs' layers cover the whole window.
  Div layer = div().absolute().top(Length::px(0)).left(Length::px(0));
  for (std::size_t i = 0; i < dialogs.size(); ++i) {
    bool topmost = i + 1 == dialogs.size();
    // Priorities follow the stack, so three dialogs get 100, 101 and 102 from oldest to newest.
    std::move(layer).child(
        deferred(dialog_element(dialogs[i], topmost, window, app), 100 + static_cast<int>(i)));
    // Dialogs are not components, so their record is filed directly. This follows dialog_element,
    // which has just refreshed the title.
    Record r;
    r.id = "dialog-" + std::to_string(dialogs[i]->id);
    r.kind = "dialog";
    r.label = dialogs[i]->title;
    r.selected = true;
    r.focused = window.contains_focused(dialogs[i]->trap);
    record(window, app, std::move(r));
  }
  return layer;
}

AnyElement Root::render(Window& window, App& app) {
  const Theme& t = theme(app);
  // Set before the dialogs are built and the content is laid out, so both use the current theme's
  // size in this frame.
  window.set_rem_size(t.rem_size);
  return div()
      .id("kit-root")
      .size_full()
      .relative()
      .font_family(t.font_family)
      .text_color(t.colors.foreground)
      .child(std::move(content_))
      .child(render_dialogs(window, app));
}

}  // namespace ui::kit
