#pragma once

// `Session`: the editing layer over one open document, the only road the document view, the
// window and the exchange between windows have to it. It owns the `Peer` (the engine document,
// the only writer of the text), the plain `Document` projected from it after every change, the
// caret and the selection, the engine's undo manager with the carried caret, and the commit
// stamper with the steps taken since they were last written into the history.
//
// Positions: a *flat offset* is a position in the rendered text of the document under a
// configuration (the render map of core/cursor.hpp), in characters, markers counting as their
// rendered text. Every caret and selection position the session takes or gives is one; the
// caret itself is kept as a text run and an offset in it (`cursor::Cursor`).
//
// The edit cycle of every operation: begin its step (`begin`, `as_one_named_step`, or
// `taking` for undo and redo), read positions through a fresh render map, change the `Peer`
// (each change is one engine commit, stamped by `Steps`), re-project (`project`), place the
// caret. The undo group stays open after the operation; the next step, any caret placement,
// undo and redo end it. `record` later writes the steps taken into the `History`.
//
// Everything runs on the UI thread. Caret, step and edit methods are defined in
// core/session/caret.cpp, steps.cpp, typing.cpp, paragraphs.cpp, paste.cpp, takes.cpp,
// moving.cpp and outside.cpp.

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/blocks.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/undo.hpp"
#include "core/collaboration/version.hpp"
#include "core/cursor.hpp"
#include "core/datetime.hpp"
#include "core/document.hpp"
#include "core/editor_ops.hpp"
#include "core/error_text.hpp"
#include "core/fragment.hpp"
#include "core/history.hpp"
#include "core/kind.hpp"
#include "core/node.hpp"
#include "core/ops/char_insert.hpp"
#include "core/ops/move_run.hpp"
#include "core/ops/select.hpp"
#include "core/render.hpp"
#include "core/session/comments.hpp"
#include "core/session/outside.hpp"
#include "core/session/steps.hpp"
#include "core/ulid.hpp"

namespace quenna::versions::lookup {
struct Located;
}  // namespace quenna::versions::lookup

namespace quenna::session {

// The error of every failing `Session` operation. A case that wraps another error shows that
// error's text alone.
class SessionError {
 public:
  struct EditorOp {
    editor_ops::EditorOpError error;
  };
  // The configuration cannot be rendered.
  struct Configuration {
    // `alt` is configured to show `child`, which is not one of its takes.
    struct MissingChild {
      Ulid alt;
      Ulid child;
    };
    // `alt` has no takes to show.
    struct EmptyAlt {
      Ulid alt;
    };
    std::variant<MissingChild, EmptyAlt> value;
  };
  struct Select {
    ops::select::SelectError error;
  };
  // A choice point asked for by id.
  struct Lookup {
    struct NotFound {
      Ulid node;
    };
    struct NotAnAlt {
      Ulid node;
    };
    struct NoTakes {
      Ulid alt;
    };
    std::variant<NotFound, NotAnAlt, NoTakes> value;
  };
  struct MoveRun {
    ops::move_run::MoveRunError error;
  };
  struct CharInsert {
    ops::char_insert::CharInsertError error;
  };
  // A node that could not be deleted.
  struct Delete {
    struct NotFound {
      Ulid node;
    };
    struct Root {};
    // Deleting `node` would leave the document empty.
    struct LastNode {
      Ulid node;
    };
    std::variant<NotFound, Root, LastNode> value;
  };
  struct Collaboration {
    collaboration::CollaborationError error;
  };
  struct NothingToFork {};
  struct BreakInAlternative {};
  struct NoCursor {};
  // `alt` is no choice point with takes to change.
  struct NoAlternatives {
    Ulid alt;
  };
  struct NothingToComment {};
  struct NoComment {
    Ulid comment;
  };

