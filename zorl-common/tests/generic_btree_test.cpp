/*
 * Tests the B-tree through small element types whose nodes cache sums or ranges. Spans stand for
 * runs of units, so a tree can be flattened and compared with a plain vector that receives the
 * same edits. Finders steer a query down the tree by the child caches and yield a cursor, which
 * the editing calls take as their position. Fixed cases cover handles, merging, bulk building and
 * filtered iteration; the randomised ones repeat edits and check structure, contents and root
 * cache after each step. The span tests run with and without subtractable caches, and a sorted-key
 * tree at the end uses min and max ranges.
 */
#include "zorl-common/generic_btree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace zorl_common::generic_btree {
namespace {

// A run of `len` units all tagged `tag`; runs of one tag merge.
struct Span {
  std::uint32_t tag;
  std::size_t len;
  bool marked = false;
};

struct SpanCache {
  std::size_t len = 0;
  std::size_t marked = 0;
  friend bool operator==(const SpanCache&, const SpanCache&) = default;
};

// Tells the tree how to measure, merge and split spans. Node caches are sums of child caches, so
// whatever changes a span's length or mark has to be followed by a cache update.
struct SpanTrait {
  using Elem = Span;
  using Cache = SpanCache;
  static SpanCache elem_cache(const Span& r) { return {r.len, r.marked ? r.len : 0}; }
  static void add_child_cache(SpanCache& node, const SpanCache& child) {
    node.len += child.len;
    node.marked += child.marked;
  }
  static std::size_t rle_len(const Span& r) { return r.len; }
  // The mark has to match as well as the tag. Merging only adds lengths, so joining a marked run
  // of 2 with an unmarked run of 3 would count all 5 units as marked.
  static bool can_merge(const Span& a, const Span& b) {
    return a.tag == b.tag && a.marked == b.marked;
  }
  // In both merge functions the first argument survives and absorbs the second; they differ in
  // whether the absorbed run came after or before it.
  static void merge_right(Span& a, const Span& b) { a.len += b.len; }
  static void merge_left(Span& b, const Span& a) { b.len += a.len; }
  // The head stays in r and the tail is returned: splitting a run of 4 at 1 leaves 1 and returns
  // 3. The tail must be computed before r.len is overwritten.
  static Span split(Span& r, std::size_t at) {
    Span tail{r.tag, r.len - at, r.marked};
    r.len = at;
    return tail;
  }
};

using Tree = BTree<SpanTrait>;

// The same spans with caches that can be taken back out, so changes go up by differences.
struct SpanDiffTrait : SpanTrait {
  static void sub_child_cache(SpanCache& node, const SpanCache& child) {
    node.len -= child.len;
    node.marked -= child.marked;
  }
};
// Guards the purpose of having two traits: if both met the concept, or neither did, the paired
// tests would no longer cover both ways of updating caches.
static_assert(BTreeDiffTrait<SpanDiffTrait> && !BTreeDiffTrait<SpanTrait>);

// Finds a unit position: the boundary belongs to the later run; past the end lands in the last.
struct PosFinder {
  // Units still to skip. It shrinks as the query descends, so a finder serves one query and has to
  // be built anew for the next.
  std::size_t left;
  std::size_t find_child(std::span<const SpanCache> caches) {
    // The last child is left out of the loop, so a position at or past the end falls through to it
    // with the remainder kept. With lengths 3, 2, 4 and position 5, the steps leave 2 and then 0,
    // which selects the third child at offset 0.
    for (std::size_t i = 0; i + 1 < caches.size(); ++i) {
      if (left < caches[i].len) return i;
      left -= caches[i].len;
    }
    return caches.size() - 1;
  }
  // The offset equals r.len for a position at the very end, and the flag is then false. The cursor
  // is still usable as an insertion point or as the end of a drain.
  std::pair<std::size_t, bool> find_elem(const Span& r) { return {left, left < r.len}; }
};

template <class Tr>
std::optional<Cursor> find(const BTree<Tr>& tree, std::size_t pos) {
  // Drops the finder's exact-hit flag, so the end position also yields a cursor; the result is
  // empty for an empty tree.
  PosFinder finder{pos};
  auto result = tree.query(finder);
  if (!result) return std::nullopt;
  return result->cursor;
}

// The oracle: one tag per unit.
template <class Tr>
std::vector<std::uint32_t> flatten(const BTree<Tr>& tree) {
  std::vector<std::uint32_t> out;
  // Repeating the tag once per unit hides how units are grouped into runs, so merges and splits
  // don't affect the comparison with the oracle.
  tree.for_each([&](LeafIndex, const Span& r) { out.insert(out.end(), r.len, r.tag); });
  return out;
}

template <class Tr>
std::vector<LeafIndex> leaves(const BTree<Tr>& tree) {
  std::vector<LeafIndex> out;
  tree.for_each([&](LeafIndex l, const Span&) { out.push_back(l); });
  return out;
}

template <class Tr>
void expect_sound(const BTree<Tr>& tree, const std::vector<std::uint32_t>& oracle, std::size_t min,
                  std::uint32_t seed, int step) {
  // A failed ASSERT leaves just this helper. Callers therefore test HasFatalFailure() before going
  // on with their loops.
  auto fault = tree.check_invariants(min);
  ASSERT_FALSE(fault.has_value()) << *fault << " seed " << seed << " step " << step;
  ASSERT_EQ(flatten(tree), oracle) << "seed " << seed << " step " << step;
  ASSERT_EQ(tree.root_cache().len, oracle.size());
}

TEST(GenericBTree, EmptyTree) {
  Tree tree;
  EXPECT_TRUE(tree.empty());
  EXPECT_FALSE(tree.first_leaf().has_value());
  EXPECT_FALSE(find(tree, 0).has_value());
  EXPECT_EQ(tree.root_cache(), SpanCache{});
  EXPECT_FALSE(tree.check_invariants().has_value());
}

TEST(GenericBTree, CopiesAreDeepAndMovedFromTreesStayUsable) {
  Tree a;
  LeafIndex leaf = a.push({1, 2});
  Tree copy = a;
  // Writing through elem_mut doesn't update the caches above the leaf; refresh_leaf does that. The
  // handle was issued by `a` but works in the copy too, where it names the matching element.
  copy.elem_mut(leaf).len = 9;
  copy.refresh_leaf(leaf);
  EXPECT_EQ(a.root_cache().len, 2u);
  Tree moved = std::move(a);
  EXPECT_EQ(moved.root_cache().len, 2u);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from trees are empty
  a.push({2, 3});
  EXPECT_EQ(flatten(a), (std::vector<std::uint32_t>{2, 2, 2}));
  EXPECT_FALSE(a.check_invariants().has_value());
}

TEST(GenericBTree, PushMergesAndSplitsNodes) {
  Tree tree;
  LeafIndex first = tree.push({1, 2});
  EXPECT_EQ(tree.push({1, 3}), first);  // same tag joins the last run
  for (std::uint32_t i = 0; i < 500; ++i) tree.push({i + 2, 1});
  // The first run took both pushes of tag 1 and has length 5; tags 2 to 501 add 500 leaves of
  // their own.
  EXPECT_EQ(tree.leaf_count(), 501u);
  EXPECT_EQ(tree.elem(first).len, 5u);
  EXPECT_GT(tree.depth(), 2u);
  EXPECT_FALSE(tree.check_invariants(kMinChildren).has_value());
}

TEST(GenericBTree, BuildTwentyFiveAtTenPerNode) {
  std::vector<Span> runs;
  // Lengths run from 1 to 25, so the root must cache 25 * 26 / 2 = 325 units.
  for (std::uint32_t i = 0; i < 25; ++i) runs.push_back({i, i + 1});
  Tree tree = Tree::from_elems(runs, 10);
  EXPECT_EQ(tree.depth(), 2u);
  EXPECT_EQ(tree.root_cache().len, 25u * 26u / 2u);
  EXPECT_FALSE(tree.check_invariants().has_value());
  // Leaves 0-9, 10-19 and 20-24 hang from the root's children 0, 1 and 2 in order.
  std::vector<LeafIndex> all = leaves(tree);
  ASSERT_EQ(all.size(), 25u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto path = tree.path_to(all[i]);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0].child, i / 10) << i;
    EXPECT_EQ(path[1].child, i % 10) << i;
  }
  auto last = tree.path_to(all.back());
  EXPECT_EQ(last[1].child, 4u);  // the third node holds 5
}

