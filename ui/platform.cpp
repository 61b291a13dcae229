/*
 * Holds the parts of the desktop interface that work without a specific backend: building menu
 * items, finding the shortcut to show for an action, default service methods and opening a URI.
 * The default prompts call their answer function before returning, with no value or with
 * `Unavailable`, so a caller must be ready for it to run inside the call.
 */
#include "ui/platform.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// POSIX leaves this declaration to the program; it hands our environment to the spawned process.
extern char** environ;

namespace ui {

std::string_view message(PlatformError error) {
  switch (error) {
    case PlatformError::Unavailable:
      return "the desktop offers no such service here";
    case PlatformError::Failed:
      return "the desktop reported an error";
  }
  return "the desktop reported an error";
}

MenuItem MenuItem::action_item(std::string label, const Action& action,
                               std::optional<MenuRole> role, bool checked) {
  MenuItem item;
  item.kind = Kind::Action;
  item.label = std::move(label);
  // Shared ownership lets copies of the item refer to one action.
  item.action = std::shared_ptr<const Action>(action.boxed_clone());
  item.role = role;
  item.checked = checked;
  return item;
}

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = Kind::Submenu;
  item.label = std::move(label);
  item.items = std::move(items);
  return item;
}

MenuItem MenuItem::services(std::string label) {
  MenuItem item;
  item.kind = Kind::Services;
  item.label = std::move(label);
  return item;
}

// Walks from the highest rank down and returns the first match without a context. Failing that, it
// returns the highest-ranked match that has one. Bindings of several keystrokes are skipped, since
// only one can be returned.
std::optional<Keystroke> menu_keystroke(const Keymap& keymap, const Action& action) {
  const KeyBinding* found = nullptr;
  const auto& bindings = keymap.bindings();
  // Later bindings rank above earlier ones.
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
    if (it->keystrokes.size() != 1 || !it->action || !it->action->equals(action)) continue;
    if (!it->context) return it->keystrokes.front();
    if (found == nullptr) found = &*it;
  }
  if (found == nullptr) return std::nullopt;
  return found->keystrokes.front();
}

void PlatformWindow::prompt(const PromptOptions&, PromptAnswer answer) {
  if (answer) answer(std::nullopt);
}

void Platform::prompt_for_paths(const PathPromptOptions&, PathsAnswer answer) {
  if (answer) answer(std::unexpected(PlatformError::Unavailable));
}

void Platform::prompt_for_new_path(const std::filesystem::path&, std::string_view,
                                   NewPathAnswer answer) {
  if (answer) answer(std::unexpected(PlatformError::Unavailable));
}

void Platform::set_menus(std::vector<Menu>, const Keymap&) {}

void Platform::on_menu_action(std::function<void(const Action&)>) {}

std::expected<void, PlatformError> Platform::open_uri(std::string_view uri) {
  // An argument vector, never a shell: the URI cannot become a command. A leading "-" would
  // read as an option.
  if (uri.empty() || uri.front() == '-') return std::unexpected(PlatformError::Failed);
  std::string program = "xdg-open";
  std::string argument(uri);
  // The pointers refer to the two strings above, which must outlive the spawn call; the null ends
  // the list.
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return std::unexpected(PlatformError::Failed);
  }
  // Blocks until the program exits, which also reaps it. Death by a signal counts as failure, like
  // a nonzero exit code.
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(PlatformError::Failed);
  }
  return {};
}

}  // namespace ui
