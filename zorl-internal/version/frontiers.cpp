/*
 * Builds, edits, compares and serialises the set of last-operation IDs that stands for a version,
 * switching between its three storage forms as IDs come and go. Copies may share one map, so push
 * and remove reach it for writing through unshared_map, which gives this value its own copy first.
 * Steps that can shrink a map or fold IDs together end in normalise, and size, equality and
 * iteration rely on that. Encoding and decoding go through a plain ID list, and decoding rebuilds
 * the value with the list constructor.
 */
#include "zorl-internal/version/frontiers.hpp"

#include <algorithm>

#include "zorl-common/leb128.hpp"

namespace zorl_internal::version::frontiers {

namespace {

namespace leb128 = zorl_common::leb128;

// Caps the up-front reservation only; a longer list still decodes, with the vector growing as it
// is read.
constexpr std::size_t kMaxPresize = 65536;
// The shortest ID in the byte form: a one-byte peer and a one-byte counter.
constexpr std::size_t kMinIdBytes = 2;
// Past this many entries the equality shortcut of a new change costs more than it saves.
constexpr std::size_t kShortcutMaxEntries = 8;

void insert_max(InternalMap& map, ID id) {
  auto [it, inserted] = map.try_emplace(id.peer, id.counter);
  if (!inserted) it->second = std::max(it->second, id.counter);
}

}  // namespace

Frontiers::Frontiers(const std::vector<ID>& ids) {
  if (ids.empty()) return;
  if (ids.size() == 1) {
    v_ = ids[0];
    return;
  }
  // Two or more IDs can still name a single peer: 3@7 and 5@7 fold into one entry, which normalise
  // then turns into the single form.
  auto map = std::make_shared<InternalMap>();
  map->reserve(ids.size());
  for (ID id : ids) insert_max(*map, id);
  v_ = std::move(map);
  normalise();
}

std::size_t Frontiers::size() const {
  if (empty()) return 0;
  if (is_single()) return 1;
  return std::get<MapPtr>(v_)->size();
}

std::optional<ID> Frontiers::as_single() const {
  if (const ID* id = std::get_if<ID>(&v_)) return *id;
  return std::nullopt;
}

bool Frontiers::contains(ID id) const {
  if (const ID* single = std::get_if<ID>(&v_)) return *single == id;
  if (const MapPtr* map = std::get_if<MapPtr>(&v_)) {
    auto it = (*map)->find(id.peer);
    return it != (*map)->end() && it->second == id.counter;
  }
  return false;
}

std::vector<ID> Frontiers::to_vec() const { return std::vector<ID>(begin(), end()); }

// Must be called in the map form, since std::get throws otherwise. Iterators taken earlier may
// belong to the map left behind.
InternalMap& Frontiers::unshared_map() {
  MapPtr& map = std::get<MapPtr>(v_);
  if (map.use_count() > 1) map = std::make_shared<InternalMap>(*map);
  return *map;
}

void Frontiers::normalise() {
  const MapPtr* map = std::get_if<MapPtr>(&v_);
  if (map == nullptr || (*map)->size() >= 2) return;
  if ((*map)->empty()) {
    v_ = std::monostate{};
  } else {
    const auto& [peer, counter] = *(*map)->begin();
    // The ID is built before the assignment releases the map that peer and counter refer to.
    v_ = ID{peer, counter};
  }
}

void Frontiers::push(ID id) {
  if (empty()) {
    v_ = id;
    return;
  }
  if (ID* single = std::get_if<ID>(&v_)) {
    if (single->peer == id.peer) {
      single->counter = std::max(single->counter, id.counter);
      return;
    }
    auto map = std::make_shared<InternalMap>();
    map->emplace(single->peer, single->counter);
    map->emplace(id.peer, id.counter);
    v_ = std::move(map);
    return;
  }
  // Adding or raising an entry never shrinks the map, so no normalise is needed.
  insert_max(unshared_map(), id);
}

void Frontiers::remove(ID id) {
  if (ID* single = std::get_if<ID>(&v_)) {
    if (*single == id) v_ = std::monostate{};
    return;
  }
  if (!is_map()) return;
  // Look first so that a miss never copies a shared map.
  const InternalMap& shared = *std::get<MapPtr>(v_);
  auto it = shared.find(id.peer);
  if (it == shared.end() || it->second != id.counter) return;
  // Erases by peer, because the iterator found above may belong to the shared map and not to the
  // copy.
  unshared_map().erase(id.peer);
  normalise();
}

void Frontiers::update_frontiers_on_new_change(ID id, const Frontiers& deps) {
  // Typing: a change on top of the one before it, each side a single id.
  if (const ID* mine = std::get_if<ID>(&v_)) {
    if (const ID* dep = std::get_if<ID>(&deps.v_); dep != nullptr && *mine == *dep) {
      v_ = id;
      return;
    }
  }
  if ((!is_map() || size() <= kShortcutMaxEntries) && *this == deps) {
    v_ = id;
    return;
  }
  // With {3@1, 5@2}, deps {5@2} and id 6@2 this leaves {3@1, 6@2}. If another value's deps share
  // this map, the first removal copies it, so the loop's iterator stays valid.
  for (ID dep : deps) remove(dep);
  push(id);
}

bool operator==(const Frontiers& a, const Frontiers& b) {
  if (a.size() != b.size()) return false;
  const auto* map_a = std::get_if<Frontiers::MapPtr>(&a.v_);
  const auto* map_b = std::get_if<Frontiers::MapPtr>(&b.v_);
  if (map_a != nullptr && map_b != nullptr && *map_a == *map_b) return true;
  // Sizes match and peers are distinct, so checking one direction is enough.
  for (ID id : a) {
    if (!b.contains(id)) return false;
  }
  return true;
}

Frontiers::const_iterator Frontiers::begin() const {
  const_iterator it;
  if (const ID* single = std::get_if<ID>(&v_)) {
    it.single_ = *single;
    it.at_end_ = false;
  } else if (const MapPtr* map = std::get_if<MapPtr>(&v_)) {
    it.map_ = map->get();
    it.it_ = (*map)->begin();
  }
  return it;
}

Frontiers::const_iterator Frontiers::end() const {
  const_iterator it;
  if (const MapPtr* map = std::get_if<MapPtr>(&v_)) {
    it.map_ = map->get();
    it.it_ = (*map)->end();
  }
  return it;
}

std::vector<std::uint8_t> Frontiers::encode() const {
  std::vector<ID> ids = to_vec();
  // Table order can differ between equal values; sorting gives them the same bytes.
  std::stable_sort(ids.begin(), ids.end());
  std::vector<std::uint8_t> out;
  leb128::write_unsigned(out, ids.size());
  for (ID id : ids) {
    leb128::write_unsigned(out, id.peer);
    leb128::write_zigzag32(out, id.counter);
  }
  return out;
}

std::expected<Frontiers, ZorlError> Frontiers::decode(std::span<const std::uint8_t> bytes) {
  const auto failure = [] {
    return std::unexpected(ZorlError(ZorlError::DecodeError{"Decode Frontiers error"}));
  };
  auto count = leb128::read_u64(bytes);
  if (!count) return failure();
  std::vector<ID> ids;
  // A count above the bytes left cannot be met, so nothing is reserved and the loop fails when
  // input runs out. With count 5 and 8 bytes left, 4 are reserved.
  if (*count <= bytes.size()) {
    ids.reserve(
        std::min({static_cast<std::size_t>(*count), kMaxPresize, bytes.size() / kMinIdBytes}));
  }
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto peer = leb128::read_u64(bytes);
    if (!peer) return failure();
    auto counter = leb128::read_zigzag32(bytes);
    if (!counter) return failure();
    ids.push_back(ID{*peer, *counter});
  }
  return Frontiers(ids);
}

void fmt_debug(std::string& out, const Frontiers& v, bool alternate) {
  std::vector<ID> ids = v.to_vec();
  std::sort(ids.begin(), ids.end());
  zorl_common::debug_format::DebugTuple(out, "Frontiers", alternate).field(ids).finish();
}

void fmt_display(std::string& out, const Frontiers& v) { fmt_debug(out, v, false); }

}  // namespace zorl_internal::version::frontiers
