/*
 * Writes a Markdown fixture to a temporary file, has the shell open it, and describes the result
 * in one transcript line. The coroutine suspends once, between opening and reading, so the shell
 * has a tick to show the document before it is read. The two text builders take plain values and
 * touch no application state. The file has to exist while the shell opens it, so its removal comes
 * last.
 */
#include "app/tour/import_a_markdown_file.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/shell.hpp"
#include "app/shell/following.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "core/atomic_file.hpp"

namespace quenna_app::tour::import_a_markdown_file {

namespace fs = std::filesystem;
using Shell = quenna_app::shell::Shell;

std::string headings(std::span<const quenna_canvas::blocks::Block> blocks) {
  std::string out;
  for (const quenna_canvas::blocks::Block& block : blocks) {
    // Body blocks are skipped, so levels 1, 2 and 3 with paragraphs between them give "1, 2, 3".
    if (!block.heading) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(block.level);
  }
  return out.empty() ? std::string("none") : out;
}

std::string titled_line(std::string_view title,
                        std::span<const quenna_canvas::blocks::Block> blocks,
                        const std::optional<fs::path>& path, bool modified) {
  const std::optional<std::string> saved =
      path ? std::optional<std::string>(path->string()) : std::nullopt;
  return transcript::line(
      "import", fmt::format("titled {} \u00b7 {} blocks \u00b7 headings {} \u00b7 path {} \u00b7 "
                            "modified {}",
                            transcript::quoted(title), blocks.size(), headings(blocks),
                            transcript::debug(saved), transcript::debug(modified)));
}

ui::Task<void> import_a_markdown_file(ui::Duration pace, ui::Entity<Shell> shell,
                                      ui::WindowHandle window, ui::AsyncApp async) {
  // 1, 2: the file, written in one piece.
  const std::optional<fs::path> file = input::holding(async, [](ui::App& app) {
    return files::temporary(app, fmt::format("quenna-drive-{}-import.md", files::pid(app)));
  });
  // The reason for a failure doubles as the flag: the scenario goes on only while it stays empty.
  std::string unwritten;
  if (!file) {
    unwritten = std::string(files::kNoFolder);
  } else if (auto written = quenna::write_atomically(*file, kMarkdown); !written) {
    unwritten = written.error().message();
  }
  if (!unwritten.empty()) {
    transcript::print(
        transcript::line("import", fmt::format("could not write its fixture: {}", unwritten)));
    co_return;
  }

  // 3-5: opened by the window's shell, which imports it.
  transcript::print(fmt::format("drive: importing {}\n", file->string()));
  (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    // Nested in the window's update because open_path needs the window and the shell's own context
    // together.
    shell.update(app, [&](Shell& s, ui::Context<Shell>& cx) { s.open_path(*file, w, cx); });
  });
  co_await pacing::tick(async, window, pace);

  // 6, 7: what the window shows, and the file gone again.
  transcript::print(input::holding(async, [&](ui::App& app) {
    const Shell& s = shell.read(app);
    // A reference is enough, since titled_line builds its string inside this same step.
    const auto& blocks = s.canvas.read(app).rendered->blocks;
    return titled_line(quenna_app::shell::following::title_for(s.document.name()), blocks,
                       s.document.path, s.edited);
  }));
  // The error code keeps a failed removal from throwing out of the task.
  std::error_code ignored;
  fs::remove(*file, ignored);
}

}  // namespace quenna_app::tour::import_a_markdown_file
