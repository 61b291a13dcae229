#pragma once

// The inks the page draws its text in: variants in the accent ink (inside a heading too), the
// pointer resting on a variant without changing how it is drawn, a selection that crosses into
// a variant, the tick where a shown take is empty, the caret on a take's trailing edge drawn in
// the take's ink or the reader's ink by its side, and a take ghosted into the prose from the
// alternatives list. Works on the palette fixture, written to "quenna-palette-{pid}.quenna.json"
// in the run's private folder and opened in the window, where it stays; the file is removed.
//
// Every line begins "drive: ladder ". Runs on the UI thread inside the drive task.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/spans.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::the_ink_ladder {

using quenna_canvas::document::frame::BlockInks;
using quenna_canvas::document::frame::SharedInks;
using quenna_canvas::spans::InkRun;

// The four moments held in screenshot mode.
inline constexpr std::string_view kLadderShot =
    "the ink ladder: variants in the accent \xE2\x80\x94 one in a heading, one under the pointer "
    "and drawn no differently for it \xE2\x80\x94 a selection, and the tick where an alternative "
    "says nothing";
inline constexpr std::string_view kEdgeShot =
    "the caret at a take's trailing edge, inside the take and drawn in the take's own ink";
inline constexpr std::string_view kOutShot =
    "the same offset, the caret after the take and drawn in the reader's ink";
inline constexpr std::string_view kGhostShot =
    "an alternative ghosted into the prose, on the ladder";

// Runs as "[(len, Plain), (len, Variant), (len, Ghost)]", lengths in bytes.
std::string runs_text(std::span<const InkRun> runs);
// Whether two frames' per-block runs differ: another number of blocks, or a block whose runs
// differ in number, length or ink. The same shared runs are unchanged; no runs count as none.
bool runs_differ(const SharedInks& before, const SharedInks& after);
// The runs of the first heading block holding a run in variant ink (the whole block, plain
// runs included); none when no heading has one. `inks` is by block of `blocks`.
std::optional<std::vector<InkRun>> heading_runs(
    std::span<const quenna_canvas::blocks::Block> blocks, const BlockInks& inks);

// What lines 3 to 8 report, read after the pointer has rested on a variant.
struct Ladder {
  std::size_t blocks = 0;    // of the page's rendering
  std::size_t variants = 0;  // variant spans of the page's rendering
  std::size_t ticked = 0;    // ticks the frame drew for empty takes
  std::size_t seams = 0;     // seams the frame drew
  std::string inks;          // the caret block's ink counts, as the canvas probe writes them
  bool pointer_changed = false;
  std::optional<std::vector<InkRun>> heading;
  std::string pointed;                  // the text of the pointer's variant's first span
  std::optional<std::string> offered;   // the name offered after the pointer rested
  std::size_t selected = 0;             // characters between the selection's anchor and caret
  std::optional<std::string> unnamed;   // the name the first span without one offers
  std::optional<std::size_t> empty_at;  // byte of the first span with no text
  std::optional<float> tick;            // x of the first tick's centre, window pixels
};
// Lines 3 to 8, each with its line feed.
std::string ladder_lines(const Ladder& ladder);

// What line 9 reports, with the alternatives list open.
struct Listing {
  bool over = false;          // the list is open over the listed variant
  std::string canvas_reads;   // the listed variant's words as the page paints them
  std::string document_says;  // its words in the page's own rendering
  std::string inks;
};
std::string listing_line(const Listing& listing);

// The scenario.
ui::Task<void> the_ink_ladder(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                              ui::WindowHandle window, ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::the_ink_ladder
