#pragma once

// Local transactions: every local edit of a document goes through its one open `Transaction`,
// kept in the document's transaction slot.
//
// A transaction applies each op to the document state at once and keeps the change log's
// version vector, frontiers and pending history node in step with it, so readers of either see
// the op as soon as it is applied. Its ops (merged where they continue each other) become one
// change at commit, and its event hints (merged per container the same way) become the diffs
// of the commit's event.
//
// Locks: the caller of `new_with_origin` and `apply_local_op` holds the transaction slot; both
// take the change log and then the document state, and hold them together for their whole
// update. A caller that reads the state to place its op takes the two itself, once, and hands
// them to `apply_local_op_locked`. `_commit` runs with the slot held by its caller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/list/list_op.hpp"
#include "zorl-internal/container/richtext/style_range_map.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/utils/rle_vec.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::zorl {
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace zorl_internal::oplog {
namespace change_store {
struct ChangesBlockCodec;
}  // namespace change_store
template <typename Codec>
class BasicOpLog;
using OpLog = BasicOpLog<change_store::ChangesBlockCodec>;
}  // namespace zorl_internal::oplog

namespace zorl_internal::state {
struct DocState;
class State;
}  // namespace zorl_internal::state

namespace zorl_internal::txn {

using container::idx::ContainerIdx;
using container::list::list_op::DeleteSpan;
using version::frontiers::Frontiers;
using zorl_common::Counter;
using zorl_common::InternalString;
using zorl_common::Lamport;
using zorl_common::PeerID;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;

// The options of one commit, also carried from a commit to the next transaction.
struct CommitOptions {
  // Origin of the commit and of its event.
  std::optional<InternalString> origin;
  // Open the next transaction as part of the commit.
  bool immediate_renew = true;
  // Explicit commit timestamp, seconds.
  std::optional<std::int64_t> timestamp;
  // Message stored with the change; null when unset.
  change::CommitMessage commit_msg;

  // Sets the origin (interned) and returns the options.
  CommitOptions& with_origin(std::string_view text);
  // Sets the message (copied into a new shared string) and returns the options.
  CommitOptions& with_commit_msg(std::string_view text);
};

// Whether deletion `next` continues deletion `last` of the same container, by position alone:
// repeated forward deletes at one position, or backspaces each ending where the last began. A
// one-element deletion fits either direction.
bool delete_spans_continue(const DeleteSpan& last, const DeleteSpan& next);

// How an op, or a run of ops of one container, is to appear in the commit's event. Its length is
// the number of op atoms it accounts for.
struct EventHint {
  struct StyleMark {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    InternalString key;
    ZorlValue value;
    friend bool operator==(const StyleMark&, const StyleMark&) = default;
  };
  struct TextInsert {
    std::uint32_t pos = 0;        // event index
    std::uint32_t event_len = 0;  // in event index units
    std::uint32_t unicode_len = 0;
    container::richtext::style_range_map::StyleMeta styles;
    friend bool operator==(const TextInsert&, const TextInsert&) = default;
  };
  struct TextDelete {
    DeleteSpan span;
    std::uint64_t unicode_len = 0;
    friend bool operator==(const TextDelete&, const TextDelete&) = default;
  };
  struct ListInsert {
    std::uint32_t len = 0;
    std::uint64_t pos = 0;
    friend bool operator==(const ListInsert&, const ListInsert&) = default;
  };
  struct ListSet {
    std::uint64_t index = 0;
    ZorlValue value;
    friend bool operator==(const ListSet&, const ListSet&) = default;
  };
  struct ListMove {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    ZorlValue value;
    friend bool operator==(const ListMove&, const ListMove&) = default;
  };
  struct ListDelete {
    DeleteSpan span;
    friend bool operator==(const ListDelete&, const ListDelete&) = default;
  };
  struct MapEntry {
    InternalString key;
    std::optional<ZorlValue> value;  // none: the key was deleted
    friend bool operator==(const MapEntry&, const MapEntry&) = default;
  };
  struct TreeChange {
    std::vector<delta::tree::TreeDiffItem> items;
  };
  struct StyleMarkEnd {
    friend bool operator==(const StyleMarkEnd&, const StyleMarkEnd&) = default;
  };
  struct CounterAdd {
    double amount = 0;
    friend bool operator==(const CounterAdd&, const CounterAdd&) = default;
  };

  // Tags 0 to 10 in this order.
  std::variant<StyleMark, TextInsert, TextDelete, ListInsert, ListSet, ListMove, ListDelete,
               MapEntry, TreeChange, StyleMarkEnd, CounterAdd>
      v;

