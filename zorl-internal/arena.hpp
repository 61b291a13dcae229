#pragma once

// The shared arena: one per document, shared by all of its parts.
//
// It numbers the document's containers (`ContainerID` -> `ContainerIdx` and back), knows where
// each hangs (parent links and depths, asking a parent resolver for links it lacks), stores the
// values inserted into lists and the text inserted into texts, and can roll back to a
// checkpoint when an import fails.
//
// Locks, in the order they are taken, never two at once:
//   1. the container table's read-write lock (`InnerSharedArena::containers`); `get_depth` runs
//      the parent resolver under its write lock, so a resolver must not call back into the table;
//   2. the value list's mutex (`InnerSharedArena::values`);
//   3. the text arena's mutex (`InnerSharedArena::text_arena`).
// A lock found poisoned stops the program ("poisoned rwlock", "poisoned mutex").

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/arena/str_arena.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/list/list_op.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/sync.hpp"

namespace zorl_internal::arena {

using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using container::list::list_op::SliceRange;
using str_arena::AllocatedStr;
using str_arena::SharedByteSlice;
using str_arena::StrArena;
using str_arena::StrPosition;
using zorl_common::ContainerID;
using zorl_common::ZorlValue;

// Given a container, the id of its parent, or nothing when it cannot tell.
using ParentResolver = std::function<std::optional<ContainerID>(const ContainerID&)>;

// The slot of each registered id, found by the id's hash. Only slot numbers are stored, and
// compared through the id list they index: 4 bytes an entry where a second copy of every id
// beside its index took 48. The list is the owning table's, which is therefore never copied or
// moved.
class IdSlots {
 public:
  explicit IdSlots(const std::vector<ContainerID>& ids) : slots_(0, SlotHash{&ids}, SlotEq{&ids}) {}
  IdSlots(const IdSlots&) = delete;
  IdSlots& operator=(const IdSlots&) = delete;

  // The index of `id`, when registered.
  std::optional<ContainerIdx> find(const ContainerID& id) const;
  // The index of `id`, which must be registered (else the program stops).
  ContainerIdx at(const ContainerID& id) const;
  // Adds `slot`, whose id is already in the list.
  void insert(std::uint32_t slot) { slots_.insert(slot); }
  // The index of `id` and false when registered; else calls `append()`, which appends `id` to
  // the list and gives its slot, and adds that slot: the index and true. One probe either way.
  // `append` must not touch this index.
  template <typename Append>
  std::pair<ContainerIdx, bool> find_or_append(const ContainerID& id, Append&& append) {
    bool appended = false;
    const auto it = slots_.lazy_emplace(id, [&](const auto& construct) {
      appended = true;
      construct(static_cast<std::uint32_t>(append()));
    });
    return {ContainerIdx::from_type_and_slot(id.container_type(), *it), appended};
  }
  // Drops `slot`, while its id is still in the list.
  void erase(std::uint32_t slot) { slots_.erase(slot); }
  void reserve(std::size_t count) { slots_.reserve(count); }

 private:
  struct SlotHash {
    using is_transparent = void;
    const std::vector<ContainerID>* ids;
    std::size_t operator()(const ContainerID& id) const {
      return zorl_common::FxHash<ContainerID>{}(id);
    }
    std::size_t operator()(std::uint32_t slot) const { return (*this)((*ids)[slot]); }
  };
  struct SlotEq {
    using is_transparent = void;
    const std::vector<ContainerID>* ids;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
    bool operator()(std::uint32_t slot, const ContainerID& id) const { return (*ids)[slot] == id; }
    bool operator()(const ContainerID& id, std::uint32_t slot) const { return (*ids)[slot] == id; }
  };

