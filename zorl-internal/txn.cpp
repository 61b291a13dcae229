#include "zorl-internal/txn.hpp"

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-common/mergeable.hpp"
#include "zorl-delta/array_vec.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/oplog/import_checks.hpp"
#include "zorl-internal/pre_commit.hpp"
#include "zorl-internal/state/container_state.hpp"
#include "zorl-internal/subscription.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::txn {

using container::list::list_op::InnerListOp;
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

// Whether the op inserts text, whose raw form the state reads for its ids only.
bool is_text_insert(const op::content::RawOpContent& content) {
  using op::content::ListOp;
  const auto* list = std::get_if<ListOp>(&content.v);
  if (list == nullptr) return false;
  const auto* insert = std::get_if<ListOp::Insert>(&list->v);
  return insert != nullptr && std::holds_alternative<op::content::RawStr>(insert->slice);
}

// Whether the container hangs in a deleted subtree: some container on its way up no longer
// holds the one below it, or has a parent nobody can tell (links from stored blobs that lead
// nowhere). The answer is cached for every container the walk passed. `walked_up` is set when
// the answer was not cached: the walk may have loaded parents into the store, moving its states.
bool is_deleted(state::DocState& state, ContainerIdx idx, bool& walked_up) {
  // Every edit asks, and all but the first of a container's find their answer here.
  if (auto cached = state.dead_containers_cache.find(idx);
      cached != state.dead_containers_cache.end()) {
    return cached->second;
  }
  walked_up = true;
  // A new container's first op walks one step, to a parent already answered: the walk keeps
  // its containers inline and looks for a ring among them, until it is long enough for a set.
  constexpr std::size_t kScannedWalk = 16;
  absl::InlinedVector<ContainerIdx, 8> walked;
  // Parents of stored containers come from blobs, which may name each other in a ring.
  absl::flat_hash_set<std::uint32_t> seen;
  const auto visited = [&](ContainerIdx c) {
    if (walked.size() < kScannedWalk) {
      return std::ranges::any_of(walked,
                                 [&](ContainerIdx w) { return w.to_index() == c.to_index(); });
    }
    if (seen.empty()) {
      for (ContainerIdx w : walked) seen.insert(w.to_index());
    }
    return !seen.insert(c.to_index()).second;
  };
  bool deleted = false;
  ContainerIdx current = idx;
  while (true) {
    if (auto cached = state.dead_containers_cache.find(current);
        cached != state.dead_containers_cache.end()) {
      deleted = cached->second;
      break;
    }
    if (visited(current)) {
      deleted = true;
      break;
    }
    walked.push_back(current);
    const auto link = state.arena.try_get_parent(current);
    if (!link) {
      deleted = true;
      break;
    }
    const std::optional<ContainerIdx> parent = *link;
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

constexpr std::string_view kLamportsExhaustedText =
    "the op's lamports would pass 2147483647, the greatest a document can store";

Counter saturating_add(Counter counter, std::uint64_t len) {
  const std::int64_t end = static_cast<std::int64_t>(counter) +
                           static_cast<std::int64_t>(std::min<std::uint64_t>(len, 1ULL << 32));
  return static_cast<Counter>(std::min<std::int64_t>(end, std::numeric_limits<Counter>::max()));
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
    // Typing carries no styles; comparing two empty maps through the map's own equality costs
    // more than the rest of the check.
    return b != nullptr && a->pos + a->event_len == b->pos &&
           ((a->styles.empty() && b->styles.empty()) || a->styles == b->styles);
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

// ---- hints to diffs ----

namespace {

using event::ListDeltaMeta;
using event::ListDiff;
using event::TextDiff;
using event::TextMeta;
using ListValues = zorl_delta::ArrayVec<handler::ValueOrHandler, 8>;

// What the conversion reads of a committing transaction.
struct HintSource {
  const change::OpVec& ops;
  const zorl_common::FxHashMap<ContainerIdx, HintList>& hints;
  const std::vector<UnrecordedSpan>& unrecorded;
  PeerID peer;
  Counter start_counter;
  Lamport start_lamport;
  const arena::SharedArena& arena;
  const handler::DocHandle& doc;
};

TextMeta text_meta(const container::richtext::style_range_map::StyleMeta& styles) {
  TextMeta out;
  if (auto map = styles.to_option_map()) {
    for (auto& [key, value] : *map) out.map.emplace(key, std::move(value));
  }
  return out;
}

// Where a deletion's lowest position lies.
std::size_t delete_start(const DeleteSpan& span) {
  return static_cast<std::size_t>(span.signed_len > 0 ? span.pos : span.pos + span.signed_len + 1);
}

// Hands out one container's ops atom by atom: each hint takes the ops its length covers,
// cutting an op that runs on into the next hint.
class OpQueue {
 public:
  void push(op::Op op) { ops_.push_back(std::move(op)); }
  bool empty() const { return next_ == ops_.size(); }

  // The ops covering the next `len` atoms.
  std::vector<op::Op> take(std::uint64_t len) {
    std::vector<op::Op> out;
    while (len > 0) {
      if (empty()) die("Op/hint length mismatch");
      op::Op& front = ops_[next_];
      const std::uint64_t available = front.atom_len() - offset_;
      if (available <= len) {
        out.push_back(offset_ == 0 ? std::move(front) : front.slice(offset_, front.atom_len()));
        len -= available;
        offset_ = 0;
        ++next_;
      } else {
        out.push_back(front.slice(offset_, offset_ + len));
        offset_ += len;
        len = 0;
      }
    }
    return out;
  }

 private:
  std::vector<op::Op> ops_;
  std::size_t next_ = 0;
  std::uint64_t offset_ = 0;  // atoms of ops_[next_] already taken
};

// The diff one hint gives from the ops it covers; none for a mark's end.
std::optional<event::Diff> hint_to_diff(const EventHint& hint, const std::vector<op::Op>& ops,
                                        ContainerIdx container, const HintSource& src,
                                        const state::ApplyContext& ctx) {
  // While the last handle is being dropped the document is out of reach, and a handler made
  // now would hold no document (any read through it would crash): a child container then stays
  // the plain container value, which is what such a handler's `to_value` gives.
  const bool reachable = !ctx.doc.expired();
  const auto event_value = [&](const ZorlValue& value) -> handler::ValueOrHandler {
    if (!reachable) return value;
    return state::to_event_value(value, ctx);
  };
  return std::visit(
      [&](const auto& h) -> std::optional<event::Diff> {
        using T = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<T, EventHint::StyleMark>) {
          TextDiff diff;
          TextMeta meta;
          meta.map.emplace(std::string(h.key.as_str()), h.value);
          diff.push_retain(h.start, TextMeta{});
          diff.push_retain(h.end - h.start, std::move(meta));
          return event::Diff{std::move(diff)};
        } else if constexpr (std::is_same_v<T, EventHint::TextInsert>) {
          TextDiff diff;
          diff.push_retain(h.pos, TextMeta{});
          const TextMeta meta = text_meta(h.styles);
          for (const op::Op& o : ops) {
            const auto* list = std::get_if<InnerListOp>(&o.content.v);
            const auto* text = list ? std::get_if<InnerListOp::InsertText>(&list->v) : nullptr;
            if (text == nullptr) die("a text insert hint covers an op that inserts no text");
            diff.push_insert(event::StringSlice(text->slice), meta);
          }
          return event::Diff{std::move(diff)};
        } else if constexpr (std::is_same_v<T, EventHint::TextDelete>) {
          TextDiff diff;
          diff.push_retain(delete_start(h.span), TextMeta{});
          diff.push_delete(static_cast<std::size_t>(h.span.atom_len()));
          return event::Diff{std::move(diff)};
        } else if constexpr (std::is_same_v<T, EventHint::ListInsert>) {
          ListDiff diff;
          diff.push_retain(static_cast<std::size_t>(h.pos), ListDeltaMeta{});
          std::vector<handler::ValueOrHandler> values;
          for (const op::Op& o : ops) {
            const auto* list = std::get_if<InnerListOp>(&o.content.v);
            const auto* insert = list ? std::get_if<InnerListOp::Insert>(&list->v) : nullptr;
            if (insert == nullptr) die("a list insert hint covers an op that inserts no values");
            for (const ZorlValue& value : src.arena.get_values(insert->slice)) {
              values.push_back(event_value(value));
            }
          }
          for (ListValues& group : ListValues::from_many(std::move(values))) {
            diff.push_insert(std::move(group), ListDeltaMeta{});
          }
          return event::Diff{std::move(diff)};
        } else if constexpr (std::is_same_v<T, EventHint::ListSet>) {
          ListDiff diff;
          diff.push_retain(static_cast<std::size_t>(h.index), ListDeltaMeta{});
          diff.push_delete(1);
          diff.push_insert(ListValues{event_value(h.value)}, ListDeltaMeta{});
          return event::Diff{std::move(diff)};
        } else if constexpr (std::is_same_v<T, EventHint::ListMove>) {
          ListDiff diff;
          diff.push_retain(h.from, ListDeltaMeta{});
          diff.push_delete(1);
          ListDiff arrive;
          arrive.push_retain(h.to, ListDeltaMeta{});
          arrive.push_insert(ListValues{event_value(h.value)}, ListDeltaMeta{true});
          diff.compose(arrive);
          return event::Diff{std::move(diff)};
        } else if constexpr (std::is_same_v<T, EventHint::ListDelete>) {
          ListDiff diff;
          diff.push_retain(delete_start(h.span), ListDeltaMeta{});
          diff.push_delete(static_cast<std::size_t>(h.span.atom_len()));
          return event::Diff{std::move(diff)};
        } else if constexpr (std::is_same_v<T, EventHint::MapEntry>) {
          const op::Op& o = ops.front();
          const Lamport lamport =
              src.start_lamport + static_cast<Lamport>(o.counter - src.start_counter);
          std::optional<handler::ValueOrHandler> value;
          if (h.value) {
            auto id = src.arena.idx_to_id(container);
            if (!id) die("a committed map is not registered");
            value = event_value(
                zorl_common::translate_mergeable_marker_value(*id, h.key.as_str(), *h.value));
          }
          event::ResolvedMapDelta diff;
          diff.updated.insert_or_assign(
              h.key, delta::map_delta::ResolvedMapValue{std::move(value), {lamport, src.peer}});
          return event::Diff{std::move(diff)};
        } else if constexpr (std::is_same_v<T, EventHint::TreeChange>) {
          return event::Diff{event::TreeDiff{h.items}};
        } else if constexpr (std::is_same_v<T, EventHint::StyleMarkEnd>) {
          return std::nullopt;
        } else {
          static_assert(std::is_same_v<T, EventHint::CounterAdd>);
          return event::Diff{h.amount};
        }
      },
      hint.v);
}

// Queues the atoms of `ops` (in counter order) that lie outside `skipped` (in counter order,
// disjoint), each in its container's queue.
void queue_recorded(const change::OpVec& ops, std::span<const UnrecordedSpan> skipped,
                    zorl_common::FxHashMap<ContainerIdx, OpQueue>& queues) {
  auto gap = skipped.begin();
  for (const op::Op& o : ops) {
    const auto end = static_cast<Counter>(o.ctr_end());
    const auto offset = [&](Counter counter) {
      return static_cast<std::uint64_t>(counter - o.counter);
    };
    Counter at = o.counter;
    while (at < end) {
      while (gap != skipped.end() && gap->end <= at) ++gap;
      if (gap == skipped.end() || gap->start >= end) {
        queues[o.container].push(at == o.counter ? o : o.slice(offset(at), offset(end)));
        break;
      }
      if (gap->start > at) queues[o.container].push(o.slice(offset(at), offset(gap->start)));
      at = std::min(gap->end, end);
    }
  }
}

// The commit's container diffs: per container, one per hint, in hint order.
std::vector<event::InternalContainerDiff> hints_to_diffs(const HintSource& src) {
  zorl_common::FxHashMap<ContainerIdx, OpQueue> queues;
  queue_recorded(src.ops, src.unrecorded, queues);

  const state::ApplyContext ctx{src.doc, event::DiffApplyMode::Linear, &src.arena};
  std::vector<event::InternalContainerDiff> out;
  for (const auto& [container, hints] : src.hints) {
    OpQueue& queue = queues[container];
    for (const EventHint& hint : hints) {
      const std::vector<op::Op> covered = queue.take(hint.rle_len());
      if (auto diff = hint_to_diff(hint, covered, container, src, ctx)) {
        out.push_back(
            {container, false, event::DiffVariant{std::move(*diff)}, event::DiffApplyMode::Linear});
      }
    }
    if (!queue.empty()) die("Missing hint for op");
  }
  for (const auto& [container, queue] : queues) {
    if (!queue.empty()) die("Missing hint for op");
  }
  return out;
}

}  // namespace

// ---- Transaction ----

std::expected<Transaction, ZorlError> Transaction::new_with_origin(
    const std::shared_ptr<zorl::ZorlDoc>& doc, InternalString origin) {
  Transaction t(doc->arena());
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
    // The room of an earlier transaction's ops: a document written in commits of thousands of
    // ops would otherwise grow a new buffer by doubling for each.
    t.local_ops_ = oplog->take_spare_ops();
  }
  // Only now: a transaction dropped on a failure above (its document still unset) commits
  // nothing, so it never asks for the locks this function held.
  t.doc_ = doc;
  t.doc_ptr_ = doc.get();
  return t;
}

Transaction::Transaction(Transaction&& other) noexcept
    : peer_(other.peer_),
      doc_(std::move(other.doc_)),
      doc_ptr_(other.doc_ptr_),
      arena_(other.arena_),
      frontiers_(std::move(other.frontiers_)),
      origin_(std::move(other.origin_)),
      timestamp_(other.timestamp_),
      msg_(std::move(other.msg_)),
      start_counter_(other.start_counter_),
      next_counter_(other.next_counter_),
      start_lamport_(other.start_lamport_),
      next_lamport_(other.next_lamport_),
      local_ops_(std::move(other.local_ops_)),
      hints_(std::move(other.hints_)),
      unrecorded_(std::move(other.unrecorded_)),
      on_commit_(std::exchange(other.on_commit_, std::nullopt)),
      finished_(other.finished_),
      peer_first_(other.peer_first_) {
  // The moved-from shell must not commit on destruction.
  other.finished_ = true;
}

Transaction::~Transaction() {
  if (finished_) return;
  std::expected<std::optional<CommitOptions>, ZorlError> committed = std::nullopt;
  try {
    committed = _commit();
  } catch (...) {
    // A subscriber threw once the change was in; a destructor cannot pass it on (it would end
    // the program), and the document needs nothing more from this transaction.
  }
  if (!committed)
    die(fmt::format("committing a dropped transaction failed: {}", committed.error().message()));
}

std::expected<void, ZorlError> Transaction::apply_local_op(ContainerIdx container,
                                                           op::content::RawOpContent content,
                                                           EventHint&& hint, zorl::ZorlDoc& doc) {
  // The caller keeps `doc` alive, so while this transaction's document is alive too the two
  // are one exactly when their addresses are: no reference needs to be taken per edit.
  if (!is_for(doc)) {
    std::shared_ptr<zorl::ZorlDoc> mine = doc_.lock();
    const PeerID expected = mine ? peer_under_state_lock(*mine) : peer_under_state_lock(doc);
    return std::unexpected(ZorlError::UnmatchedContext{expected, peer_under_state_lock(doc)});
  }
  auto oplog = doc.oplog().lock();
  auto state = doc.state().lock();
  return apply_local_op_locked(container, std::move(content), std::move(hint), *oplog, *state);
}

std::expected<void, ZorlError> Transaction::apply_local_op_locked(
    ContainerIdx container, op::content::RawOpContent content, EventHint&& hint,
    oplog::OpLog& oplog, state::DocState& state, state::State* target) {
  if (is_text_insert(content)) {
    const auto& insert =
        std::get<op::content::ListOp::Insert>(std::get<op::content::ListOp>(content.v).v);
    const auto& str = std::get<op::content::RawStr>(insert.slice);
    return apply_text_insert(container, str.text(), str.unicode_len, insert.pos, std::move(hint),
                             oplog, state, target);
  }
  const std::uint64_t len = content_len(content);
  if (auto admitted = admit_local_op(container, len, state, target); !admitted) return admitted;
  // Other kinds than text read their raw content, so they convert a copy.
  op::RawOp raw{ID{peer_, next_counter_}, next_lamport_, container, std::move(content)};
  op::Op logged = arena_.inner_convert_op(op::content::RawOpContent(raw.content), peer_,
                                          next_counter_, next_lamport_, container);
  if (auto applied = state.apply_local_op(raw, logged, target); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  record_local_op(container, len, std::move(hint), oplog, state);
  local_ops_.push(std::move(logged));
  return {};
}

std::expected<void, ZorlError> Transaction::type_text_locked(
    ContainerIdx container, std::string_view text, std::uint32_t unicode_len, std::uint32_t pos,
    oplog::OpLog& oplog, state::DocState& state, state::State* target) {
  return apply_text_insert(container, text, unicode_len, pos,
                           EventHint{EventHint::TextInsert{pos, unicode_len, unicode_len, {}}},
                           oplog, state, target);
}

std::expected<void, ZorlError> Transaction::apply_text_insert(
    ContainerIdx container, std::string_view text, std::uint32_t unicode_len, std::uint32_t pos,
    EventHint&& hint, oplog::OpLog& oplog, state::DocState& state, state::State* target) {
  if (auto admitted = admit_local_op(container, unicode_len, state, target); !admitted) {
    return admitted;
  }
  // The characters go into the arena and straight into the text state, and usually grow the
  // last op where it lies: no op is built for them.
  arena::AllocatedStr stored = arena_.alloc_str_with_slice(text);
  InnerListOp::InsertText typed{std::move(stored.slice), stored.unicode_start, unicode_len, pos};
  const zorl_common::IdFull id{peer_, next_lamport_, next_counter_};
  if (auto applied = state.apply_local_text_insert(container, typed, id, target); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  const Counter counter = next_counter_;
  record_local_op(container, unicode_len, std::move(hint), oplog, state);
  if (!extend_last_op(container, counter, typed)) {
    using ContentKinds = decltype(op::content::InnerContent::v);
    using ListKinds = decltype(InnerListOp::v);
    local_ops_.push_refused(
        op::Op{counter, container,
               op::content::InnerContent{ContentKinds(
                   std::in_place_type<InnerListOp>,
                   ListKinds(std::in_place_type<InnerListOp::InsertText>, std::move(typed)))}});
  }
  return {};
}

std::expected<void, ZorlError> Transaction::admit_local_op(ContainerIdx container,
                                                           std::uint64_t len,
                                                           state::DocState& state,
                                                           state::State*& target) {
  if (len == 0) die("a local op must cover at least one atom");
  // An imported history may leave the lamports near the end of what the state blobs store;
  // a local op past it would be committed and then stop the next export.
  if (std::uint64_t{next_lamport_} + len > oplog::import_checks::kLamportEnd) {
    return std::unexpected(ZorlError::TransactionError{std::string(kLamportsExhaustedText)});
  }
  bool walked_up = false;
  const bool deleted = is_deleted(state, container, walked_up);
  // The caller's state may have moved with the store: it is looked up again.
  if (walked_up) target = nullptr;
  if (deleted) {
    auto id = arena_.idx_to_id(container);
    if (!id) die("the container of a local op is not registered");
    return std::unexpected(ZorlError::ContainerDeleted{std::move(*id)});
  }
  return {};
}

void Transaction::record_local_op(ContainerIdx container, std::uint64_t len, EventHint&& hint,
                                  oplog::OpLog& oplog, state::DocState& state) {
  oplog::AppDag& dag = oplog.dag();
  const bool first_op = local_ops_.empty();
  // Only the first op can be its peer's first: from then on the version holds this peer.
  if (first_op && !peer_first_) {
    const auto known = dag.vv().get(peer_);
    peer_first_ = !known || *known < 1;
  }
  const Counter prev_next = next_counter_;
  next_counter_ = saturating_add(next_counter_, len);
  const ID last{peer_, saturating_add(prev_next, len - 1)};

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
    // Grown where it lies: unshared, as it is between edits, it is not copied.
    oplog::AppDagNode& node = dag.pending_txn_node_mut();
    if (!node) die("an open transaction with ops has a pending history node");
    node.make_mut().len += static_cast<std::size_t>(len);
  }
  oplog.add_local_visible_ops(static_cast<std::int64_t>(len));

  next_lamport_ += static_cast<Lamport>(len);
  state.frontiers.set_single(last);

  // Only someone listening reads the hints, and a subscriber starts hearing where it subscribed:
  // the ops before that are only marked, for the commit to leave out.
  if (!state.event_recorder.recording) {
    if (!unrecorded_.empty() && unrecorded_.back().end == prev_next) {
      unrecorded_.back().end = next_counter_;
    } else {
      unrecorded_.push_back({prev_next, next_counter_});
    }
    return;
  }
  if (last_hints_ == nullptr || !(last_hint_container_ == container)) {
    last_hints_ = &hints_[container];
    last_hint_container_ = container;
  }
  last_hints_->push(std::move(hint));
}

bool Transaction::extend_last_op(ContainerIdx container, Counter counter,
                                 const InnerListOp::InsertText& typed) {
  if (local_ops_.empty()) return false;
  op::Op& last = local_ops_.back_to_grow();
  if (!last.text_continued_by(container, counter, typed)) return false;
  auto& text = std::get<InnerListOp::InsertText>(std::get<InnerListOp>(last.content.v).v);
  text.extend(typed);
  return true;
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

std::expected<std::optional<CommitOptions>, ZorlError> Transaction::commit_to(zorl::ZorlDoc& doc) {
  if (finished_) return std::nullopt;
  finished_ = true;

  if (local_ops_.empty()) {
    // An empty commit between two large ones passes the room it was given on.
    if (local_ops_.capacity() > 1) doc.oplog().lock()->keep_spare_ops(std::move(local_ops_));
    doc.state().lock()->in_txn = false;
    CommitOptions options;
    if (!origin_.as_str().empty()) options.origin = origin_;
    options.timestamp = timestamp_;
    options.commit_msg = msg_;
    return options;
  }

  change::OpVec ops = std::move(local_ops_);
  local_ops_ = change::OpVec();
  // A change that used little of a reused buffer is stored in a list of its own size, and the
  // buffer goes back for the next transaction.
  std::optional<change::OpVec> unused_room;
  if (ops.capacity() > 4 * ops.size() + 16) {
    change::OpVec fitted;
    if (ops.neighbours_refused()) {
      fitted.reserve(ops.size());
      for (op::Op& op : ops.items_to_move()) fitted.push_refused(std::move(op));
    } else {
      fitted.append_unmerged(ops.items_to_move());
    }
    unused_room = std::exchange(ops, std::move(fitted));
  }
  Frontiers deps = std::move(frontiers_);
  frontiers_ = Frontiers();

  std::int64_t timestamp = 0;
  std::int64_t latest_timestamp = 0;
  {
    auto oplog = doc.oplog().lock();
    if (timestamp_) {
      timestamp = *timestamp_;
    } else if (doc.config().record_timestamp_enabled()) {
      // Whole milliseconds through a double, then rounded to the nearest second.
      const auto ms = static_cast<std::int64_t>(static_cast<double>(doc.clock_ms()));
      timestamp = (ms + 500) / 1000;
    }
    // Read here rather than at open: a transaction that records nothing never needs it, and
    // the changes its deps name stay in the log.
    latest_timestamp = oplog->get_greatest_timestamp(deps);
  }
  // A change never claims to be older than what it builds on, an explicit time included.
  timestamp = std::max(timestamp, latest_timestamp);

  change::Change change;
  change.id = ID{peer_, start_counter_};
  change.lamport = start_lamport_;
  change.deps = std::move(deps);
  change.timestamp = timestamp;
  change.commit_msg = std::move(msg_);
  change.ops = std::move(ops);
  // Typing commits keystroke by keystroke: the payload is only built for someone listening.
  const bool announced = !doc.pre_commit_subscribers().is_empty();
  std::optional<change::ChangeMeta> meta;
  if (announced) meta = change::ChangeMeta::from_change(change);

  // While subscribers run, the change waits in the change log; otherwise it goes in directly.
  std::optional<change::Change> unannounced;
  if (announced) {
    doc.oplog().lock()->uncommitted_change() = std::move(change);
  } else {
    unannounced = std::move(change);
  }

  std::optional<change::ChangeModifier> modifier;
  // A subscriber that throws must not strand the change half-inserted (its ops are in the state
  // and the change log's version already): the commit completes with whatever the modifier
  // holds, and the exception goes on once the change is in.
  std::exception_ptr failed;
  if (announced) {
    modifier.emplace();
    try {
      doc.pre_commit_subscribers().emit(
          subscription::FixedKey{},
          pre_commit::PreCommitCallbackPayload{std::move(*meta), std::string(origin_.as_str()),
                                               *modifier});
    } catch (...) {
      failed = std::current_exception();
    }
  }

  {
    auto oplog = doc.oplog().lock();
    auto state = doc.state().lock();
    std::optional<change::Change> parked =
        announced ? std::exchange(oplog->uncommitted_change(), std::nullopt)
                  : std::move(unannounced);
    if (!parked) {
      state->in_txn = false;
      return std::unexpected(ZorlError::Unknown{fmt::format(
          "missing uncommitted change while committing transaction at {}:{}", __FILE__, __LINE__)});
    }
    if (modifier) modifier->modify_change(*parked);

    // Building diffs is the costly part of a commit: only for someone listening.
    std::vector<event::InternalContainerDiff> diffs;
    if (state->event_recorder.recording) {
      diffs = hints_to_diffs(HintSource{parked->ops, hints_, unrecorded_, peer_, start_counter_,
                                        start_lamport_, arena_, state->doc});
    }
    const ID last = parked->id_last();
    oplog->insert_new_change(std::move(*parked), true);
    if (unused_room) oplog->keep_spare_ops(std::move(*unused_room));
    state->in_txn = false;
    state->frontiers = Frontiers(last);
    if (!diffs.empty() && state->event_recorder.recording) {
      state->record_diff(event::InternalDocDiff{origin_, event::EventTrigger::Local,
                                                std::move(diffs), oplog->dag().frontiers()});
    }
  }

  // Only a transaction committed by being dropped still holds its callback here.
  if (on_commit_) {
    if (doc.txn().is_locked()) die("the transaction slot is held while the commit callback runs");
    OnCommitFn run = std::move(*on_commit_);
    on_commit_.reset();
    try {
      run(doc, zorl_common::IdSpan(peer_, start_counter_, next_counter_));
    } catch (...) {
      // The caller gets the first exception: a pre-commit subscriber's, when one threw.
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  return std::nullopt;
}

}  // namespace zorl_internal::txn
