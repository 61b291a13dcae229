// Convergence of the merge tracker: simulated peers edit their own versions and exchange ops;
// every causal order of the whole op set must give the same sequence, and a diff between two
// versions must turn the sequence of the first into that of the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "zorl-internal/container/richtext/tracker.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/tracker_support.hpp"

namespace zorl_internal::container::richtext::tracker {
namespace {

// One recorded edit that can be replayed on a tracker. `pos` and `to` count visible elements at
// `deps`, so they mean nothing at another version. `kind` decides which of the later fields are
// read. The op owns the counters from `id.counter` up to, but not including, `id.counter + atoms`.
struct Op {
  enum class Kind { Insert, Delete, Move } kind = Kind::Insert;
  IdFull id;
  std::uint32_t atoms = 1;  // op IDs covered
  VersionVector deps;       // the version the op was made at
  std::uint32_t pos = 0;    // insert, delete: position; move: source
  RichtextChunk chunk;      // insert
  ID target;                // delete: first deleted element; move: the moved element
  bool reversed = false;    // delete
  std::uint32_t to = 0;     // move
};

using tests::visible;

// Applies an op in its causal past; `split` first feeds a prefix of the op, as a caller that
// meets an op cut across two ranges does.
void apply(Tracker& t, const Op& op, std::uint32_t split = 0) {
  // The op's positions were taken at `deps`, so the tracker has to stand there first, even when it
  // already knows later or concurrent ops.
  t._checkout(op.deps, false);
  switch (op.kind) {
    case Op::Kind::Insert:
      // The whole op follows under the same ID, so the tracker meets the first `split` atoms twice
      // and must count them once. With 4 atoms and `split` 2, counters c and c+1 come first, then
      // c to c+3.
      if (split > 0 && split < op.atoms) t.insert(op.id, op.pos, op.chunk._slice(0, split));
      t.insert(op.id, op.pos, op.chunk);
      break;
    case Op::Kind::Delete:
      if (split > 0 && split < op.atoms) {
        if (op.reversed) {
          // A reversed delete removes its last element with its first op ID, so its prefix covers
          // the tail of the range. With 3 atoms and `split` 1, `skip` is 2: the prefix deletes one
          // element, at `target` + 2 and `pos` + 2.
          std::uint32_t skip = op.atoms - split;
          t.delete_range(op.id.id(), op.target.inc(static_cast<Counter>(skip)), op.pos + skip,
                         split, true);
        } else {
          t.delete_range(op.id.id(), op.target, op.pos, split, false);
        }
      }
      t.delete_range(op.id.id(), op.target, op.pos, op.atoms, op.reversed);
      break;
    case Op::Kind::Move:
      t.move_item(op.id, op.target, op.pos, op.to);
      break;
  }
}

// True when `have` covers every dependency and the op is the very next one of its own peer. The
// equality rejects both an op already taken and one that would leave a gap in the counters.
bool deps_met(const Op& op, const VersionVector& have) {
  for (const auto& [peer, end] : op.deps) {
    if (end > 0 && have.get(peer).value_or(0) < end) return false;
  }
  return have.get(op.id.peer).value_or(0) == op.id.counter;
}

struct Peer {
  PeerID id = 0;
  Tracker tracker = Tracker::new_with_unknown();
  VersionVector known;
  Lamport next_lamport = 0;
  std::vector<Op> log;  // every op this peer knows, in the order it took them
};

// Drives the peers from one seeded generator, which `check_convergence` goes on drawing from
// through `rng()`. An extra draw anywhere therefore changes every later choice for that seed.
class Simulation {
 public:
  Simulation(std::uint32_t seed, bool moves) : rng_(seed), moves_(moves) {
    // The third ID has its top bit set, so code ordering peer IDs as signed numbers would put it
    // first instead of last.
    for (PeerID id : {PeerID{1}, PeerID{2}, PeerID{0x8000000000000001ull}}) {
      peers_.push_back(Peer{id, Tracker::new_with_unknown(), {}, 0, {}});
    }
  }

  void run(int steps) {
    // A failed ASSERT inside `local_edit` only leaves that method, so the loop has to look for the
    // failure itself.
    for (int s = 0; s < steps && !::testing::Test::HasFatalFailure(); ++s) {
      Peer& p = peers_[rng_() % peers_.size()];
      if (rng_() % 4 == 0) {
        sync(p, peers_[rng_() % peers_.size()]);
      } else {
        local_edit(p);
      }
      versions_.push_back(p.known);
    }
    for (int round = 0; round < 2; ++round) {
      // `sync` pulls one way, from `b` into `a`. The first peer gathers every op, then the others
      // can take them all from its log, so all end at one version.
      for (Peer& a : peers_) {
        for (Peer& b : peers_) sync(a, b);
      }
    }
  }

