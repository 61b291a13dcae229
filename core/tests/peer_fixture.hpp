#pragma once

// Helpers the peer tests share: unwrapping results, and writing engine tree nodes by hand
// through the handlers, the way a peer with other habits (or a damaged file) could.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/nodes.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/zorl.hpp"
#include "zorl/zorl.hpp"

namespace quenna::testing {

using collaboration::CollaborationError;
using collaboration::Peer;
using collaboration::TreeHandler;
using zorl_common::TreeID;
using zorl_common::ZorlValue;
using zorl_internal::delta::tree::TreeParentId;

template <typename T>
T must(std::expected<T, CollaborationError> result) {
  if (!result) ADD_FAILURE() << result.error().debug();
  return std::move(*result);
}
inline void must(std::expected<void, CollaborationError> result) {
  if (!result) ADD_FAILURE() << result.error().debug();
}
template <typename T>
T must(std::expected<T, zorl_common::ZorlError> result) {
  if (!result) ADD_FAILURE() << result.error().message();
  return std::move(*result);
}
inline void must(std::expected<void, zorl_common::ZorlError> result) {
  if (!result) ADD_FAILURE() << result.error().message();
}

// The error of a result that should have failed.
template <typename T>
CollaborationError failure(const std::expected<T, CollaborationError>& result) {
  if (result) {
    ADD_FAILURE() << "succeeded";
    return CollaborationError::Unreachable{};
  }
  return result.error();
}

// A node written by hand under `parent`, with the metadata entries given (a string value, an
// integer, or nothing for a key to leave out).
struct Meta {
  std::string key;
  ZorlValue value;
};

inline TreeID raw_node(const TreeHandler& tree, const TreeParentId& parent,
                       const std::vector<Meta>& meta) {
  const TreeID node =
      must(zorl::ZorlTree(tree).create_at(parent, must(tree.children_num(parent)).value_or(0)));
  const auto map = must(tree.get_meta(node));
  for (const Meta& entry : meta) must(map.insert(entry.key, entry.value));
  return node;
}

// A text container with `content` under "text" of `node`.
inline void raw_text(const TreeHandler& tree, TreeID node, std::string_view content) {
  const auto map = must(tree.get_meta(node));
  auto attached =
      must(map.insert_container("text", zorl_internal::handler::Handler(
                                            zorl_internal::handler::TextHandler::new_detached())));
  must(attached.get_if<zorl_internal::handler::TextHandler>()->insert(
      0, content, zorl_internal::handler::TextPositionKind::UnicodeChars));
}

// A peer on engine bytes written by another: what `apply` makes of a snapshot of `source`.
inline Peer copy_of(const Peer& source, collaboration::PeerID peer) {
  Peer out(peer);
  auto bytes = source.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  EXPECT_TRUE(bytes.has_value());
  must(out.apply(*bytes));
  return out;
}

// Number of commits the engine makes from now on.
struct CommitCounter {
  explicit CommitCounter(const Peer& peer)
      : count(std::make_shared<int>(0)),
        subscription(peer.doc()->subscribe_pre_commit([c = count](const auto&) {
          ++*c;
          return true;
        })) {}
  std::shared_ptr<int> count;
  zorl_internal::utils::subscription::Subscription subscription;
};

// A compact picture of a document's shape, for tables of expected results: a sequence is
// "[a b]", a choice point "{name: a | *b#label}" with its active take starred, a run 'text',
// markers P, S<level> and B.
inline std::string shape(const node::Node& node, const collaboration::Configuration& config) {
  if (const auto* run = node.get_if<node::Text>()) return "'" + run->content.to_string() + "'";
  if (const auto* marker = node.get_if<node::Marker>()) {
    if (marker->kind.is_para()) return "P";
    if (marker->kind.is_section()) return "S" + std::to_string(marker->kind.level.get());
    return "B";
  }
  std::string out;
  if (const auto* alt = node.get_if<node::Alt>()) {
    out = "{";
    if (alt->name) out += *alt->name + ": ";
    const auto active = config.find(alt->id);
    for (std::size_t i = 0; i < alt->children.size(); ++i) {
      if (i > 0) out += " | ";
      if (active != config.end() && active->second == alt->children[i].id()) out += "*";
      out += shape(alt->children[i], config);
      if (i < alt->labels.size() && alt->labels[i]) out += "#" + *alt->labels[i];
    }
    return out + "}";
  }
  out = "[";
  const auto children = node.children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i > 0) out += " ";
    out += shape(children[i], config);
  }
  return out + "]";
}
inline std::string shape(const document::Document& doc) {
  return shape(doc.root, doc.configuration);
}

// The node reached from the root by child indexes.
inline const node::Node& at(const node::Node& root, std::initializer_list<std::size_t> path) {
  const node::Node* node = &root;
  for (const std::size_t i : path) node = &node->children()[i];
  return *node;
}

}  // namespace quenna::testing
