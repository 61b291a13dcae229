#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/state/tree_state.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {
namespace {

using zorl_common::ZorlList;
using zorl_common::ZorlMap;
using zorl_common::ZorlTreeError;

using tests::kMax;

using tests::ok;

ZorlError tree_error(ZorlTreeError error) { return ZorlError::TreeError{std::move(error)}; }

template <typename T>
ZorlError err(const std::expected<T, ZorlError>& result) {
  EXPECT_FALSE(result.has_value());
  if (result) return ZorlError::Unknown{"succeeded"};
  return result.error();
}

const TreeParentId kRoot = TreeParentId::root();
TreeParentId node(TreeID id) { return TreeParentId::node(id); }

std::vector<std::uint8_t> bytes(const FractionalIndex& key) {
  return {key.as_bytes().begin(), key.as_bytes().end()};
}

// A document with auto-commit on and its root tree "quenna".
struct TreeDoc : tests::EditingDoc {
  TreeHandler tree = *doc->try_get_tree(ContainerID::new_root("quenna", ContainerType::Tree))
                          ->get_if<TreeHandler>();

  // Positions off, as in a tree no one switched on.
  void positions_off() {
    auto state = doc->state().lock();
    auto got = state->store.get_or_create_mut(tree.inner().attached()->idx);
    (*got)->get_if<state::tree_state::TreeState>()->disable_fractional_index();
  }

  std::vector<TreeID> kids(const TreeParentId& parent) {
    return ok(tree.children(parent)).value_or(std::vector<TreeID>{});
  }
  FractionalIndex key(TreeID id) { return *ok(tree.get_position_by_tree_id(id)); }
};

// Runs the same checks on an attached and a detached tree.
struct Kind {
  const char* name;
  bool attached;
};
constexpr Kind kKinds[] = {{"attached", true}, {"detached", false}};

struct Fixture {
  explicit Fixture(bool attached) {
    if (!attached) tree = TreeHandler::new_detached();
  }
  TreeDoc d;
  TreeHandler tree = d.tree;
  std::vector<TreeID> kids(const TreeParentId& parent) {
    return ok(tree.children(parent)).value_or(std::vector<TreeID>{});
  }
};

TEST(TreeHandler, ChildIndexesCountTheListWithoutTheMovedNode) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Fixture f(kind.attached);
    std::vector<TreeID> made;
    for (std::size_t i = 0; i < 4; ++i) made.push_back(ok(f.tree.create_at(kRoot, i)));
    EXPECT_EQ(f.kids(kRoot), made);
    EXPECT_EQ(err(f.tree.create_at(kRoot, 5)), tree_error(ZorlTreeError::IndexOutOfBound{4, 5}));
    EXPECT_EQ(err(f.tree.create_at(node(made[0]), 1)),
              tree_error(ZorlTreeError::IndexOutOfBound{0, 1}));

    ok(f.tree.move_to(made[0], kRoot, 2));
    EXPECT_EQ(f.kids(kRoot), (std::vector<TreeID>{made[1], made[2], made[0], made[3]}));
    EXPECT_EQ(err(f.tree.move_to(made[0], kRoot, 4)),
              tree_error(ZorlTreeError::IndexOutOfBound{3, 4}));
    // Into another parent the whole list counts.
    EXPECT_EQ(err(f.tree.move_to(made[0], node(made[1]), 1)),
              tree_error(ZorlTreeError::IndexOutOfBound{0, 1}));
    ok(f.tree.move_to(made[0], node(made[1]), 0));
    EXPECT_EQ(f.kids(node(made[1])), std::vector<TreeID>{made[0]});
    EXPECT_EQ(f.kids(kRoot), (std::vector<TreeID>{made[1], made[2], made[3]}));
  }
}

TEST(TreeHandler, MovesThatChangeNothingRecordNothing) {
  TreeDoc d;
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID b = ok(d.tree.create(kRoot));
  const zorl_common::Counter start = d.next_counter();
  ok(d.tree.move_to(a, kRoot, 0));
  ok(d.tree.mov(b, kRoot));
  ok(d.tree.mov_before(a, b));
  ok(d.tree.mov_after(b, a));
  EXPECT_EQ(d.next_counter(), start);
  ok(d.tree.mov(a, kRoot));
  EXPECT_EQ(d.next_counter(), start + 1);
  EXPECT_EQ(d.kids(kRoot), (std::vector<TreeID>{b, a}));
}

// The tree state places a node by the very key bytes its op carries into the change log, not by
// a copy of them: the keys of a long list appended to run to hundreds of bytes.
TEST(TreeHandler, TheStateAndTheOpShareAPositionsBytes) {
  TreeDoc d;
  (void)d.tree.enable_fractional_index(0);
  const TreeID first = ok(d.tree.create(kRoot));
  const TreeID second = ok(d.tree.create_at(kRoot, 0));
  ok(d.tree.move_to(first, kRoot, 0));
  std::vector<const std::uint8_t*> carried;
  {
    auto slot = d.doc->txn().lock();
    for (const op::Op& each : (*slot)->local_ops()) {
      const auto* made = std::get_if<std::shared_ptr<const op::content::TreeOp>>(&each.content.v);
      if (made != nullptr) carried.push_back((*made)->position.bytes().data());
    }
  }
  ASSERT_EQ(carried.size(), 3u);
  EXPECT_EQ(d.key(second).as_bytes().data(), carried[1]);
  EXPECT_EQ(d.key(first).as_bytes().data(), carried[2]);
}

