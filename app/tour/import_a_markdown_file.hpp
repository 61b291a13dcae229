#pragma once

// The scripted run's import scenario: a small Markdown file with three levels of headings and
// a hard line break, written into the run's private folder and opened in the window by its
// shell, comes in as a document with headings. One line says what the window then shows: its
// title, the page's blocks and heading levels, the document's saved path (an import has none)
// and whether it counts as edited. The file is removed afterwards.
//
// Runs on the UI thread inside the drive task.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "canvas/blocks.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::import_a_markdown_file {

// The file's 96 bytes: headings of levels 1 to 3, and a line ended by a backslash (a hard
// line break) in the second section.
inline constexpr std::string_view kMarkdown =
    "# The Road\n\nIt went on.\n\n## Later\n\nA line\\\nand the line under it.\n\n### Deeper\n\n"
    "Then it stopped.\n";

// The heading levels of `blocks`, in block order, joined by ", "; "none" without a heading.
std::string headings(std::span<const quenna_canvas::blocks::Block> blocks);
// "drive: import titled {title, quoted} · {blocks} blocks · headings {headings} · path {Some(…)
// or None} · modified {}", with its line feed.
std::string titled_line(std::string_view title,
                        std::span<const quenna_canvas::blocks::Block> blocks,
                        const std::optional<std::filesystem::path>& path, bool modified);

// The scenario. It leaves the window on the imported document.
ui::Task<void> import_a_markdown_file(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                      ui::WindowHandle window, ui::AsyncApp async);

}  // namespace quenna_app::tour::import_a_markdown_file