TEST(GenericBTree, StaleHandlesAreDetected) {
  Tree tree;
  LeafIndex a = tree.push({1, 1});
  LeafIndex b = tree.push({2, 1});
  tree.remove_leaf(a);
  EXPECT_FALSE(tree.contains(a));
  EXPECT_EQ(tree.get(a), nullptr);
  LeafIndex c = tree.push({3, 1});  // reuses a's slot with a new generation
  EXPECT_EQ(c.slot, a.slot);
  EXPECT_NE(c.generation, a.generation);
  // Generation 0 is expected not to be handed out when a slot is reused.
  EXPECT_NE(c.generation, 0u);
  EXPECT_FALSE(tree.contains(a));
  EXPECT_TRUE(tree.contains(b));
  EXPECT_DEATH(tree.elem_mut(a), "stale");
}

TEST(GenericBTree, InsertAtCursorMergesOrSplits) {
  Tree tree;
  LeafIndex a = tree.push({1, 4});
  // Inside a run of another tag: split, the head keeps its leaf.
  auto r = tree.insert_at_cursor({a, 1}, {2, 1});
  ASSERT_TRUE(r.split_tail.has_value());
  EXPECT_EQ(flatten(tree), (std::vector<std::uint32_t>{1, 2, 1, 1, 1}));
  EXPECT_EQ(tree.elem(a).len, 1u);
  // At the start of a run it can join: merges in front.
  auto m = tree.insert_at_cursor({*r.split_tail, 0}, {1, 2});
  EXPECT_EQ(m.leaf, *r.split_tail);
  EXPECT_FALSE(m.split_tail.has_value());
  // At the end of a run it can join: merges onto it.
  EXPECT_EQ(tree.insert_at_cursor({r.leaf, 1}, {2, 1}).leaf, r.leaf);
  EXPECT_EQ(flatten(tree), (std::vector<std::uint32_t>{1, 2, 2, 1, 1, 1, 1, 1}));
}

