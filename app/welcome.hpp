#pragma once

// The welcome sheet: a dialog over the first window at start that names the program, says in
// one sentence what it is for, teaches the keys that handle takes (the keys bound at that
// moment), lets the writer switch the sending of usage data on or off, and starts writing.
// However it closes, "show_welcome" is written false, so that it greets only once.
//
// The sheet keeps nothing of its own: the kit calls `build` on every frame, and each call
// reads the key bindings and the settings of that moment.
//
// Runs on the UI thread.

#include <memory>
#include <string_view>
#include <vector>

#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/window.hpp"

namespace quenna_app::welcome {

inline constexpr std::string_view kTitle = "Welcome to Quenna";
inline constexpr std::string_view kDescription =
    "Quenna helps you write and rewrite without losing a take.";
inline constexpr std::string_view kTelemetry =
    "Help improve Vindle Quenna by sending anonymous usage data";
inline constexpr std::string_view kStartWriting = "Start writing";
// The key context whose bindings the rows show: the page's.
inline constexpr std::string_view kKeyContext = "Quenna";
inline constexpr float kWidth = 480;

// One row of the key table.
struct KeyRow {
  // What the keys do.
  std::string_view title;
  // The page actions whose keys the row shows, in order.
  std::vector<std::shared_ptr<const ui::Action>> actions;
  // Where the cursor must be, or what happens.
  std::string_view note;

  // The keys shown: for each action in order, the first keystroke of its highest-precedence
  // binding in the page's key context, as the keys to press; an action without one shows
  // nothing.
  std::vector<ui::Keystroke> keys(ui::Window& window) const;
};

// The six rows, in order.
std::vector<KeyRow> key_rows();

// The dialog's content, footer and close callback; the kit calls it on every frame.
ui::kit::Dialog build(ui::kit::Dialog dialog, ui::Window& window, ui::App& app);

// Opens the sheet over `window`, then `focus_start_writing`.
void open(ui::Window& window, ui::App& app);

// On the next frame, gives the keyboard to the sheet's last tab stop, "Start writing", by
// going backwards through the tab order; waits a frame more while the sheet has not been laid
// out, and does nothing once no dialog is open.
void focus_start_writing(ui::Window& window, ui::App& app);

}  // namespace quenna_app::welcome
