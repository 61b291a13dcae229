/*
 * Cuts a rendered range out of a node tree and carries the result to and from clipboard JSON.
 * `Fragment::of` gathers pieces in three passes, first whole choice points, then markers, then
 * text, where the later passes skip whatever a copied choice point already covers. The pieces are
 * then sorted by rendered offset and adjoining text is joined. Copied choice points and markers
 * keep their source ids, so `minted` is what gives a fragment ids of its own, remapping the
 * configuration to match.
 */
#include "core/fragment.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "core/clock.hpp"
#include "core/node_json.hpp"
#include "core/tree.hpp"

namespace quenna::fragment {

namespace {

// A node or a cut of text, with the rendered offset where it starts.
struct Piece {
  // Serves just to order the pieces; it is not kept in the fragment.
  std::size_t start = 0;
  // Text stays a bare rope until the pieces are in order, so that an id is made for each joined
  // run and not for each cut.
  std::variant<node::Node, rope::Rope> value;
};

}  // namespace

bool holds_marker(const node::Node& node) {
  if (node.is<node::Marker>()) return true;
  // A node without children gives false, which ends the recursion.
  return std::ranges::any_of(node.children(), holds_marker);
}

std::optional<Fragment> Fragment::of(const node::Node& root, const cursor::RenderMap& map,
                                     const Configuration& configuration, std::size_t start,
                                     std::size_t end, std::optional<std::span<const Ulid>> given) {
  if (start >= end) return std::nullopt;
  Fragment fragment;
  std::vector<Piece> pieces;

  // Gathered first because both later passes test against this list to avoid copying the same
  // content twice.
  const std::vector<const cursor::RenderAlt*> alts = map.variants_within(start, end, given);
  for (const cursor::RenderAlt* alt : alts) {
    const node::Node* found = tree::find_node(root, alt->alt);
    if (found == nullptr) return std::nullopt;
    node::Node copy = found->clone();
    absl::flat_hash_set<Ulid> ids;
    // The copy can hold further choice points inside its takes, so ids are collected over the
    // whole copy. An alternative with no entry in `configuration` simply gets none in the
    // fragment.
    tree::collect_alt_ids(copy, ids);
    for (const Ulid& id : ids) {
      if (auto entry = configuration.find(id); entry != configuration.end())
        fragment.configuration.insert(*entry);
    }
    pieces.push_back(Piece{alt->start, std::move(copy)});
  }

  for (const cursor::RenderMarker* marker : map.marker_runs_within(start, end)) {
    const bool in_alt = std::ranges::any_of(alts, [&](const cursor::RenderAlt* alt) {
      // Containment includes both edges: for an alternative at 10 to 20, a marker at 14 to 15 is
      // already in the copy, while one at 20 to 21 is kept as a piece of its own.
      return alt->start <= marker->start && marker->end <= alt->end;
    });
    if (in_alt) continue;
    // The render map holds the kind as a number: 1 is a section, 2 a line break, anything else a
    // paragraph. The level is used for sections alone.
    const node::MarkerKind kind = marker->kind == 1
                                      ? node::MarkerKind::section(node::HeadingLevel(marker->level))
                                  : marker->kind == 2 ? node::MarkerKind::line_break()
                                                      : node::MarkerKind::para();
    pieces.push_back(Piece{marker->start, node::Node::marker(marker->node, kind)});
  }

  for (const cursor::RenderSpan& span : map.spans) {
    // Half-open overlap: a span ending exactly at `start` is left out. An empty span strictly
    // inside the range passes and adds an empty cut.
    if (!(span.start < end && start < span.end)) continue;
    // The span's path names every alternative above it, so this also places empty runs
    // sitting at an alternative's edge correctly.
    const bool in_alt = std::ranges::any_of(alts, [&](const cursor::RenderAlt* alt) {
      return std::ranges::find(span.path, alt->alt) != span.path.end();
    });
    if (in_alt) continue;
    const std::size_t lo = std::max(span.start, start);
    const std::size_t hi = std::min(span.end, end);
    const node::Node* found = tree::find_node(root, span.node);
    const auto* text = found == nullptr ? nullptr : found->get_if<node::Text>();
    if (text == nullptr) return std::nullopt;
    // Converts rendered offsets to offsets in the run, since a span may begin partway through its
    // node. For a span at 10 to 20 with `node_start` 3 and a range of 14 to 30, `lo` is 14 and
    // `hi` is 20, so the slice runs from 7 to 13.
    const std::size_t from = span.node_start + (lo - span.start);
    const std::size_t to = from + (hi - lo);
    if (to > text->content.char_count()) return std::nullopt;  // a map of another tree
    pieces.push_back(Piece{lo, text->content.slice(from, to)});
  }

  // The passes ran by kind, so document order is restored here. Being stable, the sort leaves
  // pieces with equal starts in gathering order: choice points, markers, text.
  std::ranges::stable_sort(pieces, {}, &Piece::start);
  for (Piece& piece : pieces) {
    if (auto* whole = std::get_if<node::Node>(&piece.value)) {
      fragment.nodes.push_back(std::move(*whole));
      continue;
    }
    auto& cut = std::get<rope::Rope>(piece.value);
    // A cut extends the previous node if that is a text run. Cuts "ab" and "cd", a marker, then
    // "ef" become the run "abcd", the marker and the run "ef".
    if (!fragment.nodes.empty()) {
      if (auto* last = fragment.nodes.back().get_if<node::Text>()) {
        last->content = last->content.concat(cut);
        continue;
      }
    }
    fragment.nodes.push_back(node::Node::text(clock::ulid(), std::move(cut)));
  }
  if (fragment.nodes.empty()) return std::nullopt;
  return fragment;
}

Fragment Fragment::minted() const {
  // One map of old to new ids shared by all the nodes. It must be filled by cloning every node
  // before the configuration is translated through it.
  absl::flat_hash_map<Ulid, Ulid> fresh;
  Fragment out;
  out.nodes.reserve(nodes.size());
  for (const node::Node& node : nodes) out.nodes.push_back(tree::clone_with_id_map(node, fresh));
  for (const auto& [alt, take] : configuration) {
    auto new_alt = fresh.find(alt);
    auto new_take = fresh.find(take);
    if (new_alt != fresh.end() && new_take != fresh.end())
      out.configuration.emplace(new_alt->second, new_take->second);
  }
  return out;
}

bool Fragment::has_marker() const { return std::ranges::any_of(nodes, holds_marker); }

std::string Fragment::to_json() const {
  std::string out = "{\"nodes\":";
  node::write_json_list(nodes, out);
  out += ",\"configuration\":{";
  std::vector<std::pair<Ulid, Ulid>> entries(configuration.begin(), configuration.end());
  // The hash map's iteration order is not fixed, so the entries are copied out and sorted.
  // Alternative ids are unique keys, so the take never decides the order.
  std::ranges::sort(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, entries[i].first.to_string());
    out += ':';
    json::append_string(out, entries[i].second.to_string());
  }
  out += "}}";
  return out;
}

