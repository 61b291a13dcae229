/*
 * Exercises TreeState from single moves up to whole diffs: refused moves, sibling order, walks,
 * values, local operations, events and answers about deleted nodes. Several tests start from one
 * five-node sample tree, and small formatting helpers turn nodes and events into short strings so
 * that a whole result can be compared at once. The random tests keep a simpler account beside the
 * state, either a sorted vector or a fresh walk up the parents, and compare the two as they go.
 * Diffs are applied through both entry points, with and without events, and must leave equal
 * trees.
 */
#include "zorl-internal/state/tree_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zorl-internal/arena.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/tests/tree_state_support.hpp"

namespace zorl_internal::state::tree_state {
namespace {

using delta::tree::TreeDelta;
using delta::tree::TreeDeltaItem;
using delta::tree::TreeDiff;
using delta::tree::TreeDiffItem;
using delta::tree::TreeExternalDiff;
using delta::tree::TreeInternalDiff;
using zorl_common::ZorlList;
using zorl_common::ZorlListValue;
using zorl_common::ZorlMapValue;

using tests::child_ids;
using tests::tree_idx;

// Bytes compare from the left, so {0x7F} sorts before {0x80} and {0x80} before {0x80, 0x01}. In
// expected strings they appear as hex: {0x7F, 0x80} reads 7F80.
FractionalIndex fi(std::vector<std::uint8_t> bytes) {
  return FractionalIndex::from_bytes(std::move(bytes));
}

// Every op in these tests has its own lamport, so sibling keys never tie.
IdFull op(std::uint32_t lamport, PeerID peer = 1) {
  // The lamport doubles as the counter, so op(4) is peer 1, lamport 4, counter 4 and one number is
  // enough to name an operation.
  return {peer, lamport, static_cast<zorl_common::Counter>(lamport)};
}

TreeParentId node(TreeID id) { return TreeParentId::node(id); }

const TreeID A{1, 0}, B{1, 1}, A1{1, 2}, A11{1, 3}, B1{1, 4};

// Top level A, B with A -> A1 -> A11 and B -> B1.
TreeState sample_tree() {
  TreeState t(tree_idx(), 1);
  // Parents are made before their children because the final `true` turns on the checks that
  // refuse a missing parent. EXPECT is used since the ASSERT macros return without a value and do
  // not compile in a function that returns a tree. A takes 0x40 and B 0x80, which makes A sibling
  // 0 and B sibling 1.
  EXPECT_TRUE(t.mov(A, TreeParentId::root(), op(1), fi({0x40}), true));
  EXPECT_TRUE(t.mov(B, TreeParentId::root(), op(2), fi({0x80}), true));
  EXPECT_TRUE(t.mov(A1, node(A), op(3), fi({0x80}), true));
  EXPECT_TRUE(t.mov(A11, node(A1), op(4), fi({0x80}), true));
  EXPECT_TRUE(t.mov(B1, node(B), op(5), fi({0x80}), true));
  return t;
}

// Ids outside the sample tree fall back to their own text, counter before peer: TreeID{2, 1}
// prints as 1@2, the form the expected events use.
std::string name_of(TreeID id) {
  static const std::map<TreeID, std::string> names = {
      {A, "A"}, {B, "B"}, {A1, "A1"}, {A11, "A11"}, {B1, "B1"}};
  auto it = names.find(id);
  return it == names.end() ? fmt::format("{}", id) : it->second;
}

std::string name_of(const TreeParentId& parent) {
  if (parent.is_root()) return "Root";
  if (parent.is_deleted()) return "Deleted";
  if (const TreeID* id = parent.as_node()) return name_of(*id);
  return "Unexist";
}

std::vector<std::string> ids_of(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(fmt::format("{}({})", name_of(n.id), n.index));
  return out;
}

std::string describe(const TreeDiffItem& item) {
  // The wording is picked by the action's type at compile time. The last branch takes whatever is
  // neither a create nor a move, so another kind of action would need `old_parent` and `old_index`
  // to compile here. Only creates print their position.
  return std::visit(
      [&](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, TreeExternalDiff::Create>) {
          return fmt::format("create {} under {} at {} ({})", name_of(item.target),
                             name_of(a.parent), a.index, a.position.to_string());
        } else if constexpr (std::is_same_v<T, TreeExternalDiff::Move>) {
          return fmt::format("move {} under {} at {} from {} at {}", name_of(item.target),
                             name_of(a.parent), a.index, name_of(a.old_parent), a.old_index);
        } else {
          return fmt::format("delete {} from {} at {}", name_of(item.target), name_of(a.old_parent),
                             a.old_index);
        }
      },
      item.action.v);
}

std::vector<std::string> describe(const event::Diff& diff) {
  std::vector<std::string> out;
  // std::get throws if the diff holds something other than a tree diff, so a wrong kind fails the
  // test and cannot pass as an empty list.
  for (const auto& item : std::get<TreeDiff>(diff.v).diff) out.push_back(describe(item));
  return out;
}

// ---- moves ----

TEST(TreeStateMove, RefusedMovesReportTheirErrorAndChangeNothing) {
  const TreeID missing{9, 9};
  const struct {
    const char* name;
    TreeID target;
    TreeParentId parent;
    std::string message;
  } cases[] = {
      {"under itself", A, node(A), "`Cycle move` occurs when moving tree nodes."},
      {"under its grandchild", A, node(A11), "`Cycle move` occurs when moving tree nodes."},
      {"under a missing parent", A1, node(missing),
       fmt::format("The parent of tree node is not found {:?}", missing)},
      {"create under a missing parent", TreeID{5, 5}, node(missing),
       fmt::format("The parent of tree node is not found {:?}", missing)},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps one failure from spilling into the next. The later size check
    // also covers the refused create: had TreeID{5, 5} been stored before its parent was looked
    // up, there would be six nodes.
    TreeState t = sample_tree();
    const auto before_value = t.get_value();
    auto result = t.mov(c.target, c.parent, op(50), fi({0x80}), true);
    ASSERT_FALSE(result.has_value()) << c.name;
    const auto* tree_error = result.error().get_if<ZorlError::TreeError>();
    ASSERT_NE(tree_error, nullptr) << c.name;
    EXPECT_EQ(tree_error->error.message(), c.message) << c.name;
    EXPECT_EQ(t.trees().size(), 5u) << c.name;
    EXPECT_EQ(t.get_value(), before_value) << c.name;
  }
  // Root and the deleted area are never part of a cycle; unchecked moves cannot fail.
  TreeState t = sample_tree();
  EXPECT_TRUE(t.mov(A1, TreeParentId::root(), op(60), fi({0x90}), true));
  EXPECT_TRUE(t.mov(A, TreeParentId::deleted(), op(61), std::nullopt, true));
  EXPECT_TRUE(t.mov(B1, node(TreeID{8, 8}), op(62), fi({0x80}), false));
}

TEST(TreeStateMove, SiblingsSortByPositionThenLamportThenPeer) {
  TreeState t(tree_idx(), 1);
  // The names give lamport and peer. The ids are chosen to disagree with the expected order: l6p1
  // is {1, 10} and l5p1 is {1, 11}, so sorting by id would put l6p1 first, while lamport 5 before
  // 6 puts l5p1 first.
  const TreeID l6p1{1, 10}, l5p9{9, 10}, l5p1{1, 11}, low{2, 1}, none{2, 2}, high{2, 3};
  ASSERT_TRUE(t.mov(l6p1, TreeParentId::root(), {1, 6, 0}, fi({0x80}), true));
  ASSERT_TRUE(t.mov(l5p9, TreeParentId::root(), {9, 5, 0}, fi({0x80}), true));
  ASSERT_TRUE(t.mov(l5p1, TreeParentId::root(), {1, 5, 1}, fi({0x80}), true));
  ASSERT_TRUE(t.mov(high, TreeParentId::root(), op(7), fi({0x80, 0x01}), true));
  ASSERT_TRUE(t.mov(low, TreeParentId::root(), op(8), fi({0x7F}), true));
  // No position sorts as [0x80], and the tree keeps it absent.
  ASSERT_TRUE(t.mov(none, TreeParentId::root(), op(9), std::nullopt, true));
  EXPECT_EQ(child_ids(t, TreeParentId::root()),
            (std::vector<TreeID>{low, l5p1, l5p9, l6p1, none, high}));
  EXPECT_FALSE(t.trees().at(none).position.has_value());
  // Entry 4 is `none`. Its stored position stays absent, but the walk reports the default index in
  // its place.
  EXPECT_EQ(t.get_all_tree_nodes_under(TreeParentId::root())[4].fractional_index,
            zorl_fractional_index::DEFAULT_FRACTIONAL_INDEX());
}

// Random creates, moves and deletes under one parent, checked after every step against a
// sorted vector; the list grows well past 16 children (switching to the B-tree) and shrinks.
TEST(TreeStateMove, ChildListMatchesASortedVectorAcrossTheSwitchToTheBTree) {
  const std::uint32_t seed = 20261213;
  std::mt19937 rng(seed);
  TreeState t(tree_idx(), 1);
  // Each entry pairs the sort key with the id, in the same shape the child list returns, so both
  // can be compared directly. Every step uses a new lamport, so no two keys are equal and the id
  // never decides the order.
  std::vector<std::pair<NodePosition, TreeID>> model;
  std::uint32_t lamport = 1;
  std::int32_t next_id = 0;
  bool saw_tree = false;
  bool back_below_vector_size = false;
  const auto random_position = [&] {
    // Few distinct positions, so equal positions and lamport tie-breaks are common.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(0x70 + rng() % 8)};
    // Eight first bytes, each alone or followed by one of four second bytes, make 40 distinct
    // positions.
    if (rng() % 2) bytes.push_back(static_cast<std::uint8_t>(rng() % 4));
    return fi(std::move(bytes));
  };
  for (int step = 0; step < 1500; ++step) {
    // While growing, rolls 0-5 create, 6-7 move and 8-9 delete, a gain of about 0.4 children a
    // step, or some 280 after 700 steps. Afterwards 0-1 create, 2-3 move and 4-9 delete, which
    // loses children at the same rate over the remaining 800 steps and so drains the list.
    const bool growing = step < 700;
    const unsigned roll = rng() % 10;
    const IdFull id = op(lamport++, 1 + rng() % 3);
    if (model.empty() || (growing ? roll < 6 : roll < 2)) {
      const TreeID target{7, next_id++};
      const FractionalIndex position = random_position();
      ASSERT_TRUE(t.mov(target, TreeParentId::root(), id, position, true));
      model.push_back({{position, id.idlp()}, target});
    } else {
      const std::size_t pick = rng() % model.size();
      const TreeID target = model[pick].second;
      // The old entry goes in both branches below: a move stores the node under a new key, since
      // its lamport changes even when the same position is drawn again.
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pick));
      if (growing ? roll < 8 : roll < 4) {
        const FractionalIndex position = random_position();
        ASSERT_TRUE(t.mov(target, TreeParentId::root(), id, position, true));
        model.push_back({{position, id.idlp()}, target});
      } else {
        ASSERT_TRUE(t.mov(target, TreeParentId::deleted(), id, std::nullopt, true));
      }
    }
    std::sort(model.begin(), model.end());
    const NodeChildren& list = *t.get_children(TreeParentId::root());
    saw_tree = saw_tree || list.is_tree();
    // `saw_tree` stays true once set, so this fails if a converted list ever turns back into a
    // vector.
    ASSERT_EQ(list.is_tree(), saw_tree) << "seed " << seed << " step " << step;
    ASSERT_EQ(list.len(), model.size()) << "seed " << seed << " step " << step;
    ASSERT_EQ(list.iter(), model) << "seed " << seed << " step " << step;
    // Looks up both ways, from id to index and from index to entry, since each lookup could go
    // wrong while the plain iteration above still matches. One past the end must give nothing.
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(t.get_index_by_tree_id(model[i].second), i) << "seed " << seed << " step " << step;
      ASSERT_EQ(list.get_elem_at(i), model[i]) << "seed " << seed << " step " << step;
    }
    ASSERT_FALSE(list.get_elem_at(model.size()).has_value());
    back_below_vector_size = back_below_vector_size || (saw_tree && model.size() < 16);
  }
  // Guards the test itself: without it, a run that never shrank a converted list below 16 children
  // would still pass.
  EXPECT_TRUE(back_below_vector_size);
}

