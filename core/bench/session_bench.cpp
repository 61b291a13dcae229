// Typing one character into the middle of the generated book, the whole `Session::insert`:
// beginning the step, the peer's insertion with its stamped commit, and the projection. A
// keystroke has 5 ms in all, whether it starts a step or extends the running one.

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "core/bench/book.hpp"
#include "core/session.hpp"

namespace {

using quenna::session::Session;

// A session over the book with the caret one character into a run in its middle.
std::unique_ptr<Session> book_session() {
  quenna::bench::Book book = quenna::bench::make_book();
  quenna::document::Document doc;
  doc.root = std::move(book.root);
  doc.configuration = std::move(book.configuration);
  auto session = std::make_unique<Session>(doc);
  const quenna::Ulid run = session->document.root.children()[2000].children()[0].id();
  session->set_cursor(run, 1);
  return session;
}

// Each keystroke goes on with the typing step the first one began.
void BM_SessionTypingExtendsStep(benchmark::State& state) {
  const std::unique_ptr<Session> session = book_session();
  if (!session->insert("k")) state.SkipWithError("typing fails");
  for (auto _ : state) {
    if (!session->insert("k")) state.SkipWithError("typing fails");
  }
}
BENCHMARK(BM_SessionTypingExtendsStep)->Unit(benchmark::kMillisecond);

// Each keystroke follows a caret placement, so it begins a step and an undo group of its own.
void BM_SessionTypingStartsStep(benchmark::State& state) {
  const std::unique_ptr<Session> session = book_session();
  for (auto _ : state) {
    state.PauseTiming();
    const quenna::cursor::Cursor at = *session->caret;
    session->set_cursor(at.node, at.offset);
    state.ResumeTiming();
    if (!session->insert("k")) state.SkipWithError("typing fails");
  }
}
BENCHMARK(BM_SessionTypingStartsStep)->Unit(benchmark::kMillisecond);

}  // namespace
