// Opening documents heavy with comments: each iteration makes the session from a document read
// from a file (`Session(document)`), which writes every thread into a fresh engine document and
// projects it back. Goals: 1,000 comments on one word in under 50 ms; 100,000 comments, one on
// each word of 1,000 paragraphs, in under 2 s and 500 MB resident; many comments whose ranges
// overlap on one run growing no faster than the number of ranges times its logarithm.
//
// Counters: `resident_mb` is this process's resident memory with the session held (after the
// last iteration), `peak_mb` the highest it has been so far; run one benchmark a process
// (--benchmark_filter) for a peak of its own.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bench/book.hpp"
#include "core/bench/memory.hpp"
#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/datetime.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "core/ulid.hpp"

namespace {

using quenna::Ulid;
using quenna::bench::peak_mb;
using quenna::bench::resident_mb;
using quenna::comment::Comment;
using quenna::comment::CommentRange;
using quenna::document::Document;
using quenna::node::MarkerKind;
using quenna::node::Node;
using quenna::session::Session;

// Hands out ids in order, and a thread for each comment: all by one reader, and, unless
// `distinct`, all with the same time and body.
struct Maker {
  std::uint64_t next = 0;
  bool distinct = false;
  Ulid id() { return Ulid{2, ++next}; }

  Ulid thread(Document& document) {
    const Ulid made = id();
    // Seconds past their range carry over: each comment a second after the one before.
    const auto second = distinct ? static_cast<unsigned>(next) : 5U;
    document.comments.threads.emplace(
        made, Comment{{"Reader", quenna::comment::AuthorKind::Person},
                      quenna::DateTime::from_civil(2026, 1, 2, 3, 4, second, 0),
                      distinct ? "note " + std::to_string(next) : "a note",
                      {},
                      std::nullopt});
    return made;
  }
};

// `paragraphs` paragraphs of `words` five-letter words each, one run a paragraph.
Document paragraphs(Maker& maker, std::size_t count, std::size_t words) {
  std::string text;
  for (std::size_t w = 0; w < words; ++w) text += w == 0 ? "words" : " words";
  std::vector<Node> children;
  for (std::size_t p = 0; p < count; ++p) {
    children.push_back(Node::seq(maker.id(), {Node::text(maker.id(), text)}));
    children.push_back(Node::marker(maker.id(), MarkerKind::para()));
  }
  return Document{Node::seq(maker.id(), std::move(children)), {}, {}};
}

const Ulid& first_run(const Node& paragraph) { return paragraph.children()[0].id(); }

// One paragraph whose run carries `count` comments, comment i over [i, i + count), so that every
// range overlaps every other and no two start or end together.
Document overlapping_ranges(Maker& maker, std::size_t count) {
  Document document = paragraphs(maker, 1, (2 * count) / 6 + 1);
  const Ulid run = first_run(document.root.children()[0]);
  for (std::size_t i = 0; i < count; ++i) {
    document.comments.cover(run, CommentRange{maker.thread(document), i, i + count});
  }
  return document;
}

void open(benchmark::State& state, const Document& document, std::size_t ranges) {
  std::unique_ptr<Session> held;
  for (auto _ : state) {
    held.reset();
    held = std::make_unique<Session>(document);
    benchmark::DoNotOptimize(held->document.comments.ranges.size());
  }
  state.counters["ranges"] = static_cast<double>(ranges);
  state.counters["resident_mb"] = resident_mb();
  state.counters["peak_mb"] = peak_mb();
}

// One paragraph; every comment covers its first word.
void BM_OpenCommentsOnOneWord(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Maker maker;
  Document document = paragraphs(maker, 1, 20);
  const Ulid run = first_run(document.root.children()[0]);
  for (std::size_t i = 0; i < count; ++i) {
    document.comments.cover(run, CommentRange{maker.thread(document), 0, 5});
  }
  open(state, document, count);
}
BENCHMARK(BM_OpenCommentsOnOneWord)->Arg(1000)->Unit(benchmark::kMillisecond);

// 1,000 paragraphs of 100 words, a comment on each word; `distinct` as `Maker` takes it.
void open_spread(benchmark::State& state, bool distinct) {
  const auto count = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kWords = 100;
  Maker maker;
  maker.distinct = distinct;
  Document document = paragraphs(maker, count / kWords, kWords);
  for (const Node& child : document.root.children()) {
    if (!child.is<quenna::node::Seq>()) continue;
    for (std::size_t w = 0; w < kWords; ++w) {
      document.comments.cover(first_run(child),
                              CommentRange{maker.thread(document), w * 6, w * 6 + 5});
    }
  }
  open(state, document, count);
}

void BM_OpenCommentsSpread(benchmark::State& state) { open_spread(state, false); }
BENCHMARK(BM_OpenCommentsSpread)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same with a time and a body of its own for every comment, as a real document has: values
// that repeat only in the benchmark are then not shared.
void BM_OpenDistinctCommentsSpread(benchmark::State& state) { open_spread(state, true); }
BENCHMARK(BM_OpenDistinctCommentsSpread)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Opening one run under `count` overlapping comments.
void BM_OpenOverlappingRangesOnOneRun(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Maker maker;
  const Document document = overlapping_ranges(maker, count);
  open(state, document, count);
}
BENCHMARK(BM_OpenOverlappingRangesOnOneRun)
    ->RangeMultiplier(2)
    ->Range(250, 8192)
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The first character typed inside a run under `count` overlapping ranges, the session made
// untimed: the marks made at opening are written into the run's style runs then, at a cost
// that still grows with the square of their number.
void BM_FirstEditUnderOverlappingRanges(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Maker maker;
  const Document document = overlapping_ranges(maker, count);
  const Ulid run = first_run(document.root.children()[0]);
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<Session>(document);
    state.ResumeTiming();
    if (!session->insert_into(run, count, "x")) {
      state.SkipWithError("the character was not typed");
      return;
    }
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
  state.counters["peak_mb"] = peak_mb();
}
BENCHMARK(BM_FirstEditUnderOverlappingRanges)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The first character typed inside a run under 8,000 overlapping ranges, as above.
BENCHMARK(BM_FirstEditUnderOverlappingRanges)->Arg(8000)->Unit(benchmark::kMillisecond);

// Twenty characters typed one after another at the caret after the first one inside a run under
// `count` overlapping ranges; the session and the first character are made untimed. Typing on
// must cost neither time nor memory that grows with the ranges' number squared:
// `key_growth_mb` is how much the resident set grew over the twenty keys of the last iteration.
void BM_TwentyKeysAfterFirstEditUnderOverlappingRanges(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Maker maker;
  const Document document = overlapping_ranges(maker, count);
  const Ulid run = first_run(document.root.children()[0]);
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<Session>(document);
    if (!session->insert_into(run, count, "x")) {
      state.SkipWithError("the first character was not typed");
      return;
    }
    const double before = resident_mb();
    state.ResumeTiming();
    for (std::size_t key = 1; key <= 20; ++key) {
      if (!session->insert_into(run, count + key, "x")) {
        state.SkipWithError("a character was not typed");
        return;
      }
    }
    state.PauseTiming();
    growth = resident_mb() - before;
    session.reset();
    state.ResumeTiming();
  }
  state.counters["key_growth_mb"] = growth;
  state.counters["peak_mb"] = peak_mb();
}
BENCHMARK(BM_TwentyKeysAfterFirstEditUnderOverlappingRanges)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Where every thread stands after one key, as the comments pane asks after each: a session over
// the generated book with a comment every fiftieth of it (eighty, as the window benchmark has
// them), a character typed in the middle or taken back again untimed, the page's render map
// brought up to date, then `Session::comments` timed. Argument 0: the book of about 1,000,000
// characters; 1: five books in one (100,000 paragraphs).
void BM_LocateCommentsAfterTyping(benchmark::State& state) {
  const quenna::bench::BookShape shape =
      state.range(0) == 1 ? quenna::bench::kFiveBooks : quenna::bench::BookShape{};
  quenna::bench::Book book = quenna::bench::make_book(false, shape);
  Session session(Document{std::move(book.root), std::move(book.configuration), {}});
  const quenna::comment::Author author{"Bench"};
  // The characters of a paragraph, about: each comment lands in its paragraph or next to it.
  const std::size_t paragraph = 2 * shape.run + shape.take / 3;
  for (int p = 0; p < shape.paragraphs; p += shape.paragraphs / 80) {
    const std::size_t at = static_cast<std::size_t>(p) * paragraph + 10;
    session.select_in(std::nullopt, at, at + 10, quenna::cursor::Bias::After);
    (void)session.add_comment(author, "A note on this paragraph.");
  }
  session.goto_biased(session.shown_map()->len / 2, quenna::cursor::Bias::After);
  benchmark::DoNotOptimize(session.comments());
  bool typed = false;
  std::size_t threads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool done = typed ? session.backspace(1).has_value() : session.insert("k").has_value();
    if (!done) {
      state.SkipWithError("the key changed nothing");
      return;
    }
    typed = !typed;
    benchmark::DoNotOptimize(session.shown_map());
    state.ResumeTiming();
    threads = session.comments().size();
  }
  state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_LocateCommentsAfterTyping)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
