// Feeds stored histories to `ChangeStore::import_all`, then reads every change back. The first
// input byte picks the form of the rest:
//   0  the bytes themselves, as a whole exported key-value store;
//   1  entries (u8 key length, key, u16 LE value length, value) written into a store and
//      exported, so that the history checks see the fuzzer's keys and blocks;
//   2  edits of a small valid history (two peers, blocks with dependencies across them): each
//      edit is (u8 kind, u8 entry, u16 LE position, u8 length, bytes) and flips, truncates,
//      overwrites, replaces or drops one entry.
// Any input must give a history or an error. A refused history leaves the store empty; an
// accepted one is read back whole: changes, their ops, DAG nodes and lamport lookups.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/container_id.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/kv_store.hpp"
#include "zorl-internal/oplog/change_store.hpp"

namespace {

using zorl_internal::change::Change;
using zorl_internal::oplog::change_store::ChangeStore;
using zorl_internal::version::Frontiers;
using zorl_internal::version::VersionVector;
using Entry = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

std::shared_ptr<std::atomic<std::int64_t>> merge_interval() {
  return std::make_shared<std::atomic<std::int64_t>>(1000);
}

// The entries of a small history: peer 1 types, peer 2 sets map keys on top, peer 1 continues
// after peer 2; small blocks so that each peer has several.
const std::vector<Entry>& valid_history() {
  static const std::vector<Entry> entries = [] {
    namespace op = zorl_internal::op;
    namespace list_op = zorl_internal::container::list::list_op;
    using zorl_common::ContainerID;
    using zorl_common::ContainerType;
    using zorl_common::ID;
    zorl_internal::arena::SharedArena arena;
    const auto text = arena.register_container(ContainerID::new_root("t", ContainerType::Text));
    const auto map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
    ChangeStore store = ChangeStore::new_mem(arena, merge_interval());
    const auto typed = [&](zorl_common::PeerID peer, zorl_common::Counter counter,
                           zorl_common::Lamport lamport, Frontiers deps, const std::string& s) {
      const auto allocated = arena.alloc_str_with_slice(s);
      Change change;
      change.id = ID{peer, counter};
      change.lamport = lamport;
      change.deps = std::move(deps);
      change.timestamp = counter;
      change.commit_msg = std::make_shared<const std::string>(std::to_string(counter));
      change.ops.push(op::Op{counter,
                             text,
                             {list_op::InnerListOp{list_op::InnerListOp::InsertText{
                                 allocated.slice, allocated.unicode_start,
                                 allocated.unicode_end - allocated.unicode_start, 0}}}});
      return change;
    };
    const auto set = [&](zorl_common::Counter counter, zorl_common::Lamport lamport,
                         Frontiers deps) {
      Change change;
      change.id = ID{2, counter};
      change.lamport = lamport;
      change.deps = std::move(deps);
      change.timestamp = counter;
      change.ops.push(op::Op{counter, map, {op::content::MapSet{"k", zorl_common::ZorlValue(1)}}});
      return change;
    };
    store.insert_change_inner(typed(1, 0, 0, {}, "abc"), false, false);
    store.insert_change_inner(typed(1, 3, 3, Frontiers(ID{1, 2}), "de"), false, false);
    store.insert_change_inner(set(0, 5, Frontiers(ID{1, 4})), false, false);
    store.insert_change_inner(set(1, 6, Frontiers({ID{2, 0}, ID{1, 2}})), false, false);
    store.insert_change_inner(typed(1, 5, 7, Frontiers({ID{1, 4}, ID{2, 1}}), "fg"), false, false);
    (void)store.encode_all(VersionVector{{1, 7}, {2, 2}}, Frontiers(ID{1, 6}));
    std::vector<Entry> out;
    auto kv = store.external_kv()->lock();
    auto scan = kv->scan(zorl_internal::kv_store::KeyBound::unbounded(),
                         zorl_internal::kv_store::KeyBound::unbounded());
    while (auto entry = scan.next()) {
      out.emplace_back(std::vector<std::uint8_t>(entry->first.begin(), entry->first.end()),
                       entry->second.to_vector());
    }
    return out;
  }();
  return entries;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool empty() const { return in_.empty(); }
  std::uint8_t u8() {
    if (in_.empty()) return 0;
    const std::uint8_t v = in_[0];
    in_ = in_.subspan(1);
    return v;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, in_.size());
    std::vector<std::uint8_t> out(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    in_ = in_.subspan(n);
    return out;
  }

 private:
  std::span<const std::uint8_t> in_;
};

void edit_history(std::vector<Entry>& entries, Reader& in) {
  while (!in.empty() && !entries.empty()) {
    const std::uint8_t kind = in.u8();
    Entry& entry = entries[in.u8() % entries.size()];
    std::vector<std::uint8_t>& value = entry.second;
    const std::size_t pos = in.u16();
    const std::vector<std::uint8_t> bytes = in.bytes(in.u8());
    switch (kind % 5) {
      case 0:
        if (!value.empty()) value[pos % value.size()] ^= bytes.empty() ? 1 : bytes[0];
        break;
      case 1:
        if (pos < value.size()) value.resize(pos);
        break;
      case 2:
        for (std::size_t i = 0; i < bytes.size() && !value.empty(); ++i) {
          value[(pos + i) % value.size()] = bytes[i];
        }
        break;
      case 3:
        value = bytes;
        break;
      default:
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(&entry - entries.data()));
        break;
    }
  }
}

zorl_common::Bytes exported(const std::vector<Entry>& entries) {
  zorl_internal::kv_store::KvStore kv;
  for (const auto& [key, value] : entries) {
    kv.set(key, zorl_common::Bytes(std::vector<std::uint8_t>(value)));
  }
  return kv.export_all();
}

void read_back(const ChangeStore& store, const VersionVector& vv) {
  for (const auto& [peer, end] : vv) {
    const zorl_common::Counter start = store.start_vv().get(peer).value_or(0);
    if (start >= end) continue;
    // A stored block that does not parse reads as absent, so gaps are allowed here.
    for (const auto& found : store.iter_changes(zorl_common::IdSpan(peer, start, end))) {
      const Change& change = found.change();
      if (change.id.peer != peer) zorl_common::die("a change read back under another peer");
      zorl_internal::change::RichOpBlockIter ops(
          std::shared_ptr<const Change>(found.block, &change), start, end);
      while (auto rich = ops.next()) (void)rich->op();
      (void)store.get_dag_nodes_that_contains(change.id);
      (void)store.get_change_by_lamport_lte(peer, change.lamport);
    }
    (void)store.get_last_dag_nodes_for_peer(peer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(std::span(data, size));
  const std::uint8_t mode = in.u8() % 3;
  zorl_common::Bytes bytes;
  if (mode == 0) {
    bytes = zorl_common::Bytes(in.bytes(size));
  } else {
    std::vector<Entry> entries;
    if (mode == 1) {
      while (!in.empty()) {
        std::vector<std::uint8_t> key = in.bytes(in.u8());
        entries.emplace_back(std::move(key), in.bytes(in.u16()));
      }
    } else {
      entries = valid_history();
      edit_history(entries, in);
    }
    bytes = exported(entries);
  }

  zorl_internal::arena::SharedArena arena;
  const ChangeStore store = ChangeStore::new_mem(arena, merge_interval());
  auto imported = store.import_all(bytes);
  if (!imported) {
    if (store.block_count() != 0 || !store.external_kv()->lock()->is_empty()) {
      zorl_common::die("a refused history left something in the store");
    }
    return 0;
  }
  read_back(store, imported->vv);
  return 0;
}
