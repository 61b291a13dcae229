/*
 * Tests what the handler kinds have in common, first detached and then attached to a document.
 * Copies of a detached handler share its private state, so these tests look at placeholder ids,
 * refused values, bounds and insertions that would form a cycle. The remap tests follow container
 * ids that were replaced by others. The attached tests edit the root map of an auto-committing
 * document and compare the next op counter around an edit to see what it recorded. Inserting a
 * detached container there writes its content and returns a new handler, whose deep value must
 * match the original.
 */
#include "zorl-internal/handler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/mergeable.hpp"
#include "zorl-internal/handler/child_check.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {
namespace {

using zorl_common::ZorlMap;

using tests::kMax;
using tests::list_of;

using tests::ok;

// The id of a detached handler is a placeholder: the largest 64-bit peer, counter 0 and the kind.
// It tells the kind apart but not one container from another.
TEST(Handler, DetachedIdsAreTheReservedPeerWithCounterZeroAndTheKind) {
  const std::vector<ContainerType> kinds = {ContainerType::Text, ContainerType::Map,
                                            ContainerType::List, ContainerType::MovableList,
                                            ContainerType::Tree, ContainerType::Counter};
  for (const ContainerType& kind : kinds) {
    const Handler a = Handler::new_unattached(kind);
    const Handler b = Handler::new_unattached(kind);
    EXPECT_FALSE(a.is_attached());
    EXPECT_EQ(a.c_type(), kind);
    EXPECT_EQ(a.id(), (ContainerID::Normal{kMax, 0, kind}));
    // Two handlers share an id but not their state.
    EXPECT_EQ(a.id(), b.id());
    // Equality goes by the state a handler holds, not by id or content: both are empty and of one
    // kind, and still they differ.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a.to_handler());
  }
  // The number after the at sign is the reserved peer, the largest unsigned 64-bit value written
  // in decimal.
  EXPECT_EQ(fmt::format("{:?}", Handler::new_unattached(ContainerType::MovableList)),
            "MovableList(MovableListHandler cid:0@18446744073709551615:MovableList)");
}

// The call ends the process and does not return an error, so the test runs it in a child process.
// Code that may meet an unknown kind has to check before asking for a detached handler.
TEST(Handler, UnknownKindHasNoDetachedForm) {
  EXPECT_DEATH(Handler::new_unattached(ContainerType::unknown(9)),
               "an unknown container has no detached handler");
}

TEST(Handler, EmptyDetachedValuesOfEachKind) {
  struct Case {
    ContainerType kind;
    ZorlValue value;
  };
  // A new counter reads as the floating-point 0.0, not as an integer zero.
  const std::vector<Case> cases = {
      {ContainerType::Text, ZorlValue("")},     {ContainerType::Map, ZorlValue(ZorlMap{})},
      {ContainerType::List, list_of({})},       {ContainerType::MovableList, list_of({})},
      {ContainerType::Counter, ZorlValue(0.0)},
  };
  for (const Case& c : cases) {
    const Handler h = Handler::new_unattached(c.kind);
    // Without children the plain and the deep read have to agree, so one expected value serves for
    // both.
    EXPECT_EQ(ok(h.get_value()), c.value) << fmt::format("{}", c.kind);
    EXPECT_EQ(ok(h.get_deep_value()), c.value) << fmt::format("{}", c.kind);
  }
}

TEST(EnsureNoRegularContainerValue, RefusesContainersAtAnyDepth) {
  const ZorlValue child(ContainerID::Normal{1, 2, ContainerType::Text});
  // The id sits under the second key, behind a harmless entry, so a check that stops at the first
  // one would miss it.
  const ZorlValue hidden_in_map(ZorlMap{{"a", ZorlValue(1)}, {"child", child}});
  struct Case {
    const char* name;
    ZorlValue value;
    bool accepted;
  };
  // The refused rows place the id at the top and two levels down, in a map inside a list. The
  // accepted rows are nested too, which shows that nesting itself is not the reason for a refusal.
  const std::vector<Case> cases = {
      {"null", ZorlValue(), true},
      {"string", ZorlValue("x"), true},
      {"binary", ZorlValue(std::vector<std::uint8_t>{1, 2}), true},
      {"container itself", child, false},
      {"third list element is a map holding one",
       list_of({ZorlValue(1), ZorlValue("s"), hidden_in_map}), false},
      {"lists of strings", list_of({list_of({ZorlValue("a"), list_of({ZorlValue("b")})})}), true},
      {"map of lists", ZorlValue(ZorlMap{{"k", list_of({ZorlValue(2.5)})}}), true},
  };
  for (const Case& c : cases) {
    auto result = ensure_no_regular_container_value(c.value);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result) {
      EXPECT_EQ(result.error().message(),
                "Invalid argument (Cannot use a ZorlValue::Container as a regular value. To "
                "create a child container, use insert_container/set_container, or "
                "ensure_mergeable_* on maps for mergeable children)");
    }
  }

