/*
 * Opens the scale fixture, turns the blocks its page placed into one transcript line each, prints
 * them together, takes the shot and deletes the fixture's file. The scenario gathers the numbers
 * from the view it was handed, and `scale_line` only formats what it is given, so it needs no
 * window.
 */
#include "app/tour/the_scale.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/shell.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"

namespace quenna_app::tour::the_scale {

std::string scale_line(const headings::Placed& block,
                       const quenna_canvas::typography::Typography& typography, float air) {
  using transcript::fixed;
  using transcript::right;
  // The size is looked up by heading level, while the row height is the block's own, so the line
  // sets the two side by side. With 7.6px of air, the air column reads "  8": rounded, then padded
  // to three.
  const float size = headings::face_of(typography, block.heading).size;
  const std::string name = block.heading ? fmt::format("h{}", *block.heading) : "prose";
  return fmt::format(
      "drive: scale  {} {}px type on {}px rows \xC2\xB7 {}px of air above it \xC2\xB7 top {}\n",
      transcript::left(name, 5), right(fixed(size, 0), 2), right(fixed(block.row_height, 0), 2),
      right(fixed(air, 0), 3), right(fixed(block.top, 0), 4));
}

ui::Task<void> the_scale(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                         ui::WindowHandle window, ui::AsyncApp async, bool screenshot) {
  // 1: the fixture opened; the kit says why when it cannot be.
  auto opened = co_await files::open_fixture(async, "scale", quenna_canvas::fixture::scale(), shell,
                                             window, pace);
  if (!opened) co_return;
  const auto [path, view] = std::move(*opened);

  // 2: every placed block, read in one piece.
  const std::string lines = input::holding(async, [&](ui::App& app) {
    const quenna_canvas::document::DocumentView& v = view.read(app);
    // `placed` works on a clone, so the view keeps its own frame, and the borrow ends with this
    // statement.
    const std::vector<headings::Placed> blocks = headings::placed(v.frame.borrow()->clone());
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      out += scale_line(blocks[i], v.typography, headings::air(blocks, i));
    }
    return out;
  });
  transcript::print(lines);

  // 3, 4: the shot, then the file goes; the fixture stays in the window.
  co_await pacing::shot(async, std::string(kShot), screenshot);
  // The overload with an error code keeps a failed deletion from throwing out of the coroutine.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace quenna_app::tour::the_scale
