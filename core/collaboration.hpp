#pragma once

// `Peer`: an open document kept in an engine document, and the only writer of it. Every view
// of the document is a plain `Document` projected back out of the engine (`Peer::document`).
//
// Engine layout of a document (carried by every snapshot and update, so it is fixed):
// - The root tree "quenna", positions on with jitter 0. Its first top-level node is the
//   document's root; further top-level nodes are ignored. A sequence's or choice point's
//   children are its tree node's children, in tree order.
// - Each tree node's metadata map:
//     "ulid"   string, the node's 26-character ULID text             every node
//     "kind"   string: "seq", "alt", "text" or "marker"               every node
//     "name"   string                                                 named choice points
//     "active" string, ULID text of the active take                   choice points, when set
//     "label"  string                                                 labelled takes
//     "text"   rich-text container, the run's characters              text runs
//     "marker" string: "para", "section" or "break"                   markers
//     "level"  64-bit integer, heading level 1 to 6                   section markers
// - The root map "comments": comment records keyed by comment ULID text; the ranges they cover
//   are marks "comment:<ULID text>" on the runs' text containers. The mark style table holds
//   exactly "comment" with expand none, so text typed at a commented range's edge stays out.
//
// Reading is lenient, since trees come from other peers: a "level" of 0 reads as 1, 7 to 255
// as 6, anything else as 1; an unknown "marker" as a break; an unknown kind as a sequence; a
// text node without its container as an empty run; an "active" counts only when it names one of
// the choice point's children. A node without "ulid" or "kind" fails the projection, and so does
// nesting deeper than `kMaxDepth` levels.
//
// Positions and lengths at this boundary count Unicode scalar values. Every operation that
// changes the document ends with exactly one engine commit; one that fails leaves what it had
// written in the open transaction, for the next commit to carry. Runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/collaboration/forks.hpp"
#include "core/collaboration/text.hpp"
#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/node_json.hpp"
#include "core/render.hpp"
#include "core/ulid.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::zorl {
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace quenna::collaboration {

using zorl_common::PeerID;
using zorl_common::TreeID;
using zorl_internal::cursor::CannotFindRelativePosition;
using zorl_internal::handler::MapHandler;
using zorl_internal::handler::TextHandler;
using zorl_internal::handler::TreeHandler;
using EngineDoc = zorl_internal::zorl::ZorlDoc;

// The deepest nesting a projected document may have, the root counting as level 1: the
// model's own cap. Engine trees come from peers; a deeper `Node` would overflow the model's
// recursive walks.
inline constexpr std::size_t kMaxDepth = node::kMaxNodeDepth;

// The error of every `Peer` operation. `message()` gives the fixed sentence, `debug()` the
// variant's name with its fields.
class CollaborationError {
 public:
  struct NoDocument {};
  struct NoSuchNode {
    Ulid id;
  };
  // `found` is the node's "kind" or "kindless"; `wanted` is "an alt" or "a text".
  struct WrongKind {
    Ulid id;
    std::string found;
    std::string wanted;
  };
  // Names the missing part: "ulid", "kind", "parent", "siblings", "sibling order", "text", ….
  struct Malformed {
    std::string part;
  };
  struct OutOfRange {
    Ulid id;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t len = 0;
  };
  struct EmptyAlt {
    Ulid alt;
  };
  struct CannotDeleteRoot {};
  struct NotSiblings {
    Ulid first;
    Ulid second;
  };
  struct Reversed {
    Ulid first;
    Ulid second;
  };
  struct DestinationInRun {
    Ulid id;
  };
  struct NotAnAlternative {
    Ulid alt;
    Ulid child;
  };
  struct Unreachable {};
  struct Zorl {
    zorl_common::ZorlError error;
  };
  struct Encode {
    zorl_common::ZorlEncodeError error;
  };
  struct Render {
    render::RenderError error;
  };
  struct Anchor {
    CannotFindRelativePosition reason;
  };
  struct TooDeep {};

  // Variant numbers 0 to 16, in this order.
  using Variant =
      std::variant<NoDocument, NoSuchNode, WrongKind, Malformed, OutOfRange, EmptyAlt,
                   CannotDeleteRoot, NotSiblings, Reversed, DestinationInRun, NotAnAlternative,
                   Unreachable, Zorl, Encode, Render, Anchor, TooDeep>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> CollaborationError(T&& v)  // NOLINT: converts
      : v_(std::forward<T>(v)) {}
  CollaborationError(zorl_common::ZorlError error)  // NOLINT: engine errors convert
      : v_(Zorl{std::move(error)}) {}

  const Variant& variant() const { return v_; }
  std::size_t index() const { return v_.index(); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The fixed sentence shown to the writer.
  std::string message() const;
  // The variant's name, then its fields: "NoSuchNode(01H…)", "OutOfRange { id: …, … }".
  std::string debug() const;

 private:
  Variant v_;
};

template <typename T>
using Result = std::expected<T, CollaborationError>;

// Choice point id -> id of its active take.
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

// A fresh peer id for a new, duplicated or checked-out engine document: the low 64 bits of a
// fresh ULID, all ones (which the engine refuses) replaced by 0.
PeerID fresh_peer_id();

class Projection;

// How a projection was made from the one before when only some children of its root were read
// again: the rest stand as they stood, moved over. Views into the projection, valid until the
// next one.
struct TopChange {
  // In `former`: a child read again, none of the former children standing for it.
  static constexpr std::uint32_t kReadAgain = UINT32_MAX;
  // For each child of the root now, the index of the former child kept in its place.
  std::span<const std::uint32_t> former;
  // How many children the former root had.
  std::size_t former_count = 0;
  // The runs whose texts were put in afresh (in kept children or in those read again).
  std::span<const Ulid> runs;
};

namespace version {
struct Version;
}  // namespace version

// A character range [start, end) of one text run (Unicode scalar values).
struct RunRange {
  Ulid run;
  std::size_t start = 0;
  std::size_t end = 0;
};

class Peer {
 public:
  // A fresh, empty engine document with auto-commit on, peer id `peer`, the tree "quenna" with
  // positions on (jitter 0) and the one-entry mark style table. It holds no document yet.
  // Stops the program when the engine refuses the peer id (callers never pass all ones).
  explicit Peer(PeerID peer);
  // A new peer holding `document`, written in by commits of a bounded number of nodes, then of
  // comment records. `TooDeep` when the document is nested deeper than `kMaxDepth`, before
  // anything is written.
  static Result<Peer> from_document(PeerID peer, const document::Document& document);

  Peer(Peer&&) noexcept;
  Peer& operator=(Peer&&) noexcept;
  ~Peer();

  // The plain projection of the engine document. `NoDocument` while the tree is empty. Nodes
  // unchanged since the last projection are reused; the result always equals a full reading.
  Result<document::Document> document() const;
  // The same, brought into `held` in place: see `Projection::document_into`.
  Result<void> document_into(document::Document& held, std::uint64_t& handed) const;
  // When the last `document` differed from the one before it in the texts of runs alone: the
  // ids of those runs. None after any other change, or when it was read whole.
  std::optional<std::vector<Ulid>> text_change() const;
  // When the last `document` was the one before it with children of its root read again (a
  // change of structure below the root): how. None after any other reading.
  std::optional<TopChange> top_change() const;
  // Imports engine bytes (a snapshot or updates of another engine document). Bytes the engine
  // refuses give `Zorl` and change nothing. Changes waiting for missing dependencies are kept
  // by the engine without notice.
  Result<void> apply(std::span<const std::uint8_t> bytes);
  // The version vector of everything in the engine's change log.
  zorl_internal::version::VersionVector version() const;

  // ---- versions (core/collaboration/version.cpp) ----

  // Moves the state to `target`: to the latest (attached again) when it is the change log's
  // latest; nothing when the detached state already stands there; else a `checkout` at it.
  // `Unreachable` when the document no longer holds the history to reach it, state untouched.
  Result<void> move_to(const version::Version& target);
  // Checks the engine document out at `frontiers` with detached editing on, then gives it a
  // fresh peer id, so edits made there form a branch of their own. Engine refusals are `Zorl`.
  Result<void> checkout(const zorl_internal::version::Frontiers& frontiers);
  // Marks the document detached when its state is not the change log's latest (as an undo
  // after a checkout leaves it), committing the open transaction first.
  void keep_detached();
  // A second peer holding a copy of this document under a fresh peer id, sharing nothing with
  // it. `Encode` when the export fails; `apply`'s error otherwise.
  Result<Peer> duplicate() const;
  // `target`'s frontiers when the document still holds the history to reach them: none when
  // they name changes the log lacks or lie before a trimmed history's start.
  std::optional<zorl_internal::version::Frontiers> reachable(const version::Version& target) const;

  // The engine document, shared with readers (undo, versions, exports, readings). All writes
  // go through `Peer` operations.
  const std::shared_ptr<EngineDoc>& doc() const { return doc_; }
  // The root tree "quenna" and the root map "comments".
  TreeHandler tree() const;
  MapHandler comments_map() const;

  // ---- node records (core/collaboration/nodes.cpp) ----

  // The ids of every live node of `tree`, in the order the tree lists its nodes (not document
  // order). A node whose deleted state cannot be read is left out.
  static std::vector<TreeID> live(const TreeHandler& tree);
  // The live tree node whose "ulid" is `id`'s text; the first match in `live` order. Answered
  // from an index of the last full reading when its entry still names a live node with that
  // id, so that edits in a long document do not read every node.
  std::optional<TreeID> tree_id(const Ulid& id) const;
  // The metadata map of choice point `id`: `NoSuchNode`, `Zorl`, or `WrongKind` (wanted
  // "an alt").
  Result<MapHandler> alt_meta(const Ulid& id) const;
  // The tree node of the sequence holding `node`, made when `node` is a take (the sequence
  // takes the take's place, "active" and "label") or sits at the top level (the sequence
  // becomes the new root). `TooDeep` when the new level would pass `kMaxDepth`.
  Result<TreeID> seq_for(TreeID node) const;

  // ---- text runs and anchors (core/collaboration/text.cpp) ----

  // The rich-text container of run `run`: `NoSuchNode`, `Zorl`, or `WrongKind` (wanted
  // "a text").
  Result<TextHandler> text(const Ulid& run) const;
  // Inserts `text` at character `offset` of run `run` and commits. An offset past the end is
  // the engine's `Zorl` refusal, with nothing written or committed.
  Result<void> insert_text(const Ulid& run, std::size_t offset, std::string_view text);
  // Deletes `length` characters from `offset` of run `run` and commits.
  Result<void> delete_text(const Ulid& run, std::size_t offset, std::size_t length);
  // An anchor for `caret`; `bias` set ties it to the character after the caret, clear to the
  // one before. `OutOfRange` when the engine gives no cursor there.
  Result<text::TextAnchor> anchor(const cursor::Cursor& caret, bool bias) const;
  // Where `anchor` stands now, clamped to its run's length. `Anchor` when the engine cannot
  // place it any more.
  Result<cursor::Cursor> locate(const text::TextAnchor& anchor) const;

  // ---- choice points and takes (core/collaboration/takes.cpp) ----

  // Sets choice point `alt`'s "name", or removes it with none.
  Result<void> set_alt_name(const Ulid& alt, const std::optional<std::string>& name);
  // A copy of `alt`'s active take (else its first) after its last take, unlabelled and made
  // active; the copy's ULID. `EmptyAlt` when it has no take.
  Result<Ulid> add_alternative(const Ulid& alt);
  // Sets take `take`'s "label", or removes it with none. `NotAnAlternative` when `take` is not
  // a child of `alt`.
  Result<void> set_alternative_label(const Ulid& alt, const Ulid& take,
                                     const std::optional<std::string>& label);
  // Makes `take` the active take of `alt`; any ULID is written unchecked.
  Result<void> select(const Ulid& alt, const Ulid& take);
  // Replaces `alt` by its active take (else its first), unlabelled. `EmptyAlt` without takes.
  Result<void> collapse(const Ulid& alt);

  // ---- structure edits (core/collaboration/structure.cpp) ----
  // Offsets count Unicode scalar values and are clamped to the run's length.

  // Cuts run `run` at `offset`: a new marker after it, then a new run with the tail (its marks
  // kept). The marker's and the new run's ULIDs.
  Result<std::pair<Ulid, Ulid>> split_text(const Ulid& run, std::size_t offset,
                                           node::MarkerKind marker);
  // Pastes `nodes` (fresh in this document, no comment marks) into run `run` at `offset`; at 0
  // they go before the run. The run holding the text after them.
  Result<Ulid> insert_nodes(const Ulid& run, std::size_t offset, std::span<const node::Node> nodes,
                            const Configuration& configuration);
  // A marker and a new empty run at the end of the top sequence; their ULIDs.
  Result<std::pair<Ulid, Ulid>> append_marker(node::MarkerKind marker);
  // A marker at the start of the top sequence.
  Result<Ulid> prepend_marker(node::MarkerKind marker);
  // A marker just before `node` in its sequence.
  Result<Ulid> insert_marker_before(const Ulid& node, node::MarkerKind marker);
  // Retypes marker `node`. `WrongKind` (wanted "a marker") for any other node.
  Result<void> set_marker_kind(const Ulid& node, node::MarkerKind marker);
  // A new empty run just after `node` in its sequence.
  Result<Ulid> add_text_after(const Ulid& node);
  // Deletes `node`; a choice point left with one take is replaced by it, unlabelled.
  // `CannotDeleteRoot` for a top-level node.
  Result<void> delete_node(const Ulid& node);
  // Leaves one empty run in the top sequence; its ULID.
  Result<Ulid> empty_document();
  // Moves the siblings `first`..`last` before `destination`, or to the end of their sequence.
  // Already there: success without a commit.
  Result<void> move_run(const Ulid& first, const Ulid& last,
                        const std::optional<Ulid>& destination);

  // ---- forks (core/collaboration/forks.cpp) ----

  // Forks [start, end) of run `run` into a new choice point.
  Result<forks::ForkOutcome> fork(const Ulid& run, std::size_t start, std::size_t end);
  // Forks from `start` in `first` to `end` in `last`, a later sibling in the same sequence.
  Result<forks::ForkOutcome> fork_run(const Ulid& first, std::size_t start, const Ulid& last,
                                      std::size_t end);

  // ---- comments (core/collaboration/comments.cpp) ----

  // Marks each (run, start, end) of `ranges` with comment `id`, then writes its record.
  Result<void> add_comment(const Ulid& id, std::span<const RunRange> ranges,
                           const comment::Comment& comment);
  // The record map of comment `id`: `Malformed` "comment" when there is none.
  Result<MapHandler> record(const Ulid& id) const;
  // Appends `reply` to comment `id`'s thread. `Malformed` "replies" without a replies list.
  Result<void> reply(const Ulid& id, const comment::Reply& reply);
  // Marks comment `id` resolved, replacing an earlier resolution.
  Result<void> resolve(const Ulid& id, const comment::Resolution& resolution);
  // Marks comment `id` unresolved again.
  Result<void> reopen(const Ulid& id);

  // Ends a changing operation: one commit, the next transaction opened at once.
  void commit() const;

 private:
  // As the public constructor; without `listening` the projection is left for the caller to
  // make, and the engine records no events until it is.
  Peer(PeerID peer, bool listening);

  std::shared_ptr<EngineDoc> doc_;
  // What the last projection read, reused by the next one; see core/collaboration/projection.
  std::unique_ptr<Projection> projection_;
  // ULID -> tree node as the last full reading of the live nodes found them; ids held by more
  // than one node are left out, so their lookups read every node again. Emptied whenever an
  // import or a checkout replaces the state: the peer's own writes give every new node a fresh
  // id, so only those can bring a second node with an id already indexed.
  mutable absl::flat_hash_map<Ulid, TreeID> node_index_;
  // Reads every live node, refilling `node_index_`; the first node with `id`.
  std::optional<TreeID> tree_id_by_reading(const Ulid& id) const;

  // The cases of `fork`: a range starting inside the run, and the whole run.
  Result<forks::ForkOutcome> fork_keeping_head(const Ulid& run, std::size_t start, std::size_t end);
  Result<forks::ForkOutcome> fork_node(const Ulid& run);
};

}  // namespace quenna::collaboration
