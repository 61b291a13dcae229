/*
 * Exercises the public map, text and tree wrappers against the real engine. Tests that need a
 * document build a fresh `Doc` and take root wrappers from it. They often write or read through
 * `handler()`, so that what a wrapper reports can be checked against the engine's own view. The
 * cases cover attached and detached containers, a document that refuses edits, and trees with
 * positions off and on.
 */
#include "zorl/zorl.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zorl-internal/state/tree_state.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl {
namespace {

namespace handler = zorl_internal::handler;
using zorl_common::ContainerType;
using zorl_common::ZorlTreeError;
using zorl_internal::handler::TextPositionKind;
using zorl_internal::zorl::ZorlDoc;
using Delta = std::vector<TextDelta>;

// Records a test failure with the error's own message. The check does not stop the test, since a
// function that returns a value cannot use the ASSERT form.
template <typename T>
T ok(std::expected<T, ZorlError> result) {
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return std::move(*result);
}

void ok(std::expected<void, ZorlError> result) {
  EXPECT_TRUE(result.has_value()) << result.error().message();
}

// A success is turned into an error that no test expects, so a call that wrongly succeeds shows up
// as a plain mismatch. Calling `error()` on a result that holds a value would be undefined.
template <typename T>
ZorlError error_of(const std::expected<T, ZorlError>& result) {
  if (result) return ZorlError::Unknown{"succeeded"};
  return result.error();
}

// Leaving out the attributes means absent, which does not compare equal to an empty map.
TextDelta ins(std::string text, std::optional<zorl_common::ZorlMap> attributes = std::nullopt) {
  return {TextDelta::Insert{std::move(text), std::move(attributes)}};
}
TextDelta retain(std::size_t n, std::optional<zorl_common::ZorlMap> attributes = std::nullopt) {
  return {TextDelta::Retain{n, std::move(attributes)}};
}
// Passing a null value, as `bold(ZorlValue())`, makes the item that takes the style off.
zorl_common::ZorlMap bold(ZorlValue value = ZorlValue(true)) {
  return {{"bold", std::move(value)}};
}

// A document with auto-commit on.
struct Doc {
  // Built by a lambda called on the spot, so auto-commit is on before a test can reach the
  // document.
  std::shared_ptr<ZorlDoc> doc = [] {
    auto doc = ZorlDoc::new_doc();
    doc->start_auto_commit();
    return doc;
  }();