  // Op atoms accounted for: a text insert's or delete's Unicode length, a list insert's length,
  // a list delete's absolute span length, 1 for every other kind.
  std::uint64_t rle_len() const;
  // Only text inserts (adjacent, equal styles), list inserts (adjacent) and text or list deletes
  // (spans that continue each other) merge, and only with their own kind.
  bool is_mergable(const EventHint& next) const;
  // Joins `next` onto this hint; a pair `is_mergable` refuses stops the program.
  void merge(const EventHint& next);
};

// A container's hints, merged as they are added.
using HintList = utils::rle_vec::RleVec<EventHint, 1>;

// Op counters `start` .. `end - 1` of a transaction, made while nobody recorded events: they
// have no hints, and the commit's diffs leave them out.
struct UnrecordedSpan {
  Counter start = 0;
  Counter end = 0;
  friend bool operator==(const UnrecordedSpan&, const UnrecordedSpan&) = default;
};

// Called once by the commit, holding no document lock, with the document and the committed span
// (peer, start counter, next counter; empty for a transaction without ops). The document's own
// callback delivers the commit's events and local updates.
using OnCommitFn = std::function<void(zorl::ZorlDoc&, const zorl_common::IdSpan&)>;

// The document's one open local transaction.
class Transaction {
 public:
  // Opens a transaction on `doc`'s change log and state (the caller holds the transaction slot):
  // fails with DuplicatedTransactionError while the state is in a transaction, and, with
  // detached editing on, with FrontiersNotFound or ConcurrentOpsWithSamePeerID when the change
  // log's ops of this peer do not end where the state's version does (the state's transaction
  // mark is cleared again). `origin` names the event batch; the transaction's own origin starts
  // empty.
  static std::expected<Transaction, ZorlError> new_with_origin(
      const std::shared_ptr<zorl::ZorlDoc>& doc, InternalString origin);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  // An unfinished transaction commits itself; an error of that commit stops the program, and an
  // exception of a subscriber is dropped once the change is in. A finished one, or one whose
  // document is gone, goes without further effect.
  ~Transaction();

  // Applies one op to the container `container` of `doc` (the document the handler belongs
  // to) and records it with its hint. Errors: UnmatchedContext for another document,
  // TransactionError when the op's lamports would reach 2^31 (no state blob stores them),
  // ContainerDeleted, or the state's own error; after an error nothing of the op remains in
  // the transaction, the change log or the state's bookkeeping.
  std::expected<void, ZorlError> apply_local_op(ContainerIdx container,
                                                op::content::RawOpContent content, EventHint&& hint,
                                                zorl::ZorlDoc& doc);

  // Whether `doc` is this transaction's document (and still alive): only then may its ops go
  // through `apply_local_op_locked`.
  bool is_for(const zorl::ZorlDoc& doc) const { return doc_ptr_ == &doc && !doc_.expired(); }

  // `apply_local_op` for a caller that holds the change log `oplog` and the state `state` of
  // this transaction's document (`is_for` said so), with the same errors but UnmatchedContext,
  // and the same guarantee that an error leaves nothing of the op behind. `target`, when given,
  // is `container`'s state as `state.store.get_or_create_mut` gave it under these locks.
  std::expected<void, ZorlError> apply_local_op_locked(ContainerIdx container,
                                                       op::content::RawOpContent content,
                                                       EventHint&& hint, oplog::OpLog& oplog,
                                                       state::DocState& state,
                                                       state::State* target = nullptr);

  // `apply_local_op_locked` for typed text: `text` (valid UTF-8 of `unicode_len` scalars) goes
  // in at entity position `pos` of the text `container`, whose event position is the same (the
  // text has no marks), with no styles.
  std::expected<void, ZorlError> type_text_locked(ContainerIdx container, std::string_view text,
                                                  std::uint32_t unicode_len, std::uint32_t pos,
                                                  oplog::OpLog& oplog, state::DocState& state,
                                                  state::State* target = nullptr);

  // Replaces the origin (empty when unset), timestamp and message by the options' values,
  // unset values included; `immediate_renew` is ignored.
  void set_options(const CommitOptions& options);

  // Commits this transaction, which the caller has taken out of the slot (and holds): its ops
  // become one change of the change log and the state leaves its transaction. Before the change
  // is inserted the document's pre-commit subscribers see its summary and may replace its
  // message and timestamp. While the state records events, the ops become one diff batch with
  // trigger Local. Returns the transaction's own options when it had no ops (nothing reaches
  // the change log and no subscriber runs), nothing otherwise. An exception from a pre-commit
  // subscriber is rethrown once the change is inserted (and the commit callback, when this
  // transaction still holds it, has run; its own exception goes on only when it is the first). A
  // finished transaction, or one whose document is gone, does nothing. The only error is the
  // internal Unknown one for a change missing from the change log's uncommitted slot.
  //
  // Timestamp, seconds: the explicit one, else with the record-timestamps setting on the
  // document clock's milliseconds rounded, (ms + 500) / 1000, else 0; then raised to the
  // greatest timestamp among the deps. A modifier's timestamp replaces it unraised.
  std::expected<std::optional<CommitOptions>, ZorlError> _commit();

