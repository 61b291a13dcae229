#include "core/file/ids.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/clock.hpp"

namespace quenna::file::ids {

Ulid IdMap::mint(std::string_view file_id) {
  std::string key(file_id);
  if (auto found = forward_.find(key); found != forward_.end()) return found->second;
  Ulid id = clock::ulid();
  back_.insert_or_assign(id, key);
  forward_.emplace(std::move(key), id);
  return id;
}

void IdMap::share(const Ulid& new_id, const Ulid& old_id) {
  auto found = back_.find(old_id);
  if (found == back_.end()) return;
  // Copied first: inserting may move the entry it was read from.
  std::string file_id = found->second;
  back_.insert_or_assign(new_id, std::move(file_id));
}

std::string IdMap::original(const Ulid& id) const {
  if (auto found = back_.find(id); found != back_.end()) return found->second;
  return id.to_string();
}

namespace {

std::vector<wire::WireNode> write_children(std::span<const node::Node> children, const IdMap& ids,
                                           const comment::Comments& comments) {
  std::vector<wire::WireNode> out;
  out.reserve(children.size());
  for (const node::Node& child : children) out.push_back(write_node(child, ids, comments));
  return out;
}

// As many labels as takes, or none at all when no take has one. Cut to the takes before
// looking for a label: a label only past the last take is not written, and had it counted,
// the nulls written in its place would be left out on the next write.
std::vector<std::optional<std::string>> written_labels(const node::Alt& alt) {
  std::vector<std::optional<std::string>> labels = alt.labels;
  labels.resize(alt.children.size());
  bool any = std::any_of(labels.begin(), labels.end(),
                         [](const auto& label) { return label.has_value(); });
  if (!any) return {};
  return labels;
}

std::vector<node::Node> read_children(const std::vector<wire::WireNode>& children, IdMap& ids,
                                      comment::Comments& comments) {
  std::vector<node::Node> out;
  out.reserve(children.size());
  for (const wire::WireNode& child : children) out.push_back(read_node(child, ids, comments));
  return out;
}

}  // namespace

wire::WireNode write_node(const node::Node& node, const IdMap& ids,
                          const comment::Comments& comments) {
  wire::WireNode out;
  out.id = ids.original(node.id());
  if (const auto* text = node.get_if<node::Text>()) {
    out.type = wire::WireNode::Type::Text;
    out.content = text->content.to_string();
    if (auto ranges = comments.ranges.find(text->id); ranges != comments.ranges.end()) {
      out.comments.reserve(ranges->second.size());
      for (const comment::CommentRange& range : ranges->second) {
        out.comments.push_back(
            wire::WireRange{ids.original(range.comment), range.start, range.end});
      }
    }
  } else if (const auto* marker = node.get_if<node::Marker>()) {
    out.type = wire::WireNode::Type::Marker;
    out.kind = marker->kind;
  } else if (const auto* seq = node.get_if<node::Seq>()) {
    out.type = wire::WireNode::Type::Seq;
    out.children = write_children(seq->children, ids, comments);
  } else if (const auto* alt = node.get_if<node::Alt>()) {
    out.type = wire::WireNode::Type::Alt;
    out.children = write_children(alt->children, ids, comments);
    out.labels = written_labels(*alt);
    out.name = alt->name;
  }
  return out;
}

node::Node read_node(const wire::WireNode& node, IdMap& ids, comment::Comments& comments) {
  const Ulid id = ids.mint(node.id);
  switch (node.type) {
    case wire::WireNode::Type::Text: {
      // A second run of the same id is written with every range of the first as well; taking
      // those again would add them once more on every save.
      const bool seen_before = comments.ranges.contains(id);
      for (const wire::WireRange& range : node.comments) {
        std::optional<Ulid> comment = Ulid::parse(range.id);
        if (!comment) comment = ids.mint(range.id);
        const comment::CommentRange covered{*comment, static_cast<std::size_t>(range.start),
                                            static_cast<std::size_t>(range.end)};
        if (seen_before) {
          const auto& listed = comments.ranges.at(id);
          if (std::find(listed.begin(), listed.end(), covered) != listed.end()) continue;
        }
        comments.cover(id, covered);
      }
      return node::Node::text(id, node.content);
    }
    case wire::WireNode::Type::Marker:
      return node::Node::marker(id, node.kind);
    case wire::WireNode::Type::Seq:
      return node::Node::seq(id, read_children(node.children, ids, comments));
    case wire::WireNode::Type::Alt:
      return node::Node::alt(id, read_children(node.children, ids, comments), node.labels,
                             node.name);
  }
  return node::Node::text(id, node.content);
}

wire::Configuration write_configuration(const UlidConfiguration& configuration, const IdMap& ids) {
  // Hash order is arbitrary; ordering by choice point first makes the winner among entries
  // that share a file id the same on every run.
  std::vector<std::pair<Ulid, Ulid>> entries(configuration.begin(), configuration.end());
  std::sort(entries.begin(), entries.end());
  // The map keeps its keys in byte order; of equal keys the one inserted last stays.
  wire::Configuration out;
  for (const auto& [choice, take] : entries) {
    out.insert_or_assign(ids.original(choice), ids.original(take));
  }
  return out;
}

UlidConfiguration read_configuration(const wire::Configuration& configuration, IdMap& ids) {
  UlidConfiguration out;
  out.reserve(configuration.size());
  for (const auto& [choice, take] : configuration) {
    const Ulid key = ids.mint(choice);
    out.insert_or_assign(key, ids.mint(take));
  }
  return out;
}

}  // namespace quenna::file::ids