// The raw pointers below point into `value`, which has to stay alive until both members have been
// converted.
std::expected<Fragment, json::Error> Fragment::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  // The two members, as an object or as an array of (nodes, configuration); the configuration
  // may be missing and is then empty.
  const json::Value* raw_nodes = nullptr;
  // Null here means that no configuration was given, in either form.
  const json::Value* raw_configuration = nullptr;
  if (const json::Array* array = value->as_array()) {
    if (array->empty() || array->size() > 2)
      return std::unexpected(json::Error::invalid("a fragment array holds one or two elements"));
    raw_nodes = &(*array)[0];
    if (array->size() == 2) raw_configuration = &(*array)[1];
  } else {
    auto object = json::expect_object(*value, "fragment");
    if (!object) return std::unexpected(object.error());
    if (auto ok = json::refuse_repeats(**object, {"nodes", "configuration"}); !ok)
      return std::unexpected(ok.error());
    auto nodes = json::required(**object, "nodes");
    if (!nodes) return std::unexpected(nodes.error());
    raw_nodes = *nodes;
    raw_configuration = json::find(**object, "configuration");
  }
  auto nodes = node::read_json_list(*raw_nodes);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  Fragment fragment;
  fragment.nodes = std::move(*nodes);
  if (raw_configuration == nullptr) return fragment;
  auto entries = json::to_object(*raw_configuration, "configuration");
  if (!entries) return std::unexpected(entries.error());
  for (const json::Member& member : **entries) {
    auto alt = Ulid::parse(member.key);
    const std::string* take_text = member.value.as_string();
    // A take that is not a string and one that does not parse as a ULID both end up as no value,
    // so they share the error below.
    auto take = take_text == nullptr ? std::nullopt : Ulid::parse(*take_text);
    if (!alt || !take)
      return std::unexpected(
          json::Error::invalid(fmt::format("malformed configuration entry \"{}\"", member.key)));
    // Repeats are detected on the parsed ids rather than the key texts. Entries are not checked
    // against the nodes read above; `minted` drops those that match none.
    if (!fragment.configuration.emplace(*alt, *take).second)
      return std::unexpected(json::Error::duplicate(member.key));
  }
  return fragment;
}

}  // namespace quenna::fragment
