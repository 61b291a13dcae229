// The change store and the op log over the engine's own block format (the other store tests run
// on a stand-in codec): blocks really written, stored, read back and parsed.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zorl-internal/oplog.hpp"
#include "zorl-internal/oplog/change_store.hpp"

namespace zorl_internal::oplog {
namespace {

using change_store::ChangeStore;
using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using op::Op;
using zorl_common::Bytes;
using zorl_common::ContainerID;
using zorl_common::ContainerType;

// Feeds hand-built typing changes to the change store and the op log, then checks what their
// lookups return. Tests insert the changes of a peer in counter order, since each one names the op
// before it. The stores, the log and the changes share one arena, because ops refer to the text
// container by the index registered there.
class RealBlockStoreTest : public ::testing::Test {
 protected:
  arena::SharedArena arena;
  ContainerIdx text = arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(1000);

  // Inserts at a position equal to the counter, so one peer's changes append to each other. The
  // length is counted in Unicode characters, not bytes: "ß😀" makes a change of 2 ops.
  Change typed(PeerID peer, Counter counter, Lamport lamport, const std::string& s) const {
    const auto allocated = arena.alloc_str_with_slice(s);
    const InnerListOp::InsertText insert{allocated.slice, allocated.unicode_start,
                                         allocated.unicode_end - allocated.unicode_start,
                                         static_cast<std::uint32_t>(counter)};
    Change change;
    change.id = ID{peer, counter};
    change.lamport = lamport;
    // A peer's first change gets no deps, so peers built here are concurrent with each other.
    if (counter > 0) change.deps = Frontiers(ID{peer, counter - 1});
    change.timestamp = 1000 + counter;
    change.commit_msg = std::make_shared<const std::string>(fmt::format("c{}", counter));
    change.ops.push(Op{counter, text, {InnerListOp{insert}}});
    return change;
  }

  // One line per change, so a failed comparison shows which change differs. Deps, timestamps and
  // text are left out.
  static std::vector<std::string> summaries(const ChangeStore& store) {
    std::vector<std::string> out;
    store.visit_all_changes([&](const Change& c) {
      out.push_back(fmt::format("{}@{} lamport {} len {} ops {} msg {}", c.id.peer, c.id.counter,
                                c.lamport, c.atom_len(), c.ops.size(),
                                c.commit_msg ? *c.commit_msg : ""));
    });
    return out;
  }
};

TEST_F(RealBlockStoreTest, StoredHistoryRoundTripsThroughEncodedBlocks) {
  ChangeStore store = ChangeStore::new_mem(arena, interval);
  store.insert_change_inner(typed(1, 0, 0, "hello"), true, true);
  store.insert_change_inner(typed(1, 5, 5, " world"), true, true);
  store.insert_change_inner(typed(2, 0, 11, "ß😀"), true, true);
  // The version vector holds exclusive ends (5 + 6 = 11 for peer 1), the frontiers the last
  // counters, 10 and 1. Both peers are heads as neither depends on the other.
  const VersionVector vv{{1, 11}, {2, 2}};
  const Frontiers frontiers{ID{1, 10}, ID{2, 1}};
  const Bytes bytes = store.encode_all(vv, frontiers);

  ChangeStore loaded = ChangeStore::new_mem(arena, interval);
  auto imported = loaded.import_all(bytes);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->vv, vv);
  EXPECT_EQ(imported->frontiers, frontiers);
  EXPECT_EQ(summaries(loaded), summaries(store));
  ASSERT_TRUE(loaded.get_change(ID{1, 7}));
  // Counter 7 lies inside " world", which covers 5 to 10, so the change starting at 5 is found.
  EXPECT_EQ(loaded.get_change(ID{1, 7})->change().id, (ID{1, 5}));
  // Peer 2's change spans lamports 11 and 12.
  EXPECT_EQ(loaded.get_change_by_lamport_lte(2, 12)->change().id, (ID{2, 0}));
}

TEST_F(RealBlockStoreTest, OpLogFindsOpsOfItsChanges) {
  OpLog oplog(arena, interval);
  oplog.insert_new_change(typed(1, 0, 0, "abc"), false);
  oplog.insert_new_change(typed(1, 3, 3, "de"), false);
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{1, 5}}));
  auto op = oplog.get_op_that_includes(ID{1, 4});
  ASSERT_TRUE(op);
  // The op "de" covers counters 3 and 4.
  EXPECT_EQ(op->op().counter, 3);
  // Lamport 4 is one past the second change's start, hence counter 3 + 1.
  EXPECT_EQ(oplog.idlp_to_id(IdLp{4, 1}), (ID{1, 4}));
}

}  // namespace
}  // namespace zorl_internal::oplog
