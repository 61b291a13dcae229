#include "zorl-internal/event.hpp"

#include <gtest/gtest.h>

#include "zorl-common/debug_format.hpp"

namespace zorl_internal::event {
namespace {

using delta::map_delta::MapValue;
using delta::map_delta::ResolvedMapValue;
using zorl_common::ZorlValue;

TEST(MapDeltaCompose, LaterStampsWinAbsentLaterEntriesKeepTheEarlier) {
  MapDelta first;
  first.updated.emplace("older", MapValue{ZorlValue(1), 5, 1});
  first.updated.emplace("newer", MapValue{ZorlValue(1), 5, 1});
  first.updated.emplace("tie", MapValue{ZorlValue(1), 5, 1});
  first.updated.emplace("gone", MapValue{ZorlValue(1), 5, 1});
  first.updated.emplace("absent", std::nullopt);
  MapDelta later;
  later.updated.emplace("older", MapValue{ZorlValue(2), 4, 9});
  later.updated.emplace("newer", MapValue{ZorlValue(2), 5, 2});
  later.updated.emplace("tie", MapValue{ZorlValue(2), 5, 1});
  later.updated.emplace("gone", std::nullopt);
  later.updated.emplace("absent", MapValue{ZorlValue(2), 1, 1});
  later.updated.emplace("fresh", std::nullopt);
  const MapDelta composed = std::move(first).compose(std::move(later));
  EXPECT_EQ(composed.updated.at("older")->value, ZorlValue(1));
  EXPECT_EQ(composed.updated.at("newer")->value, ZorlValue(2));
  EXPECT_EQ(composed.updated.at("tie")->value, ZorlValue(1));
  EXPECT_EQ(composed.updated.at("gone")->value, ZorlValue(1));
  EXPECT_EQ(composed.updated.at("absent")->value, ZorlValue(2));
  EXPECT_TRUE(composed.updated.contains("fresh"));
  EXPECT_FALSE(composed.updated.at("fresh").has_value());
}

TEST(ResolvedMapDeltaCompose, EveryLaterKeyReplaces) {
  ResolvedMapDelta first;
  first.updated.emplace("k", ResolvedMapValue{ZorlValue(1), {7, 1}});
  first.updated.emplace("only", ResolvedMapValue{ZorlValue(3), {1, 1}});
  ResolvedMapDelta later;
  // A checkout can go back to an older write, and a removal carries the greatest stamp.
  later.updated.emplace("k", ResolvedMapValue{std::nullopt, {7, 1}});
  const ResolvedMapDelta composed = std::move(first).compose(std::move(later));
  EXPECT_FALSE(composed.updated.at("k").value.has_value());
  EXPECT_EQ(composed.updated.at("only").value, handler::ValueOrHandler(ZorlValue(3)));
}

TEST(TreeDiffCompose, ConcatenatesWithoutReduction) {
  using delta::tree::TreeDiffItem;
  using delta::tree::TreeExternalDiff;
  using delta::tree::TreeParentId;
  const auto create = [](std::int32_t counter) {
    return TreeDiffItem{{1, counter}, {TreeExternalDiff::Create{TreeParentId::root(), 0, {}}}};
  };
  const auto remove = [](std::int32_t counter) {
    return TreeDiffItem{{1, counter}, {TreeExternalDiff::Delete{TreeParentId::root(), 0}}};
  };
  TreeDiff first{{create(1), create(2)}};
  TreeDiff later{{remove(2)}};
  const TreeDiff composed = std::move(first).compose(std::move(later));
  ASSERT_EQ(composed.diff.size(), 3u);
  EXPECT_EQ(composed.diff[2].target, (zorl_common::TreeID{1, 2}));
}

TEST(DiffCompose, SameKindsComposeOthersHandTheFirstBack) {
  auto counter = Diff{2.0}.compose(Diff{3.0});
  ASSERT_TRUE(counter.has_value());
  EXPECT_EQ(*counter->as_counter(), 5.0);

  TextDiff first_text;
  first_text.push_insert(StringSlice(std::string("ab")), {});
  TextDiff later_text;
  later_text.push_retain(2, {}).push_insert(StringSlice(std::string("c")), {});
  auto text = Diff{first_text}.compose(Diff{later_text});
  ASSERT_TRUE(text.has_value());
  std::string inserted;
  for (const auto& item : std::get<TextDiff>(text->v).items()) {
    ASSERT_TRUE(item.is_replace());
    inserted += item.as_replace().value.as_str();
  }
  EXPECT_EQ(inserted, "abc");

  auto mismatched = Diff{2.0}.compose(Diff{ResolvedMapDelta{}});
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(*mismatched.error().as_counter(), 2.0);
  EXPECT_FALSE(Diff{UnknownDiff{}}.compose(Diff{UnknownDiff{}}).has_value());

  auto internal = InternalDiff{2.0}.compose(InternalDiff{1.0});
  ASSERT_FALSE(internal.has_value());
  auto internal_map = InternalDiff{MapDelta{}}.compose(InternalDiff{MapDelta{}});
  EXPECT_TRUE(internal_map.has_value());
}

TEST(DiffEmptiness, ByKind) {
  EXPECT_TRUE(Diff{ListDiff{}}.is_empty());
  EXPECT_TRUE(Diff{TextDiff{}}.is_empty());
  EXPECT_TRUE(Diff{ResolvedMapDelta{}}.is_empty());
  EXPECT_TRUE(Diff{TreeDiff{}}.is_empty());
  EXPECT_TRUE(Diff{UnknownDiff{}}.is_empty());
  EXPECT_TRUE(Diff{1e-16}.is_empty());
  EXPECT_FALSE(Diff{-3e-16}.is_empty());
  TextDiff text;
  text.push_retain(1, {});
  EXPECT_FALSE(Diff{text}.is_empty());
}

TEST(EventRecordDebug, Forms) {
  using zorl_common::debug_format::debug_string;
  TextMeta styled;
  styled.map.emplace("bold", ZorlValue(true));
  styled.map.emplace("size", ZorlValue(2));
  const struct {
    std::string actual;
    std::string_view expected;
  } cases[] = {
      {debug_string(ListDeltaMeta{}), "ListDeltaMeta { from_move: false }"},
      {debug_string(ListDeltaMeta{true}), "ListDeltaMeta { from_move: true }"},
      {debug_string(ListDeltaMeta{true}, true), "ListDeltaMeta {\n    from_move: true,\n}"},
      {debug_string(TextMeta{}), "TextMeta({})"},
      {debug_string(styled), "TextMeta({\"bold\": Bool(true), \"size\": I64(2)})"},
      {debug_string(styled, true),
       "TextMeta(\n    {\n        \"bold\": Bool(\n            true,\n        ),\n"
       "        \"size\": I64(\n            2,\n        ),\n    },\n)"},
      {debug_string(StringSlice("a\"\u00e9")), "StringSlice { bytes: \"a\\\"\u00e9\" }"},
      {debug_string(StringSlice(""), true), "StringSlice {\n    bytes: \"\",\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.expected;
}

TEST(DiffVariantDebug, NamesTheFormAndTheKindAroundTheContent) {
  using zorl_common::IdFull;
  using zorl_common::TreeID;
  using zorl_common::debug_format::debug_string;
  ResolvedMapDelta resolved;
  resolved.updated.emplace("title", ResolvedMapValue{ZorlValue(1), {7, 2}});
  MapDelta internal_map;
  internal_map.updated.emplace("gone", MapValue{std::nullopt, 3, 1});
  ListRawDelta list_raw;
  list_raw.push(ListRawDelta::Item::retain(2));
  list_raw.push(ListRawDelta::Item::insert(
      op::SliceWithId{op::SliceRange{0, 2}, std::nullopt, IdFull{1, 0, 4}}));
  ListDiff list;
  list.push_retain(1, {}).push_insert({handler::ValueOrHandler(ZorlValue(true))}, {});
  TreeDelta tree;
  tree.diff.push_back({TreeID{1, 0}, {delta::tree::TreeInternalDiff::UnCreate{}}, IdFull{1, 2, 3}});
  TreeDiff tree_event;
  tree_event.diff.push_back(
      {TreeID{1, 0},
       {delta::tree::TreeExternalDiff::Delete{delta::tree::TreeParentId::root(), 4}}});
  const struct {
    DiffVariant diff;
    std::string_view expected;
  } cases[] = {
      {DiffVariant{}, "None"},
      {DiffVariant{InternalDiff{1.5}}, "Internal(Counter(1.5))"},
      {DiffVariant{InternalDiff{UnknownDiff{}}}, "Internal(Unknown)"},
      {DiffVariant{Diff{UnknownDiff{}}}, "External(Unknown)"},
      {DiffVariant{InternalDiff{internal_map}},
       "Internal(Map(MapDelta { updated: {InternalString(\"gone\"): Some(MapValue { value: None, "
       "lamp: 3, peer: 1 })} }))"},
      {DiffVariant{Diff{resolved}},
       "External(Map(ResolvedMapDelta { updated: {InternalString(\"title\"): ResolvedMapValue { "
       "value: Some(I64(1)), idlp: L7@2 }} }))"},
      {DiffVariant{InternalDiff{list_raw}},
       "Internal(ListRaw(Delta { vec: [Retain { retain: 2, attributes: () }, Insert { insert: "
       "SliceWithId { values: SliceRange(0..2), elem_id: None, id: IdFull { peer: 1, lamport: 0, "
       "counter: 4 } }, attributes: () }] }))"},
      {DiffVariant{Diff{list}},
       "External(List(DeltaRope { items: [Retain { len: 1, attr: ListDeltaMeta { from_move: false "
       "} "
       "}, Replace { value: ArrayVec { vec: [Bool(true)] }, attr: ListDeltaMeta { from_move: false "
       "}, delete: 0 }] }))"},
      {DiffVariant{InternalDiff{tree}},
       "Internal(Tree(TreeDelta { diff: [TreeDeltaItem { target: TreeID { peer: 1, counter: 0 }, "
       "action: UnCreate, last_effective_move_op_id: IdFull { peer: 1, lamport: 2, counter: 3 } "
       "}] }))"},
      {DiffVariant{Diff{tree_event}},
       "External(Tree(TreeDiff { diff: [TreeDiffItem { target: TreeID { peer: 1, counter: 0 }, "
       "action: Delete { old_parent: Root, old_index: 4 } }] }))"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.diff), c.expected);
  EXPECT_EQ(debug_string(DiffVariant{InternalDiff{-2.0}}, true),
            "Internal(\n    Counter(\n        -2.0,\n    ),\n)");
}

}  // namespace
}  // namespace zorl_internal::event
