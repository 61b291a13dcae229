// Imports arbitrary bytes into a store (checking every block), writes over some of its keys and
// exports it through the block merge and the entry merge; every export must import again and
// read back as the store read before it.
#include "zorl-kv-store/mem_store.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorl-common/die.hpp"

namespace {

using zorl_common::Bytes;
using zorl_kv_store::KeyBound;
using zorl_kv_store::MemKvStore;
using Entries = std::vector<std::pair<Bytes, Bytes>>;

Entries forward(const MemKvStore& store) {
  Entries out;
  auto it = store.scan(KeyBound::unbounded(), KeyBound::unbounded());
  while (auto e = it.next()) out.push_back(std::move(*e));
  return out;
}

void check_same_backward(const MemKvStore& store, const Entries& expected) {
  auto it = store.scan(KeyBound::unbounded(), KeyBound::unbounded());
  std::size_t n = expected.size();
  while (auto e = it.next_back()) {
    if (n == 0 || e->first != expected[n - 1].first || e->second != expected[n - 1].second) {
      zorl_common::die("reverse scan disagrees");
    }
    --n;
  }
  if (n != 0) zorl_common::die("reverse scan too short");
}

// Exports `store` and checks that the bytes read back as what the store held.
void export_and_reload(MemKvStore& store) {
  const Entries before = forward(store);
  const Bytes bytes = store.export_all();
  if (forward(store) != before) zorl_common::die("export changed the store's content");
  MemKvStore fresh;
  if (!fresh.import_all(bytes)) zorl_common::die("exported table does not import");
  if (forward(fresh) != before) zorl_common::die("exported table reads differently");
  check_same_backward(fresh, before);
}

using Oracle = std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

void check_oracle(const MemKvStore& store, const Oracle& oracle) {
  Entries expected;
  for (const auto& [k, v] : oracle) expected.emplace_back(Bytes::copy_from(k), Bytes::copy_from(v));
  if (forward(store) != expected) zorl_common::die("scan disagrees with the oracle");
  check_same_backward(store, expected);
  for (const auto& [k, v] : expected) {
    auto got = store.get(k.span());
    if (!got || *got != v) zorl_common::die("get disagrees with the oracle");
  }
}

// Reads ops of 3 bytes: op, key (its low 3 bits name one or two letters), value length.
void run_program(const std::uint8_t* data, std::size_t size) {
  MemKvStore store(zorl_kv_store::MemKvStoreOptions{.block_size = 24});
  Oracle oracle;
  for (std::size_t at = 0; at + 3 <= size; at += 3) {
    const std::uint8_t op = data[at] % 5;
    std::vector<std::uint8_t> key = {static_cast<std::uint8_t>('a' + (data[at + 1] & 7))};
    if (data[at + 1] & 8) key.push_back(static_cast<std::uint8_t>('a' + ((data[at + 1] >> 4) & 7)));
    const std::vector<std::uint8_t> value(data[at + 2] % 8, data[at + 2]);
    if (op <= 1) {
      store.set(key, Bytes(value));
      if (value.empty()) {
        oracle.erase(key);
      } else {
        oracle[key] = value;
      }
    } else if (op == 2) {
      store.remove(key);
      oracle.erase(key);
    } else if (op == 3) {
      store.export_all();
    } else {
      // A newer table of this key and the two after it, markers kept.
      zorl_kv_store::SsTableBuilder builder(24, zorl_kv_store::CompressionType::LZ4, true);
      for (std::uint8_t i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> k = key;
        k.back() = static_cast<std::uint8_t>(k.back() + i);
        const std::vector<std::uint8_t> v(i == 1 ? 0 : 2, data[at + 2]);
        builder.add(k, v);
        if (store.mem_table().contains(std::span<const std::uint8_t>(k))) continue;
        if (v.empty()) {
          oracle.erase(k);
        } else {
          oracle[k] = v;
        }
      }
      if (!store.import_all(std::move(builder).build().data())) {
        zorl_common::die("a built table does not import");
      }
    }
    check_oracle(store, oracle);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || std::memcmp(data, zorl_kv_store::utils::MAGIC_BYTES, 4) != 0) {
    run_program(data, size);
    return 0;
  }
  const Bytes input = Bytes::copy_from({data, size});
  MemKvStore store;
  if (!store.import_all(input)) return 0;
  const Entries imported = forward(store);
  check_same_backward(store, imported);

  // Block merge: delete every third key, change every fifth, add keys just after some.
  for (std::size_t i = 0; i < imported.size(); ++i) {
    const auto key = imported[i].first.span();
    if (i % 3 == 0) store.remove(key);
    if (i % 5 == 0) store.set(key, Bytes::copy_from(std::string("changed")));
    if (i % 4 == 0 && key.size() < zorl_kv_store::sstable::MAX_KEY_LEN) {
      std::vector<std::uint8_t> after(key.begin(), key.end());
      after.push_back(0);
      store.set(after, Bytes::copy_from(std::string("added")));
    }
  }
  check_same_backward(store, forward(store));
  export_and_reload(store);

  // Entry merge: the input again as a second, newer table.
  if (!store.import_all(input)) zorl_common::die("bytes that imported once fail the second time");
  store.set(std::vector<std::uint8_t>{0xFF, 0xFF}, Bytes::copy_from(std::string("last")));
  check_same_backward(store, forward(store));
  export_and_reload(store);
  return 0;
}