TEST(TreeHandler, MoveBeforeAndAfterASibling) {
  struct Case {
    const char* name;
    bool before;
    int target;
    int other;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {"before, from the end", true, 3, 1, {0, 3, 1, 2}},
      {"before, from the front", true, 0, 2, {1, 0, 2, 3}},
      {"before the first", true, 2, 0, {2, 0, 1, 3}},
      {"after, from the front", false, 0, 2, {1, 2, 0, 3}},
      {"after, from the end", false, 3, 0, {0, 3, 1, 2}},
      {"after the last", false, 1, 3, {0, 2, 3, 1}},
      {"before itself", true, 1, 1, {0, 1, 2, 3}},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      Fixture f(kind.attached);
      std::vector<TreeID> made;
      for (int i = 0; i < 4; ++i) made.push_back(ok(f.tree.create(kRoot)));
      const TreeID target = made[c.target];
      const TreeID other = made[c.other];
      ok(c.before ? f.tree.mov_before(target, other) : f.tree.mov_after(target, other));
      std::vector<TreeID> expected;
      for (int i : c.order) expected.push_back(made[i]);
      EXPECT_EQ(f.kids(kRoot), expected);
    }
  }
}

TEST(TreeHandler, MoveBesideANodeOfAnotherParentOrAnUnknownOne) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Fixture f(kind.attached);
    const TreeID a = ok(f.tree.create(kRoot));
    const TreeID b = ok(f.tree.create(kRoot));
    const TreeID a1 = ok(f.tree.create(node(a)));
    ok(f.tree.mov_after(b, a1));
    EXPECT_EQ(f.kids(node(a)), (std::vector<TreeID>{a1, b}));
    const TreeID unknown{42, 42};
    EXPECT_EQ(err(f.tree.mov_before(b, unknown)),
              tree_error(ZorlTreeError::TreeNodeNotExist{unknown}));
  }
}

TEST(TreeHandler, PositionsWithJitterZeroDependOnlyOnNeighbours) {
  TreeDoc d;
  ok(d.tree.enable_fractional_index(0));
  const TreeID first = ok(d.tree.create_at(kRoot, 0));
  EXPECT_EQ(bytes(d.key(first)), std::vector<std::uint8_t>{0x80});
  const TreeID second = ok(d.tree.create_at(kRoot, 1));
  const TreeID middle = ok(d.tree.create_at(kRoot, 1));
  EXPECT_EQ(d.kids(kRoot), (std::vector<TreeID>{first, middle, second}));
  EXPECT_LT(d.key(first), d.key(middle));
  EXPECT_LT(d.key(middle), d.key(second));

  // The same edits on another document give the same keys.
  TreeDoc other;
  ok(other.tree.enable_fractional_index(0));
  ok(other.tree.create_at(kRoot, 0));
  ok(other.tree.create_at(kRoot, 1));
  const TreeID again = ok(other.tree.create_at(kRoot, 1));
  EXPECT_EQ(bytes(other.key(again)), bytes(d.key(middle)));
}

TEST(TreeHandler, JitterAppendsRandomBytesAfterTheTerminator) {
  TreeDoc d;
  ok(d.tree.enable_fractional_index(3));
  const TreeID a = ok(d.tree.create_at(kRoot, 0));
  const TreeID b = ok(d.tree.create_at(kRoot, 1));
  EXPECT_EQ(d.key(a).as_bytes().size(), 4u);
  EXPECT_EQ(d.key(a).as_bytes()[0], 0x80);
  EXPECT_LT(d.key(a), d.key(b));
}

TEST(TreeHandler, EqualKeyedSiblingsAreSpreadWhenANodeGoesBetweenThem) {
  TreeDoc d;
  d.positions_off();
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID b = ok(d.tree.create(kRoot));
  const TreeID c = ok(d.tree.create(kRoot));
  ok(d.tree.enable_fractional_index(0));
  // e gets a key of its own, so the run of equal keys ends before it.
  const TreeID e = ok(d.tree.create_at(kRoot, 3));
  ASSERT_EQ(d.kids(kRoot), (std::vector<TreeID>{a, b, c, e}));
  const auto shared = bytes(d.key(a));
  EXPECT_EQ(bytes(d.key(b)), shared);

  const TreeID fresh = ok(d.tree.create_at(kRoot, 1));
  EXPECT_EQ(d.kids(kRoot), (std::vector<TreeID>{a, fresh, b, c, e}));
  EXPECT_EQ(bytes(d.key(a)), shared);
  EXPECT_LT(d.key(a), d.key(fresh));
  EXPECT_LT(d.key(fresh), d.key(b));
  EXPECT_LT(d.key(b), d.key(c));
  EXPECT_LT(d.key(c), d.key(e));

  // A move into such a gap re-keys the run the same way.
  TreeDoc m;
  m.positions_off();
  const TreeID x = ok(m.tree.create(kRoot));
  const TreeID y = ok(m.tree.create(kRoot));
  const TreeID z = ok(m.tree.create(kRoot));
  const TreeID w = ok(m.tree.create(kRoot));
  ok(m.tree.enable_fractional_index(0));
  ok(m.tree.move_to(w, kRoot, 1));
  EXPECT_EQ(m.kids(kRoot), (std::vector<TreeID>{x, w, y, z}));
  EXPECT_LT(m.key(x), m.key(w));
  EXPECT_LT(m.key(w), m.key(y));
  EXPECT_LT(m.key(y), m.key(z));
}

TEST(TreeHandler, PositionsOffUseTheDefaultKeyOrRefuse) {
  TreeDoc d;
  d.positions_off();
  EXPECT_FALSE(ok(d.tree.is_fractional_index_enabled()));
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID b = ok(d.tree.create(kRoot));
  EXPECT_EQ(bytes(d.key(a)), std::vector<std::uint8_t>{0x80});
  EXPECT_EQ(bytes(d.key(b)), std::vector<std::uint8_t>{0x80});
  const ZorlError refused = tree_error(ZorlTreeError::FractionalIndexNotEnabled{});
  EXPECT_EQ(err(d.tree.create_at(kRoot, 0)), refused);
  const zorl_common::Counter start = d.next_counter();
  EXPECT_EQ(err(d.tree.move_to(b, kRoot, 0)), refused);
  EXPECT_EQ(err(d.tree.mov_before(b, a)), refused);
  EXPECT_EQ(d.next_counter(), start);
  EXPECT_EQ(d.kids(kRoot), (std::vector<TreeID>{a, b}));
  // `mov` still places with the default key: its op sorts it last.
  ok(d.tree.mov(a, kRoot));
  EXPECT_EQ(d.kids(kRoot), (std::vector<TreeID>{b, a}));
  // A detached tree always answers on.
  EXPECT_TRUE(ok(TreeHandler::new_detached().is_fractional_index_enabled()));
}

