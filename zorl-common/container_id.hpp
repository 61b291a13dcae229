#pragma once

// Container kinds and container identifiers.
//
// `ContainerType` has three fixed numberings:
//
//   kind         declaration index   type code (key form, markers, state)   compact byte
//   Text         0                   2                                       0
//   Map          1                   0                                       1
//   List         2                   1                                       2
//   MovableList  3                   4                                       3
//   Tree         4                   3                                       4
//   Counter      5                   5                                       5
//   Unknown(b)   6                   b                                       b
//
// A code or byte of 6 or more reads as `Unknown` with that value and is written back as is.
//
// `ContainerID` names a container either by a root name (`Root`) or by the operation that
// created it (`Normal`).
//
// Binary key form (`to_bytes`; keys the state store and enters the mergeable marker check):
//   Normal: exactly 13 bytes: type code (1), peer (8, little-endian), counter (4, little-endian,
//           two's complement). {peer 1, counter 2, Text} is 02 01 00 00 00 00 00 00 00 02 00 00 00.
//   Root:   one byte 0x80 | type code; the name's byte length as ULEB128; the UTF-8 name.
//           {"doc", Map} is 80 03 64 6F 63.
// A reader takes the kind from the low 7 bits of the first byte. It refuses empty input, a
// normal id of any length but 13, a root length that is malformed or not exactly the number of
// bytes after it, and a name that is not UTF-8; every refusal is one DecodeError,
// "Decode container id failed". (Unknown codes of 128 or more do not survive this form.)
//
// Compact serial form: variant number as ULEB128 (0 Root, 1 Normal); Root: name as a compact
// text, then the compact type byte; Normal: peer ULEB128, counter zigzag ULEB128, then the
// compact type byte. {"doc", Map} is 00 03 64 6F 63 01; {peer 1, counter -1, Text} is
// 01 01 01 00.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"

namespace zorl_common {

class ZorlValue;
namespace error {
class ZorlError;
}

class ContainerType {
 public:
  enum class Kind : std::uint8_t { Text, Map, List, MovableList, Tree, Counter, Unknown };

  static const ContainerType Text;
  static const ContainerType Map;
  static const ContainerType List;
  static const ContainerType MovableList;
  static const ContainerType Tree;
  static const ContainerType Counter;
  // A kind this engine does not know, carrying its code.
  static constexpr ContainerType unknown(std::uint8_t code) { return {Kind::Unknown, code}; }

  // Map, so that tables of container types can be sized before they are filled.
  constexpr ContainerType() = default;

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_unknown() const { return kind_ == Kind::Unknown; }
  // The code an `Unknown` carries; 0 for known kinds.
  constexpr std::uint8_t unknown_code() const { return code_; }
  // 0 Text … 5 Counter, 6 Unknown; the number fed to the hash.
  constexpr std::size_t declaration_index() const { return static_cast<std::size_t>(kind_); }

  // The container type code (Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5).
  std::uint8_t to_u8() const;
  static ContainerType from_u8(std::uint8_t code);
  // The compact container type byte (Text 0, Map 1, List 2, MovableList 3, Tree 4, Counter 5).
  std::uint8_t to_compact_byte() const;
  static ContainerType from_compact_byte(std::uint8_t byte);

  // The empty value of the kind: Text "", Map {}, List/MovableList/Tree [], Counter 0.0,
  // Unknown Null. Defined with the values (value.hpp).
  ZorlValue default_value() const;

  friend constexpr bool operator==(const ContainerType&, const ContainerType&) = default;

 private:
  constexpr ContainerType(Kind kind, std::uint8_t code) : kind_(kind), code_(code) {}

  Kind kind_ = Kind::Map;
  std::uint8_t code_ = 0;
};

inline constexpr ContainerType ContainerType::Text{Kind::Text, 0};
inline constexpr ContainerType ContainerType::Map{Kind::Map, 0};
inline constexpr ContainerType ContainerType::List{Kind::List, 0};
inline constexpr ContainerType ContainerType::MovableList{Kind::MovableList, 0};
inline constexpr ContainerType ContainerType::Tree{Kind::Tree, 0};
inline constexpr ContainerType ContainerType::Counter{Kind::Counter, 0};

struct MergeableChild;

class ContainerID {
 public:
  // A container that exists by its name in every document.
  struct Root {
    InternalString name;
    ContainerType container_type;
    friend bool operator==(const Root&, const Root&) = default;
  };
  // A container created by the operation (peer, counter).
  struct Normal {
    PeerID peer = 0;
    Counter counter = 0;
    ContainerType container_type;
    friend bool operator==(const Normal&, const Normal&) = default;
  };

