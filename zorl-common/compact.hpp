#pragma once

// The engine's compact serial form: the byte layout of values, container ids, ids and the
// framing of columnar blocks. Items are written back to back with nothing marking their ends:
//
//   unsigned integer (u32, u64, machine word)  ULEB128 (see leb128.hpp for the limits)
//   signed integer (i32, i64)                  zigzag, then ULEB128
//   u8                                         one byte
//   boolean                                    one byte, 0 false or 1 true
//   64-bit float                               8 bytes, IEEE-754, little-endian
//   byte string, text                          ULEB128 byte length, then the bytes (text UTF-8)
//   sequence                                   ULEB128 element count, then the elements
//   variant                                    its number as ULEB128, then its fields in order
//   optional value                             byte 0 when absent; byte 1, then the value
//
// A reader refuses: input that ends inside an item, a varint that is too long or has surplus
// high bits, a boolean or option byte other than 0 or 1, a length past the end of the input,
// and text that is not UTF-8. It consumes from the front of its input and leaves the rest to
// its caller; on failure it consumes nothing further.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace zorl_common::compact {

// Why compact bytes could not be read.
enum class CompactError : std::uint8_t {
  UnexpectedEnd,   // the input ended inside an item
  VarintOverflow,  // a varint too long for its width, or with surplus high bits
  InvalidBool,     // a boolean byte other than 0 or 1
  InvalidOption,   // an option byte other than 0 or 1
  LengthPastEnd,   // a byte length that runs past the end of the input
  InvalidUtf8,     // text that is not well-formed UTF-8
  UnknownVariant,  // a variant number the reader does not know
  TooDeep,         // nesting beyond what the reader allows
};

// The fixed sentence for `error`.
std::string_view message(CompactError error);

using Buffer = std::vector<std::uint8_t>;

void write_u8(Buffer& out, std::uint8_t v);
void write_bool(Buffer& out, bool v);
void write_u32(Buffer& out, std::uint32_t v);
void write_u64(Buffer& out, std::uint64_t v);
void write_usize(Buffer& out, std::size_t v);
void write_i32(Buffer& out, std::int32_t v);
void write_i64(Buffer& out, std::int64_t v);
void write_f64(Buffer& out, double v);
void write_bytes(Buffer& out, std::span<const std::uint8_t> bytes);
void write_str(Buffer& out, std::string_view text);

// Reads items from the front of a borrowed byte span.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : in_(input) {}

  // What has not been read yet.
  std::span<const std::uint8_t> remaining() const { return in_; }
  std::size_t remaining_size() const { return in_.size(); }
  bool empty() const { return in_.empty(); }

  std::expected<std::uint8_t, CompactError> read_u8();
  std::expected<bool, CompactError> read_bool();
  // The option tag: true when a value follows.
  std::expected<bool, CompactError> read_option_tag();
  std::expected<std::uint32_t, CompactError> read_u32();
  std::expected<std::uint64_t, CompactError> read_u64();
  std::expected<std::size_t, CompactError> read_usize();
  std::expected<std::int32_t, CompactError> read_i32();
  std::expected<std::int64_t, CompactError> read_i64();
  std::expected<double, CompactError> read_f64();
  // A length-prefixed byte string, borrowed from the input.
  std::expected<std::span<const std::uint8_t>, CompactError> read_bytes();
  // A length-prefixed UTF-8 text, borrowed from the input.
  std::expected<std::string_view, CompactError> read_str();
  // Exactly `n` raw bytes, borrowed from the input.
  std::expected<std::span<const std::uint8_t>, CompactError> read_raw(std::size_t n);

 private:
  std::span<const std::uint8_t> in_;
};

}  // namespace zorl_common::compact
