#pragma once

// Helpers the session tests share: small documents numbered by `testing::id`, and what the
// engine stored with its last commit.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/collaboration.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::testing {

// "ab" (2), "cd" (3), a paragraph marker (4), "ef" (5) in a root sequence (1): flat offsets
// 0-2 "ab", 2-4 "cd", 4-6 the marker, 6-8 "ef".
inline document::Document runs_document() {
  using node::Node;
  return document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"), Node::text(id(3), "cd"),
                        Node::marker(id(4), node::MarkerKind::para()), Node::text(id(5), "ef")}),
      {},
      {}};
}

// "ab" (2), then choice point 6 whose takes are sequence 7 holding "xy" (8) and "zw" (9),
// then " end" (10); the first take shows. Flat offsets 0-2 "ab", 2-4 the take, 4-8 " end".
inline document::Document alt_document() {
  using node::Node;
  return document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::alt(id(6), {Node::seq(id(7), {Node::text(id(8), "xy")}),
                                          Node::text(id(9), "zw")}),
                        Node::text(id(10), " end")}),
      {},
      {}};
}

// What the engine stored with a commit: its message and its timestamp in seconds.
struct Stamp {
  std::optional<std::string> message;
  std::int64_t timestamp = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Stamp& stamp) {
  return out << (stamp.message ? *stamp.message : "(none)") << " @" << stamp.timestamp;
}

// The stamp of the change holding the operation the peer's state ends with: after a local
// commit, that commit's.
inline Stamp last_stamp(const collaboration::Peer& peer) {
  const std::optional<zorl_common::ID> last = peer.doc()->state_frontiers().as_single();
  if (!last) {
    ADD_FAILURE() << "no single latest change";
    return {};
  }
  auto oplog = peer.doc()->oplog().lock();
  auto found = oplog->change_store().get_change(*last);
  if (!found) {
    ADD_FAILURE() << "the latest change is not stored";
    return {};
  }
  const zorl_internal::change::Change& change = found->change();
  std::optional<std::string> message;
  if (auto text = change.message()) message = std::string(*text);
  return Stamp{message, change.timestamp};
}

template <typename T>
T session_must(session::Result<T> result) {
  if (!result) ADD_FAILURE() << result.error().message();
  return std::move(*result);
}
inline void session_must(session::Result<void> result) {
  if (!result) ADD_FAILURE() << result.error().message();
}

// The text of run `run` as the peer holds it.
inline std::string run_text(const collaboration::Peer& peer, const Ulid& run) {
  auto text = peer.text(run);
  if (!text) return "(no run)";
  auto content = text->to_string();
  return content ? *content : "(unreadable)";
}

}  // namespace quenna::testing
