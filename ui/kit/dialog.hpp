#pragma once

// Dialogs (and sheets, which are dialogs on this platform): modal boxes over a window with a
// title, content, a footer, and Confirm and Cancel. The kit keeps each window's open dialogs;
// the owner gives a builder that the kit calls on every frame to configure the dialog anew.
//
// While a dialog is open the keyboard stays inside it (Tab and Shift+Tab cycle through its
// tab stops), Escape cancels it when its keyboard option is on, and the `Confirm` and
// `Cancel` actions reaching it confirm or cancel it. Closing gives the keyboard back to the
// element that had it before. The window's root must be a `Root` for dialogs to show.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/action.hpp"
#include "ui/focus.hpp"
#include "ui/keymap.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

// Confirms the dialog that holds the keyboard (its OK).
UI_UNIT_ACTION(Confirm, "kit::Confirm");
// Cancels the dialog, menu, popover or list that holds the keyboard.
UI_UNIT_ACTION(Cancel, "kit::Cancel");

// Adds the kit's actions to a registry.
void register_actions(ActionRegistry& registry);

// A dialog's configuration, made afresh by the owner's builder on every frame.
struct Dialog {
  std::string title;
  float width = 420;
  AnyElement content;
  std::vector<AnyElement> footer;
  bool overlay = true;            // a veil over the window behind the dialog
  bool overlay_closable = false;  // a press on the veil cancels the dialog
  bool keyboard = true;           // Escape cancels the dialog
  bool close_button = false;      // an × button in the title row
  // Confirm: answers whether the dialog closes (absent: it closes).
  std::function<bool(Window&, App&)> on_ok;
  // Cancel: answers whether the dialog closes (absent: it closes).
  std::function<bool(Window&, App&)> on_cancel;
  // Runs whenever the dialog closes, however it closed.
  std::function<void(Window&, App&)> on_close;

  Dialog with_title(std::string t) && {
    title = std::move(t);
    return std::move(*this);
  }
  Dialog with_width(float w) && {
    width = w;
    return std::move(*this);
  }
  Dialog with_content(AnyElement c) && {
    content = std::move(c);
    return std::move(*this);
  }
  Dialog with_footer(std::vector<AnyElement> f) && {
    footer = std::move(f);
    return std::move(*this);
  }
};

using DialogBuilder = std::function<Dialog(Dialog, Window&, App&)>;

// One open dialog of a window.
struct OpenDialog {
  std::uint64_t id = 0;
  DialogBuilder build;
  FocusHandle trap = FocusHandle::create();
  std::optional<FocusId> previous_focus;
  bool laid_out = false;  // drawn at least once, so its tab stops are known
  // The callbacks of the last build.
  std::function<bool(Window&, App&)> on_ok;
  std::function<bool(Window&, App&)> on_cancel;
  std::function<void(Window&, App&)> on_close;
  std::string title;
};

// The kit's state of one window.
struct WindowKit {
  std::vector<std::shared_ptr<OpenDialog>> dialogs;
  std::uint64_t next_dialog = 1;
  std::vector<Record> records;
  std::uint64_t records_frame = static_cast<std::uint64_t>(-1);
};

// Opens a dialog over `window` and gives it the keyboard; answers its id.
std::uint64_t open_dialog(Window& window, App& app, DialogBuilder build);
bool has_open_dialog(const Window& window, App& app);
std::size_t open_dialog_count(const Window& window, App& app);
// The topmost dialog, if any.
std::shared_ptr<OpenDialog> top_dialog(const Window& window, App& app);
// True when the keyboard is inside the topmost dialog.
bool focus_in_dialog(const Window& window, App& app);
// Runs the topmost dialog's Confirm (or Cancel); answers whether it closed.
bool confirm_dialog(Window& window, App& app);
bool cancel_dialog(Window& window, App& app);
// Closes the dialog `id` without asking it.
void close_dialog(Window& window, App& app, std::uint64_t id);

// The element of the open dialogs, drawn above everything else (used by `Root`).
AnyElement render_dialogs(Window& window, App& app);

// A window's root element: the content, with the open dialogs above it.
class Root : public Component {
 public:
  explicit Root(AnyElement content) : content_(std::move(content)) {}

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  AnyElement content_;
};

}  // namespace ui::kit
