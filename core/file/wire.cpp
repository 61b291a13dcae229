/*
 * Turns parsed JSON into `WireNode` trees and configuration maps, and writes ranges and
 * configurations back out. Reading is a recursive descent: `read_json` starts `read_node` at depth
 * 1, which reads the type and id and then hands the same object to the reader for that kind, and
 * `read_children` calls `read_node` again one level deeper. The readers fill a node owned by their
 * caller and stop at the first error, which travels up unchanged while the half-built tree is
 * dropped. Repeats are refused by name, just for members the kind at hand reads.
 */
#include "core/file/wire.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace quenna::file::wire {

// ---------------------------------------------------------------- Writing

void write_range(json::Writer& writer, const WireRange& range) {
  writer.begin_object();
  writer.key("id");
  writer.string(range.id);
  writer.key("start");
  writer.unsigned_integer(range.start);
  writer.key("end");
  writer.unsigned_integer(range.end);
  writer.end_object();
}

void write_configuration_json(json::Writer& writer, const Configuration& configuration) {
  writer.begin_object();
  // The map iterates in key order, so equal configurations give the same text; an empty one gives
  // an empty object.
  for (const auto& [choice, take] : configuration) {
    writer.key(choice);
    writer.string(take);
  }
  writer.end_object();
}

// ---------------------------------------------------------------- Reading

