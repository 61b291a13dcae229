#pragma once

// The history view: the history pane and its map worked as a writer would. First on a document
// with no history yet; then on a fresh copy of the orchard with a small branching history of
// its own (three runs of typing ending in checkpoints, a path "warmer" forked from the first),
// through the views, the zoom, the wheel and the drags, the levels, the marker keys, clicks and
// hovers on rings, typing while a past version is read, "now", panning, centring, the pane's
// edge, and the outline and the pane hidden and shown. It ends with the menu on the map, a pause
// that makes a checkpoint and a map that follows the head while the writer types. The pane is
// read back through the map probes after every step.
//
// Runs on the UI thread inside the drive task; it suspends only in its ticks, shots and opens.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history_graph.hpp"
#include "app/history_map/model.hpp"
#include "core/checkpoint.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::the_history_view {

using history_graph::Painted;
using history_map::model::PlaceIndex;

// The scenario's words for the band's commands, by command byte.
inline constexpr std::array<std::string_view, 5> kBandLabels = {"now", "centre", "fit", "zoom +",
                                                                "zoom -"};
// The pause that makes a checkpoint while the scenario waits, and the window's usual one.
inline constexpr ui::Duration kShortPause = std::chrono::milliseconds(120);
inline constexpr ui::Duration kUsualPause = std::chrono::seconds(30);

// ---- formatters ----

// Where the head of the history is painted and whether the marker stands on it; or that the
// map has none.
std::string head_line(const Painted& painted, std::string_view label);
// Whether the map's window follows the head: not once the writer moved it by hand, nor while
// the pane's marker stands on a place other than the present step.
std::string_view following_text(const Painted& painted, bool moved,
                                const std::optional<PlaceIndex>& marker);
// The window points of the first `most` unfilled rings, in paint order, that lie inside the
// graph's shown bounds; the map lays out rings well beyond both edges.
std::vector<ui::Point> open_rings(const Painted& painted, std::size_t most);
// "drive: pause  written to {file name or "no file"}: {no unsaved changes}".
std::string written_line(const std::optional<std::filesystem::path>& path, bool edited);
// "drive: typed  ...": whether a past version is read, whether the typing left the document's
// version as it was, and the start of the text read (`reading`, none without a reading).
std::string typed_line(bool unchanged, const std::optional<std::string>& reading);

// ---- probes that print ----

void the_head(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
              const ui::AsyncApp& async);
void following(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
               const ui::AsyncApp& async);

// ---- the scenario and its parts ----

// Three "x" typed at the start of the page, each in a window update of its own, then a
// checkpoint marked and, when one was and `name` is given, named. The marked step's id.
std::optional<quenna::checkpoint::StepId> a_run_and_a_checkpoint(
    const ui::Entity<quenna_app::shell::Shell>& shell, const ui::WindowHandle& window,
    const ui::AsyncApp& async, std::optional<std::string> name);

ui::Task<void> a_history_that_has_not_begun(ui::Duration pace,
                                            ui::Entity<quenna_app::shell::Shell> shell,
                                            ui::WindowHandle window, ui::AsyncApp async);
ui::Task<void> a_pause_that_makes_a_checkpoint(ui::Duration pace,
                                               ui::Entity<quenna_app::shell::Shell> shell,
                                               ui::WindowHandle window, ui::AsyncApp async);
ui::Task<void> a_window_that_follows_the_head(ui::Duration pace,
                                              ui::Entity<quenna_app::shell::Shell> shell,
                                              ui::WindowHandle window, ui::AsyncApp async);
ui::Task<void> the_history_view(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                ui::WindowHandle window, ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::the_history_view
