#pragma once

// What a mark carries and how the marks of a text are configured.
//
// A mark (bold, a link, a comment anchor) is stored as two style anchors in a text's element
// sequence, both sharing one `StyleOp`. The `StyleConfigMap` gives each mark key an
// `ExpandRule`, turned into the `TextStyleInfoFlag` byte kept in every `StyleOp`: it decides
// whether text typed at the mark's edges joins the mark.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"

namespace zorl_internal::container::richtext::config {

// Whether text typed just before a mark's start / just after its end joins the mark.
enum class ExpandRule : std::uint8_t {
  Before = 0,   // joins at the start only
  After = 1,    // joins at the end only
  Both = 2,     // joins at both edges
  Neither = 3,  // joins at neither edge
};

struct StyleConfig {
  ExpandRule expand = ExpandRule::After;
};

// The expand flag byte of a mark. Bit 0x80 is set in every flag the configuration makes;
// bit 0x02 means text typed at the mark's start joins it, bit 0x04 text typed at its end.
class TextStyleInfoFlag {
 public:
  static constexpr std::uint8_t kAlive = 0x80;
  static constexpr std::uint8_t kExpandBefore = 0x02;
  static constexpr std::uint8_t kExpandAfter = 0x04;

  constexpr TextStyleInfoFlag() = default;
  constexpr explicit TextStyleInfoFlag(std::uint8_t data) : data_(data) {}
  // The flag of a mark (is_unmark false) or of an unmark under a rule. An unmark trades
  // `Both` and `Neither`, so removing a mark that never expands leaves a removal that does.
  static constexpr TextStyleInfoFlag from_expand_rule(ExpandRule rule, bool is_unmark) {
    switch (rule) {
      case ExpandRule::Before:
        return TextStyleInfoFlag(kAlive | kExpandBefore);
      case ExpandRule::After:
        return TextStyleInfoFlag(kAlive | kExpandAfter);
      case ExpandRule::Both:
        return TextStyleInfoFlag(is_unmark ? kAlive : kAlive | kExpandBefore | kExpandAfter);
      case ExpandRule::Neither:
        return TextStyleInfoFlag(is_unmark ? kAlive | kExpandBefore | kExpandAfter : kAlive);
    }
    return TextStyleInfoFlag(kAlive);
  }

  constexpr std::uint8_t to_u8() const { return data_; }
  constexpr bool expand_before() const { return (data_ & kExpandBefore) != 0; }
  constexpr bool expand_after() const { return (data_ & kExpandAfter) != 0; }

  friend constexpr bool operator==(TextStyleInfoFlag, TextStyleInfoFlag) = default;

 private:
  std::uint8_t data_ = 0;
};

// The mark configuration: an expand rule per mark key, and an optional rule for the rest.
class StyleConfigMap {
 public:
  StyleConfigMap() = default;
  // "bold", "italic", "underline" expand after; "link", "highlight", "comment", "code" never
  // expand. No default rule.
  static StyleConfigMap default_rich_text_config();

  void insert(zorl_common::InternalString key, StyleConfig config);
  std::optional<StyleConfig> get(const zorl_common::InternalString& key) const;
  void set_default_style(std::optional<StyleConfig> config) { default_style_ = config; }
  const std::optional<StyleConfig>& default_style() const { return default_style_; }

  // The flag for a mark or unmark with `key`. A key is looked up by its text before the first
  // ':' (so "comment:7f3a" is configured as "comment"); a key without a rule takes the
  // default rule; nothing when neither exists.
  std::optional<TextStyleInfoFlag> _get_style_flag(const zorl_common::InternalString& key,
                                                   bool is_unmark) const;

 private:
  zorl_common::FxHashMap<zorl_common::InternalString, StyleConfig> map_;
  std::optional<StyleConfig> default_style_;
};

// The payload of one mark, immutable once made and shared between its two anchors, the style
// runs and the text state's bookkeeping. The mark's start op is (peer, cnt, lamport) and its
// end op (peer, cnt + 1, lamport + 1). A null value removes the key over the range.
struct StyleOp {
  zorl_common::Lamport lamport = 0;
  zorl_common::PeerID peer = 0;
  zorl_common::Counter cnt = 0;
  zorl_common::InternalString key;
  zorl_common::ZorlValue value;
  TextStyleInfoFlag info;

  zorl_common::IdLp idlp() const { return {lamport, peer}; }
  zorl_common::ID id() const { return {peer, cnt}; }
  // All six fields equal.
  friend bool operator==(const StyleOp&, const StyleOp&) = default;
};

using SharedStyleOp = std::shared_ptr<const StyleOp>;

// The order of ops in every ordered set of ops: by lamport, then peer.
inline bool style_op_less(const StyleOp& a, const StyleOp& b) { return a.idlp() < b.idlp(); }

// Debug: TextStyleInfo { data: 10000100, expand_before: false, expand_after: true }.
void fmt_debug(std::string& out, const TextStyleInfoFlag& v, bool alternate);
void fmt_display(std::string& out, const TextStyleInfoFlag& v);
// Debug: StyleOp { lamport: .., peer: .., cnt: .., key: .., value: .., info: .. }.
void fmt_debug(std::string& out, const StyleOp& v, bool alternate);
void fmt_display(std::string& out, const StyleOp& v);

}  // namespace zorl_internal::container::richtext::config

template <>
struct fmt::formatter<zorl_internal::container::richtext::config::TextStyleInfoFlag>
    : zorl_common::debug_format::Formatter<
          zorl_internal::container::richtext::config::TextStyleInfoFlag> {};
template <>
struct fmt::formatter<zorl_internal::container::richtext::config::StyleOp>
    : zorl_common::debug_format::Formatter<zorl_internal::container::richtext::config::StyleOp> {};
