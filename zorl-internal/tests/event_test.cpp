/*
 * Checks how event diffs combine, print and adjust to each other, for the text, list, map, tree,
 * counter and unknown kinds. Composing joins a diff with one that follows it; transforming
 * rewrites a diff so that it applies after a concurrent one. Fixed cases come first, along with
 * container paths and debug output. The last part generates random text and list deltas, applies
 * them to plain strings and vectors through `apply_delta`, and compares the resulting sequences.
 * The same helper and the small script language of `text_delta` also serve the fixed cases.
 */
#include "zorl-internal/event.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zorl-common/debug_format.hpp"

namespace zorl_internal::event {
namespace {

using delta::map_delta::MapValue;
using delta::map_delta::ResolvedMapValue;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;

// Each key is named after what the later diff holds for it. Stamps compare by lamport first, then
// peer: (4, 9) loses to (5, 1), (5, 2) beats it, and an exact tie keeps the earlier value. An
// entry with no value on the later side does not erase an earlier one, but any later value fills
// an earlier entry that has none.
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
  // A key with no value is still recorded, so its presence and its missing value are checked
  // separately.
  EXPECT_TRUE(composed.updated.contains("fresh"));
  EXPECT_FALSE(composed.updated.at("fresh").has_value());
}

// "k" has the same stamp on both sides, a tie in which MapDelta keeps the earlier entry. Here
// stamps play no part: the later entry replaces it, even with a removal, and keys found just in
// the first diff stay.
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

// Creating node 2 and then deleting it could cancel out, but composing appends the later items to
// the earlier ones and keeps all three in order. Reading the result therefore means replaying the
// items one after another.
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

// Composing returns either the combined diff or, when the two cannot be combined, the first diff
// as the error, so the caller does not lose the value it passed in.
TEST(DiffCompose, SameKindsComposeOthersHandTheFirstBack) {
  auto counter = Diff{2.0}.compose(Diff{3.0});
  ASSERT_TRUE(counter.has_value());
  EXPECT_EQ(*counter->as_counter(), 5.0);

  TextDiff first_text;
  first_text.push_insert(StringSlice(std::string("ab")), {});
  TextDiff later_text;
  // Retaining 2 steps over "ab", so "c" lands at the end.
  later_text.push_retain(2, {}).push_insert(StringSlice(std::string("c")), {});
  auto text = Diff{first_text}.compose(Diff{later_text});
  ASSERT_TRUE(text.has_value());
  // The inserted text may be split over several items, so the pieces are joined before the
  // comparison. A retain or any other item that is not a replace would fail the loop.
  std::string inserted;
  for (const auto& item : std::get<TextDiff>(text->v).items()) {
    ASSERT_TRUE(item.is_replace());
    inserted += item.as_replace().value.as_str();
  }
  EXPECT_EQ(inserted, "abc");

  auto mismatched = Diff{2.0}.compose(Diff{ResolvedMapDelta{}});
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(*mismatched.error().as_counter(), 2.0);
  // Two unknown diffs have the same kind and still do not compose.
  EXPECT_FALSE(Diff{UnknownDiff{}}.compose(Diff{UnknownDiff{}}).has_value());

  // The internal form is stricter than the event form: counters are refused here although Diff
  // adds them up, while maps compose in both.
  auto internal = InternalDiff{2.0}.compose(InternalDiff{1.0});
  ASSERT_FALSE(internal.has_value());
  auto internal_map = InternalDiff{MapDelta{}}.compose(InternalDiff{MapDelta{}});
  EXPECT_TRUE(internal_map.has_value());
}

// A counter is empty when its magnitude is tiny, not just when it is zero. The limit lies between
// 1e-16 and 3e-16, and the negative case fails if the sign is not taken off before comparing.
TEST(DiffEmptiness, ByKind) {
  EXPECT_TRUE(Diff{ListDiff{}}.is_empty());
  EXPECT_TRUE(Diff{TextDiff{}}.is_empty());
  EXPECT_TRUE(Diff{ResolvedMapDelta{}}.is_empty());
  EXPECT_TRUE(Diff{TreeDiff{}}.is_empty());
  EXPECT_TRUE(Diff{UnknownDiff{}}.is_empty());
  EXPECT_TRUE(Diff{1e-16}.is_empty());
  EXPECT_FALSE(Diff{-3e-16}.is_empty());
  TextDiff text;
  // A lone plain retain changes nothing, but the delta does hold an item, so it does not count as
  // empty.
  text.push_retain(1, {});
  EXPECT_FALSE(Diff{text}.is_empty());
}

TEST(EventPath, StepsEqualityAndSharedBeginnings) {
  const ContainerID root = ContainerID::new_root("m", ContainerType::Map);
  const ContainerID list = ContainerID::new_normal({1, 0}, ContainerType::List);
  const ContainerID text = ContainerID::new_normal({1, 1}, ContainerType::Text);
  const Index name{InternalString("m")};
  const Index key{InternalString("l")};
  const Index second{std::size_t{1}};

  // `child` returns a new path one step longer and leaves its receiver alone. Steps read from the
  // outermost container to the deepest, and `back` gives the deepest.
  const Path top = Path().child(root, name);
  const Path middle = top.child(list, key);
  const Path deepest = middle.child(text, second);
  EXPECT_EQ(deepest.size(), 3u);
  EXPECT_EQ(deepest.back(), Path::Step(text, second));
  EXPECT_EQ(deepest.steps(), (std::vector<Path::Step>{{root, name}, {list, key}, {text, second}}));
  // A longer path leaves the one it grew from as it was.
  EXPECT_EQ(middle.steps(), (std::vector<Path::Step>{{root, name}, {list, key}}));
  EXPECT_TRUE(Path().empty());
  EXPECT_EQ(Path().steps(), std::vector<Path::Step>{});

  // The first row shares no steps with `deepest`, so equality has to go by content and not by
  // identity. The fourth row differs in its first step alone, so a comparison that stops at the
  // last step would wrongly accept it.
  const struct {
    const char* name;
    Path other;
    bool equal;
  } cases[] = {
      {"same steps, built apart", Path{{root, name}, {list, key}, {text, second}}, true},
      {"a copy", deepest, true},
      {"another last place", middle.child(text, Index{std::size_t{2}}), false},
      {"another first step", Path{{list, name}, {list, key}, {text, second}}, false},
      {"shorter", middle, false},
      {"empty", Path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(deepest == c.other, c.equal) << c.name;
}

// Drops `path` on a thread with a 64 KiB stack, where a release nesting one call per step would
// overflow long before the end of a path 100,000 steps long.
void release_path_on_small_stack(std::optional<Path>& path) {
  // ASSERT macros return from the function they stand in, which is why this one returns void. A
  // failure here does not stop the calling test, whose own checks still run.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
  pthread_t thread;
  // Without captures the lambda converts to the plain function pointer that pthread_create
  // expects; the path travels through the void pointer.
  const auto release = [](void* held) -> void* {
    static_cast<std::optional<Path>*>(held)->reset();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, release, &path), 0);
  // The thread works on the caller's optional, so it must have finished before this function
  // returns and the caller looks at it again.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

// A nest of containers from outside can be as deep as its bytes allow; its path is released one
// step at a time, and the release stops at the steps another path still holds.
TEST(EventPath, DeepPathsAreReleasedWithoutNesting) {
  const ContainerID map = ContainerID::new_normal({1, 0}, ContainerType::Map);
  std::optional<Path> deep = Path();
  std::optional<Path> halfway;
  for (std::size_t i = 0; i < 100'000; ++i) {
    // Assigning drops the previous handle, but its steps live on as the beginning of the new path,
    // so the chain grows by one link each round.
    deep = deep->child(map, Index{i});
    // Taken after step index 49,999, so this path has 50,000 steps and shares all of them with
    // `deep`.
    if (i == 49'999) halfway = deep;
  }
  // Releases just the 50,000 steps that `deep` holds alone. The checks below read both ends of
  // `halfway`, which would fail if the release had run on into the shared part.
  release_path_on_small_stack(deep);
  ASSERT_TRUE(halfway.has_value());
  EXPECT_EQ(halfway->size(), 50'000u);
  EXPECT_EQ(halfway->back().second, Index{std::size_t{49'999}});
  EXPECT_EQ(halfway->steps().front().second, Index{std::size_t{0}});
  // Now nothing else holds the remaining steps, so this release runs all the way to the first one.
  release_path_on_small_stack(halfway);
  EXPECT_FALSE(halfway.has_value());
}

// A second argument of true asks for the multi-line form, with four spaces per level and a comma
// after each entry. Strings escape the double quote but print the accented letter as it is.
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
  // Both maps hold a single key, so the expected text does not depend on the order in which a map
  // is walked.
  ResolvedMapDelta resolved;
  resolved.updated.emplace("title", ResolvedMapValue{ZorlValue(1), {7, 2}});
  MapDelta internal_map;
  // The entry is present but its value is absent, which prints as Some(MapValue { value: None, ...
  // }). An entry that is itself empty would be a different state.
  internal_map.updated.emplace("gone", MapValue{std::nullopt, 3, 1});
  ListRawDelta list_raw;
  list_raw.push(ListRawDelta::Item::retain(2));
  list_raw.push(ListRawDelta::Item::insert(
      op::SliceWithId{op::SliceRange{0, 2}, std::nullopt, IdFull{1, 0, 4}}));
  ListDiff list;
  list.push_retain(1, {}).push_insert({handler::ValueOrHandler(ZorlValue(true))}, {});
  TreeDelta tree;
  // The three numbers of IdFull are peer, lamport and counter, in that order, as the expected text
  // shows.
  tree.diff.push_back({TreeID{1, 0}, {delta::tree::TreeInternalDiff::UnCreate{}}, IdFull{1, 2, 3}});
  TreeDiff tree_event;
  tree_event.diff.push_back(
      {TreeID{1, 0},
       {delta::tree::TreeExternalDiff::Delete{delta::tree::TreeParentId::root(), 4}}});
  // The outer word tells the form: None for an empty variant, Internal or External otherwise. Next
  // comes the kind, then the content. A kind without content, such as Unknown, prints no
  // parentheses of its own.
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

// ---- randomized algebra against plain sequences ----

// The sequence that results from applying `delta` to `base`; what the delta leaves unvisited
// is kept. Values are read through `read(value, out)`.
template <class Rope, class Seq, class Read>
Seq apply_delta(const Seq& base, const Rope& delta, Read read) {
  // `at` counts units of `base`, not of `out`. A retain copies and moves on; a replace writes its
  // value and then skips the units it deletes, so a pure insertion skips none. With base "abc",
  // retaining 1, deleting 1 and inserting "X" gives "aXc". The delta must not reach past the end
  // of `base`, because the iterators are not checked.
  Seq out;
  std::size_t at = 0;
  delta.for_each([&](const auto& item) {
    if (item.is_retain()) {
      out.insert(out.end(), base.begin() + at, base.begin() + at + item.as_retain().len);
      at += item.as_retain().len;
      return;
    }
    read(item.as_replace().value, out);
    at += item.as_replace().delete_len;
  });
  out.insert(out.end(), base.begin() + at, base.end());
  return out;
}

void read_text(const StringSlice& value, std::string& out) { out += value.as_str(); }
void read_list(const zorl_delta::ArrayVec<handler::ValueOrHandler, 8>& values,
               std::vector<ZorlValue>& out) {
  // Expects plain values; an item holding a handler would have no value to dereference.
  for (const auto& value : values.vec) out.push_back(*value.as_value());
}

// ---- transform and in-place composition ----

TextMeta bold() {
  // A retain with this attribute is a formatting change and has to survive where a plain retain
  // may be dropped.
  TextMeta meta;
  meta.map.emplace("bold", ZorlValue(true));
  return meta;
}

// A text delta from a compact script: "r3" retain 3, "R3" retain 3 bold, "d2" delete 2,
// "i:ab" insert "ab"; steps are separated by spaces.
TextDiff text_delta(std::string_view script) {
  TextDiff out;
  std::size_t at = 0;
  while (at < script.size()) {
    std::size_t end = script.find(' ', at);
    if (end == std::string_view::npos) end = script.size();
    const std::string_view step = script.substr(at, end - at);
    // Steps over the space. After the last step `at` ends up past the script, which ends the loop;
    // an empty script skips it and yields an empty delta.
    at = end + 1;
    // Checked before the number is parsed, since the rest of this step is text. The script is
    // split at spaces, so inserted text cannot contain one.
    if (step.starts_with("i:")) {
      out.push_insert(StringSlice(std::string(step.substr(2))), TextMeta{});
      continue;
    }
    const std::size_t n = std::stoul(std::string(step.substr(1)));
    if (step[0] == 'r') out.push_retain(n, TextMeta{});
    if (step[0] == 'R') out.push_retain(n, bold());
    if (step[0] == 'd') out.push_delete(n);
  }
  return out;
}

// After transforming, `self` applies to the sequence that `other` has already changed. The flag
// matters where both insert at the same place: if `self` is not first, it has to retain the
// other's insertion before adding its own.
TEST(DiffTransform, TextCases) {
  struct Case {
    const char* name;
    const char* self;
    const char* other;
    bool self_first;
    const char* expected;
  };
  // Take "r1 d4" against "r2 d2": `self` wants units 1 to 4 gone and `other` has already removed 2
  // and 3, so units 1 and 4 remain, now side by side, and "r1 d2" is enough. In "d1 r1 i:q"
  // against "r1 i:z" the foreign "z" falls inside the retained stretch, which grows from 1 to 2. A
  // plain retain at the end has no effect and is dropped.
  const Case cases[] = {
      {"both insert at 0, self first", "i:ab", "i:xyz", true, "i:ab"},
      {"both insert at 0, other first", "i:ab", "i:xyz", false, "r3 i:ab"},
      {"self deletes what other deleted", "r2 d3", "r2 d3", false, ""},
      {"self deletes across other's deletion", "r1 d4", "r2 d2", true, "r1 d2"},
      {"bold retain half deleted by other", "R4", "d2", false, "R2"},
      {"bold retain after other's insert", "R2", "i:xy", true, "r2 R2"},
      {"trailing plain retains dropped", "i:a r5", "r1 d1", true, "i:a"},
      {"insert after other's deletion", "r3 i:q", "r1 d1", false, "r2 i:q"},
      {"other's insert inside self's range", "d1 r1 i:q", "r1 i:z", false, "d1 r2 i:q"},
      {"insert replacing a deleted range", "i:new d2", "d1", false, "i:new d1"},
  };
  for (const auto& c : cases) {
    Diff diff{text_delta(c.self)};
    diff.transform(Diff{text_delta(c.other)}, c.self_first);
    // Compares the deltas item by item and not by their effect, so an expected script has to spell
    // out the exact result, dropped retains included.
    EXPECT_EQ(std::get<TextDiff>(diff.v), text_delta(c.expected)) << c.name;
  }
}

ListDiff list_insert(std::initializer_list<std::int64_t> values, bool from_move = false) {
  ListDiff out;
  zorl_delta::ArrayVec<handler::ValueOrHandler, 8> items;
  for (auto value : values) items.vec.push_back(ZorlValue(value));
  out.push_insert(std::move(items), ListDeltaMeta{from_move});
  return out;
}

TEST(DiffTransform, ListKeepsMovesAndTrailingMoveRetains) {
  // The retain marks three units as moved. Two foreign values now stand in front, so a plain
  // retain of 2 comes first and the mark stays on the original three units. It is the last item
  // but still kept, because its attribute is not the default.
  ListDiff moved_retain;
  moved_retain.push_retain(3, ListDeltaMeta{true});
  Diff diff{moved_retain};
  diff.transform(Diff{list_insert({7, 8})}, false);
  ListDiff expected;
  expected.push_retain(2, ListDeltaMeta{});
  expected.push_retain(3, ListDeltaMeta{true});
  EXPECT_EQ(std::get<ListDiff>(diff.v), expected);

  Diff insert{list_insert({1}, true)};
  insert.transform(Diff{list_insert({9})}, false);
  ListDiff expected_insert;
  expected_insert.push_retain(1, ListDeltaMeta{});
  // The temporary delta lives until the end of this statement, so the value read out of it is
  // still there while `push_insert` runs.
  expected_insert.push_insert(list_insert({1}, true).items()[0].as_replace().value,
                              ListDeltaMeta{true});
  EXPECT_EQ(std::get<ListDiff>(insert.v), expected_insert);
}

TEST(DiffTransform, MapTreeCounterAndMixedKinds) {
  ResolvedMapDelta mine;
  mine.updated.emplace("a", ResolvedMapValue{ZorlValue(1), {1, 1}});
  mine.updated.emplace("b", ResolvedMapValue{ZorlValue(2), {2, 1}});
  ResolvedMapDelta theirs;
  theirs.updated.emplace("a", ResolvedMapValue{ZorlValue(3), {1, 2}});
  Diff later_wins{mine};
  // Both maps write "a". With the flag false the transformed map gives that key up and keeps "b";
  // with true, further down, it stays unchanged.
  later_wins.transform(Diff{theirs}, false);
  EXPECT_EQ(std::get<ResolvedMapDelta>(later_wins.v).updated.size(), 1u);
  EXPECT_TRUE(std::get<ResolvedMapDelta>(later_wins.v).updated.contains("b"));
  Diff keeps{mine};
  keeps.transform(Diff{theirs}, true);
  EXPECT_EQ(std::get<ResolvedMapDelta>(keeps.v), mine);

  using delta::tree::TreeDiffItem;
  using delta::tree::TreeExternalDiff;
  using delta::tree::TreeParentId;
  const zorl_common::TreeID n{1, 1};
  const zorl_common::TreeID m{1, 2};
  const auto move = [](zorl_common::TreeID id, std::size_t index) {
    return TreeDiffItem{
        id, {TreeExternalDiff::Move{TreeParentId::root(), index, {}, TreeParentId::root(), 0}}};
  };
  // Node `n` is moved twice, with the creation of `m` in between. Against a deletion of `n`, the
  // flag false removes both moves and leaves the creation alone, while true keeps all three items,
  // including the earlier move.
  const TreeDiff my_tree{{move(n, 1),
                          TreeDiffItem{m, {TreeExternalDiff::Create{TreeParentId::root(), 0, {}}}},
                          move(n, 2)}};
  const TreeDiff their_tree{{TreeDiffItem{n, {TreeExternalDiff::Delete{TreeParentId::root(), 0}}}}};
  Diff tree_other_first{my_tree};
  tree_other_first.transform(Diff{their_tree}, false);
  const auto& left = std::get<TreeDiff>(tree_other_first.v).diff;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].target, m);
  EXPECT_TRUE(std::holds_alternative<TreeExternalDiff::Create>(left[0].action.v));
  Diff tree_self_first{my_tree};
  tree_self_first.transform(Diff{their_tree}, true);
  EXPECT_EQ(std::get<TreeDiff>(tree_self_first.v).diff.size(), 3u);
  Diff dedup_only{my_tree};
  // The other side touches `m`, so the creation of `m` goes. Of the two moves of `n` one remains,
  // which shows that repeated moves are reduced even when the other diff does not mention the
  // node.
  dedup_only.transform(Diff{TreeDiff{{move(m, 4)}}}, false);
  ASSERT_EQ(std::get<TreeDiff>(dedup_only.v).diff.size(), 1u) << "N keeps only its last move";
  EXPECT_EQ(std::get<TreeDiff>(dedup_only.v).diff[0].target, n);

  Diff counter{2.0};
  // Additions commute, so a counter needs no adjustment.
  counter.transform(Diff{5.0}, false);
  EXPECT_EQ(*counter.as_counter(), 2.0);
  Diff text{text_delta("i:ab")};
  // A text diff and a map diff have nothing to adjust against each other; the text stays as it
  // was.
  text.transform(Diff{theirs}, false);
  EXPECT_EQ(std::get<TextDiff>(text.v), text_delta("i:ab"));
}

TEST(DiffComposeRef, ComposesInPlaceAndLeavesTheLaterDiff) {
  Diff counter{2.5};
  counter.compose_ref(Diff{-2.5});
  // 2.5 and -2.5 add up to 0, which counts as empty.
  EXPECT_TRUE(counter.is_empty());

  Diff text{text_delta("i:abc")};
  const Diff later{text_delta("r1 d1 i:X")};
  text.compose_ref(later);
  // The first delta is a pure insertion, so it can be applied to an empty string. "abc" with its
  // second letter replaced gives "aXc".
  EXPECT_EQ(apply_delta(std::string(), std::get<TextDiff>(text.v), read_text), "aXc");
  // The later diff is taken by reference and may be used again, so it must come out unchanged.
  EXPECT_EQ(std::get<TextDiff>(later.v), text_delta("r1 d1 i:X"));

  ResolvedMapDelta first;
  first.updated.emplace("k", ResolvedMapValue{ZorlValue(1), {1, 1}});
  first.updated.emplace("only", ResolvedMapValue{ZorlValue(2), {1, 1}});
  ResolvedMapDelta second;
  second.updated.emplace("k", ResolvedMapValue{std::nullopt, {1, 2}});
  Diff map{first};
  map.compose_ref(Diff{second});
  // The later removal wins, yet the key stays in the map as a record of it.
  EXPECT_FALSE(std::get<ResolvedMapDelta>(map.v).updated.at("k").value.has_value());
  EXPECT_TRUE(std::get<ResolvedMapDelta>(map.v).updated.contains("only"));
}

// Where `compose` returns an error, the in-place form ends the process, and two unknown diffs
// count as a mismatch too. EXPECT_DEATH runs its statement in a child process and matches the
// message against what that process prints to stderr.
TEST(DiffComposeRefDeathTest, DifferentKindsOrUnknownStop) {
  Diff text{text_delta("i:a")};
  EXPECT_DEATH(text.compose_ref(Diff{1.0}), "cannot compose diffs of different kinds");
  Diff unknown{UnknownDiff{}};
  EXPECT_DEATH(unknown.compose_ref(Diff{UnknownDiff{}}), "cannot compose diffs of different kinds");
}

// A random delta over a sequence of `len` units: retains, deletions and insertions of fresh
// content (`make(count)` gives `count` units), never past the end.
template <class Rope, class Make>
Rope random_delta(std::mt19937& rng, std::size_t len, Make make) {
  using Attr = std::decay_t<decltype(std::declval<typename Rope::Item>().attr())>;
  Rope out;
  std::size_t at = 0;
  for (;;) {
    // One draw in four inserts, one deletes and two retain, as long as units are left.
    const int choice = static_cast<int>(rng() % 4);
    if (choice == 0) {
      out.push_insert(make(1 + rng() % 3), Attr{});
      continue;
    }
    // The loop can end just here, once every unit is covered. Otherwise it draws again, so
    // insertions at the very end also occur.
    if (at == len) {
      if (rng() % 2 == 0) break;
      continue;
    }
    // Between 1 and the number of units left. The check above rules out a remainder of zero, which
    // would make the modulo undefined.
    const std::size_t n = 1 + rng() % (len - at);
    if (choice == 1) {
      out.push_delete(n);
    } else {
      out.push_retain(n, Attr{});
    }
    at += n;
  }
  return out;
}

// Checks two laws in each round. First, `a` and `b` are made independently on the same base: `a`
// followed by the adjusted `b` must give the same sequence as `b` followed by the adjusted `a`.
// Second, composing `a` with a delta `c` made on its result must equal applying both in turn.
template <class Rope, class Seq, class Make, class Read>
void check_algebra(const char* kind, const Seq& base, Make make, Read read) {
  // The seed is fixed, so every run draws the same numbers, and the trace below names the round
  // that failed.
  const unsigned seed = 20261213;
  std::mt19937 rng(seed);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(::testing::Message() << kind << " seed " << seed << " round " << round);
    const Rope a = random_delta<Rope>(rng, base.size(), make);
    const Rope b = random_delta<Rope>(rng, base.size(), make);
    Diff b_after_a{b};
    // The two flags have to be opposite: `b` gives way and `a` goes first. With the same flag on
    // both sides, insertions at the same place would come out in different orders and the
    // sequences would differ.
    b_after_a.transform(Diff{a}, false);
    Diff a_after_b{a};
    a_after_b.transform(Diff{b}, true);
    const Seq via_a = apply_delta(apply_delta(base, a, read), std::get<Rope>(b_after_a.v), read);
    const Seq via_b = apply_delta(apply_delta(base, b, read), std::get<Rope>(a_after_b.v), read);
    ASSERT_EQ(via_a, via_b);

    const Seq after_a = apply_delta(base, a, read);
    // Sized by the sequence after `a`, because the second delta of a composition addresses what
    // the first one leaves behind, not the base.
    const Rope c = random_delta<Rope>(rng, after_a.size(), make);
    Diff composed{a};
    composed.compose_ref(Diff{c});
    ASSERT_EQ(apply_delta(base, std::get<Rope>(composed.v), read), apply_delta(after_a, c, read));
    // The version that consumes its operands must have the same effect as the one in place. The
    // sequences are compared, so the two may split their items differently.
    auto by_value = Diff{a}.compose(Diff{c});
    ASSERT_TRUE(by_value.has_value());
    ASSERT_EQ(apply_delta(base, std::get<Rope>(by_value->v), read), apply_delta(after_a, c, read));
  }
}

TEST(DiffAlgebra, ConcurrentTextAndListDeltasConvergeAndComposeMatchesSequence) {
  // Runs on through all rounds. Inserted letters cannot be mistaken for the digits of the base, so
  // a misplaced insertion shows up in the result.
  int next_char = 0;
  check_algebra<TextDiff>(
      "text", std::string("0123456789"),
      [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + next_char++ % 26);
        return StringSlice(text);
      },
      read_text);
  // Starts at 100, above the base values 0 to 9, and grows with each use, so no inserted value
  // repeats or equals one from the base.
  std::int64_t next_value = 100;
  std::vector<ZorlValue> base;
  for (std::int64_t i = 0; i < 10; ++i) base.push_back(ZorlValue(i));
  check_algebra<ListDiff>(
      "list", base,
      [&](std::size_t count) {
        zorl_delta::ArrayVec<handler::ValueOrHandler, 8> values;
        for (std::size_t i = 0; i < count; ++i) values.vec.push_back(ZorlValue(next_value++));
        return values;
      },
      read_list);
}

}  // namespace
}  // namespace zorl_internal::event