TEST(TreeHandler, InvalidParentsAndCyclesChangeNothing) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Fixture f(kind.attached);
    const ZorlError invalid = tree_error(ZorlTreeError::InvalidParent{});
    EXPECT_EQ(err(f.tree.create(TreeParentId::deleted())), invalid);
    EXPECT_EQ(err(f.tree.create(TreeParentId::unexist())), invalid);
    EXPECT_EQ(err(f.tree.create_at(TreeParentId::deleted(), 0)), invalid);

    const TreeID a = ok(f.tree.create(kRoot));
    const TreeID a1 = ok(f.tree.create(node(a)));
    const TreeID a11 = ok(f.tree.create(node(a1)));
    const ZorlValue before = ok(f.tree.get_deep_value());
    const ZorlError cycle = tree_error(ZorlTreeError::CyclicMoveError{});
    EXPECT_EQ(err(f.tree.mov(a, node(a11))), cycle);
    EXPECT_EQ(err(f.tree.move_to(a, node(a1), 0)), cycle);
    EXPECT_EQ(err(f.tree.mov(a, node(a))), cycle);
    EXPECT_EQ(err(f.tree.mov(a, TreeParentId::unexist())), invalid);
    EXPECT_EQ(ok(f.tree.get_deep_value()), before);

    // A parent node the tree never had.
    const TreeID unknown{9, 9};
    EXPECT_EQ(err(f.tree.create(node(unknown))),
              tree_error(ZorlTreeError::TreeNodeParentNotFound{unknown}));
    EXPECT_EQ(err(f.tree.move_to(unknown, kRoot, 0)),
              kind.attached ? tree_error(ZorlTreeError::TreeNodeDeletedOrNotExist{unknown})
                            : tree_error(ZorlTreeError::TreeNodeNotExist{unknown}));

    // Under Deleted the node is deleted with its subtree.
    ok(f.tree.mov(a1, TreeParentId::deleted()));
    EXPECT_EQ(ok(f.tree.get_node_parent(a1)), TreeParentId::deleted());
    EXPECT_TRUE(ok(f.tree.is_node_deleted(a1)));
    EXPECT_TRUE(ok(f.tree.is_node_deleted(a11)));
    EXPECT_FALSE(ok(f.tree.is_node_deleted(a)));
  }
}

TEST(TreeHandler, AttachedEditsNeedAnEditableDocument) {
  // No transaction is open, and the document reads as checked out without detached editing.
  const auto doc = zorl::ZorlDoc::new_doc();
  const TreeHandler tree = *doc->try_get_tree(ContainerID::new_root("quenna", ContainerType::Tree))
                                ->get_if<TreeHandler>();
  doc->set_detached(true);
  const ZorlError refused = ZorlError::AutoCommitNotStarted{};
  EXPECT_EQ(err(tree.create(kRoot)), refused);
  EXPECT_EQ(err(tree.next_idlp()), refused);
  EXPECT_EQ(err(tree.next_tree_id()), refused);
  doc->set_detached(false);
  ok(tree.create(kRoot));
}

TEST(TreeHandler, WithTxnFormsRefuseADetachedHandler) {
  TreeDoc d;
  const TreeHandler detached = TreeHandler::new_detached();
  auto slot = d.doc->txn().lock();
  const ZorlError misuse = ZorlError::MisuseDetachedContainer{"inner_state"};
  EXPECT_EQ(err(detached.create_with_txn(**slot, kRoot, 0, PositionFallback::Refuse)), misuse);
  EXPECT_EQ(err(detached.mov_with_txn(**slot, TreeID{kMax, 0}, kRoot, 0, PositionFallback::Refuse)),
            misuse);
}

