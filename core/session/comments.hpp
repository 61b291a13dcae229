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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/node.hpp"
#include "core/rope.hpp"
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

// A run that comments mark, as located in the tree and in a render map.
struct MarkedRun {
  // Where a span of the map shows the run: the span's index in the map, the run's characters
  // [node_start, node_end) and the flat range [start, end) they show at.
  struct Shown {
    std::size_t index = 0;
    std::size_t node_start = 0;
    std::size_t node_end = 0;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  // Its pre-order number (as `number_nodes` gives it); none when the tree does not hold it.
  std::optional<std::size_t> order;
  // Its text; none when it is no text run.
  std::optional<rope::Rope> text;
  // Its spans in map order.
  std::vector<Shown> shown;
};
// Every marked run by id.
using MarkedRuns = absl::flat_hash_map<Ulid, MarkedRun>;

// The runs `marked` as they stand in `root` and in its render map `map`. Numbers the whole tree.
MarkedRuns mark(const node::Node& root, const cursor::RenderMap& map,
                const absl::flat_hash_set<Ulid>& marked);

// Brings `runs`, marked in the document of render map `from`, to its document now, whose map
// `map` was patched from `from` after only the texts of the runs `typed` changed in `root`:
// the typed runs are read again, every other run keeps its number and text and its spans move
// by what the typed ones before them grew. Reads nothing of the rest of the tree. False when
// the maps do not match so (a typed run shown elsewhere or not at all): `runs` is then to be
// marked again.
bool follow_typing(MarkedRuns& runs, const cursor::RenderMap& from, const cursor::RenderMap& map,
                   const node::Node& root, std::span<const Ulid> typed);

// Locates thread `id`: takes its list out of `ranges` (so no list is used twice) and sorts it
// stably by (order, start). None when the thread has no list. The marked runs give the rest:
// their texts the excerpts and their spans the flat ranges. A range in a run without a number
// locates nothing.
std::optional<Located> locate(const Ulid& id, const comment::Comment& comment,
                              RangesByComment& ranges, const MarkedRuns& runs);

// What `Session::comments` keeps of its last answer: the marked runs and the render map they
// were located in, weakly, so that after typing (the next map patched from that one) the
// whole tree is neither numbered nor looked up again.
struct Memo {
  std::weak_ptr<const cursor::RenderMap> map;
  MarkedRuns runs;
};

}  // namespace quenna::session::comments
