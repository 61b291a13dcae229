/*
 * Opens document windows, keeps the global list that pairs each with its shell, and sends
 * delivered files and close requests to the right shell. `open` builds a window and ends by
 * calling `remember`; `roster` reads the list back, checked against the toolkit's own windows, and
 * `still_open` narrows it further. `hand_over` picks its target from that narrowed list and
 * otherwise has a new window opened. The list holds shells weakly, while the `Open` values given
 * out hold them strongly.
 */
#include "app/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/appearance.hpp"
#include "app/document.hpp"
#include "app/menus.hpp"
#include "app/platform/host.hpp"
#include "app/shell.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::window {
namespace {

// The open command of the shell in `window`.
void open_a_quenna_in(ui::App& app, const Open& open, const std::filesystem::path& path) {
  ui::Window* window = ui::find_window(app, open.window);
  if (window == nullptr) return;
  open.shell.update(app, [&](shell::Shell& s, ui::Context<shell::Shell>& cx) {
    s.open_a_quenna(path, *window, cx);
  });
}

bool should_close_for(ui::App& app, const ui::Entity<shell::Shell>& shell, ui::Window& window,
                      shell::CloseReason reason) {
  // A shell already closing answers yes at once, so it is not asked a second time.
  if (shell.read(app).closing) return true;
  return shell.update(app, [&](shell::Shell& s, ui::Context<shell::Shell>& cx) {
    return s.should_close_for(reason, window, cx);
  });
}

// The components of a path as written: repeated and trailing separators and "." other than a
// leading one left out; a leading separator is a component of its own.
std::vector<std::string_view> components_of(std::string_view path) {
  // The views point into `path`, which must outlive them. "/a//b/./c/" gives "/", "a", "b", "c":
  // the empty parts and the inner "." are dropped. "./a" keeps its ".", as nothing stands before
  // it, and so differs from "a".
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || out.empty())) out.push_back(part);
    start = end + 1;
  }
  return out;
}

// None for an active window that is not a document's, such as the settings window, and for one
// whose shell is closing.
std::optional<Open> in_still_open(ui::App& app, const ui::WindowHandle& window) {
  std::vector<Open> open = still_open(app);
  auto found = std::ranges::find(open, window, &Open::window);
  if (found == open.end()) return std::nullopt;
  return std::move(*found);
}

// Opens `path` in a window of its own, as the start-up does; a failure goes to standard error,
// there being no window to show it in.
void open_in_new_window(ui::App& app, const std::filesystem::path& path, bool scripted) {
  auto read = document::OpenDocument::read(path);
  if (!read) {
    std::fputs(fmt::format("quenna: {}\n", read.error().message()).c_str(), stderr);
    return;
  }
  // Taken before the maker below moves `*read` into the shell. Because of that move the maker must
  // not run twice.
  std::optional<std::string> notice = read->notice_text();
  auto opened = open(app, scripted, [&](ui::Window& window, ui::App& a) {
    return shell::new_shell(std::move(*read), notice, scripted, window, a);
  });
  if (!opened) std::fputs("quenna: could not open a window for this quenna\n", stderr);
}

}  // namespace

std::optional<ui::WindowHandle> active_window(ui::App& app) {
  const std::vector<ui::WindowHandle> handles = ui::window_handles(app);
  if (ui::Platform* platform = ui::kit::platform(app)) {
    // The desktop's id counts only when the toolkit lists that window; otherwise the windows
    // themselves are asked.
    if (std::optional<std::uint64_t> id = platform->active_window_id()) {
      auto found = std::ranges::find(handles, *id, &ui::WindowHandle::id);
      if (found != handles.end()) return *found;
    }
  }
  for (const ui::WindowHandle& handle : handles) {
    ui::Window* window = ui::find_window(app, handle);
    if (window != nullptr && window->is_active()) return handle;
  }
  return std::nullopt;
}

// Builds a new list, since the held one is const and is replaced whole. A window already listed is
// not looked for, so each is to be remembered once.
void remember(ui::App& app, const ui::WindowHandle& window, const ui::Entity<shell::Shell>& shell) {
  Windows next;
  if (const Windows* held = app.try_global<Windows>()) {
    for (const Entry& entry : held->entries) {
      if (entry.shell.upgrade()) next.entries.push_back(entry);
    }
  }
  next.entries.push_back(Entry{window, shell.downgrade()});
  app.set_global(std::move(next));
}

// A shell can outlive its closed window when something else holds it, so the toolkit's list is
// checked as well as the weak reference. The result should not be kept for long, or it would
// itself keep the shells alive.
std::vector<Open> roster(ui::App& app) {
  std::vector<Open> out;
  const Windows* held = app.try_global<Windows>();
  if (held == nullptr) return out;
  const std::vector<ui::WindowHandle> open = ui::window_handles(app);
  for (const Entry& entry : held->entries) {
    if (std::ranges::find(open, entry.window) == open.end()) continue;
    if (std::optional<ui::Entity<shell::Shell>> shell = entry.shell.upgrade()) {
      out.push_back(Open{entry.window, std::move(*shell)});
    }
  }
  return out;
}

