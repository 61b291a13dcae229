// Cost of resolving a cursor: a live anchor (read from the state) and a deleted one (its
// container's history replayed from just before the deletion), after `range(0)` further
// commits of typing. With `range(1)` set, every commit also types into a second text, which the
// replay should pass over: the deleted-anchor time should stay close to the single-text one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/bench/typing.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace query_pos_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::cursor::Cursor;
using zorl_internal::cursor::CursorSide;
using zorl_internal::handler::TextHandler;
using zorl_internal::zorl::ZorlDoc;

using zorl_internal::bench::kUnicode;

struct History {
  std::shared_ptr<ZorlDoc> doc = ZorlDoc::new_doc();
  std::optional<Cursor> live;
  std::optional<Cursor> deleted;
};

TextHandler text_of(ZorlDoc& doc, const char* name) {
  return *doc.get_text(ContainerID::new_root(name, ContainerType::Text)).get_if<TextHandler>();
}

History build(std::int64_t commits, bool second_text) {
  History h;
  h.doc->start_auto_commit();
  const TextHandler text = text_of(*h.doc, "t");
  const TextHandler other = text_of(*h.doc, "o");
  (void)text.insert(0, "abcdef", kUnicode);
  h.doc->commit_then_renew();
  h.deleted = *text.get_cursor_internal(2, CursorSide::Middle, true);
  h.live = *text.get_cursor_internal(4, CursorSide::Middle, true);
  (void)text.delete_(2, 1, kUnicode);
  h.doc->commit_then_renew();
  for (std::int64_t i = 0; i < commits; ++i) {
    const auto at = static_cast<std::size_t>(i % 7);
    (void)text.insert(at, "xy", kUnicode);
    if (second_text) (void)other.insert(at, "xy", kUnicode);
    h.doc->commit_then_renew();
  }
  return h;
}

void BM_QueryLiveAnchor(benchmark::State& state) {
  History h = build(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(h.doc->query_pos(*h.live));
}
BENCHMARK(BM_QueryLiveAnchor)->Arg(100)->Arg(2000);

void BM_QueryDeletedAnchor(benchmark::State& state) {
  History h = build(state.range(0), state.range(1) != 0);
  if (!h.doc->query_pos(*h.deleted)) {
    state.SkipWithError("deleted anchor did not resolve");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(h.doc->query_pos(*h.deleted));
}
BENCHMARK(BM_QueryDeletedAnchor)->Args({100, 0})->Args({2000, 0})->Args({2000, 1});

}  // namespace
}  // namespace query_pos_bench
