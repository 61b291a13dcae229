#pragma once

// What the paragraph edits of the session read off a render map and the projected tree: marker
// runs (markers of the map touching end to start, no empty text run at the junction, so that an
// empty run between two markers keeps them apart) and whether a node sits inside a take.

#include <cstddef>
#include <optional>
#include <utility>

#include "core/cursor.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::session::marker_runs {

// Index range [first, past) into `map.markers`.
using Run = std::pair<std::size_t, std::size_t>;

// The marker run that begins with the first marker starting at flat offset `p`; none when no
// marker starts there.
std::optional<Run> starting_at(const cursor::RenderMap& map, std::size_t p);
// The marker run that ends with the first marker ending at flat offset `p`; none when no marker
// ends there.
std::optional<Run> ending_at(const cursor::RenderMap& map, std::size_t p);

// Whether an alternative is among the ancestors of node `id` in `root`; false when `root` does
// not hold the node.
bool under_alternative(const node::Node& root, const Ulid& id);
// The same, told by `map` (the map of `root` as shown) when `id` is a run it shows, and every
// place it shows it gives one answer: a book's tree is not searched for the caret's run. The
// tree is searched otherwise.
bool under_alternative(const cursor::RenderMap& map, const node::Node& root, const Ulid& id);

}  // namespace quenna::session::marker_runs