  absl::flat_hash_set<std::uint32_t, SlotHash, SlotEq> slots_;
};

// Recorded parent links by slot: a parent, nothing for a container recorded as a root, or no
// record at all. One entry per slot rather than a hash table: a document of many paragraphs
// records a link for each of its containers.
class ParentLinks {
 public:
  // The record of `idx`, or null when it has none.
  const std::optional<ContainerIdx>* find(ContainerIdx idx) const {
    if (idx.to_index() >= entries_.size()) return nullptr;
    const Entry& entry = entries_[idx.to_index()];
    return entry.recorded && entry.key == idx ? &entry.parent : nullptr;
  }
  bool contains(ContainerIdx idx) const { return find(idx) != nullptr; }
  // The record of `idx`; stops the program when it has none.
  const std::optional<ContainerIdx>& at(ContainerIdx idx) const;
  // Records `parent` for `idx`, replacing its record.
  void set(ContainerIdx idx, std::optional<ContainerIdx> parent);
  // Records `parent` for `idx` unless it has a record.
  void set_if_absent(ContainerIdx idx, std::optional<ContainerIdx> parent) {
    if (!contains(idx)) set(idx, parent);
  }
  // Drops the records of slots from `keep` on and those naming a parent there.
  void truncate(std::size_t keep);
  void reserve(std::size_t slots) { entries_.reserve(slots); }

 private:
  struct Entry {
    ContainerIdx key;
    std::optional<ContainerIdx> parent;
    bool recorded = false;
  };
  std::vector<Entry> entries_;
};

// The container table. Its methods expect the caller to hold the table's write lock.
struct ArenaContainers {
  ArenaContainers() = default;
  // The id index reads `ids` by address.
  ArenaContainers(const ArenaContainers&) = delete;
  ArenaContainers& operator=(const ArenaContainers&) = delete;

  // The id of each registered container; the position is the slot.
  std::vector<ContainerID> ids;
  IdSlots idx_by_id{ids};
  // Depth per slot: 1 for a plain root, the parent's depth + 1 for a child, 0 for not known.
  // Saturates at 65,535.
  std::vector<std::uint16_t> depth;
  // Recorded links: a parent, or nothing for a container recorded as a root.
  ParentLinks parents;
  // Every registered `Root` id: plain roots and mergeable children.
  std::vector<ContainerIdx> root_named;
  // The registered plain roots only.
  std::vector<ContainerIdx> plain_roots;
  // Absent until the owner installs one.
  std::shared_ptr<const ParentResolver> parent_resolver;

  // Registers `id` unless it is registered already and returns its index. A mergeable child's
  // parent chain is registered after it (taking later slots) and linked.
  ContainerIdx register_container(const ContainerID& id);
  // Records `parent` (or a root mark) for `child` and sets the child's depth from the parent's
  // (0 when that is not known). Stops the program for a slot beyond the table.
  void set_parent(ContainerIdx child, std::optional<ContainerIdx> parent);
  // The depth, computed through recorded links and the resolver and remembered; nothing when it
  // cannot be known. Never 0.
  std::optional<std::uint16_t> get_depth(ContainerIdx idx);
  // Room for `more` containers beyond those registered, so that registering them moves no table.
  void reserve(std::size_t more);

 private:
  // Appends the id to the table with the given depth and returns its index.
  ContainerIdx push_slot(const ContainerID& id, std::uint16_t depth_value);
  // As `push_slot`, but leaves the id out of `idx_by_id`; gives the slot.
  std::uint32_t append_slot(const ContainerID& id, std::uint16_t depth_value);
  // Room for the first few containers, once.
  void reserve_first_room();
  std::uint16_t& depth_of(ContainerIdx idx);
};

// The sizes `rollback` returns to.
struct ArenaCheckpoint {
  std::size_t text_bytes_len = 0;
  std::size_t text_index_len = 0;
  StrPosition text_len;
  std::size_t containers_len = 0;
  std::size_t root_named_len = 0;
  std::size_t plain_roots_len = 0;
  std::size_t values_len = 0;
};

struct InnerSharedArena {
  // Lock 1: the container table.
  sync::RwLock<ArenaContainers> containers;
  // Lock 2: the value list.
  sync::Mutex<std::vector<ZorlValue>> values;
  // Lock 3: the text arena.
  std::shared_ptr<sync::Mutex<StrArena>> text_arena = std::make_shared<sync::Mutex<StrArena>>();
};

// A shared handle to one arena; copies share it.
class SharedArena {
 public:
  // An empty arena: no containers, values, text or parent resolver.
  SharedArena();

