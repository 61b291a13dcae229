#pragma once

// Identifiers of operations and of runs of operations.
//
// Every operation is named by the peer that made it and its number among that peer's
// operations (`ID`); a Lamport timestamp made unique by the peer orders operations across peers
// (`IdLp`). Runs of consecutive operations of one peer are `CounterSpan`/`IdSpan`.
// Text forms: `ID` and `TreeID` display "{counter}@{peer}" (width and fill ignored); `IdLp`
// "L{lamport}@{peer}".

#include <compare>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>

#include "zorl-common/compact.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-common/fx_hash.hpp"

namespace zorl_common {

using PeerID = std::uint64_t;
using Counter = std::int32_t;
using Lamport = std::uint32_t;

// One operation: the peer that made it and its counter. Ordered by peer, then counter.
struct ID {
  PeerID peer = 0;
  Counter counter = 0;

  // The operation `n` places later in the same peer's run.
  constexpr ID inc(Counter n) const { return {peer, counter + n}; }

  // Compact serial form: peer as ULEB128, then counter zigzag ULEB128 ({1, -1} is 01 01).
  void encode_compact(compact::Buffer& out) const;
  static std::expected<ID, compact::CompactError> decode_compact(compact::Reader& in);

  friend constexpr auto operator<=>(const ID&, const ID&) = default;
};

// A Lamport timestamp made unique by the peer. Ordered by lamport, then peer.
struct IdLp {
  Lamport lamport = 0;
  PeerID peer = 0;

  constexpr IdLp inc(Lamport n) const { return {lamport + n, peer}; }

  friend constexpr auto operator<=>(const IdLp&, const IdLp&) = default;
};

// An operation with both its counter and its Lamport timestamp.
struct IdFull {
  PeerID peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;

  constexpr ID id() const { return {peer, counter}; }
  constexpr IdLp idlp() const { return {lamport, peer}; }
  // The atom `n` places later in the same run (counter and lamport both advance).
  constexpr IdFull inc(Counter n) const {
    return {peer, lamport + static_cast<Lamport>(n), counter + n};
  }

  friend constexpr auto operator<=>(const IdFull&, const IdFull&) = default;
};

// A tree node, named by the ID of the operation that created it. Ordered by peer, then counter.
struct TreeID {
  PeerID peer = 0;
  Counter counter = 0;

  constexpr ID id() const { return {peer, counter}; }
  static constexpr TreeID from_id(ID id) { return {id.peer, id.counter}; }

  friend constexpr auto operator<=>(const TreeID&, const TreeID&) = default;
};

// A run of counters of one peer. When start < end it covers start .. end - 1; when end < start
// it runs backwards and covers end + 1 .. start; start == end is empty.
struct CounterSpan {
  Counter start = 0;
  Counter end = 0;

  // Number of counters covered: |end - start|.
  constexpr std::uint32_t atom_len() const {
    return start <= end ? static_cast<std::uint32_t>(static_cast<std::int64_t>(end) - start)
                        : static_cast<std::uint32_t>(static_cast<std::int64_t>(start) - end);
  }
  constexpr bool is_empty() const { return start == end; }
  constexpr bool is_reversed() const { return end < start; }
  // Lowest covered counter (start, or end + 1 when reversed).
  constexpr Counter min() const { return start < end ? start : end + 1; }
  // Highest covered counter (end - 1, or start when reversed).
  constexpr Counter max() const { return end < start ? start : end - 1; }
  // The lowest counter and one past the highest, whatever the direction.
  constexpr Counter norm_start() const { return start < end ? start : end + 1; }
  constexpr Counter norm_end() const { return start < end ? end : start + 1; }
  constexpr bool contains(Counter c) const {
    return start < end ? (start <= c && c < end) : (end < c && c <= start);
  }
  // The same counters, running forwards.
  constexpr CounterSpan normalized() const {
    return start <= end ? *this : CounterSpan{end + 1, start + 1};
  }

  friend constexpr bool operator==(const CounterSpan&, const CounterSpan&) = default;
};

// A run of operations of one peer.
struct IdSpan {
  PeerID peer = 0;
  CounterSpan counter;

  constexpr IdSpan() = default;
  constexpr IdSpan(PeerID p, Counter start, Counter end) : peer(p), counter{start, end} {}
  constexpr IdSpan(PeerID p, CounterSpan span) : peer(p), counter(span) {}

  constexpr std::uint32_t atom_len() const { return counter.atom_len(); }
  constexpr bool is_empty() const { return counter.is_empty(); }
  // Whether `id` is an operation of this run.
  constexpr bool contains(ID id) const { return id.peer == peer && counter.contains(id.counter); }
  // The first operation in the span's own direction, and its lowest / highest operation.
  constexpr ID id_start() const { return {peer, counter.start}; }
  constexpr ID norm_id_start() const { return {peer, counter.min()}; }
  constexpr ID id_last() const { return {peer, counter.max()}; }
  // One past the highest operation.
  constexpr ID norm_id_end() const { return {peer, counter.norm_end()}; }