  // The walk uses no call stack per level: a long chain of nested lists is still walked.
  ZorlValue deep = child;
  // Each turn puts the value so far second in a new list, so the id ends up 2000 lists down with a
  // pad beside it at each level. That is also deeper than the 512 levels allowed for storage, and
  // the test asks just for a refusal, not for which one.
  for (int i = 0; i < 2000; ++i) deep = list_of({ZorlValue("pad"), deep});
  EXPECT_FALSE(ensure_no_regular_container_value(deep).has_value());
}

// Lists and maps nested up to 512 levels are stored and read back by another document; one
// level more is refused by every insert, before anything is written, since no reader could take
// it back.
TEST(EnsureNoRegularContainerValue, RefusesValuesNestedDeeperThanAReaderTakes) {
  // The level count is the number of containers around the string: 0 gives the bare leaf, and 2
  // with lists gives a list in a list.
  const auto nested = [](std::size_t levels, bool maps) {
    ZorlValue v("leaf");
    for (std::size_t i = 0; i < levels; ++i) {
      v = maps ? ZorlValue(ZorlMap{{"k", v}}) : list_of({v});
    }
    return v;
  };
  // Lists and maps are tried separately, since a limit might count one of them and overlook the
  // other.
  for (const bool maps : {false, true}) {
    SCOPED_TRACE(maps ? "maps" : "lists");
    auto doc = zorl::ZorlDoc::new_doc();
    doc->start_auto_commit();
    const auto map = *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))
                          ->get_if<MapHandler>();
    const auto list = *doc->get_list(ContainerID::new_root("l", ContainerType::List))
                           .get_if<ListHandler>();
    const auto movable =
        *doc->get_movable_list(ContainerID::new_root("ml", ContainerType::MovableList))
             .get_if<MovableListHandler>();
    // The two values stand on either side of the limit: the first is the deepest one accepted, and
    // the second has just one container more.
    const ZorlValue deepest = nested(zorl_common::kMaxValueDepth, maps);
    const ZorlValue too_deep = nested(zorl_common::kMaxValueDepth + 1, maps);
    ok(map.insert("kept", deepest));
    // The three container kinds have insert methods of their own, and each must apply the limit
    // with the same error.
    const std::vector<std::expected<void, ZorlError>> refused = {
        map.insert("deep", too_deep), list.insert(0, too_deep), movable.insert(0, too_deep)};
    for (const auto& r : refused) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), ZorlError(ZorlError::ArgErr{std::string(kTooDeepValueText)}));
    }
    // The lengths are read after the commit, so a refused value that had slipped into the
    // transaction would show up here.
    doc->commit_then_renew();
    EXPECT_EQ(ok(list.len()), 0u);
    EXPECT_EQ(ok(movable.len()), 0u);
    auto copy = zorl::ZorlDoc::new_doc();
    // The accepted value also has to survive the trip through a snapshot; a limit beyond what the
    // reading side takes would fail at this import or at the read that follows.
    ASSERT_TRUE(copy->import_(*doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}})));
    const auto read = copy->try_get_map(ContainerID::new_root("m", ContainerType::Map))
                          ->get_if<MapHandler>()
                          ->get("kept");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, deepest);
  }
}