TEST(TreeHandler, AttachedQueriesKeepDeletedNodesAndTheirMetadata) {
  TreeDoc d;
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID a1 = ok(d.tree.create(node(a)));
  const TreeID b = ok(d.tree.create(kRoot));
  ok(ok(d.tree.get_meta(a1)).insert("title", ZorlValue("one")));

  EXPECT_EQ(ok(d.tree.children_num(kRoot)), 2u);
  EXPECT_EQ(ok(d.tree.children_num(node(b))), std::nullopt);
  EXPECT_TRUE(ok(d.tree.is_parent(a1, node(a))));
  EXPECT_FALSE(ok(d.tree.is_parent(a1, kRoot)));
  EXPECT_EQ(ok(d.tree.get_index_by_tree_id(b)), 1u);

  ok(d.tree.delete_(a));
  std::vector<TreeID> all = ok(d.tree.nodes());
  std::sort(all.begin(), all.end());
  std::vector<TreeID> expected{a, a1, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  EXPECT_TRUE(ok(d.tree.is_node_deleted(a)));
  EXPECT_TRUE(ok(d.tree.is_node_deleted(a1)));
  EXPECT_FALSE(ok(d.tree.is_node_deleted(b)));
  EXPECT_EQ(d.kids(kRoot), std::vector<TreeID>{b});
  const MapHandler meta = ok(d.tree.get_meta(a1));
  EXPECT_EQ(meta.id(), (ContainerID::Normal{a1.peer, a1.counter, ContainerType::Map}));
  EXPECT_EQ(ok(meta.get("title")), ZorlValue("one"));
  // Deleting again: the node has no place among siblings.
  EXPECT_EQ(err(d.tree.delete_(a)), tree_error(ZorlTreeError::TreeNodeDeletedOrNotExist{a}));

  const TreeID never{77, 3};
  EXPECT_TRUE(ok(d.tree.is_node_unexist(never)));
  EXPECT_EQ(ok(d.tree.get_node_parent(never)), std::nullopt);
  EXPECT_FALSE(ok(d.tree.is_parent(never, kRoot)));
  EXPECT_EQ(err(d.tree.get_meta(never)), tree_error(ZorlTreeError::TreeNodeNotExist{never}));
  EXPECT_EQ(err(d.tree.is_node_deleted(never)), tree_error(ZorlTreeError::TreeNodeNotExist{never}));
}

// What a locked reading of `tree` gives: children by parent, metadata entries by node (sorted by
// key), and the text under each node's "text".
struct LockedReading {
  std::vector<std::vector<TreeID>> children;
  std::vector<std::vector<std::pair<std::string, ZorlValue>>> metas;
  std::vector<std::string> texts;
};

LockedReading read_locked_nodes(const TreeHandler& tree, const std::vector<TreeParentId>& parents,
                                const std::vector<TreeID>& nodes) {
  LockedReading out;
  ok(tree.read_locked([&](const TreeReader& reader) {
    for (const TreeParentId& parent : parents) {
      std::vector<TreeID> kids{TreeID{1, 1}};  // replaced, not appended to
      reader.children(parent, kids);
      out.children.push_back(kids);
    }
    for (const TreeID id : nodes) {
      std::vector<std::pair<std::string, ZorlValue>> entries;
      ok(reader.meta(id, [&](std::string_view key, const ZorlValue& value) {
        entries.emplace_back(std::string(key), value);
      }));
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string text;
      for (const auto& [key, value] : entries) {
        if (key != "text") continue;
        text = ok(reader.text(*value.get_if<ContainerID>()));
      }
      out.metas.push_back(std::move(entries));
      out.texts.push_back(std::move(text));
    }
    // Another kind of container, or one nobody stored, reads as no text.
    EXPECT_EQ(ok(reader.text(state::tree_state::meta_container_id(nodes[0]))), "");
    EXPECT_EQ(ok(reader.text(ContainerID::Normal{99, 9, ContainerType::Text})), "");
  }));
  return out;
}

// One lock for a whole walk: children in sibling order without deleted nodes, metadata entries
// that hold a value, and texts, the same from the live document and from one that imported its
// snapshot (whose containers are read from their stored bytes).
TEST(TreeHandler, LockedReadsGiveChildrenMetadataAndTexts) {
  TreeDoc d;
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID a1 = ok(d.tree.create(node(a)));
  const TreeID a0 = ok(d.tree.create_at(node(a), 0));
  const TreeID b = ok(d.tree.create(kRoot));
  const MapHandler meta = ok(d.tree.get_meta(a));
  ok(meta.insert("kind", ZorlValue("seq")));
  ok(meta.insert("level", ZorlValue(std::int64_t{5})));
  ok(meta.insert("gone", ZorlValue("x")));
  ok(meta.delete_("gone"));
  const Handler text = ok(meta.insert_container("text", Handler(TextHandler::new_detached())));
  ok(text.get_if<TextHandler>()->insert(0, "h\u00e9llo", TextPositionKind::UnicodeChars));
  ok(d.tree.delete_(b));
  d.doc->commit_then_renew();

  const std::vector<TreeParentId> parents{kRoot, node(a), node(a1), node(b)};
  const std::vector<TreeID> nodes{a, a1};
  const std::vector<std::pair<std::string, ZorlValue>> a_meta{{"kind", ZorlValue("seq")},
                                                              {"level", ZorlValue(std::int64_t{5})},
                                                              {"text", ZorlValue(text.id())}};

  auto snapshot = d.doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  ASSERT_TRUE(snapshot.has_value());
  TreeDoc imported;
  ok(imported.doc->import_(*snapshot));
  for (const TreeDoc* doc : {&d, &imported}) {
    const LockedReading read = read_locked_nodes(doc->tree, parents, nodes);
    EXPECT_EQ(read.children, (std::vector<std::vector<TreeID>>{{a}, {a0, a1}, {}, {}}));
    ASSERT_EQ(read.metas.size(), 2u);
    EXPECT_EQ(read.metas[0], a_meta);
    EXPECT_TRUE(read.metas[1].empty());
    EXPECT_EQ(read.texts, (std::vector<std::string>{"h\u00e9llo", ""}));
  }
}

// A snapshot's containers are loaded as a reading asks for them: the tree read under the same
// lock must stay where it is while the store takes in a few hundred metadata maps.
TEST(TreeHandler, ALockedReadOfAnImportedTreeKeepsItsChildrenWhileMetadataLoads) {
  TreeDoc d;
  std::vector<TreeID> nodes;
  for (int i = 0; i < 300; ++i) {
    nodes.push_back(ok(d.tree.create(kRoot)));
    ok(ok(d.tree.get_meta(nodes.back())).insert("kind", ZorlValue("para")));
  }
  d.doc->commit_then_renew();
  auto snapshot = d.doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  ASSERT_TRUE(snapshot.has_value());
  TreeDoc imported;
  ok(imported.doc->import_(*snapshot));
  ok(imported.tree.read_locked([&](const TreeReader& reader) {
    std::vector<TreeID> before;
    reader.children(kRoot, before);
    EXPECT_EQ(before, nodes);
    std::size_t kinds = 0;
    for (const TreeID& id : before) {
      ok(reader.meta(id, [&](std::string_view key, const ZorlValue&) { kinds += key == "kind"; }));
    }
    EXPECT_EQ(kinds, nodes.size());
    std::vector<TreeID> after;
    reader.children(kRoot, after);
    EXPECT_EQ(after, nodes);
  }));
}

// What the one-pass reading of a tree's store lists: each map's entries (sorted by key) with
// the node of its id, and each text.
struct OnePassReading {
  std::vector<std::pair<TreeID, std::vector<std::pair<std::string, ZorlValue>>>> metas;
  std::vector<std::pair<ContainerID, std::string>> texts;
};

// Reads the store in one pass, and checks each map and text listed against the lookups of the
// same lock.
OnePassReading read_loaded_and_compare(const TreeHandler& tree) {
  OnePassReading out;
  std::pair<std::size_t, std::size_t> counted{~std::size_t{0}, ~std::size_t{0}};
  ok(tree.read_locked([&](const TreeReader& reader) {
    const TreeReader::LoadedList list = reader.list_loaded();
    counted = {list.maps(), list.texts()};
    reader.read_loaded(
        list, 0, list.size(),
        [&](TreeID id) {
          out.metas.emplace_back(id, std::vector<std::pair<std::string, ZorlValue>>{});
        },
        [&](std::string_view key, const ZorlValue& value) {
          out.metas.back().second.emplace_back(std::string(key), value);
        },
        [&](const ContainerID& id, std::string text) {
          out.texts.emplace_back(id, std::move(text));
        });
    EXPECT_GE(counted.first, out.metas.size());
    EXPECT_GE(counted.second, out.texts.size());
    const auto by_key = [](const auto& x, const auto& y) { return x.first < y.first; };
    for (auto& [id, entries] : out.metas) {
      std::sort(entries.begin(), entries.end(), by_key);
      std::vector<std::pair<std::string, ZorlValue>> looked_up;
      ok(reader.meta(id, [&](std::string_view key, const ZorlValue& value) {
        looked_up.emplace_back(std::string(key), value);
      }));
      std::sort(looked_up.begin(), looked_up.end(), by_key);
      EXPECT_EQ(entries, looked_up) << id.peer << "@" << id.counter;
    }
    for (const auto& [id, text] : out.texts) EXPECT_EQ(text, ok(reader.text(id)));
  }));
  return out;
}

// The one-pass reading gives for every node map and text it lists what the lookups give: every
// one the live document changed, decoded states and stored values read before alike, and in
// a document that imported the snapshot at least what its lookups have read.
TEST(TreeHandler, OnePassReadingOfTheStoreMatchesTheLookups) {
  TreeDoc d;
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID b = ok(d.tree.create(node(a)));
  std::vector<ContainerID> text_ids;
  for (const TreeID n : {a, b}) {
    const MapHandler meta = ok(d.tree.get_meta(n));
    ok(meta.insert("kind", ZorlValue("text")));
    ok(meta.insert("gone", ZorlValue("x")));
    ok(meta.delete_("gone"));
    const Handler text = ok(meta.insert_container("text", Handler(TextHandler::new_detached())));
    ok(text.get_if<TextHandler>()->insert(0, n == a ? "h\u00e9llo" : "",
                                          TextPositionKind::UnicodeChars));
    text_ids.push_back(text.id());
  }
  // Maps that are no node's metadata are left out, however many there are.
  const MapHandler records =
      *d.doc->try_get_map(ContainerID::new_root("records", ContainerType::Map))
           ->get_if<MapHandler>();
  const Handler record = ok(records.insert_container("r", Handler(MapHandler::new_detached())));
  ok(record.get_if<MapHandler>()->insert("kind", ZorlValue("text")));
  d.doc->commit_then_renew();
  const auto listed = [](const OnePassReading& read, TreeID id) {
    return std::any_of(read.metas.begin(), read.metas.end(),
                       [&](const auto& meta) { return meta.first == id; });
  };
  const auto text_listed = [](const OnePassReading& read, const ContainerID& id) {
    return std::any_of(read.texts.begin(), read.texts.end(),
                       [&](const auto& text) { return text.first == id; });
  };

  const OnePassReading live = read_loaded_and_compare(d.tree);
  EXPECT_TRUE(listed(live, a) && listed(live, b));
  EXPECT_EQ(live.metas.size(), 2u);
  for (const ContainerID& id : text_ids) EXPECT_TRUE(text_listed(live, id));

  auto snapshot = d.doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  ASSERT_TRUE(snapshot.has_value());
  TreeDoc imported;
  ok(imported.doc->import_(*snapshot));
  read_loaded_and_compare(imported.tree);
  // Lookups leave every map and text they read at hand for the pass.
  read_locked_nodes(imported.tree, {kRoot}, {a, b});
  const OnePassReading again = read_loaded_and_compare(imported.tree);
  EXPECT_TRUE(listed(again, a) && listed(again, b));
  EXPECT_LE(again.metas.size(), 2u);
  for (const ContainerID& id : text_ids) EXPECT_TRUE(text_listed(again, id));
}

TEST(TreeHandler, NextIdsAreTheTransactionsNextOp) {
  TreeDoc d;
  const TreeID predicted = ok(d.tree.next_tree_id());
  const IdLp idlp = ok(d.tree.next_idlp());
  EXPECT_EQ(idlp.peer, predicted.peer);
  EXPECT_EQ(ok(d.tree.create(kRoot)), predicted);
  EXPECT_EQ(ok(d.tree.next_idlp()).lamport, idlp.lamport + 1);

  const TreeHandler detached = TreeHandler::new_detached();
  EXPECT_EQ(ok(detached.next_tree_id()), (TreeID{kMax, 0}));
  ok(detached.create(kRoot));
  EXPECT_EQ(ok(detached.next_tree_id()), (TreeID{kMax, 1}));
}

TEST(TreeHandler, AttachedDeepValueNestsChildrenWithTheirKeys) {
  TreeDoc d;
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID a1 = ok(d.tree.create(node(a)));
  ok(ok(d.tree.get_meta(a)).insert("kind", ZorlValue("sequence")));
  const std::string a_text = fmt::format("{}@{}", a.counter, a.peer);
  const std::string a1_text = fmt::format("{}@{}", a1.counter, a1.peer);
  const ZorlValue child(ZorlMap{{"id", ZorlValue(a1_text)},
                                {"parent", ZorlValue(a_text)},
                                {"meta", ZorlValue(ZorlMap{})},
                                {"index", ZorlValue(std::int64_t{0})},
                                {"fractional_index", ZorlValue("80")},
                                {"children", ZorlValue(ZorlList{})}});
  const ZorlValue top(ZorlMap{{"id", ZorlValue(a_text)},
                              {"parent", ZorlValue()},
                              {"meta", ZorlValue(ZorlMap{{"kind", ZorlValue("sequence")}})},
                              {"index", ZorlValue(std::int64_t{0})},
                              {"fractional_index", ZorlValue("80")},
                              {"children", ZorlValue(ZorlList{child})}});
  EXPECT_EQ(ok(d.tree.get_deep_value()), ZorlValue(ZorlList{top}));
}

// A tree's value nests two levels (a node's map, its "children" list) per tree level, and a
// peer can make a tree as deep as it likes: its value is built and dropped without recursion,
// from the document that made it and from one that imported its snapshot.
TEST(TreeHandler, DeepTreeValuesAreReadAndDroppedWithoutRecursion) {
  constexpr std::size_t kDepth = 100'000;
  TreeDoc writer;
  TreeParentId parent = kRoot;
  for (std::size_t i = 0; i < kDepth; ++i) parent = node(ok(writer.tree.create(parent)));
  writer.doc->commit_then_renew();
  auto snapshot = writer.doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  ASSERT_TRUE(snapshot.has_value());
  TreeDoc reader;
  ok(reader.doc->import_(*snapshot));

  // The nodes down the only branch, ending at the deepest node's map.
  const auto deepest_node = [](const ZorlValue& value) {
    const ZorlValue* nodes = &value;
    const ZorlMap* last = nullptr;
    std::size_t depth = 0;
    while (!nodes->get_if<zorl_common::ZorlListValue>()->get().empty()) {
      last = &nodes->get_if<zorl_common::ZorlListValue>()
                  ->get()[0]
                  .get_if<zorl_common::ZorlMapValue>()
                  ->get();
      nodes = &last->at("children");
      ++depth;
    }
    return std::make_pair(depth, last);
  };
  for (TreeDoc* d : {&writer, &reader}) {
    SCOPED_TRACE(d == &writer ? "writer" : "reader");
    {
      const ZorlValue value = ok(d->tree.get_value());
      const auto [depth, last] = deepest_node(value);
      EXPECT_EQ(depth, kDepth);
      EXPECT_TRUE(last->at("meta").get_if<ContainerID>() != nullptr);
    }
    {
      const ZorlValue deep = ok(d->tree.get_deep_value());
      const auto [depth, last] = deepest_node(deep);
      EXPECT_EQ(depth, kDepth);
      EXPECT_EQ(last->at("meta"), ZorlValue(ZorlMap{}));
    }
  }
}

// The node list comes in id order, as a detached tree's does, wherever the heap put the state's
// tables: a caller that picks the n-th node (a fuzz input replayed in another binary) picks the
// same one every run.
TEST(TreeHandler, AttachedNodesComeInIdOrderWhereverTheHeapPutsTheTree) {
  for (std::uint32_t layout = 0; layout < 8; ++layout) {
    // Blocks of varied sizes below the mmap threshold move where the documents' tables land.
    std::mt19937 sizes(layout);
    std::vector<std::vector<char>> pad;
    for (std::uint32_t k = 0; k <= layout; ++k) pad.emplace_back(sizes() % 60000 + 1);

    auto a = tests::new_doc(7);
    auto b = tests::new_doc(3);
    const ContainerID id = ContainerID::new_root("quenna", ContainerType::Tree);
    const TreeHandler ta = *a->try_get_tree(id)->get_if<TreeHandler>();
    const TreeHandler tb = *b->try_get_tree(id)->get_if<TreeHandler>();
    std::vector<TreeID> expected;
    for (int i = 0; i < 20; ++i) {
      expected.push_back(ok(ta.create(kRoot)));
      expected.push_back(ok(tb.create(i == 0 ? kRoot : node(expected[expected.size() - 2]))));
    }
    ok(a->import_(*b->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}})));
    ok(ta.delete_(expected[4]));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ok(ta.nodes()), expected) << "layout " << layout;
  }
}

