/*
 * Keeps, per peer, the end of the counters known from it, and compares, joins, subtracts, prints
 * and serialises such tables. An end is exclusive, so 5 covers counters 0 to 4. Comparisons and
 * differences treat a missing peer and an end of zero or less alike, as nothing known, while `get`
 * and `encode` still show the stored entry. `VersionVector` and `ImVersionVector` share the
 * equality and debug helpers and convert into each other entry by entry. Spans, encoded bytes and
 * debug text are sorted by peer, so they do not depend on the map's iteration order.
 */
#include "zorl-internal/version.hpp"

#include <algorithm>

#include "zorl-common/leb128.hpp"

namespace zorl_internal::version {

namespace {

namespace leb128 = zorl_common::leb128;

// Readers never size a table beyond this, whatever count the bytes claim.
constexpr std::uint64_t kMaxPresize = 65536;

Counter clamp0(Counter c) { return std::max<Counter>(c, 0); }

// Equality of two maps with absent and negative ends counted as 0.
template <typename A, typename B>
bool vv_equal(const A& a, const B& b) {
  // `{1: 0}` and `{1: -2}` both equal an empty map.
  for (const auto& [peer, end] : a) {
    if (clamp0(end) != clamp0(b.get(peer).value_or(0))) return false;
  }
  // Peers present in both were compared above, so only a positive end that `a` lacks can still
  // differ.
  for (const auto& [peer, end] : b) {
    if (!a.get(peer) && end > 0) return false;
  }
  return true;
}

template <typename Map>
std::vector<std::pair<PeerID, Counter>> sorted_entries(const Map& map) {
  std::vector<std::pair<PeerID, Counter>> entries(map.begin(), map.end());
  // Pairs sort by peer first, and since a peer occurs once in a map, the end never decides.
  std::sort(entries.begin(), entries.end());
  return entries;
}

template <typename Map>
void debug_vv(std::string& out, std::string_view name, const Map& map, bool alternate) {
  // The braced list is built on its own first, then becomes the single field of the tuple called
  // `name`.
  std::string inner;
  zorl_common::debug_format::DebugSeq seq(inner, alternate, '{', '}');
  for (const auto& [peer, end] : sorted_entries(map)) seq.entry(peer, end);
  seq.finish();
  zorl_common::debug_format::DebugTuple(out, name, alternate).field_text(inner).finish();
}

}  // namespace

std::optional<Counter> VersionVector::get(PeerID peer) const {
  auto it = map_.find(peer);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

// Ends only grow: raising peer 7 to 3 leaves a stored 5 alone. A new peer is stored even with an
// end of 0 or less, unlike in `extend_to_include_vv`.
void VersionVector::raise(PeerID peer, Counter end) {
  auto [it, inserted] = map_.try_emplace(peer, end);
  if (!inserted) it->second = std::max(it->second, end);
}

bool VersionVector::includes_id(ID id) const {
  auto it = map_.find(id.peer);
  // Strictly greater, because the end is exclusive: with end 5, counter 4 is included and counter
  // 5 is not.
  return it != map_.end() && it->second > id.counter;
}

// With `{1: 5, 2: 2}` here and `{1: 3}` in `other`, the result is peer 1 from 3 to 5 and peer 2
// from 0 to 2.
std::vector<IdSpan> VersionVector::exceeding_spans(const VersionVector& other) const {
  std::vector<IdSpan> spans;
  for (const auto& [peer, end] : map_) {
    const Counter from = clamp0(other.get(peer).value_or(0));
    if (end > from) spans.emplace_back(peer, from, end);
  }
  std::sort(spans.begin(), spans.end(),
            [](const IdSpan& a, const IdSpan& b) { return a.peer < b.peer; });
  return spans;
}

void VersionVector::extend_to_include_vv(const VersionVector& other) {
  for (const auto& [peer, end] : other.map_) {
    // Skipping these avoids creating entries that say nothing about their peer.
    if (end <= 0) continue;
    auto [it, inserted] = map_.try_emplace(peer, end);
    if (!inserted) it->second = std::max(it->second, end);
  }
}

// For `{1: 5, 2: 3}` against `{1: 7}`, `self_only` gets peer 2 with 0 to 3 and `other_only` gets
// peer 1 with 5 to 7. Peers with equal ends appear in neither.
VersionVectorDiff VersionVector::diff(const VersionVector& other) const {
  VersionVectorDiff out;
  for (const auto& [peer, end] : map_) {
    const Counter mine = clamp0(end);
    auto it = other.map_.find(peer);
    if (it == other.map_.end()) {
      if (end > 0) out.self_only[peer] = CounterSpan{0, end};
      continue;
    }
    const Counter theirs = clamp0(it->second);
    if (theirs < mine) out.self_only[peer] = CounterSpan{theirs, mine};
    if (mine < theirs) out.other_only[peer] = CounterSpan{mine, theirs};
  }
  // The first loop handled shared peers; this one adds those known to `other` alone.
  for (const auto& [peer, end] : other.map_) {
    if (end >= 1 && !map_.contains(peer)) out.other_only[peer] = CounterSpan{0, end};
  }
  return out;
}

bool operator==(const VersionVector& a, const VersionVector& b) { return vv_equal(a, b); }

// Each flag starts true and is cleared by the first peer that contradicts it. `{1: 3}` against
// `{2: 1}` loses `at_least` in the first loop and `at_most` in the second, so the two are
// unordered.
std::partial_ordering VersionVector::partial_cmp(const VersionVector& other) const {
  bool equal = true;
  bool at_least = true;
  bool at_most = true;
  for (const auto& [peer, end] : other.map_) {
    const Counter theirs = clamp0(end);
    auto it = map_.find(peer);
    if (it == map_.end()) {
      if (theirs > 0) equal = at_least = false;
      continue;
    }
    const Counter mine = clamp0(it->second);
    if (mine > theirs) equal = at_most = false;
    if (theirs > mine) equal = at_least = false;
  }
  for (const auto& [peer, end] : map_) {
    if (!other.map_.contains(peer) && end > 0) equal = at_most = false;
  }
  // Must be tested first: for equal vectors `at_least` and `at_most` are still true too.
  if (equal) return std::partial_ordering::equivalent;
  if (at_least) return std::partial_ordering::greater;
  if (at_most) return std::partial_ordering::less;
  return std::partial_ordering::unordered;
}

VersionVector VersionVector::from_im_vv(const ImVersionVector& im) { return im.to_vv(); }

std::vector<std::uint8_t> VersionVector::encode() const {
  std::vector<std::uint8_t> out;
  // Counts stored entries, those with end 0 included, so `{}` and `{1: 0}` compare equal yet
  // encode differently.
  leb128::write_unsigned(out, map_.size());
  for (const auto& [peer, end] : sorted_entries(map_)) {
    leb128::write_unsigned(out, peer);
    leb128::write_zigzag32(out, end);
  }
  return out;
}

std::expected<VersionVector, ZorlError> VersionVector::decode(std::span<const std::uint8_t>& in) {
  const ZorlError failure = ZorlError::DecodeVersionVectorError{};
  // Reading advances this copy, and `in` moves on only after full success, so a failed decode
  // leaves the caller's position unchanged.
  std::span<const std::uint8_t> rest = in;
  auto count = leb128::read_u64(rest);
  if (!count) return std::unexpected(failure);
  VersionVector vv;
  // Each entry takes at least two bytes, so the bytes left bound the table as well.
  vv.map_.reserve(static_cast<std::size_t>(std::min({*count, kMaxPresize, rest.size() / 2})));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto peer = leb128::read_u64(rest);
    if (!peer) return std::unexpected(failure);
    auto end = leb128::read_zigzag32(rest);
    if (!end) return std::unexpected(failure);
    // A peer that occurs twice in the bytes keeps its last end, even if that is the smaller one.
    vv.map_[*peer] = *end;
  }
  in = rest;
  return vv;
}

std::optional<Counter> ImVersionVector::get(PeerID peer) const {
  const Counter* end = map_.get(peer);
  if (end == nullptr) return std::nullopt;
  return *end;
}

void ImVersionVector::extend_to_include_vv(const VersionVector& vv) {
  for (const auto& [peer, end] : vv) {
    if (end <= 0) continue;
    const Counter* old = map_.get(peer);
    // `end` is positive here, so a stored negative end is replaced by it; a stored 5 against 3
    // stays 5 and needs no insert.
    const Counter raised = old == nullptr ? end : std::max(clamp0(*old), end);
    // An unchanged end keeps the shared path untouched.
    if (old == nullptr || *old != raised) map_.insert(peer, raised);
  }
}

VersionVector ImVersionVector::to_vv() const {
  VersionVector vv;
  vv.reserve(map_.size());
  for (const auto& [peer, end] : map_) vv.set(peer, end);
  return vv;
}

ImVersionVector ImVersionVector::from_vv(const VersionVector& vv) {
  ImVersionVector im;
  // Entries go in as they stand, zero and negative ends included.
  for (const auto& [peer, end] : vv) im.map_.insert(peer, end);
  return im;
}

bool operator==(const ImVersionVector& a, const ImVersionVector& b) {
  // A shared root means the same contents without a walk; different roots may still hold equal
  // entries, so those are compared one by one.
  return a.map_.shares_root_with(b.map_) || vv_equal(a, b);
}

std::optional<std::pair<Counter, Counter>> VersionRange::get(PeerID peer) const {
  auto it = map_.find(peer);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void fmt_debug(std::string& out, const VersionVector& v, bool alternate) {
  debug_vv(out, "VersionVector", v, alternate);
}
void fmt_debug(std::string& out, const ImVersionVector& v, bool alternate) {
  debug_vv(out, "ImVersionVector", v, alternate);
}
void fmt_display(std::string& out, const VersionVector& v) { fmt_debug(out, v, false); }
void fmt_display(std::string& out, const ImVersionVector& v) { fmt_debug(out, v, false); }

}  // namespace zorl_internal::version