  friend constexpr bool operator==(const IdSpan&, const IdSpan&) = default;
};

// An `ID` whose counter is never 2147483647, the value an absent optional id is kept as.
class CompactId {
 public:
  // Fails (nothing) for the counter 2147483647.
  static constexpr std::optional<CompactId> try_from(ID id) {
    if (id.counter == kNoneCounter) return std::nullopt;
    return CompactId(id);
  }
  constexpr ID to_id() const { return {peer_, counter_}; }
  constexpr PeerID peer() const { return peer_; }
  constexpr Counter counter() const { return counter_; }

  friend constexpr auto operator<=>(const CompactId&, const CompactId&) = default;

 private:
  static constexpr Counter kNoneCounter = 2147483647;
  constexpr explicit CompactId(ID id) : peer_(id.peer), counter_(id.counter) {}
  PeerID peer_;
  Counter counter_;
};

// An `IdLp` whose lamport is never 4294967295. Ordered by lamport, then peer.
class CompactIdLp {
 public:
  // Stops the program for the lamport 4294967295.
  explicit CompactIdLp(IdLp id);
  constexpr IdLp to_id_lp() const { return {lamport_, peer_}; }
  constexpr Lamport lamport() const { return lamport_; }
  constexpr PeerID peer() const { return peer_; }

  friend constexpr auto operator<=>(const CompactIdLp&, const CompactIdLp&) = default;

 private:
  Lamport lamport_;
  PeerID peer_;
};

// Hashing (fields in declaration order).
inline void fx_hash_append(FxHasher& h, const ID& v) {
  h.write_u64(v.peer);
  h.write_i32(v.counter);
}
inline void fx_hash_append(FxHasher& h, const IdLp& v) {
  h.write_u32(v.lamport);
  h.write_u64(v.peer);
}
inline void fx_hash_append(FxHasher& h, const IdFull& v) {
  h.write_u64(v.peer);
  h.write_u32(v.lamport);
  h.write_i32(v.counter);
}
inline void fx_hash_append(FxHasher& h, const TreeID& v) {
  h.write_u64(v.peer);
  h.write_i32(v.counter);
}
inline void fx_hash_append(FxHasher& h, const CounterSpan& v) {
  h.write_i32(v.start);
  h.write_i32(v.end);
}
inline void fx_hash_append(FxHasher& h, const IdSpan& v) {
  h.write_u64(v.peer);
  fx_hash_append(h, v.counter);
}
inline void fx_hash_append(FxHasher& h, const CompactId& v) { fx_hash_append(h, v.to_id()); }
inline void fx_hash_append(FxHasher& h, const CompactIdLp& v) { fx_hash_append(h, v.to_id_lp()); }

// Text forms. `ID`'s debug form is its display form; `IdLp`'s display is its debug form.
void fmt_display(std::string& out, const ID& v);
void fmt_debug(std::string& out, const ID& v, bool alternate);
void fmt_display(std::string& out, const IdLp& v);
void fmt_debug(std::string& out, const IdLp& v, bool alternate);
void fmt_display(std::string& out, const IdFull& v);
void fmt_debug(std::string& out, const IdFull& v, bool alternate);
void fmt_display(std::string& out, const TreeID& v);
void fmt_debug(std::string& out, const TreeID& v, bool alternate);
void fmt_display(std::string& out, const CounterSpan& v);
void fmt_debug(std::string& out, const CounterSpan& v, bool alternate);
void fmt_display(std::string& out, const IdSpan& v);
void fmt_debug(std::string& out, const IdSpan& v, bool alternate);
void fmt_display(std::string& out, const CompactId& v);
void fmt_debug(std::string& out, const CompactId& v, bool alternate);
void fmt_display(std::string& out, const CompactIdLp& v);
void fmt_debug(std::string& out, const CompactIdLp& v, bool alternate);

}  // namespace zorl_common

template <>
struct fmt::formatter<zorl_common::ID> : zorl_common::debug_format::Formatter<zorl_common::ID> {};
template <>
struct fmt::formatter<zorl_common::IdLp> : zorl_common::debug_format::Formatter<zorl_common::IdLp> {
};
template <>
struct fmt::formatter<zorl_common::IdFull>
    : zorl_common::debug_format::Formatter<zorl_common::IdFull> {};
template <>
struct fmt::formatter<zorl_common::TreeID>
    : zorl_common::debug_format::Formatter<zorl_common::TreeID> {};
template <>
struct fmt::formatter<zorl_common::CounterSpan>
    : zorl_common::debug_format::Formatter<zorl_common::CounterSpan> {};
template <>
struct fmt::formatter<zorl_common::IdSpan>
    : zorl_common::debug_format::Formatter<zorl_common::IdSpan> {};
template <>
struct fmt::formatter<zorl_common::CompactId>
    : zorl_common::debug_format::Formatter<zorl_common::CompactId> {};
template <>
struct fmt::formatter<zorl_common::CompactIdLp>
    : zorl_common::debug_format::Formatter<zorl_common::CompactIdLp> {};
