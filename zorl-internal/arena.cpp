/*
 * Hands out consecutive slot numbers to container ids and keeps what belongs to a slot, its id,
 * depth and parent link, at the same position in parallel tables. Registration appends the id and
 * then adds its slot to the hash index; linking sets a child's depth from its parent's, and a
 * depth still unknown is worked out later by walking up. SharedArena puts this table, the value
 * list and the text arena behind separate locks and takes them one at a time. Since the stores
 * grow at the end, a checkpoint is a handful of sizes and a rollback cuts the tails off.
 */
#include "zorl-internal/arena.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <utility>

#include "zorl-common/die.hpp"

namespace zorl_internal::arena {

namespace {

// A root id that is not a mergeable child's.
bool is_plain_root(const ContainerID& id) { return id.is_root() && !id.is_mergeable(); }

// Depths are 16-bit; a chain deeper than that keeps the largest depth.
std::uint16_t child_depth(std::uint16_t parent_depth) {
  // 65,534 gives 65,535 and 65,535 stays. Letting it wrap would give 0, which the depth table
  // reads as not known.
  return parent_depth == UINT16_MAX ? parent_depth : static_cast<std::uint16_t>(parent_depth + 1);
}

}  // namespace

// ---- IdSlots ----

std::optional<ContainerIdx> IdSlots::find(const ContainerID& id) const {
  const auto it = slots_.find(id);
  if (it == slots_.end()) return std::nullopt;
  return ContainerIdx::from_type_and_slot(id.container_type(), *it);
}

ContainerIdx IdSlots::at(const ContainerID& id) const {
  std::optional<ContainerIdx> found = find(id);
  if (!found) zorl_common::die("container id is not registered");
  return *found;
}

// ---- ParentLinks ----

const std::optional<ContainerIdx>& ParentLinks::at(ContainerIdx idx) const {
  const std::optional<ContainerIdx>* record = find(idx);
  if (record == nullptr) zorl_common::die("container has no recorded parent");
  return *record;
}

void ParentLinks::set(ContainerIdx idx, std::optional<ContainerIdx> parent) {
  const std::size_t slot = idx.to_index();
  if (slot >= entries_.size()) {
    // Grown by doubling: links are recorded slot by slot as containers are registered.
    if (slot >= entries_.capacity()) entries_.reserve(std::max(slot + 1, entries_.size() * 2));
    // Slots skipped on the way become default entries with recorded false, so find reports no
    // record for them: setting slot 5 first leaves slots 0 to 4 unrecorded.
    entries_.resize(slot + 1);
  }
  entries_[slot] = Entry{idx, parent, true};
}

// A surviving entry can name a dropped parent, since a mergeable child is registered before its
// parent. Such an entry is reset as a whole: clearing just its parent would turn it into a record
// of a root.
void ParentLinks::truncate(std::size_t keep) {
  if (entries_.size() > keep) entries_.resize(keep);
  for (Entry& entry : entries_) {
    if (entry.recorded && entry.parent && entry.parent->to_index() >= keep) entry = Entry{};
  }
}

// ---- ArenaContainers ----

void ArenaContainers::reserve_first_room() {
  // A document registers its roots one by one as it opens them: room for a few at the first
  // saves the tables growing at each of the first sizes.
  constexpr std::size_t kFirstRoom = 8;
  if (ids.capacity() != 0) return;
  ids.reserve(kFirstRoom);
  depth.reserve(kFirstRoom);
  idx_by_id.reserve(kFirstRoom);
  parents.reserve(kFirstRoom);
  root_named.reserve(kFirstRoom);
  plain_roots.reserve(kFirstRoom);
}

// ids and depth grow together here, which keeps a slot valid for both. The caller must add the
// slot to idx_by_id, or the id cannot be found and would be registered twice.
std::uint32_t ArenaContainers::append_slot(const ContainerID& id, std::uint16_t depth_value) {
  auto slot = static_cast<std::uint32_t>(ids.size());
  ids.push_back(id);
  depth.push_back(depth_value);
  return slot;
}

ContainerIdx ArenaContainers::push_slot(const ContainerID& id, std::uint16_t depth_value) {
  reserve_first_room();
  const std::uint32_t slot = append_slot(id, depth_value);
  // The index hashes a slot by looking up its id in ids, so the id has to be appended before this.
  idx_by_id.insert(slot);
  return ContainerIdx::from_type_and_slot(id.container_type(), slot);
}

void ArenaContainers::reserve(std::size_t more) {
  const std::size_t total = ids.size() + more;
  ids.reserve(total);
  depth.reserve(total);
  idx_by_id.reserve(total);
  parents.reserve(total);
}

std::uint16_t& ArenaContainers::depth_of(ContainerIdx idx) {
  if (idx.to_index() >= depth.size()) zorl_common::die("container index beyond the arena");
  return depth[idx.to_index()];
}

ContainerIdx ArenaContainers::register_container(const ContainerID& id) {
  // A normal id that is new gets depth 0, not known, and no parent link; set_parent or get_depth
  // supplies the depth later. A known one keeps its slot and depth.
  if (id.is_normal()) {
    // Every created container comes here: one probe finds it or adds it. The first room is made
    // before, as growing the index while it adds would lose the slot being added.
    reserve_first_room();
    return idx_by_id.find_or_append(id, [&] { return append_slot(id, 0); }).first;
  }
  if (std::optional<ContainerIdx> known = idx_by_id.find(id)) return *known;
  // Mergeable children registered on the way up, child first; each one's parent is the next,
  // and the last one's parent is `top`.
  std::vector<ContainerIdx> chain;
  ContainerID current = id;
  ContainerIdx top;
  // In an empty arena, take C whose parent is mergeable B under plain root A. The walk gives C
  // slot 0, B slot 1 and A slot 2, leaving chain as C, B and top as A. It ends at the first
  // ancestor that is registered, normal or a plain root.
  while (true) {
    if (std::optional<ContainerIdx> known = idx_by_id.find(current)) {
      top = *known;
      break;
    }
    if (current.is_normal()) {
      top = push_slot(current, 0);
      break;
    }
    auto mergeable = current.parse_mergeable();
    if (!mergeable) {
      top = push_slot(current, 1);
      root_named.push_back(top);
      plain_roots.push_back(top);
      parents.set(top, std::nullopt);
      break;
    }
    ContainerIdx child = push_slot(current, 0);
    root_named.push_back(child);
    chain.push_back(child);
    current = std::move(mergeable->parent);
  }
  // Link from the top down so each child sees its parent's depth.
  ContainerIdx parent = top;
  // For the example above, B is linked to A and gets depth 2, then C is linked to B and gets 3.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    parents.set(*it, parent);
    std::uint16_t parent_depth = depth_of(parent);
    // An unknown parent depth is passed on as 0; adding one to it would give 1, the depth of a
    // root.
    depth_of(*it) = parent_depth == 0 ? 0 : child_depth(parent_depth);
    parent = *it;
  }
  // The chain is empty when id is itself a plain root; otherwise its first entry is the container
  // asked for, not the ancestor where the walk stopped.
  return chain.empty() ? top : chain.front();
}