  std::vector<Peer>& peers() { return peers_; }
  const std::vector<VersionVector>& versions() const { return versions_; }
  std::mt19937& rng() { return rng_; }

 private:
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : rng_() % n; }

  // Makes a random edit, predicts its result on a plain vector of IDs, and compares that with the
  // tracker before the op is recorded.
  void local_edit(Peer& p) {
    p.tracker._checkout(p.known, false);
    std::vector<ID> seq = visible(p.tracker);
    Op op;
    op.id = IdFull{p.id, p.next_lamport, p.known.get(p.id).value_or(0)};
    op.deps = p.known;
    std::uint32_t roll = below(10);
    std::vector<ID> expect = seq;
    // Rolls 0 to 4 insert, 5 to 7 delete, and 8 and 9 move, or delete when moves are off. An empty
    // sequence forces an insert, since the other kinds need an element.
    if (seq.empty() || roll < 5) {
      op.kind = Op::Kind::Insert;
      op.atoms = 1 + below(4);
      op.pos = below(static_cast<std::uint32_t>(seq.size()) + 1);
      op.chunk = RichtextChunk::new_text(next_content_, next_content_ + op.atoms);
      next_content_ += op.atoms;
      for (std::uint32_t k = 0; k < op.atoms; ++k) {
        expect.insert(expect.begin() + op.pos + k, op.id.id().inc(static_cast<Counter>(k)));
      }
    } else if (!moves_ || roll < 8) {
      op.kind = Op::Kind::Delete;
      op.pos = below(static_cast<std::uint32_t>(seq.size()));
      op.target = seq[op.pos];
      // One op deletes elements with consecutive IDs only.
      std::uint32_t run = 1;
      while (op.pos + run < seq.size() && seq[op.pos + run] == op.target.inc(run)) ++run;
      op.atoms = 1 + below(std::min<std::uint32_t>(run, 3));
      op.reversed = below(2) == 1;
      expect.erase(expect.begin() + op.pos, expect.begin() + op.pos + op.atoms);
    } else {
      op.kind = Op::Kind::Move;
      op.pos = below(static_cast<std::uint32_t>(seq.size()));
      op.target = seq[op.pos];
      // `to` counts positions after the source is removed. Moving index 0 of [a, b, c] to 2 gives
      // [b, c, m], where m is the move op's own ID: the element shows under its latest move.
      op.to = below(static_cast<std::uint32_t>(seq.size()));
      expect.erase(expect.begin() + op.pos);
      expect.insert(expect.begin() + op.to, op.id.id());
    }
    apply(p.tracker, op);
    ASSERT_EQ(visible(p.tracker), expect) << "local edit of peer " << p.id;
    take(p, op);
  }

  // Must follow `apply` for each op, so that `known` and the log match the tracker. The Lamport
  // value stays above every op taken: at 3, an op with Lamport 7 and 2 atoms raises it to 9.
  void take(Peer& p, const Op& op) {
    p.known.raise(op.id.peer, op.id.counter + static_cast<Counter>(op.atoms));
    p.next_lamport = std::max(p.next_lamport, op.id.lamport + op.atoms);
    p.log.push_back(op);
  }

  void sync(Peer& to, const Peer& from) {
    if (&to == &from) return;
    for (const Op& op : from.log) {
      // Looking at the first ID is enough, because `take` records ops whole. The log's order
      // already puts each op after its dependencies.
      if (to.known.includes_id(op.id.id())) continue;
      apply(to.tracker, op, below(op.atoms + 1));
      take(to, op);
    }
    // `apply` leaves the tracker around the last op's `deps`, which may lack concurrent ops that
    // this peer knows.
    to.tracker._checkout(to.known, false);
  }

  std::mt19937 rng_;
  bool moves_;
  std::vector<Peer> peers_;
  std::vector<VersionVector> versions_;
  std::uint32_t next_content_ = 0;
};

// A random causal order of the ops.
std::vector<const Op*> causal_order(const std::vector<Op>& ops, std::mt19937& rng) {
  // The result points into `ops`, which must outlive it unchanged.
  std::vector<const Op*> left;
  for (const Op& op : ops) left.push_back(&op);
  std::vector<const Op*> out;
  VersionVector have;
  while (!left.empty()) {
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (deps_met(*left[i], have)) ready.push_back(i);
    }
    if (ready.empty()) {
      ADD_FAILURE() << "no op is ready";
      return out;
    }
    std::size_t pick = ready[rng() % ready.size()];
    const Op* op = left[pick];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
    have.raise(op->id.peer, op->id.counter + static_cast<Counter>(op->atoms));
    out.push_back(op);
  }
  return out;
}