// A node's aggregate built in one pass must equal the children's added one by one, empty
// children (whose key means nothing) included wherever they sit.
TEST(ChildTreeTrait, FoldedCachesEqualCachesAddedInTurn) {
  using Cache = ChildTreeTrait::Cache;
  const auto key = [](std::uint8_t byte, std::uint32_t lamport) {
    return NodePosition{fi({byte}), IdLp{lamport, 1}};
  };
  // Its key sorts above the others used here, so if an empty child's key were taken into the
  // result, `last` would show it.
  const Cache empty_with_key{key(0xF0, 9), 0};
  const std::vector<std::vector<Cache>> cases = {
      {},
      {empty_with_key},
      {{key(0x40, 1), 1}},
      {{key(0x40, 1), 3}, {key(0x50, 2), 2}, {key(0x60, 3), 5}},
      {{key(0x40, 1), 3}, empty_with_key, {key(0x60, 3), 1}},
      {{key(0x40, 1), 3}, {key(0x60, 3), 1}, empty_with_key},
      {empty_with_key, empty_with_key, {key(0x20, 4), 2}, empty_with_key},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    // Starting from a default cache means that the case without children expects the fold to
    // return that default too. For lengths 3, 0 and 1 with the empty child in the middle, both
    // ways must give length 4 and the last key 0x60.
    Cache added{};
    for (const Cache& child : cases[c]) ChildTreeTrait::add_child_cache(added, child);
    const Cache folded = ChildTreeTrait::fold_child_caches(cases[c]);
    EXPECT_EQ(folded.len, added.len) << "case " << c;
    EXPECT_EQ(folded.last, added.last) << "case " << c;
  }
}

