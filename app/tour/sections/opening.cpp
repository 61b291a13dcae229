/*
 * Runs the first edits, saves and copy of the scripted run and prints what came of them. The
 * sections lean on their order: the character a_first_edit types is undone at the start of
 * the_orchard, saving works in the document opened there, and the_copy ends by storing the page's
 * canvas in s.page for the sections that follow. Saves and opening by path go through on_shell,
 * while the Save command is dispatched from the window. Ticks are awaited between an action and
 * the reading of its outcome. The text helpers bundle_observation and copy_line work from their
 * argument alone and touch no run state.
 */
#include "app/tour/sections/opening.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "app/examples.hpp"
#include "app/menus/actions.hpp"
#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "core/bundle.hpp"
#include "core/checkpoint/stored.hpp"
#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"

namespace quenna_app::tour::sections::opening {
namespace {

using run::steps::characters;
using run::steps::page_text;

namespace fs = std::filesystem;
using quenna_canvas::document::DocumentView;

// `f(Shell&, Window&, Context&)` in one update of the run's window; nothing when it is gone.
template <class F>
void on_shell(const State& s, F&& f) {
  // The window is looked up from its handle in the same update that uses it, so no pointer is kept
  // across a tick, when the window could close. After a quit or a close, f is not called and the
  // caller is not told.
  input::holding(s.async, [&](ui::App& app) {
    if (app.has_quit()) return;
    ui::Window* window = ui::find_window(app, s.drive.window);
    if (window == nullptr || window->is_closed()) return;
    s.drive.shell.update(
        app, [&](shell::Shell& sh, ui::Context<shell::Shell>& cx) { f(sh, *window, cx); });
  });
}

// Hands over the shell as read, with no shell update around the call, and does nothing after a
// quit or when the window is gone.
void type_a_character(const State& s) {
  input::holding(s.async, [&](ui::App& app) {
    if (app.has_quit()) return;
    ui::Window* window = ui::find_window(app, s.drive.window);
    if (window == nullptr || window->is_closed()) return;
    input::type_a_character(s.drive.shell.read(app), *window, app);
  });
}

// The canvas's Undo on the page the shell now holds.
void undo(const State& s) {
  // Asked of the shell on each call, since opening a document between calls may change the canvas;
  // in these sections s.page is not set until the_copy.
  const input::View view = input::canvas_of(s.drive.shell, s.async);
  input::press(
      s.async, view, s.drive.window,
      [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { canvas::undo(v, cx); });
}

void report(const State& s, std::string_view label) {
  input::holding(s.async, [&](ui::App& app) { shell::report(s.drive.shell, label, app); });
}

// A file that cannot be opened gives none, while an empty file gives an empty vector. Binary mode
// keeps the bytes as they are on platforms that translate line ends.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<ui::ClipboardItem> read_the_clipboard(const State& s) {
  return input::holding(s.async, [](ui::App& app) -> std::optional<ui::ClipboardItem> {
    ui::Platform* board = ui::kit::platform(app);
    return board == nullptr ? std::nullopt : board->read_from_clipboard();
  });
}

}  // namespace

// Sorts the file into three outcomes: no bytes, bytes the bundle reader refuses, and a bundle that
// was read. The history's size comes from writing it out again with stored::write, so it measures
// the history alone and not its share of the file.
std::string bundle_observation(const std::optional<std::span<const std::uint8_t>>& bytes) {
  if (!bytes) return "not written";
  const auto read = quenna::bundle::read(*bytes);
  if (!read) return fmt::format("{} bytes, unreadable: {}", bytes->size(), read.error().message());
  const std::string history =
      read->history
          ? fmt::format("{} bytes", quenna::checkpoint::stored::write(*read->history).size())
          : std::string("none");
  // Stays optional up to the debug print, so that a bundle read without a fallback is shown as
  // having no notice.
  std::optional<std::string> notice;
  if (read->fallback) notice = std::string(quenna::bundle::notice(*read->fallback));
  return fmt::format("{} bytes \xC2\xB7 history {} \xC2\xB7 notice {}", bytes->size(), history,
                     transcript::debug(notice));
}

// An empty text is still text and counts 0 characters; the "no text" line is for none. For "#
// Title" with "abc" on the next line, it reports 11 chars, the line break included, and opens with
// "# Title".
std::string copy_line(const std::optional<std::string>& text) {
  if (!text) return "drive: copy   the clipboard holds no text\n";
  const std::size_t newline = text->find('\n');
  // Without a line break the position is npos, and substr then takes the whole text.
  const std::string_view first = std::string_view(*text).substr(0, newline);
  return fmt::format("drive: copy   {} chars on the clipboard \xC2\xB7 opens {}\n",
                     characters(*text), transcript::quoted(first));
}

ui::Task<bool> a_first_edit(State& s) {
  type_a_character(s);
  co_await pacing::tick(s.async, s.drive.window, s.drive.pace);
  co_return true;
}

// The undo takes back the character from a_first_edit, so this section must follow it. The report
// comes after open_a_quenna has finished.
ui::Task<bool> the_orchard(State& s) {
  undo(s);
  co_await pacing::tick(s.async, s.drive.window, s.drive.pace);
  const fs::path orchard = examples::orchard();
  transcript::print(fmt::format("drive: opening {}\n", orchard.string()));
  co_await files::open_a_quenna(s.async, s.drive.shell, s.drive.window, s.drive.pace, orchard);
  report(s, "open");
  co_return true;
}

ui::Task<bool> saving(State& s) {
  const auto tick = [&] { return pacing::tick(s.async, s.drive.window, s.drive.pace); };
  type_a_character(s);
  co_await tick();
  report(s, "type");
  undo(s);
  co_await tick();
  report(s, "undo");
  // Typed again after the undo, so that the page holds an edit when the save comes.
  type_a_character(s);
  co_await tick();
  report(s, "type");

  // Without a private folder there is nowhere to save to; the run goes on with the page.
  if (!s.drive.save_path || !s.drive.bundle_path) co_return true;
  const fs::path save = *s.drive.save_path;
  const fs::path bundle = *s.drive.bundle_path;
  transcript::print(fmt::format("drive: saving to {}\n", save.string()));
  on_shell(s, [&](shell::Shell& sh, ui::Window& w, ui::Context<shell::Shell>& cx) {
    (void)sh.save_to(save, w, cx);
  });
  co_await tick();
  report(s, "save");

  // A fresh edit, so that the Save command has a change of its own to write.
  type_a_character(s);
  co_await tick();
  transcript::print("drive: Save from the menu\n");
  // Dispatched from the window alone: the command's handler updates the shell itself.
  input::holding(s.async, [&](ui::App& app) {
    if (app.has_quit()) return;
    ui::Window* window = ui::find_window(app, s.drive.window);
    if (window == nullptr || window->is_closed()) return;
    (void)window->dispatch_action(menus::Save{});
  });
  co_await tick();
  report(s, "save (command)");

  transcript::print(fmt::format("drive: bundling to {}\n", bundle.string()));
  on_shell(s, [&](shell::Shell& sh, ui::Window& w, ui::Context<shell::Shell>& cx) {
    (void)sh.save_to(bundle, w, cx);
  });
  // No edit comes between this and the reopening, so it is the text to hold the reopened page
  // against.
  const std::string bundled = page_text(s);
  co_await tick();
  report(s, "bundle");
  // Looks at the file on the disk, apart from what the shell reports; one that cannot be opened is
  // printed as "not written".
  const auto bytes = read_whole(bundle);
  transcript::print(
      fmt::format("drive: bundle {}\n",
                  bundle_observation(bytes ? std::optional<std::span<const std::uint8_t>>(*bytes)
                                           : std::nullopt)));

  on_shell(s, [&](shell::Shell& sh, ui::Window& w, ui::Context<shell::Shell>& cx) {
    sh.open_path(bundle, w, cx);
  });
  co_await tick();
  report(s, "reopen");
  const std::string reopened = page_text(s);
  transcript::print(fmt::format("drive: reopen same text: {} ({} chars)\n",
                                transcript::debug(reopened == bundled), characters(reopened)));
  std::error_code ignored;
  // The error code keeps remove from throwing, so a bundle that is missing or cannot be deleted
  // does not end the run. The file at save_path is left in place, since a closing section reads it
  // back.
  fs::remove(bundle, ignored);
  co_return true;
}

ui::Task<bool> the_copy(State& s) {
  transcript::print("drive: Copy as Markdown, ctrl-cmd-c\n");
  // Read before the key, which replaces what the clipboard holds.
  const std::optional<ui::ClipboardItem> kept = read_the_clipboard(s);
  input::key(s.async, s.drive.window, "ctrl-cmd-c");
  co_await pacing::tick(s.async, s.drive.window, s.drive.pace);
  const std::optional<ui::ClipboardItem> copied = read_the_clipboard(s);
  // No item and an item without entries both become none, which copy_line prints as no text.
  transcript::print(copy_line(copied && !copied->entries.empty()
                                  ? std::optional<std::string>(copied->text())
                                  : std::nullopt));
  if (kept) {
    input::holding(s.async, [&](ui::App& app) {
      if (ui::Platform* board = ui::kit::platform(app)) board->write_to_clipboard(*kept);
    });
  }
  report(s, "copy");
  // Later sections dereference s.page without a check, so it must be set before they run.
  s.page = input::canvas_of(s.drive.shell, s.async);
  co_return true;
}

}  // namespace quenna_app::tour::sections::opening
