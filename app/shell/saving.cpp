/*
 * Saves the document and holds the panels that opening, saving and closing ask through. A save
 * that is asked for settles its target, then passes through `save_to`, which decides what is
 * counted, and `write_to`, which sets the message, down to `write`, which does the work.
 * `write_without_asking` calls `write` directly and stays quiet about a failure it has already
 * told. A failed `write` leaves the document's path, file and snapshot as they were, and
 * `failed_write` remembers the last failure on its own file.
 */
#include "app/shell/saving.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/restart.hpp"
#include "app/shell.hpp"
#include "app/shell/following.hpp"
#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"
#include "ui/kit/theme.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::shell {

namespace panels {

void ask_for_new_path(ui::App& app, const std::filesystem::path& folder, std::string_view name,
                      ui::NewPathAnswer answer) {
  // A function set in the `Panels` global goes before the platform's panel; one left empty falls
  // through to the platform. The other two askers follow the same order.
  if (const Panels* held = app.try_global<Panels>(); held != nullptr && held->new_path) {
    held->new_path(folder, name, std::move(answer));
    return;
  }
  if (ui::Platform* platform = ui::kit::platform(app)) {
    platform->prompt_for_new_path(folder, name, std::move(answer));
    return;
  }
  // With nobody to ask, the answer is still called, so a caller waiting to finish a close or a
  // quit gets its turn.
  answer(std::unexpected(ui::PlatformError::Unavailable));
}

void ask_for_paths(ui::App& app, const ui::PathPromptOptions& options, ui::PathsAnswer answer) {
  if (const Panels* held = app.try_global<Panels>(); held != nullptr && held->paths) {
    held->paths(options, std::move(answer));
    return;
  }
  if (ui::Platform* platform = ui::kit::platform(app)) {
    platform->prompt_for_paths(options, std::move(answer));
    return;
  }
  answer(std::unexpected(ui::PlatformError::Unavailable));
}

void ask(ui::App& app, const ui::WindowHandle& window, const ui::PromptOptions& options,
         ui::PromptAnswer answer) {
  if (const Panels* held = app.try_global<Panels>(); held != nullptr && held->prompt) {
    held->prompt(window, options, std::move(answer));
    return;
  }
  // This prompt belongs to a window and not to the application, so a window that is gone gives an
  // answer without a choice.
  if (ui::Window* found = ui::find_window(app, window)) {
    found->platform_window().prompt(options, std::move(answer));
    return;
  }
  answer(std::nullopt);
}

}  // namespace panels

namespace {

void print_failure(const std::string& message) {
  std::fputs(fmt::format("quenna: {}\n", message).c_str(), stderr);
}

// Equal component by component; a path never equals none.
bool same_path(const std::optional<std::filesystem::path>& saved,
               const std::filesystem::path& target) {
  // Compares the texts without looking at the disk: "a/./b" equals "a/b", but a link and the file
  // it points to are different paths.
  return saved && saved->lexically_normal() == target.lexically_normal();
}

}  // namespace

void Shell::save(ui::Window& window, ui::Context<Shell>& cx) {
  if (!document.path) {
    ask_where_to_save(std::nullopt, window, cx);
    return;
  }
  // A copy, because `write` assigns to `document.path` while the target is still in use.
  const std::filesystem::path target = *document.path;
  (void)save_to(target, window, cx);
}

void Shell::save_as(ui::Window& window, ui::Context<Shell>& cx) {
  ask_where_to_save(std::nullopt, window, cx);
}

std::filesystem::path Shell::where_a_dialog_opens() const {
  const std::optional<std::filesystem::path>& from =
      document.path ? document.path : document.imported_from;
  if (from) {
    const std::filesystem::path last = from->filename();
    // A path that ends in a separator or is only a root names no file, so the working directory is
    // used instead. "/home/notes/a.txt" gives "/home/notes".
    if (!last.empty() && *from != from->root_path()) return from->parent_path();
  }
  std::error_code error;
  // The overload with an error code does not throw when the working directory cannot be read; "."
  // stands in for it then.
  std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return ".";
  return here;
}

void Shell::ask_where_to_save(std::optional<CloseReason> reason, ui::Window&,
                              ui::Context<Shell>& cx) {
  ui::WeakEntity<Shell> self = cx.weak_entity();
  ui::WindowHandle handle = window;
  ui::AsyncApp async = cx.app().to_async();
  panels::ask_for_new_path(
      cx.app(), where_a_dialog_opens(), document.suggested_name(),
      [self, handle, reason, async](
          std::expected<std::optional<std::filesystem::path>, ui::PlatformError> answer) {
        (void)async.update([&](ui::App& app) {
          // Deferred for the same reason as in `open`: the panel may answer while this shell is
          // still being updated.
          app.defer([self, handle, reason, answer = std::move(answer)](ui::App& a) {
            if (a.has_quit()) return;
            std::optional<ui::Entity<Shell>> shell = self.upgrade();
            ui::Window* found = ui::find_window(a, handle);
            if (!shell || found == nullptr) return;
            // A cancelled panel and a failed one are treated alike: nothing is written and the
            // window stays. If the application was quitting, the pending restart is given up as
            // well.
            if (!answer || !*answer) {
              if (reason == CloseReason::Quitting) restart::abandon(a);
              return;
            }
            shell->update(a, [&](Shell& s, ui::Context<Shell>& scx) {
              if (s.save_to(**answer, *found, scx)) {
                // Reached only after a successful save, so a failure keeps the window and its
                // document open.
                if (reason) s.close(*reason, *found, scx);
              } else if (reason == CloseReason::Quitting) {
                restart::abandon(scx.app());
              }
            });
          });
        });
      });
}

