#pragma once

// The desktop's own panels and prompts: open and folder panels and the save panel
// (GtkFileChooserNative, so a desktop portal is used where there is one), and prompts with
// buttons (GtkMessageDialog). Each answer runs exactly once, on the UI thread, when the user
// is done.

#include <gtk/gtk.h>

#include <filesystem>
#include <string_view>

#include "ui/platform.hpp"

namespace ui::gtk {

// An open panel (or a folder panel, when only directories are allowed) over `parent`.
void show_open_panel(GtkWindow* parent, const PathPromptOptions& options, PathsAnswer answer);
// A save panel over `parent`, in `directory` (the desktop's choice when empty), offering
// `suggested_name`.
void show_save_panel(GtkWindow* parent, const std::filesystem::path& directory,
                     std::string_view suggested_name, NewPathAnswer answer);
// A prompt over `parent`; returns its dialog, which destroys itself once answered.
GtkWidget* show_prompt(GtkWindow* parent, const PromptOptions& options, PromptAnswer answer);

}  // namespace ui::gtk