void ArenaContainers::set_parent(ContainerIdx child, std::optional<ContainerIdx> parent) {
  // Both depths are looked up before the link is written, so an index beyond the table stops the
  // program with nothing changed. The reference stays valid because parents.set does not touch the
  // depth table.
  std::uint16_t& child_depth_slot = depth_of(child);
  std::uint16_t parent_depth = parent ? depth_of(*parent) : 0;
  parents.set(child, parent);
  if (!parent) {
    child_depth_slot = 1;
  } else {
    child_depth_slot = parent_depth == 0 ? 0 : child_depth(parent_depth);
  }
}

// Walks up until a depth is known, then writes the depths back down. An early return writes
// nothing for the pending containers: they stay at 0, and a later call can try again, say once a
// resolver is installed.
std::optional<std::uint16_t> ArenaContainers::get_depth(ContainerIdx idx) {
  // Containers whose depth is their parent's + 1, child first; filled in once a known depth
  // is reached.
  std::vector<ContainerIdx> pending;
  ContainerIdx current = idx;
  std::uint16_t known = 0;
  for (std::size_t steps = 0;; ++steps) {
    // An acyclic walk visits each slot at most once; more steps mean the links loop.
    if (steps > ids.size()) return std::nullopt;
    std::uint16_t& current_depth = depth_of(current);
    if (current_depth != 0) {
      known = current_depth;
      break;
    }
    // A recorded link is tried before the resolver. Here link is a pointer to an optional: null
    // means no record, and a pointer to an empty optional means a recorded root.
    if (const std::optional<ContainerIdx>* link = parents.find(current)) {
      if (!*link) {
        current_depth = 1;
        known = 1;
        break;
      }
      pending.push_back(current);
      current = **link;
      continue;
    }
    if (current.to_index() >= ids.size()) zorl_common::die("container index beyond the arena");
    ContainerID id = ids[current.to_index()];
    if (is_plain_root(id)) {
      current_depth = 1;
      known = 1;
      break;
    }
    if (!parent_resolver) return std::nullopt;
    std::optional<ContainerID> parent_id = (*parent_resolver)(id);
    if (!parent_id) return std::nullopt;
    ContainerIdx parent;
    if (std::optional<ContainerIdx> known = idx_by_id.find(*parent_id)) {
      parent = *known;
      if (is_plain_root(*parent_id)) {
        parents.set_if_absent(parent, std::nullopt);
        if (depth_of(parent) == 0) depth_of(parent) = 1;
      }
    } else {
      parent = register_container(*parent_id);
    }
    pending.push_back(current);
    current = parent;
  }
  // Goes from the container nearest the known depth down to idx. With a known depth of 1 and
  // pending C, B, it gives B depth 2 and C depth 3, and 3 is returned. With nothing pending, the
  // known depth is that of idx itself.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    known = child_depth(known);
    depth_of(*it) = known;
  }
  return known;
}

