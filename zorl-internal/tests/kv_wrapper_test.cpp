/*
 * Exercises KvWrapper by building small in-memory stores, changing them and comparing a full scan
 * with literal lists. The helpers convert between string literals and the byte types: `with` fills
 * a store, `entries` reads it back as owned strings, and `keys` builds the set that retain_keys
 * takes. Expected lists have to be written in key order, because they are compared element by
 * element with the scan. Some checks look beneath the wrapper, through store()->lock(), at tables
 * that a scan does not show.
 */
#include "zorl-internal/utils/kv_wrapper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zorl_internal::utils::kv_wrapper {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Borrows the characters without copying, so the result is usable only while the text behind `s`
// lives.
ByteView view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
Bytes bytes_of(std::string_view s) { return Bytes::copy_from(s); }
std::string str(const Bytes& b) { return std::string(b.as_string_view()); }

Entries entries(const KvWrapper& w) {
  Entries out;
  for (const auto& [k, v] : w.scan_all_entries()) out.emplace_back(str(k), str(v));
  return out;
}

KvWrapper with(const Entries& content) {
  KvWrapper w = KvWrapper::new_mem();
  for (const auto& [k, v] : content) w.insert(view(k), bytes_of(v));
  return w;
}

KeySet keys(std::initializer_list<std::string_view> list) {
  KeySet set;
  for (auto k : list) set.insert(bytes_of(k));
  return set;
}

