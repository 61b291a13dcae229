/*
 * Converts versions to and from JSON, compares them, and moves a peer's document between them.
 * `operations` gives a version's IDs in one sorted order, on which the JSON output and the
 * comparisons in `move_to` rest. `move_to` first handles the cases where the document is already
 * at the target or the target is the latest version; otherwise `reachable` must accept the target
 * before `checkout` moves the state. Both routes that move the state also clear the projection and
 * the node index, which would otherwise describe the state just left.
 */
#include "core/collaboration/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/collaboration.hpp"
#include "core/collaboration/projection.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::collaboration {

namespace version {

namespace {

using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::PeerID;

// An unsigned decimal that fits 64 bits, with an optional "+" before its digits.
std::expected<PeerID, json::Error> parse_peer(std::string_view text) {
  if (text.empty())
    return std::unexpected(json::Error::invalid("cannot parse integer from empty string"));
  // Only one sign is taken off: "+" alone is then empty and refused, and in "++5" the second sign
  // fails the digit test.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(json::Error::invalid("invalid digit found in string"));
  PeerID out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::unexpected(json::Error::invalid("invalid digit found in string"));
    }
    const auto digit = static_cast<PeerID>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With `out` at
    // 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum and passes; for 6
    // the limit drops to 1844674407370955160 and the number is refused.
    if (out > (std::numeric_limits<PeerID>::max() - digit) / 10) {
      return std::unexpected(json::Error::invalid("number too large to fit in target type"));
    }
    out = out * 10 + digit;
  }
  return out;
}

// Both accepted shapes, object and array, only fill the two pointers; the checks after them are
// shared. An empty array therefore reports a missing "peer", and an array of one value a missing
// "counter".
std::expected<Operation, json::Error> read_operation(const json::Value& item,
                                                     const json::Positions* positions) {
  using json::Positions;
  const json::Value* peer = nullptr;
  const json::Value* counter = nullptr;
  if (const json::Object* object = item.as_object()) {
    for (const json::Member& member : *object) {
      // `slot` points at whichever of the two pointers the key belongs to. Null means an unknown
      // key, which is skipped, and a slot already filled means the key is repeated.
      const json::Value** slot = member.key == "peer"      ? &peer
                                 : member.key == "counter" ? &counter
                                                           : nullptr;
      if (slot == nullptr) continue;
      if (*slot != nullptr) {
        return std::unexpected(Positions::place_key(json::Error::duplicate_field(member.key),
                                                    member.value, positions));
      }
      *slot = &member.value;
    }
  } else if (const json::Array* values = item.as_array()) {
    // The values in the order of the object's keys.
    if (values->size() > 2) {
      return std::unexpected(Positions::place(
          json::Error::invalid("an operation holds two values, its peer and its counter"), item,
          positions));
    }
    if (!values->empty()) peer = &(*values)[0];
    if (values->size() > 1) counter = &(*values)[1];
  } else {
    return std::unexpected(Positions::place(
        json::Error::wrong_type("operation", "an object or an array"), item, positions));
  }
  if (peer == nullptr) {
    return std::unexpected(Positions::place(json::Error::missing_field("peer"), item, positions));
  }
  if (counter == nullptr) {
    return std::unexpected(
        Positions::place(json::Error::missing_field("counter"), item, positions));
  }

  auto peer_text = json::to_string(*peer, "peer");
  if (!peer_text) {
    return std::unexpected(Positions::place(std::move(peer_text.error()), *peer, positions));
  }
  auto peer_id = parse_peer(*peer_text);
  if (!peer_id) {
    return std::unexpected(Positions::place(std::move(peer_id.error()), *peer, positions));
  }
  // The range is tested on the 64-bit value, before the cast could change it: 2147483648 is a
  // valid `int64_t` but is refused as a counter.
  const std::optional<std::int64_t> count = counter->as_i64();
  if (!count || *count < std::numeric_limits<Counter>::min() ||
      *count > std::numeric_limits<Counter>::max()) {
    return std::unexpected(Positions::place(
        json::Error::wrong_type("counter", "a signed 32-bit integer"), *counter, positions));
  }
  return Operation{*peer_id, static_cast<Counter>(*count)};
}

}  // namespace

// Sorting makes two versions with the same IDs compare equal whatever order their frontiers hold
// them in: (7, 3), (2, 9) comes out as (2, 9), (7, 3).
std::vector<Operation> Version::operations() const {
  std::vector<Operation> out;
  out.reserve(frontiers.size());
  for (const ID id : frontiers) out.push_back({id.peer, id.counter});
  std::sort(out.begin(), out.end());
  return out;
}

// A version holding (1, 5) and (2, 3) passes one holding (1, 4), but not one holding (3, 0),
// because it has no ID of peer 3. Any non-empty version passes the empty one, as there is nothing
// to match.
bool Version::passes(const Version& other) const {
  // Without this, equal versions would pass each other, since every ID matches itself.
  if (frontiers == other.frontiers) return false;
  const std::vector<Operation> mine = operations();
  for (const Operation& theirs : other.operations()) {
    const bool matched = std::any_of(mine.begin(), mine.end(), [&](const Operation& op) {
      return op.peer == theirs.peer && op.counter >= theirs.counter;
    });
    if (!matched) return false;
  }
  return true;
}