TEST(GenericBTree, CmpPosAndNeighbours) {
  Tree tree;
  for (std::uint32_t i = 0; i < 300; ++i) tree.push({i, 1});
  std::vector<LeafIndex> all = leaves(tree);
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    std::size_t x = rng() % all.size(), y = rng() % all.size();
    // The leaves were collected in tree order, so comparing their indices gives the expected
    // answer.
    EXPECT_EQ(tree.cmp_pos(all[x], all[y]), x <=> y);
  }
  // An absent leaf stands for the end of the tree and sorts after real leaves.
  EXPECT_EQ(tree.cmp_pos(std::nullopt, all[0]), std::strong_ordering::greater);
  EXPECT_EQ(tree.cmp_pos(all[0], std::nullopt), std::strong_ordering::less);
  EXPECT_EQ(tree.cmp_pos(std::nullopt, std::nullopt), std::strong_ordering::equal);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(tree.next_leaf(all[i]),
              i + 1 < all.size() ? std::optional(all[i + 1]) : std::nullopt);
    EXPECT_EQ(tree.prev_leaf(all[i]), i > 0 ? std::optional(all[i - 1]) : std::nullopt);
    // The prefix leaves out the leaf itself: each of the earlier spans has length 1, so leaf i has
    // i units before it.
    EXPECT_EQ(tree.prefix_cache(all[i]).len, i);
  }
}

TEST(GenericBTree, FilteredIterationSkipsZeroSubtrees) {
  Tree tree;
  for (std::uint32_t i = 0; i < 200; ++i) tree.push({i, 1, i % 37 == 0});
  std::vector<std::uint32_t> seen;
  std::size_t visited_subtrees = 0;
  tree.for_each_filtered(
      [&](const SpanCache& c) {
        // Counts the calls to the filter, including those that reject a subtree, to show that
        // whole branches were skipped.
        ++visited_subtrees;
        return c.marked > 0;
      },
      [&](LeafIndex, const Span& r) { seen.push_back(r.tag); });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 37, 74, 111, 148, 185}));
  EXPECT_LT(visited_subtrees, 120u);  // unmarked subtrees are not entered
}

