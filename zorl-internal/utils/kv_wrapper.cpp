/*
 * Runs store operations under the store's lock, which a temporary guard holds until the end of the
 * full expression in the one-call methods. Methods that scan and then remove keep a named guard
 * instead, so that no other thread can change the store between the two steps. Removing the
 * entries shared by two stores needs both locks, taken in address order.
 */
#include "zorl-internal/utils/kv_wrapper.hpp"

#include <functional>

namespace zorl_internal::utils::kv_wrapper {
namespace {

using kv_store::KeyBound;

// Keys of every live entry, ascending.
std::vector<Bytes> live_keys(const KvStore& store) {
  std::vector<Bytes> keys;
  auto it = store.scan(KeyBound::unbounded(), KeyBound::unbounded());
  while (auto entry = it.next()) keys.push_back(std::move(entry->first));
  return keys;
}

// Removes from `self` every live entry that `other` holds with the same bytes; both are locked.
void remove_same_locked(KvStore& self, const KvStore& other) {
  // The scan reads `other` while `self` is changed, so the two must be different stores.
  auto it = other.scan(KeyBound::unbounded(), KeyBound::unbounded());
  while (auto entry = it.next()) {
    const auto mine = self.get(entry->first.span());
    // A key that `self` lacks, or holds with another value, is left alone.
    if (mine && *mine == entry->second) self.remove(entry->first.span());
  }
}

}  // namespace

KvWrapper::KvWrapper(const KvWrapper& other) : store_(other.store_->lock()->clone_store()) {}

KvWrapper& KvWrapper::operator=(const KvWrapper& other) {
  // Without this test, self-assignment would replace the store with its clone and cut this wrapper
  // off from other holders of the old one.
  if (this != &other) store_ = other.store_->lock()->clone_store();
  return *this;
}

std::optional<Bytes> KvWrapper::get(ByteView key) const { return store_->lock()->get(key); }

void KvWrapper::insert(ByteView key, Bytes value) const {
  store_->lock()->set(key, std::move(value));
}

std::optional<Bytes> KvWrapper::remove(ByteView key) const { return store_->lock()->remove(key); }

bool KvWrapper::is_empty() const { return store_->lock()->is_empty(); }

bool KvWrapper::holds_nothing() const { return store_->lock()->holds_nothing(); }

Bytes KvWrapper::export_all() const { return store_->lock()->export_all(); }

Bytes KvWrapper::export_overlaid(std::span<const std::pair<Bytes, Bytes>> overlay,
                                 const kv_store::MemKvStore::ExportMap& map) const {
  return store_->lock()->export_overlaid(overlay, map);
}

std::expected<void, std::string> KvWrapper::import_all(Bytes bytes) const {
  return store_->lock()->import_all(std::move(bytes));
}

std::vector<std::pair<Bytes, Bytes>> KvWrapper::scan_all_entries() const {
  auto store = store_->lock();
  std::vector<std::pair<Bytes, Bytes>> entries;
  auto it = store->scan(KeyBound::unbounded(), KeyBound::unbounded());
  while (auto entry = it.next()) entries.push_back(std::move(*entry));
  return entries;
}

void KvWrapper::retain_keys(const KeySet& keys) const {
  auto store = store_->lock();
  std::vector<Bytes> to_remove;
  {
    // The scan borrows the store, so removals wait until it has ended.
    auto it = store->scan(KeyBound::unbounded(), KeyBound::unbounded());
    while (auto entry = it.next()) {
      if (!keys.contains(entry->first)) to_remove.push_back(std::move(entry->first));
    }
  }
  for (const Bytes& key : to_remove) store->remove(key.span());
}

void KvWrapper::remove_same(const KvWrapper& other) const {
  auto* mine = store_.get();
  auto* theirs = other.store_.get();
  // One store is locked once here, and its keys are collected before the first removal because the
  // scan borrows the store.
  if (mine == theirs) {
    auto store = mine->lock();
    for (const Bytes& key : live_keys(*store)) store->remove(key.span());
    return;
  }
  // A fixed order over all wrappers, so that a.remove_same(b) and b.remove_same(a) running at
  // once cannot each hold one lock and wait for the other.
  const bool theirs_first = std::less<>{}(theirs, mine);
  auto first = (theirs_first ? theirs : mine)->lock();
  auto second = (theirs_first ? mine : theirs)->lock();
  // Maps the guards back to their roles: when `theirs` has the lower address, `first` guards it
  // and `second` guards this wrapper's store.
  KvStore& self = theirs_first ? *second : *first;
  const KvStore& source = theirs_first ? *first : *second;
  remove_same_locked(self, source);
}

}  // namespace zorl_internal::utils::kv_wrapper
