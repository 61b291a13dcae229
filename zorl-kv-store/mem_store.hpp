#pragma once

// The engine's sorted key-value store: an ordered in-memory map (the memory layer) laid over a
// list of imported SSTables.
//
// Keys are byte strings in byte order; values are shared `Bytes`. An empty value is a deletion
// marker: a key whose newest value (memory layer first, then the tables from the newest to the
// oldest) is empty reads as absent everywhere. The empty key is never stored. Writes go to the
// memory layer only; `export_all` folds everything into one new table, which then becomes the
// store's only content, and `import_all` lays a table on top of the ones held.
//
// A store has no lock of its own: its holders keep it behind a `zorl_common::sync::Mutex` and
// hold that lock for each whole operation, including the life of a scan iterator.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-common/sync.hpp"
#include "zorl-kv-store/compress.hpp"
#include "zorl-kv-store/sstable.hpp"
#include "zorl-kv-store/utils.hpp"

namespace zorl_kv_store::mem_store {

using utils::ByteView;
using zorl_common::Bytes;
using zorl_kv_store::KeyBound;

// A key and its value, both shared.
using Entry = std::pair<Bytes, Bytes>;

// Byte order of keys, usable with borrowed views so that lookups need no copy.
struct KeyLess {
  using is_transparent = void;
  bool operator()(ByteView a, ByteView b) const {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    if (common != 0) {
      if (const int c = std::memcmp(a.data(), b.data(), common); c != 0) return c < 0;
    }
    return a.size() < b.size();
  }
};

// The memory layer: key to value, deletion markers included.
using MemTable = absl::btree_map<Bytes, Bytes, KeyLess>;

// Whether `start`..`end` is a range a scan accepts: the start key not above the end key, and
// not one key excluded at both ends.
bool is_valid_range(KeyBound start, KeyBound end);

// Merges scans of several tables, position 0 holding the newest table. A key held by several
// tables is yielded once, with the newest table's value. Borrows the tables.
class MergeIterator {
 public:
  MergeIterator() = default;
  explicit MergeIterator(std::vector<sstable::SsTableIter> iters) : iters_(std::move(iters)) {}

  // The smallest (or greatest) key not yet yielded from either end, or nothing.
  std::optional<Entry> next();
  std::optional<Entry> next_back();

  // Table iterators still held (spent ones are dropped lazily).
  std::size_t iter_count() const { return iters_.size(); }

 private:
  std::vector<sstable::SsTableIter> iters_;
};

// A double-ended scan of a store: the memory layer's entries within the bounds merged with the
// tables' merge, the memory layer winning on equal keys. Every key in range is yielded once,
// whatever the mix of `next` and `next_back` calls. Borrows the store, which must not change
// while the iterator lives.
class MemStoreIterator {
 public:
  // An iterator that yields nothing.
  MemStoreIterator() = default;

  // The next entry in ascending (or, from the back, descending) key order, or nothing.
  std::optional<Entry> next();
  std::optional<Entry> next_back();

 private:
  friend class MemKvStore;
  MemStoreIterator(MergeIterator tables, MemTable::const_iterator mem_begin,
                   MemTable::const_iterator mem_end, bool skip_empty);

  std::optional<Entry> step_front();
  std::optional<Entry> step_back();

  MergeIterator tables_;
  // The memory range not yet buffered: [mem_begin_, mem_end_).
  MemTable::const_iterator mem_begin_{};
  MemTable::const_iterator mem_end_{};
  std::optional<Entry> mem_front_;
  std::optional<Entry> table_front_;
  std::optional<Entry> mem_back_;
  std::optional<Entry> table_back_;
  // Scans skip deletion markers; exports keep them so that the builder sees what they hide.
  bool skip_empty_ = true;
};

// Settings of a store's exports.
struct MemKvStoreOptions {
  std::size_t block_size = 4096;                            // aimed-at block size in bytes
  CompressionType compression_type = CompressionType::LZ4;  // of exported blocks
  bool should_encode_none = false;  // keep deletion markers in exported tables
};

class MemKvStore {
 public:
  // An empty store with the default options (the engine's own are `engine_store_options`).
  MemKvStore() = default;
  explicit MemKvStore(MemKvStoreOptions options) : options_(options) {}

