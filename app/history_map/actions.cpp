#include "app/history_map/actions.hpp"

#include <string>
#include <utility>

namespace quenna_app::history_map::actions {
namespace {

template <class A>
void add_described(ui::ActionRegistry& registry, std::string description) {
  if (registry.find(A::kName) != nullptr) return;
  registry.add(ui::unit_action<A>(std::move(description)));
}

}  // namespace

void register_actions(ui::ActionRegistry& registry) {
  add_described<MarkerBack>(registry, "The marker a frame back along the path it is on.");
  add_described<MarkerOn>(registry, "The marker a frame on along the path it is on.");
  add_described<MarkerCheckpointBack>(registry,
                                      "The marker to the checkpoint before it on its path.");
  add_described<MarkerCheckpointOn>(registry, "The marker to the next checkpoint along its path.");
  add_described<MarkerUp>(registry, "The marker onto the path on the track above.");
  add_described<MarkerDown>(registry, "The marker onto the path on the track below.");
  add_described<StopNaming>(registry,
                            "Close the field a name is being typed in. Escape's, and\n"
                            "escape's alone: page 192 gives escape the menu and nothing else,\n"
                            "and the field is what the menu opened.");
}

}  // namespace quenna_app::history_map::actions
