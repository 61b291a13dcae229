/*
 * Checks a key-value store that keeps recent writes in a memory map above a list of imported
 * tables. Fixed cases cover deletion markers, which layer wins, conditional writes, scans from
 * both ends and exports; a seeded random run then applies the same operations to the store and to
 * a std::map and compares the two. Tables enter as bytes made by SsTableBuilder from entries in
 * ascending key order, and the contents leave through export_all, whose bytes can be imported
 * again. An empty value stands for a deletion in all of this.
 */
#include "zorl-kv-store/mem_store.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zorl-kv-store/block.hpp"
#include "zorl-kv-store/compress.hpp"
#include "zorl-kv-store/sstable.hpp"
#include "zorl-kv-store/utils.hpp"

namespace zorl_kv_store::mem_store {
namespace {

using utils::as_view;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string str(const Bytes& b) { return std::string(b.as_string_view()); }
Bytes bytes_of(std::string_view s) { return Bytes::copy_from(s); }

// With should_encode_none false the builder drops entries whose value is empty; with true it
// stores them, which is how a test gets a table that carries deletion markers. Entries have to be
// listed in ascending key order.
Bytes table_bytes(const Entries& entries, bool should_encode_none = false,
                  std::size_t block_size = 4096) {
  SsTableBuilder builder(block_size, CompressionType::LZ4, should_encode_none);
  for (const auto& [k, v] : entries) builder.add(as_view(k), as_view(v));
  return std::move(builder).build().data();
}

std::optional<std::string> get(const MemKvStore& store, std::string_view key) {
  auto value = store.get(as_view(key));
  if (!value) return std::nullopt;
  return str(*value);
}

Entries drain_front(MemStoreIterator it) {
  Entries out;
  while (auto e = it.next()) out.emplace_back(str(e->first), str(e->second));
  return out;
}

Entries drain_back(MemStoreIterator it) {
  Entries out;
  while (auto e = it.next_back()) out.emplace_back(str(e->first), str(e->second));
  return out;
}

Entries all(const MemKvStore& store) {
  return drain_front(store.scan(KeyBound::unbounded(), KeyBound::unbounded()));
}

void set(MemKvStore& store, std::string_view key, std::string_view value) {
  store.set(as_view(key), bytes_of(value));
}

TEST(MemKvStore, RemoveWritesAMarkerThatHidesTheValue) {
  MemKvStore store;
  set(store, "a", "1");
  set(store, "k", "v");
  ASSERT_EQ(store.len(), 2u);

  // remove hands back the value it hid, here "v", and leaves the key in the memory map with an
  // empty value. Dropping the entry instead would let an older table's value for that key show
  // through again.
  auto removed = store.remove(as_view("k"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(str(*removed), "v");
  EXPECT_EQ(get(store, "k"), std::nullopt);
  EXPECT_FALSE(store.contains_key(as_view("k")));
  // len counts live keys, so it falls from 2 to 1, while size also counts the key byte of the
  // marker.
  EXPECT_EQ(store.len(), 1u);
  EXPECT_EQ(store.size(), 2u + 1u);  // "a"+"1", and the marker's key

  // Removing a key that was never there still leaves a marker.
  EXPECT_EQ(store.remove(as_view("z")), std::nullopt);
  EXPECT_EQ(store.mem_table().size(), 3u);
  EXPECT_TRUE(store.mem_table().at(bytes_of("z")).empty());
  EXPECT_EQ(store.len(), 1u);
  EXPECT_FALSE(store.is_empty());
}

TEST(MemKvStore, EmptyKeyIsNeverStored) {
  MemKvStore store;
  // Writing calls get an empty key here: set and remove leave the map untouched, and the swap
  // fails although an absent key with no expectation is otherwise written.
  store.set({}, bytes_of("v"));
  EXPECT_TRUE(store.mem_table().empty());
  EXPECT_FALSE(store.contains_key({}));
  EXPECT_FALSE(store.compare_and_swap({}, std::nullopt, bytes_of("v")));
  EXPECT_EQ(store.remove({}), std::nullopt);
  EXPECT_TRUE(store.mem_table().empty());
  EXPECT_TRUE(store.is_empty());
}

// The expected value is compared as whole bytes, and nullopt means the key must have no live
// value. An empty expectation is something else: it matches neither an absent nor a deleted key.
// "xy" does not match "x" despite the shared prefix.
TEST(MemKvStore, CompareAndSwapMatchesExactBytes) {
  enum class State { Absent, Deleted, InTable, InMemory };
  struct Case {
    State state;
    std::optional<std::string> expected;
    bool written;
  };
  // The live value, where there is one, is "x".
  const std::vector<Case> cases = {
      {State::Absent, std::nullopt, true},   {State::Deleted, std::nullopt, true},
      {State::InTable, std::nullopt, false}, {State::InMemory, std::nullopt, false},
      {State::Absent, "x", false},           {State::Absent, "", false},
      {State::InTable, "x", true},           {State::InMemory, "x", true},
      {State::InMemory, "xy", false},        {State::InMemory, "", false},
      {State::Deleted, "", false},           {State::InTable, "y", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    MemKvStore store;
    // Deleted starts as a table holding "x" and gains a marker below, so a swap that looked only
    // at the table would find a live value there.
    if (c.state == State::InTable || c.state == State::Deleted) {
      ASSERT_TRUE(store.import_all(table_bytes({{"k", "x"}})));
    }
    if (c.state == State::Deleted) store.remove(as_view("k"));
    if (c.state == State::InMemory) set(store, "k", "x");

    std::optional<ByteView> expected;
    if (c.expected) expected = as_view(*c.expected);
    EXPECT_EQ(store.compare_and_swap(as_view("k"), expected, bytes_of("new")), c.written)
        << "case " << i;
    EXPECT_EQ(get(store, "k"), c.written ? std::optional<std::string>("new")
                                         : (c.state == State::Absent || c.state == State::Deleted
                                                ? std::nullopt
                                                : std::optional<std::string>("x")))
        << "case " << i;
  }
}

TEST(MemKvStore, NewerLayersWin) {
  // A key deleted in memory over a table.
  MemKvStore store;
  ASSERT_TRUE(store.import_all(table_bytes({{"a", "1"}, {"b", "2"}})));
  store.remove(as_view("a"));
  EXPECT_EQ(get(store, "a"), std::nullopt);
  EXPECT_FALSE(store.contains_key(as_view("a")));
  EXPECT_EQ(all(store), (Entries{{"b", "2"}}));
  const Bytes exported = store.export_all();
  auto table = SsTable::import_all_with(exported, true);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->get(as_view("a")), std::nullopt);

  // A memory value under a newer table that holds the key too.
  MemKvStore memory_first;
  set(memory_first, "k", "mem");
  // Memory outranks tables whatever the order of arrival: this table comes in after the write and
  // still loses.
  ASSERT_TRUE(memory_first.import_all(table_bytes({{"k", "table"}})));
  EXPECT_EQ(get(memory_first, "k"), "mem");
  EXPECT_EQ(all(memory_first), (Entries{{"k", "mem"}}));

  // A key in two tables: the newer one's value, once.
  MemKvStore two;
  // Among tables the later import wins. "k" is in both, so a scan has to step over the older copy,
  // and four stored entries come out as three.
  ASSERT_TRUE(two.import_all(table_bytes({{"a", "old"}, {"k", "old"}})));
  ASSERT_TRUE(two.import_all(table_bytes({{"k", "new"}, {"z", "new"}})));
  EXPECT_EQ(get(two, "k"), "new");
  EXPECT_EQ(all(two), (Entries{{"a", "old"}, {"k", "new"}, {"z", "new"}}));
  EXPECT_EQ(drain_back(two.scan(KeyBound::unbounded(), KeyBound::unbounded())),
            (Entries{{"z", "new"}, {"k", "new"}, {"a", "old"}}));

  // A marker kept in a newer table hides every older value.
  MemKvStore marked;
  ASSERT_TRUE(marked.import_all(table_bytes({{"a", "1"}, {"k", "old"}})));
  // With true, "k" is stored with an empty value. With false the builder would drop it, and the
  // older table's "old" would be found again.
  ASSERT_TRUE(marked.import_all(table_bytes({{"k", ""}}, true)));
  EXPECT_EQ(get(marked, "k"), std::nullopt);
  EXPECT_FALSE(marked.contains_key(as_view("k")));
  EXPECT_EQ(all(marked), (Entries{{"a", "1"}}));
  EXPECT_EQ(marked.len(), 1u);
}

TEST(MemKvStore, ExportPaths) {
  // Nothing at all.
  MemKvStore empty;
  // No tables and no memory give empty bytes, and importing empty bytes succeeds without adding a
  // table, so an empty store survives the round trip.
  EXPECT_TRUE(empty.export_all().empty());
  EXPECT_TRUE(empty.import_all(Bytes()));
  EXPECT_TRUE(empty.ss_table().empty());

  // One imported table and no writes: the very bytes imported.
  const Bytes imported = table_bytes({{"a", "1"}, {"b", "2"}});
  MemKvStore one;
  ASSERT_TRUE(one.import_all(imported));
  const Bytes again = one.export_all();
  // Equal addresses, not just equal contents, prove that the export handed back the imported
  // buffer and built no new table.
  EXPECT_EQ(again.data(), imported.data());
  EXPECT_EQ(again.size(), imported.size());

  // Only markers: empty bytes, and the markers stay to hide the table.
  MemKvStore markers;
  ASSERT_TRUE(markers.import_all(table_bytes({{"a", "1"}})));
  markers.remove(as_view("a"));
  markers.remove(as_view("b"));
  // With no live key there is nothing to write. Clearing the markers at this point would bring "a"
  // back from the table, so both markers and the table stay where they are.
  EXPECT_TRUE(markers.export_all().empty());
  EXPECT_EQ(markers.mem_table().size(), 2u);
  EXPECT_EQ(markers.ss_table().size(), 1u);
  EXPECT_TRUE(markers.is_empty());
  MemKvStore only_markers;
  only_markers.remove(as_view("a"));
  EXPECT_TRUE(only_markers.export_all().empty());
  EXPECT_EQ(only_markers.mem_table().size(), 1u);

  // A real export leaves the store holding exactly the new table.
  MemKvStore store;
  ASSERT_TRUE(store.import_all(table_bytes({{"a", "1"}, {"c", "3"}})));
  ASSERT_TRUE(store.import_all(table_bytes({{"b", "2"}})));
  set(store, "d", "4");
  store.remove(as_view("c"));
  const Entries before = all(store);
  const Bytes out = store.export_all();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(store.len(), before.size());
  EXPECT_TRUE(store.mem_table().empty());
  ASSERT_EQ(store.ss_table().size(), 1u);
  // The store keeps the returned buffer as its one table. Exporting again with no write in between
  // takes the short path and gives the same address.
  EXPECT_EQ(store.ss_table().front().data().data(), out.data());
  EXPECT_EQ(store.export_all().data(), out.data());
  MemKvStore fresh;
  ASSERT_TRUE(fresh.import_all(out));
  EXPECT_EQ(all(fresh), before);
}

// A table of `blocks` full blocks of 64-byte values, keys "k000", "k001", ...
Entries many_entries(std::size_t count) {
  Entries entries;
  for (std::size_t i = 0; i < count; ++i) {
    char key[8];
    // Leading zeros make byte order agree with number order up to 999, as a builder needs. Such a
    // key takes five bytes of the buffer, terminator included.
    std::snprintf(key, sizeof key, "k%03zu", i);
    entries.emplace_back(key, std::string(64, static_cast<char>('a' + i % 26)));
  }
  return entries;
}

// Writes `writes` into the store and the map standing for it; an empty value deletes.
void write_both(MemKvStore& store, std::map<std::string, std::string>& oracle,
                const Entries& writes) {
  for (const auto& [k, v] : writes) {
    set(store, k, v);
    if (v.empty()) {
      oracle.erase(k);
    } else {
      oracle[k] = v;
    }
  }
}

// An export over one table can reuse its blocks: those that no memory key falls into are copied
// with their stored bytes, and the rest are written anew. The proof is twofold, by finding the old
// bytes in the output and by counting decodes.
TEST(MemKvStore, BlockMergeCopiesUntouchedBlocks) {
  const Entries base = many_entries(200);
  MemKvStore store(MemKvStoreOptions{
      .block_size = 512, .compression_type = CompressionType::LZ4, .should_encode_none = false});
  ASSERT_TRUE(store.import_all(table_bytes(base, false, 512)));
  // This has to be a copy, because the export replaces the store's tables and a reference into the
  // list could be left dangling. The copy shares the bytes but has its own cache.
  const SsTable old = store.ss_table().front();
  ASSERT_GT(old.block_count(), 10u);

  // Memory keys: before everything, inside a block (replace, delete, insert), between blocks,
  // after everything.
  std::map<std::string, std::string> oracle(base.begin(), base.end());
  const Entries writes = {{"a", "first"}, {"k050", "changed"}, {"k051", ""},       {"k050x", "new"},
                          {"k120", ""},   {"zz", "last"},      {"k199", "changed"}};
  write_both(store, oracle, writes);
  const Bytes out = store.export_all();
  ASSERT_EQ(store.ss_table().size(), 1u);
  EXPECT_EQ(all(store), Entries(oracle.begin(), oracle.end()));

  // Every old block no memory key falls into appears byte for byte in the new table.
  const SsTable& merged = store.ss_table().front();
  const std::string merged_data(merged.data().as_string_view());
  std::size_t untouched = 0;
  for (std::size_t i = 0; i < old.block_count(); ++i) {
    const std::string first = str(old.meta()[i].first_key);
    const std::string last = str(old.meta()[i].last_key_or_first());
    bool touched = false;
    // A block counts as touched when a written key lies between its first and last key, both
    // included. "a" and "zz" sort outside the whole table and touch nothing, while "k050x" falls
    // between "k050" and "k051".
    for (const auto& [k, v] : writes) touched = touched || (k >= first && k <= last);
    if (touched) continue;
    ++untouched;
    EXPECT_NE(merged_data.find(old.block_raw(i).as_string_view()), std::string::npos)
        << "block " << i;
  }
  EXPECT_GT(untouched, 5u);

  // The copied blocks stay decoded: reading the whole new table decodes only the blocks written
  // anew, and a table written again from it decodes nothing.
  EXPECT_EQ(all(store), Entries(oracle.begin(), oracle.end()));
  // The scan just above read the whole new table, so the decodes counted are for blocks that did
  // not arrive in its cache already decoded. With 30 blocks of which 25 were copied, the count may
  // be at most 5.
  EXPECT_LE(merged.decoded_block_count() + untouched, merged.block_count());
  set(store, "zzz", "after");
  oracle["zzz"] = "after";
  store.export_all();
  const SsTable& again = store.ss_table().front();
  EXPECT_EQ(again.decoded_block_count(), 0u);
  EXPECT_EQ(all(store), Entries(oracle.begin(), oracle.end()));
  // Only the small blocks that joined a neighbour entry by entry are new to it.
  EXPECT_LT(again.decoded_block_count(), again.block_count() / 2);
  // A carried block's stored bytes lie in the table that carries it: one pointing into an older
  // table would keep that table's whole buffer alive, export after export.
  const std::string_view held = again.data().as_string_view();
  // Addresses are compared as integers because C++ leaves the order of raw pointers into separate
  // buffers unspecified, and separate buffers are just what this check has to detect.
  const auto at = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
  for (std::size_t i = 0; i < again.block_count(); ++i) {
    // This is the block's own reference to its stored bytes, not a new slice of the table, so it
    // shows which buffer the block keeps alive.
    const std::string_view raw = again.read_block_cached(i)->stored()->raw.as_string_view();
    EXPECT_TRUE(at(raw.data()) >= at(held.data()) &&
                at(raw.data()) + raw.size() <= at(held.data()) + held.size())
        << "block " << i;
  }

  auto reread = SsTable::import_all_with(out, true);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->get(as_view("k051")), std::nullopt);
}

// A table of `base` in 512-byte LZ4 blocks whose every block is stored as two LZ4 frames back to
// back: valid, but not what an export writes, so a copied block shows in the output bytes.
Bytes table_of_split_frames(const Entries& base) {
  const SsTable plain = SsTable::import_all_with(table_bytes(base, false, 512), true).value();
  SsTableBuilder builder(512, CompressionType::LZ4, false);
  for (std::size_t i = 0; i < plain.block_count(); ++i) {
    const block::NormalBlock& n = *plain.read_block_cached(i)->normal();
    std::vector<std::uint8_t> body(n.data.begin(), n.data.end());
    for (std::uint16_t offset : n.offsets) utils::put_u16_le(body, offset);
    utils::put_u16_le(body, static_cast<std::uint16_t>(n.len()));
    const std::span<const std::uint8_t> whole(body);
    std::vector<std::uint8_t> raw;
    // compress appends to raw, so the second call puts its frame right behind the first. A body of
    // 501 bytes would be split into 250 and 251, which together give the whole body back.
    compress::compress(raw, whole.first(body.size() / 2), CompressionType::LZ4);
    compress::compress(raw, whole.subspan(body.size() / 2), CompressionType::LZ4);
    utils::put_u32_le(raw, utils::xxhash32(raw));
    builder.add_new_block(block::Block(block::NormalBlock{
        n.data, n.offsets, n.first_key, block::StoredBlock{Bytes(raw), CompressionType::LZ4}}));
  }
  return std::move(builder).build().data();
}

// A block whose keys are only written again with the bytes they hold is copied as stored; one
// key with other bytes, a key the block lacks or a deletion makes it written anew.
TEST(MemKvStore, BlockMergeCopiesBlocksWrittenAgainUnchanged) {
  const Entries base = many_entries(200);
  const Bytes split = table_of_split_frames(base);
  struct Case {
    const char* name;
    Entries writes;
    bool copied;
  };
  // In the first case both keys get the bytes they already hold. The others keep that for "k050"
  // and add one write that differs, so a single real change must be enough to have the block
  // rewritten.
  const Case cases[] = {
      {"same bytes", {{"k050", base[50].second}, {"k052", base[52].second}}, true},
      {"one changed", {{"k050", base[50].second}, {"k052", "changed"}}, false},
      {"one new key", {{"k050", base[50].second}, {"k050x", "new"}}, false},
      {"one deleted", {{"k050", base[50].second}, {"k052", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemKvStore store(MemKvStoreOptions{
        .block_size = 512, .compression_type = CompressionType::LZ4, .should_encode_none = false});
    ASSERT_TRUE(store.import_all(split));
    const SsTable old = store.ss_table().front();
    const std::size_t b = old.find_block_idx(as_view("k050"));
    // Both keys have to share a block, or the write meant to prevent the copy would land in a
    // neighbour and prove nothing about this one.
    ASSERT_EQ(old.find_block_idx(as_view("k052")), b);
    std::map<std::string, std::string> oracle(base.begin(), base.end());
    write_both(store, oracle, c.writes);
    const Bytes out = store.export_all();
    EXPECT_EQ(all(store), Entries(oracle.begin(), oracle.end()));
    const std::string merged(out.as_string_view());
    // A rewritten block does not consist of two frames, so finding the old bytes means the block
    // was copied, and missing them means it was written anew.
    EXPECT_EQ(merged.find(old.block_raw(b).as_string_view()) != std::string::npos, c.copied);
    // The blocks before it are copied either way.
    EXPECT_NE(merged.find(old.block_raw(b - 1).as_string_view()), std::string::npos);
    EXPECT_TRUE(SsTable::import_all_with(out, true));
  }
}

TEST(MemKvStore, BlockMergeDropsMarkersOfUntouchedBlocks) {
  // The table keeps a marker; the store does not, so the block is re-added entry by entry.
  Entries base = many_entries(60);
  base[30].second.clear();
  MemKvStore store(MemKvStoreOptions{
      .block_size = 512, .compression_type = CompressionType::LZ4, .should_encode_none = false});
  // Built with true, the table stores the empty value as a marker. The write of "a" that follows
  // is needed too: with no write, a single imported table is exported as the very same bytes,
  // marker included.
  ASSERT_TRUE(store.import_all(table_bytes(base, true, 512)));
  set(store, "a", "first");
  const Bytes out = store.export_all();
  auto table = SsTable::import_all_with(out, true);
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->get(as_view(base[30].first)).has_value());
  // Sixty entries less the marker, plus "a", make 60 again.
  EXPECT_EQ(store.len(), 60u);
}

TEST(MemKvStore, ScansMergeLayersFromBothEnds) {
  MemKvStore store;
  ASSERT_TRUE(store.import_all(table_bytes({{"a", "table"}, {"m", "hidden"}, {"z", "table"}})));
  set(store, "b", "mem");
  store.remove(as_view("m"));
  store.remove(as_view("n"));

  // One memory entry and a smaller table entry: the back yields memory, the front the table.
  auto it = store.scan(KeyBound::included(as_view("a")), KeyBound::included(as_view("b")));
  auto back = it.next_back();
  ASSERT_TRUE(back);
  EXPECT_EQ(str(back->first), "b");
  auto front = it.next();
  ASSERT_TRUE(front);
  EXPECT_EQ(str(front->first), "a");
  EXPECT_FALSE(it.next());
  EXPECT_FALSE(it.next_back());

  // A range of markers only.
  const auto m = as_view("m");
  const auto n = as_view("n");
  EXPECT_TRUE(drain_front(store.scan(KeyBound::included(m), KeyBound::included(n))).empty());
  EXPECT_TRUE(drain_back(store.scan(KeyBound::included(m), KeyBound::included(n))).empty());

  // Invalid ranges yield nothing.
  EXPECT_TRUE(drain_front(store.scan(KeyBound::included(n), KeyBound::included(m))).empty());
  EXPECT_TRUE(drain_front(store.scan(KeyBound::excluded(m), KeyBound::excluded(m))).empty());
}

TEST(MemKvStore, ImportReportsTheErrorTextAndKeepsTheStore) {
  std::vector<std::uint8_t> bytes = table_bytes({{"a", "1"}, {"b", "2"}}).to_vector();
  bytes[6] ^= 0xFF;  // inside the only block's body
  MemKvStore store;
  set(store, "x", "1");
  auto checked = store.import_all(Bytes(bytes));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Decode error: Checksum mismatch. The data is corrupted.");
  EXPECT_TRUE(store.ss_table().empty());

  // Without block checks the same bytes are taken. No key is read from this table afterwards,
  // since its damaged block might not decode.
  EXPECT_TRUE(store.import_all_unchecked(Bytes(bytes)));
  EXPECT_EQ(store.ss_table().size(), 1u);

  auto garbage = store.import_all(bytes_of("not a table"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "Decode error: (Invalid magic number)");
  EXPECT_EQ(store.ss_table().size(), 1u);
}

TEST(MemKvStore, CloneIsIndependent) {
  MemKvStore store;
  ASSERT_TRUE(store.import_all(table_bytes({{"a", "1"}})));
  set(store, "b", "2");
  EXPECT_TRUE(store.get(as_view("a")));  // fills the source's cache
  auto copy = store.clone_store();
  {
    auto guard = copy->lock();
    // Equal addresses show that table bytes and memory values are shared, not copied. The cache of
    // decoded blocks is not shared and starts empty in the clone.
    EXPECT_EQ(guard->ss_table().front().data().data(), store.ss_table().front().data().data());
    EXPECT_EQ(guard->ss_table().front().block_cache().len(), 0u);
    EXPECT_EQ(guard->mem_table().at(bytes_of("b")).data(),
              store.mem_table().at(bytes_of("b")).data());
    set(*guard, "c", "3");
    guard->remove(as_view("a"));
  }
  EXPECT_EQ(all(store), (Entries{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(all(*copy->lock()), (Entries{{"b", "2"}, {"c", "3"}}));
}

TEST(MemKvStore, DebugForm) {
  MemKvStore store;
  set(store, "a", "1\n");
  store.remove(as_view("b"));
  EXPECT_EQ(zorl_common::debug_format::debug_string(store),
            "MemKvStore { mem_table: {b\"a\": b\"1\\n\", b\"b\": b\"\"}, ss_table: [], "
            "block_size: 4096, compression_type: LZ4, should_encode_none: false }");
}

// ---- property test ----

using Oracle = std::map<std::string, std::string>;

// One or two letters out of six give 6 + 36 = 42 possible keys, few enough that writes, deletions
// and tables keep hitting the same ones and check_against can look up the full set.
std::string random_key(std::mt19937& rng) {
  static const std::string letters = "abcdef";
  std::string key(1 + rng() % 2, 'a');
  for (char& c : key) c = letters[rng() % letters.size()];
  return key;
}

std::string random_value(std::mt19937& rng) {
  std::string value(rng() % 7, 'v');
  for (char& c : value) c = static_cast<char>('A' + rng() % 26);
  return value;
}

// Fewer than `most` random writes in key order, as one batch, applied to `model` as well (an
// empty value removes its key).
std::vector<Entry> random_batch(std::mt19937& rng, unsigned most, Oracle& model) {
  // The ordered map sorts the batch and leaves one write per key. With most = 6, up to 5 writes
  // are drawn; 0 is possible and gives an empty batch.
  std::map<std::string, std::string> batch;
  for (int i = 0, n = static_cast<int>(rng() % most); i < n; ++i) {
    // Since C++17 the right side of an assignment is evaluated first, so the value is drawn before
    // the key and a seed gives the same sequence on conforming compilers. A repeated key keeps its
    // last value.
    batch[random_key(rng)] = random_value(rng);
  }
  std::vector<Entry> entries;
  for (const auto& [k, v] : batch) {
    entries.emplace_back(bytes_of(k), bytes_of(v));
    if (v.empty()) {
      model.erase(k);
    } else {
      model[k] = v;
    }
  }
  return entries;
}

// The bound is made from a view of key, so the caller must keep the string alive for as long as
// the bound is used.
KeyBound random_bound(std::mt19937& rng, const std::string& key) {
  switch (rng() % 3) {
    case 0:
      return KeyBound::included(as_view(key));
    case 1:
      return KeyBound::excluded(as_view(key));
    default:
      return KeyBound::unbounded();
  }
}

// An unbounded side rejects nothing. An included bound rejects keys beyond it, an excluded one
// also the equal key: with an excluded start "b", the key "b" is out and "ba" is in.
bool in_range(const std::string& key, KeyBound start, KeyBound end) {
  const auto k = as_view(key);
  if (start.kind == KeyBound::Kind::Included && utils::compare(k, start.key) < 0) return false;
  if (start.kind == KeyBound::Kind::Excluded && utils::compare(k, start.key) <= 0) return false;
  if (end.kind == KeyBound::Kind::Included && utils::compare(k, end.key) > 0) return false;
  if (end.kind == KeyBound::Kind::Excluded && utils::compare(k, end.key) >= 0) return false;
  return true;
}

// Compares store and map by looking up the 42 possible keys, by their counts and by three random
// scans. A failed ASSERT leaves just this function, so the caller has to ask whether one occurred.
void check_against(const MemKvStore& store, const Oracle& oracle, std::mt19937& rng,
                   const std::string& where) {
  std::vector<std::string> keys;
  for (const char a : std::string("abcdef")) {
    keys.emplace_back(1, a);
    for (const char b : std::string("abcdef")) keys.push_back(std::string{a, b});
  }
  {
    for (const std::string& key : keys) {
      auto it = oracle.find(key);
      const auto expected =
          it == oracle.end() ? std::nullopt : std::optional<std::string>(it->second);
      ASSERT_EQ(get(store, key), expected) << where << " key " << key;
      ASSERT_EQ(store.contains_key(as_view(key)), expected.has_value()) << where;
    }
  }
  ASSERT_EQ(store.len(), oracle.size()) << where;
  ASSERT_EQ(store.is_empty(), oracle.empty()) << where;

  for (int round = 0; round < 3; ++round) {
    const std::string lo = random_key(rng);
    const std::string hi = random_key(rng);
    const KeyBound start = random_bound(rng, lo);
    const KeyBound end = random_bound(rng, hi);
    Entries expected;
    if (is_valid_range(start, end)) {
      for (const auto& [k, v] : oracle) {
        if (in_range(k, start, end)) expected.emplace_back(k, v);
      }
    }
    // Random interleaving of both ends: the front takes from the expected list's start, the
    // back from its end.
    auto scan = store.scan(start, end);
    std::size_t front = 0;
    std::size_t back = expected.size();
    std::string steps;
    while (true) {
      const bool from_front = rng() % 2 == 0;
      steps += from_front ? 'F' : 'B';
      auto entry = from_front ? scan.next() : scan.next_back();
      // The entries still to come are those at [front, back). Once the two meet, one more call
      // must return nothing, and the walk ends. For three entries taken F, B, F the pair goes from
      // 0/3 to 1/3, 1/2 and 2/2.
      if (front == back) {
        ASSERT_FALSE(entry) << where << " steps " << steps << " extra " << str(entry->first);
        break;
      }
      ASSERT_TRUE(entry) << where << " steps " << steps;
      const auto& want = from_front ? expected[front++] : expected[--back];
      ASSERT_EQ(str(entry->first), want.first) << where << " steps " << steps;
      ASSERT_EQ(str(entry->second), want.second) << where << " steps " << steps;
    }
  }
}

// Runs 40 seeds of up to 150 steps. Draws use the raw generator with a remainder, not library
// distributions, whose results may differ between implementations, so the seed and step in a
// message are enough to replay a failure.
TEST(MemKvStoreProperty, MatchesAMapOracle) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const MemKvStoreOptions options{
        .block_size = std::size_t{16} << (rng() % 3),
        .compression_type = rng() % 2 ? CompressionType::LZ4 : CompressionType::None,
        .should_encode_none = rng() % 4 == 0};
    MemKvStore store(options);
    Oracle oracle;
    for (int step = 0; step < 150; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const std::string key = random_key(rng);
      // Of the 22 outcomes, 8 are sets, 3 removals, 3 conditional swaps, 3 exports, 3 table
      // imports and 2 batches.
      const unsigned op = rng() % 22;
      if (op >= 20) {
        // A batch in key order, as a flush of the engine's state writes it.
        store.set_ascending(random_batch(rng, 6, oracle));
      } else if (op < 8) {
        const std::string value = random_value(rng);
        set(store, key, value);
        if (value.empty()) {
          oracle.erase(key);
        } else {
          oracle[key] = value;
        }
      } else if (op < 11) {
        auto removed = store.remove(as_view(key));
        auto it = oracle.find(key);
        ASSERT_EQ(removed.has_value(), it != oracle.end()) << where;
        if (removed) {
          ASSERT_EQ(str(*removed), it->second) << where;
        }
        oracle.erase(key);
      } else if (op < 14) {
        auto it = oracle.find(key);
        std::optional<std::string> expected;
        switch (rng() % 3) {
          case 0:
            break;
          case 1:
            if (it != oracle.end()) expected = it->second;
            break;
          default:
            expected = random_value(rng);
        }
        const std::string value = random_value(rng);
        std::optional<ByteView> expected_view;
        if (expected) expected_view = as_view(*expected);
        const bool should_write = it == oracle.end()
                                      ? !expected.has_value()
                                      : expected.has_value() && *expected == it->second;
        ASSERT_EQ(store.compare_and_swap(as_view(key), expected_view, bytes_of(value)),
                  should_write)
            << where;
        if (should_write) {
          if (value.empty()) {
            oracle.erase(key);
          } else {
            oracle[key] = value;
          }
        }
      } else if (op < 17) {
        // An export with values swapped and laid over for the occasion reads as the store with
        // those writes, and leaves the store as it was.
        std::map<std::string, std::string> overlaid = oracle;
        // Live values under keys starting with 'b' are swapped.
        for (auto& [k, v] : overlaid) {
          if (k[0] == 'b') v += "!";
        }
        const MemKvStore::ExportMap swap = [](const Bytes& key,
                                              const Bytes& value) -> std::optional<Bytes> {
          // Returning nullopt keeps the value. An empty value is the form of a marker and is left
          // alone, or a deleted key would come back as "!".
          if (key.empty() || key[0] != 'b' || value.empty()) return std::nullopt;
          return bytes_of(str(value) + "!");
        };
        // Drawn after the loop above has changed overlaid, so an overlay value under a 'b' key is
        // expected without the "!": the swap applies to values of the store and not to those of
        // the overlay.
        const std::vector<Entry> overlay = random_batch(rng, 5, overlaid);
        const Entries live_before = all(store);
        const Bytes with_overlay = store.export_overlaid(overlay, swap);
        ASSERT_EQ(all(store), live_before) << where;
        MemKvStore reread(options);
        ASSERT_TRUE(reread.import_all(with_overlay)) << where;
        ASSERT_EQ(all(reread), Entries(overlaid.begin(), overlaid.end())) << where;

        // One table and an empty memory map must export as the same buffer. before holds on to
        // that buffer, so a newly built one cannot end up at its address by chance.
        const bool was_plain = store.mem_table().empty() && store.ss_table().size() == 1;
        const Bytes before = was_plain ? store.ss_table().front().data() : Bytes();
        const Bytes out = store.export_all();
        if (was_plain) {
          ASSERT_EQ(out.data(), before.data()) << where;
        }
        if (rng() % 2 == 0) {
          // Reload as a snapshot would: a fresh store that imports the bytes.
          MemKvStore fresh(options);
          ASSERT_TRUE(fresh.import_all(out)) << where;
          if (!out.empty()) {
            ASSERT_EQ(fresh.export_all().data(), out.data()) << where;
          }
          store = std::move(fresh);
          if (out.empty()) {
            ASSERT_TRUE(oracle.empty()) << where;
          }
        }
      } else {
        // A newer table of random entries laid over the memory layer.
        const bool keep_markers = rng() % 2 == 0;
        std::map<std::string, std::string> layer;
        for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) {
          layer[random_key(rng)] = random_value(rng);
        }
        SsTableBuilder builder(options.block_size, options.compression_type, keep_markers);
        bool any = false;
        for (const auto& [k, v] : layer) {
          builder.add(as_view(k), as_view(v));
          any = any || !v.empty() || keep_markers;
        }
        // When the drawn values are all empty and markers are not kept, the builder has stored
        // nothing. A table without entries is refused on import, so the step is skipped.
        if (!any) continue;
        const Bytes bytes = std::move(builder).build().data();
        ASSERT_TRUE(store.import_all(bytes)) << where;
        for (const auto& [k, v] : layer) {
          // A key in memory, marker or value, hides the imported table, so the map keeps its
          // state. Otherwise a value replaces the older one, a kept marker erases it, and a
          // dropped empty value leaves it standing.
          if (store.mem_table().contains(as_view(k))) continue;
          if (!v.empty()) {
            oracle[k] = v;
          } else if (keep_markers) {
            oracle.erase(k);
          }
        }
      }
      check_against(store, oracle, rng, where);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace zorl_kv_store::mem_store