  // Cases in this order.
  using Variant = std::variant<EditorOp, Configuration, Select, Lookup, MoveRun, CharInsert, Delete,
                               Collaboration, NothingToFork, BreakInAlternative, NoCursor,
                               NoAlternatives, NothingToComment, NoComment>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> SessionError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}
  // The wrapped errors convert to their cases; a render error is a `Configuration` error.
  SessionError(editor_ops::EditorOpError error)  // NOLINT: converts
      : value_(EditorOp{std::move(error)}) {}
  SessionError(ops::select::SelectError error)  // NOLINT: converts
      : value_(Select{std::move(error)}) {}
  SessionError(ops::move_run::MoveRunError error)  // NOLINT: converts
      : value_(MoveRun{std::move(error)}) {}
  SessionError(ops::char_insert::CharInsertError error)  // NOLINT: converts
      : value_(CharInsert{std::move(error)}) {}
  SessionError(collaboration::CollaborationError error)  // NOLINT: converts
      : value_(Collaboration{std::move(error)}) {}
  SessionError(const render::RenderError& error);  // NOLINT: converts

  const Variant& variant() const { return value_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Writes the case's fixed text, ids as 26-character ULID text.
  fmt::appender write(fmt::appender out) const;
  std::string message() const { return error_text::message_of(*this); }

 private:
  Variant value_;
};

template <typename T>
using Result = std::expected<T, SessionError>;

// Choice point id -> id of its shown take.
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

// A selection in flat offsets: where it began and where the caret is.
struct Selection {
  std::size_t anchor = 0;
  std::size_t head = 0;
  friend bool operator==(const Selection&, const Selection&) = default;
};

// A document loaded into a new engine document, and the projection read back from it.
struct Loaded {
  collaboration::Peer peer;
  document::Document document;
};

// Loads `document` into a new `Peer` (with a fresh peer id) and projects it back; the
// projection carries the same node ULIDs. A document the peer refuses stops the program:
// every reader caps what it reads at what the peer holds.
Loaded load(const document::Document& document);

// Where flat offset `p` stands, by the resolution rule: inside a span, that run; at a boundary
// between spans, the run ending there (`Bias::Before`) or starting there (`Bias::After`), else
// the nearest run on that side; else `RenderMap::cursor_at`. With `clamp`, `p` is first
// clamped to the rendered length; without, an offset past the end gives none.
std::optional<cursor::Cursor> resolve(const cursor::RenderMap& map, std::size_t p,
                                      cursor::Bias bias, bool clamp = true);

// The flat offset of `caret` in `map`: in the first span of its run whose run-local range holds
// the offset (both ends included). None when no such span is shown.
std::optional<std::size_t> flat_offset(const cursor::RenderMap& map, const cursor::Cursor& caret);

// ---- takes and moving blocks ----

// What a fork will cut, read before anything changes. Offsets are characters.
struct ForkPlan {
  // The configuration the range was read under; none for the document's own.
  std::optional<Configuration> configuration;
  // The first and last run the range touches.
  Ulid first;
  Ulid last;
  // The flat range [low, high).
  std::size_t low = 0;
  std::size_t high = 0;
  // Where the forked text starts in `first` and ends in `last`, run-local.
  std::size_t start = 0;
  std::size_t end = 0;
  // Exactly one text span overlaps the range.
  bool single = false;
  friend bool operator==(const ForkPlan&, const ForkPlan&) = default;
};

// The ids of every choice point in `root`, takes' nested ones included, in tree pre-order.
std::vector<Ulid> alts(const node::Node& root);

class Session {
 public:
  // A session over `document`, loaded into a new peer, with the caret at flat offset 0 (none
  // when no text run is shown) and no selection.
  explicit Session(const document::Document& document);
  // A session over a peer already holding a document and its projection `document`: the caret
  // at flat offset `caret` clamped to the rendered length (0 when none), `selection` as given.
  static Session over(collaboration::Peer peer, document::Document document,
                      std::optional<std::size_t> caret, std::optional<Selection> selection);
  // A session for a document that will arrive from others: a fresh, empty engine document and
  // a placeholder projection (a root sequence holding one empty run) with the caret in it.
  // Nothing of the placeholder is written into the engine.
  static Session joining();
  // A session over a snapshot, checked out at `version` when one is given (it must still be
  // reachable: else `Unreachable`). Placement as in `over`. The import's, checkout's or
  // projection's error builds nothing.
  static collaboration::Result<Session> from_snapshot_at(
      std::span<const std::uint8_t> snapshot,
      const std::optional<collaboration::version::Version>& version,
      std::optional<std::size_t> caret, std::optional<Selection> selection);

  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;

  // ---- projection and positions ----