// Replays a diff on a list of IDs. Elements after the last item are kept without a Retain: [a, b,
// c] with retain 1, delete 1 gives [a, c].
std::vector<ID> apply_diff(const std::vector<ID>& from, const std::vector<TrackerDiffItem>& d) {
  std::vector<ID> out;
  std::size_t at = 0;
  for (const TrackerDiffItem& item : d) {
    switch (item.kind) {
      case TrackerDiffItem::Kind::Retain:
        for (std::uint32_t k = 0; k < item.len && at < from.size(); ++k) out.push_back(from[at++]);
        break;
      case TrackerDiffItem::Kind::Delete:
        at += item.len;
        break;
      case TrackerDiffItem::Kind::Insert:
        for (std::uint32_t k = 0; k < item.chunk.len(); ++k) {
          out.push_back(item.id.inc(static_cast<Counter>(k)));
        }
        break;
    }
  }
  while (at < from.size()) out.push_back(from[at++]);
  return out;
}

void check_convergence(std::uint32_t seed, bool moves) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed << (moves ? " with moves" : ""));
  Simulation sim(seed, moves);
  sim.run(60);
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<Peer>& peers = sim.peers();
  const VersionVector all = peers[0].known;
  const std::vector<ID> expected = visible(peers[0].tracker);
  for (const Peer& p : peers) {
    ASSERT_EQ(p.known, all);
    ASSERT_EQ(visible(p.tracker), expected) << "peer " << p.id << " after exchanging";
  }

  const std::vector<Op>& ops = peers[0].log;
  std::mt19937& rng = sim.rng();
  for (int order = 0; order < 6; ++order) {
    SCOPED_TRACE(::testing::Message() << "order " << order);
    Tracker t = Tracker::new_with_unknown();
    std::vector<const Op*> sequence = causal_order(ops, rng);
    // Even orders feed ops whole. Odd ones draw a split from 1 to `atoms`, where `atoms` itself
    // again means whole.
    for (const Op* op : sequence) apply(t, *op, order % 2 == 0 ? 0 : 1 + rng() % op->atoms);
    t._checkout(all, false);
    ASSERT_EQ(visible(t), expected);

    // Diffs between versions the peers passed through.
    const auto& versions = sim.versions();
    for (int k = 0; k < 8; ++k) {
      const VersionVector& a = versions[rng() % versions.size()];
      // The first round always diffs towards the final version; the rest may go forwards,
      // backwards or between concurrent versions.
      const VersionVector& b = k == 0 ? all : versions[rng() % versions.size()];
      t._checkout(a, false);
      std::vector<ID> seq_a = visible(t);
      t._checkout(b, false);
      std::vector<ID> seq_b = visible(t);
      std::vector<TrackerDiffItem> d = t.diff(a, b);
      ASSERT_EQ(apply_diff(seq_a, d), seq_b) << "diff " << k;
      // The diff leaves the tracker at `a`, while the index lookups below answer for `b`.
      ASSERT_EQ(t.current_vv(), a);
      // Where elements stand in b.
      for (std::size_t i = 0; i < seq_b.size(); i += 3) {
        auto at = t.get_target_id_latest_index_at_new_version(seq_b[i]);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(*at, (LatestIndex{static_cast<std::uint32_t>(i), 0}));
      }
      // An element visible in `a` but gone from `b` still gets an answer, marked by side -1
      // instead of 0.
      for (const ID& id : seq_a) {
        if (std::find(seq_b.begin(), seq_b.end(), id) != seq_b.end()) continue;
        auto at = t.get_target_id_latest_index_at_new_version(id);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(at->side, -1);
      }
    }
  }
}

TEST(TrackerConvergence, TextEditsConvergeInEveryCausalOrder) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    check_convergence(seed, false);
    if (HasFatalFailure()) return;
  }
}

TEST(TrackerConvergence, ListEditsWithMovesConvergeInEveryCausalOrder) {
  for (std::uint32_t seed = 101; seed <= 112; ++seed) {
    check_convergence(seed, true);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zorl_internal::container::richtext::tracker
