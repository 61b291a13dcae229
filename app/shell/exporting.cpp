/*
 * Turns the page's document, under the takes it shows, into a file or into Markdown on the
 * clipboard. The panel route fixes name and bytes first, carries the bytes through the panel's
 * answer and a deferred call, and ends in `write_export`; the route with a given path makes its
 * bytes and ends there too. That shared end refuses a file that an open window has saved, writes
 * atomically and sets the status message. Failures travel up as text and are reported on the
 * shell, except that the scripted run turns a missing name into a transcript line.
 */
#include "app/shell/exporting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/document.hpp"
#include "app/export_pane/writing.hpp"
#include "app/shell.hpp"
#include "app/shell/saving.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/transcript.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "core/atomic_file.hpp"
#include "core/export/files.hpp"
#include "core/markdown.hpp"
#include "core/versions/code.hpp"
#include "core/versions/shape.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {

namespace exporting {

// The sum works because the export counters stand in the same order as the formats: a format of
// value 2 lands two places after `ExportMarkdown`. Reordering either enum, or putting an event
// between those counters, would count exports under the wrong name.
telemetry::counting::UsageEvent counter_of(quenna::export_::Format format) {
  return static_cast<telemetry::counting::UsageEvent>(
      static_cast<std::uint8_t>(telemetry::counting::UsageEvent::ExportMarkdown) +
      static_cast<std::uint8_t>(format));
}

std::string landed_line(std::string_view name, bool written, std::uintmax_t size) {
  return transcript::line("export",
                          fmt::format("to {} landed {} \u00b7 {} bytes", transcript::quoted(name),
                                      transcript::debug(written), size));
}

std::string no_code_line(std::string_view why) {
  return transcript::line("export", fmt::format("no code: {}", why));
}

}  // namespace exporting

namespace {

// Whether `path` is the saved file of an open window, this one included: closing that window
// unedited would not write its document back over the export.
bool saved_in_an_open_window(const Shell& self, const std::filesystem::path& path,
                             ui::Context<Shell>& cx) {
  if (self.document.path && window::the_same_file(*self.document.path, path)) return true;
  const ui::EntityId me = cx.entity_id();
  // The roster, not `still_open`: this shell is borrowed while it runs and is not read.
  for (const window::Open& other : window::roster(cx.app())) {
    // This window's own path was compared before the loop, so skipping its entry loses nothing.
    if (other.shell.entity_id() == me) continue;
    const Shell& held = cx.read(other.shell);
    // A document that was never saved has no path and cannot match.
    if (held.document.path && window::the_same_file(*held.document.path, path)) return true;
  }
  return false;
}

}  // namespace

// May change the history: with no current step it records one, because the name is built from a
// step's id. The error is text ready to be shown to the writer.
std::expected<std::string, std::string> Shell::export_name(quenna::export_::Format format,
                                                           ui::Context<Shell>& cx) {
  if (!history.current()) record(cx);
  // Asked again after recording, since `record` can leave the history without a current step; the
  // index is dereferenced below.
  const std::optional<std::size_t> current = history.current();
  if (!current) return std::unexpected(std::string("the quenna stands at no step of its history"));
  const quenna::Ulid step = history.steps[*current].id;

  const quenna::document::Document& shown = cx.read(canvas).session.document;
  // The code's number comes from the tree's shape together with the configuration shown, and
  // either stage can fail with its own message.
  auto shape = quenna::versions::shape::Shape::of(shown.root);
  if (!shape) return std::unexpected(shape.error().message());
  auto number = shape->number(shown.configuration);
  if (!number) return std::unexpected(number.error().message());
  // Export All names its files the same way: either code selects the same takes.
  return export_pane::writing::file_name(document.stem(), step, *number, format);
}

