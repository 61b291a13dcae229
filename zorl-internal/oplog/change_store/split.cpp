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
  return op.content.estimate_storage_size(op.container.get_type());
}

std::uint64_t change_estimate(const Change& change) {
  std::uint64_t total = deps_estimate(change.deps);
  for (const op::Op& op : change.ops) total += op_estimate(op);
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

std::uint64_t merge_into(Change& last, Change next) {
  std::uint64_t added = 0;
  for (const op::Op& op : next.ops) {
    const std::uint64_t estimate = op_estimate(op);
    if (!last.ops.push(op)) added += estimate;
  }
  return added;
}

void split_large_change(Change change, const std::function<void(Change)>& insert) {
  const zorl_common::PeerID peer = change.id.peer;
  Change piece = empty_piece(change, change.id, change.lamport, change.deps);
  // Unsigned on purpose: while the first piece's dependencies alone pass the limit, the room
  // wraps around and every op counts as fitting.
  std::uint64_t running = deps_estimate(change.deps);
  std::uint64_t inserted = 0;
  const std::span<op::Op> originals = change.ops.items_to_move();
  // Ops not yet taken into a piece, counting the one at hand.
  std::size_t left = originals.size();
  const auto close = [&]() {
    if (piece.ops.empty()) return;
    const std::uint64_t len = piece.atom_len();
    if (len == 0) return;
    inserted += len;
    const Counter end = static_cast<Counter>(piece.id.counter + static_cast<Counter>(len));
    Change next = empty_piece(change, ID{peer, end},
                              static_cast<Lamport>(piece.lamport + static_cast<Lamport>(len)),
                              version::Frontiers(ID{peer, end - 1}));
    // Pieces of one change hold about as many ops each: room for as many as the last one
    // spares the next its regrowth.
    next.ops.reserve(std::min(piece.ops.size(), left));
    running = 4;
    insert(std::exchange(piece, std::move(next)));
  };
  const std::uint64_t total_len = change.atom_len();
  for (op::Op& original : originals) {
    op::Op op = std::move(original);
    if (op_estimate(op) >= BLOCK_ESTIMATE_LIMIT - running) close();
    while (true) {
      const std::uint64_t estimate = op_estimate(op);
      const std::uint64_t room = BLOCK_ESTIMATE_LIMIT - running;
      if (estimate <= room) {
        running += estimate;
        if (running > BLOCK_ESTIMATE_LIMIT && !piece.ops.empty()) close();
        piece.ops.push(std::move(op));
        break;
      }
      // A piece may exceed its estimate by one atom rather than stay empty: only a first piece
      // whose dependencies fill the block gets here with no room for anything.
      const std::uint64_t n = std::max<std::uint64_t>(1, cut_length(op, room));
      const std::uint64_t len = op.atom_len();
      if (n >= len) {
        piece.ops.push(std::move(op));
        close();
        break;
      }
      piece.ops.push(op.slice(0, n));
      close();
      op = op.slice(n, len);
    }
    --left;
  }
  if (!piece.ops.empty()) {
    inserted += piece.atom_len();
    insert(std::move(piece));
  }
  if (inserted != total_len) {
    zorl_common::die("split change pieces do not add up to the change");
  }
}

}  // namespace zorl_internal::oplog::change_store::split