  // Replaces `document` with a fresh projection of the peer. A peer that cannot project what
  // the session wrote stops the program.
  void project();
  // The render map of `document` under its own configuration.
  cursor::RenderMap render_map() const;
  // The same map, shared: built once for each state of `document` and kept until it changes
  // (a book's map has thousands of entries, and an edit reads it several times).
  std::shared_ptr<const cursor::RenderMap> shown_map() const;
  // The render map of `document` under `configuration` (its own when none): `shown_map` when
  // that is the document's own, else built.
  std::shared_ptr<const cursor::RenderMap> map_under(
      const std::optional<Configuration>& configuration) const;
  // How the present `shown_map` was made from an earlier one when only texts of runs changed in
  // between, so that it was patched rather than built: that map, and the runs.
  struct MapPatch {
    std::shared_ptr<const cursor::RenderMap> from;
    std::vector<Ulid> runs;
  };
  // Valid for the map `shown_map` last gave; none when that map was built whole.
  const std::optional<MapPatch>& map_patch() const { return map_patch_; }
  // The caret's flat offset in the document's own render map; 0 without a caret or when its
  // run is not shown.
  std::size_t cursor_offset() const;
  // Flat offset `p` of the rendered text under `configuration`, resolved with `bias` and
  // clamped to the text.
  std::optional<cursor::Cursor> cursor_under(const Configuration& configuration, std::size_t p,
                                             cursor::Bias bias) const;
  // Flat offset `p` of the document's rendered text as a cursor: in `preferred` when one of
  // that run's spans holds `p` (both ends included), else by the resolution rule without
  // clamping (none past the end).
  std::optional<cursor::Cursor> resolve(std::size_t p, const std::optional<Ulid>& preferred,
                                        cursor::Bias bias) const;

  // ---- caret and selection (core/session/caret.cpp) ----
  // Each placement ends the open undo group and clears `last_kind`, so that the next edit
  // starts a step of its own.

  // The caret becomes `offset` of run `run` as given, unchecked, with `Bias::After`; the
  // selection goes.
  void set_cursor(const Ulid& run, std::size_t offset);
  // The caret becomes flat offset `p`, clamped, resolved with `bias`; the selection goes.
  void goto_biased(std::size_t p, cursor::Bias bias);
  // Selects from `anchor` to `head` (clamped) in the rendered text under `configuration` (the
  // document's own when none); the caret goes to the head with `bias`. A selection extended
  // from the same anchor keeps the choice points it started in.
  void select_in(const std::optional<Configuration>& configuration, std::size_t anchor,
                 std::size_t head, cursor::Bias bias);
  // The selected characters; empty without a selection or when the text cannot be rendered.
  std::string selected_text() const;
  // Forward: the end of the next word after `p`; backward: the start of the previous word.
  std::size_t word_boundary(std::size_t p, bool forward) const;
  // The choice points enclosing the caret, outermost first; empty without a caret.
  std::vector<Ulid> alts_of_cursor() const;

  // ---- typing and deleting (core/session/typing.cpp) ----
  // Typing, backspacing and deleting extend the running step while the same kind goes on.
  // Without a selection, a caret whose run is not shown has no flat offset: the deletions
  // then answer false and change nothing. A failure after the peer has changed re-projects
  // before it is returned, so the next edit never works on text that is gone.

  // Replaces the selection with `text`, or inserts it at the caret (at the start of the
  // document without one); the caret goes after it.
  Result<void> insert(std::string_view text);
  // Replaces flat range [start, end) of the document's text with `text`.
  Result<void> replace_range(std::size_t start, std::size_t end, std::string_view text);
  // Deletes the selection, or up to `n` characters after the caret; at a paragraph boundary
  // the paragraphs are joined instead. True when something was deleted.
  Result<bool> delete_forward(std::size_t n);
  // Deletes the selection, or up to `n` characters before the caret; just after a paragraph
  // boundary the paragraphs are joined instead.
  Result<bool> backspace(std::size_t n);
  // Deletes the selection, or forward to the end of the next word (never past the next marker
  // but by joining at it); the next deletion starts a step of its own.
  Result<bool> delete_word();
  // Deletes the selection, or back to the start of the previous word.
  Result<bool> backspace_word();
  // Deletes [min(anchor, head), max(anchor, head)) of the text under `configuration` (the
  // document's own when none), `within` naming the choice points the range lies in; the caret
  // goes to the range's start.
  Result<bool> delete_selection(std::size_t anchor, std::size_t head,
                                const std::optional<Configuration>& configuration,
                                const std::optional<std::vector<Ulid>>& within);
  // Removes the marker run touching the caret on the side of `forward`, as a "join" step; false
  // when none touches it. The caret goes to the end of the text before the markers.
  Result<bool> join_paragraph(bool forward);