// ---- SharedArena ----

SharedArena::SharedArena() : inner_(std::make_shared<InnerSharedArena>()) {}

ContainerIdx SharedArena::register_container(const ContainerID& id) const {
  return inner_->containers.write()->register_container(id);
}

ContainerIdx SharedArena::register_child(const ContainerID& child, ContainerIdx parent) const {
  // Holding one guard for both steps keeps other threads from seeing the child without its link. A
  // child registered earlier keeps its index and has its parent replaced.
  auto table = inner_->containers.write();
  const ContainerIdx idx = table->register_container(child);
  table->set_parent(idx, parent);
  return idx;
}

void SharedArena::reserve_containers(std::size_t more) const {
  inner_->containers.write()->reserve(more);
}

std::size_t SharedArena::container_count() const { return inner_->containers.read()->ids.size(); }

std::optional<ContainerIdx> SharedArena::id_to_idx(const ContainerID& id) const {
  auto table = inner_->containers.read();
  return table->idx_by_id.find(id);
}

void SharedArena::for_each_container(
    const std::function<void(ContainerIdx, const ContainerID&)>& visit) const {
  auto table = inner_->containers.read();
  for (std::size_t slot = 0; slot < table->ids.size(); ++slot) {
    const ContainerID& id = table->ids[slot];
    visit(ContainerIdx::from_type_and_slot(id.container_type(), static_cast<std::uint32_t>(slot)),
          id);
  }
}

std::optional<ContainerID> SharedArena::idx_to_id(ContainerIdx idx) const {
  auto table = inner_->containers.read();
  if (idx.to_index() >= table->ids.size()) return std::nullopt;
  return table->ids[idx.to_index()];
}

std::optional<std::optional<ContainerIdx>> SharedArena::recorded_parent(ContainerIdx idx) const {
  auto table = inner_->containers.read();
  if (idx.to_index() >= table->ids.size()) return std::nullopt;
  // The outer optional says whether the answer is known and the inner one holds it. A bare
  // std::nullopt here would mean not recorded instead of root.
  if (is_plain_root(table->ids[idx.to_index()])) return std::optional<ContainerIdx>();
  if (const std::optional<ContainerIdx>* link = table->parents.find(idx)) return *link;
  return std::nullopt;
}

std::vector<ContainerIdx> SharedArena::root_containers() const {
  return inner_->containers.read()->root_named;
}

std::optional<ContainerIdx> SharedArena::get_parent(ContainerIdx idx) const {
  auto parent = try_get_parent(idx);
  if (!parent) zorl_common::die("InternalError: Parent is not registered");
  return *parent;
}

std::optional<std::optional<ContainerIdx>> SharedArena::try_get_parent(ContainerIdx idx) const {
  std::shared_ptr<const ParentResolver> resolver;
  std::optional<ContainerID> id;
  {
    auto table = inner_->containers.read();
    if (idx.to_index() >= table->ids.size()) {
      zorl_common::die("container index beyond the arena");
    }
    id = table->ids[idx.to_index()];
    if (is_plain_root(*id)) return std::optional<ContainerIdx>();
    if (const std::optional<ContainerIdx>* link = table->parents.find(idx)) return *link;
    // Taking a share of the resolver keeps it alive after the lock is gone, even if
    // set_parent_resolver replaces it before it is called.
    resolver = table->parent_resolver;
  }
  // The resolver may read other stores; no arena lock is held while it runs.
  std::optional<ContainerID> parent_id;
  if (resolver) parent_id = (*resolver)(*id);
  if (!parent_id) return std::nullopt;
  ContainerIdx parent = register_container(*parent_id);
  set_parent(idx, parent);
  return std::optional<ContainerIdx>(parent);
}

