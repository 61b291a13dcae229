#pragma once

// Op values: the one value every op of a change block carries, and its bytes.
//
// A change block keeps each op's kind byte in its op columns and the contents of all ops, back
// to back in op order, in its values section. Numbers inside op values:
//   ULEB128   unsigned LEB128 (zorl-common/leb128.hpp), read into 64 bits
//   SLEB128   signed LEB128, two's complement; the 10th byte only 0x00 or 0x7F
//   f64       8 bytes, IEEE-754, big-endian (unlike the compact form, which is little-endian)
//   u32*      ULEB128 read into 64 bits and cut to the low 32 bits, no range check
//
// Kind byte: bits 0-6 are the kind number, bit 7 marks a value of an unknown kind written back.
//   0 Null, 1 True, 2 False, 8 DeleteOne, 9 DeleteRun   no content
//   3 I64         SLEB128
//   4 F64         f64
//   5 Str         ULEB128 byte length, UTF-8 bytes (must be valid)
//   6 Binary      ULEB128 length, bytes
//   7 Index       ULEB128
//   10 I32        SLEB128, cut to its low 32 bits
//   11 ZorlValue  one nested value
//   12 MarkStart  info byte; length u32*; ULEB128 key index; one nested value
//   13 IndexedTreeMove  ULEB128 target; parent-is-root byte; ULEB128 position index;
//                 ULEB128 parent index only when the byte is 0
//   14 ListMove   old position u32*; ULEB128 peer index; lamport u32*
//   15 ListSet    ULEB128 peer index; lamport u32*; one nested value
//   16 TreeMove   ULEB128 subject peer index; subject counter u32*; ULEB128 position index;
//                 parent-is-root byte; then only when the byte is 0: ULEB128 parent peer
//                 index, parent counter u32*
//   17-127 Future ULEB128 length, bytes (kept uninterpreted; written back as 0x80 | n)
// A parent-is-root byte counts as set when non-zero; writers write 0 or 1.
//
// Nested value (a whole `ZorlValue`), its own kind numbering:
//   0 null, 1 true, 2 false, 3 i64 SLEB128, 4 f64, 5 string, 6 binary (as above),
//   7 list: ULEB128 count, then each element; 8 map: ULEB128 count, then per entry a ULEB128
//   index into the block's key table and the value; 9 container: one container type code byte
//   (Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5, others Unknown).
// A reader refuses a kind above 9, a count above 2^28, a key index past the key table, and
// nesting deeper than `zorl_common::kMaxValueDepth` lists and maps (deeper values could not be
// dropped or printed without exhausting the stack). A repeated map key keeps the value read
// last. A container carries no id: it is named Normal {op peer, counter, type}, where counter is
// the op's counter for the top-level value and for top-level map entries, counter + i
// (saturating at 2147483647) for element i of a top-level list, and inherited below that.
//
// Every reading fault is `ZorlError::DecodeDataCorruptionError`.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/encoding/value_register.hpp"

namespace zorl_internal::encoding::value {

using zorl_common::ZorlError;
using ByteSpan = std::span<const std::uint8_t>;

// The most elements a nested list or map may announce.
inline constexpr std::uint64_t MAX_COLLECTION_SIZE = 1u << 28;

// The op value kind, one byte on the wire.
class ValueKind {
 public:
  enum class Tag : std::uint8_t {
    Null,
    True,
    False,
    I64,
    F64,
    Str,
    Binary,
    Index,
    DeleteOne,
    DeleteRun,
    I32,
    ZorlValue,
    MarkStart,
    IndexedTreeMove,
    ListMove,
    ListSet,
    TreeMove,
    Future,
  };

  constexpr explicit ValueKind(Tag tag) : tag_(tag), number_(static_cast<std::uint8_t>(tag)) {}

  // Masks bit 7 off: 0-16 are the known kinds, 17-127 `Future` with that number.
  static constexpr ValueKind from_u8(std::uint8_t byte) {
    const std::uint8_t number = byte & 0x7F;
    if (number <= static_cast<std::uint8_t>(Tag::TreeMove)) return ValueKind(Tag(number));
    return ValueKind(Tag::Future, number);
  }
  // The kind byte written: the number, with bit 7 set for a future kind.
  constexpr std::uint8_t to_u8() const {
    return tag_ == Tag::Future ? static_cast<std::uint8_t>(0x80 | number_) : number_;
  }

  constexpr Tag tag() const { return tag_; }
  // The kind number, 0 to 127.
  constexpr std::uint8_t number() const { return number_; }

  friend constexpr bool operator==(const ValueKind&, const ValueKind&) = default;

 private:
  constexpr ValueKind(Tag tag, std::uint8_t number) : tag_(tag), number_(number) {}