TEST(TreeStateMove, SeventeenthChildConvertsTheListForGood) {
  TreeState t(tree_idx(), 1);
  for (std::int32_t i = 0; i < 16; ++i) {
    ASSERT_TRUE(t.mov({3, i}, TreeParentId::root(), op(i + 1), fi({0x80}), true));
  }
  EXPECT_FALSE(t.get_children(TreeParentId::root())->is_tree());
  // Sixteen children still fit the vector; this one crosses the limit.
  ASSERT_TRUE(t.mov({3, 16}, TreeParentId::root(), op(17), fi({0x80}), true));
  EXPECT_TRUE(t.get_children(TreeParentId::root())->is_tree());
  for (std::int32_t i = 0; i < 17; ++i) {
    ASSERT_TRUE(t.mov({3, i}, TreeParentId::deleted(), op(100 + i), std::nullopt, true));
  }
  // The root keeps its list after the last child has left, so the pointer is not null here and the
  // list is empty yet still a tree.
  EXPECT_TRUE(t.get_children(TreeParentId::root())->is_tree());
  EXPECT_TRUE(t.get_children(TreeParentId::root())->empty());
}

// ---- queries and walks ----

TEST(TreeStateQueries, DeletedNodesAndIndexes) {
  TreeState t = sample_tree();
  ASSERT_TRUE(t.mov(A, TreeParentId::deleted(), op(20), std::nullopt, true));
  EXPECT_EQ(t.is_node_deleted(A11), true);  // two levels under a deleted node
  EXPECT_EQ(t.is_node_deleted(B1), false);
  EXPECT_EQ(t.is_node_deleted(TreeID{9, 9}), std::nullopt);
  EXPECT_EQ(t.get_index_by_tree_id(A), std::nullopt);  // directly under Deleted
  EXPECT_EQ(t.get_index_by_tree_id(A1), 0u);           // under a deleted node
  // A has left the top-level list, so B moves up from index 1 to 0. A1 keeps an index because the
  // deleted A still holds its own child list.
  EXPECT_EQ(t.get_index_by_tree_id(B), 0u);
  // Deletion only changes a node's parent, so the count stays at five.
  EXPECT_EQ(t.nodes().size(), 5u);
  EXPECT_FALSE(t.is_state_empty());
  // The index of a meta container is found through its node, and only while that node is alive:
  // the deleted A1 and an unknown node both give nothing.
  EXPECT_EQ(t.get_child_index(meta_container_id(B1)), event::Index{B1});
  EXPECT_EQ(t.get_child_index(meta_container_id(A1)), std::nullopt);
  EXPECT_EQ(t.get_child_index(meta_container_id(TreeID{9, 9})), std::nullopt);
}

