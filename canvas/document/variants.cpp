/*
 * Carries out the view's acts on choice points: moving between them, forking, cycling through
 * takes, collapsing and deleting. Each act drops the marked text first, has the session make the
 * change, refreshes the view and emits a deed only if something came of it. Where a step returns
 * no result, the document's version before and after tells whether it did anything.
 */
#include <algorithm>
#include <memory>

#include "canvas/document.hpp"
#include "canvas/document/takes.hpp"
#include "core/cursor.hpp"

namespace quenna_canvas::document {

std::optional<std::string> DocumentView::name_of(const quenna::Ulid& alt) const {
  const SharedRendered page = page_text();
  // The first span on the page decides; a choice point without a span there has no name to give.
  const auto span = std::find_if(page->spans.begin(), page->spans.end(),
                                 [&](const spans::VariantSpan& s) { return s.alt == alt; });
  if (span == page->spans.end()) return std::nullopt;
  return span->label;
}

void DocumentView::go_to_fork(bool forward, ui::Window& window, ui::Context<DocumentView>& cx) {
  marked_text.reset();
  // Holds the map for the whole call, because `target` points into it.
  const std::shared_ptr<const quenna::cursor::RenderMap> held = session.shown_map();
  const quenna::cursor::RenderMap& fresh = *held;
  const std::size_t o = session.cursor_offset();
  const std::optional<quenna::Ulid> current = alt_at_cursor();
  const quenna::cursor::RenderAlt* target = nullptr;
  for (const quenna::cursor::RenderAlt& entry : fresh.alts) {
    // Without this, a caret at the start of its own choice point would find it again going
    // forward, and one further inside would find it going back.
    if (current && entry.alt == *current) continue;
    if (forward && entry.start >= o) {
      target = &entry;
      break;
    }
    // Going back, the loop runs on so that the last entry before the caret wins. With starts 5, 20
    // and 40 and the caret at 20 in the second, back gives 5 and forward gives 40. There is no
    // wrapping at either end.
    if (!forward && entry.start < o) target = &entry;
  }
  if (target == nullptr) return;
  edited_column = frame::ColumnId::page();
  goal_x.reset();
  place_reaching(target->start, /*after=*/true, /*extend=*/false, /*free=*/false, window, cx);
  window.focus(focus);
}

void DocumentView::fork(ui::Window& window, ui::Context<DocumentView>& cx) {
  marked_text.reset();
  const auto before = session.peer.version();
  // A selection with both ends at one place counts as none, and the act then adds a take to the
  // current choice point.
  if (session.selection && session.selection->anchor != session.selection->head) {
    const std::size_t lo = std::min(session.selection->anchor, session.selection->head);
    const std::size_t hi = std::max(session.selection->anchor, session.selection->head);
    if (auto forked = session.fork(); !forked) {
      takes::report_failure("canvas: fork failed: ", forked.error());
    } else {
      refresh(cx);
      // Back to where the forked text starts, now inside the new take, and select it again.
      if (put_caret(lo, /*after=*/true)) {
        // Recorded while the caret stands at the selection's start, before the next call extends
        // it to `hi`.
        selection_start_alternatives = alts_of_cursor();
        place_reaching(hi, /*after=*/false, /*extend=*/true, /*free=*/false, window, cx);
      }
    }
  } else if (const auto alt = current_alt()) {
    add_alternative(alt->alt, cx);
  }
  if (session.peer.version() != before) cx.emit(Deed::Forked);
}

// Acts on the open stack if there is one, else on the comparison, else on the page. The first two
// wrap around by the full step; the page moves a single take in the step's direction, and a step
// of 0 counts as forward.
void DocumentView::cycle(int step, ui::Context<DocumentView>& cx) {
  marked_text.reset();
  using Compared = std::optional<std::pair<quenna::Ulid, quenna::Ulid>>;
  const auto compared_now = [this]() -> Compared {
    if (!comparison.has_value()) return std::nullopt;
    return std::pair{comparison->alt, comparison->take};
  };
  const auto before = session.peer.version();
  const Compared compared_before = compared_now();
  if (stack.has_value()) {
    if (!stack->rows.empty()) {
      const auto n = static_cast<long>(stack->rows.size());
      const auto shown = std::find_if(stack->rows.begin(), stack->rows.end(),
                                      [](const stack::StackRow& row) { return row.shown; });
      const long i = shown == stack->rows.end() ? 0 : shown - stack->rows.begin();
      // The remainder of a negative number is negative in C++, so `n` is added before a second
      // remainder: from row 0 of 3 with step -1, -1 becomes 2, the last row.
      const long j = ((i + step) % n + n) % n;
      // Both ids are copied because `take_in_stack` reads the stack anew, which destroys these
      // rows.
      const quenna::Ulid alt = stack->alt;
      const quenna::Ulid take = stack->rows[static_cast<std::size_t>(j)].take;
      take_in_stack(alt, take, cx);
    }
  } else if (comparison.has_value()) {
    const quenna::Ulid alt = comparison->alt;
    const std::vector<quenna::Ulid> others = takes_beside(alt);
    if (!others.empty()) {
      const auto found = std::find(others.begin(), others.end(), comparison->take);
      // The compared take is no longer among the others, so cycling starts again at the first,
      // whatever the step.
      if (found == others.end()) {
        set_comparison(std::pair{alt, others.front()}, cx);
      } else if (others.size() > 1) {
        const auto n = static_cast<long>(others.size());
        const long j = ((found - others.begin() + step) % n + n) % n;
        set_comparison(std::pair{alt, others[static_cast<std::size_t>(j)]}, cx);
      }
    }
  } else {
    if (!current_alt()) return;
    auto switched = session.switch_by(step >= 0 ? 1 : -1);
    if (!switched) {
      takes::report_failure("canvas: cycle failed: ", switched.error());
      return;
    }
    refresh(cx);
    cx.emit(Deed::Cycled);
    return;
  }
  // The compared pair is checked too, since moving the comparison to another take can leave the
  // document's version unchanged.
  if (session.peer.version() != before || compared_now() != compared_before) {
    cx.emit(Deed::Cycled);
  }
}

void DocumentView::collapse(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  if (!current_alt()) return;
  auto collapsed = session.collapse();
  if (!collapsed) {
    takes::report_failure("canvas: collapse failed: ", collapsed.error());
    return;
  }
  // Success with false means nothing was collapsed, so there is neither a refresh nor a deed.
  if (!*collapsed) return;
  refresh(cx);
  cx.emit(Deed::Collapsed);
}

void DocumentView::delete_alternative(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  const auto alt = current_alt();
  if (!alt) return;
  // The take to delete is the one the session reports as active, looked up just before the
  // deletion.
  auto shown = session.active_alternative(alt->alt);
  if (!shown) {
    takes::report_failure("canvas: delete alternative failed: ", shown.error());
    return;
  }
  if (auto deleted = session.delete_alternative(alt->alt, *shown); !deleted) {
    takes::report_failure("canvas: delete alternative failed: ", deleted.error());
    return;
  }
  refresh(cx);
  cx.emit(Deed::TakeDeleted);
}

}  // namespace quenna_canvas::document