bool Shell::save_to(const std::filesystem::path& target, ui::Window& window,
                    ui::Context<Shell>& cx) {
  // Both values are taken before the write, because it sets `document.path` to the target and the
  // two paths would then be equal.
  const bool was_edited = edited;
  const bool same = same_path(document.path, target);
  if (was_edited) (void)mark(cx);
  if (!write_to(target, window, cx)) return false;
  // Writing an unedited document over its own file succeeds but is not counted as a save. Under a
  // new path it is counted, edited or not.
  if (!was_edited && same) return true;
  telemetry::counting::count(cx.app(), telemetry::counting::UsageEvent::DocumentSaved);
  return true;
}

bool Shell::write_to(const std::filesystem::path& target, ui::Window& window,
                     ui::Context<Shell>& cx) {
  std::optional<std::string> failure = write(target, window, cx);
  if (failure) {
    print_failure(*failure);
    message = *failure;
    passing = false;
  } else if (!history_left_out) {
    message.reset();
  }
  cx.notify();
  return !failure;
}

std::optional<std::string> Shell::write(const std::filesystem::path& target, ui::Window& window,
                                        ui::Context<Shell>& cx) {
  record(cx);
  const DocumentView& page = cx.read(canvas);
  quenna::document::Document written = page.session.document.clone();
  std::optional<std::vector<std::uint8_t>> snapshot;
  {
    // A failed export does not fail the save: `snapshot` stays empty and the text is written
    // without its history.
    auto exported = page.session.peer.doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
    if (exported) snapshot = std::move(*exported);
  }
  // The position is stored only while the engine document is detached. Otherwise it is cleared, so
  // that an earlier position does not end up in the file.
  if (page.session.peer.doc()->is_detached()) {
    history.at = quenna::collaboration::version::Version{page.session.peer.doc()->state_frontiers()};
  } else {
    history.at.reset();
  }
  std::optional<quenna::checkpoint::History> steps = history.clone();
  // Decides below whether a failure is remembered. A failed save to another path says nothing
  // about the document's own file.
  const bool own_file = same_path(document.path, target);

  quenna::file::QuennaFile file = document.file;
  file.document = written.clone();
  std::optional<std::span<const std::uint8_t>> bytes;
  // The span points into `snapshot`, so the snapshot may be moved only after `write_to` has
  // returned.
  if (snapshot) bytes = std::span<const std::uint8_t>(*snapshot);
  // The document's own file is swapped in for the write only, so that a failure leaves it.
  std::swap(document.file, file);
  auto result = document.write_to(target, bytes, steps);
  if (!result) {
    // `file` holds the earlier contents since the first swap, so swapping again restores them.
    std::swap(document.file, file);
    // A file name may hold bytes that are not valid UTF-8, so it is cleaned before it goes into
    // the message.
    std::string failure =
        fmt::format("could not save {}: {}",
                    zorl_common::utf::sanitize_utf8(target.filename().native()),
                    result.error().message());
    if (own_file) failed_write = failure;
    return failure;
  }
  document.compared = {};
  document.snapshot = std::move(snapshot);
  // From here on the document belongs to the target, so its import source and its last failure no
  // longer apply.
  document.path = target;
  document.imported_from.reset();
  failed_write.reset();
  // Without the snapshot the file holds the text but not the history that goes with it; the
  // writer is told, and the next write tries again.
  history_left_out = !document.snapshot.has_value();
  // This still counts as a successful write: the message is set, but the function returns no
  // failure.
  if (history_left_out) {
    message = fmt::format("the history of {} could not be saved with it; saving again tries again",
                          document.name());
    passing = false;
  }
  sync(window, cx);
  cx.notify();
  return std::nullopt;
}

void Shell::write_without_asking(ui::Window& window, ui::Context<Shell>& cx) {
  // Counted before the path is checked, so a call that finds no path and writes nothing counts
  // too.
  ++writes_without_asking;
  if (!document.path) return;
  // Copied first, because `write` replaces or clears `failed_write`.
  const std::optional<std::string> note = failed_write;
  const std::filesystem::path target = *document.path;
  std::optional<std::string> failure = write(target, window, cx);
  if (failure) {
    // A failure is told once for as long as its text stays the same. If writing fails twice with
    // one text, only the first is printed and shown; a different text is told again.
    if (!note || *note != *failure) {
      print_failure(*failure);
      message = *failure;
      passing = false;
      cx.notify();
    }
    return;
  }
  // After a success only the message about the earlier failure is cleared. If another message has
  // taken its place, such as the one about the history, that one stays.
  if (note && message == note) {
    message.reset();
    cx.notify();
  }
}

}  // namespace quenna_app::shell