  // Container table.
  ContainerIdx register_container(const ContainerID& id) const;
  // Registers `child` and records `parent` as its parent (`set_parent`), under one lock.
  ContainerIdx register_child(const ContainerID& child, ContainerIdx parent) const;
  std::optional<ContainerIdx> id_to_idx(const ContainerID& id) const;
  std::optional<ContainerID> idx_to_id(ContainerIdx idx) const;
  std::optional<ContainerID> get_container_id(ContainerIdx idx) const { return idx_to_id(idx); }
  // Calls `visit(idx, id)` for every registered container, by slot, under one read lock of the
  // table: a pass over many containers without a lock and a lookup each. `visit` must not call
  // into the arena.
  void for_each_container(const std::function<void(ContainerIdx, const ContainerID&)>& visit) const;
  // The parent of a container; nothing for a root. A missing link is asked of the resolver
  // (with no lock held) and recorded; with no answer the program stops with
  // "InternalError: Parent is not registered".
  std::optional<ContainerIdx> get_parent(ContainerIdx idx) const;
  // As `get_parent`, but none when the link cannot be known (nothing recorded and the resolver
  // has no answer, as for a stored blob that records no parent), so that walks over links from
  // outside can treat such a container as hanging nowhere; an inner none for a root.
  std::optional<std::optional<ContainerIdx>> try_get_parent(ContainerIdx idx) const;
  void set_parent(ContainerIdx child, std::optional<ContainerIdx> parent) const;
  // The link as recorded, without asking the resolver: none when nothing is recorded, an
  // inner none for a root (a plain root always counts as recorded).
  std::optional<std::optional<ContainerIdx>> recorded_parent(ContainerIdx idx) const;
  // Every registered root id (plain roots and mergeable children), in registration order.
  std::vector<ContainerIdx> root_containers() const;
  std::optional<std::uint16_t> get_depth(ContainerIdx idx) const;
  // Replaces the parent resolver (an empty function removes it), releasing the earlier one.
  void set_parent_resolver(ParentResolver resolver) const;
  // Room in the container table for `more` containers beyond those registered.
  void reserve_containers(std::size_t more) const;
  // The number of registered containers: one past the highest slot.
  std::size_t container_count() const;

  // Values.
  // Appends copies of `values` and returns their index range.
  SliceRange alloc_values(std::span<const ZorlValue> values) const;
  SliceRange alloc_values(std::vector<ZorlValue>&& values) const;
  std::optional<ZorlValue> get_value(std::size_t index) const;
  // Copies of values [start, end); stops the program for a range outside the list.
  std::vector<ZorlValue> get_values(std::size_t start, std::size_t end) const;
  std::vector<ZorlValue> get_values(SliceRange range) const {
    return get_values(range.start, range.end);
  }

  // Text: append `text` (UTF-8) and get its slice and the Unicode length before and after.
  AllocatedStr alloc_str_with_slice(std::string_view text) const;
  // The shared slice between two Unicode positions of the text arena.
  SharedByteSlice slice_by_unicode(std::uint32_t start, std::uint32_t end) const;

  // The stored form of a raw operation: values and text move into the arena. `peer` and
  // `lamport` are not used. Taken by reference, as typing converts one op per keystroke and a
  // move of the content costs about as much as its conversion.
  op::Op inner_convert_op(op::content::RawOpContent&& content, zorl_common::PeerID peer,
                          zorl_common::Counter counter, zorl_common::Lamport lamport,
                          ContainerIdx container) const;

  // True while no value and no text has been stored; containers do not count.
  bool can_import_snapshot() const;
  ArenaCheckpoint checkpoint_for_rollback() const;
  // Returns the table, the values and the text to a checkpoint's sizes. Links between
  // surviving containers, depths and the resolver stay. Slices handed out keep their text.
  void rollback(const ArenaCheckpoint& checkpoint) const;

  // Whether two handles share one arena.
  bool ptr_eq(const SharedArena& other) const { return inner_ == other.inner_; }

 private:
  std::shared_ptr<InnerSharedArena> inner_;
};

}  // namespace zorl_internal::arena
