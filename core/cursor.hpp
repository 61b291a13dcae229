#pragma once

// The render map: a node tree flattened under a configuration into the coordinates of one
// rendered text (the text `quenna::render::render` produces for the same tree). Every text
// run of an active take stands in document order; every marker stands as its fixed text
// ("\n\n" para, "---\n\n" section, "\n" break). The map holds where runs, markers and choice
// points lie, not the text. Offsets and lengths are characters (Unicode scalar values).
//
// A map is built once and never changed; holders share it read-only. A map for the tree after
// an edit is derived from the one before it (core/session.cpp) or built again; its lists share
// the pieces the edit left alone (core/cursor/entries.hpp).

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/cursor/entries.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::cursor {

// The ids from the root down to a run, root first. Held inline to the usual depth: a map is
// copied to be patched after every keystroke, and a list on the heap for each run made that
// copy cost about as much as the rest of the keystroke's work on the map.
using RunPath = absl::InlinedVector<Ulid, 6>;

// Where one rendered text run lies.
struct RenderSpan {
  Ulid node;                   // the text run's id
  std::size_t node_start = 0;  // characters of the run shown: [node_start, node_end)
  std::size_t node_end = 0;
  std::size_t start = 0;  // range in the rendered text; end - start == node_end - node_start
  std::size_t end = 0;
  RunPath path;  // ids from the root down to the run itself, root first

  friend bool operator==(const RenderSpan&, const RenderSpan&) = default;
};

inline void move_offsets(RenderSpan& s, std::ptrdiff_t delta) {
  s.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s.start) + delta);
  s.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s.end) + delta);
}
inline const Ulid& entry_key(const RenderSpan& s) { return s.node; }

// Where one rendered marker lies.
struct RenderMarker {
  Ulid node;
  std::size_t start = 0;  // width end - start: 2 para, 5 section, 1 break
  std::size_t end = 0;
  std::uint8_t kind = 0;   // 0 para, 1 section, 2 break
  std::uint8_t level = 1;  // the marker's heading level byte (meaningful for sections)

  friend bool operator==(const RenderMarker&, const RenderMarker&) = default;
};

inline void move_offsets(RenderMarker& m, std::ptrdiff_t delta) {
  m.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.start) + delta);
  m.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.end) + delta);
}
inline const Ulid& entry_key(const RenderMarker& m) { return m.node; }

// Where one rendered choice point's active take lies.
struct RenderAlt {
  std::optional<Ulid> parent;  // nearest enclosing alternative; none at the top
  Ulid alt;
  std::size_t start = 0;  // start == end when the take renders nothing or none is shown
  std::size_t end = 0;

  friend bool operator==(const RenderAlt&, const RenderAlt&) = default;
};

inline void move_offsets(RenderAlt& a, std::ptrdiff_t delta) {
  a.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(a.start) + delta);
  a.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(a.end) + delta);
}
inline const Ulid& entry_key(const RenderAlt& a) { return a.alt; }

// A position in the tree: a text run and a character offset inside it.
struct Cursor {
  Ulid node;
  std::size_t offset = 0;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// Tie-break at a boundary between runs.
enum class Bias : std::uint8_t {
  Before = 0,  // prefer the run that ends at the offset
  After = 1,   // prefer the run that starts there
};

enum class MoveError : std::uint8_t {
  AtStart = 0,
  AtEnd = 1,
  NotInMap = 2,
};

// One block of rendered text between marker runs (markers excluded).
struct RenderBlock {
  Ulid marker;  // first marker of the run that closes the block; nil for the last block
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t breaks = 0;  // newlines rendered by the run in front (2 per para/section, 1 per
                           // break); 0 when no run precedes
  std::optional<node::HeadingLevel> heading;  // smallest section level of the run in front

  friend bool operator==(const RenderBlock&, const RenderBlock&) = default;
};

// Where the entries of one child of the root begin in a map: its first span, marker and choice
// point (indexes into the map's lists).
struct TopExtent {
  std::size_t span = 0;
  std::size_t marker = 0;
  std::size_t alt = 0;

  friend bool operator==(const TopExtent&, const TopExtent&) = default;
};

struct RenderMap {
  Entries<RenderSpan> spans;          // one per rendered text run, document order
  Entries<RenderMarker> markers;      // one per rendered marker, document order
  Entries<RenderAlt> alts;            // one per rendered choice point, pre-order (outer first)
  std::size_t len = 0;                // characters in the whole rendered text

  // Flattens `root` under `configuration`. Never fails: an alternative whose configured take
  // is not among its children, or that has no children, shows nothing.
  static RenderMap build(const node::Node& root,
                         const absl::flat_hash_map<Ulid, Ulid>& configuration);
  // As `build`, noting where each child of the root begins in `tops`: one entry per child and
  // one for the end. Left empty when the root is no sequence.
  static RenderMap build(const node::Node& root,
                         const absl::flat_hash_map<Ulid, Ulid>& configuration,
                         std::vector<TopExtent>& tops);

  // The run position at rendered offset `p`; at a boundary between runs, the following run
  // at its start. None past `len` or with no runs.
  std::optional<Cursor> cursor_at(std::size_t p) const;

  // As `cursor_at`, with the boundary tie-break chosen by `bias`.
  std::optional<Cursor> cursor_at_biased(std::size_t p, Bias bias) const;

  // As `cursor_at`, but at a boundary prefers the run inside one of `alts`.
  std::optional<Cursor> cursor_at_within(std::size_t p, std::span<const Ulid> alts) const;

  // Ids of the alternatives enclosing `cursor`, outermost first; empty when the cursor is
  // not in the map.
  std::vector<Ulid> variants_at(const Cursor& cursor) const;

  // The outermost alternatives whose active takes lie inside [start, end). An alternative
  // covering exactly the range is left out when it is in `given`; absent `given` gives an
  // empty list. The pointers live as long as the map.
  std::vector<const RenderAlt*> variants_within(std::size_t start, std::size_t end,
                                                std::optional<std::span<const Ulid>> given) const;

  // The markers of every marker run lying wholly inside [start, end), in order.
  std::vector<const RenderMarker*> marker_runs_within(std::size_t start, std::size_t end) const;

  // The rendered text split at marker runs.
  std::vector<RenderBlock> blocks() const;
};

// The run `span` shows in `root`: followed down its path, each id looked for among the
// children of the one before; none when the tree does not hold it.
const node::Node* run_of(const node::Node& root, const RenderSpan& span);

// The cursor one rendered character to the left; a whole marker counts as one step.
std::expected<Cursor, MoveError> move_left(const RenderMap& map, const Cursor& cursor);

// The cursor one rendered character to the right; a whole marker counts as one step.
std::expected<Cursor, MoveError> move_right(const RenderMap& map, const Cursor& cursor);

}  // namespace quenna::cursor