TEST(KvWrapper, RetainKeys) {
  struct Case {
    KeySet keep;
    Entries after;
  };
  const Entries content = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  // Keys in the keep set that the store lacks, such as "zz" and "missing", must not turn up
  // afterwards: retaining only filters.
  const std::vector<Case> cases = {
      {keys({}), {}},
      {keys({"a", "b", "c"}), content},
      {keys({"b", "zz"}), {{"b", "2"}}},
      {keys({"a", "c", "missing"}), {{"a", "1"}, {"c", "3"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    KvWrapper w = with(content);
    w.retain_keys(cases[i].keep);
    EXPECT_EQ(entries(w), cases[i].after) << "case " << i;
    EXPECT_EQ(w.is_empty(), cases[i].after.empty()) << "case " << i;
    // A store emptied this way must also export as zero bytes, so nothing about the dropped keys
    // reaches the exported form.
    if (cases[i].after.empty()) {
      EXPECT_TRUE(w.export_all().empty()) << "case " << i;
    }
  }

  // Keeping every key writes nothing, not even markers.
  KvWrapper w = with(content);
  w.retain_keys(keys({"a", "b", "c"}));
  EXPECT_EQ(w.store()->lock()->mem_table().size(), 3u);
}

// An entry goes only when key and value both match: "same" is dropped, while "differs" stays
// because "mine" is not "theirs". The argument must come out unchanged.
TEST(KvWrapper, RemoveSameDropsOnlyEqualEntries) {
  KvWrapper self = with({{"same", "v"}, {"differs", "mine"}, {"only-mine", "x"}, {"marked", "m"}});
  KvWrapper other = with({{"same", "v"}, {"differs", "theirs"}, {"only-theirs", "y"}});
  other.remove(view("marked"));  // a marker in the other store removes nothing here
  self.remove_same(other);
  EXPECT_EQ(entries(self), (Entries{{"differs", "mine"}, {"marked", "m"}, {"only-mine", "x"}}));
  EXPECT_EQ(entries(other), (Entries{{"differs", "theirs"}, {"only-theirs", "y"}, {"same", "v"}}));
}

TEST(KvWrapper, RemoveSameOnItsOwnStoreEmptiesIt) {
  KvWrapper w = with({{"a", "1"}, {"b", "2"}});
  // Building a wrapper from store() shares the store, whereas copying a wrapper makes a separate
  // one.
  KvWrapper alias(w.store());
  w.remove_same(alias);  // would block forever if it locked twice
  EXPECT_TRUE(w.is_empty());
  // Refills the store so that the second call, given the wrapper itself, has an entry to remove.
  w.insert(view("c"), bytes_of("3"));
  w.remove_same(w);
  EXPECT_TRUE(w.is_empty());
}

// The two threads name the stores in opposite order, so taking the locks in argument order could
// deadlock, which would show as a hang. The values differ, so neither side may remove anything.
TEST(KvWrapper, OppositeRemoveSameCallsBothFinish) {
  KvWrapper a = with({{"k", "1"}});
  KvWrapper b = with({{"k", "2"}});
  auto run = [](const KvWrapper& self, const KvWrapper& other) {
    for (int i = 0; i < 2000; ++i) self.remove_same(other);
  };
  // std::thread copies its arguments. Without std::cref each thread would get independent copies
  // of the stores and the two would never compete for the same locks.
  std::thread one(run, std::cref(a), std::cref(b));
  std::thread two(run, std::cref(b), std::cref(a));
  one.join();
  two.join();
  EXPECT_EQ(entries(a), (Entries{{"k", "1"}}));
  EXPECT_EQ(entries(b), (Entries{{"k", "2"}}));
}

TEST(KvWrapper, CopiesAreIndependent) {
  KvWrapper first = with({{"a", "1"}});
  ASSERT_FALSE(first.export_all().empty());  // a table to share too
  first.insert(view("b"), bytes_of("2"));
  KvWrapper copy = first;
  EXPECT_NE(copy.store(), first.store());
  copy.insert(view("c"), bytes_of("3"));
  copy.remove(view("a"));
  EXPECT_EQ(first.get(view("c")), std::nullopt);
  EXPECT_EQ(entries(first), (Entries{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(entries(copy), (Entries{{"b", "2"}, {"c", "3"}}));

  KvWrapper assigned = KvWrapper::new_mem();
  assigned = first;
  first.insert(view("d"), bytes_of("4"));
  EXPECT_EQ(entries(assigned), (Entries{{"a", "1"}, {"b", "2"}}));
}

TEST(KvWrapper, PlainOperations) {
  KvWrapper w = KvWrapper::new_mem();
  EXPECT_TRUE(w.is_empty());
  EXPECT_EQ(w.remove(view("absent")), std::nullopt);
  EXPECT_EQ(w.get(view("absent")), std::nullopt);

  w.insert(view("k"), bytes_of("v"));
  w.insert(view("gone"), bytes_of("x"));
  w.insert(view("gone"), Bytes());  // an empty value deletes
  // The key here is empty, and the scan below shows that such a write is dropped.
  w.insert({}, bytes_of("ignored"));
  EXPECT_EQ(entries(w), (Entries{{"k", "v"}}));
  EXPECT_EQ(str(*w.remove(view("k"))), "v");
  EXPECT_TRUE(w.is_empty());
  EXPECT_TRUE(w.scan_all_entries().empty());

  // Export and import round trip; empty bytes import as nothing.
  w.insert(view("a"), bytes_of("1"));
  const Bytes out = w.export_all();
  KvWrapper loaded = KvWrapper::new_mem();
  EXPECT_TRUE(loaded.import_all(Bytes()));
  EXPECT_TRUE(loaded.is_empty());
  ASSERT_TRUE(loaded.import_all(out));
  EXPECT_EQ(entries(loaded), (Entries{{"a", "1"}}));
}

TEST(KvWrapper, ImportPassesOnTheStoreError) {
  KvWrapper source = with({{"a", "1"}, {"b", "2"}});
  std::vector<std::uint8_t> bytes = source.export_all().to_vector();
  // Inverts one byte so that the data no longer matches its checksum. The failed import must leave
  // the old entry in place and add no table.
  bytes[6] ^= 0xFF;
  KvWrapper w = with({{"x", "1"}});
  auto result = w.import_all(Bytes(bytes));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Decode error: Checksum mismatch. The data is corrupted.");
  EXPECT_EQ(entries(w), (Entries{{"x", "1"}}));
  EXPECT_TRUE(w.store()->lock()->ss_table().empty());
}

}  // namespace
}  // namespace zorl_internal::utils::kv_wrapper
