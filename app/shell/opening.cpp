/*
 * Brings documents into windows and decides which window gets them. `open` asks for a path and
 * passes it to `open_a_quenna`, which stops if a window already holds that file, reuses this
 * window through `open_path` if it is untouched, and otherwise opens another one. `new_quenna`
 * opens a window with a numbered empty document. Usage is counted only once a document has been
 * opened, and failures are reported on the shell that asked.
 */
#include "app/shell/opening.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/shell.hpp"
#include "app/shell/saving.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/telemetry/counting.hpp"
#include "app/window.hpp"
#include "core/import.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {

namespace opening {

std::uint32_t first_free_number(const std::vector<std::uint32_t>& taken) {
  // Tries 1, 2, 3 and so on: {1, 2, 4} gives 3, and an empty list gives 1. Order and duplicates in
  // `taken` make no difference.
  std::uint32_t number = 1;
  while (std::ranges::find(taken, number) != taken.end()) ++number;
  return number;
}

std::uint32_t number_for_a_new_quenna(ui::App& app) {
  std::vector<std::uint32_t> taken;
  for (const window::Open& open : window::still_open(app)) {
    const document::OpenDocument& held = open.shell.read(app).document;
    // A document holds its number only while it has neither a path nor an import source. With
    // untitled 1 and 2 open, saving 1 gives it a path, and the next new document is number 1
    // again.
    if (!held.path && !held.imported_from) taken.push_back(held.number);
  }
  return first_free_number(taken);
}

}  // namespace opening

namespace {

void count_the_opening(ui::App& app, const std::filesystem::path& path) {
  using telemetry::counting::UsageEvent;
  // A path that an import reader exists for counts as an import, and the rest count as an ordinary
  // opening.
  telemetry::counting::count(app, quenna::import::reader_for(path) ? UsageEvent::DocumentImported
                                                                   : UsageEvent::DocumentOpened);
}

}  // namespace

void Shell::new_quenna(ui::Window&, ui::Context<Shell>& cx) {
  ui::WeakEntity<Shell> asking = cx.weak_entity();
  const bool run_scripted = scripted;
  // Put off until this update ends, because finding the number reads the open shells and this one
  // is borrowed until then. `scripted` is copied beforehand, since the shell may be gone when the
  // lambda runs.
  cx.defer([asking, run_scripted](ui::App& app) {
    document::OpenDocument fresh =
        document::OpenDocument::empty_numbered(opening::number_for_a_new_quenna(app));
    auto opened = window::open(app, run_scripted, [&](ui::Window& w, ui::App& a) {
      return new_shell(std::move(fresh), std::nullopt, run_scripted, w, a);
    });
    if (opened) {
      telemetry::counting::count(app, telemetry::counting::UsageEvent::DocumentCreated);
      return;
    }
    // The asking window may have closed in the meantime, and then there is no shell to report on.
    if (std::optional<ui::Entity<Shell>> shell = asking.upgrade()) {
      shell->update(app, [](Shell& s, ui::Context<Shell>& scx) {
        subscriptions::report(s, "could not open a window for the new quenna", scx);
      });
    }
  });
}

void Shell::open(ui::Window&, ui::Context<Shell>& cx) {
  ui::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
  options.prompt = "Open";
  ui::WeakEntity<Shell> weak = cx.weak_entity();
  ui::WindowHandle handle = window;
  ui::AsyncApp async = cx.app().to_async();
  panels::ask_for_paths(
      cx.app(), options,
      [weak, handle, async](
          std::expected<std::optional<std::vector<std::filesystem::path>>, ui::PlatformError>
              answer) {
        // A platform error, a cancelled panel and an empty list end the same way: nothing opens
        // and nothing is reported.
        if (!answer || !*answer || (*answer)->empty()) return;
        std::filesystem::path first = (*answer)->front();
        (void)async.update([&](ui::App& app) {
          // An answer may arrive while the shell is still being updated, for instance from a panel
          // that answers at once, so the opening waits until that is over.
          app.defer([weak, handle, first](ui::App& a) {
            std::optional<ui::Entity<Shell>> shell = weak.upgrade();
            ui::Window* found = ui::find_window(a, handle);
            // The shell and its window are looked up again because either may have gone while the
            // panel was up.
            if (!shell || found == nullptr) return;
            shell->update(a, [&](Shell& s, ui::Context<Shell>& scx) {
              s.open_a_quenna(first, *found, scx);
            });
          });
        });
      });
}

void Shell::open_a_quenna(const std::filesystem::path& path, ui::Window& window,
                          ui::Context<Shell>& cx) {
  // The file is already in this window, so it is not read again and unsaved edits stay.
  if (document.path && window::the_same_file(*document.path, path)) return;
  const ui::EntityId self = cx.entity_id();
  // The roster, not `still_open`: this shell is borrowed while it runs and is not read.
  for (const window::Open& other : window::roster(cx.app())) {
    if (other.shell.entity_id() == self) continue;
    const Shell& held = cx.read(other.shell);
    // A window that is closing does not count as holding the file, so the file can be opened
    // afresh.
    if (held.closing || !held.document.path || !window::the_same_file(*held.document.path, path)) continue;
    // A scripted window leaves the other one where it is instead of bringing it forward, but still
    // opens no second copy.
    if (scripted) return;
    if (ui::Window* found = ui::find_window(cx.app(), other.window)) {
      found->platform_window().activate();
    }
    return;
  }
  // Only an unedited document without a path gives up its window. An imported one that has not
  // been edited qualifies too, since it has no path yet.
  if (!edited && !document.path) {
    open_path(path, window, cx);
    return;
  }
  // Read before a window is made, so that a file that cannot be read leaves no empty window
  // behind.
  auto read = document::OpenDocument::read(path);
  if (!read) {
    subscriptions::report(*this, read.error().message(), cx);
    return;
  }
  std::optional<std::string> notice = read->notice_text();
  const bool run_scripted = scripted;
  auto opened = window::open(cx.app(), run_scripted, [&](ui::Window& w, ui::App& a) {
    return new_shell(std::move(*read), notice, run_scripted, w, a);
  });
  if (!opened) {
    subscriptions::report(*this, "could not open a window for this quenna", cx);
    return;
  }
  // Only the new window is counted here; `open_path` counts for itself when this window is reused.
  count_the_opening(cx.app(), path);
}

void Shell::open_path(const std::filesystem::path& path, ui::Window& window,
                      ui::Context<Shell>& cx) {
  auto read = document::OpenDocument::read(path);
  if (!read) {
    subscriptions::report(*this, read.error().message(), cx);
    return;
  }
  // The notice and the session are both taken from `*read` before it is moved into `show_session`.
  std::optional<std::string> notice = read->notice_text();
  quenna::session::Session session = read->session();
  show_session(std::move(*read), std::move(session), window, cx);
  begin_on_a_checkpoint(window, cx);
  count_the_opening(cx.app(), path);
  if (notice) subscriptions::report(*this, std::move(*notice), cx);
}

}  // namespace quenna_app::shell