  // Document-level primitives; each re-projects after success.

  // Inserts `text` at character `offset` of run `run`.
  Result<void> insert_into(const Ulid& run, std::size_t offset, std::string_view text);
  // Deletes flat range [start, end) under `configuration`, or of the document's own text when
  // none.
  Result<void> delete_selected(const std::optional<Configuration>& configuration, std::size_t start,
                               std::size_t end, const std::optional<std::vector<Ulid>>& within);
  // Deletes flat range [start, end) of the document's own text; the whole text, when nothing
  // confines the range to a choice point, leaves one empty run.
  Result<void> delete_render_range(std::size_t start, std::size_t end,
                                   const std::optional<std::vector<Ulid>>& within);
  // Deletes flat range [start, end) of `map`: the text of the runs it cuts, the marker runs and
  // (with `within`) the choice points lying wholly inside it. Every check is made before the
  // first change.
  Result<void> delete_within(const cursor::RenderMap& map, std::size_t start, std::size_t end,
                             const std::optional<std::vector<Ulid>>& within);

  // ---- paragraphs and headings (core/session/paragraphs.cpp) ----

  // A paragraph ("para") or line ("break") break at the caret. Inside a take it is refused
  // unless the caret stands at the very end of the document.
  Result<void> break_at_cursor(node::MarkerKind kind);
  // A marker of `kind` at the caret, unchecked, replacing the selection; the caret goes to the
  // start of the text after it.
  Result<void> insert_marker(node::MarkerKind kind);
  // The marker run that opens the caret's paragraph, in document order; empty in the first
  // paragraph.
  std::vector<cursor::RenderMarker> paragraph_opening() const;
  // Makes the caret's paragraph open with exactly one marker of `kind` (a section of `level`
  // when `kind` is a section), as a "heading" step.
  Result<void> set_paragraph_marker(node::MarkerKind kind, node::HeadingLevel level);
  // Turns "#" typed one to six times and a space at the start of a paragraph into a section
  // heading of that level, as one "heading" step. True when it changed the document.
  Result<bool> heading_from_hashes();

  // ---- paste (core/session/paste.cpp) ----

  // The copied part of the selection; none without one.
  std::optional<fragment::Fragment> selected_fragment() const;
  // Pastes `fragment` with fresh ids over the selection or at the caret, as one "paste" step;
  // the caret goes just after it.
  Result<void> paste_fragment(const fragment::Fragment& fragment);
  // Pastes plain text: one line as typing; more as paragraphs and line breaks in one "paste"
  // step.
  Result<void> paste(std::string_view text);

  // ---- comments (core/session/comments.cpp) ----
  // Adding, replying, resolving and reopening are each one step ("comment", "reply",
  // "resolve", "reopen"); the caret and the selection stay. Threads are looked up in the
  // projection: one it does not hold is "No comment {id} in the quenna".

  // A new thread by `author` saying `body` over the selected words (the parts of the runs
  // between the selection's ends, markers left out), timed and named by the clock. Refused when
  // the selection holds no words. Gives the thread's id.
  Result<Ulid> add_comment(const comment::Author& author, std::string_view body);
  // Adds a reply to thread `id`; gives the reply's id.
  Result<Ulid> reply_to_comment(const Ulid& id, const comment::Author& author,
                                std::string_view body);
  // Resolves thread `id` as resolved by `by` now. False, with no step, when it already is.
  Result<bool> resolve_comment(const Ulid& id, const comment::Author& by);
  // Opens resolved thread `id` again. False, with no step, when it is open.
  Result<bool> reopen_comment(const Ulid& id);
  // Every thread with a range in a run of the tree, resolved and hidden ones included, in
  // document order of its first range, then by id; flat ranges under the document's own
  // configuration.
  std::vector<comments::LocatedComment> comments() const;
  // The open threads that show, by the start of their first shown range, then by id.
  std::vector<comments::LocatedComment> open_and_shown() const;
  // The first open, shown thread starting after flat offset `p` (the last starting before it);
  // none past the last (before the first): neither wraps.
  std::optional<comments::LocatedComment> next_comment(std::size_t p) const;
  std::optional<comments::LocatedComment> previous_comment(std::size_t p) const;

