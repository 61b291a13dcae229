#include "zorl-internal/txn.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::txn {

using zorl_common::die;
using zorl_common::ID;

CommitOptions& CommitOptions::with_origin(std::string_view text) {
  origin = InternalString(text);
  return *this;
}

CommitOptions& CommitOptions::with_commit_msg(std::string_view text) {
  commit_msg = std::make_shared<const std::string>(text);
  return *this;
}

namespace {

bool is_single(const DeleteSpan& span) { return span.atom_len() == 1; }

// Atoms a raw op covers: inserted characters or elements, the deleted span's length, else 1.
std::uint64_t content_len(const op::content::RawOpContent& content) {
  using op::content::ListOp;
  const auto* list = std::get_if<ListOp>(&content.v);
  if (list == nullptr) return 1;
  if (const auto* insert = std::get_if<ListOp::Insert>(&list->v)) {
    if (const auto* values = std::get_if<op::content::RawValues>(&insert->slice)) {
      return values->values().size();
    }
    return std::get<op::content::RawStr>(insert->slice).unicode_len;
  }
  if (const auto* del = std::get_if<container::list::list_op::InnerListOp::Delete>(&list->v)) {
    return del->span.span.atom_len();
  }
  return 1;
}

// Whether the container hangs in a deleted subtree: some container on its way up no longer
// holds the one below it. The answer is cached for every container the walk passed.
bool is_deleted(state::DocState& state, ContainerIdx idx) {
  std::vector<ContainerIdx> walked;
  // Parents of stored containers come from blobs, which may name each other in a ring.
  std::unordered_set<std::uint32_t> seen;
  bool deleted = false;
  ContainerIdx current = idx;
  while (true) {
    if (auto cached = state.dead_containers_cache.find(current);
        cached != state.dead_containers_cache.end()) {
      deleted = cached->second;
      break;
    }
    if (!seen.insert(current.to_index()).second) {
      deleted = true;
      break;
    }
    walked.push_back(current);
    const auto parent = state.arena.get_parent(current);
    if (!parent) break;
    const auto id = state.arena.idx_to_id(current);
    if (!id) die("a container on the way to its root is not registered");
    if (!state.contains_logical_child(*parent, *id)) {
      deleted = true;
      break;
    }
    current = *parent;
  }
  for (ContainerIdx c : walked) state.dead_containers_cache.insert_or_assign(c, deleted);
  return deleted;
}

PeerID peer_under_state_lock(zorl::ZorlDoc& doc) {
  return doc.state().lock()->peer->load(std::memory_order_relaxed);
}

Counter saturating_add(Counter counter, std::uint64_t len) {
  const std::int64_t end = static_cast<std::int64_t>(counter) +
                           static_cast<std::int64_t>(std::min<std::uint64_t>(len, 1ULL << 32));
  return static_cast<Counter>(std::min<std::int64_t>(end, std::numeric_limits<Counter>::max()));
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool delete_spans_continue(const DeleteSpan& last, const DeleteSpan& next) {
  const std::int64_t p = last.pos;
  const std::int64_t a = last.signed_len;
  const std::int64_t q = next.pos;
  const std::int64_t b = next.signed_len;
  if (is_single(last) && is_single(next)) return q == p || q == p - 1;
  if (is_single(last)) return b < 0 ? p == q + 1 : p == q;
  if (is_single(next)) return a < 0 ? q == p + a : q == p;
  if (a > 0 && b > 0) return q == p;
  if (a < 0 && b < 0) return q == p + a;
  return false;
}

std::uint64_t EventHint::rle_len() const {
  return std::visit(
      [](const auto& h) -> std::uint64_t {
        using T = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<T, TextInsert>) {
          return h.unicode_len;
        } else if constexpr (std::is_same_v<T, TextDelete>) {
          return h.unicode_len;
        } else if constexpr (std::is_same_v<T, ListInsert>) {
          return h.len;
        } else if constexpr (std::is_same_v<T, ListDelete>) {
          return h.span.atom_len();
        } else {
          return 1;
        }
      },
      v);
}

bool EventHint::is_mergable(const EventHint& next) const {
  if (const auto* a = std::get_if<TextInsert>(&v)) {
    const auto* b = std::get_if<TextInsert>(&next.v);
    return b != nullptr && a->pos + a->event_len == b->pos && a->styles == b->styles;
  }
  if (const auto* a = std::get_if<ListInsert>(&v)) {
    const auto* b = std::get_if<ListInsert>(&next.v);
    return b != nullptr && a->pos + a->len == b->pos;
  }
  if (const auto* a = std::get_if<TextDelete>(&v)) {
    const auto* b = std::get_if<TextDelete>(&next.v);
    return b != nullptr && delete_spans_continue(a->span, b->span);
  }
  if (const auto* a = std::get_if<ListDelete>(&v)) {
    const auto* b = std::get_if<ListDelete>(&next.v);
    return b != nullptr && delete_spans_continue(a->span, b->span);
  }
  return false;
}

void EventHint::merge(const EventHint& next) {
  if (!is_mergable(next)) die("event hints that do not continue each other cannot merge");
  if (auto* a = std::get_if<TextInsert>(&v)) {
    const auto& b = std::get<TextInsert>(next.v);
    a->event_len += b.event_len;
    a->unicode_len += b.unicode_len;
  } else if (auto* a = std::get_if<ListInsert>(&v)) {
    a->len += std::get<ListInsert>(next.v).len;
  } else if (auto* a = std::get_if<TextDelete>(&v)) {
    const auto& b = std::get<TextDelete>(next.v);
    a->span.merge(b.span);
    a->unicode_len += b.unicode_len;
  } else {
    std::get<ListDelete>(v).span.merge(std::get<ListDelete>(next.v).span);
  }
}

// ---- Transaction ----

std::expected<Transaction, ZorlError> Transaction::new_with_origin(
    const std::shared_ptr<zorl::ZorlDoc>& doc, InternalString origin) {
  Transaction t;
  {
    auto oplog = doc->oplog().lock();
    auto state = doc->state().lock();
    if (state->is_in_txn()) return std::unexpected(ZorlError::DuplicatedTransactionError{});
    state->pre_txn(std::move(origin), event::EventTrigger::Local);
    state->in_txn = true;
    // Every failure below leaves the state as it found it.
    const auto refuse = [&](ZorlError error) {
      state->in_txn = false;
      return std::unexpected(std::move(error));
    };

    t.arena_ = state->arena;
    t.frontiers_ = state->frontiers;
    t.peer_ = state->peer->load(std::memory_order_relaxed);
    const oplog::AppDag& dag = oplog->dag();
    const Counter next_counter = dag.vv().get(t.peer_).value_or(0);
    Lamport next_lamport = 0;
    for (ID id : t.frontiers_) {
      auto lamport = dag.get_lamport(id);
      if (!lamport) return refuse(ZorlError::FrontiersNotFound{id});
      next_lamport = std::max(next_lamport, *lamport + 1);
    }
    t.latest_timestamp_ = oplog->get_greatest_timestamp(t.frontiers_);

    // With detached editing the state may stand before this peer's latest op; a transaction
    // there would give two ops the same id.
    if (next_counter != 0 && doc->config().detached_editing_enabled()) {
      Counter last = -1;
      for (ID id : t.frontiers_) {
        auto vv = dag.get_vv(id);
        if (!vv) return refuse(ZorlError::FrontiersNotFound{id});
        if (auto end = vv->get(t.peer_)) last = std::max(last, *end - 1);
      }
      if (last + 1 != next_counter) {
        return refuse(ZorlError::ConcurrentOpsWithSamePeerID{t.peer_, last, next_counter});
      }
    }
    t.start_counter_ = t.next_counter_ = next_counter;
    t.start_lamport_ = t.next_lamport_ = next_lamport;
  }
  // Only now: a transaction dropped on a failure above (its document still unset) commits
  // nothing, so it never asks for the locks this function held.
  t.doc_ = doc;
  return t;
}

Transaction::Transaction(Transaction&& other) noexcept
    : peer_(other.peer_),
      doc_(std::move(other.doc_)),
      arena_(other.arena_),
      frontiers_(std::move(other.frontiers_)),
      origin_(std::move(other.origin_)),
      timestamp_(other.timestamp_),
      msg_(std::move(other.msg_)),
      latest_timestamp_(other.latest_timestamp_),
      start_counter_(other.start_counter_),
      next_counter_(other.next_counter_),
      start_lamport_(other.start_lamport_),
      next_lamport_(other.next_lamport_),
      local_ops_(std::move(other.local_ops_)),
      hints_(std::move(other.hints_)),
      finished_(other.finished_),
      peer_first_(other.peer_first_) {
  // The moved-from shell must not commit on destruction.
  other.finished_ = true;
}

Transaction::~Transaction() {
  if (finished_) return;
  auto committed = _commit();
  if (!committed)
    die(fmt::format("committing a dropped transaction failed: {}", committed.error().message()));
}

std::expected<void, ZorlError> Transaction::apply_local_op(ContainerIdx container,
                                                           op::content::RawOpContent content,
                                                           EventHint hint, zorl::ZorlDoc& doc) {
  std::shared_ptr<zorl::ZorlDoc> mine = doc_.lock();
  if (mine.get() != &doc) {
    const PeerID expected = mine ? peer_under_state_lock(*mine) : peer_under_state_lock(doc);
    return std::unexpected(ZorlError::UnmatchedContext{expected, peer_under_state_lock(doc)});
  }
  const std::uint64_t len = content_len(content);
  if (len == 0) die("a local op must cover at least one atom");

  ID last;
  std::optional<op::Op> logged;
  {
    auto oplog = mine->oplog().lock();
    auto state = mine->state().lock();
    if (is_deleted(*state, container)) {
      auto id = arena_.idx_to_id(container);
      if (!id) die("the container of a local op is not registered");
      return std::unexpected(ZorlError::ContainerDeleted{std::move(*id)});
    }
    logged.emplace(
        arena_.inner_convert_op(content, peer_, next_counter_, next_lamport_, container));
    const op::RawOp raw{ID{peer_, next_counter_}, next_lamport_, container, std::move(content)};
    if (auto applied = state->apply_local_op(raw, *logged); !applied) {
      return std::unexpected(std::move(applied.error()));
    }

    oplog::AppDag& dag = oplog->dag();
    if (!peer_first_) {
      const auto known = dag.vv().get(peer_);
      peer_first_ = !known || *known < 1;
    }
    const bool first_op = local_ops_.empty();
    const Counter prev_next = next_counter_;
    next_counter_ = saturating_add(next_counter_, len);
    last = ID{peer_, saturating_add(prev_next, len - 1)};

    // The change log describes the change this transaction will commit, op by op.
    dag.vv_mut().set(peer_, next_counter_);
    if (first_op) {
      dag.frontiers_mut().update_frontiers_on_new_change(last, frontiers_);
      oplog::AppDagNodeInner node;
      node.peer = peer_;
      node.cnt = start_counter_;
      node.lamport = start_lamport_;
      node.deps = frontiers_;
      node.len = static_cast<std::size_t>(len);
      dag.set_pending_txn_node(oplog::AppDagNode(std::move(node)));
    } else {
      dag.frontiers_mut().update_frontiers_on_new_change(last, Frontiers(ID{peer_, prev_next - 1}));
      // Taken out first so the node is not shared and grows in place.
      oplog::AppDagNode node = dag.pending_txn_node();
      dag.set_pending_txn_node(oplog::AppDagNode());
      if (!node) die("an open transaction with ops has a pending history node");
      node.make_mut().len += static_cast<std::size_t>(len);
      dag.set_pending_txn_node(std::move(node));
    }
    oplog->add_local_visible_ops(static_cast<std::int64_t>(len));

    next_lamport_ += static_cast<Lamport>(len);
    state->frontiers = Frontiers(last);
  }

  hints_[container].push(std::move(hint));
  local_ops_.push(std::move(*logged));
  return {};
}

void Transaction::set_options(const CommitOptions& options) {
  origin_ = options.origin.value_or(InternalString(""));
  timestamp_ = options.timestamp;
  msg_ = options.commit_msg;
}

std::expected<std::optional<CommitOptions>, ZorlError> Transaction::_commit() {
  if (finished_) return std::nullopt;
  std::shared_ptr<zorl::ZorlDoc> doc = doc_.lock();
  if (!doc) return std::nullopt;
  return commit_to(*doc);
}

std::optional<CommitOptions> Transaction::commit_to(zorl::ZorlDoc& doc) {
  if (finished_) return std::nullopt;
  finished_ = true;

  if (local_ops_.empty()) {
    doc.state().lock()->in_txn = false;
    CommitOptions options;
    if (!origin_.as_str().empty()) options.origin = origin_;
    options.timestamp = timestamp_;
    options.commit_msg = msg_;
    return options;
  }

  std::int64_t timestamp = 0;
  if (timestamp_) {
    timestamp = *timestamp_;
  } else {
    auto oplog = doc.oplog().lock();
    if (doc.config().record_timestamp_enabled()) {
      // Whole milliseconds through a double, then rounded to the nearest second.
      const auto ms = static_cast<std::int64_t>(static_cast<double>(now_ms()));
      timestamp = (ms + 500) / 1000;
    }
  }
  timestamp = std::max(timestamp, latest_timestamp_);

  change::Change change;
  change.id = ID{peer_, start_counter_};
  change.lamport = start_lamport_;
  change.deps = std::move(frontiers_);
  change.timestamp = timestamp;
  change.commit_msg = std::move(msg_);
  change.ops = std::move(local_ops_);
  local_ops_ = change::OpVec();

  auto oplog = doc.oplog().lock();
  auto state = doc.state().lock();
  const ID last = change.id_last();
  oplog->insert_new_change(std::move(change), true);
  state->in_txn = false;
  state->frontiers = Frontiers(last);
  return std::nullopt;
}

}  // namespace zorl_internal::txn
