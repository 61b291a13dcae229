/*
 * Describes a rendering in byte offsets: which choice point covers which stretch of text, and
 * where the blocks lie. The id index is built once per tree, then each run's path is resolved
 * against it to find the choice point that a span is made for. Placing blocks needs the text
 * already indexed, since it converts the map's offsets through it.
 */
#include "canvas/spans/describe.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "zorl-common/utf.hpp"

namespace quenna_canvas::spans::describe {

namespace {

using quenna::Ulid;
using quenna::node::Alt;
using quenna::node::Node;

// A label without the white space around it; none when nothing else is left.
std::optional<std::string> trimmed(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view kept = zorl_common::utf::trim_white_space(*text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

// Counts the node itself, so a leaf gives 1. Repeated ids make this an upper bound on the index's
// size, which is all the reservation needs.
std::size_t count_nodes(const Node& node) {
  std::size_t n = 1;
  for (const Node& child : node.children()) n += count_nodes(child);
  return n;
}

void index_into(const Node& node, absl::flat_hash_map<Ulid, const Alt*>& index) {
  // An id already present keeps its entry, so the parent must go in before its children for the
  // first node in pre-order to win. The pointers lead into the tree and last no longer than it
  // does.
  index.try_emplace(node.id(), node.get_if<Alt>());
  for (const Node& child : node.children()) index_into(child, index);
}

}  // namespace

VariantSpan span_of(const Alt& alt, std::size_t start, std::size_t end,
                    const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  VariantSpan span;
  span.alt = alt.id;
  span.start = start;
  span.end = end;
  span.takes.reserve(alt.children.size());
  for (const Node& take : alt.children) span.takes.push_back(take.id());
  // With takes A, B, C and C configured, `active` becomes 2; a configured id that is not among the
  // takes leaves it at its default.
  if (auto shown = configuration.find(alt.id); shown != configuration.end()) {
    auto it = std::find(span.takes.begin(), span.takes.end(), shown->second);
    if (it != span.takes.end()) span.active = static_cast<std::size_t>(it - span.takes.begin());
  }
  span.label = trimmed(alt.name);
  // Reads `active`, so the configured take must be settled first. A name of only white space also
  // falls through to here.
  if (!span.label) span.label = trimmed(alt.label(span.active));
  return span;
}

absl::flat_hash_map<Ulid, const Alt*> index_nodes(const Node& root) {
  absl::flat_hash_map<Ulid, const Alt*> index;
  index.reserve(count_nodes(root));
  index_into(root, index);
  return index;
}

const Alt* innermost(const quenna::cursor::RenderSpan& run,
                     const absl::flat_hash_map<Ulid, const Alt*>& index) {
  // Paths run from the root inwards, so the search starts at the back; ids that are unindexed or
  // map to null are passed over.
  for (auto id = run.path.rbegin(); id != run.path.rend(); ++id) {
    auto it = index.find(*id);
    if (it != index.end() && it->second != nullptr) return it->second;
  }
  return nullptr;
}

void place_blocks(Rendered& out, const quenna::cursor::RenderMap& map) {
  out.blocks.clear();
  out.blocks.reserve(map.markers.size() + 1);
  for (const auto& block : map.blocks()) {
    blocks::Block b;
    b.key = block.marker;
    b.start = out.byte_of(block.start);
    b.end = out.byte_of(block.end);
    b.heading = block.heading.has_value();
    b.level = block.heading ? block.heading->get() : 0;
    // A heading gets 40 whatever its breaks; another block gets 16 from two breaks up, and 0 with
    // one.
    b.space_before = b.heading ? 40.0f : block.breaks >= 2 ? 16.0f : 0.0f;
    out.blocks.push_back(b);
  }
}

}  // namespace quenna_canvas::spans::describe
