/*
 * Builds the sheet's elements and brings the keyboard to its button once they have been laid out.
 * `open` hands `build` to the kit, then queues `focus_step` through `focus_start_writing`; the
 * step queues itself again the same way until the sheet has a layout. The key table runs from
 * `key_rows`, which names actions, through `KeyRow::keys`, which finds their keystrokes in the
 * keymap, to `welcome_row`, which draws them. Choices leave through `settings`, and the next
 * `build` reads the telemetry one back from there.
 */
#include "app/welcome.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/keymap.hpp"
#include "app/settings.hpp"
#include "app/settings/choose.hpp"
#include "app/switch.hpp"
#include "canvas/document/keys.hpp"
#include "ui/element.hpp"
#include "ui/keymap.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/key_caps.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"

namespace quenna_app::welcome {

namespace {

namespace page_keys = quenna_canvas::document::keys;
using ui::Length;

// At most this many steps back through the tab order in search of the sheet.
constexpr int kMostFocusMoves = 100;

// One default-made action per type, in the order the types are written, boxed so that a row can
// hold different types in one vector: `CycleNext, CyclePrevious` gives two entries, next first.
template <class... A>
std::vector<std::shared_ptr<const ui::Action>> boxed_actions() {
  return {std::make_shared<const A>()...};
}

// Finds the handle by comparing addresses. A deferred callback needs the handle: it can be looked
// up later and found gone, where a reference would dangle.
std::optional<ui::WindowHandle> handle_of(const ui::Window& window, ui::App& app) {
  for (const ui::WindowHandle& handle : ui::window_handles(app)) {
    if (ui::find_window(app, handle) == &window) return handle;
  }
  return std::nullopt;
}

ui::AnyElement welcome_row(const KeyRow& row, std::size_t index, ui::Window& window,
                           const ui::kit::Theme& theme) {
  ui::Div keys = ui::div().flex_row().items(ui::Align::Center).gap(Length::px(6)).flex_none();
  for (ui::Keystroke& keystroke : row.keys(window)) {
    // `keystroke` may be moved from, as `row.keys` returned a fresh vector. The result of `child`
    // is dropped, so the loop counts on it changing `keys` in place.
    std::move(keys).child(ui::kit::KeyCaps(std::move(keystroke)));
  }
  return ui::div()
      .id(fmt::format("welcome-keys-{}", index))
      .flex_col()
      .gap(Length::px(2))
      .child(ui::div()
                 .flex_row()
                 .items(ui::Align::Center)
                 .justify(ui::Justify::SpaceBetween)
                 .gap(Length::px(12))
                 .child(ui::div().font_weight(500).child(ui::Text(std::string(row.title))))
                 .child(std::move(keys)))
      .child(ui::div()
                 .text_size(12)
                 .text_color(theme.colors.muted_foreground)
                 .child(ui::Text(std::string(row.note))));
}

void focus_step(const ui::WindowHandle& handle, ui::App& app) {
  // Looked up anew on each frame, since the window may have closed after the step was queued.
  ui::Window* window = ui::find_window(app, handle);
  if (window == nullptr) return;
  std::shared_ptr<ui::kit::OpenDialog> sheet = ui::kit::top_dialog(*window, app);
  if (!sheet) return;
  if (!sheet->laid_out) {
    focus_start_writing(*window, app);
    return;
  }
  // Backwards, the sheet's first tab stop is its last: the button after the switch.
  const std::optional<ui::FocusId> began = window->focus().focused();
  // Stops when no move can be made, when the focus is inside the sheet, or when it is back where
  // it began. The bound ends a walk that meets none of these, as when nothing was focused at first
  // and there is no starting place to come back to.
  for (int moves = 0; moves < kMostFocusMoves; ++moves) {
    if (!window->focus().focus_previous(app)) return;
    if (window->contains_focused(sheet->trap)) return;
    if (window->focus().focused() == began) return;
  }
}

}  // namespace

// The lookup uses a stack of the page's context alone, so it gives the page's bindings even while
// the sheet is open. Skipped actions leave no gap: of two actions with the first unbound, the
// result is one keystroke, so its indexes need not match those of `actions`.
std::vector<ui::Keystroke> KeyRow::keys(ui::Window& window) const {
  std::vector<ui::Keystroke> out;
  const ui::KeyContext context(kKeyContext);
  const std::span<const ui::KeyContext> stack(&context, 1);
  const ui::Keymap& keymap = window.app().keymap();
  for (const std::shared_ptr<const ui::Action>& action : actions) {
    const ui::KeyBinding* binding = keymap.highest_precedence_binding(*action, stack);
    if (binding == nullptr || binding->keystrokes.empty()) continue;
    // A binding of several keystrokes is shown by its first.
    out.push_back(keymap::as_pressed(binding->keystrokes.front()));
  }
  return out;
}

// A title such as "Next / previous take" relies on its actions being listed in that same order.
// The views point to string literals, so rows may be copied and kept.
std::vector<KeyRow> key_rows() {
  std::vector<KeyRow> rows;
  rows.push_back({"Add a take", boxed_actions<page_keys::Fork>(),
                  "Select some words, or put the cursor in a take."});
  rows.push_back({"Next / previous take",
                  boxed_actions<page_keys::CycleNext, page_keys::CyclePrevious>(),
                  "Cursor in a take. Changes which one shows."});
  rows.push_back({"Next / previous set of takes",
                  boxed_actions<page_keys::NextFork, page_keys::PreviousFork>(),
                  "From anywhere. Moves the cursor to it."});
  rows.push_back({"Stack takes", boxed_actions<page_keys::StackTakes>(),
                  "Cursor in a take. Lists every take beside the page."});
  rows.push_back({"Compare side by side", boxed_actions<page_keys::Compare>(),
                  "Cursor in a take. Shows the page with another take in it."});
  rows.push_back({"Settle a take", boxed_actions<page_keys::Collapse>(),
                  "Cursor in a take. Keeps the one showing and deletes the rest."});
  return rows;
}

ui::kit::Dialog build(ui::kit::Dialog dialog, ui::Window& window, ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  // Modal: a veil behind, a press on the veil does nothing, Escape cancels.
  dialog.overlay = true;
  dialog.overlay_closable = false;
  dialog.keyboard = true;

  ui::Div table = ui::div().flex_col().gap(Length::px(10));
  const std::vector<KeyRow> rows = key_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::move(table).child(welcome_row(rows[i], i, window, theme));
  }
  // A choice never made shows as on; drawing the switch writes nothing.
  const bool sending = settings::current(app).telemetry.value_or(true);
  ui::AnyElement content =
      ui::div()
          .flex_col()
          .gap(Length::px(16))
          .child(ui::div().child(ui::Text(std::string(kDescription))))
          .child(std::move(table))
          // The sheet draws the sentence; the switch carries it as its name only.
          .child(ui::div()
                     .flex_row()
                     .items(ui::Align::Center)
                     .gap(Length::px(8))
                     .child(Switch("welcome-telemetry")
                                .state(sending)
                                .accessible_name(std::string(kTelemetry))
                                .on_click([](bool on, ui::Window&, ui::App& a) {
                                  settings::choose_telemetry(a, on);
                                }))
                     .child(ui::div().flex_1().min_w(Length::px(0)).child(
                         ui::Text(std::string(kTelemetry)))));