TEST(DetachedMap, KeysValuesAndClones) {
  const MapHandler map = MapHandler::new_detached();
  const MapHandler clone = map;  // shares the private map
  ok(map.insert("name", ZorlValue("draft")));
  ok(map.insert("level", ZorlValue(2)));
  // The write went through map and the read goes through its copy, which works because both refer
  // to the same private map.
  EXPECT_EQ(ok(clone.get("level")), ZorlValue(2));
  EXPECT_EQ(ok(clone.len()), 2u);
  EXPECT_EQ(ok(map.get("absent")), std::nullopt);

  // A refused value leaves the key as it was.
  auto refused =
      map.insert("name", list_of({ZorlValue(ContainerID::Normal{1, 0, ContainerType::Map})}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<ZorlError::ArgErr>());
  EXPECT_EQ(ok(map.get("name")), ZorlValue("draft"));

  ok(map.delete_("name"));
  // Deleting a key that was never set is a success, not an error.
  ok(map.delete_("never-set"));
  EXPECT_EQ(ok(map.len()), 1u);
  EXPECT_EQ(ok(map.get_value()), ZorlValue(ZorlMap{{"level", ZorlValue(2)}}));
}

TEST(DetachedMap, ChildHandlersReadAsDetachedIdsAndDeepValues) {
  const MapHandler map = MapHandler::new_detached();
  const MapHandler child = MapHandler::new_detached();
  const Handler returned = ok(map.insert_container("child", child));
  // A detached insert takes the child's state itself and makes no copy, so the returned handler
  // equals the one passed in. Attaching to a document behaves differently and returns a new
  // container.
  EXPECT_EQ(returned, Handler(child));
  // Written after insertion, the child's content still shows: the map holds the same state.
  ok(child.insert("k", ZorlValue("v")));

  const ZorlValue detached_child(ContainerID::Normal{kMax, 0, ContainerType::Map});
  // A plain read gives just the placeholder id, which fits any detached map and cannot lead back
  // to this child. Use get_ to reach the child's handler, as done below.
  EXPECT_EQ(ok(map.get("child")), detached_child);
  EXPECT_EQ(ok(map.get_value()), ZorlValue(ZorlMap{{"child", detached_child}}));
  EXPECT_EQ(ok(map.get_deep_value()),
            ZorlValue(ZorlMap{{"child", ZorlValue(ZorlMap{{"k", ZorlValue("v")}})}}));
  auto entry = ok(map.get_("child"));
  ASSERT_TRUE(entry && entry->is_handler());
  // Equal handlers mean shared state, so this proves that the very child came back and not one
  // with the same content.
  EXPECT_EQ(*entry->as_handler(), Handler(child));

  // A string replaces the child, and a child replaces a string.
  ok(map.insert("child", ZorlValue("text")));
  EXPECT_EQ(ok(map.get("child")), ZorlValue("text"));
  // Replacing works in both directions: whatever the key held before, the last write decides
  // whether it is a value or a child.
  ok(map.insert_container("child", Handler(CounterHandler::new_detached())));
  EXPECT_EQ(ok(map.get("child")), ZorlValue(ContainerID::Normal{kMax, 0, ContainerType::Counter}));
}

TEST(DetachedList, InsertDeleteBounds) {
  const ListHandler list = ListHandler::new_detached();
  ok(list.insert(0, ZorlValue("b")));
  ok(list.insert(0, ZorlValue("a")));
  ok(list.insert(2, ZorlValue("c")));  // at the length: appends
  // The length is 3, so 3 would still be an append and 4 is the first position refused.
  auto beyond = list.insert(4, ZorlValue("x"));
  ASSERT_FALSE(beyond.has_value());
  const auto* bound = beyond.error().get_if<ZorlError::OutOfBound>();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->pos, 4u);
  EXPECT_EQ(bound->len, 3u);
  EXPECT_TRUE(beyond.error().message().starts_with(
      "Index out of bound. The given pos is 4, but the length is 3. Position: handler.cpp:"))
      << beyond.error().message();

  // The counter goes between a and b. Its handler stays detached because the list that took it is
  // detached too.
  const Handler child = ok(list.insert_container(1, Handler(CounterHandler::new_detached())));
  EXPECT_FALSE(child.is_attached());
  EXPECT_EQ(ok(list.len()), 4u);
  EXPECT_EQ(
      ok(list.get_value()),
      list_of({ZorlValue("a"), ZorlValue(ContainerID::Normal{kMax, 0, ContainerType::Counter}),
               ZorlValue("b"), ZorlValue("c")}));
  EXPECT_EQ(ok(list.get_deep_value()),
            list_of({ZorlValue("a"), ZorlValue(0.0), ZorlValue("b"), ZorlValue("c")}));

  // A detached delete checks its range even for a count of 0.
  struct Case {
    std::size_t pos, count;
    std::uint64_t reported_pos;
  };
  // The reported position is start plus count: 5 + 0 and 3 + 2 both give 5 against a length of 4,
  // and 1 + kMax would overflow and is reported as kMax. An attached list, in contrast, lets a
  // count of 0 pass anywhere.
  for (const Case& c : std::vector<Case>{{5, 0, 5}, {3, 2, 5}, {1, kMax, kMax}}) {
    auto result = list.delete_(c.pos, c.count);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().get_if<ZorlError::OutOfBound>()->pos, c.reported_pos);
    EXPECT_EQ(result.error().get_if<ZorlError::OutOfBound>()->len, 4u);
  }
  EXPECT_EQ(ok(list.len()), 4u);
  // Removes a and the counter child in one call; a child counts as one element like any value.
  ok(list.delete_(0, 2));
  EXPECT_EQ(ok(list.get_value()), list_of({ZorlValue("b"), ZorlValue("c")}));

  // A cursor on an element names it by the id of an op, and a detached list has none to offer, so
  // even an existing element gives no cursor.
  EXPECT_EQ(ok(list.get_cursor(0, cursor::CursorSide::Middle)), std::nullopt);
  EXPECT_EQ(ok(MovableListHandler::new_detached().get_cursor(0, cursor::CursorSide::Left)),
            std::nullopt);
}

