#pragma once

// The pieces a rendering is described by, shared by a whole render and by one made again
// around a single choice point: a choice point's span, the index of choice points by id, and
// the blocks laid over a render map.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "canvas/spans.hpp"
#include "core/cursor.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::spans::describe {

// The span of choice point `alt` over bytes [start, end): its takes, the one `configuration`
// shows (else the first), and its name or else that take's label, trimmed.
VariantSpan span_of(const quenna::node::Alt& alt, std::size_t start, std::size_t end,
                    const absl::flat_hash_map<quenna::Ulid, quenna::Ulid>& configuration);

// Every id under `root` (itself included) to its first node in pre-order, so each lookup agrees
// with a depth-first search from `root`; null where that node is not a choice point.
absl::flat_hash_map<quenna::Ulid, const quenna::node::Alt*> index_nodes(
    const quenna::node::Node& root);

// The innermost choice point on `run`'s path, looked up in `index`; null outside every one.
const quenna::node::Alt* innermost(
    const quenna::cursor::RenderSpan& run,
    const absl::flat_hash_map<quenna::Ulid, const quenna::node::Alt*>& index);

// Adds bytes [start, end) of choice point `alt` to `spans`: the last span grows when it is the
// same choice point's and ends at `start`, else `make()` describes a new one.
template <class Make>
void add_run(std::vector<VariantSpan>& spans, const quenna::Ulid& alt, std::size_t start,
             std::size_t end, Make&& make) {
  if (!spans.empty() && spans.back().alt == alt && spans.back().end == start) {
    spans.back().end = end;
    return;
  }
  spans.push_back(std::forward<Make>(make)());
}

// Sets the blocks of `out`, whose text is rendered and indexed, from `map`, the map of the same
// text: one per block of the map, in bytes.
void place_blocks(Rendered& out, const quenna::cursor::RenderMap& map);

}  // namespace quenna_canvas::spans::describe
