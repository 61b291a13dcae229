#include "zorl-internal/dag.hpp"

#include <gtest/gtest.h>

#include "zorl-internal/tests/fake_dag.hpp"
#include "zorl-internal/version/shrink_frontiers.hpp"

namespace zorl_internal::dag {
namespace {

using testing::FakeDag;
using testing::FakeNode;
using version::frontiers::shrink_frontiers;

static_assert(Dag<FakeDag>);

struct Expected {
  Frontiers ancestor;
  AncestorMode mode;
};

void expect_ancestor(const FakeDag& dag, const Frontiers& a, const Frontiers& b,
                     const Expected& want) {
  SCOPED_TRACE(fmt::format("a {:?} b {:?}", a, b));
  auto [ancestor, mode] = _find_common_ancestor_new(dag, a, b);
  EXPECT_EQ(ancestor, want.ancestor) << fmt::format("{:?}", ancestor);
  EXPECT_EQ(name(mode), name(want.mode));
}

TEST(Dag, GetLamportCountsIntoTheNode) {
  FakeDag dag;
  dag.insert(FakeNode{1, 0, 4, 10, {}});
  EXPECT_EQ(get_lamport(dag, ID{1, 0}), 10u);
  EXPECT_EQ(get_lamport(dag, ID{1, 3}), 13u);
  EXPECT_EQ(get_lamport(dag, ID{1, 4}), std::nullopt);
  EXPECT_EQ(get_lamport(dag, ID{2, 0}), std::nullopt);
}

TEST(Dag, SpanOrderUsesLastLamportThenPeerThenShorter) {
  const OrdIdSpan a{ID{1, 0}, 5, 3, {}};    // last lamport 7
  const OrdIdSpan b{ID{2, 40}, 7, 1, {}};   // last lamport 7, larger peer
  const OrdIdSpan c{ID{2, 0}, 6, 2, {}};    // last lamport 7, same peer as b, longer
  const OrdIdSpan d{ID{1, 100}, 8, 1, {}};  // last lamport 8
  EXPECT_LT(a, b);
  EXPECT_LT(c, b);
  EXPECT_LT(a, c);
  EXPECT_LT(b, d);
  EXPECT_EQ(OrdIdSpan({ID{3, 0}, 1, 2, {}}), OrdIdSpan({ID{3, 9}, 1, 2, {}}));
  EXPECT_EQ(static_cast<int>(AncestorMode::General), 0);
  EXPECT_EQ(static_cast<int>(AncestorMode::Ahead), 1);
  EXPECT_EQ(static_cast<int>(AncestorMode::AfterAll), 2);
  EXPECT_EQ(static_cast<int>(AncestorMode::Linear), 3);
  EXPECT_EQ(static_cast<int>(NodeType::Shared), 2);
}

TEST(Dag, DepsIncludeThePreviousOperationOfTheSamePeer) {
  FakeDag dag;
  const ID x = dag.add(1, 3);  // 0..2 @1
  const ID y = dag.add(2, 1, Frontiers(x));
  const ID z = dag.add(1, 2, Frontiers(y));  // 3..4 @1, deps name only y
  auto span = id_to_ord_id_span(z, dag);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->id, (ID{1, 3}));
  EXPECT_EQ(span->len, 2u);
  auto deps = deps_to_ord_id_spans(*span, dag);
  ASSERT_TRUE(deps.has_value());
  ASSERT_EQ(deps->size(), 2u);
  EXPECT_EQ((*deps)[0].id_last(), y);
  EXPECT_EQ((*deps)[1].id_last(), x);

