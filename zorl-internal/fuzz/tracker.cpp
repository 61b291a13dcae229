// Drives two peers' merge trackers with edits and exchanges read from the bytes; both peers
// and a fresh replay of every op must end with the same sequence.
#include "zorl-internal/container/richtext/tracker.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorl-common/die.hpp"

namespace {

using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::Lamport;
using zorl_common::PeerID;
using zorl_internal::container::richtext::fugue_span::FugueSpan;
using zorl_internal::container::richtext::fugue_span::RichtextChunk;
using zorl_internal::container::richtext::tracker::kUnknownPeer;
using zorl_internal::container::richtext::tracker::Tracker;
using zorl_internal::version::VersionVector;

// One recorded edit, in a form that a second tracker can replay. deps is the author's version just
// before the edit, and pos, to and target hold for the sequence visible at that version.
struct Op {
  int kind = 0;  // 0 insert, 1 delete, 2 move
  IdFull id;
  std::uint32_t atoms = 1;
  VersionVector deps;
  std::uint32_t pos = 0, to = 0;
  ID target;
  bool reversed = false;
};

// known and lamport cover what log holds, own edits and received ones alike; take moves the three
// forward together.
struct Peer {
  PeerID id;
  Tracker tracker = Tracker::new_with_unknown();
  VersionVector known;
  Lamport lamport = 0;
  std::vector<Op> log;
};

std::vector<ID> visible(const Tracker& t) {
  std::vector<ID> out;
  t.rope().for_each([&](auto, const FugueSpan& e) {
    if (!e.is_activated() || e.id.peer == kUnknownPeer) return;
    // A span's real_id, where present, names its elements in place of the span's own id, so the
    // ids gathered here can serve as targets and be compared between trackers.
    ID first = e.real_id ? e.real_id->to_id() : e.id.id();
    for (std::uint32_t k = 0; k < e.rle_len(); ++k) out.push_back(first.inc(k));
  });
  return out;
}

void apply(Tracker& t, const Op& op) {
  // Positions count in the author's sequence, so the tracker has to stand at the author's version
  // first.
  t._checkout(op.deps, false);
  if (op.kind == 0) {
    // Text ranges of one peer stay apart, as an insertion has at most 3 atoms: counter 2 gives 8
    // to 11 at most, counter 5 starts at 20.
    std::uint32_t c = static_cast<std::uint32_t>(op.id.counter) * 4;
    t.insert(op.id, op.pos, RichtextChunk::new_text(c, c + op.atoms));
  } else if (op.kind == 1) {
    t.delete_range(op.id.id(), op.target, op.pos, op.atoms, op.reversed);
  } else {
    t.move_item(op.id, op.target, op.pos, op.to);
  }
}

void take(Peer& p, const Op& op) {
  // Ends are exclusive: an op at counter 4 with 3 atoms raises the entry to 7, which is the peer's
  // next counter.
  p.known.raise(op.id.peer, op.id.counter + static_cast<Counter>(op.atoms));
  p.lamport = std::max(p.lamport, op.id.lamport + op.atoms);
  p.log.push_back(op);
}

void sync(Peer& to, const Peer& from) {
  for (const Op& op : from.log) {
    // A log lists an op after the ops it depends on, so taking it front to back and skipping known
    // ids keeps causal order.
    if (to.known.includes_id(op.id.id())) continue;
    apply(to.tracker, op);
    take(to, op);
  }
  to.tracker._checkout(to.known, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Peer peers[2] = {Peer{1}, Peer{0x8000000000000001ull}};
  for (std::size_t i = 0; i + 2 < size && i < 600; i += 3) {
    // Bit 0 picks the peer and the next three bits the command: 0 to 3 insert, 4 and 5 delete, 6
    // moves, 7 syncs.
    Peer& p = peers[data[i] & 1];
    std::uint32_t cmd = (data[i] >> 1) % 8;
    if (cmd == 7) {
      sync(p, peers[1 - (data[i] & 1)]);
      continue;
    }
    p.tracker._checkout(p.known, false);
    std::vector<ID> seq = visible(p.tracker);
    std::uint32_t n = static_cast<std::uint32_t>(seq.size());
    Op op;
    op.id = IdFull{p.id, p.lamport, p.known.get(p.id).value_or(0)};
    op.deps = p.known;
    // An empty sequence turns any edit into an insertion, which also keeps the remainders by n
    // below from dividing by zero.
    if (n == 0 || cmd < 4) {
      op.atoms = 1 + data[i + 2] % 3;
      op.pos = data[i + 1] % (n + 1);
    } else if (cmd < 6) {
      op.kind = 1;
      op.pos = data[i + 1] % n;
      op.target = seq[op.pos];
      std::uint32_t run = 1;
      while (op.pos + run < n && seq[op.pos + run] == op.target.inc(run)) ++run;
      // A deletion names one unbroken id range, so it may not run past the point where
      // neighbouring ids stop being consecutive.
      op.atoms = 1 + data[i + 2] % std::min<std::uint32_t>(run, 3);
      op.reversed = (data[i + 2] & 0x80) != 0;
    } else {
      op.kind = 2;
      op.pos = data[i + 1] % n;
      op.target = seq[op.pos];
      op.to = data[i + 2] % n;
    }
    apply(p.tracker, op);
    take(p, op);
  }
  sync(peers[0], peers[1]);
  sync(peers[1], peers[0]);
  std::vector<ID> a = visible(peers[0].tracker);
  if (visible(peers[1].tracker) != a) zorl_common::die("peers diverged");
  Tracker fresh = Tracker::new_with_unknown();
  for (const Op& op : peers[1].log) apply(fresh, op);
  fresh._checkout(peers[0].known, false);
  if (visible(fresh) != a) zorl_common::die("a replay diverged");
  auto d = fresh.diff({}, peers[0].known);
  std::size_t inserted = 0;
  for (const auto& item : d)
    inserted += item.chunk.len() * (item.kind == decltype(item.kind)::Insert);
  if (inserted != a.size()) zorl_common::die("a diff from nothing misses elements");
  return 0;
}
