#include "core/file/ids.hpp"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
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

// Runs whose ranges one write has given already. The ranges are kept by run id, so every
// run of a repeated id would carry the whole list; only the first one written does, which
// is enough for the reader, and keeps a file of many such runs from growing with their
// square.
using WrittenRuns = absl::flat_hash_set<Ulid>;

// A run's id with one of its ranges: comment, start, end.
using RunRange = std::tuple<Ulid, Ulid, std::size_t, std::size_t>;

// What one read has recorded for runs read before, so that a repeated run id adds only the
// ranges not yet listed with one lookup each; and the node ids given so far.
struct ReadRanges {
  absl::flat_hash_set<Ulid> indexed;      // runs whose listed ranges are in `covered`
  absl::flat_hash_set<RunRange> covered;  // the ranges of those runs
  absl::flat_hash_set<Ulid> nodes;        // every node id this read has given
  std::size_t renumbered = 0;             // nodes given a fresh id for a repeated file id
};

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

std::vector<wire::WireRange> written_ranges(const Ulid& run, const IdMap& ids,
                                            const comment::Comments& comments,
                                            WrittenRuns& written) {
  std::vector<wire::WireRange> out;
  auto ranges = comments.ranges.find(run);
  if (ranges == comments.ranges.end() || !written.insert(run).second) return out;
  out.reserve(ranges->second.size());
  for (const comment::CommentRange& range : ranges->second) {
    out.push_back(wire::WireRange{ids.original(range.comment), range.start, range.end});
  }
  // The list keeps the order ranges were covered in; the file has them by start, then end,
  // then comment. Comments are ordered by the id written rather than the ULID: a ULID minted
  // for a file id is random, so ties would come out in another order after every read. For
  // ids written as ULID texts both orders are the same.
  std::sort(out.begin(), out.end(), [](const wire::WireRange& a, const wire::WireRange& b) {
    return std::tie(a.start, a.end, a.id) < std::tie(b.start, b.end, b.id);
  });
  return out;
}

// Writes the file id of `id` as `IdMap::original` gives it, without a string of its own.
void write_id(json::Writer& writer, const Ulid& id, const IdMap& ids) {
  if (auto found = ids.back().find(id); found != ids.back().end()) {
    writer.string(found->second);
    return;
  }
  const std::array<char, 26> text = id.text();
  writer.string(std::string_view(text.data(), text.size()));
}

void write_tree_json(json::Writer& writer, const node::Node& node, const IdMap& ids,
                     const comment::Comments& comments, WrittenRuns& written) {
  writer.begin_object();
  writer.key("type");
  // Every node opens with its type and id.
  const auto typed = [&](std::string_view type) {
    writer.string(type);
    writer.key("id");
    write_id(writer, node.id(), ids);
  };
  const auto children = [&](const std::vector<node::Node>& list) {
    writer.key("children");
    writer.begin_array();
    for (const node::Node& child : list) write_tree_json(writer, child, ids, comments, written);
    writer.end_array();
  };
  if (const auto* text = node.get_if<node::Text>()) {
    typed("text");
    writer.key("content");
    writer.string_of_parts([&](auto&& append) { text->content.for_each_chunk(append); });
    const std::vector<wire::WireRange> ranges = written_ranges(text->id, ids, comments, written);
    if (!ranges.empty()) {
      writer.key("comments");
      writer.begin_array();
      for (const wire::WireRange& range : ranges) wire::write_range(writer, range);
      writer.end_array();
    }
  } else if (const auto* marker = node.get_if<node::Marker>()) {
    typed("marker");
    writer.key("kind");
    writer.string(marker->kind.name());
    if (marker->kind.is_section() && marker->kind.level.get() != 1) {
      writer.key("level");
      writer.unsigned_integer(marker->kind.level.get());
    }
  } else if (const auto* seq = node.get_if<node::Seq>()) {
    typed("seq");
    children(seq->children);
  } else if (const auto* alt = node.get_if<node::Alt>()) {
    typed("alt");
    children(alt->children);
    const std::vector<std::optional<std::string>> labels = written_labels(*alt);
    if (!labels.empty()) {
      writer.key("labels");
      writer.begin_array();
      for (const auto& label : labels) {
        if (label) {
          writer.string(*label);
        } else {
          writer.null();
        }
      }
      writer.end_array();
    }
    if (alt->name) {
      writer.key("name");
      writer.string(*alt->name);
    }
  }
  writer.end_object();
}

