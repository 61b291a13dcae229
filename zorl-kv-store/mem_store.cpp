#include "zorl-kv-store/mem_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "zorl-common/debug_format.hpp"

namespace zorl_kv_store::mem_store {
namespace {

using utils::compare;

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

bool exhausted_forward(const sstable::SsTableIter& it) {
  return !it.is_next_valid() && it.front_block_index() >= it.back_block_index();
}

bool exhausted_backward(const sstable::SsTableIter& it) {
  return !it.is_prev_valid() && it.front_block_index() >= it.back_block_index();
}

bool same_bytes(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() &&
         (a.data() == b.data() || std::equal(a.begin(), a.end(), b.begin()));
}

// When the memory entries from `m` on that fall into `block` (up to its last key) only write keys
// of the block again with the bytes they hold, the entry just past them; otherwise nothing.
std::optional<MemTable::iterator> past_repeated_entries(const block::Block& block,
                                                        MemTable::iterator m,
                                                        MemTable::iterator end) {
  const Bytes last = block.last_key();
  std::size_t i = 0;
  for (; m != end && compare(m->first.span(), last.span()) <= 0; ++m) {
    while (i < block.len() && compare(block.key_at(i).span(), m->first.span()) < 0) ++i;
    if (i == block.len() || compare(block.key_at(i).span(), m->first.span()) != 0 ||
        !same_bytes(block.value_at(i), m->second)) {
      return std::nullopt;
    }
  }
  return m;
}

}  // namespace

bool is_valid_range(KeyBound start, KeyBound end) {
  if (start.is_unbounded() || end.is_unbounded()) return true;
  const auto order = compare(start.key, end.key);
  if (order > 0) return false;
  return !(order == 0 && start.kind == KeyBound::Kind::Excluded &&
           end.kind == KeyBound::Kind::Excluded);
}

// ---- MergeIterator ----

std::optional<Entry> MergeIterator::next() {
  if (iters_.empty()) return std::nullopt;
  bool passed_over = false;
  std::optional<std::size_t> chosen;
  // Stays valid while the chosen iterator does not move; only later, equal ones move below.
  ByteView smallest;
  for (std::size_t i = 0; i < iters_.size(); ++i) {
    const auto key = iters_[i].peek_next_curr_key();
    if (!key) {
      passed_over = true;
      continue;
    }
    if (!chosen) {
      chosen = i;
      smallest = *key;
      continue;
    }
    const auto order = compare(*key, smallest);
    if (order < 0) {
      chosen = i;
      smallest = *key;
    } else if (order == 0) {
      // An older table's copy of a key a newer table holds: never yielded.
      iters_[i].next();
    }
  }
  std::optional<Entry> result;
  if (chosen) result = iters_[*chosen].next();
  if (passed_over) std::erase_if(iters_, exhausted_forward);
  return result;
}

std::optional<Entry> MergeIterator::next_back() {
  if (iters_.empty()) return std::nullopt;
  bool passed_over = false;
  std::optional<std::size_t> chosen;
  ByteView greatest;
  for (std::size_t i = 0; i < iters_.size(); ++i) {
    const auto key = iters_[i].peek_back_curr_key();
    if (!key) {
      passed_over = true;
      continue;
    }
    if (!chosen) {
      chosen = i;
      greatest = *key;
      continue;
    }
    const auto order = compare(*key, greatest);
    if (order > 0) {
      chosen = i;
      greatest = *key;
    } else if (order == 0) {
      iters_[i].next_back();
    }
  }
  std::optional<Entry> result;
  if (chosen) result = iters_[*chosen].next_back();
  if (passed_over) std::erase_if(iters_, exhausted_backward);
  return result;
}

// ---- MemStoreIterator ----

MemStoreIterator::MemStoreIterator(MergeIterator tables, MemTable::const_iterator mem_begin,
                                   MemTable::const_iterator mem_end, bool skip_empty)
    : tables_(std::move(tables)),
      mem_begin_(mem_begin),
      mem_end_(mem_end),
      skip_empty_(skip_empty) {
  if (mem_begin_ != mem_end_) {
    mem_front_ = *mem_begin_;
    ++mem_begin_;
  }
  if (mem_begin_ != mem_end_) {
    --mem_end_;
    mem_back_ = *mem_end_;
  }
}

std::optional<Entry> MemStoreIterator::next() {
  while (true) {
    auto entry = step_front();
    if (!entry || !skip_empty_ || !entry->second.empty()) return entry;
  }
}

std::optional<Entry> MemStoreIterator::next_back() {
  while (true) {
    auto entry = step_back();
    if (!entry || !skip_empty_ || !entry->second.empty()) return entry;
  }
}

std::optional<Entry> MemStoreIterator::step_front() {
  if (!table_front_) {
    table_front_ = tables_.next();
    // The merge is spent from the front: what the back end buffered is the last table entry.
    if (!table_front_ && table_back_) table_front_ = std::exchange(table_back_, std::nullopt);
  }
  // The memory range is spent whenever `mem_front_` is empty, so the back's buffer is next.
  if (!mem_front_ && mem_back_) mem_front_ = std::exchange(mem_back_, std::nullopt);

  bool take_mem = false;
  if (mem_front_ && table_front_) {
    const auto order = compare(mem_front_->first.span(), table_front_->first.span());
    if (order == 0) table_front_.reset();  // the memory layer hides the tables
    take_mem = order <= 0;
  } else if (mem_front_) {
    take_mem = true;
  } else if (!table_front_) {
    return std::nullopt;
  }

  if (!take_mem) return std::exchange(table_front_, std::nullopt);
  auto entry = std::exchange(mem_front_, std::nullopt);
  if (mem_begin_ != mem_end_) {
    mem_front_ = *mem_begin_;
    ++mem_begin_;
  }
  return entry;
}

std::optional<Entry> MemStoreIterator::step_back() {
  if (!table_back_) {
    table_back_ = tables_.next_back();
    if (!table_back_ && table_front_) table_back_ = std::exchange(table_front_, std::nullopt);
  }
  if (!mem_back_ && mem_front_) mem_back_ = std::exchange(mem_front_, std::nullopt);

  bool take_mem = false;
  if (mem_back_ && table_back_) {
    const auto order = compare(mem_back_->first.span(), table_back_->first.span());
    if (order == 0) table_back_.reset();
    take_mem = order >= 0;
  } else if (mem_back_) {
    take_mem = true;
  } else if (!table_back_) {
    return std::nullopt;
  }

  if (!take_mem) return std::exchange(table_back_, std::nullopt);
  auto entry = std::exchange(mem_back_, std::nullopt);
  if (mem_begin_ != mem_end_) {
    --mem_end_;
    mem_back_ = *mem_end_;
  }
  return entry;
}

// ---- MemKvStore: reads and writes ----

std::optional<Bytes> MemKvStore::get(ByteView key) const {
  if (auto it = mem_table_.find(key); it != mem_table_.end()) {
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  for (auto table = ss_table_.rbegin(); table != ss_table_.rend(); ++table) {
    if (auto value = table->get(key)) {
      if (value->empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

void MemKvStore::set(ByteView key, Bytes value) {
  if (key.empty()) return;
  // One descent: the place found serves as the hint of the insert.
  const auto it = mem_table_.lower_bound(key);
  if (it != mem_table_.end() && !KeyLess{}(key, it->first.span())) {
    it->second = std::move(value);
    return;
  }
  mem_table_.emplace_hint(it, Bytes::copy_from(key), std::move(value));
}

void MemKvStore::set_ascending(std::vector<Entry> entries) {
  const KeyLess less;
  // Where the entry before went; the next key belongs at or after it.
  auto at = mem_table_.begin();
  for (auto& [key, value] : entries) {
    if (key.empty()) continue;
    // The place after the previous entry serves when no stored key lies between the two, which
    // is always so in a table that was empty; otherwise one descent finds it.
    if (at != mem_table_.end() && less(at->first.span(), key.span())) {
      at = mem_table_.lower_bound(key.span());
    }
    if (at != mem_table_.end() && !less(key.span(), at->first.span())) {
      at->second = std::move(value);
      ++at;
      continue;
    }
    at = std::next(mem_table_.emplace_hint(at, std::move(key), std::move(value)));
  }
}

bool MemKvStore::compare_and_swap(ByteView key, std::optional<ByteView> expected, Bytes value) {
  if (key.empty()) return false;
  const std::optional<Bytes> current = get(key);
  const bool matches =
      current && expected ? utils::bytes_equal(current->span(), *expected) : !current && !expected;
  if (!matches) return false;
  set(key, std::move(value));
  return true;
}

std::optional<Bytes> MemKvStore::remove(ByteView key) {
  auto previous = get(key);
  set(key, Bytes());
  return previous;
}

bool MemKvStore::contains_key(ByteView key) const {
  if (key.empty()) return false;
  return get(key).has_value();
}

MemStoreIterator MemKvStore::scan(KeyBound start, KeyBound end) const {
  if (!is_valid_range(start, end)) return MemStoreIterator();
  return iter(start, end, true);
}

MemStoreIterator MemKvStore::iter(KeyBound start, KeyBound end, bool skip_empty) const {
  std::vector<sstable::SsTableIter> tables;
  tables.reserve(ss_table_.size());
  for (auto table = ss_table_.rbegin(); table != ss_table_.rend(); ++table) {
    tables.push_back(sstable::SsTableIter::new_scan(*table, start, end));
  }

  auto begin = mem_table_.begin();
  if (start.kind == KeyBound::Kind::Included) begin = mem_table_.lower_bound(start.key);
  if (start.kind == KeyBound::Kind::Excluded) begin = mem_table_.upper_bound(start.key);
  auto last = mem_table_.end();
  if (end.kind == KeyBound::Kind::Included) last = mem_table_.upper_bound(end.key);
  if (end.kind == KeyBound::Kind::Excluded) last = mem_table_.lower_bound(end.key);
  return MemStoreIterator(MergeIterator(std::move(tables)), begin, last, skip_empty);
}

std::size_t MemKvStore::len() const {
  std::size_t count = 0;
  auto it = scan(KeyBound::unbounded(), KeyBound::unbounded());
  while (it.next()) ++count;
  return count;
}

bool MemKvStore::is_empty() const {
  // A store nothing was ever written to is asked often (a fresh document's every new
  // container); the scan would build its iterators for nothing.
  if (holds_nothing()) return true;
  return !scan(KeyBound::unbounded(), KeyBound::unbounded()).next().has_value();
}

std::size_t MemKvStore::size() const {
  std::size_t total = 0;
  for (const auto& [key, value] : mem_table_) total += key.size() + value.size();
  for (const SsTable& table : ss_table_) total += table.data().size();
  return total;
}

// ---- MemKvStore: export and import ----

SsTableBuilder MemKvStore::new_builder() const {
  return SsTableBuilder(options_.block_size, options_.compression_type,
                        options_.should_encode_none);
}

Bytes MemKvStore::export_all() {
  if (mem_table_.empty() && ss_table_.size() == 1) return ss_table_.front().data();
  if (ss_table_.size() == 1) return export_with_encoded_block();
  return export_with_entries();
}

Bytes MemKvStore::export_with_entries() {
  SsTableBuilder builder = new_builder();
  auto it = iter(KeyBound::unbounded(), KeyBound::unbounded(), false);
  while (auto entry = it.next()) builder.add(entry->first.span(), entry->second.span());
  return finish(std::move(builder));
}

Bytes MemKvStore::export_overlaid(std::span<const Entry> overlay, const ExportMap& map) const {
  SsTableBuilder builder = new_builder();
  auto next = overlay.begin();
  const KeyLess less;
  const auto add = [&](const Bytes& key, const Bytes& value) {
    // Overlay keys the store lacks go in before the first stored key above them.
    while (next != overlay.end() && less(next->first.span(), key.span())) {
      builder.add(next->first.span(), next->second.span());
      ++next;
    }
    if (next != overlay.end() && next->first == key) {
      builder.add(key.span(), next->second.span());
      ++next;
      return;
    }
    std::optional<Bytes> mapped;
    if (map) mapped = map(key, value);
    builder.add(key.span(), mapped ? mapped->span() : value.span());
  };
  if (ss_table_.empty()) {
    // The memory layer alone is read in place: no entry is copied on the way.
    for (const auto& [key, value] : mem_table_) add(key, value);
  } else {
    auto it = iter(KeyBound::unbounded(), KeyBound::unbounded(), false);
    while (auto entry = it.next()) add(entry->first, entry->second);
  }
  for (; next != overlay.end(); ++next) builder.add(next->first.span(), next->second.span());
  if (builder.is_empty()) return Bytes();
  return std::move(builder).build().data();
}

// Merges the memory layer into the one table block by block: blocks no memory key falls into go
// to the builder whole (and are copied unchanged when they fill a block), and only the blocks
// that memory keys fall into are merged entry by entry.
Bytes MemKvStore::export_with_encoded_block() {
  const SsTable& table = ss_table_.front();
  const auto& meta = table.meta();
  const std::size_t block_count = table.block_count();
  const std::size_t table_len = table.data().size();

  SsTableBuilder builder = new_builder();
  std::size_t mem_weight = 0;
  for (const auto& [key, value] : mem_table_) {
    mem_weight = saturating_add(mem_weight, saturating_add(key.size() + value.size(), 8));
  }
  const std::size_t extra = std::min(std::max(table_len / 4, options_.block_size), mem_weight);
  // Room to spare for the block being merged and the meta section: up to a block, but no more
  // than a small table needs, so that exporting a small store stays small.
  const std::size_t spare = std::min(options_.block_size, saturating_add(table_len / 4, 256));
  builder.reserve(
      std::max<std::size_t>(saturating_add(saturating_add(spare, table_len), extra), 5));

  auto m = mem_table_.begin();
  std::size_t b = 0;
  while (m != mem_table_.end()) {
    const ByteView mem_key = m->first.span();
    while (b < block_count && compare(meta[b].last_key_or_first().span(), mem_key) < 0) {
      builder.add_new_block(table.read_block_cached(b));
      ++b;
    }
    if (b == block_count || compare(meta[b].first_key.span(), mem_key) > 0) {
      builder.add(mem_key, m->second.span());
      ++m;
      continue;
    }
    const auto block = table.read_block_cached(b);
    // Keys written again unchanged (the version a store records at every export) leave the block
    // as it was stored, so it is copied rather than compressed again.
    if (const auto past = past_repeated_entries(*block, m, mem_table_.end())) {
      builder.add_new_block(block);
      m = *past;
      ++b;
      continue;
    }
    for (block::BlockIter it(block); it.is_next_valid(); it.advance_front()) {
      const ByteView block_key = it.next_curr_key();
      while (m != mem_table_.end() && compare(m->first.span(), block_key) < 0) {
        builder.add(m->first.span(), m->second.span());
        ++m;
      }
      if (m != mem_table_.end() && compare(m->first.span(), block_key) == 0) {
        builder.add(block_key, m->second.span());
        ++m;
      } else {
        builder.add(block_key, it.peek_next_curr_value()->span());
      }
    }
    ++b;
  }
  for (; b < block_count; ++b) builder.add_new_block(table.read_block_cached(b));
  return finish(std::move(builder));
}

Bytes MemKvStore::finish(SsTableBuilder builder) {
  // Only deletion markers (or nothing) reached the builder: keep them, since the tables they
  // hide stay too.
  if (builder.is_empty()) return Bytes();
  mem_table_.clear();
  SsTable table = std::move(builder).build();
  Bytes bytes = table.data();
  ss_table_.clear();
  ss_table_.push_back(std::move(table));
  return bytes;
}

std::expected<void, std::string> MemKvStore::import_all(Bytes bytes) {
  return import_with(std::move(bytes), true);
}

std::expected<void, std::string> MemKvStore::import_all_unchecked(Bytes bytes) {
  return import_with(std::move(bytes), false);
}

std::expected<void, std::string> MemKvStore::import_with(Bytes bytes, bool check) {
  if (bytes.empty()) return {};
  auto table = SsTable::import_all_with(std::move(bytes), check);
  if (!table) return std::unexpected(table.error().message());
  ss_table_.push_back(std::move(*table));
  return {};
}

std::shared_ptr<zorl_common::sync::Mutex<MemKvStore>> MemKvStore::clone_store() const {
  return std::make_shared<zorl_common::sync::Mutex<MemKvStore>>(MemKvStore(*this));
}

// ---- debug form ----

void fmt_debug(std::string& out, const MemKvStore& store, bool alternate) {
  using zorl_common::debug_format::DebugSeq;
  using zorl_common::debug_format::DebugStruct;

  std::string mem;
  {
    DebugSeq map(mem, alternate, '{', '}');
    for (const auto& [key, value] : store.mem_table()) {
      map.entry_text(zorl_common::debug_format::quote_bytes(key.span()) + ": " +
                     zorl_common::debug_format::quote_bytes(value.span()));
    }
    map.finish();
  }
  std::string tables;
  {
    DebugSeq list(tables, alternate, '[', ']');
    for (const SsTable& table : store.ss_table()) {
      std::string one;
      DebugStruct(one, "SsTable", alternate)
          .field_text("first_key", zorl_common::debug_format::quote_bytes(table.first_key().span()))
          .field_text("last_key", zorl_common::debug_format::quote_bytes(table.last_key().span()))
          .field("block_count", table.block_count())
          .field("data_len", table.data().size())
          .finish();
      list.entry_text(one);
    }
    list.finish();
  }
  DebugStruct(out, "MemKvStore", alternate)
      .field_text("mem_table", mem)
      .field_text("ss_table", tables)
      .field("block_size", store.options().block_size)
      .field_text("compression_type", compress::name(store.options().compression_type))
      .field("should_encode_none", store.options().should_encode_none)
      .finish();
}

}  // namespace zorl_kv_store::mem_store