  // Installs the callback the commit runs once it holds no document lock.
  void set_on_commit(OnCommitFn callback) { on_commit_ = std::move(callback); }
  // Takes the callback out; the commit then leaves calling it to whoever took it.
  std::optional<OnCommitFn> take_on_commit() { return std::exchange(on_commit_, std::nullopt); }

  PeerID peer() const { return peer_; }
  // The op id the next op will get, and its lamport.
  zorl_common::ID next_id() const { return {peer_, next_counter_}; }
  Counter start_counter() const { return start_counter_; }
  Counter next_counter() const { return next_counter_; }
  Lamport start_lamport() const { return start_lamport_; }
  Lamport next_lamport() const { return next_lamport_; }
  // The state's version when the transaction opened: the deps of its change.
  const Frontiers& frontiers() const { return frontiers_; }
  const InternalString& origin() const { return origin_; }
  const std::optional<std::int64_t>& timestamp() const { return timestamp_; }
  const change::CommitMessage& commit_msg() const { return msg_; }
  const change::OpVec& local_ops() const { return local_ops_; }
  // Hints of the ops made while someone recorded events, by container.
  const zorl_common::FxHashMap<ContainerIdx, HintList>& event_hints() const { return hints_; }
  // The counter spans of the ops made while nobody did, in counter order, adjacent ones joined.
  const std::vector<UnrecordedSpan>& unrecorded() const { return unrecorded_; }
  bool is_finished() const { return finished_; }
  // Some op of this transaction is its peer's first op the change log knows of.
  bool is_peer_first_update() const { return peer_first_; }
  void clear_peer_first_update() { peer_first_ = false; }

 private:
  // The document commits the transactions it takes out of its slot, also while it is being
  // destroyed, when the transaction's weak reference no longer reaches it.
  friend class zorl::ZorlDoc;
  // Takes its document's arena at once: a default one would be built only to be replaced.
  explicit Transaction(arena::SharedArena arena) : arena_(std::move(arena)) {}
  // `_commit` on `doc`, the transaction's document.
  std::expected<std::optional<CommitOptions>, ZorlError> commit_to(zorl::ZorlDoc& doc);

  // A text insert of `unicode_len` scalars `text` at entity position `pos`, with its hint.
  std::expected<void, ZorlError> apply_text_insert(ContainerIdx container, std::string_view text,
                                                   std::uint32_t unicode_len, std::uint32_t pos,
                                                   EventHint&& hint, oplog::OpLog& oplog,
                                                   state::DocState& state, state::State* target);
  // Whether a local op of `len` atoms may go into `container`: the lamports left and the
  // container alive. Clears `target` when the check loaded containers into the store.
  std::expected<void, ZorlError> admit_local_op(ContainerIdx container, std::uint64_t len,
                                                state::DocState& state, state::State*& target);
  // Records an applied op of `len` atoms in `container`: the history node, version and
  // frontiers of the change log and the state, the counters, and the op's hint.
  void record_local_op(ContainerIdx container, std::uint64_t len, EventHint&& hint,
                       oplog::OpLog& oplog, state::DocState& state);
  // Grows the last op by `typed`, the text insert of op id `counter` into `container`, when it
  // types on right after it; false (and nothing changed) otherwise.
  bool extend_last_op(ContainerIdx container, Counter counter,
                      const container::list::list_op::InnerListOp::InsertText& typed);

  PeerID peer_ = 0;
  std::weak_ptr<zorl::ZorlDoc> doc_;
  // `doc_`'s address, only compared, never followed.
  const zorl::ZorlDoc* doc_ptr_ = nullptr;
  arena::SharedArena arena_;
  Frontiers frontiers_;
  InternalString origin_;
  std::optional<std::int64_t> timestamp_;
  change::CommitMessage msg_;
  Counter start_counter_ = 0;
  Counter next_counter_ = 0;
  Lamport start_lamport_ = 0;
  Lamport next_lamport_ = 0;
  change::OpVec local_ops_;
  zorl_common::FxHashMap<ContainerIdx, HintList> hints_;
  // A transaction that nobody hears keeps one span here and no table entry per container.
  std::vector<UnrecordedSpan> unrecorded_;
  // The hint list of the last op's container, while `hints_` has gained no key since it was
  // looked up (typing stays in one container; a new key may move the lists).
  ContainerIdx last_hint_container_;
  HintList* last_hints_ = nullptr;
  std::optional<OnCommitFn> on_commit_;
  bool finished_ = false;
  bool peer_first_ = false;
};

}  // namespace zorl_internal::txn
