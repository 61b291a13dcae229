#pragma once

// The root view of a document window, as far as the window roster needs it: the document the
// window holds and its closing flag. The window shell proper replaces this file.

#include <cstdint>
#include <optional>
#include <string>

#include "app/document.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

namespace quenna_app::shell {

// Why a window is closing: this window alone, or every window because the application quits
// or restarts.
enum class CloseReason : std::uint8_t { Window = 0, Quitting = 1 };

class Shell {
 public:
  ui::AnyElement render(ui::Window& window, ui::Context<Shell>& cx);

  // The document the window holds.
  document::OpenDocument document;
  // The status message.
  std::optional<std::string> message;
  // Set once the window has agreed to close.
  bool closing = false;
  // The window belongs to a scripted run.
  bool scripted = false;
};

// The shell of a window being opened on `document`, `message` its first status message.
ui::Entity<Shell> new_shell(document::OpenDocument document, std::optional<std::string> message,
                            bool scripted, ui::Window& window, ui::App& app);

}  // namespace quenna_app::shell
