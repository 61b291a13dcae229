// Editing the generated book through the session, as the document view does: each operation is
// timed whole, from beginning its step to the re-projected document and the placed caret. The
// book is opened the way the application opens a saved one (a snapshot imported into a peer,
// projected, the session made over both) and carries about 2,000 steps of history, typed and
// broken in many places, and a comment every 50 paragraphs, before anything is timed. An edit has
// 8 ms; the first keystroke after opening has 16. Each operation also runs over five books in one
// (".../five_books": 100,000 short paragraphs, about 5,000,000 characters), with the comments and
// the history the book has; the goals are the same.

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/bench/book.hpp"
#include "core/bench/memory.hpp"
#include "core/collaboration.hpp"
#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/session.hpp"
#include "zorl-internal/zorl.hpp"

namespace {

using quenna::Ulid;
using quenna::bench::resident_mb;
using quenna::node::MarkerKind;
using quenna::session::Session;

// The book's paragraphs: the first run of each, and whether it holds a choice point.
struct Paragraph {
  Ulid first_run;
  bool has_alt = false;
};

std::vector<Paragraph> paragraphs_of(const quenna::node::Node& root) {
  std::vector<Paragraph> out;
  for (const quenna::node::Node& child : root.children()) {
    if (!child.is<quenna::node::Seq>() || child.children().empty()) continue;
    out.push_back(Paragraph{child.children()[0].id(), child.children().size() == 3});
  }
  return out;
}

// The book opened from its snapshot, as a saved book is opened.
std::unique_ptr<Session> opened(std::span<const std::uint8_t> snapshot) {
  auto session = Session::from_snapshot_at(snapshot, std::nullopt, std::nullopt, std::nullopt);
  if (!session) return nullptr;
  return std::make_unique<Session>(std::move(*session));
}

// The saved book: its snapshot, and its paragraphs.
struct Saved {
  std::vector<std::uint8_t> snapshot;
  std::vector<Paragraph> paragraphs;
};

// The book's size: the book itself, or five books in one.
enum class Size { Book, FiveBooks };

Saved save(quenna::bench::BookShape shape) {
  {
    quenna::bench::Book made = quenna::bench::make_book(false, shape);
    quenna::document::Document document{std::move(made.root), std::move(made.configuration), {}};
    Saved out;
    out.paragraphs = paragraphs_of(document.root);
    auto peer = quenna::collaboration::Peer::from_document(11, document);
    if (!peer) return out;
    auto snapshot = peer->doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
    if (snapshot) out.snapshot = std::move(*snapshot);
    return out;
  }
}

const Saved& saved(Size size = Size::Book) {
  if (size == Size::FiveBooks) {
    static const Saved five = save(quenna::bench::kFiveBooks);
    return five;
  }
  static const Saved book = save(quenna::bench::BookShape{});
  return book;
}

// The opened book with a comment on ten characters of every 50th paragraph (of 80 paragraphs
// spread over it, for five books), after 2,000 steps: a word typed into a paragraph spread over
// the book each step, and every twentieth step a paragraph break instead. Shared by the
// benchmarks below, which go on editing it.
struct Edited {
  std::unique_ptr<Session> session;
  std::vector<Paragraph> paragraphs;
  double resident_mb = 0;
};

Edited edit(Size size) {
  {
    Edited out;
    out.session = opened(saved(size).snapshot);
    out.paragraphs = saved(size).paragraphs;
    if (!out.session) return out;
    Session& session = *out.session;
    const std::size_t count = out.paragraphs.size();
    const quenna::comment::Author author{"Bench"};
    const std::size_t every = size == Size::FiveBooks ? count / 80 : 50;
    for (std::size_t p = 0; p < count; p += every) {
      session.set_cursor(out.paragraphs[p].first_run, 10);
      const std::size_t at = session.cursor_offset();
      session.select_in(std::nullopt, at, at + 10, quenna::cursor::Bias::After);
      (void)session.add_comment(author, "A note on this paragraph.");
    }
    for (std::size_t step = 0; step < 2000; ++step) {
      const Paragraph& at = out.paragraphs[(step * 617) % count];
      session.set_cursor(at.first_run, 7);
      if (step % 20 == 19) {
        (void)session.break_at_cursor(MarkerKind::para());
      } else {
        (void)session.insert("word ");
      }
    }
    out.resident_mb = resident_mb();
    return out;
  }
}

Edited& edited(Size size) {
  if (size == Size::FiveBooks) {
    static Edited five = edit(Size::FiveBooks);
    return five;
  }
  static Edited book = edit(Size::Book);
  return book;
}

// The `i`th paragraph without a choice point in region `region` of the book: each benchmark
// edits a region of its own, so that none meets another's changes.
const Paragraph& plain(const Edited& book, std::size_t region, std::size_t i) {
  static absl::flat_hash_map<const Edited*, std::vector<const Paragraph*>> plains_of;
  std::vector<const Paragraph*>& plains = plains_of[&book];
  if (plains.empty()) {
    for (const Paragraph& paragraph : book.paragraphs) {
      if (!paragraph.has_alt) plains.push_back(&paragraph);
    }
  }
  const std::size_t size = plains.size() / 10;
  return *plains[region * size + i % size];
}

#define REQUIRE_BOOK(book)                               \
  if (!(book).session) {                                 \
    state.SkipWithError("the book could not be opened"); \
    return;                                              \
  }

// Each benchmark over the book, then over five books (edited at their first use).
#define EVERY_SIZE(name)                                                    \
  BENCHMARK_CAPTURE(name, book, Size::Book)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(name, five_books, Size::FiveBooks)->Unit(benchmark::kMillisecond)

// Ends the benchmark with `result`'s error, if it failed.
#define REQUIRE_OK(result)                               \
  if (auto&& done = (result); !done) {                   \
    state.SkipWithError(done.error().message().c_str()); \
    break;                                               \
  }

// One character typed mid-book after a caret placement: it begins a step and an undo group.
void BM_SessionTypingStartsStep(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.session->set_cursor(plain(book, 1, i++).first_run, 3);
    state.ResumeTiming();
    REQUIRE_OK(book.session->insert("k"));
  }
  state.counters["resident_mb"] = book.resident_mb;
}
EVERY_SIZE(BM_SessionTypingStartsStep);