TEST(TreeStateQueries, WalksKeepTheirOrders) {
  const TreeState t = sample_tree();
  std::vector<TreeNode> bfs;
  t._bfs_all_nodes(TreeParentId::root(), bfs);
  // This walk writes one parent's children together and then finishes each child's subtree before
  // the next: A and B, then A1 and A11 below A, then B1.
  EXPECT_EQ(ids_of(bfs), (std::vector<std::string>{"A(0)", "B(1)", "A1(0)", "A11(0)", "B1(0)"}));
  EXPECT_EQ(bfs[3].parent, node(A1));
  EXPECT_EQ(bfs[3].last_move_op, op(4));
  // This one goes level by level, so B1 comes before the deeper A11. The diff below uses the same
  // order, which creates each parent ahead of its children.
  EXPECT_EQ(ids_of(t.get_all_tree_nodes_under(TreeParentId::root())),
            (std::vector<std::string>{"A(0)", "B(1)", "A1(0)", "B1(0)", "A11(0)"}));
  EXPECT_EQ(describe(t.to_diff()), (std::vector<std::string>{
                                       "create A under Root at 0 (40)",
                                       "create B under Root at 1 (80)",
                                       "create A1 under A at 0 (80)",
                                       "create B1 under B at 0 (80)",
                                       "create A11 under A1 at 0 (80)",
                                   }));
  const auto hierarchy = t.get_all_hierarchy_nodes_under(TreeParentId::root());
  ASSERT_EQ(hierarchy.size(), 2u);
  EXPECT_EQ(hierarchy[0].children.at(0).children.at(0).id, A11);
  EXPECT_EQ(hierarchy[1].index, 1u);
  EXPECT_TRUE(t.get_all_tree_nodes_under(TreeParentId::deleted()).empty());
}