  // ---- takes (core/session/takes.cpp) ----
  // Each change is one named step with its undo group left open. With no selection, a caret
  // whose run is not shown stands in no choice point: forking, switching and collapsing then
  // refuse rather than act at the start of the document.

  // The shown take of choice point `alt`: its configured take when that is one of its takes,
  // else its first.
  Result<Ulid> active_alternative(const Ulid& alt) const;
  // What `fork` would cut: the selection, or the word at the caret.
  Result<ForkPlan> fork_plan() const;
  // Turns the selection, or the word at the caret, into a new choice point whose shown take
  // holds it; the caret goes to the end of the forked text.
  Result<void> fork();
  // Adds a copy of `alt`'s shown take and shows it, its text selected.
  Result<void> add_alternative(const Ulid& alt);
  // Sets take `take`'s label; none or empty removes it.
  Result<void> label_alternative(const Ulid& alt, const Ulid& take,
                                 const std::optional<std::string>& label);
  // Deletes take `take` of `alt`, never its last; deleting the shown take shows the next one
  // (wrapping) with the caret at its start.
  Result<void> delete_alternative(const Ulid& alt, const Ulid& take);
  // Shows take `take` of `alt`; the caret keeps its flat offset.
  Result<void> select_alternative(const Ulid& alt, const Ulid& take);
  // Shows the next take (`step` >= 0) or the previous one of the innermost choice point at the
  // caret, wrapping; the caret stays inside it. False outside every choice point.
  Result<bool> switch_by(std::int64_t step);
  // Replaces the innermost choice point at the caret by its shown take. False outside one.
  Result<bool> collapse();
  // Sets `alt`'s name; none or empty removes it.
  Result<void> name_alt(const Ulid& alt, const std::optional<std::string>& name);
  // Moves the caret just past the innermost choice point enclosing it, adding an empty run
  // after it when nothing follows. False when the caret is in no choice point or the run
  // cannot be added.
  bool leave_alt();

  // ---- moving blocks (core/session/moving.cpp) ----

  // Moves the sibling run `first`..`last` before `seat` (to the end of its sequence without
  // one) as a "moved" step; nothing is recorded when that changes nothing.
  Result<void> move_run(const Ulid& first, const Ulid& last, const std::optional<Ulid>& seat);
  // Moves the block holding `node` (with its section when `whole_section`) before the block
  // holding `destination`, or to the end, as one "moved" step; the caret goes to the start of
  // the moved block's text. A `SessionError` on the way is wrapped in `MoveBlockError`.
  std::expected<void, blocks::MoveBlockError> move_extent(const Ulid& node, bool whole_section,
                                                          const std::optional<Ulid>& destination);

  // ---- outside updates and going back (core/session/outside.cpp) ----

  // Imports engine updates or a snapshot from another window or the server and re-projects;
  // the caret and the selection keep their characters where the engine can still place them.
  // With `stay_at`, the document keeps showing that version while the change log grows. Closes
  // the running step and ends the open undo group. Bytes the engine refuses are `Collaboration`
  // with nothing re-projected; so is a document the imported changes leave unreadable, the
  // document then going back to its version before the import. After such a refusal, an
  // update without `stay_at` shows the latest version when it can be read, and is refused
  // the same way when it cannot.
  Result<void> take_in(std::span<const std::uint8_t> bytes,
                       const std::optional<collaboration::version::Version>& stay_at);
  // Where `held` stands in the changed document of render map `map`: its anchor, when the
  // engine locates it inside a span of `map`; else its flat offset, clamped, by the resolution
  // rule with its bias.
  std::optional<cursor::Cursor> released(const Held& held, const cursor::RenderMap& map) const;
  // Goes back to the step `located` names and shows the takes its configuration names, those
  // not already shown in one "switch" step. The caret is left as it is. A version that cannot
  // be read is `Collaboration`, the document and the history left where they stood.
  history::HistoryResult<void> go_back_to(checkpoint::History& history,
                                          const versions::lookup::Located& located);
  // Continues writing from step `step` (`history::continue_from`). The caret is left as it is.
  // A version that cannot be read is `Collaboration`, the document and history left as they
  // stood.
  history::HistoryResult<history::Continued> continue_from(checkpoint::History& history,
                                                           const checkpoint::StepId& step);

