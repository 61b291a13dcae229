/*
 * Fills a caller's action registry with the history pane's actions, pairing each action type from
 * the header with the description given here. Every entry goes through one helper that checks the
 * registry by name before adding, so the order of the entries does not affect which get added.
 */
#include "app/history_map/actions.hpp"

#include <string>
#include <utility>

namespace quenna_app::history_map::actions {
namespace {

// A appears in no parameter, so each call must name its action type explicitly.
template <class A>
void add_marker_action(ui::ActionRegistry& registry, std::string description) {
  // Makes a repeated call add nothing: a name already present keeps its existing entry, and the
  // description passed in is dropped.
  if (registry.find(A::kName) != nullptr) return;
  registry.add(ui::unit_action<A>(std::move(description)));
}

}  // namespace

void register_actions(ui::ActionRegistry& registry) {
  add_marker_action<MarkerBack>(registry, "The marker a frame back along the path it is on.");
  add_marker_action<MarkerOn>(registry, "The marker a frame on along the path it is on.");
  add_marker_action<MarkerCheckpointBack>(registry,
                                          "The marker to the checkpoint before it on its path.");
  add_marker_action<MarkerCheckpointOn>(registry,
                                        "The marker to the next checkpoint along its path.");
  add_marker_action<MarkerUp>(registry, "The marker onto the path on the track above.");
  add_marker_action<MarkerDown>(registry, "The marker onto the path on the track below.");
  // The adjacent literals join into one description, and its embedded line breaks are kept.
  add_marker_action<StopNaming>(registry,
                                "Close the field a name is being typed in. Escape's, and\n"
                                "escape's alone: page 192 gives escape the menu and nothing else,\n"
                                "and the field is what the menu opened.");
  add_marker_action<NameThisPath>(registry, "Open the field that names the path the marker is on.");
  add_marker_action<NameThisCheckpoint>(
      registry, "Open the field that names the checkpoint under the marker.");
  add_marker_action<AddACheckpoint>(registry,
                                    "Open the field that names a checkpoint made where the marker\n"
                                    "stands.");
  add_marker_action<ContinueFromHere>(
      registry, "Begin a path where the marker stands and open the canvas there.");
}

}  // namespace quenna_app::history_map::actions
