/*
 * Keeps a document view's rendered text in step with its session while rendering again as little
 * as an edit allows. rerender compares the session's map with what rendered_from remembers, then
 * patches, splices or renders whole, and stores the inputs for its next call. refresh runs it
 * before renewing what depends on the text, such as the comparison and the stack, and then
 * announces the change. Moving to another step of the history goes through refresh too, and then
 * puts the caret back at the top.
 */
#include "canvas/document.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ui/window.hpp"

namespace quenna_canvas::document {

namespace {


}  // namespace

// There is no default case, so a compiler that warns about unhandled enumerators will point out a
// Deed added without a counter. Such a value would get the empty string.
std::string_view usage_counter(Deed deed) {
  switch (deed) {
    case Deed::Typed:
      return "writing.active_minutes";
    case Deed::Forked:
      return "take.forked";
    case Deed::Cycled:
      return "take.cycled";
    case Deed::Chosen:
      return "take.chosen";
    case Deed::TakeDeleted:
      return "take.deleted";
    case Deed::Collapsed:
      return "take.collapsed";
    case Deed::TakesOpened:
      return "takes.opened";
    case Deed::Stacked:
      return "takes.stacked";
    case Deed::Compared:
      return "takes.compared";
    case Deed::HeadingSet:
      return "heading.set";
    case Deed::SpellingLearned:
      return "spelling.learned";
    case Deed::SpellingIgnored:
      return "spelling.ignored";
    case Deed::SpellingCorrected:
      return "spelling.corrected";
    case Deed::CommentVisited:
      return "comment.visited";
    case Deed::Replaced:
      return "find.replaced";
  }
  return "";
}

namespace {

// `before` (one run per span of the map before typing) with the runs typed in, `typed`, read
// anew from `root`; none when a span of `map` does not find its run there.
std::optional<std::vector<quenna::rope::Rope>> renewed_runs(
    std::vector<quenna::rope::Rope> before, const quenna::cursor::RenderMap& map,
    std::span<const quenna::Ulid> typed, const quenna::node::Node& root) {
  // Runs and spans correspond by index, so lists of different lengths cannot be matched up.
  if (before.size() != map.spans.size()) return std::nullopt;
  std::vector<quenna::rope::Rope> out = std::move(before);
  for (const quenna::Ulid& id : typed) {
    // One id can be the key of several spans, so the search resumes after each hit until none is
    // left.
    for (std::optional<std::size_t> i = map.spans.find_key(id); i;
         i = map.spans.find_key(id, *i + 1)) {
      const quenna::node::Node* run = quenna::cursor::run_of(root, map.spans[*i]);
      const auto* text = run != nullptr ? run->get_if<quenna::node::Text>() : nullptr;
      if (text == nullptr) return std::nullopt;
      out[*i] = text->content;
    }
  }
  return out;
}

}  // namespace

DocumentView::DocumentView(quenna::session::Session session_in,
                           typography::Typography typography_in)
    : session(std::move(session_in)),
      typography(std::move(typography_in)),
      focus(ui::FocusHandle::create()),
      spell_checker(std::make_shared<spelling::NoSpelling>()),
      reveal_caret(cell::Cell<bool>::make(true)) {
  // There is no earlier rendering to build on yet, so this renders the whole document.
  rerender();
}

void DocumentView::rerender() {
  std::shared_ptr<const quenna::cursor::RenderMap> map = session.shown_map();
  const std::optional<quenna::session::Session::MapPatch>& patch = session.map_patch();
  const quenna::document::Document& document = session.document;
  // Stays empty after a full render. The check further down uses that to tell that neither
  // shortcut worked.
  rendered_change.reset();
  // The runs shown: after typing, those of the last rendering with the typed runs renewed;
  // otherwise read from the whole tree, which a keystroke in a long book should not walk.
  std::optional<std::vector<quenna::rope::Rope>> runs;
  std::optional<spans::ShownRuns> shown;
  // The remembered map and runs describe one particular rendering, so they are used only while
  // that same object is still the one shown.
  if (rendered && rendered_from && rendered_from->rendered == rendered) {
    std::optional<spans::Patched> patched;
    // An edit of texts alone (typing) is patched where the runs changed; any other edit (a
    // paragraph break, an undo) renders again only the stretch between what it left alike.
    if (patch && patch->from == rendered_from->map) {
      patched = spans::patched(*rendered, *patch->from, *map, patch->runs, document.root);
      // The runs of the last rendering are not read again: they are replaced below.
      if (patched) {
        // Moving the remembered runs out is possible only because `patched` is set: the splice
        // below, which reads them, is then skipped. If the renewal fails, `runs` is empty and they
        // are read from the tree further down.
        runs = renewed_runs(std::move(rendered_from->runs), *map, patch->runs, document.root);
      }
    }
    if (!patched) {
      shown = spans::shown_runs(document.root, document.configuration);
      patched = spans::spliced(*rendered, *rendered_from->map, rendered_from->runs, *map, *shown,
                               document.configuration);
    }
    if (patched) {
      // Recorded before `rendered` is replaced, so the change holds the old rendering along with
      // its range: before_end belongs to the old text, after_end to the new.
      rendered_change =
          RenderedChange{rendered, patched->start, patched->before_end, patched->after_end};
      rendered = std::make_shared<const spans::Rendered>(std::move(patched->rendered));
    }
  }
  if (!rendered_change) {
    rendered = std::make_shared<const spans::Rendered>(
        spans::render_with(document.root, document.configuration, *map));
  }
  if (!runs) {
    // An attempted splice has already read the runs, even if it failed, so they are reused here
    // rather than walking the tree a second time.
    if (!shown) shown = spans::shown_runs(document.root, document.configuration);
    runs = std::move(shown->runs);
  }
  // The map is given away last, since the steps above still read through it. `rendered` is stored
  // as the same pointer, which is what the next call's check compares.
  rendered_from = RenderedFrom{rendered, std::move(map), std::move(*runs)};
}

DocumentView DocumentView::with_session(quenna::session::Session session,
                                        typography::Typography typography,
                                        ui::Context<DocumentView>& cx) {
  DocumentView view(std::move(session), std::move(typography));
  // The comment the caret already stands in is not news.
  view.last_followed_comment = view.comment_being_read();
  view.restart_blink(cx);
  return view;
}

void DocumentView::refresh(ui::Context<DocumentView>& cx) {
  // Closes the chooser and asks for the focus back only if one was open.
  if (std::exchange(chooser, std::nullopt).has_value()) refocus = true;
  word_being_typed.reset();
  rerender();
  if (comparison.has_value()) {
    // The ids are copied out first, because the comparison that holds them is about to be
    // replaced. The new one is read from this view, so rerender has to come before it.
    const quenna::Ulid alt = comparison->alt;
    const quenna::Ulid take = comparison->take;
    comparison = comparison::Comparison::read(*this, alt, take);
  }
  reread_stack();
  follow_caret(cx);
  follow_comment(cx);
  refind();
  goal_x.reset();
  reveal_caret.set(true);
  restart_blink(cx);
  // Announced only after the text, comparison and stack have been renewed, so listeners find them
  // agreeing with each other.
  cx.emit(ViewEvent::Changed);
  cx.notify();
}

quenna::history::HistoryResult<quenna::history::Continued> DocumentView::continue_from(
    quenna::checkpoint::History& history, const quenna::checkpoint::StepId& step,
    ui::Window& window, ui::Context<DocumentView>& cx) {
  auto continued = session.continue_from(history, step);
  // On failure the view is left untouched: caret, comparison and focus stay as they were.
  if (!continued.has_value()) return continued;
  start_again_at_the_top(window, cx);
  return continued;
}

void DocumentView::start_again_at_the_top(ui::Window& window, ui::Context<DocumentView>& cx) {
  // Comes first, so that the caret is placed in the new text and not in the one being left.
  refresh(cx);
  marked_text.reset();
  goal_x.reset();
  // Set before the caret is placed, so that byte 0 means the top of the page even if a stack row
  // or the comparison was being edited.
  edited_column = frame::ColumnId::page();
  place_reaching(0, /*after=*/true, /*extend=*/false, /*free=*/false, window, cx);
  window.focus(focus);
}

std::shared_ptr<const quenna::cursor::RenderMap> DocumentView::map() const {
  auto cache = map_cache.borrow_mut();
  zorl_internal::version::frontiers::Frontiers now = session.peer.doc()->state_frontiers();
  // While the document's frontiers are unchanged, callers share one map and only the pointer is
  // copied. Any change to them makes the comparison fail, so the map is fetched again and replaces
  // the cached one.
  if (cache->has_value() && (*cache)->at == now) return (*cache)->map;
  std::shared_ptr<const quenna::cursor::RenderMap> built = session.shown_map();
  *cache = CachedMap{std::move(now), built};
  return built;
}

// The column being edited can outlive what it names. If the stack is closed, no row has the take,
// or the comparison is gone, the page's text is returned instead.
SharedRendered DocumentView::edited_text() const {
  switch (edited_column.kind) {
    case frame::ColumnKind::StackRow:
      if (stack.has_value()) {
        for (const stack::StackRow& row : stack->rows) {
          if (row.take == edited_column.take) return row.rendered;
        }
      }
      break;
    case frame::ColumnKind::Comparison:
      if (comparison.has_value()) return comparison->rendered;
      break;
    case frame::ColumnKind::Page:
      break;
  }
  return page_text();
}

}  // namespace quenna_canvas::document
