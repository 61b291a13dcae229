/*
 * Holds the expand rules for mark keys, turns a key into the flag byte stored with a mark, and
 * prints marks for debugging. A flag request goes through _get_style_flag, which tries the key's
 * own rule, then the default style, and builds the byte from what it finds. The preset table has
 * no default style, so unlisted keys get no flag until a rule or a default is added.
 */
#include "zorl-internal/container/richtext/config.hpp"

#include <fmt/format.h>

namespace zorl_internal::container::richtext::config {

using zorl_common::InternalString;

StyleConfigMap StyleConfigMap::default_rich_text_config() {
  // Every new document starts from these rules: built once, copied (one table) after that.
  static const StyleConfigMap defaults = [] {
    StyleConfigMap map;
    for (const char* key : {"bold", "italic", "underline"}) map.insert(key, {ExpandRule::After});
    for (const char* key : {"link", "highlight", "comment", "code"}) {
      map.insert(key, {ExpandRule::Neither});
    }
    return map;
  }();
  return defaults;
}

void StyleConfigMap::insert(InternalString key, StyleConfig config) {
  // A second insert for a key replaces its rule.
  map_.insert_or_assign(std::move(key), config);
}

std::optional<StyleConfig> StyleConfigMap::get(const InternalString& key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::optional<TextStyleInfoFlag> StyleConfigMap::_get_style_flag(const InternalString& key,
                                                                 bool is_unmark) const {
  std::string_view text = key.as_str();
  std::size_t colon = text.find(':');
  // Only the part before the first colon is looked up, so a rule inserted under a key that has a
  // colon itself is not found here.
  std::optional<StyleConfig> config =
      colon == std::string_view::npos ? get(key) : get(InternalString(text.substr(0, colon)));
  if (!config) config = default_style_;
  if (!config) return std::nullopt;
  // Under the preset rules "link" gives 0x80 for a mark and 0x86 for an unmark, while "bold" gives
  // 0x84 for both.
  return TextStyleInfoFlag::from_expand_rule(config->expand, is_unmark);
}

void fmt_debug(std::string& out, const TextStyleInfoFlag& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "TextStyleInfo", alternate)
      .field_text("data", fmt::format("{:b}", v.to_u8()))
      .field("expand_before", v.expand_before())
      .field("expand_after", v.expand_after())
      .finish();
}
void fmt_display(std::string& out, const TextStyleInfoFlag& v) { fmt_debug(out, v, false); }

void fmt_debug(std::string& out, const StyleOp& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "StyleOp", alternate)
      .field("lamport", v.lamport)
      .field("peer", v.peer)
      .field("cnt", v.cnt)
      .field("key", v.key)
      .field("value", v.value)
      .field("info", v.info)
      .finish();
}
void fmt_display(std::string& out, const StyleOp& v) { fmt_debug(out, v, false); }

}  // namespace zorl_internal::container::richtext::config
