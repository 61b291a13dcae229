#pragma once

// A scenario of the scripted run: headings made from the keyboard (set, lowered twice, raised,
// removed) and by typing "## " at the start of a paragraph, all undone again, with a report
// after each step of how the caret's paragraph is set: its heading level, the type size and
// row height the page gives that level, and the air the page leaves above the heading.
//
// The report is a pure formatter over plain records (`Placed`, the opening marker run and the
// view's typography) under a thin probe that reads the page; `the_scale` reads blocks the same
// way. Pixels are logical; tops are window y.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/typography.hpp"
#include "core/cursor.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::headings {

using View = ui::Entity<quenna_canvas::document::DocumentView>;

// The run's stop message for a page of fewer than three blocks.
inline constexpr std::string_view kThreeBlocks = "the orchard has three blocks";

// One block the last painted frame placed in the page column.
struct Placed {
  float top = 0;                        // window y of its first row
  float row_height = 0;                 // the row height the frame placed it with
  std::size_t rows = 0;                 // its wrapped rows; may be 0
  std::optional<std::uint8_t> heading;  // its level when it is a heading
};

// The size and row height the page gives a heading of `level`: the heading scale for levels 1
// to 3; the body's for any other level, and for prose (no level).
quenna_canvas::typography::BlockFace face_of(
    const quenna_canvas::typography::Typography& typography, std::optional<std::uint8_t> level);

// The page column's placed blocks of `frame`, in order.
std::vector<Placed> placed(const quenna_canvas::document::frame::Frame& frame);
// The air above block `index` of `blocks`: its top when it is the first, else its top minus the
// bottom of the block before (that block's top plus its row height times its rows, one row when
// it has none).
float air(std::span<const Placed> blocks, std::size_t index);

// The report line for the caret's paragraph opened by `opening`: "a paragraph, at the body
// size" without a section marker; else the level of its first section marker, the type size
// and row height the page gives it (the heading scale for levels 1 to 3, the body's otherwise)
// and the air above the first placed heading block of that level, or that the canvas has not
// drawn one.
std::string heading_line(std::string_view label,
                         std::span<const quenna::cursor::RenderMarker> opening,
                         const quenna_canvas::typography::Typography& typography,
                         std::span<const Placed> blocks);
// The report on the page now, printed.
void heading(const View& view, std::string_view label, const ui::App& app);

// The scenario.
ui::Task<void> headings(ui::Duration pace, View view, ui::WindowHandle window, ui::AsyncApp async);

}  // namespace quenna_app::tour::headings
