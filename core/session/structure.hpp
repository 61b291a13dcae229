#pragma once

// Where a node lies in the flattened text: the extent of every span passing through it.

#include <cstddef>
#include <span>

#include "core/cursor.hpp"
#include "core/ulid.hpp"

namespace quenna::session::structure {

// A range of flat offsets (characters), [start, end).
struct Extent {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// The smallest start and greatest end among `spans` whose path holds `node`; 0..0 when no
// span passes through it.
Extent extent_of(const cursor::Entries<cursor::RenderSpan>& spans, const Ulid& node);

// The start of `node`'s extent in `spans`; 0 when no span passes through it.
std::size_t node_extent(const cursor::Entries<cursor::RenderSpan>& spans, const Ulid& node);

}  // namespace quenna::session::structure
