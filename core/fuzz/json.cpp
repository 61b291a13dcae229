// Feeds arbitrary bytes to the JSON reader and, through it, to the comment reader. Whatever
// reads must write and read back to the same value, in both layouts. Reading with positions
// must give the same value or error, and place every value and key at a byte that can begin it.
#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/comment.hpp"
#include "zorl-common/die.hpp"

namespace {

namespace json = quenna::json;

// The byte at a line and column of the text, or none past its end.
std::optional<char> byte_at(std::string_view text, json::Position at) {
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < at.line; ++line) {
    line_start = text.find('\n', line_start);
    if (line_start == std::string_view::npos) return std::nullopt;
    ++line_start;
  }
  if (at.column == 0 || line_start + at.column - 1 >= text.size()) return std::nullopt;
  return text[line_start + at.column - 1];
}

bool begins(json::Type type, char c) {
  switch (type) {
    case json::Type::Null:
      return c == 'n';
    case json::Type::Bool:
      return c == 't' || c == 'f';
    case json::Type::Integer:
    case json::Type::Float:
      return c == '-' || (c >= '0' && c <= '9');
    case json::Type::String:
      return c == '"';
    case json::Type::Array:
      return c == '[';
    case json::Type::Object:
      return c == '{';
  }
  return false;
}

void check_positions(std::string_view text, const std::optional<json::Value>& plain,
                     const std::optional<json::Error>& plain_error) {
  json::Value tree;
  json::Positions positions;
  auto placed = json::parse(text, tree, positions);
  if (!placed) {
    if (plain || placed.error().message() != plain_error->message()) {
      zorl_common::die("json positions: a different failure");
    }
    return;
  }
  if (!plain || tree != *plain) zorl_common::die("json positions: a different value");
  std::vector<const json::Value*> pending = {&tree};
  while (!pending.empty()) {
    const json::Value* value = pending.back();
    pending.pop_back();
    auto at = positions.of(*value);
    if (!at) zorl_common::die("json positions: a value without a place");
    auto c = byte_at(text, *at);
    if (!c || !begins(value->type(), *c)) zorl_common::die("json positions: a misplaced value");
    if (const json::Array* array = value->as_array()) {
      for (const json::Value& item : *array) pending.push_back(&item);
    } else if (const json::Object* object = value->as_object()) {
      for (const json::Member& member : *object) {
        auto key = positions.key_of(member.value);
        if (!key || byte_at(text, *key) != '"') zorl_common::die("json positions: a misplaced key");
        pending.push_back(&member.value);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  check_positions(text, value ? std::optional<json::Value>(*value) : std::nullopt,
                  value ? std::nullopt : std::optional<json::Error>(value.error()));
  if (!value) return 0;
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Pretty}) {
    auto back = json::parse(json::write(*value, layout));
    if (!back || *back != *value) zorl_common::die("json round trip failed");
  }
  auto comment = quenna::comment::read_comment(*value);
  if (!comment) return 0;
  std::string out;
  json::Writer writer(out);
  quenna::comment::write_json(writer, *comment);
  auto reread = quenna::comment::read_comment(json::parse(out).value());
  if (!reread || *reread != *comment) zorl_common::die("comment round trip failed");
  return 0;
}