// A chain as deep as peers can make it must not exhaust the stack of any walk.
TEST(TreeStateQueries, DeepChainsWalkWithoutRecursion) {
  TreeState t(tree_idx(), 1);
  const std::int32_t depth = 100000;
  TreeParentId parent = TreeParentId::root();
  for (std::int32_t i = 0; i < depth; ++i) {
    // Each parent was made one step earlier, so the checks would have nothing to refuse and are
    // left off.
    ASSERT_TRUE(t.mov({4, i}, parent, op(i + 1), fi({0x80}), false));
    parent = node({4, i});
  }
  EXPECT_EQ(t.is_node_deleted({4, depth - 1}), false);
  EXPECT_TRUE(t.is_ancestor_of({4, 0}, node({4, depth - 1})));
  std::vector<TreeNode> bfs;
  t._bfs_all_nodes(TreeParentId::root(), bfs);
  EXPECT_EQ(bfs.size(), static_cast<std::size_t>(depth));
  EXPECT_EQ(t.get_all_tree_nodes_under(TreeParentId::root()).size(),
            static_cast<std::size_t>(depth));
  // Only the top of the chain is a child of Root, hence a size of 1. The result nests 100000
  // levels and is destroyed at the end of this statement, so tearing it down must not exhaust the
  // stack either.
  EXPECT_EQ(t.get_all_hierarchy_nodes_under(TreeParentId::root()).size(), 1u);
}

// ---- values ----

TEST(TreeStateValue, NodeMapsCarryIdParentMetaIndexPositionAndChildren) {
  TreeState t(tree_idx(), 1);
  const TreeID root_node{7, 3}, child{8, 4};
  ASSERT_TRUE(t.mov(root_node, TreeParentId::root(), op(1), std::nullopt, true));
  const ZorlValue lone = t.get_value();
  ASSERT_EQ(lone.get_if<ZorlListValue>()->size(), 1u);
  const auto& map = lone.get_if<ZorlListValue>()->get()[0].get_if<ZorlMapValue>()->get();
  // An id is written as counter, @, peer, so TreeID{7, 3} becomes 3@7.
  EXPECT_EQ(map.at("id"), ZorlValue("3@7"));
  EXPECT_TRUE(map.at("parent").is_null());
  EXPECT_EQ(map.at("meta"), ZorlValue(ContainerID::new_normal({7, 3}, ContainerType::Map)));
  EXPECT_EQ(map.at("index"), ZorlValue(0));
  // The node was moved without a position, and its value shows the default one, 80.
  EXPECT_EQ(map.at("fractional_index"), ZorlValue("80"));
  EXPECT_EQ(map.at("children"), ZorlValue(ZorlList{}));
  // Pins the key set: an added key would fail here even though the lookups above pass.
  EXPECT_EQ(map.size(), 6u);

  ASSERT_TRUE(t.mov(child, node(root_node), op(2), fi({0x7F, 0x80}), true));
  const ZorlValue nested = t.get_value();
  const auto& top = nested.get_if<ZorlListValue>()->get()[0].get_if<ZorlMapValue>()->get();
  const auto& kid =
      top.at("children").get_if<ZorlListValue>()->get()[0].get_if<ZorlMapValue>()->get();
  EXPECT_EQ(kid.at("parent"), ZorlValue("3@7"));
  EXPECT_EQ(kid.at("fractional_index"), ZorlValue("7F80"));
}

TEST(TreeStateValue, MetaValuesReplaceEveryMetaEntry) {
  const TreeState t = sample_tree();
  ZorlValue value = t.get_value();
  // Taken before the replacement, this copy shows whether writing to `value` reaches a value it
  // may share storage with.
  const ZorlValue untouched = value;
  arena::SharedArena arena;
  std::vector<ContainerIdx> asked;
  get_meta_value(value, arena, [&](ContainerIdx idx) {
    asked.push_back(idx);
    // Returning a list makes a replaced entry easy to tell apart, since an untouched `meta` holds
    // a container id.
    return ZorlValue(ZorlList{ZorlValue(static_cast<std::int64_t>(asked.size()))});
  });
  EXPECT_EQ(asked.size(), 5u);
  EXPECT_EQ(arena.id_to_idx(meta_container_id(A11)).has_value(), true);
  // Count the replaced entries all the way down.
  std::size_t replaced = 0;
  // An explicit stack of child lists replaces recursion. Leaves carry an empty list under
  // `children`, so the pointer taken from each entry is not null.
  std::vector<const ZorlValue*> pending{&value};
  while (!pending.empty()) {
    const auto* list = pending.back()->get_if<ZorlListValue>();
    pending.pop_back();
    for (const auto& item : list->get()) {
      const auto& map = item.get_if<ZorlMapValue>()->get();
      if (map.at("meta").get_if<ZorlListValue>() != nullptr) ++replaced;
      pending.push_back(&map.at("children"));
    }
  }
  EXPECT_EQ(replaced, 5u);
  EXPECT_EQ(untouched, t.get_value());  // the copy it was made from is not changed
}

