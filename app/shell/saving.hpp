#pragma once

// Saving a window's document: Save, Save As, the save panel, the write to a chosen path and the
// quiet write to the document's own file. The `Shell` operations are declared with the shell
// (app/shell.hpp) and defined in saving.cpp.
//
// The panels and the closing prompt go through `Panels` when a test installs it, else through
// the platform. Their answers may come at once or later; either way they are handled after the
// current update, never inside it.
//
// Runs on the UI thread.

#include <filesystem>
#include <functional>
#include <string_view>

#include "ui/app.hpp"
#include "ui/platform.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {

// Stand-ins for the desktop's panels and window prompt, an application global; a member left
// empty falls back to the platform.
struct Panels {
  std::function<void(const std::filesystem::path& folder, std::string_view name,
                     ui::NewPathAnswer answer)>
      new_path;
  std::function<void(const ui::PathPromptOptions& options, ui::PathsAnswer answer)> paths;
  std::function<void(const ui::WindowHandle& window, const ui::PromptOptions& options,
                     ui::PromptAnswer answer)>
      prompt;
};

namespace panels {

// The save panel on `folder` offering `name`.
void ask_for_new_path(ui::App& app, const std::filesystem::path& folder, std::string_view name,
                      ui::NewPathAnswer answer);
// The open panel.
void ask_for_paths(ui::App& app, const ui::PathPromptOptions& options, ui::PathsAnswer answer);
// A prompt over `window`; none at once when the window is gone.
void ask(ui::App& app, const ui::WindowHandle& window, const ui::PromptOptions& options,
         ui::PromptAnswer answer);

}  // namespace panels

}  // namespace quenna_app::shell