  // Repeated calls with one name give new wrappers of the same root container, so a test may ask
  // again instead of keeping the first.
  ZorlMap root_map(const char* name = "comments") {
    return ZorlMap(*doc->try_get_map(ContainerID::new_root(name, ContainerType::Map))
                        ->get_if<handler::MapHandler>());
  }
  ZorlTree root_tree() {
    return ZorlTree(*doc->try_get_tree(ContainerID::new_root("quenna", ContainerType::Tree))
                         ->get_if<handler::TreeHandler>());
  }
};

// ---- ZorlMap ----

TEST(ZorlMap, InsertContainerOnAnAttachedMapNamesTheChildByItsOp) {
  Doc d;
  const ZorlMap root = d.root_map();
  ok(root.handler().insert("title", ZorlValue("x")));  // op counter 0

  const ZorlText text = ok(root.insert_container("text", ZorlText()));  // op counter 1
  ASSERT_TRUE(text.handler().is_attached());
  // A child's id is made of the peer, the counter of the operation that created it, and its type.
  // The title took counter 0, so the text gets 1 and the map below 2.
  const ContainerID text_id = ContainerID::Normal{d.doc->peer_id(), 1, ContainerType::Text};
  EXPECT_EQ(text.handler().id(), text_id);
  // The handler's plain `get` shows a child as its id, not its content.
  EXPECT_EQ(ok(root.handler().get("text")), ZorlValue(text_id));

  const ZorlMap child = ok(root.insert_container("nested", ZorlMap()));  // op counter 2
  EXPECT_EQ(child.handler().id(), (ContainerID::Normal{d.doc->peer_id(), 2, ContainerType::Map}));

  // What the returned wrapper writes, a later read of the key sees.
  ok(text.handler().insert(0, "hi", TextPositionKind::UnicodeChars));
  const auto read = ok(root.get("text"));
  ASSERT_TRUE(read && read->is_container());
  EXPECT_EQ(ok(read->as_container()->as_text()->to_delta()), Delta{ins("hi")});
}

TEST(ZorlMap, GetGivesValuesNothingOrTheChildsPublicKind) {
  Doc d;
  const ZorlMap root = d.root_map();
  ok(root.handler().insert("plain", ZorlValue(7)));
  EXPECT_EQ(ok(root.get("plain")), std::optional<ValueOrContainer>(ZorlValue(7)));
  // A missing key is a success that holds nothing, not an error.
  EXPECT_EQ(ok(root.get("absent")), std::nullopt);

  struct Case {
    ContainerType type;
    ContainerKind kind;
  };
  const std::vector<Case> cases = {
      {ContainerType::List, ContainerKind::List},
      {ContainerType::Map, ContainerKind::Map},
      {ContainerType::Text, ContainerKind::Text},
      {ContainerType::Tree, ContainerKind::Tree},
      {ContainerType::MovableList, ContainerKind::MovableList},
      {ContainerType::Counter, ContainerKind::Counter},
  };
  for (const Case& c : cases) {
    // The type's name serves as the key, so the cases sit side by side in one map without
    // overwriting each other.
    const std::string key = fmt::format("{}", c.type);
    const handler::Handler attached =
        ok(root.handler().insert_container(key, handler::Handler::new_unattached(c.type)));
    const auto got = ok(root.get(key));
    ASSERT_TRUE(got && got->is_container()) << key;
    const Container& container = *got->as_container();
    EXPECT_EQ(container.kind(), c.kind) << key;
    EXPECT_EQ(container.id(), attached.id()) << key;
    // The container read back must wrap the same handler that the insertion returned, not merely
    // one of the same kind.
    EXPECT_EQ(container.handler(), attached) << key;
    // Only the kinds with a wrapper of their own convert to it.
    EXPECT_EQ(container.as_map().has_value(), c.kind == ContainerKind::Map) << key;
    EXPECT_EQ(container.as_text().has_value(), c.kind == ContainerKind::Text) << key;
    EXPECT_EQ(container.as_tree().has_value(), c.kind == ContainerKind::Tree) << key;
  }
}

TEST(ZorlMap, ADetachedMapSharesItsChildrenUntilItIsInserted) {
  Doc d;
  const ZorlMap map;
  ASSERT_FALSE(map.handler().is_attached());
  ok(map.handler().insert("s", ZorlValue("x")));

  const ZorlText child;
  const ZorlText back = ok(map.insert_container("t", child));
  EXPECT_FALSE(back.handler().is_attached());
  // Nothing is copied while the parent is detached: the returned wrapper and the caller's child
  // are the same text. That is why the later write through `child` is seen.
  EXPECT_EQ(handler::Handler(back.handler()), handler::Handler(child.handler()));
  // Written after the insertion, through the caller's own handle.
  ok(child.handler().insert(0, "late", TextPositionKind::UnicodeChars));
  const auto detached_read = ok(map.get("t"));
  ASSERT_TRUE(detached_read && detached_read->is_container());
  EXPECT_EQ(detached_read->as_container()->kind(), ContainerKind::Text);

  // A list has no typed overload in use here, so it goes in through the handler. It checks that a
  // child placed that way is carried over too.
  const handler::ListHandler list = handler::ListHandler::new_detached();
  ok(list.insert(0, ZorlValue(1)));
  ok(list.insert(1, ZorlValue(2)));
  ok(map.handler().insert_container("l", list));

  // Inserting the detached map creates real containers for it and its children, with the content
  // they have at this moment, "late" included.
  const ZorlMap attached = ok(d.root_map().insert_container("m", map));
  ASSERT_TRUE(attached.handler().is_attached());
  // The detached map stays detached and remembers the container it became.
  EXPECT_FALSE(map.handler().is_attached());
  // The detached state sits behind a lock and records the attached handler that the insertion made
  // from it.
  EXPECT_EQ((*map.handler().inner().detached())->lock()->attached->id, attached.handler().id());
  EXPECT_EQ(ok(attached.handler().get_deep_value()),
            ZorlValue(zorl_common::ZorlMap{
                {"s", ZorlValue("x")},
                {"t", ZorlValue("late")},
                {"l", ZorlValue(zorl_common::ZorlList{ZorlValue(1), ZorlValue(2)})}}));
  EXPECT_EQ(ok(d.root_map().get("m")),
            std::optional<ValueOrContainer>(Container(attached.handler())));
}

TEST(ZorlMap, InsertContainerOnAReadOnlyDocumentFailsAndWritesNothing) {
  Doc d;
  const ZorlMap root = d.root_map();
  ok(root.handler().insert("a", ZorlValue(1)));
  d.doc->commit_then_renew();
  // Taken between the two commits, so checking it out moves the document back to before "b" was
  // written.
  const auto first = d.doc->oplog_frontiers();
  ok(root.handler().insert("b", ZorlValue(2)));
  d.doc->commit_then_renew();
  ok(d.doc->checkout(first));

  // After the checkout, edits are refused with this error. The reads that follow show that neither
  // key was left behind half written.
  EXPECT_EQ(error_of(root.insert_container("t", ZorlText())), ZorlError::AutoCommitNotStarted{});
  EXPECT_EQ(error_of(root.insert_container("m", ZorlMap())), ZorlError::AutoCommitNotStarted{});
  EXPECT_EQ(ok(root.get("t")), std::nullopt);
  EXPECT_EQ(ok(root.get("m")), std::nullopt);
}

// ---- ZorlText ----

TEST(ZorlText, ToDeltaGivesRunsWithTheirNonNullStyles) {
  struct Case {
    const char* name;
    Delta edits;
    Delta expected;
  };
  // The last case in numbers: "abcd" is all bold, one character is skipped, two lose the style.
  // That leaves "a" bold, "bc" with no attributes and "d" bold, so one run becomes three.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"plain", {ins("abc")}, {ins("abc")}},
      {"bold then plain", {ins("ab", bold()), ins("cd")}, {ins("ab", bold()), ins("cd")}},
      {"two styles on one run",
       {ins("ab", zorl_common::ZorlMap{{"bold", ZorlValue(true)}, {"link", ZorlValue("u")}})},
       {ins("ab", zorl_common::ZorlMap{{"bold", ZorlValue(true)}, {"link", ZorlValue("u")}})}},
      // A style taken off part of a run leaves that part without attributes, not a null style.
      {"unstyled middle",
       {ins("abcd", bold()), retain(1), retain(2, bold(ZorlValue()))},
       {ins("a", bold()), ins("bc"), ins("d", bold())}},
  };
  for (const Case& c : cases) {
    Doc d;
    const ZorlText text = ok(d.root_map().insert_container("text", ZorlText()));
    // Inserts first, then the marks over them, as separate deltas.
    Delta inserts;
    // Split off because a retain steps over text that is already there. In the same delta as the
    // inserts it would start from an empty text and have nothing to mark.
    Delta marks;
    for (const TextDelta& item : c.edits) {
      (std::holds_alternative<TextDelta::Insert>(item.v) ? inserts : marks).push_back(item);
    }
    ok(text.handler().apply_delta(inserts));
    // Most cases have no marks, so this also requires an empty delta to be accepted.
    ok(text.handler().apply_delta(marks));
    EXPECT_EQ(ok(text.to_delta()), c.expected) << c.name;
  }
}

