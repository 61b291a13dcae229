// Feeds arbitrary bytes to the JSON reader and, through it, to the comment reader. Whatever
// reads must write and read back to the same value, in both layouts.
#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/comment.hpp"
#include "zorl-common/die.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = quenna::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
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
