#pragma once

// Where comment threads stand: in the tree (the runs and character ranges they cover), as
// quoted text, and in the flat text of the shown takes. `Session::comments` numbers the tree,
// groups the document's ranges by thread and runs `locate` over every thread; the comments
// pane, the page and comment navigation read the results.
//
// Offsets are characters (Unicode scalar values): run-local in `TextRange`, in the flat text of
// the document's own configuration in `FlatRange`.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <compare>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::session::comments {

// A range [start, end) of text run `run`, in the run's characters.
struct TextRange {
  Ulid run;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// A range [start, end) of the flat text.
struct FlatRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const FlatRange&, const FlatRange&) = default;
};

// One thread as the session shows it.
struct LocatedComment {
  comment::Comment comment;  // a copy of the thread
  Ulid id;
  // Its ranges in document order: by the run's pre-order number, then start.
  std::vector<TextRange> ranges;
  // The quoted text of each range, in the same order: the run's characters between start and
  // end, both cut at the run's end; empty for a run that is missing or no text run, and for a
  // range whose end comes before its start.
  std::vector<std::string> excerpts;
  // Where the ranges show, in range order: one entry for each range lying inside a shown span
  // of its run; none for ranges in takes that do not show. A range whose end comes before its
  // start shows as an empty range at its start.
  std::vector<FlatRange> spans;
  friend bool operator==(const LocatedComment&, const LocatedComment&) = default;
};

// A node's number in a pre-order walk of the whole tree (every take included), and the node;
// the pointer borrows from the tree.
struct Numbered {
  std::size_t order = 0;
  const node::Node* node = nullptr;
};
// Every node of a tree by id; of nodes sharing an id, the first in pre-order.
using NodeIndex = absl::flat_hash_map<Ulid, Numbered>;

// Numbers the nodes of `root` in pre-order (the order of `tree::build_index_map_recursive`).
// Iterative, so any depth is walked. With `only`, the index keeps just the nodes whose ids it
// holds (numbered as in the whole walk): comments name a few runs of a book's many nodes.
NodeIndex number_nodes(const node::Node& root, const absl::flat_hash_set<Ulid>* only = nullptr);

// A range together with its run's pre-order number.
struct NumberedRange {
  std::size_t order = 0;
  TextRange range;
};
// Each thread's ranges, in the order they were gathered.
using RangesByComment = absl::flat_hash_map<Ulid, std::vector<NumberedRange>>;

// Where a located thread stands in document order: its first range's run number and start.
struct Position {
  std::size_t order = 0;
  std::size_t start = 0;
  friend auto operator<=>(const Position&, const Position&) = default;
};

struct Located {
  Position position;
  LocatedComment comment;
};

// The spans of a render map that show each run, by run id, in map order.
using SpansByRun = absl::flat_hash_map<Ulid, std::vector<const cursor::RenderSpan*>>;

// The spans of `spans` showing the runs of `runs`: a book's map holds thousands of spans, and
// looking each range up by run keeps locating every thread from scanning the whole map.
SpansByRun spans_of(const cursor::Entries<cursor::RenderSpan>& spans,
                    const absl::flat_hash_set<Ulid>& runs);

// Locates thread `id`: takes its list out of `ranges` (so no list is used twice) and sorts it
// stably by (order, start). None when the thread has no list. `index` finds the runs for the
// excerpts, `spans` (a render map's, by run) gives the flat ranges.
std::optional<Located> locate(const Ulid& id, const comment::Comment& comment,
                              RangesByComment& ranges, const NodeIndex& index,
                              const SpansByRun& spans);

}  // namespace quenna::session::comments
