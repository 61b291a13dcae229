#include "app/shell/panes.hpp"

#include <algorithm>
#include <utility>

#include "canvas/document.hpp"

namespace quenna_app::history_pane {

HistoryPane HistoryPane::make() {
  HistoryPane pane;
  pane.levels = {"Hour", "Day", "Week", "Month", "Year"};
  pane.chosen = 1;
  return pane;
}

void HistoryPane::show(quenna::history::tree::Source new_source, bool first,
                       ui::Context<HistoryPane>& cx) {
  source = std::move(new_source);
  if (first) placements.assign(placements.size(), 0);
  ++sources;
  cx.notify();
}

void HistoryPane::handle(MapCommand, ui::Context<HistoryPane>& cx) { cx.notify(); }

float HistoryPane::fits() const {
  constexpr float kTrack = 72;
  constexpr float kHeader = 64;
  const std::size_t tracks = source ? std::max<std::size_t>(source->paths.size(), 1) : 1;
  return kTrack * static_cast<float>(tracks) + kHeader;
}

void HistoryPane::drop_the_marker(ui::Context<HistoryPane>& cx) {
  ++markers_dropped;
  cx.notify();
}

}  // namespace quenna_app::history_pane
