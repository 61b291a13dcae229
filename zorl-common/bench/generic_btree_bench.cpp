/*
 * Times inserts at random positions into a growing B-tree. Its caches are summed unit lengths,
 * which a finder walks to turn a position into the cursor where the new unit goes. That walk uses
 * the finder up, so each insert makes its own.
 */
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <span>
#include <utility>

#include "zorl-common/generic_btree.hpp"

namespace zorl_common::generic_btree {
namespace {

struct Unit {
  std::size_t len;
};
struct SumTrait {
  using Elem = Unit;
  using Cache = std::size_t;
  static std::size_t elem_cache(const Unit& u) { return u.len; }
  static void add_child_cache(std::size_t& node, const std::size_t& child) { node += child; }
  static std::size_t rle_len(const Unit& u) { return u.len; }
  static bool can_merge(const Unit&, const Unit&) { return false; }
  static void merge_right(Unit& a, const Unit& b) { a.len += b.len; }
  static void merge_left(Unit& b, const Unit& a) { b.len += a.len; }
  static Unit split(Unit& u, std::size_t at) {
    Unit tail{u.len - at};
    u.len = at;
    return tail;
  }
};

struct PosFinder {
  std::size_t left;
  // Lengths passed over come off `left`, making it relative to the chosen child: 6 over caches 4,
  // 3, 5 gives child 1 with 2 left. The last child takes whatever remains, the end position
  // included.
  std::size_t find_child(std::span<const std::size_t> caches) {
    for (std::size_t i = 0; i + 1 < caches.size(); ++i) {
      if (left < caches[i]) return i;
      left -= caches[i];
    }
    return caches.size() - 1;
  }
  std::pair<std::size_t, bool> find_elem(const Unit& u) { return {left, left < u.len}; }
};

// Random inserts by position into a growing tree: one query and one insertion each.
void BM_RandomInsert(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    BTree<SumTrait> tree;
    // Reseeded so that every round draws the same numbers.
    std::mt19937 rng(1);
    tree.push_back({4});
    for (std::size_t i = 0; i < n; ++i) {
      // The added one admits the end: a total of 4 gives positions 0 to 4.
      PosFinder finder{rng() % (tree.root_cache() + 1)};
      auto at = tree.query(finder);
      tree.insert_at_cursor(at->cursor, {1 + rng() % 4});
    }
    benchmark::DoNotOptimize(tree.root_cache());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RandomInsert)->Arg(10000)->Arg(100000);

}  // namespace
}  // namespace zorl_common::generic_btree
