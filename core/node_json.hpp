#pragma once

// The JSON form of a node and its subtree, as carried on the clipboard inside a fragment.
//
// A node is one object: "type" ("text", "marker", "seq" or "alt"), "id" (26-character ULID
// text), then the variant's own members ("content"; "kind" and, for a section whose level is
// not 1, "level"; "children"; for an alternative also "labels" when any take is labelled
// and "name" when it has one). The writer is compact and always writes upper-case ids.
//
// The reader takes members in any order and ignores ones the variant does not name; a named
// member may occur only once. Ids are read in either case. Forms the writer never makes (a
// node as an array, variants by number) are refused, and so is nesting of nodes deeper than
// `kMaxNodeDepth`, which keeps reading well inside the JSON reader's own depth limit.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/node.hpp"

namespace quenna::node {

// Deepest nesting of nodes the reader accepts (a node with no parent is at depth 1).
inline constexpr std::size_t kMaxNodeDepth = 512;

// Appends the node's compact JSON form to `out`.
void write_json(const Node& node, std::string& out);
// Appends "[", the nodes separated by ",", and "]".
void write_json_list(std::span<const Node> nodes, std::string& out);
// The node's compact JSON form.
std::string to_json(const Node& node);

// Reads one node from a JSON object; nothing partial on failure.
std::expected<Node, json::Error> read_json(const json::Value& value);
// Reads a JSON array of node objects, in order; the first failure rejects the list.
std::expected<std::vector<Node>, json::Error> read_json_list(const json::Value& value);

}  // namespace quenna::node
