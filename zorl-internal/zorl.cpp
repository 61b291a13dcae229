#include "zorl-internal/zorl.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "zorl-common/die.hpp"

namespace zorl_internal::zorl {

using lock::LockGroup;
using lock::LockKind;
using zorl_common::die;

namespace {

constexpr std::string_view kReadonlyDetached =
    "ZorlDoc is in readonly detached mode. To make it writable in detached mode, call "
    "`set_detached_editing(true)`.";

// Opens the auto-commit transaction; the caller holds the slot and has checked it is empty.
void open_auto_commit_txn(ZorlDoc& doc, TxnSlot& slot,
                          const std::optional<txn::CommitOptions>& options,
                          std::string_view failure) {
  auto opened = doc.txn_with_origin("");
  if (!opened) die(failure);
  if (options) opened->set_options(*options);
  slot.emplace(std::move(*opened));
}

}  // namespace

PeerID random_peer_id() {
  while (true) {
    std::uint8_t bytes[sizeof(PeerID)];
    if (getentropy(bytes, sizeof bytes) != 0) die("the system entropy source failed");
    PeerID peer = 0;
    std::memcpy(&peer, bytes, sizeof peer);
    if (peer != kInvalidPeer) return peer;
  }
}

std::shared_ptr<ZorlDoc> ZorlDoc::new_doc() {
  auto doc = std::make_shared<ZorlDoc>(Private{});
  doc->self_ = doc;
  doc->state_->lock()->doc = doc;
  return doc;
}

ZorlDoc::ZorlDoc(Private) {
  auto group = std::make_shared<LockGroup>();
  peer_ = std::make_shared<std::atomic<PeerID>>(random_peer_id());
  oplog_ = std::make_shared<ZorlMutex<oplog::OpLog>>(LockKind::OpLog, group, arena_,
                                                     config_.merge_interval_in_s);
  state_ = std::make_shared<ZorlMutex<state::DocState>>(LockKind::DocState, group, arena_, config_,
                                                        peer_);
  diff_calc_ = std::make_shared<ZorlMutex<std::shared_ptr<diff_calc::DiffCalculator>>>(
      LockKind::DiffCalculator, group);
  txn_ = std::make_shared<ZorlMutex<TxnSlot>>(LockKind::Txn, group);
}

ZorlDoc::~ZorlDoc() {
  if (!auto_commit()) return;
  auto slot = txn_->lock();
  if (!slot->has_value()) return;
  txn::Transaction pending = std::move(**slot);
  slot->reset();
  // The transaction's own reference to this document no longer resolves here.
  pending.commit_to(*this);
}

// ---- containers ----

bool ZorlDoc::has_container(const ContainerID& id) {
  if (id.is_root() && !id.is_mergeable()) return true;
  return state_->lock()->does_container_exist(id);
}

void ZorlDoc::ensure_root_container(const ContainerID& id) {
  if (!id.is_root() || id.is_mergeable()) return;
  // A stored state that cannot be read is left unloaded; the reads and edits that need it
  // report its error.
  (void)state_->lock()->store.ensure_container(id);
}

handler::Handler ZorlDoc::make_handler(const ContainerID& id) {
  ensure_root_container(id);
  const ContainerIdx idx = arena_.register_container(id);
  return handler::Handler::from_attached(handler::BasicHandler{id, self_.lock(), idx});
}

std::optional<handler::Handler> ZorlDoc::get_handler(const ContainerID& id) {
  if (!has_container(id)) return std::nullopt;
  return make_handler(id);
}

namespace {

std::string missing_message(std::string_view kind) {
  return fmt::format(
      "The container does not exist in the document. Use `try_get_{}` or `get_container` to "
      "check for existence.",
      kind);
}

}  // namespace

handler::Handler ZorlDoc::get_text(const ContainerID& id) {
  if (!has_container(id) || id.container_type() != zorl_common::ContainerType::Text) {
    die(missing_message("text"));
  }
  return make_handler(id);
}

handler::Handler ZorlDoc::get_list(const ContainerID& id) {
  if (!has_container(id) || id.container_type() != zorl_common::ContainerType::List) {
    die(missing_message("list"));
  }
  return make_handler(id);
}

handler::Handler ZorlDoc::get_movable_list(const ContainerID& id) {
  if (!has_container(id) || id.container_type() != zorl_common::ContainerType::MovableList) {
    die(missing_message("movable_list"));
  }
  return make_handler(id);
}

std::optional<handler::Handler> ZorlDoc::try_get_map(const ContainerID& id) {
  if (id.container_type() != zorl_common::ContainerType::Map) return std::nullopt;
  return get_handler(id);
}

std::optional<handler::Handler> ZorlDoc::try_get_tree(const ContainerID& id) {
  if (id.container_type() != zorl_common::ContainerType::Tree) return std::nullopt;
  return get_handler(id);
}

Frontiers ZorlDoc::oplog_frontiers() { return oplog_->lock()->dag().frontiers(); }

Frontiers ZorlDoc::state_frontiers() { return state_->lock()->frontiers; }

// ---- peer id ----

void ZorlDoc::renew_peer_id() { (void)change_peer_id(random_peer_id(), true); }

std::expected<void, ZorlError> ZorlDoc::set_peer_id(PeerID peer) {
  if (peer == kInvalidPeer) return std::unexpected(ZorlError::InvalidPeerID{});
  return change_peer_id(peer, false);
}

std::expected<void, ZorlError> ZorlDoc::change_peer_id(PeerID peer, bool fatal_in_txn) {
  if (auto_commit()) {
    {
      auto state = state_->lock();
      state->peer->store(peer, std::memory_order_relaxed);
      if (!state->is_in_txn()) return {};
    }
    // The open transaction keeps the peer it opened with; committing it first gives its ops
    // the old id and the next transaction the new one.
    txn::CommitOptions barrier;
    barrier.immediate_renew = false;
    auto [options, slot] = commit_internal(barrier, true);
    slot.reset();
    renew_txn_if_auto_commit(std::move(options));
    return {};
  }
  auto state = state_->lock();
  if (state->is_in_txn()) {
    ZorlError error = ZorlError::TransactionError{"Cannot change peer id during transaction"};
    if (fatal_in_txn) die(error.message());
    return std::unexpected(std::move(error));
  }
  state->peer->store(peer, std::memory_order_relaxed);
  return {};
}

// ---- transactions ----

std::expected<txn::Transaction, ZorlError> ZorlDoc::txn_with_origin(std::string_view origin) {
  if (!can_edit()) {
    return std::unexpected(ZorlError::TransactionError{std::string(kReadonlyDetached)});
  }
  std::shared_ptr<ZorlDoc> self = self_.lock();
  if (!self) die("a transaction needs a live document handle");
  return txn::Transaction::new_with_origin(self, zorl_common::InternalString(origin));
}

void ZorlDoc::start_auto_commit() {
  auto_commit_.store(true, std::memory_order_relaxed);
  auto slot = txn_->lock();
  if (slot->has_value() || !can_edit()) return;
  open_auto_commit_txn(*this, *slot, std::nullopt,
                       "auto-commit should be able to create a transaction");
}

void ZorlDoc::renew_txn_if_auto_commit(std::optional<txn::CommitOptions> options) {
  if (!auto_commit() || !can_edit()) return;
  auto slot = txn_->lock();
  if (slot->has_value()) return;
  open_auto_commit_txn(*this, *slot, options, "auto-commit should be able to renew a transaction");
}

void ZorlDoc::set_next_commit_options(const txn::CommitOptions& options) {
  auto slot = txn_->lock();
  if (slot->has_value()) (*slot)->set_options(options);
}

std::pair<std::optional<txn::CommitOptions>, std::optional<ZorlMutexGuard<TxnSlot>>>
ZorlDoc::commit_internal(const txn::CommitOptions& options, bool keep_empty_options) {
  std::optional<ZorlMutexGuard<TxnSlot>> slot(txn_->lock());
  if (!auto_commit() || !(*slot)->has_value()) return {std::nullopt, std::move(slot)};

  txn::Transaction open = std::move(***slot);
  (*slot)->reset();
  if (options.origin) open.origin_ = *options.origin;
  if (options.timestamp) open.timestamp_ = options.timestamp;
  if (options.commit_msg) open.msg_ = options.commit_msg;

  auto committed = open._commit();
  if (!committed) die(fmt::format("commit failed: {}", committed.error().message()));
  std::optional<txn::CommitOptions> handed_back = std::move(*committed);
  if (handed_back && options.origin) handed_back->origin.reset();
  if (!keep_empty_options) handed_back.reset();

  if (!options.immediate_renew) return {std::move(handed_back), std::move(slot)};
  if (can_edit()) {
    open_auto_commit_txn(*this, **slot, handed_back,
                         "auto-commit should be able to renew a transaction");
  }
  return {std::move(handed_back), std::nullopt};
}

void ZorlDoc::commit_then_renew() { (void)commit_internal(txn::CommitOptions{}, false); }

}  // namespace zorl_internal::zorl