  std::vector<ui::AnyElement> footer;
  footer.emplace_back(ui::kit::Button("start-writing")
                          .label(std::string(kStartWriting))
                          .primary()
                          .on_click([](const ui::ClickEvent&, ui::Window& w, ui::App& a) {
                            // The direct call runs only when the dispatch returns false, so one
                            // click does not confirm twice.
                            if (!w.dispatch_action(ui::kit::Confirm{})) {
                              ui::kit::confirm_dialog(w, a);
                            }
                          }));
  dialog = std::move(dialog)
               .with_width(kWidth)
               .with_title(std::string(kTitle))
               .with_content(std::move(content))
               .with_footer(std::move(footer));
  dialog.on_close = [](ui::Window&, ui::App& a) { settings::choose_show_welcome(a, false); };
  return dialog;
}

void open(ui::Window& window, ui::App& app) {
  ui::kit::open_dialog(window, app, build);
  focus_start_writing(window, app);
}

void focus_start_writing(ui::Window& window, ui::App& app) {
  std::optional<ui::WindowHandle> handle = handle_of(window, app);
  if (!handle) return;
  // Captures the handle by value, as the window may be gone when the frame comes.
  app.on_next_frame([where = *handle](ui::App& a) { focus_step(where, a); });
  window.refresh();
}

}  // namespace quenna_app::welcome