TEST(TreeHandler, DetachedTreeKeepsItsOwnNodes) {
  const TreeHandler tree = TreeHandler::new_detached();
  const TreeID a = ok(tree.create(kRoot));
  const TreeID b = ok(tree.create(kRoot));
  const TreeID c = ok(tree.create(node(a)));
  const TreeID c1 = ok(tree.create(node(c)));
  EXPECT_EQ(a, (TreeID{kMax, 0}));
  EXPECT_EQ(b, (TreeID{kMax, 1}));
  EXPECT_EQ(c, (TreeID{kMax, 2}));
  ok(ok(tree.get_meta(c)).insert("n", ZorlValue(std::int64_t{3})));

  auto entry = [](TreeID id, ZorlValue parent, ZorlValue meta, std::int64_t index) {
    return ZorlValue(ZorlMap{{"id", ZorlValue(fmt::format("{}@{}", id.counter, id.peer))},
                             {"parent", std::move(parent)},
                             {"meta", std::move(meta)},
                             {"index", ZorlValue(index)}});
  };
  const ZorlValue a_text(fmt::format("0@{}", kMax));
  const ZorlValue c_text(fmt::format("2@{}", kMax));
  EXPECT_EQ(
      ok(tree.get_deep_value()),
      ZorlValue(ZorlList{entry(a, ZorlValue(), ZorlValue(ZorlMap{}), 0),
                         entry(b, ZorlValue(), ZorlValue(ZorlMap{}), 1),
                         entry(c, a_text, ZorlValue(ZorlMap{{"n", ZorlValue(std::int64_t{3})}}), 0),
                         entry(c1, c_text, ZorlValue(ZorlMap{}), 0)}));
  EXPECT_EQ(bytes(*ok(tree.get_position_by_tree_id(c))), std::vector<std::uint8_t>{0x80});

  // A delete drops the node; its subtree stays known but unreachable, and counts as deleted.
  ok(tree.delete_(c));
  EXPECT_EQ(ok(tree.children(node(a))), std::vector<TreeID>{});
  EXPECT_EQ(ok(tree.children(node(c))), std::nullopt);
  EXPECT_TRUE(ok(tree.is_node_unexist(c)));
  EXPECT_EQ(err(tree.get_meta(c)), tree_error(ZorlTreeError::TreeNodeNotExist{c}));
  EXPECT_EQ(err(tree.delete_(c)), tree_error(ZorlTreeError::TreeNodeNotExist{c}));
  EXPECT_TRUE(ok(tree.is_node_deleted(c1)));
  EXPECT_FALSE(ok(tree.is_node_deleted(a)));
  EXPECT_EQ(ok(tree.nodes()), (std::vector<TreeID>{a, b, c1}));
  EXPECT_EQ(ok(tree.get_deep_value()).get_if<zorl_common::ZorlListValue>()->size(), 2u);
  // Nothing can be placed under the removed node.
  EXPECT_EQ(err(tree.create(node(c))), tree_error(ZorlTreeError::TreeNodeParentNotFound{c}));
  EXPECT_EQ(err(tree.mov(b, node(c))), tree_error(ZorlTreeError::TreeNodeParentNotFound{c}));
  // Nor under what was below it: b would vanish from the value and from an attach.
  EXPECT_EQ(err(tree.create(node(c1))), tree_error(ZorlTreeError::TreeNodeParentNotFound{c1}));
  EXPECT_EQ(err(tree.mov(b, node(c1))), tree_error(ZorlTreeError::TreeNodeParentNotFound{c1}));
  EXPECT_EQ(ok(tree.children(kRoot)), (std::vector<TreeID>{a, b}));
}

