// Copy and paste: the fragment of the selection, pasting a fragment with fresh ids, and plain
// text pasted as paragraphs and line breaks.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cursor.hpp"
#include "core/fragment.hpp"
#include "core/import.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/session/marker_runs.hpp"

namespace quenna::session {

namespace {

using cursor::RenderMap;

// A selection whose anchor and head meet covers no text, so pasting treats it like none.
bool selection_empty(const std::optional<Selection>& selection) {
  return !selection || selection->anchor == selection->head;
}

}  // namespace

// Gives nothing when there is no selection at all; a collapsed one is still passed on, with `low`
// equal to `high`.
std::optional<fragment::Fragment> Session::selected_fragment() const {
  if (!selection) return std::nullopt;
  const std::size_t low = std::min(selection->anchor, selection->head);
  const std::size_t high = std::max(selection->anchor, selection->head);
  std::optional<std::span<const Ulid>> alts;
  if (!selection_empty(selection) && selection_alts) alts = std::span<const Ulid>(*selection_alts);
  const Configuration& configuration =
      selection_configuration ? *selection_configuration : document.configuration;
  // The offsets are read under the configuration the selection was made in, which can show other
  // takes than the document's own.
  const RenderMap map = RenderMap::build(document.root, configuration);
  return fragment::Fragment::of(document.root, map, configuration, low, high, alts);
}

// Replaces the selection, or inserts at the caret, as one named step. The deletion comes first,
// and the point of insertion is looked up in the text that remains.
Result<void> Session::paste_fragment(const fragment::Fragment& fragment) {
  // Returns before a step is opened, so an empty fragment leaves the selection in place.
  if (fragment.nodes.empty()) return {};
  // Markers may not go inside a take, while a fragment without them may. This is asked before the
  // step opens, so a refusal deletes nothing.
  if (fragment.has_marker() && caret &&
      marker_runs::under_alternative(document.root, caret->node)) {
    return std::unexpected(SessionError::BreakInAlternative{});
  }
  return as_one_named_step(kind::StepAction::Paste, [&](Session& session) -> Result<void> {
    // Read before the selection is cleared, because the deletion branch needs to know which takes
    // the insertion point should remain in.
    const std::vector<Ulid> stay = !selection_empty(session.selection) && session.selection_alts
                                       ? *session.selection_alts
                                       : session.alts_of_cursor();
    const std::optional<Selection> taken_selection = std::exchange(session.selection, std::nullopt);
    std::optional<cursor::Cursor> point;
    if (!selection_empty(taken_selection)) {
      const std::size_t low = std::min(taken_selection->anchor, taken_selection->head);
      const std::size_t high = std::max(taken_selection->anchor, taken_selection->head);
      if (auto deleted = session.delete_selected(session.selection_configuration, low, high,
                                                 session.selection_alts);
          !deleted) {
        return deleted;
      }
      const RenderMap map =
          session.selection_configuration
              ? RenderMap::build(session.document.root, *session.selection_configuration)
              : session.render_map();
      // Where runs meet, one offset can belong to more than one place; `stay` steers the choice to
      // the takes the selection was in.
      point = map.cursor_at_within(low, stay);
    } else {
      // Without a caret the fragment goes to the start of the document.
      point = session.caret ? session.caret : session.shown_map()->cursor_at(0);
    }
    if (!point) {
      session.settle();
      return std::unexpected(SessionError::NoCursor{});
    }
    // Minted only now, so that every paste, even of the same fragment, brings ids of its own.
    const fragment::Fragment minted = fragment.minted();
    auto tail =
        session.peer.insert_nodes(point->node, point->offset, minted.nodes, minted.configuration);
    if (!tail) {
      // The run may have been cut before the nodes failed to go in.
      session.changed();
      session.settle();
      return std::unexpected(tail.error());
    }
    session.changed();
    session.project();
    // Kept until now because the deletion and the lookup of the insertion point both read them.
    session.selection_configuration.reset();
    session.selection_alts.reset();
    // The caret is set by the id of the run that insert_nodes returned, so no offset has to be
    // looked up in the new map.
    session.caret = cursor::Cursor{*tail, 0};
    return {};
  });
}

Result<void> Session::paste(std::string_view text) {
  const std::string normalised = import::newlines(text);
  // Text on one line is a plain insertion: it opens no named step here and is allowed inside a
  // take.
  if (normalised.find('\n') == std::string::npos) return insert(normalised);
  // Text with a line end would need markers, which a take does not accept, so it is refused before
  // a step opens.
  if (caret && marker_runs::under_alternative(document.root, caret->node)) {
    return std::unexpected(SessionError::BreakInAlternative{});
  }
  // Insertions and markers each call begin() or run within this step, so the whole paste is taken
  // as one step however many paragraphs it has.
  return as_one_named_step(kind::StepAction::Paste, [&](Session& session) -> Result<void> {
    bool first_paragraph = true;
    for (std::string_view paragraph : import::paragraphs_of(normalised)) {
      if (!first_paragraph) {
        if (auto marked = session.insert_marker(node::MarkerKind::para()); !marked) return marked;
      }
      first_paragraph = false;
      // Every piece goes in, the empty one after a final "\n" too.
      std::size_t from = 0;
      // The loop leaves from its middle, after a piece with no line end behind it. "a\nb" inserts
      // "a", a line break and "b"; "a\n" inserts "a", a line break and an empty piece.
      for (bool first_line = true;; first_line = false) {
        if (!first_line) {
          if (auto marked = session.insert_marker(node::MarkerKind::line_break()); !marked) {
            return marked;
          }
        }
        const std::size_t stop = paragraph.find('\n', from);
        const std::string_view piece = paragraph.substr(
            from, stop == std::string_view::npos ? std::string_view::npos : stop - from);
        if (auto inserted = session.insert(piece); !inserted) return inserted;
        if (stop == std::string_view::npos) break;
        // At most this equals the paragraph's length, a position substr accepts and answers with
        // an empty piece.
        from = stop + 1;
      }
    }
    return {};
  });
}

}  // namespace quenna::session
