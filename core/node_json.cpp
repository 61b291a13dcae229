/*
 * Converts node trees to JSON text and parsed JSON values back to nodes. Writing appends to one
 * caller-supplied string, with `write_json` and `write_json_list` calling each other down the
 * tree. Reading dispatches on "type" in `read_node`, which passes a depth through the sequence and
 * alternative readers so that nesting is bounded. The first error met ends the reading and is
 * handed up unchanged, with no partial tree returned.
 */
#include "core/node_json.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

namespace quenna::node {

namespace {

// Writes no comma before the key, so the caller must have ended the "type" member with one. The
// members after the id bring their own leading comma.
void write_id(const Ulid& id, std::string& out) {
  out += "\"id\":";
  json::append_string(out, id.to_string());
}

void write_children(std::span<const Node> children, std::string& out) {
  out += ",\"children\":";
  write_json_list(children, out);
}

std::expected<Ulid, json::Error> read_id(const json::Object& object) {
  auto value = json::required(object, "id");
  if (!value) return std::unexpected(value.error());
  const std::string* text = (*value)->as_string();
  if (text == nullptr) return std::unexpected(json::Error::wrong_type("id", "a string"));
  auto id = Ulid::parse(*text);
  if (!id) return std::unexpected(json::Error::invalid(fmt::format("malformed id \"{}\"", *text)));
  return *id;
}

// Declared ahead because `read_children` and `read_node` call each other through the sequence and
// alternative readers.
std::expected<Node, json::Error> read_node(const json::Value& value, std::size_t depth);

std::expected<std::vector<Node>, json::Error> read_children(const json::Object& object,
                                                            std::size_t depth) {
  auto array = json::get_array(object, "children");
  if (!array) return std::unexpected(array.error());
  std::vector<Node> children;
  children.reserve((*array)->size());
  for (const json::Value& child : **array) {
    // Children sit one level below the node whose depth was passed in: a root at 1 has children at
    // 2 and grandchildren at 3.
    auto node = read_node(child, depth + 1);
    if (!node) return std::unexpected(std::move(node.error()));
    children.push_back(std::move(*node));
  }
  return children;
}

std::expected<Node, json::Error> read_text(const json::Object& object) {
  // "type" is not in this list, nor in those of the other readers, because `read_node` has already
  // checked it before choosing a reader.
  if (auto ok = json::refuse_repeats(object, {"id", "content"}); !ok)
    return std::unexpected(ok.error());
  auto id = read_id(object);
  if (!id) return std::unexpected(id.error());
  auto content = json::get_string(object, "content");
  if (!content) return std::unexpected(content.error());
  return Node::text(*id, *content);
}

std::expected<Node, json::Error> read_marker(const json::Object& object) {
  if (auto ok = json::refuse_repeats(object, {"id", "kind", "level"}); !ok)
    return std::unexpected(ok.error());
  auto id = read_id(object);
  if (!id) return std::unexpected(id.error());
  auto kind = json::get_string(object, "kind");
  if (!kind) return std::unexpected(kind.error());
  // A paragraph or break returns before "level" is looked up, so a level given on either is
  // ignored, whatever its type.
  if (*kind == "para") return Node::marker(*id, MarkerKind::para());
  if (*kind == "break") return Node::marker(*id, MarkerKind::line_break());
  if (*kind != "section")
    return std::unexpected(json::Error::invalid(fmt::format("unknown marker kind \"{}\"", *kind)));
  // Starts at level 1, which stands when "level" is missing. This matches `write_json`, which
  // leaves level 1 out.
  HeadingLevel level;
  if (const json::Value* raw = json::find(object, "level")) {
    auto number = raw->as_i64();
    if (!number) return std::unexpected(json::Error::wrong_type("level", "an integer"));
    // Checked before the cast to a byte, which would wrap 256 to 0. Values inside the range are
    // then clamped by `HeadingLevel`, so 0 is read as 1 and 200 as 6.
    if (*number < 0 || *number > 255)
      return std::unexpected(
          json::Error::invalid(fmt::format("level {} is out of range", *number)));
    level = HeadingLevel(static_cast<std::uint8_t>(*number));
  }
  return Node::marker(*id, MarkerKind::section(level));
}

std::expected<Node, json::Error> read_seq(const json::Object& object, std::size_t depth) {
  if (auto ok = json::refuse_repeats(object, {"id", "children"}); !ok)
    return std::unexpected(ok.error());
  auto id = read_id(object);
  if (!id) return std::unexpected(id.error());
  auto children = read_children(object, depth);
  if (!children) return std::unexpected(std::move(children.error()));
  return Node::seq(*id, std::move(*children));
}

std::expected<Node, json::Error> read_alt(const json::Object& object, std::size_t depth) {
  if (auto ok = json::refuse_repeats(object, {"id", "children", "labels", "name"}); !ok)
    return std::unexpected(ok.error());
  auto id = read_id(object);
  if (!id) return std::unexpected(id.error());
  auto children = read_children(object, depth);
  if (!children) return std::unexpected(std::move(children.error()));
  // Stays empty when "labels" is missing, which leaves every take without a label. The list's
  // length is not compared with the number of children, as `Alt` accepts any length.
  std::vector<std::optional<std::string>> labels;
  if (const json::Value* raw = json::find(object, "labels")) {
    const json::Array* entries = raw->as_array();
    if (entries == nullptr) return std::unexpected(json::Error::wrong_type("labels", "an array"));
    labels.reserve(entries->size());
    for (const json::Value& entry : *entries) {
      if (entry.is_null()) {
        // A null keeps its place as an absent entry, so the labels after it still match their
        // takes by position.
        labels.emplace_back();
      } else if (const std::string* label = entry.as_string()) {
        labels.emplace_back(*label);
      } else {
        return std::unexpected(json::Error::wrong_type("labels", "strings and nulls"));
      }
    }
  }
  auto name = json::get_optional_string(object, "name");
  if (!name) return std::unexpected(name.error());
  return Node::alt(*id, std::move(*children), std::move(labels), std::move(*name));
}

std::expected<Node, json::Error> read_node(const json::Value& value, std::size_t depth) {
  // Tested before the value is looked at, so the recursion stops at the limit however deep the
  // input goes. A node at exactly `kMaxNodeDepth` is still accepted.
  if (depth > kMaxNodeDepth)
    return std::unexpected(
        json::Error::invalid(fmt::format("nodes nested deeper than {} levels", kMaxNodeDepth)));
  auto object = json::expect_object(value, "node");
  if (!object) return std::unexpected(object.error());
  if (auto ok = json::refuse_repeats(**object, {"type"}); !ok) return std::unexpected(ok.error());
  auto type = json::get_string(**object, "type");
  if (!type) return std::unexpected(type.error());
  if (*type == "text") return read_text(**object);
  if (*type == "marker") return read_marker(**object);
  if (*type == "seq") return read_seq(**object, depth);
  if (*type == "alt") return read_alt(**object, depth);
  return std::unexpected(json::Error::invalid(fmt::format("unknown node type \"{}\"", *type)));
}

}  // namespace

void write_json(const Node& node, std::string& out) {
  out += "{\"type\":";
  if (const auto* text = node.get_if<Text>()) {
    out += "\"text\",";
    write_id(text->id, out);
    out += ",\"content\":";
    json::append_string(out, text->content.to_string());
  } else if (const auto* marker = node.get_if<Marker>()) {
    out += "\"marker\",";
    write_id(marker->id, out);
    out += ",\"kind\":\"";
    // Appended without escaping, since `name` returns one of three fixed plain words.
    out += marker->kind.name();
    out += '"';
    // Only a section's level carries meaning, and level 1 is what the reader assumes, so just
    // levels 2 to 6 are written.
    if (marker->kind.is_section() && marker->kind.level.get() != 1)
      out += fmt::format(",\"level\":{}", marker->kind.level.get());
  } else if (const auto* seq = node.get_if<Seq>()) {
    out += "\"seq\",";
    write_id(seq->id, out);
    write_children(seq->children, out);
  } else if (const auto* alt = node.get_if<Alt>()) {
    out += "\"alt\",";
    write_id(alt->id, out);
    write_children(alt->children, out);
    // A list with no present label is left out altogether and reads back as an empty list. Label
    // lookups answer the same for both, but the node comparison tells them apart. With one label
    // present the whole list is written, so an absent entry followed by "b" becomes [null,"b"].
    bool any_label = false;
    for (const auto& label : alt->labels) any_label = any_label || label.has_value();
    if (any_label) {
      out += ",\"labels\":[";
      for (std::size_t i = 0; i < alt->labels.size(); ++i) {
        if (i > 0) out += ',';
        if (alt->labels[i])
          json::append_string(out, *alt->labels[i]);
        else
          out += "null";
      }
      out += ']';
    }
    if (alt->name) {
      out += ",\"name\":";
      json::append_string(out, *alt->name);
    }
  }
  out += '}';
}

void write_json_list(std::span<const Node> nodes, std::string& out) {
  out += '[';
  // The comma goes before each element but the first, so an empty list gives "[]" and no comma
  // trails.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += ',';
    write_json(nodes[i], out);
  }
  out += ']';
}

std::string to_json(const Node& node) {
  std::string out;
  write_json(node, out);
  return out;
}

// The root counts as level 1, not 0, so the limit is the number of levels a tree may have.
std::expected<Node, json::Error> read_json(const json::Value& value) { return read_node(value, 1); }

std::expected<std::vector<Node>, json::Error> read_json_list(const json::Value& value) {
  const json::Array* array = value.as_array();
  if (array == nullptr) return std::unexpected(json::Error::wrong_type("nodes", "an array"));
  std::vector<Node> nodes;
  nodes.reserve(array->size());
  for (const json::Value& element : *array) {
    // Each element starts again at depth 1: the list around them does not count as a level, and
    // every tree in it gets the full depth allowance.
    auto node = read_node(element, 1);
    if (!node) return std::unexpected(std::move(node.error()));
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

}  // namespace quenna::node