void read_ranges(const Ulid& run, const std::vector<wire::WireRange>& ranges, IdMap& ids,
                 comment::Comments& comments, ReadRanges& read) {
  // A run whose id has ranges already (an earlier run of it, from a file that wrote them on
  // every run) takes only those not yet listed; taking them again would add them once more
  // on every save. Repeats within the first run stay.
  const bool seen_before = comments.ranges.contains(run);
  if (seen_before && read.indexed.insert(run).second) {
    for (const comment::CommentRange& listed : comments.ranges.at(run)) {
      read.covered.emplace(run, listed.comment, listed.start, listed.end);
    }
  }
  for (const wire::WireRange& range : ranges) {
    std::optional<Ulid> comment = Ulid::parse(range.id);
    if (!comment) comment = ids.mint(range.id);
    const comment::CommentRange covered{*comment, static_cast<std::size_t>(range.start),
                                        static_cast<std::size_t>(range.end)};
    if (seen_before &&
        !read.covered.emplace(run, covered.comment, covered.start, covered.end).second) {
      continue;
    }
    comments.cover(run, covered);
  }
}

node::Node read_tree(const wire::WireNode& node, IdMap& ids, comment::Comments& comments,
                     ReadRanges& read);

std::vector<node::Node> read_children(const std::vector<wire::WireNode>& children, IdMap& ids,
                                      comment::Comments& comments, ReadRanges& read) {
  std::vector<node::Node> out;
  out.reserve(children.size());
  for (const wire::WireNode& child : children) {
    out.push_back(read_tree(child, ids, comments, read));
  }
  return out;
}

node::Node read_tree(const wire::WireNode& node, IdMap& ids, comment::Comments& comments,
                     ReadRanges& read) {
  const Ulid minted = ids.mint(node.id);
  Ulid id = minted;
  // Two nodes under one id would be one node to the engine: an edit of the second would land
  // in the first. A repeat gets an id of its own, written back as its own text.
  if (!read.nodes.insert(id).second) {
    id = clock::ulid();
    read.nodes.insert(id);
    ++read.renumbered;
  }
  switch (node.type) {
    case wire::WireNode::Type::Text:
      // Ranges stay gathered under the file id, as they were written.
      read_ranges(minted, node.comments, ids, comments, read);
      return node::Node::text(id, node.content);
    case wire::WireNode::Type::Marker:
      return node::Node::marker(id, node.kind);
    case wire::WireNode::Type::Seq:
      return node::Node::seq(id, read_children(node.children, ids, comments, read));
    case wire::WireNode::Type::Alt:
      return node::Node::alt(id, read_children(node.children, ids, comments, read), node.labels,
                             node.name);
  }
  return node::Node::text(id, node.content);
}

}  // namespace

void write_node_json(json::Writer& writer, const node::Node& node, const IdMap& ids,
                     const comment::Comments& comments) {
  WrittenRuns written;
  write_tree_json(writer, node, ids, comments, written);
}

node::Node read_node(const wire::WireNode& node, IdMap& ids, comment::Comments& comments) {
  std::size_t renumbered = 0;
  return read_node(node, ids, comments, renumbered);
}

node::Node read_node(const wire::WireNode& node, IdMap& ids, comment::Comments& comments,
                     std::size_t& renumbered) {
  ReadRanges read;
  node::Node out = read_tree(node, ids, comments, read);
  renumbered = read.renumbered;
  return out;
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