namespace {

using Failure = std::unexpected<json::Error>;

// A string is matched against the names alone, so the text "2" is an unknown name while the
// integer 2 means `Seq`.
std::expected<WireNode::Type, json::Error> read_type(const json::Object& object) {
  auto value = json::required(object, "type");
  if (!value) return Failure(std::move(value.error()));
  if (const std::string* name = (*value)->as_string()) {
    if (*name == "text") return WireNode::Type::Text;
    if (*name == "marker") return WireNode::Type::Marker;
    if (*name == "seq") return WireNode::Type::Seq;
    if (*name == "alt") return WireNode::Type::Alt;
    return Failure(json::Error::invalid(fmt::format("unknown node type \"{}\"", *name)));
  }
  if ((*value)->is_integer()) {
    auto index = (*value)->as_u64();
    // The cast relies on the enumerators being numbered 0 to 3 without gaps. Adding a kind means
    // changing this bound, the message below and the name list above together.
    if (index && *index <= 3) return static_cast<WireNode::Type>(*index);
    return Failure(json::Error::invalid("a node type number must be 0 to 3"));
  }
  return Failure(json::Error::wrong_type("type", "a node type name or number"));
}

// The two offsets are read independently and not compared with each other or with the run's
// length, so code using a `WireRange` cannot presume that start comes before end.
std::expected<WireRange, json::Error> read_range(const json::Value& value) {
  auto object = json::expect_object(value, "a comment range");
  if (!object) return Failure(std::move(object.error()));
  if (auto ok = json::refuse_repeats(**object, {"id", "start", "end"}); !ok)
    return Failure(std::move(ok.error()));
  WireRange range;
  auto id = json::get_string(**object, "id");
  if (!id) return Failure(std::move(id.error()));
  range.id = std::move(*id);
  auto start = json::get_u64(**object, "start");
  if (!start) return Failure(std::move(start.error()));
  range.start = *start;
  auto end = json::get_u64(**object, "end");
  if (!end) return Failure(std::move(end.error()));
  range.end = *end;
  return range;
}

std::expected<void, json::Error> read_text(const json::Object& object, WireNode& node) {
  if (auto ok = json::refuse_repeats(object, {"content", "comments"}); !ok) return ok;
  auto content = json::get_string(object, "content");
  if (!content) return Failure(std::move(content.error()));
  node.content = std::move(*content);
  const json::Value* comments = json::find(object, "comments");
  // Absent comments leave the list empty, the same result as an empty array, so a reader of the
  // node cannot tell the two apart.
  if (comments == nullptr) return {};
  auto list = json::to_array(*comments, "comments");
  if (!list) return Failure(std::move(list.error()));
  node.comments.reserve((*list)->size());
  for (const json::Value& element : **list) {
    auto range = read_range(element);
    if (!range) return Failure(std::move(range.error()));
    node.comments.push_back(std::move(*range));
  }
  return {};
}

// The kind decides which further members are looked at. A paragraph or break returns before
// "level" is touched, so even a malformed or repeated "level" does not fail there.
std::expected<void, json::Error> read_marker(const json::Object& object, WireNode& node) {
  if (auto ok = json::refuse_repeats(object, {"kind"}); !ok) return ok;
  auto kind = json::get_string(object, "kind");
  if (!kind) return Failure(std::move(kind.error()));
  if (*kind == "para") {
    node.kind = node::MarkerKind::para();
    return {};
  }
  if (*kind == "break") {
    node.kind = node::MarkerKind::line_break();
    return {};
  }
  if (*kind != "section")
    return Failure(json::Error::invalid(fmt::format("unknown marker kind \"{}\"", *kind)));
  if (auto ok = json::refuse_repeats(object, {"level"}); !ok) return ok;
  node::HeadingLevel level;
  if (const json::Value* raw = json::find(object, "level")) {
    auto number = raw->as_u64();
    // The bound has to be tested before the narrowing cast: 256 would wrap to 0 in eight bits and
    // then be read as level 1.
    if (!number || *number > 255)
      return Failure(json::Error::invalid("\"level\" must be an integer from 0 to 255"));
    // HeadingLevel reads 0 as 1 and clamps above 6.
    level = node::HeadingLevel(static_cast<std::uint8_t>(*number));
  }
  // With no "level" member, `level` still holds the default heading level.
  node.kind = node::MarkerKind::section(level);
  return {};
}

// Declared ahead because reading is mutually recursive: `read_children` needs `read_node`, which
// needs `read_children`.
std::expected<WireNode, json::Error> read_node(const json::Value& value, std::size_t depth);

// `depth` is that of the parent, not of the children. Both sequences and alternatives come through
// here, so the nesting limit counts them alike.
std::expected<void, json::Error> read_children(const json::Object& object, std::size_t depth,
                                               WireNode& node) {
  if (auto ok = json::refuse_repeats(object, {"children"}); !ok) return ok;
  auto array = json::get_array(object, "children");
  if (!array) return Failure(std::move(array.error()));
  node.children.reserve((*array)->size());
  for (const json::Value& element : **array) {
    auto child = read_node(element, depth + 1);
    if (!child) return Failure(std::move(child.error()));
    node.children.push_back(std::move(*child));
  }
  return {};
}

// Children are read first, so an error inside a take is reported before one in the labels or name.
// The number of labels is not compared with the number of takes; the list is kept at the length
// the file gave it.
std::expected<void, json::Error> read_alt(const json::Object& object, std::size_t depth,
                                          WireNode& node) {
  if (auto ok = read_children(object, depth, node); !ok) return ok;
  if (auto ok = json::refuse_repeats(object, {"labels", "name"}); !ok) return ok;
  if (const json::Value* raw = json::find(object, "labels")) {
    const json::Array* entries = raw->as_array();
    if (entries == nullptr) return Failure(json::Error::wrong_type("labels", "an array"));
    node.labels.reserve(entries->size());
    for (const json::Value& entry : *entries) {
      if (entry.is_null()) {
        // A null still takes up a place, so later labels keep their positions: "a", null, "b"
        // gives three entries with the middle one empty. An empty string is a present label,
        // distinct from null.
        node.labels.emplace_back();
      } else if (const std::string* label = entry.as_string()) {
        node.labels.emplace_back(*label);
      } else {
        return Failure(json::Error::wrong_type("labels", "strings and nulls"));
      }
    }
  }
  auto name = json::get_optional_string(object, "name");
  if (!name) return Failure(std::move(name.error()));
  node.name = std::move(*name);
  return {};
}

std::expected<WireNode, json::Error> read_node(const json::Value& value, std::size_t depth) {
  // Tested before the value is looked at, which bounds the recursion: a node at depth 512 is read,
  // and a child of it, at 513, is refused whatever it holds.
  if (depth > kMaxNodeDepth)
    return Failure(
        json::Error::invalid(fmt::format("nodes nested deeper than {} levels", kMaxNodeDepth)));
  auto object = json::expect_object(value, "a node");
  if (!object) return Failure(std::move(object.error()));
  if (auto ok = json::refuse_repeats(**object, {"type", "id"}); !ok)
    return Failure(std::move(ok.error()));
  WireNode node;
  auto type = read_type(**object);
  if (!type) return Failure(std::move(type.error()));
  node.type = *type;
  auto id = json::get_string(**object, "id");
  if (!id) return Failure(std::move(id.error()));
  node.id = std::move(*id);
  // Starts out as success. A kind added to `Type` without a case below would therefore be accepted
  // with just its type and id, its other members silently skipped.
  std::expected<void, json::Error> rest;
  switch (node.type) {
    case WireNode::Type::Text:
      rest = read_text(**object, node);
      break;
    case WireNode::Type::Marker:
      rest = read_marker(**object, node);
      break;
    case WireNode::Type::Seq:
      rest = read_children(**object, depth, node);
      break;
    case WireNode::Type::Alt:
      rest = read_alt(**object, depth, node);
      break;
  }
  if (!rest) return Failure(std::move(rest.error()));
  return node;
}

}  // namespace

std::expected<WireNode, json::Error> read_json(const json::Value& value) {
  return read_node(value, 1);
}

// Keys and takes stay plain strings here; nothing checks that they name nodes of the document.
std::expected<Configuration, json::Error> read_configuration_json(const json::Value& value) {
  auto object = json::to_object(value, "configuration");
  if (!object) return Failure(std::move(object.error()));
  Configuration configuration;
  for (const json::Member& member : **object) {
    const std::string* take = member.value.as_string();
    if (take == nullptr)
      return Failure(json::Error::wrong_type("configuration", "an object of strings"));
    // Unlike node members, a repeated key is not an error: if "a" is given first "x" and then "y",
    // the map ends with "y".
    configuration.insert_or_assign(member.key, *take);
  }
  return configuration;
}

}  // namespace quenna::file::wire
