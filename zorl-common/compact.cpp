/*
 * Turns numbers, flags, byte strings and text into the compact form and back. The write functions
 * append to the caller's buffer and mark no types, so items must be read in the order they were
 * written. A Reader method checks the front of the span in_ and, on success, moves in_ past the
 * item; that shrinking span is the reader's only state. Byte strings and text are built from a
 * varint length and read_raw, and come back as views that live only as long as the input.
 */
#include "zorl-common/compact.hpp"

#include <bit>

#include "zorl-common/leb128.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_common::compact {

namespace {

// Running out of bytes keeps its meaning; whatever else leb128 reports is folded into
// VarintOverflow.
CompactError from_leb(leb128::Leb128Error e) {
  return e == leb128::Leb128Error::UnexpectedEnd ? CompactError::UnexpectedEnd
                                                 : CompactError::VarintOverflow;
}

}  // namespace

std::string_view message(CompactError error) {
  switch (error) {
    case CompactError::UnexpectedEnd:
      return "unexpected end of input";
    case CompactError::VarintOverflow:
      return "varint overflows its width";
    case CompactError::InvalidBool:
      return "invalid boolean byte";
    case CompactError::InvalidOption:
      return "invalid option byte";
    case CompactError::LengthPastEnd:
      return "length runs past the end of the input";
    case CompactError::InvalidUtf8:
      return "text is not valid UTF-8";
    case CompactError::UnknownVariant:
      return "unknown variant";
    case CompactError::TooDeep:
      return "nesting too deep";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new error lacks its sentence.
  return "compact decode error";
}

void write_u8(Buffer& out, std::uint8_t v) {
  leb128::make_room(out, 1);
  out.push_back(v);
}
void write_bool(Buffer& out, bool v) {
  leb128::make_room(out, 1);
  out.push_back(v ? 1 : 0);
}
void write_u32(Buffer& out, std::uint32_t v) { leb128::write_unsigned(out, v); }
void write_u64(Buffer& out, std::uint64_t v) { leb128::write_unsigned(out, v); }
void write_usize(Buffer& out, std::size_t v) { leb128::write_unsigned(out, v); }
// Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so -1 takes one byte, where its plain 32-bit pattern
// would take five as ULEB128.
void write_i32(Buffer& out, std::int32_t v) { leb128::write_zigzag32(out, v); }
void write_i64(Buffer& out, std::int64_t v) { leb128::write_zigzag64(out, v); }

void write_f64(Buffer& out, double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  // Shifting emits the lowest byte first whatever the machine's byte order: 1.0 has the bits
  // 3FF0000000000000 and becomes 00 00 00 00 00 00 F0 3F.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void write_bytes(Buffer& out, std::span<const std::uint8_t> bytes) {
  // A 64-bit length needs at most 10 ULEB128 bytes (64 bits at 7 per byte, rounded up), so the
  // request covers prefix and payload together.
  leb128::make_room(out, 10 + bytes.size());
  write_usize(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_str(Buffer& out, std::string_view text) {
  leb128::make_room(out, 10 + text.size());
  write_usize(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

std::expected<std::uint8_t, CompactError> Reader::read_u8() {
  if (in_.empty()) return std::unexpected(CompactError::UnexpectedEnd);
  std::uint8_t v = in_[0];
  in_ = in_.subspan(1);
  return v;
}

std::expected<bool, CompactError> Reader::read_bool() {
  if (in_.empty()) return std::unexpected(CompactError::UnexpectedEnd);
  // The byte is tested before in_ moves, so a refused one, such as 2, is still at the front
  // afterwards.
  if (in_[0] > 1) return std::unexpected(CompactError::InvalidBool);
  bool v = in_[0] == 1;
  in_ = in_.subspan(1);
  return v;
}

std::expected<bool, CompactError> Reader::read_option_tag() {
  if (in_.empty()) return std::unexpected(CompactError::UnexpectedEnd);
  if (in_[0] > 1) return std::unexpected(CompactError::InvalidOption);
  bool v = in_[0] == 1;
  in_ = in_.subspan(1);
  return v;
}

std::expected<std::uint32_t, CompactError> Reader::read_u32() {
  auto v = leb128::read_u32(in_);
  if (!v) return std::unexpected(from_leb(v.error()));
  return *v;
}

std::expected<std::uint64_t, CompactError> Reader::read_u64() {
  auto v = leb128::read_u64(in_);
  if (!v) return std::unexpected(from_leb(v.error()));
  return *v;
}

std::expected<std::size_t, CompactError> Reader::read_usize() {
  auto v = read_u64();
  if (!v) return std::unexpected(v.error());
  return static_cast<std::size_t>(*v);
}

std::expected<std::int32_t, CompactError> Reader::read_i32() {
  auto v = leb128::read_zigzag32(in_);
  if (!v) return std::unexpected(from_leb(v.error()));
  return *v;
}

std::expected<std::int64_t, CompactError> Reader::read_i64() {
  auto v = leb128::read_zigzag64(in_);
  if (!v) return std::unexpected(from_leb(v.error()));
  return *v;
}

std::expected<double, CompactError> Reader::read_f64() {
  if (in_.size() < 8) return std::unexpected(CompactError::UnexpectedEnd);
  std::uint64_t bits = 0;
  // The cast must come before the shift: a byte promotes to int, which cannot be shifted by 32 or
  // more.
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(in_[i]) << (8 * i);
  in_ = in_.subspan(8);
  return std::bit_cast<double>(bits);
}

// A count of 0 succeeds with an empty span, even at the end of the input.
std::expected<std::span<const std::uint8_t>, CompactError> Reader::read_raw(std::size_t n) {
  if (in_.size() < n) return std::unexpected(CompactError::UnexpectedEnd);
  auto v = in_.first(n);
  in_ = in_.subspan(n);
  return v;
}

std::expected<std::span<const std::uint8_t>, CompactError> Reader::read_bytes() {
  auto start = in_;
  auto len = read_u64();
  if (!len) return std::unexpected(len.error());
  // Compared in 64 bits, before the cast below, so a huge length cannot shrink into a plausible
  // one. With input 05 61 62 the length is 5 but 2 bytes remain, so in_ goes back to the 05 and
  // the call fails.
  if (*len > in_.size()) {
    in_ = start;
    return std::unexpected(CompactError::LengthPastEnd);
  }
  return read_raw(static_cast<std::size_t>(*len));
}

std::expected<std::string_view, CompactError> Reader::read_str() {
  auto start = in_;
  auto bytes = read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // By now read_bytes has consumed both prefix and payload, so a refusal has to rewind to start:
  // 01 FF leaves both bytes unread.
  if (!utf::is_valid_utf8(text)) {
    in_ = start;
    return std::unexpected(CompactError::InvalidUtf8);
  }
  return text;
}

}  // namespace zorl_common::compact
