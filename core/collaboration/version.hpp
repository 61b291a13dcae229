#pragma once

// `Version`: an engine version as the history stores it (the frontiers of a recorded step),
// its JSON form and its comparisons. The `Peer` operations that move a document between
// versions are declared with `Peer` (core/collaboration.hpp) and defined in version.cpp.
//
// JSON form: an array with one `Operation` per frontier ID, in `operations` order:
//   {"peer": "<decimal text of the unsigned 64-bit peer id>", "counter": <signed 32-bit>}
// The peer travels as text so that readers holding numbers as doubles keep every digit. A
// reader also takes an operation as the array ["<peer>", counter], skips unknown keys, takes
// "+" before the peer's digits, and refuses a missing or repeated "peer" or "counter", a peer
// that is not text, empty, has another character or passes 64 bits, and a counter that is not
// a signed 32-bit integer.

#include <compare>
#include <expected>
#include <vector>

#include "core/json.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace quenna::collaboration::version {

using zorl_internal::version::Frontiers;

// One frontier ID: the last change of `peer` the version includes.
struct Operation {
  zorl_common::PeerID peer = 0;
  zorl_common::Counter counter = 0;

  friend auto operator<=>(const Operation&, const Operation&) = default;
};

struct Version {
  Frontiers frontiers;

  // The frontier IDs sorted by peer, then counter; empty for the empty version.
  std::vector<Operation> operations() const;
  // True when the versions differ and every ID of `other` is matched by an ID of this one with
  // the same peer and a counter at least as great. Counters are compared per peer only; the
  // change graph is not consulted.
  bool passes(const Version& other) const;

  // The JSON form above.
  json::Value to_json() const;
  // Reads the JSON form; the IDs in the order read become the frontiers. With the positions of
  // the text `value` was parsed from, an error is placed at the value it is about.
  static std::expected<Version, json::Error> from_json(const json::Value& value,
                                                       const json::Positions* positions = nullptr);

  friend bool operator==(const Version&, const Version&) = default;
};

}  // namespace quenna::collaboration::version
