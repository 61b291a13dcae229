#pragma once

// Changes: one commit of one peer (or a slice of one), a run of ops with consecutive ids.
//
// A change's ops cover the counters `id.counter` .. `id.counter + atom_len() - 1` without gaps,
// and its ops take the lamports `lamport`, `lamport + 1`, ... in counter order. Changes are
// plain values; copying one copies its ops and shares their text buffers, tree ops, key strings
// and the commit message.
//
// `ChangeMeta` is the summary commit callbacks receive; `ChangeModifier` is the handle through
// which pre-commit callbacks replace the message and timestamp of the change being committed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorl-common/id.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/sync.hpp"
#include "zorl-internal/utils/rle_vec.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::change {

using version::frontiers::Frontiers;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::Lamport;
using zorl_common::PeerID;

// A commit message: shared and immutable; null when the change has none.
using CommitMessage = std::shared_ptr<const std::string>;

// The ops of a change in counter order; a pushed op joins the last op when they continue each
// other (same container, following counters, list ops that merge). One op is kept inline.
using OpVec = utils::rle_vec::RleVec<op::Op, 1>;

struct Change {
  // Id of the first op.
  ID id;
  // Lamport of the first op; the following ops take consecutive lamports.
  Lamport lamport = 0;
  // The op ids this change directly depends on.
  Frontiers deps;
  // Commit time in seconds; 0 when not recorded.
  std::int64_t timestamp = 0;
  CommitMessage commit_msg;
  OpVec ops;

  PeerID peer() const { return id.peer; }
  // The message text, when there is one.
  std::optional<std::string_view> message() const;

  // Number of op ids the change covers: the last op's counter plus its atom length minus the
  // first op's counter; 0 without ops. Stops the program for an op whose length does not fit in
  // 31 bits, which no block or commit produces.
  std::uint64_t atom_len() const;
  std::uint64_t len() const { return atom_len(); }
  // First counter and one past the last.
  Counter ctr_start() const { return id.counter; }
  std::int64_t ctr_end() const { return static_cast<std::int64_t>(id.counter) + atom_len_i64(); }
  ID id_start() const { return id; }
  // Id of the last op, saturating at the counter limits; `id.counter - 1` without ops.
  ID id_last() const;
  // Id one past the last op.
  ID id_end() const;
  // The ops' ids, `id.counter` .. `ctr_end()`.
  zorl_common::IdSpan id_span() const;
  // Lamport of the last op, and one past it.
  Lamport lamport_last() const;
  Lamport lamport_end() const;

  // Whether `next` can be appended to this change so that both become one: same peer, next
  // starts where this ends, next depends on exactly one id of the same peer, its timestamp is
  // at most `interval` seconds later (earlier always passes), and the messages are equal (or
  // both absent).
  bool can_merge_right(const Change& next, std::int64_t interval) const;

  // The change covering atoms `from` .. `to` of this one: counter and lamport advanced by
  // `from`, the same timestamp and message; deps unchanged when `from` is 0, else the single
  // id just before the slice. Requires from < to <= atom_len() (else the program stops).
  Change slice(std::uint64_t from, std::uint64_t to) const;

  friend bool operator==(const Change& a, const Change& b);

 private:
  std::int64_t atom_len_i64() const;
};

// The ops of one stored change that overlap the counters `start` .. `end` (one past the last),
// in order, each as an owned `RichOp` restricted to the overlap: the change's peer and
// timestamp, and the lamport of the op's first id. Holds the change (share it from its block
// with an aliasing pointer); the rich ops it yields own their op and outlive it. An empty or
// reversed window yields nothing.
class RichOpBlockIter {
 public:
  RichOpBlockIter(std::shared_ptr<const Change> change, std::int64_t start, std::int64_t end);

  // The next overlapping op; none once the change's ops in the window are exhausted.
  std::optional<op::RichOp> next();

 private:
  std::shared_ptr<const Change> change_;
  std::size_t op_index_ = 0;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
};

// The summary of one change handed to commit callbacks.
struct ChangeMeta {
  // Lamport and id of the change's first op.
  Lamport lamport = 0;
  ID id;
  // Seconds.
  std::int64_t timestamp = 0;
  // Shared with the change.
  CommitMessage message;
  Frontiers deps;
  // The change's atom length.
  std::uint64_t len = 0;

  static ChangeMeta from_change(const Change& change);

  friend bool operator==(const ChangeMeta&, const ChangeMeta&) = default;
};

// A shared handle through which pre-commit callbacks replace the message and timestamp of the
// change about to be committed. Copies share one record; the last value stored wins.
class ChangeModifier {
 public:
  ChangeModifier();

  // Stores a replacement message; returns this handle for chaining.
  const ChangeModifier& set_message(std::string_view message) const;
  // Stores a replacement timestamp (seconds); returns this handle for chaining.
  const ChangeModifier& set_timestamp(std::int64_t timestamp) const;

  // The replacements stored so far (none when never set).
  CommitMessage message() const;
  std::optional<std::int64_t> timestamp() const;
  // Applies the stored replacements to `change`; what was never set is left as it is.
  void modify_change(Change& change) const;

 private:
  struct Record {
    std::optional<std::int64_t> timestamp;
    CommitMessage message;
  };
  // "mutex": guards the record; held only for one read or store, and never with another lock.
  std::shared_ptr<sync::Mutex<Record>> record_;
};

}  // namespace zorl_internal::change
