#pragma once

// The panes a window holds beside its page, as the shell drives them: the outline, the
// comments pane, the find bar, the Export All pane and the history pane. Each keeps the state
// and answers the operations the shell relies on; what they draw and how they work inside is
// their own business, kept small here: the shell makes them, hands them pages and documents,
// hears their events and moves the keyboard between them.
//
// Entities of the UI toolkit; everything runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/export_pane.hpp"
#include "app/find_bar.hpp"
#include "app/history_map/model.hpp"
#include "app/outline.hpp"
#include "app/outline/rows.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration/version.hpp"
#include "core/datetime.hpp"
#include "core/document.hpp"
#include "core/history/tree.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/focus.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/tree_list.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_app::history_pane {

// The marker moved: the version it stands on, and whether it is back at the present.
struct Moved {
  quenna::collaboration::version::Version version;
  bool present = false;
};

// The history map's one-byte command, handed back to the pane.
struct MapCommand {
  std::uint8_t byte = 0;
};

// A place on the history map.
using At = quenna_app::history_map::model::At;

// The history map's menu commands.
struct Command {
  struct ContinueFrom {
    At at;
  };
  struct NameCheckpoint {
    std::optional<std::string> name;
    quenna::checkpoint::StepId step;
  };
  struct AddCheckpoint {
    At at;
    std::optional<std::string> name;
  };
  struct NamePath {
    std::string name;
    quenna::Ulid path;
  };
  std::variant<ContinueFrom, NameCheckpoint, AddCheckpoint, NamePath> value;
};

// The history pane: the history map with its level select.
struct HistoryPane {
  std::vector<std::string> levels;
  std::size_t chosen = 1;
  ui::FocusHandle focus = ui::FocusHandle::create();
  // The map source shown, and how many times one was given.
  std::optional<quenna::history::tree::Source> source;
  std::size_t sources = 0;
  // Per-view placement states, and the view shown.
  std::vector<std::uint8_t> placements = std::vector<std::uint8_t>(6, 0);
  std::size_t view = 0;

  // A pane offering "Hour", "Day", "Week", "Month", "Year", with "Day" chosen.
  static HistoryPane make();
  // Shows `source`: keeping its place, or as the first source of a newly shown document.
  void show(quenna::history::tree::Source source, bool first, ui::Context<HistoryPane>& cx);
  // The pane's own handling of a map command.
  void handle(MapCommand command, ui::Context<HistoryPane>& cx);
  // The height in pixels at which the pane shows its whole content: 72 px per path track, at
  // least one, and its header.
  float fits() const;
  // Lets go of the marker, which follows the current step again, and repaints.
  void drop_the_marker(ui::Context<HistoryPane>& cx);

  // How many times the marker was dropped.
  std::size_t markers_dropped = 0;
};

}  // namespace quenna_app::history_pane
