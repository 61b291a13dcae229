#pragma once

// Versions as per-peer counters.
//
// A version vector maps each peer to the end (exclusive) of its operations that a version
// holds: the version contains the operations (peer, c) with 0 <= c < end. An absent peer and a
// peer whose end is 0 or negative both mean "none of that peer's operations"; every comparison
// and the difference treat a negative end as 0.
//
// Byte form of a `VersionVector` (the change store's "vv" entry):
//   count     ULEB128 (at most 10 bytes)   number of entries
//   entries   count times:
//     peer    ULEB128 (at most 10 bytes)
//     end     zigzag-32 then ULEB128 (at most 5 bytes, the fifth below 16)
// Writers list the entries in ascending peer order. A reader keeps the last end of a peer that
// appears twice, sizes its table for at most 65,536 entries (and no more than the bytes left could
// hold) whatever the count claims, and leaves the bytes after the last entry to its caller.
// Example: {7: 3} is 01 07 06.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/utils/im_map.hpp"

namespace zorl_internal::version {

using zorl_common::Counter;
using zorl_common::CounterSpan;
using zorl_common::ID;
using zorl_common::IdSpan;
using zorl_common::PeerID;
using zorl_common::ZorlError;

class ImVersionVector;

// What each of two version vectors holds beyond the other: per peer one run [start, end) with
// start < end. Going from the first version to the second undoes `self_only` and applies
// `other_only`.
struct VersionVectorDiff {
  zorl_common::FxHashMap<PeerID, CounterSpan> self_only;
  zorl_common::FxHashMap<PeerID, CounterSpan> other_only;
};

// A version as peer -> counter end. Copied by value.
class VersionVector {
 public:
  using Map = zorl_common::FxHashMap<PeerID, Counter>;
  using const_iterator = Map::const_iterator;

  VersionVector() = default;
  VersionVector(std::initializer_list<std::pair<const PeerID, Counter>> entries) : map_(entries) {}

  // The end stored for `peer`, as stored (also zero or negative); none when absent.
  std::optional<Counter> get(PeerID peer) const;
  // Stores `end` for `peer`, replacing an earlier end.
  void set(PeerID peer, Counter end) { map_[peer] = end; }
  // Raises `peer`'s end to at least `end`, adding the peer when absent.
  void raise(PeerID peer, Counter end);
  // Removes `peer`; answers whether it was present.
  bool remove(PeerID peer) { return map_.erase(peer) > 0; }

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // Entries (peer, end) in the table's own order.
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  void reserve(std::size_t n) { map_.reserve(n); }

  // Whether the operation `id` lies inside this version (its peer's end is above its counter).
  bool includes_id(ID id) const;

  // For every peer whose end here is above its end in `other` (absent or negative there: 0),
  // the run of counters this version has beyond `other`, in ascending peer order.
  std::vector<IdSpan> exceeding_spans(const VersionVector& other) const;

  // Raises this version to include `other` (entries of `other` with end <= 0 are skipped).
  void extend_to_include_vv(const VersionVector& other);

  // What this version and `other` each hold beyond the other.
  VersionVectorDiff diff(const VersionVector& other) const;

  // Equality with absent and negative ends counted as 0.
  friend bool operator==(const VersionVector& a, const VersionVector& b);
  // less, equivalent (equal), greater, or unordered for concurrent versions.
  std::partial_ordering partial_cmp(const VersionVector& other) const;
  friend std::partial_ordering operator<=>(const VersionVector& a, const VersionVector& b) {
    return a.partial_cmp(b);
  }

  // A plain vector with exactly the entries of `im`.
  static VersionVector from_im_vv(const ImVersionVector& im);

  // The byte form (see the top of this file).
  std::vector<std::uint8_t> encode() const;
  // Reads the byte form from the front of `in` and advances `in` past it. Bytes that end early
  // or hold a malformed number give DecodeVersionVectorError and leave `in` unchanged.
  static std::expected<VersionVector, ZorlError> decode(std::span<const std::uint8_t>& in);

 private:
  Map map_;
};

// The same mapping in a persistent map: copying is one reference, a change copies one path.
class ImVersionVector {
 public:
  using Map = utils::im_map::ImMap<PeerID, Counter>;
  using const_iterator = Map::const_iterator;

  ImVersionVector() = default;

  std::optional<Counter> get(PeerID peer) const;
  void set(PeerID peer, Counter end) { map_.insert(peer, end); }
  bool remove(PeerID peer) { return map_.remove(peer); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }

  // Raises this version to include `vv`: a peer present here gets max(max(old, 0), e).
  void extend_to_include_vv(const VersionVector& vv);

  // A plain vector with exactly these entries (zero and negative ones included).
  VersionVector to_vv() const;
  // A persistent vector with exactly the entries of `vv`.
  static ImVersionVector from_vv(const VersionVector& vv);

  // Equality with absent and negative ends counted as 0.
  friend bool operator==(const ImVersionVector& a, const ImVersionVector& b);

 private:
  Map map_;
};

// Per peer one run of counters [start, end).
class VersionRange {
 public:
  using Map = zorl_common::FxHashMap<PeerID, std::pair<Counter, Counter>>;
  using const_iterator = Map::const_iterator;

  // Sets `peer`'s run, replacing an earlier one.
  void insert(PeerID peer, Counter start, Counter end) { map_[peer] = {start, end}; }
  std::optional<std::pair<Counter, Counter>> get(PeerID peer) const;
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

// Debug forms list entries in ascending peer order: VersionVector({1: 3, 7: 2}).
void fmt_debug(std::string& out, const VersionVector& v, bool alternate);
void fmt_debug(std::string& out, const ImVersionVector& v, bool alternate);
void fmt_display(std::string& out, const VersionVector& v);
void fmt_display(std::string& out, const ImVersionVector& v);

}  // namespace zorl_internal::version

template <>
struct fmt::formatter<zorl_internal::version::VersionVector>
    : zorl_common::debug_format::Formatter<zorl_internal::version::VersionVector> {};
template <>
struct fmt::formatter<zorl_internal::version::ImVersionVector>
    : zorl_common::debug_format::Formatter<zorl_internal::version::ImVersionVector> {};