  // A copy shares values and table bytes; its tables start with empty block caches.
  MemKvStore(const MemKvStore&) = default;
  MemKvStore& operator=(const MemKvStore&) = default;
  MemKvStore(MemKvStore&&) noexcept = default;
  MemKvStore& operator=(MemKvStore&&) noexcept = default;

  // The newest live value of `key`, sharing its bytes; nothing when absent or deleted.
  std::optional<Bytes> get(ByteView key) const;

  // Puts `value` in the memory layer under a copy of `key`; an empty value deletes. An empty key
  // is ignored.
  void set(ByteView key, Bytes value);
  // `set` for every entry of `entries` (ascending by key, each key once, no empty key), keeping
  // the keys given rather than copies: a batch lands in one walk along the table.
  void set_ascending(std::vector<Entry> entries);

  // Writes `value` only when the live value has exactly the bytes of `expected` (both absent
  // counts as equal); true when written. Never true for the empty key or an empty `expected`.
  bool compare_and_swap(ByteView key, std::optional<ByteView> expected, Bytes value);

  // The live value before removal; writes a deletion marker even when the key was absent.
  std::optional<Bytes> remove(ByteView key);

  // Whether `key` has a live value.
  bool contains_key(ByteView key) const;

  // Live entries within the bounds, ascending from the front and descending from the back. An
  // invalid range (see `is_valid_range`) yields nothing.
  MemStoreIterator scan(KeyBound start, KeyBound end) const;

  // Number of live entries, and whether there are none; each costs a scan.
  std::size_t len() const;
  bool is_empty() const;
  // Nothing held at all: no memory entry (not even a deletion marker) and no table. Unlike
  // `is_empty` it reads no block, so it suits a caller that only skips work when it holds.
  bool holds_nothing() const { return mem_table_.empty() && ss_table_.empty(); }

  // Bytes held: key plus value length of every memory entry (markers included) plus the
  // length of every table. A key held in several layers counts in each.
  std::size_t size() const;

  // One table holding the whole store, which then holds only that table; its bytes share the
  // table's storage. Empty bytes, and no change, when nothing live would be written.
  Bytes export_all();

  // The table `export_all` would give with every value passed through `map` (which answers the
  // value to write in its place, or none to keep it) and then `set(key, value)` for every entry
  // of `overlay` (ascending by key, each key once, no empty key), leaving this store as it is:
  // an export with values swapped for the occasion, without copying the store. `map` sees
  // deletion markers too (empty values) and must not call into this store.
  using ExportMap = std::function<std::optional<Bytes>(const Bytes& key, const Bytes& value)>;
  Bytes export_overlaid(std::span<const Entry> overlay, const ExportMap& map = {}) const;

  // Lays the table in `bytes` over the tables held, verifying every block checksum (or not).
  // Empty bytes do nothing. A failure leaves the store unchanged and gives the error's
  // display text.
  std::expected<void, std::string> import_all(Bytes bytes);
  std::expected<void, std::string> import_all_unchecked(Bytes bytes);

  // An independent copy behind a mutex of its own.
  std::shared_ptr<zorl_common::sync::Mutex<MemKvStore>> clone_store() const;

  const MemTable& mem_table() const { return mem_table_; }
  // The tables, oldest first.
  const std::vector<SsTable>& ss_table() const { return ss_table_; }
  const MemKvStoreOptions& options() const { return options_; }

 private:
  std::expected<void, std::string> import_with(Bytes bytes, bool check);
  MemStoreIterator iter(KeyBound start, KeyBound end, bool skip_empty) const;
  SsTableBuilder new_builder() const;
  Bytes export_with_entries();
  Bytes export_with_encoded_block();
  Bytes finish(SsTableBuilder builder);

  MemTable mem_table_;
  std::vector<SsTable> ss_table_;
  MemKvStoreOptions options_;
};

// The debug form (there is no display form; `debug_format::debug_string` gives it):
// "MemKvStore { mem_table: ..., ss_table: ..., block_size: ..., compression_type: ...,
// should_encode_none: ... }", keys and values as byte strings (b"...").
void fmt_debug(std::string& out, const MemKvStore& store, bool alternate);

}  // namespace zorl_kv_store::mem_store

namespace zorl_kv_store {
using mem_store::MemKvStore;
using mem_store::MemKvStoreOptions;
using mem_store::MemStoreIterator;
using mem_store::MergeIterator;
}  // namespace zorl_kv_store