  // ---- steps (core/session/steps.cpp) ----

  // Starts a step of `kind`, or goes on with the running one while typing, backspacing or
  // deleting continues. Inside a named step it does nothing.
  void begin(const kind::Kind& kind);
  // Runs `body` (called with this session) as one step of `kind` with one undo group, closed
  // at the end; inside another named step it is part of that one. Gives the body's result.
  template <typename Body>
  auto as_one_named_step(const kind::Kind& kind, Body&& body) -> decltype(body(*this)) {
    const bool nested = open_named_step(kind);
    struct Restore {
      Session& session;
      bool nested;
      ~Restore() { session.close_named_step(nested); }
    } restore{*this, nested};
    return body(*this);
  }
  // Closes the running step at the engine's present version and opens a step of `kind`.
  void taking(const kind::Kind& kind);
  // Hands the caret (as an anchor, with `bias`) to the undo manager to carry with the next
  // undo item; none when there is no caret or no anchor can be made for it.
  void hold_caret();
  // Undoes (redoes) the last undo group as an "undone" ("redone") step and puts back the caret
  // carried with it. False when there was nothing to undo (redo); the caret then stays. A step
  // that could no longer apply is dropped and sets `step_notice`; true only when part of it
  // applied.
  bool undo();
  bool redo();
  // After an undo or redo with outcome `restored` (none: nothing changed): re-projects and
  // places the caret. True when something changed.
  bool stepped(const std::optional<collaboration::undo::Restored>& restored);
  // Writes the steps taken into `history`: a "load" step first into an empty history, a step
  // for each taken step whose version no step has yet; keeps only the last taken step.
  void record(checkpoint::History& history);

  // ---- state ----

  // The engine document; owned by the session and dropped last.
  collaboration::Peer peer;
  // The projection of the engine document, rebuilt after every change.
  document::Document document;
  // The caret; none when no text run is shown.
  std::optional<cursor::Cursor> caret;
  cursor::Bias bias = cursor::Bias::After;
  // The selection, in flat offsets of the text under `selection_configuration`.
  std::optional<Selection> selection;
  // The configuration the selection was measured in; none for the document's own.
  std::optional<Configuration> selection_configuration;
  // The choice points enclosing the selection's anchor, outermost first.
  std::optional<std::vector<Ulid>> selection_alts;
  // The engine undo manager with the carried caret, and whether a group is open (named apart
  // from the `undo` operation).
  collaboration::undo::Undo undo_state;
  // The notice the last undo or redo left for the writer: "that change could not be undone"
  // when the engine dropped a step that could no longer apply; none otherwise. The
  // application shows it and clears it.
  std::optional<std::string> step_notice;
  // The commit stamper, registered on the peer's engine document.
  steps::Steps steps;
  // Steps taken and not yet written; after `record`, the last one stays.
  std::vector<steps::Taken> taken;
  // The engine version and the clock's time when the session was made.
  collaboration::version::Version loaded_at;
  DateTime started_at;
  // A named step's body is running.
  bool in_named_step = false;
  // The kind that continued typing, backspacing or deleting may still extend.
  std::optional<kind::Kind> last_kind;

 private:
  Session(collaboration::Peer peer, document::Document document,
          std::optional<cursor::Cursor> caret, std::optional<Selection> selection);
  // `holding`: the session's undo manager, stamper, `loaded_at` and `started_at` made for
  // `peer`.
  static Session holding(collaboration::Peer peer, document::Document document,
                         std::optional<cursor::Cursor> caret, std::optional<Selection> selection);

