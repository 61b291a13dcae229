// Costs of the text container state: reading a stored text without building its tree, and a
// diff of many small edits applied by rebuilding against item by item.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zorl-internal/state/richtext_state.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace text_state_bench {
namespace {

using zorl_internal::container::idx::ContainerIdx;
using zorl_internal::container::richtext::text_chunk::TextChunk;
using zorl_internal::state::richtext_state::RichtextState;
using zorl_internal::state::richtext_state::RichtextStateChunk;
using zorl_internal::state::richtext_state::RichtextStateLoader;
using zorl_internal::utils::append_only_bytes::AppendOnlyBytes;

ContainerIdx text_idx() {
  return ContainerIdx::from_type_and_slot(zorl_common::ContainerType::Text, 0);
}

// A text of `chunks` chunks of 40 letters, alternating between two peers.
RichtextState text_of_chunks(AppendOnlyBytes& bytes, int chunks) {
  RichtextStateLoader loader;
  for (int i = 0; i < chunks; ++i) {
    const std::size_t start = bytes.size();
    bytes.push_str("the quick brown fox jumps over a lazy do");
    loader.push(RichtextStateChunk(
        TextChunk(bytes.slice(start, bytes.size()),
                  zorl_common::IdFull{1 + static_cast<std::uint64_t>(i % 2), 0, i * 40})));
  }
  return RichtextState(text_idx(), std::move(loader), nullptr);
}

// Reading 100,000 chunks (4 MB): one pass, no tree.
void BM_DecodeStoredText(benchmark::State& state) {
  AppendOnlyBytes bytes;
  std::vector<std::uint8_t> blob;
  text_of_chunks(bytes, 100000).encode_snapshot(blob);
  for (auto _ : state) {
    auto value = RichtextState::decode_value(blob);
    benchmark::DoNotOptimize(
        RichtextState::decode_snapshot_fast(text_idx(), value->first, value->second, nullptr));
  }
}
BENCHMARK(BM_DecodeStoredText);

// One letter replaced every 4 letters of a 40-chunk text: rebuilt (apply_diff) against item by
// item (apply_diff_and_convert, which always walks the items).
void edit_every_fourth(benchmark::State& state, bool convert) {
  AppendOnlyBytes bytes;
  RichtextState base = text_of_chunks(bytes, 40);
  base.live();
  zorl_internal::event::RichtextRawDelta delta;
  for (int i = 0; i < 400; ++i) {
    const std::size_t start = bytes.size();
    bytes.push_str("x");
    delta.push_retain(3, {});
    delta.push_delete(1);
    delta.push_insert(RichtextStateChunk(TextChunk(bytes.slice(start, start + 1),
                                                   zorl_common::IdFull{3, 0, 10000 + i})),
                      {});
  }
  for (auto _ : state) {
    state.PauseTiming();
    RichtextState s = base;
    state.ResumeTiming();
    if (convert) {
      benchmark::DoNotOptimize(
          s.apply_diff_and_convert(zorl_internal::event::InternalDiff{delta}, {}));
    } else {
      benchmark::DoNotOptimize(s.apply_diff(zorl_internal::event::InternalDiff{delta}, {}));
    }
  }
}
void BM_ManySmallEditsRebuilt(benchmark::State& state) { edit_every_fourth(state, false); }
void BM_ManySmallEditsItemByItem(benchmark::State& state) { edit_every_fourth(state, true); }
BENCHMARK(BM_ManySmallEditsRebuilt);
BENCHMARK(BM_ManySmallEditsItemByItem);

}  // namespace
}  // namespace text_state_bench