// Random edits against a unit-per-tag oracle: pushes, inserts with merging, element splits,
// drains, removals and batched cache updates.
// Random inserts, drains, removals, splits and grown elements, against a flat oracle.
template <class Tr>
void random_edits_keep_aggregates_and_shape() {
  // Seeds are fixed and failure messages print seed and step, so a failing sequence can be
  // replayed.
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    BTree<Tr> tree;
    std::vector<std::uint32_t> oracle;
    std::vector<LeafIndex> removed;
    std::size_t max_depth = 0;
    for (int step = 0; step < 1500; ++step) {
      std::uint32_t tag = rng() % 64;
      std::size_t len = 1 + rng() % 5;
      // The range includes oracle.size(), so inserts also happen at the very end; cases that need
      // an existing unit skip that value.
      std::size_t pos = oracle.empty() ? 0 : rng() % (oracle.size() + 1);
      switch (rng() % 7) {
        case 0:
          tree.push({tag, len});
          oracle.insert(oracle.end(), len, tag);
          break;
        case 1:
        case 2: {
          // No cursor means the tree is empty. The position is then 0, so a push puts the span
          // where the oracle expects it.
          auto at = find(tree, pos);
          if (!at) {
            tree.push({tag, len});
          } else {
            tree.insert_at_cursor(*at, {tag, len});
          }
          oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(pos), len, tag);
          break;
        }
        case 3: {  // drain a range
          if (oracle.empty()) break;
          // The range is half-open and at most 11 units long. It is cut at the end of the oracle,
          // and an empty one is skipped.
          std::size_t end = std::min(oracle.size(), pos + rng() % 12);
          if (pos >= end) break;
          auto from = find(tree, pos), to = find(tree, end);
          tree.drain(*from, *to);
          oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(pos),
                       oracle.begin() + static_cast<std::ptrdiff_t>(end));
          break;
        }
        case 4: {  // remove the whole element holding a position
          if (oracle.empty() || pos == oracle.size()) break;
          auto at = find(tree, pos);
          // Steps back from the position to the start of its element: position 7 at offset 2
          // belongs to an element starting at 5. The oracle then loses the element's whole length
          // from there.
          std::size_t start = pos - at->offset;
          Span gone = tree.remove_leaf(at->leaf);
          removed.push_back(at->leaf);
          oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(start),
                       oracle.begin() + static_cast<std::ptrdiff_t>(start + gone.len));
          break;
        }
        case 5: {  // split an element strictly inside
          if (oracle.empty() || pos == oracle.size()) break;
          auto at = find(tree, pos);
          // Offset 0 would leave an empty head. A split changes no unit, so the oracle stays as it
          // is, and the new tail must start exactly at pos.
          if (at->offset == 0) break;
          LeafIndex tail = tree.split_leaf(at->leaf, at->offset);
          EXPECT_EQ(tree.prefix_cache(tail).len, pos);
          break;
        }
        case 6: {  // grow several elements, then one batched cache update
          std::vector<LeafIndex> all = leaves(tree);
          if (all.empty()) break;
          std::vector<std::pair<std::size_t, LeafIndex>> picked;
          for (int k = 0; k < 5; ++k) {
            LeafIndex leaf = all[rng() % all.size()];
            // A leaf is taken at most once, so `changed` holds no duplicates. Start positions are
            // read here, before any element grows and the caches fall behind.
            if (std::none_of(picked.begin(), picked.end(),
                             [&](const auto& p) { return p.second == leaf; })) {
              picked.push_back({tree.prefix_cache(leaf).len, leaf});
            }
          }
          // Working from the back keeps the recorded starts valid: with starts 9 and 4, inserting
          // at 9 first leaves 4 correct, while the reverse order would shift 9 to 10.
          std::sort(picked.begin(), picked.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
          std::vector<LeafIndex> changed;
          for (auto [start, leaf] : picked) {
            Span& r = tree.elem_mut(leaf);
            oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(start), 1, r.tag);
            ++r.len;
            changed.push_back(leaf);
          }
          // Until this call the caches still describe the old lengths, so the tree can't be
          // queried by position between the growth above and here.
          tree.refresh_leaves(changed);
          break;
        }
      }
      expect_sound(tree, oracle, kMinChildren, seed, step);
      if (::testing::Test::HasFatalFailure()) return;
      max_depth = std::max(max_depth, tree.depth());
    }
    // Makes sure that the edits reached trees with inner levels below the root, and not only
    // shallow ones.
    EXPECT_GT(max_depth, 2u) << "seed " << seed;
    // Slots may have been reused since, so this relies on the generation in the handle to tell the
    // old element from its successor.
    for (LeafIndex leaf : removed) EXPECT_FALSE(tree.contains(leaf));
    // Drain everything: the tree ends empty and consistent.
    if (!oracle.empty()) {
      tree.drain(*find(tree, 0), *find(tree, oracle.size()));
      expect_sound(tree, {}, kMinChildren, seed, -1);
      EXPECT_TRUE(tree.empty());
    }
  }
}

TEST(GenericBTree, RandomEditsKeepAggregatesAndShape) {
  random_edits_keep_aggregates_and_shape<SpanTrait>();
}