  // Ends the open undo group.
  void end_group();
  // Ends the open group, hands over the caret, opens a group and takes a step of `kind`.
  void start_step(const kind::Kind& kind);
  // Marks the peer changed since `document` was projected. The first change of an operation
  // also keeps the caret as it stood then (see `former_`).
  void changed();
  // After a failure of an operation that changed the peer: projects again when the projection
  // is behind; the caret stays where its run still shows it, else goes to its flat offset from
  // before the operation's first change, clamped, with `bias`. Drops `former_`.
  void settle();
  // After a failed `Peer` call, which may have written part of its change before failing:
  // marks the peer changed, settles, and gives `error` to return.
  std::unexpected<SessionError> peer_failed(SessionError error);
  // The caret's flat offset; none without a caret or when its run is not shown.
  std::optional<std::size_t> shown_caret_offset(const cursor::RenderMap& map) const;

  // The peer holds changes `document` does not show yet.
  bool stale_ = false;
  // An outside update could not be shown, and the document was moved back to what it showed:
  // the next update tries the latest version again.
  bool refused_ = false;
  // What `shown_map` was built from: the projection's count, and what can be told of
  // `document` without reading it through, so that a document replaced or configured from
  // outside is not mistaken for the one the map was built for.
  struct MapStamp {
    std::uint64_t projections = 0;
    const void* children = nullptr;
    std::size_t count = 0;
    Ulid root;
    std::size_t configured = 0;
    std::size_t configuration_hash = 0;
    friend bool operator==(const MapStamp&, const MapStamp&) = default;
  };
  MapStamp map_stamp() const;
  std::uint64_t projections_ = 0;
  mutable std::shared_ptr<const cursor::RenderMap> map_;
  mutable MapStamp map_built_;
  mutable std::optional<MapPatch> map_patch_;
  // The runs whose texts alone changed in the projections since `map_` was made; none once
  // anything else changed, and the map must then be built again.
  mutable std::optional<std::vector<Ulid>> texts_since_map_;
  // How the root's children came from those of `map_`'s document through the projections since
  // it was made, when each re-read only some of them: for each child now, the index of the
  // child of that document kept in its place (`TopChange::kReadAgain` for one read again), and
  // the runs whose texts were put in. None once a projection read more, or the document came
  // from elsewhere: the map is then built whole.
  struct TopsSince {
    std::vector<std::uint32_t> former;
    std::vector<Ulid> runs;
  };
  mutable std::optional<TopsSince> tops_since_map_;
  // Where each child of the root begins in `map_` (see `RenderMap::build`); empty when unknown.
  mutable std::vector<cursor::TopExtent> map_tops_;
  // The ids of the root's children `map_tops_` describes, in order: a child kept is told from
  // another without reading the map's entries.
  mutable std::vector<Ulid> map_top_ids_;
  // The configuration `map_` was made under, while `map_tops_` is known.
  mutable Configuration map_configuration_;
  // What `comments` kept of its last answer, to bring along after typing.
  mutable comments::Memo comments_memo_;
  // `document`'s stamp as the last projection left it; none when it failed or the document was
  // read elsewhere. A map made while it still holds is of the projection's own document.
  std::optional<MapStamp> projected_;
  // After each projection into `document`: gathers what it changed for the map.
  void note_projection();
  // Forgets what the projections since the map was made changed: the map is built whole next.
  void forget_projections();
  // The caret as the running operation's first change found it, and the render map of the
  // projection it was placed in once a re-projection has replaced that: what `settle` reads
  // the caret's former flat offset from. Kept rather than measured at once; the projection
  // itself is brought up to date in place, not kept. Dropped when the next operation begins.
  struct Former {
    std::optional<cursor::Cursor> caret;
    std::shared_ptr<const cursor::RenderMap> map;
  };
  std::optional<Former> former_;
  // Which of the peer's readings `document` is, for `Peer::document_into`; 0 when it came from
  // elsewhere.
  std::uint64_t handed_ = 0;

  // The two halves of `as_one_named_step`. The first gives whether a named step was running
  // already, takes the step when none was, and marks a named step running; the second puts
  // back what the first found and, after an outermost step, ends its group.
  bool open_named_step(const kind::Kind& kind);
  void close_named_step(bool nested);
  // The shared body of `undo` and `redo`.
  bool step_back_or_forth(bool forth);
};

}  // namespace quenna::session

template <>
struct fmt::formatter<quenna::session::SessionError>
    : quenna::error_text::Formatter<quenna::session::SessionError> {};