// ---- local operations ----

op::RawOp tree_raw(op::content::TreeOp tree_op, std::uint32_t lamport) {
  // The same number serves as counter and lamport, with peer 1. An operation made with 1 is
  // therefore stored as IdFull{1, 1, 1}, which the test below checks.
  return {{1, static_cast<zorl_common::Counter>(lamport)},
          lamport,
          tree_idx(),
          {std::make_shared<const op::content::TreeOp>(std::move(tree_op))}};
}

TEST(TreeStateLocalOps, CreateMoveAndDelete) {
  using Kind = op::content::TreeOp::Kind;
  TreeState t(tree_idx(), 1);
  // One map operation is passed as the logged op in every call. It carries no tree data, so the
  // changes seen below must come from the raw op.
  const op::Op logged{0, tree_idx(), {op::content::MapSet{}}};
  const TreeID n{1, 0}, m{1, 1};
  ASSERT_TRUE(t.apply_local_op(tree_raw({Kind::Create, n, std::nullopt, {0x80}}, 0), logged));
  ASSERT_TRUE(t.apply_local_op(tree_raw({Kind::Create, m, n, {0x80}}, 1), logged));
  EXPECT_EQ(t.trees().at(m).last_move_op, (IdFull{1, 1, 1}));

  // m is already a child of n, so putting n under m would close a loop.
  auto cycle = t.apply_local_op(tree_raw({Kind::Move, n, m, {0x80}}, 2), logged);
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(cycle.error(),
            ZorlError(ZorlError::TreeError{zorl_common::ZorlTreeError::CyclicMoveError{}}));
  auto orphan = t.apply_local_op(tree_raw({Kind::Create, {1, 5}, TreeID{2, 2}, {0x80}}, 3), logged);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_FALSE(t.trees().contains(TreeID{1, 5}));

  // A parent given as the deleted root means the deleted area.
  ASSERT_TRUE(t.apply_local_op(tree_raw({Kind::Move, m, DELETED_TREE_ROOT, {0x80}}, 4), logged));
  EXPECT_EQ(t.trees().at(m).parent, TreeParentId::deleted());
  // Puts m back below n before n is deleted, so that the checks after the delete can tell the
  // deleted node from a child that goes down with it.
  ASSERT_TRUE(t.apply_local_op(tree_raw({Kind::Move, m, n, {0x80}}, 5), logged));

  auto deleted = t.apply_local_op(tree_raw({Kind::Delete, n, std::nullopt, {}}, 6), logged);
  ASSERT_TRUE(deleted.has_value());
  // Only n's own meta container is reported; m is now deleted as well, through its parent, but is
  // not listed.
  EXPECT_EQ(deleted->deleted_containers,
            (std::vector<ContainerID>{ContainerID::new_normal({1, 0}, ContainerType::Map)}));
  EXPECT_FALSE(t.trees().at(n).position.has_value());
  EXPECT_EQ(t.trees().at(n).parent, TreeParentId::deleted());
  EXPECT_EQ(t.is_node_deleted(m), true);
  EXPECT_EQ(t.get_value(), ZorlValue(ZorlList{}));
}

// ---- diffs and events ----

TreeDeltaItem create(TreeID target, TreeParentId parent, std::uint32_t lamport,
                     std::uint8_t position = 0x80) {
  return {target, {TreeInternalDiff::Create{std::move(parent), fi({position})}}, op(lamport)};
}
TreeDeltaItem move(TreeID target, TreeParentId parent, std::uint32_t lamport,
                   std::uint8_t position = 0x80) {
  return {target, {TreeInternalDiff::Move{std::move(parent), fi({position})}}, op(lamport)};
}
TreeDeltaItem remove(TreeID target, std::uint32_t lamport) {
  // A delete is expressed as a parent in the deleted area with no position, matching what a plain
  // `mov` to that area would store.
  return {target, {TreeInternalDiff::Delete{TreeParentId::deleted(), std::nullopt}}, op(lamport)};
}
TreeDeltaItem move_in_delete(TreeID target, TreeParentId parent, std::uint32_t lamport) {
  return {target, {TreeInternalDiff::MoveInDelete{std::move(parent), std::nullopt}}, op(lamport)};
}
TreeDeltaItem uncreate(TreeID target, std::uint32_t lamport) {
  // An uncreate carries no parent or position; the target alone says what to remove.
  return {target, {TreeInternalDiff::UnCreate{}}, op(lamport)};
}

