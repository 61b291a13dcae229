#pragma once

// Helpers the session tests share: small documents numbered by `testing::id`, and what the
// engine stored with its last commit.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/collaboration.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/render.hpp"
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

// "ab" (2), a section marker of level 2 (3), a paragraph marker (4), "cd" (5): one marker run
// at flat offsets 2-9, "cd" at 9-11.
inline document::Document markers_document() {
  using node::Node;
  return document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::marker(id(3), node::MarkerKind::section(node::HeadingLevel(2))),
                        Node::marker(id(4), node::MarkerKind::para()), Node::text(id(5), "cd")}),
      {},
      {}};
}

// "ab" (2), a paragraph marker (3), an empty run (4), a paragraph marker (5), "cd" (6): the
// empty run at flat offset 4 keeps the two markers (2-4, 4-6) apart.
inline document::Document split_markers_document() {
  using node::Node;
  return document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"), Node::marker(id(3), node::MarkerKind::para()),
                        Node::text(id(4), ""), Node::marker(id(5), node::MarkerKind::para()),
                        Node::text(id(6), "cd")}),
      {},
      {}};
}

// The session's text as its document renders it under its own configuration.
inline std::string rendered(const session::Session& session) {
  auto text = render::render(session.document.root, session.document.configuration);
  return text ? *text : "(unrenderable)";
}

// The tree in brief: runs as their quoted text, markers as P, S<level> or B, sequences in
// parentheses, choice points in braces with their takes apart by "|". Ids are left out.
inline std::string shape(const node::Node& node) {
  if (const auto* text = node.get_if<node::Text>()) return "\"" + text->content.to_string() + "\"";
  if (const auto* marker = node.get_if<node::Marker>()) {
    if (marker->kind.is_para()) return "P";
    if (marker->kind.is_break()) return "B";
    return "S" + marker->kind.level.to_string();
  }
  const bool alt = node.is<node::Alt>();
  std::string out = alt ? "{" : "(";
  bool first = true;
  for (const node::Node& child : node.children()) {
    if (!first) out += alt ? "|" : " ";
    first = false;
    out += shape(child);
  }
  return out + (alt ? "}" : ")");
}

// The kinds of the steps the session has taken, by token.
inline std::vector<std::string> taken_kinds(const session::Session& session) {
  std::vector<std::string> out;
  for (const auto& taken : session.taken) out.emplace_back(taken.kind.token());
  return out;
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