json::Value Version::to_json() const {
  json::Array out;
  for (const Operation& op : operations()) {
    out.emplace_back(json::Object{{"peer", json::Value(std::to_string(op.peer))},
                                  {"counter", json::Value(op.counter)}});
  }
  return out;
}

// The first bad operation ends the reading, and no partial version is returned. An empty array is
// accepted and gives a version without IDs.
std::expected<Version, json::Error> Version::from_json(const json::Value& value,
                                                       const json::Positions* positions) {
  const json::Array* items = value.as_array();
  if (items == nullptr) {
    return std::unexpected(
        json::Positions::place(json::Error::wrong_type("version", "an array"), value, positions));
  }
  std::vector<ID> ids;
  ids.reserve(items->size());
  for (const json::Value& item : *items) {
    auto op = read_operation(item, positions);
    if (!op) return std::unexpected(std::move(op.error()));
    ids.push_back(ID{op->peer, op->counter});
  }
  return Version{Frontiers(ids)};
}

}  // namespace version

// ---- Peer's versions ----

Result<void> Peer::move_to(const version::Version& target) {
  // Compared through `operations`, so the order of the IDs in a stored version cannot make a
  // needless move.
  const std::vector<version::Operation> wanted = target.operations();
  if (wanted == version::Version{doc_->oplog_frontiers()}.operations()) {
    // An attached document is left alone here. A detached one is attached again, and `is_detached`
    // is asked a second time because that is how a failure to attach is noticed.
    if (doc_->is_detached()) {
      doc_->checkout_to_latest();
      projection_->clear();
      node_index_.clear();
      if (doc_->is_detached()) return std::unexpected(CollaborationError::Unreachable{});
    }
    return {};
  }
  // Returning early keeps the projection, the node index and the current peer id, all of which
  // `checkout` would replace or clear.
  if (doc_->is_detached() && wanted == version::Version{doc_->state_frontiers()}.operations()) {
    return {};
  }
  // Asked before anything moves, so an unreachable target leaves the document where it was.
  auto frontiers = reachable(target);
  if (!frontiers) return std::unexpected(CollaborationError::Unreachable{});
  return checkout(*frontiers);
}

Result<void> Peer::checkout(const zorl_internal::version::Frontiers& frontiers) {
  // Set before the move, because edits may follow at the older version.
  doc_->set_detached_editing(true);
  auto moved = doc_->checkout(frontiers);
  // The state may have moved even on failure; nothing kept can be trusted.
  projection_->clear();
  node_index_.clear();
  if (!moved) return std::unexpected(CollaborationError(std::move(moved.error())));
  // Edits made here start a branch of their own, under a peer id no other branch uses.
  if (auto renamed = doc_->set_peer_id(fresh_peer_id()); !renamed) {
    return std::unexpected(CollaborationError(std::move(renamed.error())));
  }
  return {};
}

// Marks an attached document as detached when its state is not at the log's newest version. The
// state itself is not checked out anywhere, so the projection and node index are left as they are.
void Peer::keep_detached() {
  if (doc_->is_detached()) return;
  if (doc_->state_frontiers() == doc_->oplog_frontiers()) return;
  doc_->with_barrier([&] { doc_->set_detached(true); });
}

// The copy is a new peer under its own id, filled by applying a snapshot of this document. Its
// later edits are thus not recorded under this peer's id.
Result<Peer> Peer::duplicate() const {
  Peer out(fresh_peer_id());
  auto bytes =
      doc_->export_(zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  if (!bytes) return std::unexpected(CollaborationError::Encode{std::move(bytes.error())});
  if (auto applied = out.apply(*bytes); !applied)
    return std::unexpected(std::move(applied.error()));
  return out;
}

std::optional<zorl_internal::version::Frontiers> Peer::reachable(
    const version::Version& target) const {
  if (doc_->is_shallow()) {
    const zorl_internal::version::Frontiers root = doc_->shallow_since_frontiers();
    if (!root.empty()) {
      // The lock is confined to this block, so it is released before the log is locked again
      // below.
      auto oplog = doc_->oplog().lock();
      // The trimmed history's start is on the left, so "less" and "equivalent" let the target
      // through. "Greater" means the target lies before the start, and "unordered" that neither
      // version contains the other. A comparison that fails or has no answer is refused too.
      const auto order = oplog->dag().cmp_frontiers(root, target.frontiers);
      // Only a version at or after the trimmed history's start can be rebuilt.
      if (!order || !*order || **order == std::partial_ordering::greater ||
          **order == std::partial_ordering::unordered) {
        return std::nullopt;
      }
    }
  }
  {
    auto oplog = doc_->oplog().lock();
    // Run for shallow and full documents alike: a target the log cannot turn into a version vector
    // is not reachable.
    if (!oplog->dag().frontiers_to_vv(target.frontiers)) return std::nullopt;
  }
  return target.frontiers;
}

}  // namespace quenna::collaboration
