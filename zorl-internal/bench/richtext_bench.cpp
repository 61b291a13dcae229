// Costs of typing into the live rich text: 100,000 characters, one keystroke at a time, at the
// end or at random places, into plain text or text carrying marks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "zorl-internal/container/richtext/richtext_state.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace richtext_bench {
namespace {

using zorl_internal::container::richtext::config::StyleOp;
using zorl_internal::container::richtext::config::TextStyleInfoFlag;
using zorl_internal::container::richtext::richtext_state::RichtextState;
using zorl_internal::container::richtext::text_chunk::TextPositionKind;
using zorl_internal::utils::append_only_bytes::AppendOnlyBytes;

constexpr int kKeystrokes = 100000;

struct Typist {
  AppendOnlyBytes bytes;
  RichtextState state;
  std::uint32_t next = 0;

  void type(std::size_t event_index, const char* ch) {
    std::size_t entity =
        state.get_entity_index_for_text_insert(event_index, TextPositionKind::UnicodeChars)
            .entity_index;
    std::size_t start = bytes.size();
    bytes.push_str(ch);
    state.insert_at_entity_index(entity, bytes.slice(start, bytes.size()),
                                 {1, next, static_cast<std::int32_t>(next)});
    ++next;
  }
};

// A text of 2,000 characters with bold and links over every other 25 of them.
void add_marks(Typist& t) {
  for (int i = 0; i < 2000; ++i) t.type(static_cast<std::size_t>(i), "m");
  for (int i = 0; i < 40; ++i) {
    bool bold = i % 2 == 0;
    auto op = std::make_shared<const StyleOp>(
        StyleOp{t.next, 1, static_cast<std::int32_t>(t.next), bold ? "bold" : "link",
                bold ? zorl_common::ZorlValue(true) : zorl_common::ZorlValue("https://x"),
                TextStyleInfoFlag(bold ? 0x84 : 0x80)});
    t.next += 2;
    // Each earlier mark added two anchors before this range.
    std::size_t start = static_cast<std::size_t>(i) * 50 + static_cast<std::size_t>(i) * 2;
    t.state.mark_with_entity_index(start, start + 25, op);
  }
}

void BM_TypeAtEnd(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Typist t;
    if (state.range(0) != 0) add_marks(t);
    std::size_t len = t.state.len_in(TextPositionKind::UnicodeChars);
    state.ResumeTiming();
    for (int i = 0; i < kKeystrokes; ++i) t.type(len++, "a");
    benchmark::DoNotOptimize(t.state.len());
  }
  state.SetItemsProcessed(state.iterations() * kKeystrokes);
}
BENCHMARK(BM_TypeAtEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TypeAtRandom(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Typist t;
    if (state.range(0) != 0) add_marks(t);
    std::size_t len = t.state.len_in(TextPositionKind::UnicodeChars);
    std::mt19937 rng(42);
    state.ResumeTiming();
    for (int i = 0; i < kKeystrokes; ++i) t.type(rng() % (len++ + 1), i % 7 == 0 ? "\u00e9" : "a");
    benchmark::DoNotOptimize(t.state.len());
  }
  state.SetItemsProcessed(state.iterations() * kKeystrokes);
}
BENCHMARK(BM_TypeAtRandom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace richtext_bench
