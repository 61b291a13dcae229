/*
 * Orders runs of op IDs by where they end and gives printable names and debug text for the graph's
 * types.
 */
#include "zorl-internal/dag.hpp"

namespace zorl_internal::dag {

// Runs that differ only in `deps` or similar uncompared fields count as equivalent, hence the weak
// ordering. With equal last lamport and peer, lengths 2 and 5 compare as 5 <=> 2, so the run of 2
// is greater.
std::weak_ordering operator<=>(const OrdIdSpan& a, const OrdIdSpan& b) {
  if (auto c = a.lamport_last() <=> b.lamport_last(); c != 0) return c;
  if (auto c = a.id.peer <=> b.id.peer; c != 0) return c;
  // The shorter run is the greater.
  return b.len <=> a.len;
}

std::string_view name(AncestorMode mode) {
  switch (mode) {
    case AncestorMode::General:
      return "General";
    case AncestorMode::Ahead:
      return "Ahead";
    case AncestorMode::AfterAll:
      return "AfterAll";
    case AncestorMode::Linear:
      return "Linear";
  }
  // Covers a value outside the enumerators.
  return "?";
}

std::string_view name(NodeType type) {
  switch (type) {
    case NodeType::A:
      return "A";
    case NodeType::B:
      return "B";
    case NodeType::Shared:
      return "Shared";
  }
  return "?";
}

void fmt_debug(std::string& out, const OrdIdSpan& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "OrdIdSpan", alternate)
      .field("id", v.id)
      .field("lamport", v.lamport)
      .field("len", v.len)
      .field("deps", v.deps)
      .finish();
}
void fmt_display(std::string& out, const OrdIdSpan& v) { fmt_debug(out, v, false); }

}  // namespace zorl_internal::dag
