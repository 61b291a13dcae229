#pragma once

// A document: its node tree, the configuration that names the active take of each
// alternative, and its comment threads. Importers build these directly; the collaborative
// layer projects its engine document into a fresh one after every edit.
//
// Reading the configuration: an alternative with an entry shows the take whose id is the
// entry's value, and one without shows its first take (nothing when it has no takes). An
// entry whose value is not one of that alternative's takes is invalid; one whose key is no
// alternative of the tree is an orphan. Both are representable here.

#include <absl/container/flat_hash_map.h>

#include "core/comment.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::document {

struct Document {
  node::Node root;
  // Alternative id -> id of its active take. Iteration order is unspecified: nothing may
  // depend on it.
  absl::flat_hash_map<Ulid, Ulid> configuration;
  comment::Comments comments;

  // A deep copy (root, then configuration, then comments); runs share their texts, so the
  // cost follows the number of nodes and entries, not the amount of text.
  Document clone() const { return Document{root.clone(), configuration, comments.clone()}; }
};

}  // namespace quenna::document