  ContainerID(Root root) : v_(std::move(root)) {}        // NOLINT: a variant's alternatives
  ContainerID(Normal normal) : v_(std::move(normal)) {}  // NOLINT

  static ContainerID new_root(InternalString name, ContainerType type) {
    return Root{std::move(name), type};
  }
  static ContainerID new_normal(ID id, ContainerType type) {
    return Normal{id.peer, id.counter, type};
  }

  bool is_root() const { return std::holds_alternative<Root>(v_); }
  bool is_normal() const { return std::holds_alternative<Normal>(v_); }
  const Root* as_root() const { return std::get_if<Root>(&v_); }
  const Normal* as_normal() const { return std::get_if<Normal>(&v_); }
  const std::variant<Root, Normal>& variant() const { return v_; }
  ContainerType container_type() const;
  // The creating operation of a normal id; nothing for a root.
  std::optional<ID> id() const;

  // Binary key form (see above).
  std::vector<std::uint8_t> to_bytes() const;
  // Appends the binary key form to `out`.
  void append_bytes(std::vector<std::uint8_t>& out) const;
  // Parses the binary key form of outside bytes; needs error.hpp to be used.
  static std::expected<ContainerID, error::ZorlError> try_from_bytes(
      std::span<const std::uint8_t> bytes);
  // Parses a binary key form the engine wrote itself; stops the program on malformed bytes.
  static ContainerID from_bytes(std::span<const std::uint8_t> bytes);

  // Compact serial form (see above).
  void encode_compact(compact::Buffer& out) const;
  static std::expected<ContainerID, compact::CompactError> decode_compact(compact::Reader& in);

  // Mergeable children (mergeable.hpp): a root whose name is "🤝:" and a valid payload.
  bool is_mergeable() const;
  // The id of the mergeable child of map `parent` under `key` of kind `kind`. Stops the
  // program when `parent` is not a map.
  static ContainerID new_mergeable(const ContainerID& parent, std::string_view key,
                                   ContainerType kind);
  // The parent, key and kind of a mergeable child's id; nothing for any other id.
  std::optional<MergeableChild> parse_mergeable() const;

  friend bool operator==(const ContainerID&, const ContainerID&) = default;

 private:
  std::variant<Root, Normal> v_;
};

// What a mergeable child's id names: its parent map, its key and its own kind.
struct MergeableChild {
  ContainerID parent;
  std::string key;
  ContainerType kind;
  friend bool operator==(const MergeableChild&, const MergeableChild&) = default;
};

// Hashes consistent with equality: the declaration index (and an unknown kind's code); for an
// id its variant index, then the name (string operation) or peer and counter, then its type.
void fx_hash_append(FxHasher& h, const ContainerType& v);
void fx_hash_append(FxHasher& h, const ContainerID& v);

// ContainerType: "Text" … "Counter", "Unknown(9)" (display and debug).
// ContainerID display: "cid:root-doc:Map", "cid:3@12:Text"; debug: Root("doc" Map),
// Normal(Text 3@12).
void fmt_display(std::string& out, const ContainerType& v);
void fmt_debug(std::string& out, const ContainerType& v, bool alternate);
void fmt_display(std::string& out, const ContainerID& v);
void fmt_debug(std::string& out, const ContainerID& v, bool alternate);

}  // namespace zorl_common

template <>
struct fmt::formatter<zorl_common::ContainerType>
    : zorl_common::debug_format::Formatter<zorl_common::ContainerType> {};
template <>
struct fmt::formatter<zorl_common::ContainerID>
    : zorl_common::debug_format::Formatter<zorl_common::ContainerID> {};

template <>
struct std::hash<zorl_common::ContainerID> {
  std::size_t operator()(const zorl_common::ContainerID& v) const {
    return zorl_common::fx_hash_of(v);
  }
};