// Each keystroke goes on with the typing step the first one began.
void BM_SessionTypingExtendsStep(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  book.session->set_cursor(plain(book, 2, 0).first_run, 1);
  for (auto _ : state) {
    REQUIRE_OK(book.session->insert("k"));
  }
}
EVERY_SIZE(BM_SessionTypingExtendsStep);

// A paragraph break in the middle of a run mid-book.
void BM_SessionParagraphBreak(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.session->set_cursor(plain(book, 3, i++).first_run, 60);
    state.ResumeTiming();
    REQUIRE_OK(book.session->break_at_cursor(MarkerKind::para()));
  }
}
EVERY_SIZE(BM_SessionParagraphBreak);

// One character erased before the caret mid-book, after a caret placement.
void BM_SessionBackspace(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.session->set_cursor(plain(book, 4, i++).first_run, 40);
    state.ResumeTiming();
    REQUIRE_OK(book.session->backspace(1));
  }
}
EVERY_SIZE(BM_SessionBackspace);

// A fork of the word at the caret into a new choice point, a paragraph of its own each time;
// undone untimed, so that a run long enough to come round to a paragraph again finds its word.
void BM_SessionFork(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.session->set_cursor(plain(book, 5, i++).first_run, 2);
    state.ResumeTiming();
    REQUIRE_OK(book.session->fork());
    state.PauseTiming();
    const bool undone = book.session->undo();
    state.ResumeTiming();
    if (!undone) {
      state.SkipWithError("the fork could not be undone");
      break;
    }
  }
}
EVERY_SIZE(BM_SessionFork);

// Undoing a keystroke typed mid-book.
void BM_SessionUndo(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.session->set_cursor(plain(book, 6, i++).first_run, 5);
    const bool typed = book.session->insert("u").has_value();
    state.ResumeTiming();
    if (!typed || !book.session->undo()) {
      state.SkipWithError("nothing to undo");
      break;
    }
  }
}
EVERY_SIZE(BM_SessionUndo);

// Redoing that keystroke.
void BM_SessionRedo(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.session->set_cursor(plain(book, 7, i++).first_run, 5);
    const bool undone = book.session->insert("r").has_value() && book.session->undo();
    state.ResumeTiming();
    if (!undone || !book.session->redo()) {
      state.SkipWithError("nothing to redo");
      break;
    }
  }
}
EVERY_SIZE(BM_SessionRedo);

