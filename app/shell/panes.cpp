#include "app/shell/panes.hpp"

#include <algorithm>
#include <utility>

#include "canvas/document.hpp"

namespace quenna_app::find_bar {

FindBar FindBar::make(ui::Context<FindBar>& cx) {
  return FindBar{.needle = cx.new_entity(ui::kit::InputState("Find")),
                 .replacement = cx.new_entity(ui::kit::InputState("Replace With"))};
}

bool FindBar::has_the_keyboard(const ui::Window& window, const ui::App& app) const {
  return window.is_focused(needle.read(app).focus_handle()) ||
         window.is_focused(replacement.read(app).focus_handle());
}

void FindBar::seed(std::string text, ui::Context<FindBar>& cx) {
  cx.update(needle, [&](ui::kit::InputState& input, ui::Context<ui::kit::InputState>&) {
    input.set_text(text);
  });
  cx.emit(FindEvent{FindEvent::Tag::Search, std::move(text), case_sensitive, whole_word});
  cx.notify();
}

}  // namespace quenna_app::find_bar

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
