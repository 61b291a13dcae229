#include "canvas/spans.hpp"

#include <algorithm>
#include <string_view>

#include "core/cursor.hpp"
#include "core/render.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_canvas::spans {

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

std::size_t count_nodes(const Node& node) {
  std::size_t n = 1;
  for (const Node& child : node.children()) n += count_nodes(child);
  return n;
}

// Every id of the tree to its first node in pre-order, so each lookup agrees with a
// depth-first search from the root; null where that node is not a choice point.
void index_nodes(const Node& node, absl::flat_hash_map<Ulid, const Alt*>& index) {
  index.try_emplace(node.id(), node.get_if<Alt>());
  for (const Node& child : node.children()) index_nodes(child, index);
}

void fill_offset_tables(Rendered& out) {
  const std::string& text = out.text;
  // Filled in locals: pushing through `out` makes the compiler reload both vectors on every
  // byte, since the text's chars may alias them.
  std::vector<std::size_t> chars;
  std::vector<std::size_t> units;
  chars.reserve(text.size() + 1);
  units.reserve(text.size() + 1);
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    chars.push_back(i);
    units.push_back(count);
    // Only four-byte sequences lie outside the Basic Multilingual Plane.
    count += byte >= 0xF0 ? 2 : 1;
  }
  chars.push_back(text.size());
  units.push_back(count);
  out.char_starts = std::move(chars);
  out.utf16_starts = std::move(units);
}

VariantSpan new_span(const Alt& alt, std::size_t start, std::size_t end,
                     const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  VariantSpan span;
  span.alt = alt.id;
  span.start = start;
  span.end = end;
  span.takes.reserve(alt.children.size());
  for (const Node& take : alt.children) span.takes.push_back(take.id());
  if (auto shown = configuration.find(alt.id); shown != configuration.end()) {
    auto it = std::find(span.takes.begin(), span.takes.end(), shown->second);
    if (it != span.takes.end()) span.active = static_cast<std::size_t>(it - span.takes.begin());
  }
  span.label = trimmed(alt.name);
  if (!span.label) span.label = trimmed(alt.label(span.active));
  return span;
}

}  // namespace

std::size_t Rendered::byte_of(std::size_t offset) const {
  if (char_starts.empty() || offset >= char_starts.size() - 1) return text.size();
  return char_starts[offset];
}

std::size_t Rendered::utf16_of(std::size_t offset) const {
  if (utf16_starts.empty()) return 0;
  if (offset >= utf16_starts.size() - 1) return utf16_starts.back();
  return utf16_starts[offset];
}

Rendered render_with(const Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  Rendered out;
  auto text = quenna::render::render(root, configuration);
  if (!text) return out;
  out.text = std::move(*text);
  fill_offset_tables(out);

  const auto map = quenna::cursor::RenderMap::build(root, configuration);
  // Character offsets from the map never pass the text; clamp anyway so a disagreement
  // cannot read past the table.
  auto byte_at = [&](std::size_t c) { return out.byte_of(c); };

  // One index for the whole call: a tree search per span is quadratic on a long book.
  absl::flat_hash_map<Ulid, const Alt*> index;
  index.reserve(count_nodes(root));
  index_nodes(root, index);
  auto alt_of = [&](const Ulid& id) -> const Alt* {
    auto it = index.find(id);
    return it == index.end() ? nullptr : it->second;
  };

  for (const auto& run : map.spans) {
    const Alt* alt = nullptr;
    for (auto id = run.path.rbegin(); id != run.path.rend() && !alt; ++id) alt = alt_of(*id);
    if (!alt) continue;
    const std::size_t start = byte_at(run.start);
    const std::size_t end = byte_at(run.end);
    if (!out.spans.empty() && out.spans.back().alt == alt->id && out.spans.back().end == start) {
      out.spans.back().end = end;
      continue;
    }
    out.spans.push_back(new_span(*alt, start, end, configuration));
  }

  for (const auto& block : map.blocks()) {
    blocks::Block b;
    b.key = block.marker;
    b.start = byte_at(block.start);
    b.end = byte_at(block.end);
    b.heading = block.heading.has_value();
    b.level = block.heading ? block.heading->get() : 0;
    b.space_before = b.heading ? 40.0f : block.breaks >= 2 ? 16.0f : 0.0f;
    out.blocks.push_back(b);
  }
  return out;
}

std::vector<InkRun> inks(std::size_t lo, std::size_t hi, std::span<const VariantSpan> spans,
                         std::optional<quenna::Ulid> key) {
  std::vector<InkRun> runs;
  std::size_t cursor = lo;
  // Disjoint ascending spans have ascending ends too: start at the first that ends past
  // `lo`, stop at the first that starts at or past `hi`.
  const auto first = std::partition_point(spans.begin(), spans.end(),
                                          [&](const VariantSpan& s) { return s.end <= lo; });
  for (const VariantSpan& span : std::span(first, spans.end())) {
    if (span.start >= hi) break;
    const std::size_t s = std::max(lo, span.start);
    const std::size_t e = std::min(hi, span.end);
    if (s >= e) continue;
    if (cursor < s) runs.push_back({s - cursor, Ink::Plain});
    runs.push_back({e - s, key && span.alt == *key ? Ink::Ghost : Ink::Varied});
    cursor = e;
  }
  if (cursor < hi || runs.empty()) runs.push_back({hi > cursor ? hi - cursor : 0, Ink::Plain});
  return runs;
}

}  // namespace quenna_canvas::spans