TEST(Remap, RecordOnlyReplacements) {
  const ContainerID a = ContainerID::Normal{1, 1, ContainerType::Map};
  const ContainerID b = ContainerID::Normal{2, 5, ContainerType::Map};
  ContainerRemap remap;
  // An id that maps to itself is left out, so an empty table means that no container was replaced.
  // The delta tests read it in just this way.
  record_remap(remap, a, a);
  EXPECT_TRUE(remap.empty());
  record_remap(remap, a, b);
  EXPECT_EQ(remap.at(a), b);
}

TEST(Remap, TreeNodeFollowsItsMetadataMapChain) {
  const ContainerID a = ContainerID::Normal{1, 1, ContainerType::Map};
  const ContainerID b = ContainerID::Normal{2, 5, ContainerType::Map};
  const ContainerID c = ContainerID::Normal{3, 9, ContainerType::Map};
  ContainerRemap remap;
  // The node has the same peer and counter as container a, its metadata map, and through that pair
  // the table of container ids applies to tree nodes.
  TreeID node{1, 1};
  // With nothing recorded the node is left as it is.
  remap_tree_id(node, remap);
  EXPECT_EQ(node, (TreeID{1, 1}));

  record_remap(remap, a, b);
  record_remap(remap, b, c);
  // One call follows the whole chain: 1, 1 becomes 2, 5 and then 3, 9. Stopping after the first
  // step would name a container that has itself been replaced.
  remap_tree_id(node, remap);
  EXPECT_EQ(node, (TreeID{3, 9}));
  TreeID other{7, 7};
  // No entry starts from this pair, so it has to come through unchanged even though the table is
  // not empty.
  remap_tree_id(other, remap);
  EXPECT_EQ(other, (TreeID{7, 7}));
}

TEST(Remap, MapChildRecreatedInDetachedMap) {
  const MapHandler map = MapHandler::new_detached();
  ContainerRemap remap;

  // A mergeable child comes back as its marker under the key, recorded under the mergeable id.
  const ContainerID origin = ContainerID::new_root("m", ContainerType::Map);
  // A mergeable id is built from the parent, the key and the kind. It therefore cannot stay the
  // same once the child is put into another parent.
  const ContainerID old_mergeable = ContainerID::new_mergeable(origin, "meta", ContainerType::Text);
  ok(apply_map_container_diff_value(map, "meta", old_mergeable, remap));
  // The receiving map is detached, so the new mergeable id is derived from the placeholder id of a
  // map and not from the root it had before.
  const ContainerID parent = detached_id(ContainerType::Map);
  EXPECT_EQ(ok(map.get("meta")),
            zorl_common::mergeable_marker(parent, "meta", ContainerType::Text));
  EXPECT_EQ(remap.at(old_mergeable),
            ContainerID::new_mergeable(parent, "meta", ContainerType::Text));

  // Any other child is a fresh container of its kind.
  const ContainerID old_list = ContainerID::Normal{4, 2, ContainerType::List};
  ok(apply_map_container_diff_value(map, "items", old_list, remap));
  // Read with get_ because this key holds a child handler, unlike the mergeable one above, which
  // is a marker value.
  auto entry = ok(map.get_("items"));
  ASSERT_TRUE(entry && entry->is_handler());
  EXPECT_EQ(entry->as_handler()->c_type(), ContainerType::List);
  // The new list is detached as well, so the table records the placeholder id for lists as its
  // replacement.
  EXPECT_EQ(remap.at(old_list), detached_id(ContainerType::List));
}

}  // namespace
}  // namespace zorl_internal::handler