// A comment added on ten characters selected mid-book.
void BM_SessionAddComment(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  const quenna::comment::Author author{"Bench"};
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    book.session->set_cursor(plain(book, 0, i++).first_run, 10);
    const std::size_t at = book.session->cursor_offset();
    book.session->select_in(std::nullopt, at, at + 10, quenna::cursor::Bias::After);
    state.ResumeTiming();
    REQUIRE_OK(book.session->add_comment(author, "A note on this paragraph."));
  }
}
EVERY_SIZE(BM_SessionAddComment);

// Undoing and redoing a paragraph break mid-book, over and over, as a writer stepping back and
// forth over it does: a change of the book's structure, which costs more to step over than a
// keystroke. `timed_redo` picks which of the two is timed.
void undo_and_redo_break(benchmark::State& state, Size size, std::size_t region, bool timed_redo) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  book.session->set_cursor(plain(book, region, 0).first_run, 30);
  if (!book.session->break_at_cursor(MarkerKind::para())) {
    state.SkipWithError("the paragraph did not break");
    return;
  }
  for (auto _ : state) {
    if (timed_redo) {
      state.PauseTiming();
      const bool undone = book.session->undo();
      state.ResumeTiming();
      if (!undone || !book.session->redo()) {
        state.SkipWithError("nothing to redo");
        break;
      }
    } else {
      if (!book.session->undo()) {
        state.SkipWithError("nothing to undo");
        break;
      }
      state.PauseTiming();
      const bool redone = book.session->redo();
      state.ResumeTiming();
      if (!redone) {
        state.SkipWithError("nothing to redo");
        break;
      }
    }
  }
}
void BM_SessionUndoParagraphBreak(benchmark::State& state, Size size) {
  undo_and_redo_break(state, size, 8, false);
}
EVERY_SIZE(BM_SessionUndoParagraphBreak);
void BM_SessionRedoParagraphBreak(benchmark::State& state, Size size) {
  undo_and_redo_break(state, size, 9, true);
}
EVERY_SIZE(BM_SessionRedoParagraphBreak);

// Select all, then Delete, as Ctrl+A and Delete in the window; undone untimed, so that the next
// run finds the whole book again. Each run is large: few are made.
void BM_SessionDeleteAll(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  Session& session = *book.session;
  for (auto _ : state) {
    state.PauseTiming();
    session.goto_biased(0, quenna::cursor::Bias::After);
    session.select_in(std::nullopt, 0, session.shown_map()->len, quenna::cursor::Bias::Before);
    state.ResumeTiming();
    REQUIRE_OK(session.delete_forward(1));
    state.PauseTiming();
    const bool undone = session.undo();
    state.ResumeTiming();
    if (!undone) {
      state.SkipWithError("the deletion could not be undone");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_SessionDeleteAll, book, Size::Book)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_SessionDeleteAll, five_books, Size::FiveBooks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Undoing that deletion: the whole book comes back.
void BM_SessionUndoDeleteAll(benchmark::State& state, Size size) {
  Edited& book = edited(size);
  REQUIRE_BOOK(book);
  Session& session = *book.session;
  for (auto _ : state) {
    state.PauseTiming();
    session.goto_biased(0, quenna::cursor::Bias::After);
    session.select_in(std::nullopt, 0, session.shown_map()->len, quenna::cursor::Bias::Before);
    const bool deleted = session.delete_forward(1).value_or(false);
    state.ResumeTiming();
    if (!deleted || !session.undo()) {
      state.SkipWithError("the deletion could not be undone");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_SessionUndoDeleteAll, book, Size::Book)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_SessionUndoDeleteAll, five_books, Size::FiveBooks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The first keystroke into a book just opened from its snapshot.
void BM_SessionFirstKeystroke(benchmark::State& state) {
  const Saved& book = saved();
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Session> session = opened(book.snapshot);
    const std::size_t count = book.paragraphs.size();
    if (session) session->set_cursor(book.paragraphs[count / 2 + 3 * i++].first_run, 3);
    state.ResumeTiming();
    if (!session) {
      state.SkipWithError("the book could not be opened");
      break;
    }
    REQUIRE_OK(session->insert("k"));
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SessionFirstKeystroke)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