void SharedArena::set_parent(ContainerIdx child, std::optional<ContainerIdx> parent) const {
  inner_->containers.write()->set_parent(child, parent);
}

std::optional<std::uint16_t> SharedArena::get_depth(ContainerIdx idx) const {
  // Takes the write lock for what looks like a read, as the walk stores the depths it finds and
  // may register parents named by the resolver.
  return inner_->containers.write()->get_depth(idx);
}

void SharedArena::set_parent_resolver(ParentResolver resolver) const {
  std::shared_ptr<const ParentResolver> shared;
  // An empty function leaves the pointer null, which the callers test for. Wrapped, it would pass
  // that test and throw when called.
  if (resolver) shared = std::make_shared<const ParentResolver>(std::move(resolver));
  // The earlier resolver is released after the lock, in case its captures take locks of their
  // own when they go.
  {
    auto table = inner_->containers.write();
    std::swap(table->parent_resolver, shared);
  }
}

SliceRange SharedArena::alloc_values(std::span<const ZorlValue> values) const {
  auto list = inner_->values.lock();
  // The range is half open: with 10 values stored, adding 3 returns {10, 13}, and adding none
  // returns {10, 10}.
  auto start = static_cast<std::uint32_t>(list->size());
  list->insert(list->end(), values.begin(), values.end());
  return {start, static_cast<std::uint32_t>(list->size())};
}

SliceRange SharedArena::alloc_values(std::vector<ZorlValue>&& values) const {
  auto list = inner_->values.lock();
  auto start = static_cast<std::uint32_t>(list->size());
  list->insert(list->end(), std::make_move_iterator(values.begin()),
               std::make_move_iterator(values.end()));
  return {start, static_cast<std::uint32_t>(list->size())};
}

std::optional<ZorlValue> SharedArena::get_value(std::size_t index) const {
  auto list = inner_->values.lock();
  if (index >= list->size()) return std::nullopt;
  return (*list)[index];
}

std::vector<ZorlValue> SharedArena::get_values(std::size_t start, std::size_t end) const {
  auto list = inner_->values.lock();
  if (start > end) zorl_common::die("assertion failed: start <= end");
  if (end > list->size()) zorl_common::die("assertion failed: end <= values.len()");
  return {list->begin() + static_cast<std::ptrdiff_t>(start),
          list->begin() + static_cast<std::ptrdiff_t>(end)};
}

AllocatedStr SharedArena::alloc_str_with_slice(std::string_view text) const {
  return inner_->text_arena->lock()->alloc_str(text);
}

SharedByteSlice SharedArena::slice_by_unicode(std::uint32_t start, std::uint32_t end) const {
  return inner_->text_arena->lock()->slice_by_unicode(start, end);
}

namespace {

// Moves a raw list op's values into the arena. Text inserts never come here: the conversion
// builds them itself.
struct ListConverter {
  const SharedArena& arena;

  InnerListOp operator()(op::content::ListOp::Insert& insert) const {
    auto* raw = std::get_if<op::content::RawValues>(&insert.slice);
    if (raw == nullptr) zorl_common::die("a text insert reached the value conversion");
    SliceRange range;
    if (auto* owned = std::get_if<std::vector<ZorlValue>>(&raw->v)) {
      range = arena.alloc_values(std::move(*owned));
    } else {
      range = arena.alloc_values(raw->values());
    }
    return {InnerListOp::Insert{range, insert.pos}};
  }
  template <typename Unchanged>
  InnerListOp operator()(Unchanged& unchanged) const {
    return {std::move(unchanged)};
  }
};

}  // namespace

