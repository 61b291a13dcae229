#pragma once

// Versions as their last operations.
//
// A `Frontiers` names, for some peers, the last operation a version includes; the version is
// the union of the causal pasts of those operations (each included). At most one ID per peer.
// It is held in one of three forms: empty, one ID inline (no allocation for the common one-head
// case), or a shared copy-on-write map peer -> counter. Every way of building one normalises:
// a value of one ID is always the single form and the map form always holds two or more
// entries, so equal versions are equal values.
//
// Byte form (`encode`/`decode`; the "fr" and "sf" entries of stored documents):
//   count     ULEB128 (at most 10 bytes, the tenth at most 1)   number of IDs
//   ids       count times, ascending by peer (unsigned), then counter (signed):
//     peer    ULEB128 (at most 10 bytes)
//     counter zigzag-32 then ULEB128 (at most 5 bytes, the fifth at most 15)
// Empty frontiers are the single byte 00; peer 1 with counter 0 is 01 01 00; peer 300 with
// counter -1 is 01 AC 02 01. A reader refuses bytes that end inside the count or an ID and
// malformed numbers ("Decode Frontiers error"), reserves at most 65,536 IDs and never more
// than the bytes left could hold, and ignores bytes after the last ID.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"

namespace zorl_internal::version::frontiers {

using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::PeerID;
using zorl_common::ZorlError;

// The map form's storage: peer -> counter of the peer's last included operation.
using InternalMap = zorl_common::FxHashMap<PeerID, Counter>;

class Frontiers {
 public:
  // The empty version.
  Frontiers() = default;
  // The version ending at `id`.
  explicit Frontiers(ID id) : v_(id) {}
  // From a list of IDs; a peer named twice keeps its larger counter.
  explicit Frontiers(const std::vector<ID>& ids);
  Frontiers(std::initializer_list<ID> ids) : Frontiers(std::vector<ID>(ids)) {}

  // Becomes the version ending at `id`; a single-ID value is overwritten where it lies, as
  // every local op moves the state's version this way.
  void set_single(ID id) { v_ = id; }

  std::size_t size() const;
  bool empty() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_single() const { return std::holds_alternative<ID>(v_); }
  bool is_map() const { return std::holds_alternative<MapPtr>(v_); }
  // The one ID of a single-ID value, else none.
  std::optional<ID> as_single() const;
  // Whether `id` is one of the IDs (same peer and counter).
  bool contains(ID id) const;
  // The IDs in the value's own order.
  std::vector<ID> to_vec() const;

  // Adds `id`; a peer already present keeps the larger counter.
  void push(ID id);
  // Removes `id` when it is present with exactly its counter; otherwise nothing changes.
  void remove(ID id);
  // After a change ending at `id` whose dependencies were `deps`: these frontiers become
  // exactly `id` when they were `deps`; otherwise `deps` leave and `id` joins.
  void update_frontiers_on_new_change(ID id, const Frontiers& deps);

  // The byte form (see the top of this file).
  std::vector<std::uint8_t> encode() const;
  static std::expected<Frontiers, ZorlError> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const Frontiers& a, const Frontiers& b);

  // Forward iteration over the IDs (yielded by value).
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ID;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ID;

    const_iterator() = default;
    ID operator*() const { return map_ != nullptr ? ID{it_->first, it_->second} : single_; }
    const_iterator& operator++() {
      if (map_ != nullptr) {
        ++it_;
      } else {
        at_end_ = true;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      if (a.map_ != nullptr || b.map_ != nullptr) return a.it_ == b.it_;
      return a.at_end_ == b.at_end_;
    }

   private:
    friend class Frontiers;
    const InternalMap* map_ = nullptr;
    InternalMap::const_iterator it_{};
    ID single_{};
    bool at_end_ = true;
  };
  const_iterator begin() const;
  const_iterator end() const;

 private:
  using MapPtr = std::shared_ptr<InternalMap>;

  // The map, copied first when another value shares it.
  InternalMap& unshared_map();
  // Settles a map that may have dropped below two entries into its normal form.
  void normalise();

  std::variant<std::monostate, ID, MapPtr> v_;
};

// "Frontiers([3@7])"; IDs are listed in ascending order. The alternate form is multi-line.
void fmt_debug(std::string& out, const Frontiers& v, bool alternate);
void fmt_display(std::string& out, const Frontiers& v);

}  // namespace zorl_internal::version::frontiers

namespace zorl_internal::version {
using frontiers::Frontiers;
}  // namespace zorl_internal::version

template <>
struct fmt::formatter<zorl_internal::version::frontiers::Frontiers>
    : zorl_common::debug_format::Formatter<zorl_internal::version::frontiers::Frontiers> {};