TEST(TreeHandler, AttachingADetachedTreeCreatesFreshNodesBreadthFirst) {
  TreeDoc d;
  const TreeHandler detached = TreeHandler::new_detached();
  const TreeID a = ok(detached.create(kRoot));
  const TreeID a1 = ok(detached.create(node(a)));
  const TreeID b = ok(detached.create(kRoot));
  ok(detached.create(node(a1)));
  ok(ok(detached.get_meta(a1)).insert("title", ZorlValue("first")));
  ok(ok(detached.get_meta(b)).insert("title", ZorlValue("second")));

  const MapHandler root =
      *d.doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->get_if<MapHandler>();
  const zorl_common::Counter start = d.next_counter();
  const Handler attached = ok(root.insert_container("tree", detached));
  const TreeHandler& tree = *attached.get_if<TreeHandler>();
  EXPECT_EQ((*detached.inner().detached())->lock()->attached->id, attached.id());

  const std::vector<TreeID> top = ok(tree.children(kRoot)).value();
  ASSERT_EQ(top.size(), 2u);
  const std::vector<TreeID> under_a = ok(tree.children(node(top[0]))).value();
  ASSERT_EQ(under_a.size(), 1u);
  const std::vector<TreeID> under_a1 = ok(tree.children(node(under_a[0]))).value();
  ASSERT_EQ(under_a1.size(), 1u);
  // Breadth first: a, b, a1, then a1's child; the map insert took the first counter.
  EXPECT_LT(start, top[0].counter);
  EXPECT_LT(top[0].counter, top[1].counter);
  EXPECT_LT(top[1].counter, under_a[0].counter);
  EXPECT_LT(under_a[0].counter, under_a1[0].counter);
  EXPECT_EQ(top[0].peer, d.doc->peer_id());
  EXPECT_LT(ok(tree.get_position_by_tree_id(top[0])), ok(tree.get_position_by_tree_id(top[1])));
  EXPECT_EQ(ok(ok(tree.get_meta(under_a[0])).get("title")), ZorlValue("first"));
  EXPECT_EQ(ok(ok(tree.get_meta(top[1])).get("title")), ZorlValue("second"));

  // Copying the attached tree gives the same shape and metadata under new ids.
  const Handler copy = ok(root.insert_container("copy", attached));
  const TreeHandler& copied = *copy.get_if<TreeHandler>();
  const std::vector<TreeID> copy_top = ok(copied.children(kRoot)).value();
  ASSERT_EQ(copy_top.size(), 2u);
  EXPECT_NE(copy_top[0], top[0]);
  const std::vector<TreeID> copy_a = ok(copied.children(node(copy_top[0]))).value();
  ASSERT_EQ(copy_a.size(), 1u);
  EXPECT_EQ(ok(ok(copied.get_meta(copy_a[0])).get("title")), ZorlValue("first"));
  EXPECT_EQ(ok(copied.children_num(node(copy_a[0]))), 1u);
  EXPECT_EQ(ok(tree.children_num(kRoot)), 2u);
}

