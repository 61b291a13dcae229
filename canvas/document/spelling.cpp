// Spelling in the view. The blocks in view are checked by prepaint; the rest of the page (and
// of a compared take) by a sweep that checks a few blocks per turn of the UI thread, so that
// typing and painting go on while a long book is checked.

#include "canvas/document/spelling.hpp"

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/element/prepaint.hpp"
#include "canvas/document/element/prepared.hpp"
#include "canvas/shaping.hpp"
#include "canvas/timing.hpp"
#include "ui/executor.hpp"

namespace quenna_canvas::document {

namespace spell_sweep {
namespace {

using element::prepared::SharedRanges;
using Marks = std::vector<std::optional<SharedRanges>>;

// Awaiting it resumes the task as idle work: what was queued runs first, and on a desktop input
// and painting too. A timer due at once would not do: due timers run back to back.
class NextTurn {
 public:
  explicit NextTurn(std::weak_ptr<ui::Dispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}
  bool await_ready() const noexcept { return dispatcher_.expired(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> self) {
    std::weak_ptr<ui::detail::TaskLife> life = self.promise().life;
    if (auto dispatcher = dispatcher_.lock()) {
      dispatcher->post_when_idle([life, self] {
        if (auto alive = life.lock()) ui::detail::resume_chain(alive, self);
      });
    }
  }
  void await_resume() noexcept {}

 private:
  std::weak_ptr<ui::Dispatcher> dispatcher_;
};

bool any_unmarked(const Marks& marks) {
  return std::any_of(marks.begin(), marks.end(), [](const auto& m) { return !m.has_value(); });
}

// The first `limit` blocks without marks.
std::vector<std::size_t> first_unmarked(const Marks& marks, std::size_t limit) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < marks.size() && out.size() < limit; ++i) {
    if (!marks[i]) out.push_back(i);
  }
  return out;
}

struct Turn {
  std::size_t checked = 0;
  bool more = false;
};

// One turn: the marks renewed at the checker's generation, then up to 24 unmarked blocks
// checked, the page's first and the comparison's with what is left, one at a time until
// `deadline` has passed on `app`'s clock.
Turn take_turn(DocumentView& view, ui::Instant deadline, const ui::App& app) {
  if (!view.spell_check || !view.spell_checker) return {};
  spelling::SpellChecker& checker = *view.spell_checker;
  auto state = view.prepared.borrow_mut();
  auto cache = view.spellings.borrow_mut();
  element::prepared::Marked& marked = state->marked;
  marked.renew(state->page_shape, state->comparison_shape, checker.generation(), *cache);
  std::vector<std::size_t> page;
  std::vector<std::size_t> comparison;
  if (state->page_shape) page = first_unmarked(marked.page, kSweepTurnBlocks);
  if (state->comparison_shape) {
    comparison = first_unmarked(marked.comparison, kSweepTurnBlocks - page.size());
  }
  Turn turn;
  const auto check = [&](std::vector<std::optional<SharedRanges>>& marks,
                         std::span<const shaping::PreparedText> texts, std::size_t block) {
    turn.checked +=
        element::prepaint::ask_about(marks, texts, std::span(&block, 1), *cache, checker);
    return app.now() < deadline;
  };
  bool in_time = true;
  for (std::size_t i = 0; i < page.size() && in_time; ++i) {
    in_time = check(marked.page, state->page_shape->texts, page[i]);
  }
  for (std::size_t i = 0; i < comparison.size() && in_time; ++i) {
    in_time = check(marked.comparison, state->comparison_shape->texts, comparison[i]);
  }
  // A turn that could check nothing would never end the sweep.
  turn.more = turn.checked > 0 && (any_unmarked(marked.page) || any_unmarked(marked.comparison));
  return turn;
}

bool on_character_boundary(const spans::Rendered& text, std::size_t byte) {
  return text.starts_character(byte);
}

}  // namespace
}  // namespace spell_sweep

void DocumentView::set_spellcheck(bool on, ui::Context<DocumentView>& cx) {
  if (spell_check == on) return;
  spell_check = on;
  if (!on) {
    sweep_task.reset();
    // Switching on again checks from the next paint, the blocks in view first.
    prepared.borrow_mut()->marked = element::prepared::Marked{};
  }
  cx.notify();
}

void DocumentView::set_spell_checker(std::shared_ptr<spelling::SpellChecker> checker,
                                     ui::Context<DocumentView>& cx) {
  if (checker == spell_checker) return;
  spell_checker = std::move(checker);
  // The cache is keyed by text and generation alone: another checker at the same generation
  // would otherwise be credited with the old one's answers.
  *spellings.borrow_mut() = spelling::Spellings{};
  sweep_task.reset();
  prepared.borrow_mut()->marked = element::prepared::Marked{};
  cx.notify();
}