// No document is involved: a detached text keeps its own content, and an empty one gives an empty
// delta, not an error.
TEST(ZorlText, ADetachedTextReadsItsOwnContent) {
  const ZorlText text;
  EXPECT_EQ(ok(text.to_delta()), Delta{});
  ok(text.handler().insert(0, "xy", TextPositionKind::UnicodeChars));
  EXPECT_EQ(ok(text.to_delta()), Delta{ins("xy")});
}

// ---- ZorlTree ----

std::vector<TreeID> kids(const ZorlTree& tree, const TreeParentId& parent) {
  return ok(tree.handler().children(parent)).value_or(std::vector<TreeID>{});
}

const TreeParentId kRoot = TreeParentId::root();

TEST(ZorlTree, EveryWrapperRefusesWhilePositionsAreOff) {
  Doc d;
  const ZorlTree tree = d.root_tree();
  {
    // The state is changed directly, beneath the wrapper. The braces release the lock before the
    // tree calls that follow.
    auto state = d.doc->state().lock();
    auto got = state->store.get_or_create_mut(tree.handler().inner().attached()->idx);
    (*got)->get_if<zorl_internal::state::tree_state::TreeState>()->disable_fractional_index();
  }
  // The handler itself still appends with the default key.
  const TreeID a = ok(tree.handler().create(kRoot));
  const TreeID b = ok(tree.handler().create(kRoot));

  const ZorlError refused = ZorlError::TreeError{ZorlTreeError::FractionalIndexNotEnabled{}};
  // The exact wording is checked because it tells the caller which call to make.
  EXPECT_EQ(refused.message(),
            "Movable Tree Error: Fractional index is not enabled, you should enable it first by "
            "`ZorlTree::set_enable_fractional_index`");
  struct Case {
    const char* name;
    std::expected<void, ZorlError> result;
  };
  // The calls run while this list is being built, all before the first check. A call that wrongly
  // went through would therefore also disturb the order checked after the loop.
  const std::vector<Case> cases = {
      {"create_at",
       [&]() -> std::expected<void, ZorlError> {
         // The id is dropped so that this result fits the same type as the moves.
         auto r = tree.create_at(kRoot, 0);
         if (!r) return std::unexpected(r.error());
         return {};
       }()},
      // Within its own parent, where the handler's own move would need no new key.
      {"mov_to", tree.mov_to(b, kRoot, 1)},
      {"mov_to another parent", tree.mov_to(b, TreeParentId::node(a), 0)},
      {"mov_before", tree.mov_before(b, a)},
      {"mov_after", tree.mov_after(a, b)},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.result), refused) << c.name;
  // The refused calls changed nothing: the order is the same and no third node exists.
  EXPECT_EQ(kids(tree, kRoot), (std::vector<TreeID>{a, b}));
  EXPECT_EQ(ok(tree.handler().nodes()).size(), 2u);

  // The call the refusal names turns positions on, and the wrappers then place nodes.
  ok(tree.set_enable_fractional_index(0));
  EXPECT_TRUE(ok(tree.handler().is_fractional_index_enabled()));
  const TreeID c = ok(tree.create_at(kRoot, 0));
  // The index counts the siblings without the moved node. From c, a, b, taking a out leaves c, b,
  // and index 2 is the end, giving c, b, a.
  ok(tree.mov_to(a, kRoot, 2));
  EXPECT_EQ(kids(tree, kRoot), (std::vector<TreeID>{c, b, a}));
}