// Reads the page as it stands at the call and touches neither the disk nor the history, so callers
// decide when the bytes are fixed.
std::expected<std::vector<std::uint8_t>, std::string> Shell::export_bytes(
    quenna::export_::Format format, ui::Context<Shell>& cx) const {
  const quenna::document::Document& shown = cx.read(canvas).session.document;
  auto bytes = quenna::export_::write(format, shown.root, shown.configuration);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

void Shell::export_to(quenna::export_::Format format, ui::Window&, ui::Context<Shell>& cx) {
  std::expected<std::string, std::string> name = export_name(format, cx);
  if (!name) {
    subscriptions::report(*this, std::move(name.error()), cx);
    return;
  }
  std::expected<std::vector<std::uint8_t>, std::string> made = export_bytes(format, cx);
  if (!made) {
    subscriptions::report(*this, std::move(made.error()), cx);
    return;
  }
  // The callbacks below copy their captures; sharing one constant buffer spares copying the whole
  // file each time.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*made));
  // A weak handle, so that a panel left open does not keep a closed window's shell alive.
  ui::WeakEntity<Shell> self = cx.weak_entity();
  ui::WindowHandle handle = window;
  ui::AsyncApp async = cx.app().to_async();
  panels::ask_for_new_path(
      cx.app(), where_a_dialog_opens(), *name,
      [self, handle, format, bytes,
       async](std::expected<std::optional<std::filesystem::path>, ui::PlatformError> answer) {
        // A cancelled or failed panel ends the export without a word.
        if (!answer || !*answer) return;
        std::filesystem::path chosen = std::move(**answer);
        (void)async.update([&](ui::App& app) {
          // The write waits until the current update is over. Quitting, the shell and the window
          // are therefore checked inside the deferred call, just before the shell is updated, and
          // not when the panel answers.
          app.defer([self, handle, format, bytes, chosen = std::move(chosen)](ui::App& a) {
            if (a.has_quit()) return;
            std::optional<ui::Entity<Shell>> shell = self.upgrade();
            if (!shell || ui::find_window(a, handle) == nullptr) return;
            const bool written = shell->update(a, [&](Shell& s, ui::Context<Shell>& scx) {
              return s.write_export(*bytes, chosen, scx);
            });
            // Counted here and not in `write_export`, so a refused or failed write adds nothing
            // and neither do exports through `export_to_path`.
            if (written) telemetry::counting::count(a, exporting::counter_of(format));
          });
        });
      });
}

// Asks no panel. Returns true only when the file was written; otherwise the reason has already
// been reported on the shell.
bool Shell::export_to_path(quenna::export_::Format format, const std::filesystem::path& path,
                           ui::Context<Shell>& cx) {
  std::expected<std::vector<std::uint8_t>, std::string> bytes = export_bytes(format, cx);
  if (!bytes) {
    subscriptions::report(*this, std::move(bytes.error()), cx);
    return false;
  }
  return write_export(*bytes, path, cx);
}

bool Shell::write_export(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                         ui::Context<Shell>& cx) {
  const std::string name = document::name_of(path);
  // Must come before the write, which would replace the other document's saved file.
  if (saved_in_an_open_window(*this, path, cx)) {
    subscriptions::report(
        *this, fmt::format("could not export {}: an open quenna is saved in it", name), cx);
    return false;
  }
  if (auto written = quenna::write_atomically(path, bytes); !written) {
    subscriptions::report(
        *this, fmt::format("could not export {}: {}", name, written.error().message()), cx);
    return false;
  }
  message = fmt::format("Exported {}", name);
  // Marks the message as passing, so `canvas_notified` clears it at the next change of the
  // document.
  passing = true;
  cx.notify();
  return true;
}

void Shell::copy_markdown(ui::Window&, ui::Context<Shell>& cx) {
  const quenna::session::Session& session = cx.read(canvas).session;
  const quenna::document::Document& shown = session.document;
  std::expected<std::string, quenna::render::RenderError> text;
  // Equal ends are a bare caret, which selects nothing, so the whole page is copied instead.
  if (session.selection && session.selection->anchor != session.selection->head) {
    // A selection made backwards has its head before its anchor: anchor 9 and head 4 give the
    // range 4 to 9.
    const auto [low, high] = std::minmax(session.selection->anchor, session.selection->head);
    // The selection's own configuration, when it has one, goes before the page's.
    text = quenna::markdown::range_to_markdown(
        shown.root, session.selection_configuration.value_or(shown.configuration), low, high);
  } else {
    text = quenna::markdown::range_to_markdown(shown.root, shown.configuration, 0,
                                               std::numeric_limits<std::size_t>::max());
    // Only a whole page gets a closing line feed; a selection is copied as it is, and an empty
    // page stays empty.
    if (text && !text->empty()) text->push_back('\n');
  }
  if (!text) {
    subscriptions::report(*this, text.error().message(), cx);
    return;
  }
  message.reset();
  if (ui::Platform* board = ui::kit::platform(cx.app())) {
    board->write_to_clipboard(ui::ClipboardItem{{ui::ClipboardEntry{std::move(*text), {}}}});
  }
  telemetry::counting::count(cx.app(), telemetry::counting::UsageEvent::ExportCopied);
  cx.notify();
}

std::string Shell::export_in_drive(quenna::export_::Format format,
                                   const std::filesystem::path& folder, ui::Context<Shell>& cx) {
  std::expected<std::string, std::string> name = export_name(format, cx);
  if (!name) return exporting::no_code_line(name.error());
  const std::filesystem::path target = folder / *name;
  // Makes the bytes from the page afresh, within the same call that made the name.
  const bool landed = export_to_path(format, target, cx);
  std::error_code error;
  // The `error_code` overload does not throw; on failure it returns the largest value, hence the
  // reset to 0. The size is that of whatever stands at the target, so a refused export over an
  // existing file still gives that file's size.
  std::uintmax_t size = std::filesystem::file_size(target, error);
  if (error) size = 0;
  return exporting::landed_line(*name, landed, size);
}

}  // namespace quenna_app::shell
