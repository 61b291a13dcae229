#pragma once

// The JSON form of the document tree inside the ".quenna.json" file and its checkpoint
// states: `WireNode`, its comment ranges `WireRange`, and the configuration form. Ids here are
// the file's own strings; core/file/ids.hpp turns them into ULIDs and back.
//
// A node is one object. Its members, in the order written:
//   "type"      "text", "marker", "seq" or "alt"                         always
//   "id"        string: the node's file id                               always
//   text:   "content" string (the run's whole text); "comments" array of ranges, only when
//           the run has one
//   marker: "kind" "para", "section" or "break"; "level" integer, only for a section whose
//           level is not 1
//   seq:    "children" array of nodes                                    always
//   alt:    "children" array of nodes (the takes); "labels" array of strings and nulls, only
//           when not empty; "name" string, only when present
// A range is {"id": comment file id, "start": integer, "end": integer}, offsets in characters
// of the run's text.
//
// Reading takes the members in any order, "type" included, and ignores members the kind does
// not name. "type" is one of the four names, matched exactly, or the kind's index 0 to 3 as
// an integer. A section's "level" is an integer 0 to 255: 0 reads as 1, above 6 as 6, absent
// as 1; a negative, fractional or larger one is refused. A paragraph or break ignores every
// member but "type", "id" and "kind". A range's "start" and "end" are non-negative integers.
// An alternative's "labels" may hold strings and nulls, and a null "name" is no name.
// Nodes nested deeper than `kMaxNodeDepth` are refused. A repeated member is refused.
//
// The configuration form is an object from choice-point file id to take file id, strings
// both; written in byte order of the keys.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/node.hpp"

namespace quenna::file::wire {

// Deepest nesting of nodes the reader accepts (the root is at depth 1).
inline constexpr std::size_t kMaxNodeDepth = 512;

// A comment's range on a text run: the comment's file id and a character range of the run.
struct WireRange {
  std::string id;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const WireRange&, const WireRange&) = default;
};

// One node in its file form. Only the members of its `type` mean anything.
struct WireNode {
  // The kinds, numbered as the file's integer form of "type" numbers them.
  enum class Type : std::uint8_t { Text = 0, Marker = 1, Seq = 2, Alt = 3 };

  Type type = Type::Text;
  std::string id;
  std::string content;                             // text
  std::vector<WireRange> comments;                 // text, in order
  node::MarkerKind kind;                           // marker, its level already made 1..6
  std::vector<WireNode> children;                  // seq, alt
  std::vector<std::optional<std::string>> labels;  // alt, as held (the writer writes it as is)
  std::optional<std::string> name;                 // alt

  friend bool operator==(const WireNode&, const WireNode&) = default;
};

// The configuration form: choice-point file id -> take file id, in byte order of the keys.
using Configuration = absl::btree_map<std::string, std::string>;

// Writes one range object.
void write_range(json::Writer& writer, const WireRange& range);
// Reads a node and its subtree from a parsed value; nothing partial on failure.
std::expected<WireNode, json::Error> read_json(const json::Value& value);

void write_configuration_json(json::Writer& writer, const Configuration& configuration);
// Reads an object of strings; of members with one key the later counts.
std::expected<Configuration, json::Error> read_configuration_json(const json::Value& value);

}  // namespace quenna::file::wire