void DocumentView::sweep_spellings(ui::Context<DocumentView>& cx) {
  if (!spell_check || (sweep_task && !sweep_task->is_finished())) return;
  sweep_task =
      cx.spawn([](ui::WeakEntity<DocumentView> self, ui::AsyncApp async) -> ui::Task<void> {
        const timing::Clock::time_point started = timing::Clock::now();
        std::size_t total = 0;
        std::optional<ui::ForegroundExecutor> foreground = async.foreground();
        if (!foreground) co_return;
        // Since the sweep last let the platform paint.
        ui::Instant holding_since = foreground->now();
        for (;;) {
          const ui::Instant deadline = holding_since + kSweepSlice;
          const auto turn =
              async.update(self, [deadline](DocumentView& v, ui::Context<DocumentView>& cx) {
                return spell_sweep::take_turn(v, deadline, cx.app());
              });
          if (!turn) co_return;  // the view is gone
          total += turn->checked;
          if (!turn->more) break;
          foreground = async.foreground();
          if (!foreground) co_return;
          if (foreground->now() >= deadline) {
            ui::TimerAwaiter pause = foreground->timer(kSweepPause);
            co_await pause;
            foreground = async.foreground();
            if (!foreground) co_return;
            holding_since = foreground->now();
          }
          // Each turn waits for idle time: a key and its frame never wait for more than one.
          spell_sweep::NextTurn next(foreground->dispatcher());
          co_await next;
        }
        timing::report("sweep", total, started);
        (void)async.update(
            self, [](DocumentView& v, ui::Context<DocumentView>&) { v.sweep_task.reset(); });
      });
}

std::optional<Misspelling> DocumentView::misspelling_at_cursor() const {
  if (!spell_check || !spell_checker) return std::nullopt;
  const SharedRendered text = edited_text();
  const std::size_t c = text->byte_of(edited_offset());
  const auto block =
      std::find_if(text->blocks.begin(), text->blocks.end(),
                   [c](const blocks::Block& b) { return b.start <= c && c <= b.end; });
  if (block == text->blocks.end() || block->end > text->text.size()) return std::nullopt;
  const std::string checked = shaping::prepared_text(
      std::string_view(text->text).substr(block->start, block->end - block->start));
  const std::optional<spelling::SharedRanges> ranges =
      spellings.borrow()->kept(checked, spell_checker->generation());
  if (!ranges || !*ranges) return std::nullopt;
  const std::size_t at = c - block->start;
  for (const spelling::ByteRange& range : **ranges) {
    // Ranges cached for another text under the same key must not slice this one.
    if (range.start > range.end || range.end > checked.size() ||
        !spell_sweep::on_character_boundary(*text, block->start + range.start) ||
        !spell_sweep::on_character_boundary(*text, block->start + range.end)) {
      continue;
    }
    if (range.start <= at && at <= range.end) {
      const std::size_t s = block->start + range.start;
      const std::size_t e = block->start + range.end;
      return Misspelling{text->text.substr(s, e - s), text->char_of_byte(s), text->char_of_byte(e)};
    }
  }
  return std::nullopt;
}

void DocumentView::learn_spelling(ui::Context<DocumentView>& cx) {
  const std::optional<Misspelling> word = misspelling_at_cursor();
  if (!word) return;
  spell_checker->learn(word->word);
  cx.notify();
  cx.emit(Deed::SpellingLearned);
}

void DocumentView::ignore_spelling(ui::Context<DocumentView>& cx) {
  const std::optional<Misspelling> word = misspelling_at_cursor();
  if (!word) return;
  spell_checker->ignore(word->word);
  cx.notify();
  cx.emit(Deed::SpellingIgnored);
}

void DocumentView::left_the_word_being_typed() {
  if (!word_being_typed) return;
  if (edited_column.kind == word_being_typed->column && edited_take() == word_being_typed->take) {
    const std::size_t byte = edited_text()->byte_of(edited_offset());
    if (word_being_typed->start <= byte && byte <= word_being_typed->end) return;
  }
  word_being_typed.reset();
}

quenna::Ulid DocumentView::edited_take() const {
  switch (edited_column.kind) {
    case frame::ColumnKind::StackRow:
      return edited_column.take;
    case frame::ColumnKind::Comparison:
      return comparison.has_value() ? comparison->take : quenna::Ulid{};
    case frame::ColumnKind::Page:
      break;
  }
  return {};
}

std::optional<TypedWord> DocumentView::typed_word_in_view() const {
  // A comparison switched to another take shows other words at those bytes.
  if (word_being_typed && word_being_typed->column == frame::ColumnKind::Comparison &&
      (!comparison.has_value() || comparison->take != word_being_typed->take)) {
    return std::nullopt;
  }
  return word_being_typed;
}

void DocumentView::right_click(float x, float y, ui::Window& window,
                               ui::Context<DocumentView>& cx) {
  if (session.selection && session.selection->anchor != session.selection->head) {
    const std::size_t start = std::min(session.selection->anchor, session.selection->head);
    const std::size_t end = std::max(session.selection->anchor, session.selection->head);
    const frame::ColumnHit hit = frame::column_under(*frame.borrow(), x, y);
    if (hit.column == edited_column && hit.blocks != nullptr && !hit.blocks->blocks.empty()) {
      if (const std::optional<frame::ByteHit> byte =
              frame::byte_in_column(*hit.blocks, hit.point)) {
        const SharedRendered text = edited_text();
        std::size_t under = text->char_of_byte(byte->byte);
        // A hit rounds to the nearest edge; the character under the point is the one before an
        // edge that lies right of it.
        if (under > 0 && hit.blocks->point_of_byte(byte->byte, byte->after).x > hit.point.x) {
          --under;
        }
        if (start <= under && under < end) {
          window.focus(focus);
          return;
        }
      }
    }
  }
  click(x, y, window, cx);
}

}  // namespace quenna_canvas::document