op::Op SharedArena::inner_convert_op(op::content::RawOpContent&& content,
                                     zorl_common::PeerID /*peer*/, zorl_common::Counter counter,
                                     zorl_common::Lamport /*lamport*/,
                                     ContainerIdx container) const {
  using namespace op::content;
  // A text insert (every typed character) is built in place in the op, without the visit's
  // moves of its content from one variant into the next.
  if (auto* list = std::get_if<ListOp>(&content.v)) {
    if (auto* insert = std::get_if<ListOp::Insert>(&list->v)) {
      if (const auto* raw = std::get_if<RawStr>(&insert->slice)) {
        // Appending comes first because the op stores where the text landed: its slice and
        // starting Unicode position. The length comes from the raw op and is not counted here.
        AllocatedStr text = alloc_str_with_slice(raw->text());
        using ContentKinds = decltype(InnerContent::v);
        using ListKinds = decltype(InnerListOp::v);
        return {counter, container,
                InnerContent{ContentKinds(
                    std::in_place_type<InnerListOp>,
                    ListKinds(std::in_place_type<InnerListOp::InsertText>, std::move(text.slice),
                              text.unicode_start, raw->unicode_len, insert->pos))}};
      }
    }
  }
  InnerContent inner = std::visit(
      [this](auto& raw) -> InnerContent {
        using T = std::decay_t<decltype(raw)>;
        if constexpr (std::is_same_v<T, MapSet>) {
          return {std::move(raw)};
        } else if constexpr (std::is_same_v<T, ListOp>) {
          return {std::visit(ListConverter{*this}, raw.v)};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const TreeOp>>) {
          return {std::move(raw)};
        } else if constexpr (std::is_same_v<T, CounterIncrement>) {
          return {FutureInnerContent{FutureInnerContent::Counter{raw.value}}};
        } else {
          // Must be the one alternative left, as its fields prop and value are used without a
          // check: a new kind of raw content needs a branch of its own above.
          return {FutureInnerContent{FutureInnerContent::Unknown{
              raw.prop, std::make_shared<const EncodedValue>(std::move(raw.value))}}};
        }
      },
      content.v);
  return {counter, container, std::move(inner)};
}

bool SharedArena::can_import_snapshot() const {
  // The text lock is released when this condition has been evaluated, before the value lock is
  // taken, so the two are not held together.
  if (inner_->text_arena->lock()->len().bytes != 0) return false;
  return inner_->values.lock()->empty();
}

// The locks are taken in turn, so the sizes describe one moment only if nothing is added to the
// arena meanwhile.
ArenaCheckpoint SharedArena::checkpoint_for_rollback() const {
  ArenaCheckpoint checkpoint;
  {
    auto table = inner_->containers.read();
    checkpoint.containers_len = table->ids.size();
    checkpoint.root_named_len = table->root_named.size();
    checkpoint.plain_roots_len = table->plain_roots.size();
  }
  checkpoint.values_len = inner_->values.lock()->size();
  {
    auto text = inner_->text_arena->lock();
    checkpoint.text_bytes_len = text->bytes().size();
    checkpoint.text_index_len = text->index().size();
    checkpoint.text_len = text->len();
  }
  return checkpoint;
}

void SharedArena::rollback(const ArenaCheckpoint& checkpoint) const {
  {
    auto table = inner_->containers.write();
    const std::size_t keep = checkpoint.containers_len;
    if (keep > table->ids.size()) zorl_common::die("rollback beyond the container table");
    // Erasing a slot hashes its id through ids, so this runs before the ids go. With keep = 3 and
    // 5 containers, slots 3 and 4 leave the index first and the table next.
    for (std::size_t slot = keep; slot < table->ids.size(); ++slot) {
      table->idx_by_id.erase(static_cast<std::uint32_t>(slot));
    }
    table->ids.erase(table->ids.begin() + static_cast<std::ptrdiff_t>(keep), table->ids.end());
    table->depth.resize(keep);
    if (table->root_named.size() > checkpoint.root_named_len) {
      table->root_named.resize(checkpoint.root_named_len);
    }
    if (table->plain_roots.size() > checkpoint.plain_roots_len) {
      table->plain_roots.resize(checkpoint.plain_roots_len);
    }
    // Links of the dropped slots go, and so do surviving links that name one of them, which would
    // otherwise point at whatever registers there next.
    table->parents.truncate(keep);
  }
  {
    auto values = inner_->values.lock();
    if (values->size() > checkpoint.values_len) {
      values->erase(values->begin() + static_cast<std::ptrdiff_t>(checkpoint.values_len),
                    values->end());
    }
  }
  inner_->text_arena->lock()->truncate(checkpoint.text_bytes_len, checkpoint.text_index_len,
                                       checkpoint.text_len);
}

}  // namespace zorl_internal::arena