namespace zorl_internal::handler {
namespace {

// A document with auto-commit on and the handler of its root map "m".
struct AttachedDoc : tests::EditingDoc {
  MapHandler root =
      *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->get_if<MapHandler>();

  // The guard is a temporary and is released when the statement ends, so the caller gets the peer
  // without holding the lock.
  zorl_common::PeerID peer() { return (*doc->txn().lock())->peer(); }
};

TEST(AttachedMap, InsertingADetachedMapWritesItsContent) {
  AttachedDoc d;
  const MapHandler meta = MapHandler::new_detached();
  const ListHandler items = ListHandler::new_detached();
  ok(items.insert(0, ZorlValue("x")));
  ok(items.insert(1, ZorlValue("y")));
  ok(meta.insert("name", ZorlValue("draft")));
  ok(meta.insert_container("items", items));

  // Read before the insert, because the op that sets the key gives the new container its id.
  const zorl_common::Counter counter = d.next_counter();
  const Handler attached = ok(d.root.insert_container("meta", meta));
  EXPECT_TRUE(attached.is_attached());
  // Named by the op that created it.
  EXPECT_EQ(attached.id(), (ContainerID::Normal{d.peer(), counter, ContainerType::Map}));
  // The nested list came along with its elements, although the insert named just the outer map.
  EXPECT_EQ(ok(attached.get_deep_value()),
            ZorlValue(ZorlMap{{"name", ZorlValue("draft")},
                              {"items", list_of({ZorlValue("x"), ZorlValue("y")})}}));
  // The original stays detached but records in its state which attached map was made from it.
  EXPECT_EQ((*meta.inner().detached())->lock()->attached->id, attached.id());
  EXPECT_EQ(ok(d.root.get("meta")), ZorlValue(attached.id()));
  auto entry = ok(d.root.get_("meta"));
  ASSERT_TRUE(entry && entry->is_handler());
  EXPECT_EQ(*entry->as_handler(), attached);

  // An attached list attached again is an independent copy.
  const Handler list = *ok(attached.get_if<MapHandler>()->get_("items"))->as_handler();
  const Handler copy = ok(d.root.insert_container("copy", list));
  EXPECT_NE(copy.id(), list.id());
  EXPECT_EQ(ok(copy.get_deep_value()), ok(list.get_deep_value()));
  ok(copy.get_if<ListHandler>()->insert(0, ZorlValue("z")));
  // The list attached first still has its two elements after the copy got a third.
  EXPECT_EQ(ok(list.get_if<ListHandler>()->len()), 2u);
}

// A map copied into itself holds its own copy, which holds its own copy…: the copy stops with an
// error at the deep-read nesting limit instead of recursing until the stack runs out.
TEST(AttachedMap, CopyingAMapIntoItselfStopsAtTheNestingLimit) {
  AttachedDoc d;
  ok(d.root.insert("title", ZorlValue("t")));
  const auto copied = d.root.insert_container("self", Handler(d.root));
  // The error differs from the one for detached containers, which refuse such an insertion
  // outright: here the copy begins and is stopped by its depth.
  ASSERT_FALSE(copied.has_value());
  EXPECT_NE(copied.error().message().find("nested deeper than 512 levels"), std::string::npos)
      << copied.error().message();
}

// A detached container holding itself would lock its own state twice on a deep read or an
// attach. Each row builds such an insertion; the refusal is asserted before anything reads the
// parent, so a regression fails here instead of hanging.
TEST(DetachedChildren, InsertionsThatWouldHoldTheParentAreRefused) {
  struct Case {
    const char* name;
    // Makes the insertion and gives the parent it was made into, with its result.
    std::function<std::pair<Handler, std::expected<Handler, ZorlError>>()> insert;
  };
  // The rows go from a container put straight into itself to cycles that close several levels
  // down, through each kind that can hold children. A check of the direct children alone would let
  // the longer ones pass.
  const std::vector<Case> cases = {
      {"map into itself",
       [] {
         const MapHandler map = MapHandler::new_detached();
         return std::pair{Handler(map), map.insert_container("self", map)};
       }},
      {"list into itself",
       [] {
         const ListHandler list = ListHandler::new_detached();
         return std::pair{Handler(list), list.insert_container(0, list)};
       }},
      {"movable list into itself",
       [] {
         const MovableListHandler list = MovableListHandler::new_detached();
         return std::pair{Handler(list), list.insert_container(0, list)};
       }},
      {"list into a map it holds",
       [] {
         // The list takes the map first, so handing the list to the map afterwards closes a cycle
         // of two.
         const ListHandler list = ListHandler::new_detached();
         const MapHandler map = MapHandler::new_detached();
         ok(list.insert_container(0, map));
         return std::pair{Handler(map), map.insert_container("list", list)};
       }},
      {"map into a list it holds",
       [] {
         const MapHandler map = MapHandler::new_detached();
         const ListHandler list = ListHandler::new_detached();
         ok(map.insert_container("list", list));
         return std::pair{Handler(list), list.insert_container(0, map)};
       }},
      {"map three levels down, through a movable list and a list",
       [] {
         // top holds middle, middle holds bottom, and putting top into bottom closes the ring
         // three levels down.
         const MapHandler top = MapHandler::new_detached();
         const MovableListHandler middle = MovableListHandler::new_detached();
         const ListHandler bottom = ListHandler::new_detached();
         ok(top.insert_container("middle", middle));
         ok(middle.insert_container(0, bottom));
         return std::pair{Handler(bottom), bottom.insert_container(0, top)};
       }},
      {"tree into a node's metadata map",
       [] {
         const TreeHandler tree = TreeHandler::new_detached();
         const TreeID node = ok(tree.create(TreeParentId::root()));
         // The metadata map belongs to the tree's own node, so a tree placed in it would be
         // reached again from inside itself.
         const MapHandler meta = ok(tree.get_meta(node));
         return std::pair{Handler(meta), meta.insert_container("tree", tree)};
       }},
      {"movable list into a list inside a tree node's metadata",
       [] {
         const MovableListHandler outer = MovableListHandler::new_detached();
         const TreeHandler tree = TreeHandler::new_detached();
         // The chain is outer, tree, node metadata, inner, and back to outer. The search has to go
         // through the tree's nodes to find it.
         const MapHandler meta = ok(tree.get_meta(ok(tree.create(TreeParentId::root()))));
         const ListHandler inner = ListHandler::new_detached();
         ok(meta.insert_container("inner", inner));
         ok(outer.insert_container(0, tree));
         return std::pair{Handler(inner), inner.insert_container(0, outer)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, inserted] = c.insert();
    ASSERT_FALSE(inserted.has_value());
    EXPECT_TRUE(inserted.error().is<ZorlError::ArgErr>());
    // Each row gives the same text, whatever the kinds involved and however long the cycle.
    EXPECT_EQ(inserted.error().message(),
              fmt::format("Invalid argument ({})", kChildHoldsParentText));
    // Nothing was added, and the parent still reads and attaches.
    const ZorlValue before = ok(parent.get_deep_value());
    // Each row attaches to a document of its own, so one row cannot influence another.
    AttachedDoc d;
    const Handler attached = ok(d.root.insert_container("parent", parent));
    EXPECT_EQ(ok(attached.get_deep_value()), before);
  }

  // A child held in two places forms no cycle and is accepted.
  const MapHandler shared = MapHandler::new_detached();
  ok(shared.insert("k", ZorlValue(1)));
  const ListHandler twice = ListHandler::new_detached();
  ok(twice.insert_container(0, shared));
  // The same map is now in the list twice, and it goes into the holder directly further down. Such
  // sharing is allowed because none of the paths leads back to its start.
  ok(twice.insert_container(1, shared));
  const MapHandler holder = MapHandler::new_detached();
  ok(holder.insert_container("a", twice));
  ok(holder.insert_container("b", shared));
  const ZorlValue k1(ZorlMap{{"k", ZorlValue(1)}});
  // The shared map appears in full at each of its three places, so its state is read again for
  // each of them.
  EXPECT_EQ(ok(holder.get_deep_value()), ZorlValue(ZorlMap{{"a", list_of({k1, k1})}, {"b", k1}}));
}

TEST(AttachedMap, WhichEditsRecordOps) {
  AttachedDoc d;
  ok(d.root.insert("k", ZorlValue("v")));
  ok(d.root.insert("nan", ZorlValue(std::nan(""))));
  const zorl_common::Counter start = d.next_counter();
  ok(d.root.insert("k", ZorlValue("v")));
  // Ordinary comparison says that NaN differs from itself. This write is skipped all the same, so
  // the check for an unchanged value has to treat one NaN as equal to another.
  ok(d.root.insert("nan", ZorlValue(std::nan(""))));
  // Writing the value a key already has records nothing, which holds for the string and for NaN.
  EXPECT_EQ(d.next_counter(), start);
  // This form writes its op even though the value is the same, for callers that need the write
  // itself to be recorded.
  ok(d.root.insert_without_skipping("k", ZorlValue("v")));
  EXPECT_EQ(d.next_counter(), start + 1);
  // The id lies inside a map inside a list. The refusal must leave both the key and the op counter
  // alone.
  auto refused = d.root.insert(
      "k", list_of({ZorlValue(
               ZorlMap{{"c", ZorlValue(ContainerID::Normal{1, 0, ContainerType::Map})}})}));
  EXPECT_TRUE(!refused && refused.error().is<ZorlError::ArgErr>());
  EXPECT_EQ(ok(d.root.get("k")), ZorlValue("v"));
  EXPECT_EQ(d.next_counter(), start + 1);
  ok(d.root.delete_("never-set"));
  // Deleting a missing key does record an op, unlike the repeated insert above, though the map
  // looks the same afterwards.
  EXPECT_EQ(d.next_counter(), start + 2);
  EXPECT_EQ(ok(d.root.len()), 2u);

  const zorl_common::Counter text_counter = d.next_counter();
  const Handler text = ok(d.root.insert_container("text", TextHandler::new_detached()));
  // The child takes the counter that was free before the insert, as the attached map did in the
  // earlier test.
  EXPECT_EQ(text.id(), (ContainerID::Normal{d.peer(), text_counter, ContainerType::Text}));
}

// Maps written one after another, each given values under the same two keys, many of them
// equal to the value the key had in the map before: each map reads exactly what it was given,
// kind and sign of zero included (true is no 1, 1 is no "1", -0.0 is no 0.0), here and in a
// document that imports the ops.
TEST(AttachedMap, RepeatedValuesReadAsWrittenHereAndInAnImport) {
  AttachedDoc d;
  // Values that are easily confused stand close together, and some are repeated side by side, so
  // that neighbouring maps get equal values under v.
  const std::vector<ZorlValue> values = {ZorlValue(true),
                                         ZorlValue(std::int64_t{1}),
                                         ZorlValue("1"),
                                         ZorlValue(0.0),
                                         ZorlValue(-0.0),
                                         ZorlValue(-0.0),
                                         ZorlValue(""),
                                         ZorlValue(false),
                                         ZorlValue(std::string(65, 'x')),
                                         ZorlValue(std::string(65, 'x')),
                                         ZorlValue(true),
                                         ZorlValue("1")};
  // The first key moves one value further per map and the second moves seven. As 7 and 12 share no
  // factor, both keys pass through all twelve values. Map 2, for example, gets index 2, the string
  // 1, under v, and (14 + 1) % 12 = 3, which is 0.0, under w.
  const auto given = [&](std::size_t map, std::size_t key) {
    return values[(map * (key == 0 ? 1 : 7) + key) % values.size()];
  };
  // Three full rounds through the twelve values, so that the same pairs of values come up again in
  // later maps.
  constexpr std::size_t kMaps = 36;
  for (std::size_t i = 0; i < kMaps; ++i) {
    const Handler map = ok(d.root.insert_container(std::to_string(i), MapHandler::new_detached()));
    ok(map.get_if<MapHandler>()->insert("v", given(i, 0)));
    ok(map.get_if<MapHandler>()->insert("w", given(i, 1)));
  }
  const auto imported = tests::new_doc();
  ok(imported->import_(*d.doc->export_(zorl::ExportMode{zorl::ExportMode::Updates{{}}})));
  const MapHandler other =
      *imported->try_get_map(ContainerID::new_root("m", ContainerType::Map))->get_if<MapHandler>();

  // The same checks run on the writing document and on the importing one, which has nothing but
  // the exported ops to go by.
  for (const MapHandler* root : std::vector<const MapHandler*>{&d.root, &other}) {
    const ZorlValue deep = ok(root->get_deep_value());
    const ZorlMap& maps = deep.get_if<zorl_common::ZorlMapValue>()->get();
    // Checked before the lookups, since a missing map would make at throw and hide the real cause.
    ASSERT_EQ(maps.size(), kMaps);
    for (std::size_t i = 0; i < kMaps; ++i) {
      const ZorlMap& map = maps.at(std::to_string(i)).get_if<zorl_common::ZorlMapValue>()->get();
      for (std::size_t key = 0; key < 2; ++key) {
        SCOPED_TRACE(testing::Message() << "map " << i << " key " << key);
        const ZorlValue& read = map.at(key == 0 ? "v" : "w");
        const ZorlValue expected = given(i, key);
        // The kind is compared on its own, so that a number read back as a boolean or a string is
        // reported clearly.
        EXPECT_EQ(read.kind(), expected.kind());
        EXPECT_EQ(read, expected);
        if (const double* zero = expected.get_if<double>()) {
          // For doubles, -0.0 equals 0.0, so a lost sign would not have to show in the comparison
          // above; the sign bit reveals it.
          EXPECT_EQ(std::signbit(*read.get_if<double>()), std::signbit(*zero));
        }
      }
    }
  }
}

TEST(AttachedList, PositionsDeletesAndCursors) {
  AttachedDoc d;
  const ListHandler list =
      *ok(d.root.insert_container("list", ListHandler::new_detached())).get_if<ListHandler>();
  using Side = cursor::CursorSide;
  // An empty list has no element for the cursor, so it carries no id and the side asked for,
  // Middle, becomes Left.
  EXPECT_EQ(ok(list.get_cursor(0, Side::Middle)),
            (cursor::Cursor{std::nullopt, list.id(), Side::Left, 0}));
  for (std::size_t i = 0; i < 5; ++i) ok(list.insert(i, ZorlValue(static_cast<int>(i))));
  auto beyond = list.insert(6, ZorlValue(9));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().get_if<ZorlError::OutOfBound>()->pos, 6u);
  EXPECT_EQ(beyond.error().get_if<ZorlError::OutOfBound>()->len, 5u);

  // Index 5 is the end of the list. As no element stands there, the cursor has no id and turns to
  // the right side.
  EXPECT_EQ(ok(list.get_cursor(5, Side::Left)),
            (cursor::Cursor{std::nullopt, list.id(), Side::Right, 5}));
  const auto at_two = ok(list.get_cursor(2, Side::Middle));
  ASSERT_TRUE(at_two && at_two->id);
  // On an existing element the cursor takes its id and keeps the side that was asked for.
  EXPECT_EQ(at_two->side, Side::Middle);

  ok(list.delete_(9, 0));  // a count of 0 succeeds wherever it points
  const zorl_common::Counter start = d.next_counter();
  ok(list.delete_(1, 3));
  // A delete of three elements records three ops, one for each.
  EXPECT_EQ(d.next_counter(), start + 3);
  EXPECT_EQ(ok(list.get_value()), list_of({ZorlValue(0), ZorlValue(4)}));
  auto past = list.delete_(1, 2);
  ASSERT_FALSE(past.has_value());
  // Two elements are left, and 1 + 2 gives an end of 3. The error names that end and not the
  // start.
  EXPECT_EQ(past.error().get_if<ZorlError::OutOfBound>()->pos, 3u);
}

TEST(AttachedCounter, AttachingCarriesTheValueAsOneIncrement) {
  AttachedDoc d;
  // Zero is in the list because attaching records an increment for it as well, so both rounds use
  // the same number of ops.
  for (double carried : {2.5, 0.0}) {
    const CounterHandler counter = CounterHandler::new_detached();
    ok(counter.increment(carried));
    const zorl_common::Counter start = d.next_counter();
    const Handler attached = ok(d.root.insert_container("c", counter));
    EXPECT_EQ(d.next_counter(), start + 2);  // the map set and one increment
    EXPECT_EQ(ok(attached.get_value()), ZorlValue(carried));
    ok(attached.get_if<CounterHandler>()->increment(1));
    EXPECT_EQ(ok(attached.get_value()), ZorlValue(carried + 1));
    // The increment made after attaching went to the document's counter; the detached one keeps
    // the value it was attached with.
    EXPECT_EQ(ok(counter.get_value()), ZorlValue(carried));
  }
}

}  // namespace
}  // namespace zorl_internal::handler
