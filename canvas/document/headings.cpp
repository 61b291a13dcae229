// The heading commands, moving a block for the outline, and Escape on the page.

#include "canvas/document/headings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "canvas/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"

namespace quenna_canvas::document {

namespace headings {

std::optional<std::uint8_t> heading_level(
    std::span<const quenna::cursor::RenderMarker> opening) {
  // The search stops at the first section marker, so the level of a later one in the same run has
  // no effect.
  const auto section =
      std::find_if(opening.begin(), opening.end(), [](const quenna::cursor::RenderMarker& m) {
        return m.kind == static_cast<std::uint8_t>(quenna::node::MarkerKind::Tag::Section);
      });
  if (section == opening.end()) return std::nullopt;
  return section->level;
}

}  // namespace headings

namespace {

// The level goes to the session twice, inside the marker kind and as an argument of its own; both
// must be the same number.
quenna::session::Result<void> make_section(quenna::session::Session& session, std::uint8_t level) {
  return session.set_paragraph_marker(
      quenna::node::MarkerKind::section(quenna::node::HeadingLevel(level)),
      quenna::node::HeadingLevel(level));
}

}  // namespace

// Level 0 asks for a plain paragraph and levels above 6 are lowered to 6, so 9 makes a level 6
// heading.
void DocumentView::set_heading(std::uint8_t level, ui::Context<DocumentView>& cx) {
  marked_text.reset();
  if (level != 0) {
    changed_heading(make_section(session, std::min<std::uint8_t>(level, 6)), "heading", cx);
    return;
  }
  quenna::session::Result<void> outcome;
  // The marker is replaced only where there is a heading. Otherwise `outcome` keeps its initial
  // success, and the view still refreshes and emits the event.
  if (headings::heading_level(session.paragraph_opening()).has_value()) {
    outcome = session.set_paragraph_marker(quenna::node::MarkerKind::para(),
                                           quenna::node::HeadingLevel());
  }
  // A plain paragraph stays one, and that counts as done.
  changed_heading(outcome, "heading", cx);
}

void DocumentView::raise_heading(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  const std::optional<std::uint8_t> level = headings::heading_level(session.paragraph_opening());
  // A plain paragraph or a level 1 heading is left alone, with no event; a level 3 heading goes on
  // to become level 2.
  if (!level || *level <= 1) return;
  changed_heading(make_section(session, static_cast<std::uint8_t>(*level - 1)), "relevel", cx);
}

void DocumentView::lower_heading(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  const std::optional<std::uint8_t> level = headings::heading_level(session.paragraph_opening());
  // Level 6 is the lowest, so the sum below stays within 2 to 6.
  if (!level || *level >= 6) return;
  changed_heading(make_section(session, static_cast<std::uint8_t>(*level + 1)), "relevel", cx);
}

// Shared ending of the heading commands: `name` appears only in the failure message, and a failed
// change neither refreshes the view nor emits an event.
void DocumentView::changed_heading(const quenna::session::Result<void>& outcome,
                                   std::string_view name, ui::Context<DocumentView>& cx) {
  if (!outcome) {
    // Inside a take the keys simply do nothing.
    if (!outcome.error().is<quenna::session::SessionError::BreakInAlternative>()) {
      fmt::print(stderr, "canvas: {} failed: {}\n", name, outcome.error().message());
    }
    return;
  }
  selection_start_alternatives = alts_of_cursor();
  refresh(cx);
  cx.emit(Deed::HeadingSet);
}

std::expected<bool, quenna::blocks::MoveBlockError> DocumentView::move_block(
    const quenna::Ulid& node, bool whole_section, const std::optional<quenna::Ulid>& before,
    ui::Context<DocumentView>& cx) {
  marked_text.reset();
  // The version is taken before the move, because comparing it afterwards is how a move that
  // succeeded without changing the document is told from a real one.
  const auto version = session.peer.version();
  if (auto moved = session.move_extent(node, whole_section, before); !moved) {
    return std::unexpected(moved.error());
  }
  // False means a valid move that left the document as it was; a refused move returns its error
  // instead.
  if (session.peer.version() == version) return false;
  refresh(cx);
  return true;
}

// Each press undoes one layer, in a fixed order: the open chooser, then a selection, then the take
// the caret is in. The early returns keep one press from closing two.
void DocumentView::escape(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  if (chooser.has_value()) {
    close_chooser();
    cx.notify();
    return;
  }
  // A selection whose anchor equals its head covers nothing, so it does not use up the key press.
  if (session.selection && session.selection->anchor != session.selection->head) {
    // The selection's configuration and takes describe the selection being dropped, so all three
    // are cleared together.
    session.selection.reset();
    session.selection_configuration.reset();
    session.selection_alts.reset();
    selection_start_alternatives = alts_of_cursor();
    restart_blink(cx);
    cx.notify();
    return;
  }
  // When there is no take to leave, the view is not redrawn and the blink is not restarted.
  if (!session.leave_alt()) return;
  goal_x.reset();
  hovered_choice_point.reset();
  selection_start_alternatives = alts_of_cursor();
  restart_blink(cx);
  cx.notify();
}

}  // namespace quenna_canvas::document