TEST(TreeHandler, DeletedNodeComesBackUnderItsOwnIds) {
  TreeDoc d;
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID b = ok(d.tree.create(kRoot));
  const TreeID b1 = ok(d.tree.create(node(b)));
  const TreeID b2 = ok(d.tree.create(node(b)));
  const TreeID c = ok(d.tree.create(kRoot));
  const FractionalIndex b_key = d.key(b);
  const ZorlValue before = ok(d.tree.get_deep_value());

  ok(d.tree.delete_(b));
  EXPECT_TRUE(ok(d.tree.create_at_with_target_for_apply_diff(kRoot, b_key, b)));
  EXPECT_EQ(d.kids(kRoot), (std::vector<TreeID>{a, b, c}));
  EXPECT_EQ(d.kids(node(b)), (std::vector<TreeID>{b1, b2}));
  EXPECT_FALSE(ok(d.tree.is_node_deleted(b2)));
  EXPECT_EQ(ok(d.tree.get_deep_value()), before);
  const zorl_common::Counter start = d.next_counter();
  EXPECT_FALSE(ok(d.tree.create_at_with_target_for_apply_diff(kRoot, b_key, b)));
  EXPECT_EQ(d.next_counter(), start);

  // A node alive elsewhere is moved back instead.
  ok(d.tree.mov(b1, kRoot));
  const FractionalIndex b1_key = ok(d.tree.get_position_by_tree_id(b1)).value();
  ok(d.tree.move_to(b2, node(a), 0));
  EXPECT_TRUE(ok(d.tree.create_at_with_target_for_apply_diff(node(b), b1_key, b1)));
  EXPECT_EQ(d.kids(node(b)), std::vector<TreeID>{b1});

  // Under a deleted parent nothing is put back; an unknown parent node is an error.
  ok(d.tree.delete_(c));
  const TreeID gone = ok(d.tree.create(kRoot));
  ok(d.tree.delete_(gone));
  EXPECT_FALSE(ok(d.tree.create_at_with_target_for_apply_diff(node(c), b_key, gone)));
  const TreeID unknown{5, 5};
  EXPECT_EQ(err(d.tree.create_at_with_target_for_apply_diff(node(unknown), b_key, gone)),
            tree_error(ZorlTreeError::TreeNodeNotExist{unknown}));
}

