#pragma once

// The outline's row model: a document read as headings and paragraphs in document order, the
// choice points found in them and, under each choice point, its takes (with choice points
// nested inside takes under those takes). Rows are rebuilt from scratch after every change;
// what keeps the pane steady across rebuilds is each row's key, made from the id of a node, so
// the same paragraph, choice point or take keeps its key after edits elsewhere.
//
// Everything here is a pure function of a document (root and configuration). Characters are
// Unicode scalar values.

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/node.hpp"
#include "core/rope.hpp"
#include "core/ulid.hpp"

namespace quenna_app::outline::rows {

using Configuration = absl::flat_hash_map<quenna::Ulid, quenna::Ulid>;

// What a row stands for: a heading (with its level), a paragraph, a choice point, or one of a
// choice point's takes (with whether it is the take in use).
struct RowKind {
  enum class Tag : std::uint8_t { Heading = 0, Paragraph = 1, Choice = 2, Take = 3 };

  Tag tag = Tag::Paragraph;
  quenna::node::HeadingLevel level;  // Heading only
  quenna::Ulid choice;               // Choice: the choice point; Take: its choice point
  bool in_use = false;               // Take only: the take the choice point shows

  static RowKind heading(quenna::node::HeadingLevel level) {
    return RowKind{Tag::Heading, level, {}, false};
  }
  static RowKind paragraph() { return RowKind{}; }
  static RowKind choice_point(quenna::Ulid id) { return RowKind{Tag::Choice, {}, id, false}; }
  static RowKind take(bool in_use, quenna::Ulid choice) {
    return RowKind{Tag::Take, {}, choice, in_use};
  }

  friend bool operator==(const RowKind&, const RowKind&) = default;
};

// One row of the outline.
struct Row {
  // Heading and paragraph rows: the marker that opens the block (none for a block before any
  // marker). Always none for choice point and take rows.
  std::optional<quenna::Ulid> marker;
  RowKind kind;
  // The row's own node: the block's first node, the choice point, or the take.
  quenna::Ulid node;
  // Every node the row stands for, to find the row that holds the caret.
  std::vector<quenna::Ulid> ids;
  // "block-", "variant-" or "alternative-" followed by the node's 26-character id.
  std::string key;
  // Shown first: the opening words, or the choice point's name or the take's label.
  std::string name;
  // Shown after the name: the opening words of a named row, else empty.
  std::string words;
  // The parent row's key; none at the top level.
  std::optional<std::string> parent;
  // Nesting depth, 0 at the top level.
  std::size_t depth = 0;
  // Number of direct child rows (for a choice point, its number of takes).
  std::size_t children = 0;
  // The choice point has a name, or the take has a label (an empty one counts).
  bool named = false;

  // The row in plain words: "Heading 1: Title", "Paragraph: empty", "3 takes: Name: words",
  // "Take in use: …", "Take: …".
  std::string spoken() const;