TEST(GenericBTree, RandomEditsKeepAggregatesAndShapeUpdatingByDifferences) {
  random_edits_keep_aggregates_and_shape<SpanDiffTrait>();
}

// Removals one by one from a deep bulk-built tree, with caches recomputed or (diff trait) taken
// back out, down to the empty tree.
template <class Tr>
void removal_from_bulk_built_tree() {
  std::vector<Span> runs;
  // Tags are distinct and lengths are 1, so nothing merges and a unit position is also an element
  // index. Each removal takes one unit, and the last step empties the tree.
  for (std::uint32_t i = 0; i < 1000; ++i) runs.push_back({i, 1});
  BTree<Tr> tree = BTree<Tr>::from_elems(runs, 10);
  std::vector<std::uint32_t> oracle(1000);
  for (std::uint32_t i = 0; i < 1000; ++i) oracle[i] = i;
  std::mt19937 rng(3);
  for (int step = 0; step < 1000; ++step) {
    std::size_t pos = rng() % oracle.size();
    tree.remove_leaf(find(tree, pos)->leaf);
    oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(pos));
    // The minimum passed is 1, lower than the bound used for the random edits; the 3 repeats the
    // rng seed for the failure message.
    expect_sound(tree, oracle, 1, 3, step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_TRUE(tree.empty());
}

TEST(GenericBTree, RemovalFromBulkBuiltTree) {
  removal_from_bulk_built_tree<SpanTrait>();
  removal_from_bulk_built_tree<SpanDiffTrait>();
}

// A tree of sorted keys whose nodes cache a min..max range: a finder binary-searches by range.
struct Key {
  int key;
};
// The bounds are optional because a default cache covers no keys and so has no range.
struct RangeCache {
  std::optional<int> min, max;
  std::size_t len = 0;
  friend bool operator==(const RangeCache&, const RangeCache&) = default;
};
struct KeyTrait {
  using Elem = Key;
  using Cache = RangeCache;
  static RangeCache elem_cache(const Key& k) { return {k.key, k.key, 1}; }
  static void add_child_cache(RangeCache& node, const RangeCache& child) {
    // Depends on children being added from left to right in key order: the first minimum is kept
    // and the latest maximum wins. Ranges 3..8 and 10..12 combine to 3..12.
    if (!node.min) node.min = child.min;
    if (child.max) node.max = child.max;
    node.len += child.len;
  }
};
struct KeyFinder {
  int key;
  std::size_t find_child(std::span<const RangeCache> caches) {
    for (std::size_t i = 0; i < caches.size(); ++i) {
      // Takes the first child whose maximum reaches the key. With maxima 8 and 20, key 10 goes to
      // the second child; key 25 exceeds both and falls back to the last.
      if (caches[i].max && key <= *caches[i].max) return i;
    }
    return caches.size() - 1;
  }
  std::pair<std::size_t, bool> find_elem(const Key& k) { return {0, k.key == key}; }
};

TEST(GenericBTree, RangeAggregateFinder) {
  BTree<KeyTrait> tree;
  std::mt19937 rng(11);
  std::vector<int> keys;
  for (int i = 0; i < 400; ++i) {
    int key = static_cast<int>(rng() % 100000);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    KeyFinder finder{key};
    auto at = tree.query(finder);
    // The query lands on the smallest key that is not below the new one, or on the largest key if
    // the new one exceeds them all. So insert_after is used just for a new maximum, and otherwise
    // the key goes in front. Duplicates were skipped above, so the two keys are never equal.
    if (!at) {
      tree.push_back({key});
    } else if (tree.elem(at->cursor.leaf).key < key) {
      tree.insert_after(at->cursor.leaf, {key});
    } else {
      tree.insert_before(at->cursor.leaf, {key});
    }
    keys.insert(std::lower_bound(keys.begin(), keys.end(), key), key);
  }
  std::vector<int> seen;
  tree.for_each([&](LeafIndex, const Key& k) { seen.push_back(k.key); });
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(tree.root_cache().min, keys.front());
  EXPECT_EQ(tree.root_cache().max, keys.back());
  EXPECT_FALSE(tree.check_invariants(kMinChildren).has_value());
  // Looks up each key by a fresh descent, which fails if a cached range on the path is out of
  // date.
  for (int key : keys) {
    KeyFinder finder{key};
    EXPECT_TRUE(tree.query(finder)->found) << key;
  }
}

}  // namespace
}  // namespace zorl_common::generic_btree