TEST(TreeHandler, MoveBackForDiffApplication) {
  TreeDoc d;
  const TreeID a = ok(d.tree.create(kRoot));
  const TreeID b = ok(d.tree.create(kRoot));
  const TreeID c = ok(d.tree.create(kRoot));
  const FractionalIndex a_key = d.key(a);
  const zorl_common::Counter start = d.next_counter();
  EXPECT_FALSE(ok(d.tree.move_at_with_target_for_apply_diff(kRoot, a_key, a)));
  EXPECT_EQ(d.next_counter(), start);

  ok(d.tree.mov(a, kRoot));
  ASSERT_EQ(d.kids(kRoot), (std::vector<TreeID>{b, c, a}));
  EXPECT_TRUE(ok(d.tree.move_at_with_target_for_apply_diff(kRoot, a_key, a)));
  EXPECT_EQ(d.kids(kRoot), (std::vector<TreeID>{a, b, c}));
  EXPECT_EQ(bytes(d.key(a)), bytes(a_key));

  // Under a deleted node: nothing; an unknown target: an error.
  ok(d.tree.delete_(c));
  EXPECT_FALSE(ok(d.tree.move_at_with_target_for_apply_diff(node(c), a_key, b)));
  const TreeID unknown{8, 8};
  EXPECT_EQ(err(d.tree.move_at_with_target_for_apply_diff(kRoot, a_key, unknown)),
            tree_error(ZorlTreeError::TreeNodeNotExist{unknown}));
}

// Random creations and moves against a vector per parent, across the 16-child switch of the
// state's child lists.
TEST(TreeHandler, RandomEditsMatchAListModel) {
  for (const Kind& kind : kKinds) {
    const unsigned seed = 20261214;
    SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Fixture f(kind.attached);
    const TreeID p = ok(f.tree.create(kRoot));
    const TreeID q = ok(f.tree.create(kRoot));
    std::vector<TreeID> under_p;
    std::vector<TreeID> under_q;
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    for (int step = 0; step < 300; ++step) {
      const std::size_t what = pick(3);
      if (what == 0 || under_p.size() + under_q.size() < 4) {
        const std::size_t at = pick(under_p.size());
        const TreeID id = ok(f.tree.create_at(node(p), at));
        under_p.insert(under_p.begin() + static_cast<std::ptrdiff_t>(at), id);
      } else {
        // Move a random child of either parent to a random place under either parent.
        std::vector<TreeID>& from =
            (pick(1) == 0 && !under_q.empty()) || under_p.empty() ? under_q : under_p;
        std::vector<TreeID>& to = pick(1) == 0 ? under_p : under_q;
        const std::size_t i = pick(from.size() - 1);
        const TreeID id = from[i];
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(i));
        const std::size_t at = pick(to.size());
        to.insert(to.begin() + static_cast<std::ptrdiff_t>(at), id);
        ok(f.tree.move_to(id, node(&to == &under_p ? p : q), at));
      }
      ASSERT_EQ(f.kids(node(p)), under_p) << "step " << step;
      ASSERT_EQ(f.kids(node(q)), under_q) << "step " << step;
      // Reading one child at a time gives the same list, and nothing past its end.
      for (const auto& [parent, model] : {std::pair{p, &under_p}, std::pair{q, &under_q}}) {
        for (std::size_t i = 0; i < model->size(); ++i) {
          ASSERT_EQ(ok(f.tree.child_at(node(parent), i)), (*model)[i]) << "step " << step;
        }
        ASSERT_EQ(ok(f.tree.child_at(node(parent), model->size())), std::nullopt);
      }
    }
  }
}

// Commits large enough to be cut into pieces hand their op buffer to the next transaction, and
// a small commit after one moves its ops out of the large buffer: whatever buffer the ops went
// through, the history they leave must rebuild the same tree elsewhere.
TEST(TreeHandler, CommitsThroughReusedOpBuffersRebuildTheSameTree) {
  TreeDoc d;
  const auto write_nodes = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const TreeID made = ok(d.tree.create_at(kRoot, 0));
      const MapHandler meta = ok(d.tree.get_meta(made));
      ok(meta.insert("kind", ZorlValue("text")));
      const Handler text = ok(meta.insert_container("text", Handler(TextHandler::new_detached())));
      ok(text.get_if<TextHandler>()->insert(0, "line " + std::to_string(i),
                                            TextPositionKind::UnicodeChars));
    }
  };
  write_nodes(600);
  d.doc->commit_then_renew();
  // A few ops, typing among them, whose joins must survive the move to a list of their own.
  const TreeID typed = ok(d.tree.create_at(kRoot, 0));
  const MapHandler meta = ok(d.tree.get_meta(typed));
  const Handler text = ok(meta.insert_container("text", Handler(TextHandler::new_detached())));
  for (const char* key : {"a", "b", "c"}) {
    const std::size_t at = ok(text.get_if<TextHandler>()->len_unicode());
    ok(text.get_if<TextHandler>()->insert(at, key, TextPositionKind::UnicodeChars));
  }
  d.doc->commit_then_renew();
  write_nodes(300);
  d.doc->commit_then_renew();
  ok(d.tree.delete_(typed));
  d.doc->commit_then_renew();

  for (const auto& mode : {zorl::ExportMode{zorl::ExportMode::Snapshot{}},
                           zorl::ExportMode{zorl::ExportMode::Updates{}}}) {
    auto bytes = d.doc->export_(mode);
    ASSERT_TRUE(bytes.has_value());
    TreeDoc rebuilt;
    ok(rebuilt.doc->import_(*bytes));
    EXPECT_EQ(ok(rebuilt.tree.get_deep_value()), ok(d.tree.get_deep_value()));
    EXPECT_EQ(rebuilt.doc->oplog_vv(), d.doc->oplog_vv());
  }
}

}  // namespace
}  // namespace zorl_internal::handler
