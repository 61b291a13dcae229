/*
 * Covers the closing steps of the scripted run: the outline rows' menus, the outline after a fold,
 * the saved file compared with the page, and the removal of what the run wrote. The text of the
 * report lines is built by functions that take plain values, while the steps fetch those values
 * from the application and print the result. Each step returns true, so a failed read or removal
 * does not stop the run. The saved file must be read back before it is removed, and both happen in
 * the same step.
 */
#include "app/tour/sections/closing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/document.hpp"
#include "app/outline.hpp"
#include "app/outline/commands.hpp"
#include "app/shell.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "core/render.hpp"

namespace quenna_app::tour::sections::closing {
namespace {

namespace fs = std::filesystem;
using run::steps::characters;
using run::steps::page_text;
using Tag = outline::rows::RowKind::Tag;

std::string labels(const outline::rows::Row& row) {
  std::string out;
  for (const auto& command : outline::commands::row_commands(row)) {
    if (!out.empty()) out += " \xC2\xB7 ";
    out += command.label();
  }
  return out;
}

}  // namespace

// Gives one line per kind in the table's order, whatever the order of the rows, and uses the first
// row of each kind. A kind with no row still gets its line.
std::string row_menu_lines(std::span<const outline::rows::Row> rows) {
  struct Kind {
    Tag tag;
    std::string_view head;
  };
  static constexpr Kind kKinds[] = {
      {Tag::Take, "drive: rclick an alternative offers "},
      {Tag::Choice, "drive: rclick a variant      offers "},
      {Tag::Paragraph, "drive: rclick a paragraph    offers "},
  };
  std::string out;
  for (const Kind& kind : kKinds) {
    const auto row =
        std::ranges::find_if(rows, [&](const auto& r) { return r.kind.tag == kind.tag; });
    out += kind.head;
    out += row == rows.end() ? std::string("no row of that kind") : labels(*row);
    out += '\n';
  }
  return out;
}

// Compares the text rendered from the file with the page's text, not the files' bytes. The
// character count is that of the file's text, so it helps to explain a mismatch.
std::string reread_line(const fs::path& saved, std::string_view page) {
  const auto read = document::OpenDocument::read(saved);
  if (!read) return fmt::format("drive: reread failed: {}\n", read.error().message());
  const auto& doc = read->file.document;
  const auto text = quenna::render::render(doc.root, doc.configuration);
  if (!text) return fmt::format("drive: reread failed: {}\n", text.error().message());
  return fmt::format("drive: reread same text: {} ({} chars)\n", transcript::debug(*text == page),
                     characters(*text));
}

std::string menus_line(std::size_t menus) {
  return fmt::format("drive: menus installed: {}\n", menus);
}

ui::Task<bool> row_menus(State& s) {
  co_await pacing::tick(s.async, s.drive.window, s.drive.pace);
  transcript::print(input::holding(s.async, [&](ui::App& app) {
    return row_menu_lines(*s.drive.shell.read(app).outline.read(app).rows);
  }));
  co_return true;
}

ui::Task<bool> folded(State& s) {
  co_await pacing::tick(s.async, s.drive.window, s.drive.pace);
  input::holding(s.async, [&](ui::App& app) { shell::outline(s.drive.shell, "fold", app); });
  co_return true;
}

ui::Task<bool> reread(State& s) {
  const std::string page = page_text(s);
  // Without a private folder nothing was saved at the start; the line says so.
  std::string lines = s.drive.save_path
                          ? reread_line(*s.drive.save_path, page)
                          : fmt::format("drive: reread failed: {}\n", files::kNoFolder);
  // The menus the window installed: the in-window menu bar a writer opens with F10.
  lines += menus_line(
      input::holding(s.async, [&](ui::App& app) { return s.drive.shell.read(app).menus.size(); }));
  transcript::print(lines);
  if (s.drive.save_path) {
    // The error code overload reports a failed removal instead of throwing, so a file that is
    // already gone does no harm here.
    std::error_code ignored;
    fs::remove(*s.drive.save_path, ignored);
  }
  co_return true;
}

ui::Task<bool> cleanup(State& s) {
  input::holding(s.async, [](ui::App& app) {
    pacing::dismiss_any_sheet(app);
    // With no folder of copies there is nothing to remove.
    if (const auto folder = files::copies(app)) {
      std::error_code ignored;
      fs::remove_all(*folder, ignored);
    }
  });
  co_return true;
}

}  // namespace quenna_app::tour::sections::closing
