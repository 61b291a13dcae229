/*
 * Encodes and decodes boolean run-length and delta-of-delta columns, frames records and tables,
 * and builds the faults the column templates share. Encoders gather output through append until
 * finish hands over the bytes; decoders walk a borrowed span one value per next call and keep
 * answering a fault once they have stored it. The delta-of-delta writer and reader share one code
 * table, so a change to it changes both directions of the format. The framing readers parse on a
 * copy of the caller's span and store it back only on success, so a failed read leaves the
 * caller's position where it was.
 */
#include "zorl-common/columnar.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "zorl-common/compact.hpp"

namespace zorl_common::columnar {
namespace {

// Second differences that fit each short code, and the offsets that make their payloads
// non-negative.
struct DodCode {
  std::uint64_t prefix;  // the code bits
  int prefix_bits;
  int payload_bits;
  // The payload is dd - low, so the range must span exactly 2^payload_bits values: -63 to 64 gives
  // 0 to 127, which fills 7 bits.
  std::int64_t low, high;  // the inclusive range of dd the code covers
};
// The order matters twice. The writer takes the first range that fits, which is the shortest code
// because the ranges nest, and the reader moves one entry down for each further 1 bit in the
// prefix.
constexpr DodCode kDodCodes[] = {
    {0b10, 2, 7, -63, 64},
    {0b110, 3, 9, -255, 256},
    {0b1110, 4, 12, -2047, 2048},
    {0b11110, 5, 21, -1048575, 1048576},
};
constexpr std::uint64_t kDodWidePrefix = 0b11111;

ColumnarError invalid_dod_input() {
  return ColumnarError::rle_decode("Invalid DeltaOfDelta input");
}

}  // namespace

std::string i128_to_string(__int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Work on the magnitude as unsigned so that I128_MIN does not overflow.
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
               : static_cast<unsigned __int128>(value);
  std::string digits;
  // Digits come out least significant first, with the sign pushed last, so the result is built by
  // reading the buffer backwards. Zero would produce no digits here, hence the early return above.
  while (magnitude > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.push_back('-');
  return {digits.rbegin(), digits.rend()};
}

ColumnarError conversion_error(__int128 value) {
  return ColumnarError::rle_decode(i128_to_string(value) + " cannot be safely converted from i128");
}

ColumnarError leb128_fault(leb128::Leb128Error error) {
  // The two sides have separate error enums; every fault other than an early end of input becomes
  // VarintOverflow.
  return ColumnarError::serialize(error == leb128::Leb128Error::UnexpectedEnd
                                      ? compact::CompactError::UnexpectedEnd
                                      : compact::CompactError::VarintOverflow);
}

ColumnarError end_of_input_fault() {
  return ColumnarError::serialize(compact::CompactError::UnexpectedEnd);
}

std::expected<std::uint16_t, ColumnarError> RleValue<std::uint16_t>::read(ByteSpan& in) {
  ByteSpan probe = in;
  auto v = leb128::read_u32(probe);
  if (!v) return std::unexpected(leb128_fault(v.error()));
  // The number is read as 32 bits wide, so a value such as 65536 parses and has to be refused here
  // rather than truncated to 0 by the cast.
  if (*v > 0xFFFF) return std::unexpected(leb128_fault(leb128::Leb128Error::Overflow));
  in = probe;
  return static_cast<std::uint16_t>(*v);
}

std::string take_short_message(std::size_t n) {
  return fmt::format("The elements of decoder is less than n({})", n);
}

// Differs from take_short_message only by the space before the parenthesis, so the two texts
// cannot be merged without changing a message.
std::string take_short_message_dod(std::size_t n) {
  return fmt::format("The elements of decoder is less than n ({})", n);
}

// ---------------------------------------------------------------------------------------------
// Boolean RLE

void BoolRleEncoder::append(bool value) {
  if (value == current_) {
    ++count_;
    return;
  }
  // Closes the run of the old value. The count starts at 0 for false, so true, true, false writes
  // 0, 2, 1: an empty false run, two true, one false.
  leb128::write_unsigned(out_, count_);
  current_ = value;
  count_ = 1;
}

std::vector<std::uint8_t> BoolRleEncoder::finish() {
  // The count is 0 only when nothing was appended, which keeps an empty column at no bytes.
  if (count_ > 0) leb128::write_unsigned(out_, count_);
  current_ = false;
  count_ = 0;
  return std::move(out_);
}

std::expected<std::optional<bool>, ColumnarError> BoolRleDecoder::next() {
  if (error_) return std::unexpected(*error_);
  // Each pass reads at least one byte, so a run of zero lengths ends with the input.
  while (left_in_run_ == 0) {
    auto length = leb128::read_u64(in_);
    // A length that cannot be read ends the column instead of failing it, and no error is stored.
    if (!length) return std::optional<bool>{};
    if (*length > static_cast<std::uint64_t>(MAX_RLE_COUNT)) {
      error_ =
          ColumnarError::rle_decode(fmt::format("decode Rle count is too large : {}", *length));
      return std::unexpected(*error_);
    }
    // Flipping happens even for a zero length, which is how a column starting with true skips its
    // empty false run. For 0, 2, 1 the value goes false, true, false while 0, 2 and 1 rows are
    // handed out.
    current_ = !current_;
    left_in_run_ = *length;
  }
  --left_in_run_;
  return std::optional<bool>{current_};
}

// ---------------------------------------------------------------------------------------------
// Delta-of-delta

void DeltaOfDeltaEncoder::push_bits(std::uint64_t bits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    // A new zero byte is opened exactly when the previous one is full, so back() below is the byte
    // being filled. Pushing 0b110 as 3 bits into an empty stream leaves 0b11000000.
    if (bit_count_ % 8 == 0) stream_.push_back(0);
    if ((bits >> i) & 1) stream_.back() |= static_cast<std::uint8_t>(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
}

std::expected<void, ColumnarError> DeltaOfDeltaEncoder::append(std::int64_t value) {
  if (!head_) {
    head_ = value;
    previous_ = value;
    return {};
  }
  std::int64_t delta, delta_of_delta;
  // Both overflow checks come before any member changes, so a refused value leaves the encoder
  // able to go on from the last accepted one.
  if (__builtin_sub_overflow(value, previous_, &delta)) {
    return std::unexpected(ColumnarError::rle_encode("delta overflow 64 bits"));
  }
  if (__builtin_sub_overflow(delta, previous_delta_, &delta_of_delta)) {
    return std::unexpected(ColumnarError::rle_encode("delta of delta overflow 64 bits"));
  }
  previous_ = value;
  previous_delta_ = delta;
  if (delta_of_delta == 0) {
    // Evenly spaced values cost one bit each. For 10, 20, 30 the head is 10, then dd = 10 takes 9
    // bits (prefix 10, payload 73), then dd = 0 takes this single bit.
    push_bits(0, 1);
    return {};
  }
  for (const DodCode& code : kDodCodes) {
    if (delta_of_delta >= code.low && delta_of_delta <= code.high) {
      push_bits(code.prefix, code.prefix_bits);
      push_bits(static_cast<std::uint64_t>(delta_of_delta - code.low), code.payload_bits);
      return {};
    }
  }
  // The wide code stores dd unshifted, so its 64 bits are the two's complement pattern the reader
  // casts back.
  push_bits(kDodWidePrefix, 5);
  push_bits(static_cast<std::uint64_t>(delta_of_delta), 64);
  return {};
}

std::vector<std::uint8_t> DeltaOfDeltaEncoder::finish() {
  std::vector<std::uint8_t> out;
  // The 12 covers the option byte, at most 10 bytes of zigzag head and the valid-bits byte.
  out.reserve(12 + stream_.size());
  if (head_) {
    out.push_back(1);
    leb128::write_zigzag64(out, *head_);
  } else {
    out.push_back(0);
  }
  const std::uint64_t tail = bit_count_ % 8;
  // A full last byte is recorded as 8, since 0 is kept for an empty stream. The 10 bits of the 10,
  // 20, 30 example occupy two bytes and record 2.
  out.push_back(static_cast<std::uint8_t>(bit_count_ == 0 ? 0 : tail == 0 ? 8 : tail));
  out.insert(out.end(), stream_.begin(), stream_.end());
  *this = DeltaOfDeltaEncoder{};
  return out;
}

std::expected<void, ColumnarError> DeltaOfDeltaReader::open() {
  if (error_) return std::unexpected(*error_);
  if (opened_) return {};
  // Set before parsing, so the header is consumed at most once even when it turns out to be
  // faulty.
  opened_ = true;
  auto opened = parse_header();
  if (!opened) {
    // A failed header leaves no head, no bits and an empty rest(), and the stored error answers
    // later calls.
    head_.reset();
    in_ = {};
    available_bits_ = bit_pos_ = 0;
    error_ = opened.error();
  }
  return opened;
}

std::expected<void, ColumnarError> DeltaOfDeltaReader::parse_header() {
  if (in_.empty()) return std::unexpected(end_of_input_fault());
  const std::uint8_t tag = in_.front();
  in_ = in_.subspan(1);
  if (tag > 1)
    return std::unexpected(ColumnarError::serialize(compact::CompactError::InvalidOption));
  if (tag == 1) {
    auto head = leb128::read_zigzag64(in_);
    if (!head) return std::unexpected(leb128_fault(head.error()));
    head_ = *head;
    // The first difference is added to the head; previous_delta_ stays 0, matching the writer's
    // state after its first value.
    previous_ = *head;
  }
  // The valid-bits byte is required after either tag, so an empty column still takes two bytes.
  if (in_.empty()) return std::unexpected(invalid_dod_input());
  const std::uint8_t valid_bits = in_.front();
  in_ = in_.subspan(1);
  if (valid_bits > 8) return std::unexpected(invalid_dod_input());
  const std::uint64_t total = std::uint64_t{in_.size()} * 8;
  const std::uint64_t unused = 8 - valid_bits;
  // Without stream bytes the subtraction would wrap around, so the result is held at 0. Two bytes
  // with 2 valid bits give 16 - 6 = 10.
  available_bits_ = total > unused ? total - unused : 0;
  return {};
}

std::expected<std::uint64_t, ColumnarError> DeltaOfDeltaReader::read_bits(int count) {
  // bit_pos_ never passes available_bits_ because this check precedes every advance, so the
  // unsigned difference cannot wrap and in_ is not indexed past its end.
  if (available_bits_ - bit_pos_ < static_cast<std::uint64_t>(count)) {
    return std::unexpected(
        ColumnarError::rle_decode("DeltaOfDelta code runs past the end of the input"));
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < count; ++i, ++bit_pos_) {
    const std::uint8_t byte = in_[bit_pos_ / 8];
    bits = (bits << 1) | ((byte >> (7 - bit_pos_ % 8)) & 1);
  }
  return bits;
}

std::expected<std::optional<std::int64_t>, ColumnarError> DeltaOfDeltaReader::next() {
  if (auto opened = open(); !opened) return std::unexpected(opened.error());
  if (error_) return std::unexpected(*error_);
  if (!head_) return std::optional<std::int64_t>{};
  if (!head_given_) {
    head_given_ = true;
    return std::optional<std::int64_t>{*head_};
  }
  // Running out of bits is a normal end only here, between codes; inside a code read_bits turns it
  // into a fault.
  if (bit_pos_ >= available_bits_) return std::optional<std::int64_t>{};

  auto fail =
      [this](ColumnarError error) -> std::expected<std::optional<std::int64_t>, ColumnarError> {
    error_ = std::move(error);
    return std::unexpected(*error_);
  };
  auto first = read_bits(1);
  if (!first) return fail(first.error());
  std::int64_t delta_of_delta = 0;
  if (*first == 1) {
    bool decoded = false;
    // The leading 1 is already read, and a 0 bit ends the prefix at the current entry. Bits 1, 1,
    // 0 stop at the second entry and read a 9-bit payload, from which adding low (-255) recovers
    // dd.
    for (const DodCode& code : kDodCodes) {
      auto bit = read_bits(1);
      if (!bit) return fail(bit.error());
      if (*bit == 0) {
        auto payload = read_bits(code.payload_bits);
        if (!payload) return fail(payload.error());
        delta_of_delta = static_cast<std::int64_t>(*payload) + code.low;
        decoded = true;
        break;
      }
    }
    // Four more 1 bits after the first make the prefix 11111, the wide code.
    if (!decoded) {
      auto payload = read_bits(64);
      if (!payload) return fail(payload.error());
      delta_of_delta = static_cast<std::int64_t>(*payload);
    }
  }
  std::int64_t delta, value;
  // Input bytes can encode sums that the writer would have refused, so both additions are checked
  // before the running state is updated.
  if (__builtin_add_overflow(previous_delta_, delta_of_delta, &delta)) {
    return fail(ColumnarError::rle_decode("delta of delta overflow 64 bits"));
  }
  if (__builtin_add_overflow(previous_, delta, &value)) {
    return fail(ColumnarError::rle_decode("delta overflow 64 bits"));
  }
  previous_delta_ = delta;
  previous_ = value;
  return std::optional<std::int64_t>{value};
}

ByteSpan DeltaOfDeltaReader::rest() const {
  if (!opened_) return in_;
  // Rounds up to a whole byte, because a following column starts on a byte boundary: after 10 bits
  // read, two bytes are skipped.
  return in_.subspan(std::min<std::size_t>(in_.size(), (bit_pos_ + 7) / 8));
}

// ---------------------------------------------------------------------------------------------
// Block framing

void write_field_count(std::vector<std::uint8_t>& out, std::uint64_t fields) {
  leb128::write_unsigned(out, fields);
}

void write_byte_string(std::vector<std::uint8_t>& out, ByteSpan bytes) {
  leb128::write_unsigned(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_table(std::vector<std::uint8_t>& out,
                 std::span<const std::vector<std::uint8_t>> columns) {
  // Columns {1, 2} and {} become the bytes 2, 2, 1, 2, 0: the count, then each length with its
  // bytes.
  leb128::write_unsigned(out, columns.size());
  for (const auto& column : columns) write_byte_string(out, column);
}

std::expected<std::uint64_t, ColumnarError> read_field_count(ByteSpan& in,
                                                             std::size_t known_fields) {
  ByteSpan probe = in;
  auto fields = leb128::read_u64(probe);
  if (!fields) return std::unexpected(leb128_fault(fields.error()));
  // A larger count is accepted and returned, so the caller can tell that further fields were
  // announced.
  if (*fields < known_fields) {
    return std::unexpected(ColumnarError::serialize(
        fmt::format("record has {} fields, expected at least {}", *fields, known_fields)));
  }
  in = probe;
  return *fields;
}

std::expected<ByteSpan, ColumnarError> read_byte_string(ByteSpan& in) {
  ByteSpan probe = in;
  auto length = leb128::read_u64(probe);
  if (!length) return std::unexpected(leb128_fault(length.error()));
  // Must precede first and subspan, whose behaviour is undefined for a length beyond the span.
  if (*length > probe.size()) {
    return std::unexpected(ColumnarError::serialize(compact::CompactError::LengthPastEnd));
  }
  const ByteSpan bytes = probe.first(*length);
  in = probe.subspan(*length);
  return bytes;
}

std::expected<std::vector<ByteSpan>, ColumnarError> read_table(ByteSpan& in,
                                                               std::size_t known_columns) {
  ByteSpan probe = in;
  auto count = leb128::read_u64(probe);
  if (!count) return std::unexpected(leb128_fault(count.error()));
  if (*count < known_columns) {
    return std::unexpected(ColumnarError::serialize(
        fmt::format("table has {} columns, expected at least {}", *count, known_columns)));
  }
  std::vector<ByteSpan> columns;
  // Every column takes at least its length byte.
  columns.reserve(std::min<std::uint64_t>(*count, probe.size()));
  // Goes through every announced column, including those beyond known_columns, so that the
  // position stored back lies after the whole table.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto column = read_byte_string(probe);
    if (!column) return std::unexpected(column.error());
    columns.push_back(*column);
  }
  in = probe;
  return columns;
}

void report_column_error(const ColumnarError& error) {
  const std::string line = fmt::format("Column Deserialize Error: {:?}\n", error);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zorl_common::columnar