  friend bool operator==(const Row&, const Row&) = default;
};

// Every row of `document`, parents before their children, in document order.
std::vector<Row> rows(const quenna::document::Document& document);
// The same, written over the rows of `reuse` (any rows, of any document), whose strings and
// vectors keep their room; what is left of them is dropped.
std::vector<Row> rows(const quenna::document::Document& document, std::vector<Row> reuse);

// What a whole reading of a document keeps so that the next reading can read again only the
// blocks whose nodes changed: each node of the flattened document as it was read, where each
// block's nodes and rows lie, and the configuration. Texts are known by their shared storage,
// which an unchanged run keeps from one projection of the document to the next.
struct Reading {
  // One node of the flattened document.
  struct Seen {
    quenna::Ulid id;
    quenna::node::Node::Kind kind = quenna::node::Node::Kind::Text;
    quenna::node::MarkerKind marker;                // markers only
    quenna::rope::Rope text;                        // texts only: holds the storage read
    std::shared_ptr<const quenna::node::Node> alt;  // choice points only: a copy of it
  };
  // A block with rows: its flattened nodes (the markers opening it first), then its rows.
  struct Span {
    std::size_t first_seen = 0;
    std::size_t seen = 0;
    std::size_t first_row = 0;
    std::size_t rows = 0;
  };
  std::vector<Seen> seen;
  std::vector<Span> blocks;
  Configuration configuration;
  // Set by a whole reading; a reading made otherwise is never used.
  bool valid = false;
};

// What `read_changed` wrote.
struct Changed {
  // The positions of the rows given new contents, in increasing order.
  std::vector<std::size_t> written;
  // Some written row stands for other nodes than before.
  bool ids = false;
};

// `rows(document, reuse)`, filling `reading` for `read_changed`.
std::vector<Row> read_whole(const quenna::document::Document& document, std::vector<Row> reuse,
                            Reading& reading);
// Reads `document` over `rows`, the rows `reading` was made with, when it differs from that
// document only inside blocks whose rows keep their number, keys and kinds: those rows are
// written over (every other row is equal already) and `reading` follows. None, with `rows` and
// `reading` untouched, for every other change; `read_whole` reads it then.
std::optional<Changed> read_changed(const quenna::document::Document& document,
                                    std::vector<Row>& rows, Reading& reading);
// The same when the document differs from the one `rows` and `reading` were made with in the
// texts of some runs alone, `paths` leading to them (ids from the root down to the run): only
// the blocks holding those runs are visited, found through `node_rows` (the row standing for
// each node), rather than the whole document. None, with nothing changed, when a path or a
// block is not found as it was read; `read_changed` or `read_whole` reads it then.
std::optional<Changed> read_runs(const quenna::document::Document& document,
                                 std::span<const std::span<const quenna::Ulid>> paths,
                                 const absl::flat_hash_map<quenna::Ulid, std::size_t>& node_rows,
                                 std::vector<Row>& rows, Reading& reading);

// What `read_spliced` wrote: rows [first, first + removed) of before are now rows
// [first, first + added), and every row after them moved by the difference.
struct Spliced {
  std::size_t first = 0;
  std::size_t removed = 0;
  std::size_t added = 0;
  // Rows outside those whose number of children changed: headings the rows read sit under.
  // Positions after the splice, increasing.
  std::vector<std::size_t> recounted;
  // A heading row was removed or added.
  bool headings = false;
  // The heading open before the rows read, if any: without `headings`, the parent of every
  // row removed or added whose parent is not among them.
  std::optional<std::string> parent;
};

// Reads `document` over `rows`, the rows `reading` was made with, when the flattened nodes
// differ from those read in one run (nodes added, removed or changed there, the choice points
// showing other takes): only the blocks around that run are read, their rows replace the ones
// they had, and `reading` follows. None, with `rows` and `reading` untouched, when the change
// would move rows after those under other headings; `read_whole` reads it then.
std::optional<Spliced> read_spliced(const quenna::document::Document& document,
                                    std::vector<Row>& rows, Reading& reading);

// Replaces `removed` elements of `into` from `at` on with `added`, moving each element once.
template <typename T>
void splice(std::vector<T>& into, std::size_t at, std::size_t removed, std::vector<T>&& added) {
  const std::size_t common = std::min(removed, added.size());
  std::move(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(common),
            into.begin() + static_cast<std::ptrdiff_t>(at));
  const auto after = into.begin() + static_cast<std::ptrdiff_t>(at + common);
  if (removed > common) {
    into.erase(after, after + static_cast<std::ptrdiff_t>(removed - common));
  } else {
    into.insert(after, std::make_move_iterator(added.begin() + static_cast<std::ptrdiff_t>(common)),
                std::make_move_iterator(added.end()));
  }
}

// The opening text of `nodes` as a row shows it: their plain text (choice points read through
// the take they show) with white space runs collapsed to one space and trimmed, cut to 59
// characters and "…" when longer than 60.
std::string opening(std::span<const quenna::node::Node* const> nodes,
                    const Configuration& configuration);

// The document's nodes in order with sequences opened: texts, markers and choice points (not
// entered). A root that is not a sequence gives itself alone.
std::vector<const quenna::node::Node*> flatten(const quenna::node::Node& root);

// The choice points of `node`: itself when it is one, else those inside its sequences, in
// document order; nothing inside a choice point is collected.
void collect_alts(const quenna::node::Node& node, std::vector<const quenna::node::Node*>& out);

}  // namespace quenna_app::outline::rows