  // A dependency the graph lacks makes the whole answer none.
  dag.insert(FakeNode{5, 0, 1, 0, Frontiers(ID{9, 9})});
  EXPECT_FALSE(deps_to_ord_id_spans(*id_to_ord_id_span(ID{5, 0}, dag), dag).has_value());
  EXPECT_FALSE(ids_to_ord_id_spans(Frontiers{x, ID{9, 9}}, dag).has_value());
}

TEST(Dag, QuickAnswers) {
  FakeDag dag;
  const ID x = dag.add(1, 8);                // one node 0..7 @1
  const ID y = dag.add(2, 2, Frontiers(x));  // 0..1 @2
  const ID z = dag.add(1, 2, Frontiers(y));  // 8..9 @1
  const ID m = dag.add(3, 1, Frontiers{y, z});
  const ID after_merge = dag.add(1, 1, Frontiers(m));
  (void)after_merge;
  const Frontiers p3(ID{1, 3});
  const Frontiers p7(ID{1, 7});

  expect_ancestor(dag, p3, {}, {{}, AncestorMode::General});
  expect_ancestor(dag, {}, {}, {{}, AncestorMode::General});
  expect_ancestor(dag, {}, Frontiers(z), {{}, AncestorMode::Linear});
  expect_ancestor(dag, {}, Frontiers(after_merge), {{}, AncestorMode::AfterAll});
  expect_ancestor(dag, {}, Frontiers{y, ID{1, 2}}, {{}, AncestorMode::AfterAll});
  expect_ancestor(dag, p3, p7, {p3, AncestorMode::Linear});
  expect_ancestor(dag, p7, p3, {p3, AncestorMode::General});
  expect_ancestor(dag, p7, p7, {p7, AncestorMode::General});
  // One node's single dependency inside the other's node (same peer).
  dag.insert(FakeNode{4, 0, 3, 0, {}});
  dag.insert(FakeNode{4, 3, 2, 3, Frontiers(ID{4, 1})});
  expect_ancestor(dag, Frontiers(ID{4, 2}), Frontiers(ID{4, 4}),
                  {Frontiers(ID{4, 2}), AncestorMode::Linear});
  expect_ancestor(dag, Frontiers(ID{4, 4}), Frontiers(ID{4, 2}),
                  {Frontiers(ID{4, 2}), AncestorMode::General});
}

TEST(Dag, GeneralWalk) {
  FakeDag dag;
  const ID r = dag.add(1, 1);
  const ID x = dag.add(2, 1, Frontiers(r));
  const ID y = dag.add(3, 1, Frontiers(r));
  const ID merge = dag.add(4, 1, Frontiers{x, y});
  const ID on_x = dag.add(5, 1, Frontiers(x));

  // Two concurrent heads forked from one operation meet there.
  expect_ancestor(dag, Frontiers(x), Frontiers(y), {Frontiers(r), AncestorMode::General});
  // Everything b adds rests on the whole of a.
  expect_ancestor(dag, Frontiers(r), Frontiers{x, y}, {Frontiers(r), AncestorMode::AfterAll});
  expect_ancestor(dag, Frontiers{x, y}, Frontiers(merge),
                  {Frontiers{x, y}, AncestorMode::AfterAll});
  // b's new work rests on x alone: y stays uncovered and the answer falls back to r.
  expect_ancestor(dag, Frontiers{x, y}, Frontiers(on_x), {Frontiers(r), AncestorMode::General});
  // b behind a: y, reached from a's merge, stays uncovered, so the answer is the conservative r.
  expect_ancestor(dag, Frontiers(merge), Frontiers(x), {Frontiers(r), AncestorMode::General});
}

TEST(Dag, SeparateRootsShareNothing) {
  FakeDag dag;
  const ID x = dag.add(1, 2);
  const ID y = dag.add(2, 3);
  EXPECT_EQ(latest_single_head_critical_version(dag, Frontiers(x), Frontiers(y)), std::nullopt);
  expect_ancestor(dag, Frontiers(x), Frontiers(y), {{}, AncestorMode::General});
}

TEST(Dag, CriticalVersionAndTipCover) {
  FakeDag dag;
  const ID r = dag.add(1, 3);
  const ID x = dag.add(2, 2, Frontiers(r));
  const ID y = dag.add(3, 1, Frontiers(r));
  const ID z = dag.add(2, 1, Frontiers{x, y});
  EXPECT_EQ(latest_single_head_critical_version(dag, Frontiers(x), Frontiers(y)), r);
  // x is no single-head point of z's history: y runs beside it.
  EXPECT_EQ(latest_single_head_critical_version(dag, Frontiers(z), Frontiers(x)), r);
  EXPECT_EQ(latest_single_head_critical_version(dag, Frontiers(ID{1, 1}), Frontiers(y)),
            (ID{1, 1}));
  EXPECT_EQ(latest_single_head_critical_version(dag, Frontiers(ID{8, 0}), Frontiers(y)),
            std::nullopt);

  EXPECT_TRUE(all_tips_covered_by_ancestors(dag, {}, {}));
  EXPECT_TRUE(all_tips_covered_by_ancestors(dag, Frontiers(z), TipSet{r, ID{2, 0}, y}));
  EXPECT_FALSE(all_tips_covered_by_ancestors(dag, Frontiers(x), TipSet{r, y}));
  EXPECT_FALSE(all_tips_covered_by_ancestors(dag, Frontiers(z), TipSet{ID{8, 0}}));
  EXPECT_FALSE(all_tips_covered_by_ancestors(dag, {}, TipSet{r}));
}

TEST(Dag, TrimmedHistoryAnswersAtTheEdge) {
  // The history starts at x = 5@1, whose dependency was trimmed away; w's was too.
  FakeDag dag;
  const ID x{1, 5};
  dag.insert(FakeNode{1, 5, 1, 10, Frontiers(ID{9, 3})});
  dag.insert(FakeNode{4, 0, 1, 0, Frontiers(ID{7, 7})});
  const ID a = dag.add(2, 1, Frontiers(x));
  const ID b = dag.add(3, 1, Frontiers(x));
  expect_ancestor(dag, Frontiers(a), Frontiers(b), {Frontiers(x), AncestorMode::General});
  // w stays uncovered, but x sits at the edge of the known history, so x stands.
  expect_ancestor(dag, Frontiers{a, ID{4, 0}}, Frontiers(b), {Frontiers(x), AncestorMode::General});
}

TEST(ShrinkFrontiers, KeepsOnlyHeadsNoOtherReaches) {
  FakeDag dag;
  const ID q = dag.add(2, 5);                 // 0..4 @2
  const ID p = dag.add(1, 10, Frontiers(q));  // 0..9 @1
  const ID s = dag.add(3, 1, Frontiers(ID{2, 4}));
  EXPECT_EQ(shrink_frontiers(Frontiers{p, ID{2, 4}}, dag).value(), Frontiers(p));
  EXPECT_EQ(shrink_frontiers(Frontiers{ID{1, 3}, ID{2, 1}}, dag).value(), Frontiers(ID{1, 3}));
  EXPECT_EQ(shrink_frontiers(Frontiers{p, s}, dag).value(), (Frontiers{p, s}));
  EXPECT_EQ(shrink_frontiers(Frontiers(p), dag).value(), Frontiers(p));
  // A node reaches its peer's previous operation even when its deps do not name it.
  const ID t = dag.add(3, 1);  // 1@3, deps empty, after 0@3 = s
  EXPECT_EQ(shrink_frontiers(Frontiers{t, ID{2, 4}}, dag).value(), Frontiers(t));
  EXPECT_EQ(shrink_frontiers(Frontiers{p, ID{7, 0}}, dag).error(), (ID{7, 0}));
  EXPECT_EQ(shrink_frontiers(Frontiers{p, ID{2, 5}}, dag).error(), (ID{2, 5}));
}

}  // namespace
}  // namespace zorl_internal::dag