// What the whole state looks like: every node with its parent, position and index.
std::vector<std::string> snapshot_of(const TreeState& t) {
  std::vector<std::string> out;
  // Both areas are walked because a diff can change deleted nodes without causing an event, and
  // such a difference between two trees would otherwise go unseen.
  for (const auto& parent : {TreeParentId::root(), TreeParentId::deleted()}) {
    std::vector<TreeNode> nodes;
    t._bfs_all_nodes(parent, nodes);
    for (const auto& n : nodes) {
      out.push_back(fmt::format("{} under {} at {} ({})", name_of(n.id), name_of(n.parent), n.index,
                                n.fractional_index.to_string()));
    }
  }
  return out;
}

TEST(TreeStateDiff, EventsPerModeAndItemKind) {
  using Mode = DiffApplyMode;
  // In the expected strings D1 reads 1@2 and N reads 0@3. N is not in the base tree, so it serves
  // both as a missing parent and as a node to create.
  const TreeID D{2, 0}, D1{2, 1}, N{3, 0};
  // sample_tree, plus D -> D1 in the deleted area.
  const auto base = [&] {
    TreeState t = sample_tree();
    EXPECT_TRUE(t.mov(D, TreeParentId::deleted(), op(6), std::nullopt, false));
    EXPECT_TRUE(t.mov(D1, node(D), op(7), fi({0x80}), false));
    return t;
  };
  // Events depend on whether the node was alive before and is alive after. Alive to alive gives a
  // move, and deleted to alive gives a create. For the case on indexes, N at 90 lands after A and
  // B at 2, 1@3 at 10 takes 0 and pushes B to 2, and B at 05 then moves from 2 to 0.
  const struct {
    const char* name;
    std::vector<Mode> modes;
    std::vector<TreeDeltaItem> items;
    std::vector<std::string> events;
  } cases[] = {
      {"import skips a cycle",
       {Mode::Import, Mode::ImportGreaterUpdates},
       {move(A, node(A11), 10)},
       {}},
      {"import skips a missing parent", {Mode::Import}, {move(B1, node(N), 10)}, {}},
      {"import of an alive node into the deleted area",
       {Mode::Import},
       {move(B1, node(D), 10)},
       {"delete B1 from B at 0"}},
      {"import of a deleted node back under Root",
       {Mode::Import, Mode::ImportGreaterUpdates},
       {move(D1, TreeParentId::root(), 10, 0x90)},
       {"create 1@2 under Root at 2 (90)"}},
      {"move between alive parents",
       {Mode::Import, Mode::Checkout, Mode::Linear},
       {move(A11, node(B), 10, 0x10)},
       {"move A11 under B at 0 from A1 at 0"}},
      {"unchecked move brings a deleted node back",
       {Mode::Checkout, Mode::Linear},
       {move(D1, node(B), 10, 0x90)},
       {"create 1@2 under B at 1 (90)"}},
      {"unchecked move into a deleted node",
       {Mode::Checkout, Mode::Linear},
       {move(B1, node(D), 10)},
       {}},
      {"unchecked move is not checked", {Mode::Checkout}, {move(B1, node(N), 10)}, {}},
      {"create under Root and under a deleted node",
       {Mode::Import, Mode::Checkout},
       {create(N, TreeParentId::root(), 10, 0x10), create({3, 1}, node(D), 11)},
       {"create 0@3 under Root at 0 (10)"}},
      {"indexes are taken right after each item",
       {Mode::Checkout},
       {create(N, TreeParentId::root(), 10, 0x90), create({3, 1}, TreeParentId::root(), 11, 0x10),
        move(B, TreeParentId::root(), 12, 0x05)},
       {"create 0@3 under Root at 2 (90)", "create 1@3 under Root at 0 (10)",
        "move B under Root at 0 from Root at 2"}},
      {"delete of an alive node, then of a deleted one",
       {Mode::Import, Mode::Checkout},
       {remove(A1, 10), remove(D1, 11)},
       {"delete A1 from A at 0"}},
      {"move inside the deleted area",
       {Mode::Import, Mode::Checkout},
       {move_in_delete(D1, TreeParentId::deleted(), 10)},
       {}},
      {"uncreate of an alive and of a deleted node",
       {Mode::Import, Mode::Linear},
       {uncreate(B1, 10), uncreate(D, 11)},
       {"delete B1 from B at 0"}},
  };
  for (const auto& c : cases) {
    for (Mode mode : c.modes) {
      const auto label = fmt::format("{} (mode {})", c.name, static_cast<int>(mode));
      // Two equal trees take the same items, one through each entry point, so the final states can
      // be compared whatever events came out.
      TreeState converted = base();
      TreeState plain = base();
      const ApplyContext ctx{{}, mode};
      const auto events =
          converted.apply_diff_and_convert(event::InternalDiff{TreeDelta{c.items}}, ctx);
      EXPECT_EQ(describe(events), c.events) << label;
      // This succeeds for the skipped items too: an import that passes over a cycle or a missing
      // parent does not report an error.
      ASSERT_TRUE(plain.apply_diff(event::InternalDiff{TreeDelta{c.items}}, ctx)) << label;
      EXPECT_EQ(snapshot_of(plain), snapshot_of(converted)) << label;
    }
  }
}

