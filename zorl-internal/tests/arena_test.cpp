/*
 * Checks the arena at two levels: ArenaContainers, the bare table whose ids, depths and links the
 * tests read directly, and SharedArena, the locked handle that adds values, text, rollback and
 * operation conversion. Parent links come from registration, from set_parent or from a resolver,
 * and a depth is found by walking them up to a root. FakeResolver counts its calls, which shows
 * what the arena has remembered. Expected stops use death tests, which run the statement in a
 * child process, so the arena in the test stays usable afterwards.
 */
#include "zorl-internal/arena.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zorl-internal/parent.hpp"
#include "zorl-internal/tests/arena_printers.hpp"

namespace zorl_internal::arena {
namespace {

using zorl_common::ContainerType;
using zorl_common::ID;

ContainerID root(const char* name, ContainerType type = ContainerType::Map) {
  return ContainerID::new_root(name, type);
}
// The peer is fixed at 7, so two calls with the same counter and type give equal ids. Tests rely
// on this to look a container up again without keeping its id.
ContainerID normal(std::int32_t counter, ContainerType type = ContainerType::Map) {
  return ContainerID::new_normal(ID{7, counter}, type);
}

// A resolver answering from a fixed table and counting its calls.
struct FakeResolver {
  std::map<std::int32_t, ContainerID> parent_of;  // keyed by a normal id's counter
  // Held by shared pointer so that the resolver handed to the arena and the test's own
  // FakeResolver see the same count.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  // The lambda copies parent_of when function() is called, so entries must be added before that.
  // The counter is shared instead of copied, and calls made later still show up in fake.calls.
  ParentResolver function() const {
    return [table = parent_of, calls = calls](const ContainerID& id) -> std::optional<ContainerID> {
      // Counted before the lookup, so questions that end without an answer are included in the
      // totals the tests compare.
      ++*calls;
      const auto* n = id.as_normal();
      if (n == nullptr) return std::nullopt;
      // Peer and type are ignored here: the counter alone picks the entry. Tests using one
      // resolver must therefore not reuse a counter for containers with different parents.
      auto it = table.find(n->counter);
      if (it == table.end()) return std::nullopt;
      return it->second;
    };
  }
};

// ---- registration ----

TEST(ArenaContainers, RegistersRootsAndNormalsOnce) {
  ArenaContainers table;
  ContainerIdx doc = table.register_container(root("doc"));
  ContainerIdx text = table.register_container(root("body", ContainerType::Text));
  ContainerIdx child = table.register_container(normal(1, ContainerType::List));
  EXPECT_EQ(doc.to_u32(), 0u);
  // The index packs the type above the slot: Text contributes 0x10000000 and slot 1 the low bits.
  // A Map contributes nothing, which is why doc at slot 0 is plain 0.
  EXPECT_EQ(text.to_u32(), 0x10000001u);
  EXPECT_EQ(child, ContainerIdx::from_type_and_slot(ContainerType::List, 2));
  // Registering a known id must hand back its first index and add no row, so the list below still
  // has three ids.
  EXPECT_EQ(table.register_container(root("doc")), doc);
  EXPECT_EQ(table.ids.size(), 3u);

  // Indexed by slot. Depth 0 stands for not known yet, so the two roots start at 1 and the normal
  // container, which has no link so far, stays at 0.
  EXPECT_EQ(table.depth, (std::vector<std::uint16_t>{1, 1, 0}));
  EXPECT_EQ(table.root_named, (std::vector<ContainerIdx>{doc, text}));
  EXPECT_EQ(table.plain_roots, (std::vector<ContainerIdx>{doc, text}));
  // A key that maps to nullopt says the container is known to have no parent. An absent key, as
  // for child below, says that the link is not known. The two must not be mixed up.
  ASSERT_TRUE(table.parents.contains(doc));
  EXPECT_EQ(table.parents.at(doc), std::nullopt);
  EXPECT_FALSE(table.parents.contains(child));
}

// A mergeable id carries its parent's id, so registering the child pulls the parent into the table
// as well. The child takes its slot first: "other" gets 0, the child 1 and the parent 2.
TEST(ArenaContainers, MergeableChildRegistersItsParentAfterItself) {
  struct Case {
    const char* name;
    ContainerID parent;
    std::uint16_t child_depth;
  };
  const Case cases[] = {
      {"parent is a plain root", root("doc"), 2},
      {"parent is a normal map of unknown depth", normal(4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaContainers table;
    table.register_container(root("other", ContainerType::Text));
    ContainerID id = ContainerID::new_mergeable(c.parent, "k", ContainerType::Text);
    ContainerIdx child = table.register_container(id);
    ASSERT_EQ(table.ids.size(), 3u);
    EXPECT_EQ(child.to_index(), 1u);
    ContainerIdx parent = table.idx_by_id.at(c.parent);
    EXPECT_EQ(parent.to_index(), 2u);
    EXPECT_EQ(table.parents.at(child), parent);
    // The child's depth is its parent's plus one when that is known: doc has 1, so the child has
    // 2. The normal map has depth 0, meaning unknown, and the child must stay at 0 instead of
    // becoming 1.
    EXPECT_EQ(table.depth[1], c.child_depth);
    // The child is root-named but not a plain root.
    EXPECT_EQ(table.root_named.size(), c.parent.is_root() ? 3u : 2u);
    // The root "other" is part of both counts. With doc as parent the plain roots are other and
    // doc; with a normal parent just other is left.
    EXPECT_EQ(table.plain_roots.size(), c.parent.is_root() ? 2u : 1u);
  }
}

TEST(ArenaContainers, NestedMergeableChildrenLinkUpTheChain) {
  ArenaContainers table;
  ContainerID outer = ContainerID::new_mergeable(root("doc"), "a", ContainerType::Map);
  ContainerID inner = ContainerID::new_mergeable(outer, "b", ContainerType::List);
  // One registration fills three slots, from the inside out: inner 0, outer 1, doc 2. Because
  // depths are listed by slot, the expected vector below reads 3, 2, 1.
  ContainerIdx inner_idx = table.register_container(inner);
  ContainerIdx outer_idx = table.idx_by_id.at(outer);
  ContainerIdx doc_idx = table.idx_by_id.at(root("doc"));
  EXPECT_EQ(inner_idx.to_index(), 0u);
  EXPECT_EQ(outer_idx.to_index(), 1u);
  EXPECT_EQ(doc_idx.to_index(), 2u);
  EXPECT_EQ(table.parents.at(inner_idx), outer_idx);
  EXPECT_EQ(table.parents.at(outer_idx), doc_idx);
  EXPECT_EQ(table.depth, (std::vector<std::uint16_t>{3, 2, 1}));
}

// ---- links and depths ----

TEST(ArenaContainers, DepthFollowsLinksOnceTheyAreKnown) {
  ArenaContainers table;
  ContainerIdx doc = table.register_container(root("doc"));
  ContainerIdx a = table.register_container(normal(1));
  ContainerIdx b = table.register_container(normal(2));

  // No link and no resolver: not known, and nothing is recorded.
  EXPECT_EQ(table.get_depth(b), std::nullopt);
  EXPECT_EQ(table.depth[b.to_index()], 0);

  table.set_parent(b, a);  // a's depth is not known yet
  EXPECT_EQ(table.depth[b.to_index()], 0);
  EXPECT_EQ(table.get_depth(b), std::nullopt);

  table.set_parent(a, doc);
  EXPECT_EQ(table.depth[a.to_index()], 2);
  // b was linked before a's depth was known; asking fills it in.
  EXPECT_EQ(table.depth[b.to_index()], 0);
  // The walk goes from b to a, finds the stored depth 2 and adds one. The result is written back
  // to b's slot, which the next line checks.
  EXPECT_EQ(table.get_depth(b), 3);
  EXPECT_EQ(table.depth[b.to_index()], 3);

  // Relinking recomputes the child alone; a root mark gives depth 1.
  table.set_parent(a, std::nullopt);
  EXPECT_EQ(table.depth[a.to_index()], 1);
  EXPECT_EQ(table.depth[b.to_index()], 3);
}

// Follows a chain that exists just in the resolver: 3 is a child of 2, and 2 a child of the root
// doc. A depth query may register the ids it meets and store their depths, but it leaves the
// parent links alone.
TEST(ArenaContainers, DepthAsksTheResolverAndRecordsNoLinks) {
  ArenaContainers table;
  ContainerIdx c = table.register_container(normal(3));
  FakeResolver fake;
  fake.parent_of.emplace(3, normal(2));
  fake.parent_of.emplace(2, root("doc"));
  table.parent_resolver = std::make_shared<const ParentResolver>(fake.function());

  EXPECT_EQ(table.get_depth(c), 3);
  // One call for container 3 and one for container 2. The plain root doc ends the walk without a
  // question, since its depth of 1 is known from registration.
  EXPECT_EQ(*fake.calls, 2);
  // The test never registered normal(2); the walk did so when the resolver named it. The at()
  // would throw if it had not.
  ContainerIdx b = table.idx_by_id.at(normal(2));
  EXPECT_EQ(table.depth[b.to_index()], 2);
  EXPECT_FALSE(table.parents.contains(c));
  EXPECT_FALSE(table.parents.contains(b));
  // Remembered: no further calls.
  EXPECT_EQ(table.get_depth(c), 3);
  EXPECT_EQ(*fake.calls, 2);

  // A chain that ends without an answer stays unknown.
  ContainerIdx lost = table.register_container(normal(9));
  EXPECT_EQ(table.get_depth(lost), std::nullopt);
  EXPECT_EQ(table.depth[lost.to_index()], 0);
}

// Two containers that name each other have no root above them. The query has to notice this and
// answer nullopt, both for recorded links and for a loop that comes from resolver answers; merely
// following the links would never end.
TEST(ArenaContainers, LoopingLinksGiveNoDepth) {
  ArenaContainers table;
  ContainerIdx a = table.register_container(normal(1));
  ContainerIdx b = table.register_container(normal(2));
  table.set_parent(a, b);
  table.set_parent(b, a);
  EXPECT_EQ(table.get_depth(a), std::nullopt);

  ArenaContainers resolved;
  ContainerIdx c = resolved.register_container(normal(3));
  FakeResolver fake;
  fake.parent_of.emplace(3, normal(4));
  fake.parent_of.emplace(4, normal(3));
  resolved.parent_resolver = std::make_shared<const ParentResolver>(fake.function());
  EXPECT_EQ(resolved.get_depth(c), std::nullopt);
}

TEST(ArenaContainers, DeepChainsWalkWithoutRecursionAndSaturate) {
  ArenaContainers table;
  ContainerIdx top = table.register_container(root("doc"));
  std::vector<ContainerIdx> chain;
  // 70000 links are more than a 16-bit depth can hold, and deep enough that a walk recursing once
  // per link would put the stack at risk.
  for (int i = 0; i < 70000; ++i) chain.push_back(table.register_container(normal(i)));
  // Linked bottom-up, so no depth is known until the walk.
  for (std::size_t i = chain.size(); i-- > 1;) table.set_parent(chain[i], chain[i - 1]);
  table.set_parent(chain[0], top);
  // doc has depth 1 and chain[0] has 2, so chain[i] has i + 2 and chain[100] has 102.
  EXPECT_EQ(table.get_depth(chain[100]), 102);
  // The last container sits at 69999 + 2 = 70001. That does not fit std::uint16_t, so the depth
  // stays at the maximum of 65535 instead of wrapping round to 4465.
  EXPECT_EQ(table.get_depth(chain.back()), 65535);
}

TEST(ArenaContainers, SlotsBeyondTheTableStop) {
  ArenaContainers table;
  ContainerIdx doc = table.register_container(root("doc"));
  // The table has one row, so slot 5 points past its end. An index can be built without being
  // registered, and the table must stop on it, not read out of bounds.
  ContainerIdx missing = ContainerIdx::from_type_and_slot(ContainerType::Map, 5);
  EXPECT_DEATH(table.set_parent(missing, doc), "beyond");
  EXPECT_DEATH(table.get_depth(missing), "beyond");
}

// ---- the shared handle ----

TEST(SharedArena, GetParentUsesLinksThenTheResolver) {
  SharedArena arena;
  ContainerIdx doc = arena.register_container(root("doc"));
  ContainerIdx other = arena.register_container(root("other"));
  ContainerIdx child = arena.register_container(normal(1));

  // A plain root has no parent, whatever was recorded for it.
  arena.set_parent(other, doc);
  EXPECT_EQ(arena.get_parent(other), std::nullopt);

  FakeResolver fake;
  fake.parent_of.emplace(1, normal(2));
  fake.parent_of.emplace(2, root("doc"));
  arena.set_parent_resolver(fake.function());

  // The resolver answers with an id, which the arena registers so that it can return an index.
  // normal(2) was not registered before this call.
  std::optional<ContainerIdx> parent = arena.get_parent(child);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(arena.idx_to_id(*parent), normal(2));
  EXPECT_EQ(arena.get_container_id(*parent), normal(2));
  // Just the direct parent is asked for. The grandparent stays unresolved until the depth query
  // below.
  EXPECT_EQ(*fake.calls, 1);
  // Recorded: asking again does not call the resolver.
  EXPECT_EQ(arena.get_parent(child), parent);
  EXPECT_EQ(*fake.calls, 1);
  // The link from child to normal(2) is recorded by now, so the walk asks the resolver once more,
  // for normal(2), and reaches doc: 1 + 1 + 1 = 3.
  EXPECT_EQ(arena.get_depth(child), 3);

  // A container recorded as a root answers nothing without asking.
  arena.set_parent(*parent, std::nullopt);
  EXPECT_EQ(arena.get_parent(*parent), std::nullopt);
  EXPECT_EQ(*fake.calls, 2);  // the depth query above asked for normal(2)'s parent
}

TEST(SharedArena, MissingParentWithNoAnswerStops) {
  SharedArena arena;
  ContainerIdx child = arena.register_container(normal(1));
  EXPECT_DEATH(arena.get_parent(child), "InternalError: Parent is not registered");
  // An empty table answers nullopt to every question, so having a resolver that does not know the
  // parent ends in the same stop as having no resolver.
  arena.set_parent_resolver(FakeResolver{}.function());
  EXPECT_DEATH(arena.get_parent(child), "InternalError: Parent is not registered");
  EXPECT_DEATH(arena.get_parent(ContainerIdx::from_type_and_slot(ContainerType::Map, 9)), "beyond");
  // Plain lookups are tolerant where get_parent is not: the slot that stopped the process above
  // gives nullopt here, and so does an id that was never registered.
  EXPECT_EQ(arena.idx_to_id(ContainerIdx::from_type_and_slot(ContainerType::Map, 9)), std::nullopt);
  EXPECT_EQ(arena.id_to_idx(normal(5)), std::nullopt);
}

// Walks over links from outside ask without stopping: a link nobody can tell is told apart from
// a root.
TEST(SharedArena, TryGetParentTellsAnUnknownLinkFromARoot) {
  using Link = std::optional<std::optional<ContainerIdx>>;
  SharedArena arena;
  const ContainerIdx doc = arena.register_container(root("doc"));
  const ContainerIdx known = arena.register_container(normal(1));
  arena.set_parent(known, doc);
  const ContainerIdx resolved = arena.register_container(normal(2));
  const ContainerIdx unknown = arena.register_container(normal(3));
  const ContainerIdx recorded_root = arena.register_container(normal(4));
  arena.set_parent(recorded_root, std::nullopt);
  FakeResolver fake;
  fake.parent_of.emplace(2, normal(1));
  arena.set_parent_resolver(fake.function());

  const struct {
    const char* name;
    ContainerIdx idx;
    // An empty outer optional means the link is unknown; an empty inner one means the container is
    // a root. The cases spell out the inner type for roots because Link(std::nullopt) would build
    // an empty outer optional, the opposite answer.
    Link link;
  } cases[] = {
      {"plain root", doc, Link(std::optional<ContainerIdx>())},
      {"recorded link", known, Link(doc)},
      {"link from the resolver", resolved, Link(known)},
      {"nobody can tell", unknown, Link()},
      {"recorded as a root", recorded_root, Link(std::optional<ContainerIdx>())},
  };
  for (const auto& c : cases) EXPECT_EQ(arena.try_get_parent(c.idx), c.link) << c.name;
  // The resolver's answer was recorded; the unanswered link stays unrecorded, to be asked again.
  EXPECT_EQ(arena.recorded_parent(resolved), Link(known));
  EXPECT_EQ(arena.recorded_parent(unknown), Link());
  EXPECT_EQ(arena.get_depth(unknown), std::nullopt);
}

// The resolver runs while the depth query holds the table lock. An exception that leaves it there
// must reach the caller and mark the lock as poisoned, so that later table access stops instead of
// using a half-finished table.
TEST(SharedArena, ResolverFailureUnderTheTableLockPoisonsIt) {
  SharedArena arena;
  ContainerIdx child = arena.register_container(normal(1));
  arena.set_parent_resolver(
      [](const ContainerID&) -> std::optional<ContainerID> { throw std::runtime_error("boom"); });
  EXPECT_THROW(arena.get_depth(child), std::runtime_error);
  EXPECT_DEATH(arena.id_to_idx(normal(1)), "poisoned rwlock");
  // The other locks are independent.
  EXPECT_EQ(arena.alloc_values(std::vector<ZorlValue>{1}).end, 1u);
}

TEST(SharedArena, RegisterContainerAndParentLink) {
  SharedArena arena;
  ContainerIdx doc = arena.register_container(root("doc"));
  // Registers and links in one step, so no resolver is needed afterwards: the parent query finds
  // the recorded link and the depth is doc's 1 plus one.
  ContainerIdx child = parent::register_container_and_parent_link(arena, doc, normal(3));
  EXPECT_EQ(arena.id_to_idx(normal(3)), child);
  EXPECT_EQ(arena.get_parent(child), doc);
  EXPECT_EQ(arena.get_depth(child), 2);
}

TEST(SharedArena, StoresValues) {
  SharedArena arena;
  // Storing nothing is allowed and gives an empty range at the current end, here 0..0. The next
  // allocation therefore starts at 0 as well.
  EXPECT_EQ(arena.alloc_values(std::vector<ZorlValue>{}), (SliceRange{0, 0}));
  std::vector<ZorlValue> values{ZorlValue(1), ZorlValue("two"), ZorlValue(3.0)};
  EXPECT_EQ(arena.alloc_values(std::span<const ZorlValue>(values)), (SliceRange{0, 3}));
  EXPECT_EQ(arena.alloc_values(std::vector<ZorlValue>{true}), (SliceRange{3, 4}));
  EXPECT_EQ(arena.get_value(1), ZorlValue("two"));
  // Four values are stored by now, at 0 to 3, so 4 is the first index past the end. A single read
  // answers nullopt there, whereas a range read past the end stops.
  EXPECT_EQ(arena.get_value(4), std::nullopt);
  EXPECT_EQ(arena.get_values(SliceRange{1, 3}), (std::vector<ZorlValue>{"two", 3.0}));
  // A range end is exclusive and may equal the number of values, so 4..4 is valid and empty, while
  // 2..5 below goes one too far.
  EXPECT_TRUE(arena.get_values(4, 4).empty());
  EXPECT_DEATH(arena.get_values(2, 1), "start <= end");
  EXPECT_DEATH(arena.get_values(2, 5), "end <=");
}

TEST(SharedArena, ImportIsAllowedUntilValuesOrTextAreStored) {
  SharedArena with_value;
  with_value.register_container(root("doc"));
  with_value.register_container(normal(1));
  EXPECT_TRUE(with_value.can_import_snapshot());
  // A default-constructed value counts as stored: it is the number of values that matters, not
  // what they hold. The two containers registered before had no such effect.
  with_value.alloc_values(std::vector<ZorlValue>{ZorlValue()});
  EXPECT_FALSE(with_value.can_import_snapshot());

  SharedArena with_text;
  ArenaCheckpoint empty = with_text.checkpoint_for_rollback();
  // Taken while nothing is stored, so the rollback at the end removes the "x" and makes an import
  // possible again.
  with_text.alloc_str_with_slice("");
  EXPECT_TRUE(with_text.can_import_snapshot());
  with_text.alloc_str_with_slice("x");
  EXPECT_FALSE(with_text.can_import_snapshot());
  with_text.rollback(empty);
  EXPECT_TRUE(with_text.can_import_snapshot());
}

// ---- rollback ----

TEST(SharedArena, RollbackReturnsToTheCheckpoint) {
  // Slots used below: doc 0, kept 1, then after the checkpoint gone 2, the mergeable child 3 and
  // late 4. Rolling back cuts slots 2 to 4, together with the values and the text added after the
  // checkpoint.
  SharedArena arena;
  ContainerIdx doc = arena.register_container(root("doc"));
  ContainerIdx kept = arena.register_container(normal(1));
  arena.alloc_values(std::vector<ZorlValue>{1, 2});
  arena.alloc_str_with_slice("héllo");
  ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();

  ContainerIdx gone = arena.register_container(normal(2));
  arena.register_container(ContainerID::new_mergeable(root("doc"), "m", ContainerType::List));
  arena.register_container(root("late"));
  arena.set_parent(kept, doc);   // both survive: the link stays
  arena.set_parent(gone, kept);  // child is cut
  arena.alloc_values(std::vector<ZorlValue>{3});
  // Both slices are taken before the rollback and read after it. The arena may forget this text,
  // but it must not free or overwrite bytes that a slice still refers to.
  AllocatedStr late_text = arena.alloc_str_with_slice(std::string(400, 'z'));
  SharedByteSlice early_text = arena.slice_by_unicode(0, 5);

  arena.rollback(checkpoint);

  EXPECT_EQ(arena.id_to_idx(normal(2)), std::nullopt);
  EXPECT_EQ(arena.id_to_idx(root("late")), std::nullopt);
  EXPECT_EQ(arena.idx_to_id(gone), std::nullopt);
  EXPECT_EQ(arena.id_to_idx(normal(1)), kept);
  // The next registration takes the first free slot.
  EXPECT_EQ(arena.register_container(root("new")).to_index(), 2u);
  EXPECT_EQ(arena.get_parent(kept), doc);
  EXPECT_EQ(arena.get_depth(kept), 2);

  EXPECT_EQ(arena.get_value(1), ZorlValue(2));
  EXPECT_EQ(arena.get_value(2), std::nullopt);

  EXPECT_EQ(late_text.slice.as_str(), std::string(400, 'z'));
  EXPECT_EQ(early_text.as_str(), "héllo");
  AllocatedStr next = arena.alloc_str_with_slice("!");
  // Text is counted in two units: "héllo" is 5 Unicode scalars but 6 bytes, because é takes two
  // bytes in UTF-8. The next string thus starts at scalar 5 and at byte 6.
  EXPECT_EQ(next.unicode_start, 5u);
  EXPECT_EQ(next.slice.start(), 6u);
  EXPECT_EQ(arena.slice_by_unicode(0, 6).as_str(), "héllo!");
  EXPECT_DEATH(arena.slice_by_unicode(0, 7), "beyond");

  // A surviving child loses its link when the parent is cut: the next query asks the resolver.
  arena.rollback(checkpoint);
  // The rollback just above reuses a checkpoint that already served once. It leaves two
  // containers, so orphan takes slot 2, and the new checkpoint keeps orphan but not the parent
  // registered after it.
  ContainerIdx orphan = arena.register_container(normal(3));
  ArenaCheckpoint before_parent = arena.checkpoint_for_rollback();
  ContainerIdx cut_parent = arena.register_container(normal(4));
  arena.set_parent(orphan, cut_parent);
  arena.rollback(before_parent);
  FakeResolver fake;
  fake.parent_of.emplace(3, root("doc"));
  arena.set_parent_resolver(fake.function());
  EXPECT_EQ(arena.get_parent(orphan), doc);
  EXPECT_EQ(*fake.calls, 1);
}

// The id index keeps only slot numbers and hashes through the id list: registrations past
// many growths of the index, rollbacks of a part and registering again must keep every id's
// index, against a hash map of the ids themselves.
TEST(SharedArena, IdIndexFollowsRegistrationsAndRollbacks) {
  // A fixed seed makes a failing sequence repeatable, and the trace prints it with a failure.
  const std::uint32_t seed = 11;
  std::mt19937 rng(seed);
  SCOPED_TRACE(fmt::format("seed {}", seed));
  SharedArena arena;
  zorl_common::FxHashMap<ContainerID, ContainerIdx> model;
  const auto register_some = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // Drawing thousands of times from 6000 numbers gives many repeats, so both new registrations
      // and lookups of known ids are exercised.
      const auto n = static_cast<std::int32_t>(rng() % 6000);
      const ContainerID id = rng() % 4 == 0
                                 ? root(fmt::format("r{}", n).c_str(), ContainerType::List)
                                 : normal(n, ContainerType::Text);
      const ContainerIdx idx = arena.register_container(id);
      const auto [known, fresh] = model.emplace(id, idx);
      if (!fresh) {
        // A repeated id must get the index it had before. ASSERT returns from the lambda alone, so
        // the rest of the test still runs after a failure here.
        ASSERT_EQ(known->second, idx);
      }
      ASSERT_EQ(arena.idx_to_id(idx), id);
    }
  };
  register_some(3000);
  for (int round = 0; round < 3; ++round) {
    ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();
    // The model as it stood at the checkpoint. It has to be copied before the next registrations,
    // because it decides below which ids must survive.
    const zorl_common::FxHashMap<ContainerID, ContainerIdx> before = model;
    register_some(2000);
    arena.rollback(checkpoint);
    // The model still holds the ids added after the checkpoint. Those must be gone, while the ids
    // in before must keep the exact index they had; checking both sides catches stale entries as
    // well as lost ones.
    for (const auto& [id, idx] : model) {
      ASSERT_EQ(arena.id_to_idx(id), before.contains(id) ? std::optional(idx) : std::nullopt);
    }
    model = before;
    // Registers into the slots that the rollback freed, so an index entry left over from a cut id
    // would now lead to the wrong container.
    register_some(500);
  }
  for (const auto& [id, idx] : model) ASSERT_EQ(arena.id_to_idx(id), idx);
}

TEST(SharedArena, RollbackToAnArenaWithoutTextStartsAFreshTextArena) {
  SharedArena arena;
  ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();
  AllocatedStr held = arena.alloc_str_with_slice("held elsewhere");
  arena.rollback(checkpoint);
  EXPECT_EQ(held.slice.as_str(), "held elsewhere");
  // With no text stored, a slice request gives an empty slice. An arena that holds text stops
  // instead when the range goes past its end, as the rollback test above shows.
  EXPECT_TRUE(arena.slice_by_unicode(0, 3).empty());
  AllocatedStr fresh = arena.alloc_str_with_slice("ab");
  EXPECT_EQ(fresh.slice.start(), 0u);
  EXPECT_EQ(fresh.unicode_start, 0u);
  EXPECT_EQ(fresh.unicode_end, 2u);
  // The old slice keeps its own block alive. The new text must go to another one, or writing "ab"
  // from byte 0 would overwrite what held still shows.
  EXPECT_FALSE(held.slice.same_block(fresh.slice));
}

TEST(SharedArena, RollbackPastTheTableStops) {
  SharedArena arena;
  arena.register_container(root("doc"));
  ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();
  SharedArena other;
  // The checkpoint expects one container and other has none. Rolling back can cut the table but
  // not grow it, so this must stop.
  EXPECT_DEATH(other.rollback(checkpoint), "rollback");
}

// ---- operations ----

TEST(SharedArena, ConvertsRawOperations) {
  using namespace op::content;
  SharedArena arena;
  ContainerIdx list = arena.register_container(normal(1, ContainerType::List));

  // Passed as a span, so the vector has to outlive the conversion. The arena then keeps its own
  // values, and the operation refers to them by range alone.
  std::vector<ZorlValue> borrowed{ZorlValue(5)};
  op::Op values = arena.inner_convert_op(
      {ListOp{ListOp::Insert{RawValues{std::span<const ZorlValue>(borrowed)}, 3}}}, 1, 10, 0, list);
  EXPECT_EQ(values.counter, 10);
  EXPECT_EQ(values.container, list);
  const auto& insert = std::get<InnerListOp::Insert>(std::get<InnerListOp>(values.content.v).v);
  EXPECT_EQ(insert.slice, (SliceRange{0, 1}));
  EXPECT_EQ(insert.pos, 3u);
  op::Op owned = arena.inner_convert_op(
      {ListOp{ListOp::Insert{RawValues{std::vector<ZorlValue>{"a", "b"}}, 0}}}, 1, 11, 0, list);
  EXPECT_EQ(std::get<InnerListOp::Insert>(std::get<InnerListOp>(owned.content.v).v).slice,
            (SliceRange{1, 3}));
  EXPECT_EQ(arena.get_values(0, 3), (std::vector<ZorlValue>{5, "a", "b"}));

  // Puts two scalars into the text arena first, so that the insert below starts at 2 and a start
  // position wrongly left at 0 would show.
  arena.alloc_str_with_slice("ab");
  // The string has two scalars in five bytes, one for x and four for the emoji. The length passed
  // along and kept in the operation counts scalars.
  op::Op text = arena.inner_convert_op(
      {ListOp{ListOp::Insert{RawStr{std::string("x\U0001F600"), 2}, 4}}}, 1, 12, 0, list);
  const auto& ins_text = std::get<InnerListOp::InsertText>(std::get<InnerListOp>(text.content.v).v);
  EXPECT_EQ(ins_text.slice.as_str(), "x\U0001F600");
  EXPECT_EQ(ins_text.unicode_start, 2u);
  EXPECT_EQ(ins_text.unicode_len, 2u);
  EXPECT_EQ(ins_text.pos, 4u);

  op::Op deleted =
      arena.inner_convert_op({ListOp{InnerListOp::Delete{{ID{2, 5}, {7, -3}}}}}, 1, 13, 0, list);
  EXPECT_EQ(std::get<InnerListOp::Delete>(std::get<InnerListOp>(deleted.content.v).v).span,
            (DeleteSpanWithId{ID{2, 5}, {7, -3}}));

  op::Op map = arena.inner_convert_op({MapSet{"k", ZorlValue(1)}}, 1, 14, 0, list);
  EXPECT_EQ(std::get<MapSet>(map.content.v).key, zorl_common::InternalString("k"));

  auto tree = std::make_shared<const TreeOp>(TreeOp{TreeOp::Kind::Delete, {1, 2}, {}, {}});
  op::Op tree_op = arena.inner_convert_op({tree}, 1, 15, 0, list);
  // Compares pointers: the converted operation shares the caller's tree operation instead of
  // copying it.
  EXPECT_EQ(std::get<std::shared_ptr<const TreeOp>>(tree_op.content.v), tree);

  op::Op counter = arena.inner_convert_op({CounterIncrement{2.5}}, 1, 16, 0, list);
  EXPECT_EQ(std::get<FutureInnerContent::Counter>(std::get<FutureInnerContent>(counter.content.v).v)
                .value,
            2.5);
  op::Op unknown = arena.inner_convert_op({UnknownContent{-4, {1, 2, 3}}}, 1, 17, 0, list);
  const auto& future =
      std::get<FutureInnerContent::Unknown>(std::get<FutureInnerContent>(unknown.content.v).v);
  EXPECT_EQ(future.prop, -4);
  EXPECT_EQ(*future.value, (EncodedValue{1, 2, 3}));
}

// ---- threads ----

TEST(SharedArena, ConcurrentRegistrationAgreesOnIndices) {
  SharedArena arena;
  ContainerIdx doc = arena.register_container(root("doc"));
  constexpr int kThreads = 4;
  constexpr int kIds = 300;
  FakeResolver fake;
  // Gives ids 0 to 299 the same parent. The ids from 100000 up are not in this table; their links
  // are recorded by the helper in the loop.
  for (int i = 0; i < kIds; ++i) fake.parent_of.emplace(i, root("doc"));
  arena.set_parent_resolver(fake.function());

  // Sized before the threads start, so that each writes to its own row and no lock is needed
  // around the results.
  std::vector<std::vector<ContainerIdx>> seen(kThreads, std::vector<ContainerIdx>(kIds));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kIds; ++k) {
        // Each thread walks the ids in its own order.
        int i = t % 2 == 0 ? k : kIds - 1 - k;
        ContainerIdx idx = arena.register_container(normal(i, ContainerType::Text));
        seen[t][i] = idx;
        // Every third id also gets a linked child. The four threads do this for the same ids, so
        // the helper must be harmless when repeated at the same time.
        if (i % 3 == 0) {
          parent::register_container_and_parent_link(arena, idx,
                                                     normal(i + 100000, ContainerType::List));
        }
        EXPECT_EQ(arena.get_parent(idx), doc);
        EXPECT_EQ(arena.get_depth(idx), 2);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Counts the multiples of 3 from 0 to 297: (300 + 2) / 3 = 100. With doc and the 300 ids that
  // makes 401 slots.
  const int linked = (kIds + 2) / 3;
  std::vector<bool> used(1 + kIds + linked, false);
  for (int i = 0; i < kIds; ++i) {
    ContainerIdx idx = seen[0][i];
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], idx);
    EXPECT_EQ(arena.idx_to_id(idx), normal(i, ContainerType::Text));
    // An ASSERT because the next lines index used with this slot. The flag then proves that no two
    // ids share one.
    ASSERT_LT(idx.to_index(), used.size());
    EXPECT_FALSE(used[idx.to_index()]);
    used[idx.to_index()] = true;
  }
  // Slot 401 is the first one past the expected end. If two threads had both added the same id,
  // the table would be longer and this slot would be taken.
  EXPECT_EQ(
      arena.idx_to_id(ContainerIdx::from_type_and_slot(ContainerType::Map, 1 + kIds + linked)),
      std::nullopt);
  for (int i = 0; i < kIds; i += 3) {
    auto child = arena.id_to_idx(normal(i + 100000, ContainerType::List));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(arena.get_parent(*child), seen[0][i]);
    EXPECT_EQ(arena.get_depth(*child), 3);
  }
}

}  // namespace
}  // namespace zorl_internal::arena
