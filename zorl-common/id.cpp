/*
 * Turns the identifier types into text and converts `ID` to and from its compact byte form. The
 * text functions append to the caller's string and leave what it already holds. Debug forms either
 * reuse the display text or go through `DebugStruct`, which gets the `alternate` flag. The compact
 * variants are first converted to their plain types, so both share one format.
 */
#include "zorl-common/id.hpp"

#include "zorl-common/die.hpp"

namespace zorl_common {

using debug_format::DebugStruct;

// The members are set before the check runs, so the rule that no instance holds 4294967295 rests
// on `die` ending the program. 4294967294 is the highest lamport accepted.
CompactIdLp::CompactIdLp(IdLp id) : lamport_(id.lamport), peer_(id.peer) {
  if (id.lamport == 4294967295u) die("CompactIdLp cannot hold the lamport 4294967295");
}

// The order is part of the format: `decode_compact` reads peer, then counter, with nothing in the
// bytes to tell them apart.
void ID::encode_compact(compact::Buffer& out) const {
  compact::write_u64(out, peer);
  compact::write_i32(out, counter);
}

// The first failing read ends the decode and its error is passed on unchanged, so no half-filled
// `ID` is returned.
std::expected<ID, compact::CompactError> ID::decode_compact(compact::Reader& in) {
  auto peer = in.read_u64();
  if (!peer) return std::unexpected(peer.error());
  auto counter = in.read_i32();
  if (!counter) return std::unexpected(counter.error());
  return ID{*peer, *counter};
}

// The counter comes first although peer is the first field: peer 7, counter 3 gives "3@7".
void fmt_display(std::string& out, const ID& v) {
  fmt::format_to(std::back_inserter(out), "{}@{}", v.counter, v.peer);
}
void fmt_debug(std::string& out, const ID& v, bool) { fmt_display(out, v); }

void fmt_display(std::string& out, const IdLp& v) {
  fmt::format_to(std::back_inserter(out), "L{}@{}", v.lamport, v.peer);
}
void fmt_debug(std::string& out, const IdLp& v, bool) { fmt_display(out, v); }

void fmt_debug(std::string& out, const IdFull& v, bool alternate) {
  DebugStruct(out, "IdFull", alternate)
      .field("peer", v.peer)
      .field("lamport", v.lamport)
      .field("counter", v.counter)
      .finish();
}
void fmt_display(std::string& out, const IdFull& v) { fmt_debug(out, v, false); }

// Same text as an `ID` with these fields; only the debug form shows the type.
void fmt_display(std::string& out, const TreeID& v) {
  fmt::format_to(std::back_inserter(out), "{}@{}", v.counter, v.peer);
}
void fmt_debug(std::string& out, const TreeID& v, bool alternate) {
  DebugStruct(out, "TreeID", alternate).field("peer", v.peer).field("counter", v.counter).finish();
}

// Prints the raw ends without normalizing, so a reversed span from 5 to 2 shows as "5..2".
void fmt_display(std::string& out, const CounterSpan& v) {
  fmt::format_to(std::back_inserter(out), "{}..{}", v.start, v.end);
}
void fmt_debug(std::string& out, const CounterSpan& v, bool alternate) {
  DebugStruct(out, "CounterSpan", alternate).field("start", v.start).field("end", v.end).finish();
}

void fmt_display(std::string& out, const IdSpan& v) {
  fmt::format_to(std::back_inserter(out), "{}:{}..{}", v.peer, v.counter.start, v.counter.end);
}
void fmt_debug(std::string& out, const IdSpan& v, bool alternate) {
  DebugStruct(out, "IdSpan", alternate).field("peer", v.peer).field("counter", v.counter).finish();
}

void fmt_display(std::string& out, const CompactId& v) { fmt_display(out, v.to_id()); }
void fmt_debug(std::string& out, const CompactId& v, bool alternate) {
  fmt_debug(out, v.to_id(), alternate);
}

void fmt_display(std::string& out, const CompactIdLp& v) { fmt_display(out, v.to_id_lp()); }
void fmt_debug(std::string& out, const CompactIdLp& v, bool alternate) {
  fmt_debug(out, v.to_id_lp(), alternate);
}

}  // namespace zorl_common