std::vector<Open> still_open(ui::App& app) {
  std::vector<Open> out = roster(app);
  // The order is kept, so the front is the oldest window, the one `hand_over` takes as its last
  // choice among open ones.
  std::erase_if(out, [&](const Open& open) { return open.shell.read(app).closing; });
  return out;
}

std::vector<ui::Entity<shell::Shell>> shells(ui::App& app) {
  std::vector<ui::Entity<shell::Shell>> out;
  for (Open& open : roster(app)) out.push_back(std::move(open.shell));
  return out;
}

bool the_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Comparing the text first needs no file to exist: "/n/a" and "/n/./a" match at once.
  // "/n/x/../a" can match "/n/a" only through `canonical`, which follows links and fails when the
  // path is missing.
  if (components_of(a.native()) == components_of(b.native())) return true;
  std::error_code error;
  const std::filesystem::path resolved_a = std::filesystem::canonical(a, error);
  if (error) return false;
  const std::filesystem::path resolved_b = std::filesystem::canonical(b, error);
  if (error) return false;
  return components_of(resolved_a.native()) == components_of(resolved_b.native());
}

void hand_over(ui::App& app, const std::filesystem::path& path,
               const ui::WindowHandle& fallback_window,
               const ui::WeakEntity<shell::Shell>& /*fallback_shell*/, bool scripted) {
  if (std::optional<ui::WindowHandle> active = active_window(app)) {
    if (std::optional<Open> open = in_still_open(app, *active)) {
      open_a_quenna_in(app, *open, path);
      return;
    }
  }
  // The fallback goes through the open command too, which asks before it replaces an edited
  // or saved document; a file delivered after the fallback has closed is never dropped.
  if (std::optional<Open> open = in_still_open(app, fallback_window)) {
    open_a_quenna_in(app, *open, path);
    return;
  }
  std::vector<Open> open = still_open(app);
  if (!open.empty()) {
    open_a_quenna_in(app, open.front(), path);
    return;
  }
  open_in_new_window(app, path, scripted);
}

void ask_before_closing(ui::App& app, const ui::Entity<shell::Shell>& shell,
                        const ui::WindowHandle& window) {
  ui::Window* found = ui::find_window(app, window);
  if (found == nullptr) return;
  // Held weakly: a closed window lingers until the next one is kept, and a shell it kept
  // alive would count as a live sibling, letting the last window close without saving.
  found->set_should_close([weak = shell.downgrade()](ui::Window& w, ui::App& a) {
    std::optional<ui::Entity<shell::Shell>> held = weak.upgrade();
    // With the shell gone there is nothing left to ask, and the window may close. Otherwise `held`
    // keeps the shell alive while it is asked.
    if (!held) return true;
    return should_close_for(a, *held, w, shell::CloseReason::Window);
  });
}

Options options(bool scripted, ui::Bounds bounds) {
  Options out;
  out.toolkit.bounds = bounds;
  out.toolkit.title = "Quenna";
  out.toolkit.focus = !scripted;
  return out;
}

ui::Bounds new_window_bounds(ui::App& app) {
  const MainDisplay* held = app.try_global<MainDisplay>();
  const ui::Bounds display = held != nullptr ? held->bounds : MainDisplay{}.bounds;
  // On the default display the first window sits at x = (1920 - 1100) / 2 = 410 and y = (1080 -
  // 760) / 2 = 160; with two windows already open the shift is 72, giving 482 and 232.
  const float shift = kCascade * static_cast<float>(ui::window_handles(app).size());
  return ui::Bounds{display.x + (display.width - kWindowWidth) / 2 + shift,
                    display.y + (display.height - kWindowHeight) / 2 + shift, kWindowWidth,
                    kWindowHeight};
}

std::optional<Open> open(ui::App& app, bool scripted, const ShellMaker& make) {
  ui::Platform* platform = ui::kit::platform(app);
  if (platform == nullptr) return std::nullopt;
  const Options made = options(scripted, new_window_bounds(app));
  std::optional<ui::Entity<shell::Shell>> shell;
  // The appearance token lives in the window's closing callback, which the window keeps for
  // as long as it exists.
  auto token = std::make_shared<std::shared_ptr<void>>();
  // `shell` is filled by the builder while the window is being opened, and the lines below depend
  // on it. The closing callback is handed over before the window can be observed, so it holds an
  // outer pointer whose inner one is set afterwards.
  ui::WindowHandle handle = ui::open_window<shell::Shell>(
      app, *platform, made.toolkit,
      [&](ui::Window& window, ui::App& a) {
        shell = make(window, a);
        return *shell;
      },
      [token](ui::Window&, ui::App&) {});
  menus::bind_commands(*shell, handle, app);
  if (ui::Window* window = ui::find_window(app, handle)) {
    *token = appearance::observe(app, *window);
    platform::host::keep_content_view_out_of_responder_chain(*window);
  }
  if (!scripted) ask_before_closing(app, *shell, handle);
  // Comes last, so that `roster` and `hand_over` cannot pick the window until it is fully set up.
  remember(app, handle, *shell);
  return Open{handle, *shell};
}

}  // namespace quenna_app::window
