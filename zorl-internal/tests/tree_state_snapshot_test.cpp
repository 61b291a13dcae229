/*
 * Checks how a tree state is saved to snapshot bytes and read back. Randomly built trees are
 * encoded, decoded, compared node by node and encoded again, which must give identical bytes.
 * Other tests pin the layout, or assemble parts column by column so that one wrong value can be
 * planted and the exact decode error compared. The last ones cover the limits: ids too large to
 * store, run counts in the billions and damaged bytes. Fixed seeds and hand-picked ids make the
 * inputs repeatable.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/encoding/arena.hpp"
#include "zorl-internal/state/tree_state/snapshot.hpp"
#include "zorl-internal/tests/damaged_bytes.hpp"
#include "zorl-internal/tests/tree_state_support.hpp"

namespace zorl_internal::state::tree_state {
namespace {

namespace columnar = zorl_common::columnar;
using Buf = std::vector<std::uint8_t>;

using tests::child_ids;
using tests::tree_idx;

// Any other error kind gets a marked text, so a comparison with an expected decode message fails
// and prints what really came back.
std::string error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

Buf encode(const TreeState& t) {
  Buf out;
  t.encode_snapshot(out);
  return out;
}

// Same nodes, parents, positions (absent read back as [0x80]), last moves and sibling orders.
void expect_same_tree(const TreeState& a, const TreeState& b, const std::string& label) {
  // Equal sizes plus every id of `a` found in `b` means the two id sets match. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  ASSERT_EQ(a.trees().size(), b.trees().size()) << label;
  for (const auto& [id, node] : a.trees()) {
    ASSERT_TRUE(b.trees().contains(id)) << label;
    const TreeStateNode& other = b.trees().at(id);
    EXPECT_EQ(node.parent, other.parent) << label;
    EXPECT_EQ(node.last_move_op, other.last_move_op) << label;
    // The arguments are not interchangeable: `b` must be the decoded tree. An absent position in
    // `a` is compared as the default, while `value()` throws if a node of `b` has none.
    EXPECT_EQ(node.position.value_or(zorl_fractional_index::DEFAULT_FRACTIONAL_INDEX()),
              other.position.value())
        << label;
    EXPECT_EQ(child_ids(a, TreeParentId::node(id)), child_ids(b, TreeParentId::node(id))) << label;
  }
  // Root and Deleted are parents but not nodes of `trees()`, so the loop above does not reach
  // their child lists.
  for (const auto& parent : {TreeParentId::root(), TreeParentId::deleted()}) {
    EXPECT_EQ(child_ids(a, parent), child_ids(b, parent)) << label;
  }
}

// A random tree with deleted subtrees, absent positions and siblings with equal positions.
TreeState random_tree(std::uint32_t seed, int ops) {
  // The standard fixes the output of mt19937, and the code takes plain remainders of it instead of
  // using a distribution, so a seed gives the same choices on each platform.
  std::mt19937 rng(seed);
  TreeState t(tree_idx(), 1);
  std::vector<TreeID> made;
  for (int i = 0; i < ops; ++i) {
    // Peer, lamport, counter. The step number makes each op id unique, and the lamport is one
    // above the counter throughout.
    const IdFull op{1 + rng() % 3, static_cast<std::uint32_t>(i + 1), i};
    const unsigned roll = rng() % 10;
    std::optional<FractionalIndex> position;
    if (roll != 0) {
      // Four possible values, 0x7E to 0x81, so siblings often collide. 0x80 is among them, which
      // puts an explicit position next to absent ones that are saved as the same [0x80].
      position = FractionalIndex::from_bytes({static_cast<std::uint8_t>(0x7E + rng() % 4)});
    }
    // Rolls 0 to 4 create a node, 5 to 7 move one and 8 to 9 delete one. The first step creates
    // whatever the roll, because the other branches take a remainder by `made.size()`, which must
    // not be zero.
    if (made.empty() || roll < 5) {
      TreeParentId parent = TreeParentId::root();
      if (!made.empty() && rng() % 2) parent = TreeParentId::node(made[rng() % made.size()]);
      const TreeID id{op.peer, i};
      // Only nodes that `mov` accepted become candidates for later parents and targets.
      if (t.mov(id, parent, op, position, true)) made.push_back(id);
    } else if (roll < 8) {
      // Target and parent are drawn independently, so the parent can be the target itself or lie
      // below it. The result of `mov` is dropped, and the build goes on either way.
      const TreeID target = made[rng() % made.size()];
      const TreeParentId parent =
          rng() % 3 ? TreeParentId::node(made[rng() % made.size()]) : TreeParentId::root();
      (void)t.mov(target, parent, op, position, true);
    } else {
      (void)t.mov(made[rng() % made.size()], TreeParentId::deleted(), op, std::nullopt, true);
    }
  }
  return t;
}

TEST(TreeSnapshot, EmptyTreeIsAFixedFewBytesAndDecodesEmpty) {
  const Buf bytes = encode(TreeState(tree_idx(), 1));
  EXPECT_EQ(bytes, (Buf{0x00, 0x04, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                        0x00, 0x00}));
  auto decoded = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), bytes, 5);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_TRUE(decoded->is_state_empty());
  // The tree was built for peer 1. The decoded state takes its peer from the last argument, not
  // from the bytes.
  EXPECT_EQ(decoded->peer(), 5u);
  EXPECT_TRUE(decoded->is_fractional_index_enabled());
  EXPECT_EQ(decoded->jitter(), 0);
}

TEST(TreeSnapshot, SeededRoundTripsGiveTheSameState) {
  // Seed 1 runs 13 operations and seed 40 runs 130.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const TreeState original = random_tree(seed, 10 + static_cast<int>(seed) * 3);
    const Buf bytes = encode(original);
    auto decoded = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), bytes, 1);
    ASSERT_TRUE(decoded.has_value()) << "seed " << seed << ": " << decoded.error().message();
    expect_same_tree(original, *decoded, fmt::format("seed {}", seed));
    EXPECT_EQ(decoded->get_value(), original.get_value()) << "seed " << seed;
    // The decoded tree holds an explicit [0x80] where the original had no position, so equal bytes
    // also show that both forms are written alike.
    EXPECT_EQ(encode(*decoded), bytes) << "seed " << seed;
  }
}

TEST(TreeSnapshot, RowsAlivePeersAndPositionsAreWrittenInTheirOrders) {
  TreeState t(tree_idx(), 1);
  const TreeID a{5, 0}, b{6, 0}, gone{7, 0};
  // Calls are made in the opposite order to the expected rows: the deleted node first, then `b` at
  // 0x90, then `a` at 0x10. Output that merely followed insertion order would fail.
  ASSERT_TRUE(t.mov(gone, TreeParentId::root(), {9, 1, 0}, std::nullopt, true));
  ASSERT_TRUE(t.mov(gone, TreeParentId::deleted(), {9, 2, 1}, std::nullopt, true));
  ASSERT_TRUE(t.mov(b, TreeParentId::root(), {8, 3, 0}, FractionalIndex::from_bytes({0x90}), true));
  ASSERT_TRUE(t.mov(a, TreeParentId::root(), {8, 4, 1}, FractionalIndex::from_bytes({0x10}), true));
  const Buf bytes = encode(t);
  // Node peers in row order (a, b, then the deleted node), then the move peers 8 and 9.
  Buf peers{0x05};
  // Each peer takes eight bytes, low byte first, so 5 is written as 05 and seven zeros.
  for (PeerID p : {5, 6, 7, 8, 9}) {
    peers.push_back(static_cast<std::uint8_t>(p));
    peers.insert(peers.end(), 7, 0);
  }
  ASSERT_GE(bytes.size(), peers.size());
  EXPECT_EQ(Buf(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(peers.size())), peers);
  // The position list is 10, 80, 90: the deleted node's absent position counts as [0x80].
  const Buf arena = encoding::arena::PositionArena::from_positions(
                        std::vector<std::span<const std::uint8_t>>{Buf{0x10}, Buf{0x80}, Buf{0x90}})
                        .encode();
  // Matching from the end checks the position list without spelling out the columns in between,
  // whose lengths depend on their encoding.
  Buf tail;
  zorl_common::leb128::write_unsigned(tail, arena.size());
  tail.insert(tail.end(), arena.begin(), arena.end());
  tail.push_back(0x00);  // reserved
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(Buf(bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), bytes.end()), tail);
}

// Hand-built state parts, for the reader's faults.
struct Row {
  // An index into `Part::peers`, not a peer ID: with the default table, 1 means peer 2.
  // `move_peer` works the same way.
  std::uint64_t node_peer = 0;
  std::int32_t node_counter = 0;
  // 0 is Root, 1 is Deleted and n + 2 is row n, so 3 names row 1.
  std::uint64_t parent_code = 0;
  std::uint64_t move_peer = 0;
  std::int32_t move_counter = 0;
  // Added to `move_counter` to give the lamport of the move: counter 3 with delta 0 is lamport 3.
  std::int32_t lamport_delta = 0;
  std::uint64_t position_index = 0;
};

// The defaults fit together, so a case changes only the value it is about.
struct Part {
  std::vector<PeerID> peers = {1, 2};
  std::vector<Row> rows;
  std::vector<Buf> positions = {{0x40}, {0x80}};
  // Used in place of the arena of `positions` when set.
  std::optional<encoding::arena::PositionArena> arena;
  // Above 4, one extra byte string follows. Below 4 only the written number changes, and the four
  // fields are still there.
  std::uint64_t field_count = 4;
  // Adds a default row to the node table but not to the id columns, so the two tables disagree by
  // one row.
  bool extra_node_row = false;

  // Writes the peer table, the field count, the id table, the node table, the position arena and
  // an empty reserved string, in that order.
  Buf bytes() const {
    Buf out;
    zorl_common::leb128::write_unsigned(out, peers.size());
    for (PeerID p : peers) {
      for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
    }
    columnar::DeltaRleEncoder<std::uint64_t> node_peer, parent, move_peer;
    columnar::DeltaRleEncoder<std::int32_t> node_counter, move_counter, delta;
    Buf index;
    std::vector<Row> node_rows = rows;
    if (extra_node_row) node_rows.push_back(Row{});
    // Unlike the delta columns, the position index column opens with its row count and then holds
    // one LEB128 number per row.
    zorl_common::leb128::write_unsigned(index, node_rows.size());
    for (const Row& r : rows) {
      node_peer.append(r.node_peer);
      node_counter.append(r.node_counter);
    }
    for (const Row& r : node_rows) {
      parent.append(r.parent_code);
      move_peer.append(r.move_peer);
      move_counter.append(r.move_counter);
      delta.append(r.lamport_delta);
      zorl_common::leb128::write_unsigned(index, r.position_index);
    }
    // The spans point into `positions`, which outlives them because it is a member.
    std::vector<std::span<const std::uint8_t>> views(positions.begin(), positions.end());
    const Buf arena_bytes =
        (arena ? *arena : encoding::arena::PositionArena::from_positions(views)).encode();
    const Buf ids[] = {node_peer.finish(), node_counter.finish()};
    const Buf nodes[] = {parent.finish(), move_peer.finish(), move_counter.finish(), delta.finish(),
                         index};
    columnar::write_field_count(out, field_count);
    columnar::write_table(out, ids);
    columnar::write_table(out, nodes);
    columnar::write_byte_string(out, arena_bytes);
    columnar::write_byte_string(out, {});
    if (field_count > 4) columnar::write_byte_string(out, Buf{0xAB});
    return out;
  }
};

TEST(TreeSnapshot, ParentsMayBeLaterRowsAndTheDeletedRootMeansDeleted) {
  Part part;
  // The second peer, joined with counter 0x7FFF'FFFF in row 2, forms the deleted-root id.
  part.peers = {1, 0xFFFF'FFFF'FFFF'FFFFull};
  part.rows = {
      {0, 1, 3, 0, 1, 0, 1},            // (1, 1): child of row 1
      {0, 0, 0, 0, 0, 0, 0},            // (1, 0): under Root
      {1, 0x7FFF'FFFF, 1, 0, 3, 0, 1},  // the deleted-root id, under Deleted
      {0, 3, 4, 0, 4, 0, 1},            // (1, 3): its parent row holds the deleted-root id
  };
  part.field_count = 5;  // a fifth field is ignored
  auto decoded = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), part.bytes(), 1);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  // Row 0 names row 1, which comes after it, so a parent code can be resolved only once the later
  // ids are known.
  EXPECT_EQ(decoded->trees().at({1, 1}).parent, TreeParentId::node({1, 0}));
  // Code 4 is row 2. That row holds the deleted-root id, so the parent becomes Deleted instead of
  // an ordinary node.
  EXPECT_EQ(decoded->trees().at({1, 3}).parent, TreeParentId::deleted());
  EXPECT_EQ(decoded->trees().at({1, 0}).position, FractionalIndex::from_bytes({0x40}));
  EXPECT_EQ(decoded->is_node_deleted({1, 1}), false);
}

TEST(TreeSnapshot, DamagedPartsGiveDecodeErrors) {
  // The smallest valid part: node (1, 0) under Root with position 0x40.
  const auto one_root = [] {
    Part p;
    p.rows = {{0, 0, 0, 0, 0, 0, 0}};
    return p;
  };
  // The second row has a higher position and a later move, so the siblings are in order until a
  // case disturbs them.
  const auto two_roots = [] {
    Part p;
    p.rows = {{0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0, 1}};
    return p;
  };
  struct Case {
    const char* name;
    Part part;
    std::string text;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, Part p, std::string text) {
    cases.push_back({name, std::move(p), std::move(text)});
  };
  {
    Part p = one_root();
    p.rows[0].parent_code = 3;  // 2 + number of ids
    add("parent past the rows", p, "Decode tree state failed: parent index out of range");
  }
  {
    Part p = one_root();
    // There are two positions and two peers, so 2 is the first index out of range here and in both
    // peer cases below.
    p.rows[0].position_index = 2;
    add("position past the list", p, "Decode tree state failed: fractional index out of range");
  }
  {
    Part p = one_root();
    p.extra_node_row = true;
    add("one more node row", p, "Decode tree state failed: node id/node length mismatch");
  }
  {
    Part p = one_root();
    p.rows[0].node_peer = 2;
    add("node peer past the table", p, "Decode tree state failed: peer index out of range");
  }
  {
    Part p = one_root();
    p.rows[0].move_peer = 2;
    add("move peer past the table", p, "Decode tree state failed: peer index out of range");
  }
  {
    Part p = one_root();
    p.rows[0].node_counter = -1;
    add("negative node counter", p, "Decode tree state failed: negative counter");
  }
  {
    Part p = one_root();
    p.rows[0].move_counter = -1;
    add("negative move counter", p, "Decode tree state failed: negative counter");
  }
  {
    Part p = one_root();
    p.rows[0].lamport_delta = -1;
    add("negative lamport", p, "Decode tree state failed: negative lamport");
  }
  {
    Part p = one_root();
    // 2147483647 + 1 is one past the largest lamport the reader accepts.
    p.rows[0].move_counter = 0x7FFF'FFFF;
    p.rows[0].lamport_delta = 1;
    add("lamport overflow", p, "Decode tree state failed: lamport overflow");
  }
  {
    Part p = two_roots();
    p.rows[1].node_counter = 0;
    add("one id on two rows", p, "Decode tree state failed: duplicate node id");
  }
  {
    Part p = two_roots();
    // Row 0 now sits at 0x80 and row 1 at 0x40, though siblings must be stored in ascending order.
    p.rows[0].position_index = 1;
    p.rows[1].position_index = 0;
    add("siblings out of order", p, "Decode tree state failed: children out of order");
  }
  {
    Part p = two_roots();
    // With delta 0 the lamport falls to 0 as well, so position and move op both match row 0.
    // Sibling keys must strictly increase, and a tie counts as out of order.
    p.rows[1].move_counter = 0;  // same key as row 0
    p.rows[1].position_index = 0;
    add("siblings with equal keys", p, "Decode tree state failed: children out of order");
  }
  {
    Part p = one_root();
    // Code 2 is row 0, the row itself.
    p.rows[0].parent_code = 2;
    add("self-parent", p, "Decode tree state failed: parent cycle");
  }
  {
    Part p = two_roots();
    // Row 0 points to row 1 and row 1 back to row 0, so neither leads up to Root.
    p.rows[0].parent_code = 3;
    p.rows[1].parent_code = 2;
    add("two rows parenting each other", p, "Decode tree state failed: parent cycle");
  }
  {
    Part p = one_root();
    // The second entry wants to share 2 bytes with the one before it, which has only 1. The whole
    // part is refused even though the only row uses the first position.
    p.arena = encoding::arena::PositionArena{{{0, {0x61}}, {2, {0x78}}}};
    add("positions that cannot be rebuilt", p,
        "Decode position arena failed: common prefix out of range");
  }
  for (const auto& c : cases) {
    auto decoded = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), c.part.bytes(), 1);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(error_text(decoded.error()), c.text) << c.name;
  }

  Part three = one_root();
  three.field_count = 3;
  auto decoded = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), three.bytes(), 1);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_TRUE(
      error_text(decoded.error()).starts_with("Decode tree state failed: invalid metadata: "))
      << error_text(decoded.error());
  // The count announces one peer, but one byte follows where eight are needed.
  auto truncated = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), Buf{0x01, 0x00}, 1);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(error_text(truncated.error()), "Decode tree state failed: truncated peer table");
}

// A save never writes ids its reader refuses: the largest storable ones reopen, anything past
// them stops the save with the reason instead of losing the tree on reopen.
TEST(TreeSnapshot, SavesOnlyIdsItCanReopen) {
  constexpr std::uint32_t kMaxLamport = 0x7FFF'FFFF;
  TreeState largest(tree_idx(), 1);
  // Counter 0 under the largest lamport gives the largest delta, 0x7FFF'FFFF, which still fits the
  // signed 32-bit column. The second node covers the other end: the largest move counter with
  // delta 0.
  ASSERT_TRUE(largest.mov(TreeID{1, 0x7FFF'FFFF}, TreeParentId::root(), IdFull{1, kMaxLamport, 0},
                          std::nullopt, true));
  ASSERT_TRUE(largest.mov(TreeID{2, 0}, TreeParentId::root(), IdFull{2, kMaxLamport, 0x7FFF'FFFF},
                          std::nullopt, true));
  auto reopened = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), encode(largest), 1);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  expect_same_tree(largest, *reopened, "largest ids");

  const auto save = [](TreeID node, IdFull op) {
    TreeState t(tree_idx(), 1);
    // If `mov` refused the node, nothing would be encoded and the call would return normally,
    // which EXPECT_DEATH reports as a failure.
    if (t.mov(node, TreeParentId::root(), op, std::nullopt, true)) (void)encode(t);
  };
  // The sum is unsigned and does not wrap. EXPECT_DEATH runs the call in a child process and
  // matches the text against its error output.
  EXPECT_DEATH(save(TreeID{1, 0}, IdFull{1, kMaxLamport + 1, 0}),
               "a move op id with counter 0 and lamport 2147483648 cannot be stored");
  EXPECT_DEATH(save(TreeID{1, 0}, IdFull{1, 5, -1}),
               "a move op id with counter -1 and lamport 5 cannot be stored");
  EXPECT_DEATH(save(TreeID{1, -1}, IdFull{1, 5, 0}),
               "a node id with peer 1 and counter -1 cannot be stored");
}

// `runs` repeat runs of a billion zeros each: six bytes a run.
Buf billion_row_runs(int runs) {
  Buf out;
  for (int i = 0; i < runs; ++i) {
    // The low bit of the header is 0 for a repeat run and the count sits above it. 2,000,000,000
    // takes five LEB128 bytes, and the repeated value is the sixth.
    zorl_common::leb128::write_unsigned(out, std::uint64_t{1'000'000'000} << 1);
    out.push_back(0x00);
  }
  return out;
}

// Run counts from the bytes never become that many rows in memory: the rank column, a byte a
// row, bounds what is read of the others.
TEST(TreeSnapshot, HugeRunCountsAreReadNoFurtherThanTheRows) {
  const Buf huge = billion_row_runs(3);
  const Buf empty;
  const struct {
    const char* name;
    // An id needs both a peer and a counter, so one huge column beside an empty one yields no ids.
    Buf node_peer, node_counter, parent;
    const char* text;  // nullptr: decodes as an empty tree
  } cases[] = {
      {"node peers only", huge, empty, empty, nullptr},
      {"node peers and parents", huge, empty, huge, nullptr},
      {"both id columns", huge, huge, empty,
       "Decode tree state failed: node id/node length mismatch"},
  };
  for (const auto& c : cases) {
    Buf bytes{0x00};  // no peers
    columnar::write_field_count(bytes, 4);
    const Buf ids[] = {c.node_peer, c.node_counter};
    // The last column holds a row count of 0. With both id columns filled there is an id but no
    // row for it, and that mismatch is reported even though the peer table is empty too.
    const Buf nodes[] = {c.parent, empty, empty, empty, Buf{0x00}};
    columnar::write_table(bytes, ids);
    columnar::write_table(bytes, nodes);
    columnar::write_byte_string(bytes, empty);
    columnar::write_byte_string(bytes, empty);
    auto decoded = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), bytes, 1);
    if (c.text == nullptr) {
      ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().message();
      EXPECT_TRUE(decoded->is_state_empty()) << c.name;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      EXPECT_EQ(error_text(decoded.error()), c.text) << c.name;
    }
  }
}

// Truncations and flipped bytes of a real tree: an error or a usable state, never a stop.
TEST(TreeSnapshot, CorruptedBytesNeverStop) {
  const Buf good = encode(random_tree(7, 40));
  const auto exercise = [](const Buf& bytes) {
    auto decoded = TreeState::decode_snapshot_fast(tree_idx(), ZorlValue(), bytes, 1);
    if (!decoded) {
      // Damage may surface as either error kind, so only the kind is checked, not the text.
      EXPECT_TRUE(decoded.error().is<ZorlError::DecodeError>() ||
                  decoded.error().is<ZorlError::Unknown>())
          << decoded.error().message();
      return;
    }
    (void)decoded->get_value();
    (void)decoded->to_diff();
    // Bytes that still decode must give a state whose queries work for each node it lists.
    for (TreeID id : decoded->nodes()) {
      (void)decoded->is_node_deleted(id);
      (void)decoded->get_index_by_tree_id(id);
    }
    // Saving again matters because the encoder stops the process on ids it cannot store, so a
    // decoder that let one through would be caught here.
    Buf again;
    decoded->encode_snapshot(again);
  };
  tests::for_each_damaged(good, exercise, {0x01, 0x02, 0x80, 0xFF});
}

}  // namespace
}  // namespace zorl_internal::state::tree_state
