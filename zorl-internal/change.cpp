/*
 * Implements changes as runs of ops addressed by counter: measuring them, testing whether two may
 * join, cutting slices, and walking the ops inside a counter window. Slicing and window iteration
 * both find their first op through one search, which relies on ops being sorted and free of gaps.
 * Counter arithmetic runs in 64 bits and is narrowed only when an id is built. The rest carries
 * commit metadata: a summary copied from a change, and a mutex-guarded record whose stored
 * replacements are later written onto a change.
 */
#include "zorl-internal/change.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "zorl-common/die.hpp"

namespace zorl_internal::change {

namespace {

constexpr std::int64_t kCounterMin = std::numeric_limits<Counter>::min();
constexpr std::int64_t kCounterMax = std::numeric_limits<Counter>::max();

// Clamps instead of wrapping, so an end of 2147483648 becomes 2147483647 rather than a negative
// counter.
Counter saturate(std::int64_t v) {
  return static_cast<Counter>(std::clamp(v, kCounterMin, kCounterMax));
}

// Compares text, not pointers. A missing message equals only another missing one, so null and an
// empty string differ.
bool same_message(const CommitMessage& a, const CommitMessage& b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// Index of the first op that reaches past `counter`.
std::size_t first_op_ending_after(const OpVec& ops, std::int64_t counter) {
  // Short lists are walked; longer ones bisected (ops are sorted and contiguous).
  if (ops.size() < 8) {
    std::size_t i = 0;
    while (i < ops.size() && ops[i].ctr_end() <= counter) ++i;
    return i;
  }
  // Ops before `lo` end at or before `counter`, and ops from `hi` on end past it. The loop closes
  // that gap; with no match the result is `ops.size()`.
  std::size_t lo = 0;
  std::size_t hi = ops.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (ops[mid].ctr_end() <= counter) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

// The view points into the shared string, so it is valid only while some holder keeps that message
// alive.
std::optional<std::string_view> Change::message() const {
  if (commit_msg == nullptr) return std::nullopt;
  return std::string_view(*commit_msg);
}

// Reads just the two end ops, so the cost does not grow with the op count. With a first counter of
// 10 and a last op at 14 of length 3, the result is 14 + 3 - 10 = 7.
std::int64_t Change::atom_len_i64() const {
  if (ops.empty()) return 0;
  const op::Op& last = ops.back();
  const std::uint64_t last_len = last.atom_len();
  if (last_len > static_cast<std::uint64_t>(kCounterMax)) {
    zorl_common::die("op atom length should fit in i32");
  }
  return static_cast<std::int64_t>(last.counter) + static_cast<std::int64_t>(last_len) -
         ops.front().counter;
}

std::uint64_t Change::atom_len() const { return static_cast<std::uint64_t>(atom_len_i64()); }

ID Change::id_last() const {
  return {id.peer, saturate(static_cast<std::int64_t>(id.counter) + atom_len_i64() - 1)};
}

ID Change::id_end() const { return {id.peer, saturate(ctr_end())}; }

zorl_common::IdSpan Change::id_span() const { return {id.peer, id.counter, saturate(ctr_end())}; }

Lamport Change::lamport_last() const {
  return static_cast<Lamport>(static_cast<std::int64_t>(lamport) + atom_len_i64() - 1);
}

Lamport Change::lamport_end() const {
  return static_cast<Lamport>(static_cast<std::int64_t>(lamport) + atom_len_i64());
}

bool Change::can_merge_right(const Change& next, std::int64_t interval) const {
  if (next.id.peer != id.peer) return false;
  if (static_cast<std::int64_t>(next.id.counter) != ctr_end()) return false;
  const std::optional<ID> dep = next.deps.as_single();
  if (!dep || dep->peer != id.peer) return false;
  // A timestamp far in the past can make the difference overflow: that is simply "earlier".
  std::int64_t gap = 0;
  if (__builtin_sub_overflow(next.timestamp, timestamp, &gap)) {
    // Overflow in the other direction means `next` is later by more than any interval can hold.
    if (next.timestamp > timestamp) return false;
  } else if (gap > interval) {
    return false;
  }
  return same_message(commit_msg, next.commit_msg);
}

// For a change at counter 10 with ops covering 10..13 and 14..16, `slice(2, 5)` gives start 12 and
// end 15. The first op contributes its atoms 2 to 4, the second its atoms 0 to 1; the lamport
// moves up by 2 and the single dep is counter 11.
Change Change::slice(std::uint64_t from, std::uint64_t to) const {
  if (from >= to) zorl_common::die("assertion failed: from < to");
  if (to > atom_len()) zorl_common::die("assertion failed: to <= self.atom_len()");
  const std::int64_t start =
      static_cast<std::int64_t>(id.counter) + static_cast<std::int64_t>(from);
  const std::int64_t end = static_cast<std::int64_t>(id.counter) + static_cast<std::int64_t>(to);

  Change out;
  out.id = {id.peer, saturate(start)};
  out.lamport =
      static_cast<Lamport>(static_cast<std::int64_t>(lamport) + static_cast<std::int64_t>(from));
  out.timestamp = timestamp;
  out.commit_msg = commit_msg;
  out.deps = from == 0 ? deps : Frontiers(ID{id.peer, saturate(start - 1)});
  for (std::size_t i = first_op_ending_after(ops, start); i < ops.size(); ++i) {
    const op::Op& op = ops[i];
    if (op.counter >= end) break;
    const std::int64_t op_from = std::max<std::int64_t>(start - op.counter, 0);
    const std::int64_t op_to =
        std::min<std::int64_t>(end - op.counter, static_cast<std::int64_t>(op.atom_len()));
    out.ops.push_unmerged(
        op.slice(static_cast<std::uint64_t>(op_from), static_cast<std::uint64_t>(op_to)));
  }
  // Together with the end check below, this catches ops that do not line up with the change's own
  // id. Testing for empty first also keeps `front()` and `back()` valid.
  if (out.ops.empty() || out.ops.front().counter != start) {
    zorl_common::die("assertion failed: first op of the slice starts at its start");
  }
  if (out.ops.back().ctr_end() != end) {
    zorl_common::die("assertion failed: last op of the slice ends at its end");
  }
  return out;
}

bool operator==(const Change& a, const Change& b) {
  return a.id == b.id && a.lamport == b.lamport && a.deps == b.deps && a.timestamp == b.timestamp &&
         same_message(a.commit_msg, b.commit_msg) && a.ops == b.ops;
}

RichOpBlockIter::RichOpBlockIter(std::shared_ptr<const Change> change, std::int64_t start,
                                 std::int64_t end)
    : change_(std::move(change)), start_(start), end_(end) {
  // Reads the member because the parameter has already been moved from.
  op_index_ = first_op_ending_after(change_->ops, start_);
}

std::optional<op::RichOp> RichOpBlockIter::next() {
  const OpVec& ops = change_->ops;
  while (op_index_ < ops.size()) {
    const op::Op& op = ops[op_index_++];
    // Ops are sorted by counter: none after this one can reach into the window.
    if (op.counter >= end_) break;
    const auto len = static_cast<std::int64_t>(op.atom_len());
    const std::int64_t from = std::clamp<std::int64_t>(start_ - op.counter, 0, len);
    const std::int64_t to = std::clamp<std::int64_t>(end_ - op.counter, 0, len);
    if (from >= to) continue;
    // The lamport belongs to the whole op's first id, not to the trimmed start; the trim travels
    // separately as `from` and `to`. With change lamport 50 and counter 10, an op at 14 gets 54.
    const auto lamport = static_cast<Lamport>(static_cast<std::int64_t>(change_->lamport) +
                                              op.counter - change_->id.counter);
    return op::RichOp::owned(op, change_->id.peer, lamport, change_->timestamp,
                             static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to));
  }
  // Marks the iterator as exhausted after an early break too, so later calls return at once.
  op_index_ = ops.size();
  return std::nullopt;
}

ChangeMeta ChangeMeta::from_change(const Change& change) {
  // Positional, so the order must follow the field order of `ChangeMeta`.
  return {change.lamport,    change.id,   change.timestamp,
          change.commit_msg, change.deps, change.atom_len()};
}

ChangeModifier::ChangeModifier() : record_(std::make_shared<sync::Mutex<Record>>()) {}

const ChangeModifier& ChangeModifier::set_message(std::string_view message) const {
  // Allocated before the lock is taken, which keeps the critical section to a pointer swap.
  auto text = std::make_shared<const std::string>(message);
  CommitMessage previous;
  {
    auto record = record_->lock();
    previous = std::exchange(record->message, std::move(text));
  }
  // The replaced string is released outside the lock.
  return *this;
}

const ChangeModifier& ChangeModifier::set_timestamp(std::int64_t timestamp) const {
  record_->lock()->timestamp = timestamp;
  return *this;
}

// Hands out a share of the string, so the caller's copy survives a later `set_message`.
CommitMessage ChangeModifier::message() const { return record_->lock()->message; }

std::optional<std::int64_t> ChangeModifier::timestamp() const { return record_->lock()->timestamp; }

// Both fields are read under one lock. An empty message or a timestamp of 0 still counts as set
// and overwrites the change's value.
void ChangeModifier::modify_change(Change& change) const {
  auto record = record_->lock();
  if (record->message != nullptr) change.commit_msg = record->message;
  if (record->timestamp) change.timestamp = *record->timestamp;
}

}  // namespace zorl_internal::change