TEST(TreeStateDiff, UncreateRemovesTheNodeFromItsList) {
  TreeState t = sample_tree();
  ASSERT_TRUE(t.mov({2, 0}, TreeParentId::deleted(), op(6), std::nullopt, false));
  t.apply_diff_and_convert(event::InternalDiff{TreeDelta{{uncreate(B1, 10), uncreate({2, 0}, 11)}}},
                           {});
  // Unlike a delete, which keeps the node in the deleted area, an uncreate drops its entry as well
  // as its place in the parent's list. One target is alive and one deleted, so both lists are
  // covered.
  EXPECT_FALSE(t.trees().contains(B1));
  EXPECT_FALSE(t.trees().contains(TreeID{2, 0}));
  EXPECT_TRUE(child_ids(t, node(B)).empty());
  EXPECT_TRUE(child_ids(t, TreeParentId::deleted()).empty());
}

// The answer `is_node_deleted` remembers must follow every later create, move, delete and
// removal: checked against a fresh walk up the parents after each random step.
TEST(TreeStateQueries, RememberedDeletedAnswersFollowEveryChange) {
  // Reads only the stored parents, so it cannot be misled by a remembered answer. A missing node
  // on the way up gives no answer at all.
  const auto walked = [](const TreeState& t, TreeID id) -> std::optional<bool> {
    if (!t.trees().contains(id)) return std::nullopt;
    TreeParentId at = node(id);
    while (const TreeID* up = at.as_node()) {
      auto it = t.trees().find(*up);
      if (it == t.trees().end()) return std::nullopt;
      at = it->second.parent;
    }
    return at.is_deleted();
  };
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    TreeState t(tree_idx(), 1);
    std::vector<TreeID> made;
    std::uint32_t lamport = 0;
    const auto pick = [&] { return made[rng() % made.size()]; };
    const auto some_parent = [&]() -> TreeParentId {
      const std::uint32_t roll = rng() % 10;
      if (made.empty() || roll == 0) return TreeParentId::root();
      if (roll == 1) return TreeParentId::deleted();
      const TreeID parent = pick();
      // A picked node may have been uncreated since. Falling back to Root keeps the parent
      // present, so a create cannot be refused for lack of one. Deleted nodes remain valid
      // parents, which gives chains below the deleted area.
      return t.trees().contains(parent) ? node(parent) : TreeParentId::root();
    };
    for (int step = 0; step < 400; ++step) {
      const std::uint32_t roll = rng() % 10;
      // Of ten rolls, four create, four move to a drawn parent, one deletes and one uncreates. The
      // results of later moves are dropped because a drawn parent may lie below the target; such a
      // move is refused, and the answers must then stay as they were.
      if (made.empty() || roll < 4) {
        // `made` never shrinks, even when a node is uncreated, so its size gives an unused counter
        // each time.
        const TreeID fresh{2, static_cast<zorl_common::Counter>(made.size())};
        ASSERT_TRUE(t.mov(fresh, some_parent(), op(++lamport), fi({0x80}), true));
        made.push_back(fresh);
      } else if (roll < 8) {
        (void)t.mov(pick(), some_parent(), op(++lamport), fi({0x80}), true);
      } else if (roll < 9) {
        (void)t.mov(pick(), TreeParentId::deleted(), op(++lamport), std::nullopt, true);
      } else {
        // Only a leaf is ever taken back: a creation is undone after what was made under it.
        const TreeID gone = pick();
        const NodeChildren* below = t.get_children(node(gone));
        // A null list means that the node never had children. Skipping here also skips the
        // questions for this step, which is harmless as nothing changed.
        if (!t.trees().contains(gone) || (below != nullptr && !below->empty())) continue;
        t.apply_diff_and_convert(event::InternalDiff{TreeDelta{{uncreate(gone, ++lamport)}}}, {});
      }
      // Asked in a random order, so that some answers are remembered before others are walked.
      for (int ask = 0; ask < 8; ++ask) {
        // Uncreated ids can be drawn too; for them both sides must give no answer.
        const TreeID id = pick();
        ASSERT_EQ(t.is_node_deleted(id), walked(t, id))
            << "step " << step << " node " << fmt::format("{}", id);
      }
    }
    // The random questions may miss some nodes, so each one made is checked once more at the end.
    for (const TreeID id : made) {
      ASSERT_EQ(t.is_node_deleted(id), walked(t, id)) << fmt::format("{}", id);
    }
  }
}

}  // namespace
}  // namespace zorl_internal::state::tree_state
