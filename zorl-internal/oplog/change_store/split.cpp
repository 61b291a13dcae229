#include "zorl-internal/oplog/change_store/split.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include "zorl-common/die.hpp"

namespace zorl_internal::oplog::change_store::split {

namespace {

using container::list::list_op::InnerListOp;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::Lamport;

// Scalars of a text insert and elements of a list insert that fit `room` bytes; 0 for every
// op that is not cut inside.
std::uint64_t cut_length(const op::Op& op, std::uint64_t room) {
  const auto* list = std::get_if<InnerListOp>(&op.content.v);
  if (list == nullptr) return 0;
  if (const auto* text = std::get_if<InnerListOp::InsertText>(&list->v)) {
    return std::min<std::uint64_t>(room, text->unicode_len);
  }
  if (const auto* insert = std::get_if<InnerListOp::Insert>(&list->v)) {
    // List values are estimated at 4 bytes each outside text.
    const bool in_text = op.container.get_type() == ContainerType::Text;
    return std::min<std::uint64_t>(insert->slice.len(), in_text ? room : room / 4);
  }
  return 0;
}

Change empty_piece(const Change& of, ID id, Lamport lamport, version::Frontiers deps) {
  Change piece;
  piece.id = id;
  piece.lamport = lamport;
  piece.deps = std::move(deps);
  piece.timestamp = of.timestamp;
  piece.commit_msg = of.commit_msg;
  return piece;
}

}  // namespace

std::uint64_t deps_estimate(const version::Frontiers& deps) {
  return std::max<std::uint64_t>(4, 4 * static_cast<std::uint64_t>(deps.size()));
}

std::uint64_t op_estimate(const op::Op& op) {
  // Typed text, by far the most common op: its bytes, without the walk over every kind.
  if (const auto* list = std::get_if<InnerListOp>(&op.content.v)) {
    if (const auto* text = std::get_if<InnerListOp::InsertText>(&list->v)) {
      return text->slice.size();
    }
  }
  return op.content.estimate_storage_size(op.container.get_type());
}

std::uint64_t change_estimate(const Change& change) {
  std::uint64_t total = deps_estimate(change.deps);
  for (const op::Op& op : change.ops) total += op_estimate(op);
  return total;
}

std::uint64_t change_estimate_capped(const Change& change, std::uint64_t cap) {
  std::uint64_t total = deps_estimate(change.deps);
  for (const op::Op& op : change.ops) {
    if (total > cap) break;
    total += op_estimate(op);
  }
  return total;
}

Placement choose_placement(const Change* last, const Change& next, std::uint64_t total,
                           std::int64_t interval) {
  if (last != nullptr && last->can_merge_right(next, interval)) {
    if (total <= BLOCK_ESTIMATE_LIMIT) return Placement::Merge;
    // One op continuing the last one grows a run already in the block's tables.
    if (next.ops.size() == 1 && !last->ops.empty() && last->ops.back().is_mergable(next.ops[0])) {
      return Placement::Merge;
    }
    return Placement::NewBlock;
  }
  return total <= BLOCK_ESTIMATE_LIMIT ? Placement::Push : Placement::NewBlock;
}

std::uint64_t merge_into(Change& last, Change&& next) {
  std::uint64_t added = 0;
  for (op::Op& op : next.ops.items_to_move()) {
    const std::uint64_t estimate = op_estimate(op);
    if (!last.ops.push(std::move(op))) added += estimate;
  }
  next.ops.clear();
  return added;
}

void split_large_change(Change change, const std::function<void(Change, std::uint64_t)>& insert) {
  split_large_change_in_place(change, insert);
}

void split_large_change_in_place(Change& change,
                                 const std::function<void(Change, std::uint64_t)>& insert) {
  const zorl_common::PeerID peer = change.id.peer;
  Change piece = empty_piece(change, change.id, change.lamport, change.deps);
  // Unsigned on purpose: while the first piece's dependencies alone pass the limit, the room
  // wraps around and every op counts as fitting.
  std::uint64_t running = deps_estimate(change.deps);
  // The piece's `change_estimate` while only whole ops went in unjoined; else recounted.
  std::uint64_t piece_estimate = running;
  bool estimate_exact = true;
  std::uint64_t inserted = 0;
  // Ops the transaction's list already refused to join need not be asked again.
  const bool refused = change.ops.neighbours_refused();
  const std::span<op::Op> originals = change.ops.items_to_move();
  // Whole ops waiting to go into the piece together: originals[run_start, run_end).
  std::size_t run_start = 0;
  std::size_t run_end = 0;
  const auto push_one = [&](op::Op op) {
    if (piece.ops.push(std::move(op))) estimate_exact = false;
  };
  const auto flush_run = [&]() {
    if (run_start == run_end) return;
    std::span<op::Op> run = originals.subspan(run_start, run_end - run_start);
    run_start = run_end;
    if (!refused) {
      for (op::Op& op : run) push_one(std::move(op));
      return;
    }
    // The run's first op may still join what the piece ends with (the rest of a cut op).
    if (!piece.ops.empty()) {
      push_one(std::move(run.front()));
      run = run.subspan(1);
    }
    piece.ops.append_unmerged(run);
  };
  const auto close = [&]() {
    flush_run();
    if (piece.ops.empty()) return;
    const std::uint64_t len = piece.atom_len();
    if (len == 0) return;
    inserted += len;
    const Counter end = static_cast<Counter>(piece.id.counter + static_cast<Counter>(len));
    Change next = empty_piece(change, ID{peer, end},
                              static_cast<Lamport>(piece.lamport + static_cast<Lamport>(len)),
                              version::Frontiers(ID{peer, end - 1}));
    running = 4;
    const std::uint64_t estimate = estimate_exact ? piece_estimate : change_estimate(piece);
    piece_estimate = running;
    estimate_exact = true;
    insert(std::exchange(piece, std::move(next)), estimate);
  };
  const std::uint64_t total_len = change.atom_len();
  for (std::size_t i = 0; i < originals.size(); ++i) {
    const std::uint64_t first_estimate = op_estimate(originals[i]);
    if (first_estimate >= BLOCK_ESTIMATE_LIMIT - running) close();
    if (first_estimate <= BLOCK_ESTIMATE_LIMIT - running) {
      running += first_estimate;
      // Only past wrapped room: the op starts the next piece, whose room stays at 4.
      if (running > BLOCK_ESTIMATE_LIMIT && (run_end > run_start || !piece.ops.empty())) close();
      piece_estimate += first_estimate;
      run_end = i + 1;
      continue;
    }
    // The op is cut: what waits goes in first, in order.
    flush_run();
    run_start = run_end = i + 1;
    estimate_exact = false;
    op::Op op = std::move(originals[i]);
    while (true) {
      const std::uint64_t estimate = op_estimate(op);
      const std::uint64_t room = BLOCK_ESTIMATE_LIMIT - running;
      if (estimate <= room) {
        running += estimate;
        if (running > BLOCK_ESTIMATE_LIMIT && !piece.ops.empty()) close();
        push_one(std::move(op));
        estimate_exact = false;
        break;
      }
      // A piece may exceed its estimate by one atom rather than stay empty: only a first piece
      // whose dependencies fill the block gets here with no room for anything.
      const std::uint64_t n = std::max<std::uint64_t>(1, cut_length(op, room));
      const std::uint64_t len = op.atom_len();
      if (n >= len) {
        push_one(std::move(op));
        estimate_exact = false;
        close();
        break;
      }
      push_one(op.slice(0, n));
      estimate_exact = false;
      close();
      op = op.slice(n, len);
    }
  }
  flush_run();
  if (!piece.ops.empty()) {
    inserted += piece.atom_len();
    const std::uint64_t estimate = estimate_exact ? piece_estimate : change_estimate(piece);
    insert(std::move(piece), estimate);
  }
  if (inserted != total_len) {
    zorl_common::die("split change pieces do not add up to the change");
  }
}

}  // namespace zorl_internal::oplog::change_store::split