TEST(ZorlTree, WrappersPlaceNodesWhenPositionsAreOn) {
  Doc d;
  const ZorlTree tree = d.root_tree();
  ok(tree.handler().enable_fractional_index(0));
  const TreeID a = ok(tree.create_at(kRoot, 0));
  const TreeID b = ok(tree.create_at(kRoot, 1));
  // Creating at an occupied index pushes the later siblings along: a, b becomes a, c, b.
  const TreeID c = ok(tree.create_at(kRoot, 1));
  EXPECT_EQ(kids(tree, kRoot), (std::vector<TreeID>{a, c, b}));

  ok(tree.mov_before(b, a));
  EXPECT_EQ(kids(tree, kRoot), (std::vector<TreeID>{b, a, c}));
  // From b, a, c, taking b out leaves a, c, and it lands behind c.
  ok(tree.mov_after(b, c));
  EXPECT_EQ(kids(tree, kRoot), (std::vector<TreeID>{a, c, b}));
  ok(tree.mov_to(a, kRoot, 2));
  EXPECT_EQ(kids(tree, kRoot), (std::vector<TreeID>{c, b, a}));

  // Before a sibling under another parent: the node joins that parent.
  const TreeID inner = ok(tree.create_at(TreeParentId::node(a), 0));
  ok(tree.mov_before(c, inner));
  EXPECT_EQ(kids(tree, TreeParentId::node(a)), (std::vector<TreeID>{c, inner}));
  // The root now has two children, so index 2 would append and the 3 asked for next is out of
  // range; the error carries both numbers, 2 and 3.
  EXPECT_EQ(kids(tree, kRoot), (std::vector<TreeID>{b, a}));

  // The handler's own errors come through unchanged.
  EXPECT_EQ(error_of(tree.create_at(kRoot, 3)),
            (ZorlError::TreeError{ZorlTreeError::IndexOutOfBound{2, 3}}));
  // `inner` is a child of `a`, so this move would put `a` beneath itself.
  EXPECT_EQ(error_of(tree.mov_to(a, TreeParentId::node(inner), 0)),
            (ZorlError::TreeError{ZorlTreeError::CyclicMoveError{}}));
}

}  // namespace
}  // namespace zorl