  Tag tag_;
  std::uint8_t number_;
};

// The content of a text style start.
struct MarkStart {
  std::uint32_t len = 0;  // end minus start of the style op
  zorl_common::InternalString key;
  zorl_common::ZorlValue value;
  std::uint8_t info = 0;  // the style's flag byte, kept as is
  friend bool operator==(const MarkStart&, const MarkStart&) = default;
};

// The alternatives of an op value that hold no bytes, shared by `Value` and `OwnedValue`.
struct ValueParts {
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  struct True {
    friend bool operator==(const True&, const True&) = default;
  };
  struct False {
    friend bool operator==(const False&, const False&) = default;
  };
  struct I64 {
    std::int64_t value = 0;
    friend bool operator==(const I64&, const I64&) = default;
  };
  struct F64 {
    double value = 0;
    friend bool operator==(const F64&, const F64&) = default;
  };
  struct Index {
    std::uint64_t value = 0;
    friend bool operator==(const Index&, const Index&) = default;
  };
  struct DeleteOne {
    friend bool operator==(const DeleteOne&, const DeleteOne&) = default;
  };
  struct DeleteRun {
    friend bool operator==(const DeleteRun&, const DeleteRun&) = default;
  };
  struct I32 {
    std::int32_t value = 0;
    friend bool operator==(const I32&, const I32&) = default;
  };
  struct Zorl {
    zorl_common::ZorlValue value;
    friend bool operator==(const Zorl&, const Zorl&) = default;
  };
  struct IndexedTreeMove {
    std::uint64_t target = 0;
    bool is_parent_root = false;
    std::uint64_t position = 0;
    std::uint64_t parent = 0;  // 0 when the parent is the root
    friend bool operator==(const IndexedTreeMove&, const IndexedTreeMove&) = default;
  };
  struct ListMove {
    std::uint32_t from = 0;
    std::uint64_t from_idx = 0;  // peer index of the moved element's id
    std::uint32_t lamport = 0;
    friend bool operator==(const ListMove&, const ListMove&) = default;
  };
  struct ListSet {
    std::uint64_t peer_idx = 0;
    std::uint32_t lamport = 0;
    zorl_common::ZorlValue value;
    friend bool operator==(const ListSet&, const ListSet&) = default;
  };
  struct TreeMove {
    std::uint64_t subject_peer_idx = 0;
    std::int32_t subject_cnt = 0;
    std::uint64_t position_idx = 0;
    bool is_parent_null = false;  // the parent is the root
    std::uint64_t parent_peer_idx = 0;
    std::int32_t parent_cnt = 0;
    friend bool operator==(const TreeMove&, const TreeMove&) = default;
  };
  friend bool operator==(const ValueParts&, const ValueParts&) = default;
};

// A decoded op value. `Blob` is a borrowed span (`Value`) or shared bytes (`OwnedValue`).
template <typename Blob>
struct BasicValue : ValueParts {
  // Valid UTF-8 bytes.
  struct Str {
    Blob bytes;
    std::string_view text() const {
      return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
    friend bool operator==(const Str& a, const Str& b) { return a.text() == b.text(); }
  };
  struct Binary {
    Blob bytes;
    friend bool operator==(const Binary& a, const Binary& b) {
      return std::ranges::equal(ByteSpan(a.bytes), ByteSpan(b.bytes));
    }
  };
  // A kind this engine does not know: its number (17-127) and raw content.
  struct Future {
    std::uint8_t kind = 0;
    Blob bytes;
    friend bool operator==(const Future& a, const Future& b) {
      return a.kind == b.kind && std::ranges::equal(ByteSpan(a.bytes), ByteSpan(b.bytes));
    }
  };

  // Alternatives in kind-number order; `Future` last.
  std::variant<Null, True, False, I64, F64, Str, Binary, Index, DeleteOne, DeleteRun, I32, Zorl,
               MarkStart, IndexedTreeMove, ListMove, ListSet, TreeMove, Future>
      v;

  ValueKind kind() const {
    if (auto* future = std::get_if<Future>(&v)) {
      return ValueKind::from_u8(future->kind);
    }
    return ValueKind(static_cast<ValueKind::Tag>(v.index()));
  }

  friend bool operator==(const BasicValue&, const BasicValue&) = default;
};

// A decoded value whose strings and bytes borrow from the input.
struct Value : BasicValue<ByteSpan> {
  // Reads the content of one value of `kind` from the front of `in` (advancing it). `keys` is
  // the block's key table; `op_id` names containers created by the value.
  static std::expected<Value, ZorlError> decode(ValueKind kind, ByteSpan& in,
                                                std::span<const zorl_common::InternalString> keys,
                                                zorl_common::ID op_id);
};

// The same value holding its strings and bytes in shared buffers; copies share them.
struct OwnedValue : BasicValue<zorl_common::Bytes> {
  static OwnedValue from(const Value& value);
  // A borrowing view, valid while this value lives.
  Value borrow() const;
};

// The interning tables a writer fills: the block's peer table, key table and positions.
struct ValueRegisters {
  value_register::ValueRegister<zorl_common::PeerID> peers;
  value_register::ValueRegister<zorl_common::InternalString> keys;
  value_register::ValueRegister<std::vector<std::uint8_t>> positions;
};

// Nested values.
struct ValueReader {
  // One nested value (kind byte and content); containers are named after `op_id`, list
  // elements of the top level taking their own counters.
  static std::expected<zorl_common::ZorlValue, ZorlError> read_value_type_and_content(
      ByteSpan& in, std::span<const zorl_common::InternalString> keys, zorl_common::ID op_id);
  // One nested value of any depth, every container in it named (peer, counter).
  static std::expected<zorl_common::ZorlValue, ZorlError> recursive_read_value_type_and_content(
      ByteSpan& in, std::span<const zorl_common::InternalString> keys, zorl_common::PeerID peer,
      zorl_common::Counter counter);
  // One ULEB128 count or index.
  static std::expected<std::uint64_t, ZorlError> read_usize(ByteSpan& in);
};

struct ValueWriter {
  // Appends `value` as a nested value, registering map keys in `registers.keys`; returns the
  // number of bytes appended. Map entries are written in ascending key order.
  static std::size_t write_value_type_and_content(std::vector<std::uint8_t>& out,
                                                  const zorl_common::ZorlValue& value,
                                                  ValueRegisters& registers);
};

// Appends the content of `value` (not its kind byte) as the table above has it, registering
// the keys of style starts and nested maps in `registers.keys`. Peer and position indices are
// written as they are.
void write_value_content(std::vector<std::uint8_t>& out, const Value& value,
                         ValueRegisters& registers);

}  // namespace zorl_internal::encoding::value
