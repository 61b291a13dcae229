#pragma once

// The column codec: columnar blocks and the four column encodings that container state blobs
// and change blocks keep their rows in. The bytes reach files and peers, so they are fixed.
//
// Numbers. ULEB128 and zigzag as in zorl-common/leb128.hpp. A signed 128-bit number is
// zigzag-mapped over 128 bits, then ULEB128 (at most 19 bytes, the nineteenth below 4).
//
// Block framing. A record is its field count (ULEB128) followed by its fields in declared
// order. A field holding rows stored by column (a table) is its column count k (ULEB128), then
// k columns, each a compact byte string (ULEB128 byte length, then the bytes), one per field of
// the rows, in field order; every column holds one value per row. A table of no rows still
// writes every column, each as an empty byte string. Other fields are in their compact form.
// A reader refuses a record announcing fewer fields than it reads and a table announcing fewer
// columns than it reads; it does not read further fields, and it skips further columns.
//
// RLE column (values of one type T). A series of runs, nothing before the first or after the
// last. A run opens with a count n (zigzag ULEB128 of a signed 64-bit number):
//   n > 0: one value follows, standing for n equal rows (the writer never writes n = 1);
//   n < 0: -n values follow, one per row;
//   n = 0 never occurs.
// Values: u8 as the raw byte; u16, u32 and u64 as ULEB128; i32 and i64 zigzag; i128 (inside
// delta RLE) zigzag over 128 bits. The writer makes a repeat run of every two or more equal
// neighbours; a literal run never holds two equal neighbours. A reader refuses n = 0 ("Invalid
// count") and |n| > 1,000,000,000 ("decode Rle count is too large : {n}"). The end of the bytes
// between runs ends the column; the end inside a run is a fault.
//
// Delta RLE column (u32, i32, u64 or i64 rows). The RLE column of the i128 differences
// v[i] - v[i-1], with v[-1] = 0. The reader sums the differences from 0, saturating at the i128
// bounds, and refuses a sum outside the row type ("{sum} cannot be safely converted from i128").
//
// Boolean RLE column. ULEB128 run lengths of alternating values, the first run counting false
// values (so a column starting with true starts with 0); the writer writes no other zero run,
// and an empty column is no bytes. A reader flips the value at every run length it reads, so a
// zero length only flips; it refuses a length above 1,000,000,000, and the column ends where
// no run length can be read (end of input or a malformed number).
//
// Delta-of-delta column (i64 rows; also u32 and i32 rows, widened).
//   1. Head: byte 0 for an empty column; otherwise byte 1 and the first value, zigzag ULEB128.
//   2. One byte: the number of valid bits in the last byte of the bit stream, 1 to 8; 0 when
//      the stream is empty (fewer than two values).
//   3. The bit stream, packed from the most significant bit of each byte down; unused low bits
//      of the last byte are 0.
// Every value after the first appends one code, with d = v - previous value and
// dd = d - previous d (0 before the second value), payloads most significant bit first:
//   dd = 0                        0      no payload
//   -63 <= dd <= 64               10     7 bits: dd + 63
//   -255 <= dd <= 256             110    9 bits: dd + 255
//   -2047 <= dd <= 2048           1110   12 bits: dd + 2047
//   -1048575 <= dd <= 1048576     11110  21 bits: dd + 1048575
//   otherwise                     11111  64 bits: dd in two's complement
// A reader counts as available the bits after its position less the unused low bits of the
// last input byte; the column ends when no bit is left where a code would start. It refuses a
// missing valid-bits byte or one above 8 ("Invalid DeltaOfDelta input"), a code running past
// the available bits, and values outside 64 bits or the row type.
//
// Readers hand out values one at a time from borrowed bytes. `take(n)` reads exactly n values
// and answers the bytes after those it used, so columns can stand back to back: RLE and delta
// RLE end after the n-th value's bytes (a repeat run's count and value together), boolean RLE
// after the run length supplying the n-th value, delta-of-delta after the byte holding the
// last bit of the n-th code (right after the valid-bits byte when no code was read).
//
// Errors are `ColumnarError`s: faults of the column encodings are of the rle-decoding kind
// (rle-encoding for the delta-of-delta writer's overflow); faults of the compact forms beneath
// them (input ending inside a value, a malformed ULEB128, a short record or table, a byte
// string past the end) are of the serialize kind. A reader that failed keeps answering its
// error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorl-common/error.hpp"
#include "zorl-common/leb128.hpp"

namespace zorl_common::columnar {

using ByteSpan = std::span<const std::uint8_t>;

// The largest run a reader accepts, in either direction.
inline constexpr std::int64_t MAX_RLE_COUNT = 1'000'000'000;

// The i128 bounds (std::numeric_limits knows no __int128 in strict standard mode).
inline constexpr __int128 I128_MAX = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
inline constexpr __int128 I128_MIN = -I128_MAX - 1;

// The decimal text of a 128-bit number (fmt has no i128 on every platform).
std::string i128_to_string(__int128 value);

// The fault "{value} cannot be safely converted from i128".
ColumnarError conversion_error(__int128 value);

// `value` as T, or the conversion fault.
template <typename T>
std::expected<T, ColumnarError> convert_from_i128(__int128 value) {
  if (value < static_cast<__int128>(std::numeric_limits<T>::min()) ||
      value > static_cast<__int128>(std::numeric_limits<T>::max())) {
    return std::unexpected(conversion_error(value));
  }
  return static_cast<T>(value);
}

// The serialize-kind fault for a failed ULEB128 read.
ColumnarError leb128_fault(leb128::Leb128Error error);
// The serialize-kind fault for input that ends inside a value.
ColumnarError end_of_input_fault();

// How a value of type T is written inside an RLE column.
template <typename T>
struct RleValue;

template <>
struct RleValue<std::uint8_t> {
  static void write(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
  static std::expected<std::uint8_t, ColumnarError> read(ByteSpan& in) {
    if (in.empty()) return std::unexpected(end_of_input_fault());
    const std::uint8_t v = in.front();
    in = in.subspan(1);
    return v;
  }
};

template <>
struct RleValue<std::uint16_t> {
  static void write(std::vector<std::uint8_t>& out, std::uint16_t v) {
    leb128::write_unsigned(out, v);
  }
  static std::expected<std::uint16_t, ColumnarError> read(ByteSpan& in);
};

template <>
struct RleValue<std::uint32_t> {
  static void write(std::vector<std::uint8_t>& out, std::uint32_t v) {
    leb128::write_unsigned(out, v);
  }
  static std::expected<std::uint32_t, ColumnarError> read(ByteSpan& in) {
    auto v = leb128::read_u32(in);
    if (!v) return std::unexpected(leb128_fault(v.error()));
    return *v;
  }
};

template <>
struct RleValue<std::uint64_t> {
  static void write(std::vector<std::uint8_t>& out, std::uint64_t v) {
    leb128::write_unsigned(out, v);
  }
  static std::expected<std::uint64_t, ColumnarError> read(ByteSpan& in) {
    auto v = leb128::read_u64(in);
    if (!v) return std::unexpected(leb128_fault(v.error()));
    return *v;
  }
};

template <>
struct RleValue<std::int32_t> {
  static void write(std::vector<std::uint8_t>& out, std::int32_t v) {
    leb128::write_zigzag32(out, v);
  }
  static std::expected<std::int32_t, ColumnarError> read(ByteSpan& in) {
    auto v = leb128::read_zigzag32(in);
    if (!v) return std::unexpected(leb128_fault(v.error()));
    return *v;
  }
};

template <>
struct RleValue<std::int64_t> {
  static void write(std::vector<std::uint8_t>& out, std::int64_t v) {
    leb128::write_zigzag64(out, v);
  }
  static std::expected<std::int64_t, ColumnarError> read(ByteSpan& in) {
    auto v = leb128::read_zigzag64(in);
    if (!v) return std::unexpected(leb128_fault(v.error()));
    return *v;
  }
};

template <>
struct RleValue<__int128> {
  static void write(std::vector<std::uint8_t>& out, __int128 v) { leb128::write_zigzag128(out, v); }
  static std::expected<__int128, ColumnarError> read(ByteSpan& in) {
    auto v = leb128::read_zigzag128(in);
    if (!v) return std::unexpected(leb128_fault(v.error()));
    return *v;
  }
};

// The values a `take(n)` read and the bytes after those it used.
template <typename T>
struct Taken {
  std::vector<T> values;
  ByteSpan rest;
};

// Reads exactly `n` values from `decoder`; fails with `short_message` (n in place of the
// braces) when the column ends first.
template <typename Decoder>
std::expected<Taken<typename Decoder::value_type>, ColumnarError> take_from(
    Decoder& decoder, std::size_t n, std::string (*short_message)(std::size_t));

std::string take_short_message(std::size_t n);      // "The elements of decoder is less than n({})"
std::string take_short_message_dod(std::size_t n);  // "... n ({})" for delta-of-delta

// ---------------------------------------------------------------------------------------------
// RLE

// Builds an RLE column. Writing into memory cannot fail.
template <typename T>
class RleEncoder {
 public:
  void append(T value);
  // The column's bytes; the encoder is spent afterwards.
  std::vector<std::uint8_t> finish();

 private:
  enum class State : std::uint8_t { Empty, Single, Run, Literal };

  void write_count(std::int64_t count) { leb128::write_zigzag64(out_, count); }
  void write_literal();  // writes `literal_` as one literal run and clears it

  State state_ = State::Empty;
  T last_{};                // Single: the value; Run: the repeated value; Literal: the last seen
  std::int64_t run_ = 0;    // Run: the number of copies so far
  std::vector<T> literal_;  // Literal: the values before `last_`, not yet written
  std::vector<std::uint8_t> out_;
};

// Reads an RLE column of T from borrowed bytes.
template <typename T>
class RleDecoder {
 public:
  using value_type = T;

  explicit RleDecoder(ByteSpan bytes) : in_(bytes) {}

  // The next value, none at the end of the column, or the fault.
  std::expected<std::optional<T>, ColumnarError> next();
  // Exactly n values and the bytes after them.
  std::expected<Taken<T>, ColumnarError> take(std::size_t n) {
    return take_from(*this, n, &take_short_message);
  }
  // The bytes not yet read.
  ByteSpan rest() const { return in_; }

 private:
  std::expected<std::optional<T>, ColumnarError> fail(ColumnarError error) {
    error_ = std::move(error);
    return std::unexpected(*error_);
  }

  ByteSpan in_;
  std::optional<ColumnarError> error_;
  std::int64_t left_in_run_ = 0;
  bool literal_ = false;
  T repeated_{};
};

// ---------------------------------------------------------------------------------------------
// Delta RLE

template <typename T>
concept DeltaRow = std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>;

// Builds a delta RLE column of T.
template <DeltaRow T>
class DeltaRleEncoder {
 public:
  // Differences of values of at most 64 bits always fit in i128, so nothing saturates here.
  void append(T value) {
    rle_.append(static_cast<__int128>(value) - static_cast<__int128>(previous_));
    previous_ = value;
  }
  std::vector<std::uint8_t> finish() { return rle_.finish(); }

 private:
  T previous_ = 0;
  RleEncoder<__int128> rle_;
};

// Reads a delta RLE column of T.
template <DeltaRow T>
class DeltaRleDecoder {
 public:
  using value_type = T;

  explicit DeltaRleDecoder(ByteSpan bytes) : rle_(bytes) {}

  std::expected<std::optional<T>, ColumnarError> next();
  std::expected<Taken<T>, ColumnarError> take(std::size_t n) {
    return take_from(*this, n, &take_short_message);
  }
  ByteSpan rest() const { return rle_.rest(); }

 private:
  RleDecoder<__int128> rle_;
  __int128 sum_ = 0;
  std::optional<ColumnarError> error_;
};

// ---------------------------------------------------------------------------------------------
// Boolean RLE

class BoolRleEncoder {
 public:
  void append(bool value);
  std::vector<std::uint8_t> finish();

 private:
  bool current_ = false;
  std::uint64_t count_ = 0;
  std::vector<std::uint8_t> out_;
};

class BoolRleDecoder {
 public:
  using value_type = bool;

  explicit BoolRleDecoder(ByteSpan bytes) : in_(bytes) {}

  std::expected<std::optional<bool>, ColumnarError> next();
  std::expected<Taken<bool>, ColumnarError> take(std::size_t n) {
    return take_from(*this, n, &take_short_message);
  }
  ByteSpan rest() const { return in_; }

 private:
  ByteSpan in_;
  std::optional<ColumnarError> error_;
  bool current_ = true;  // flipped by the first run length, so the first run counts false
  std::uint64_t left_in_run_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Delta-of-delta

// Builds a delta-of-delta column of signed 64-bit values.
class DeltaOfDeltaEncoder {
 public:
  // Fails (rle-encoding kind) when a difference or second difference overflows 64 bits; the
  // column is then unchanged.
  std::expected<void, ColumnarError> append(std::int64_t value);
  std::vector<std::uint8_t> finish();

 private:
  void push_bits(std::uint64_t bits, int count);

  std::optional<std::int64_t> head_;
  std::int64_t previous_ = 0;
  std::int64_t previous_delta_ = 0;
  std::vector<std::uint8_t> stream_;
  std::uint64_t bit_count_ = 0;
};

// The row-type-independent part of the delta-of-delta reader: values as i64.
class DeltaOfDeltaReader {
 public:
  explicit DeltaOfDeltaReader(ByteSpan bytes) : in_(bytes) {}

  std::expected<std::optional<std::int64_t>, ColumnarError> next();
  // Reads the head and the valid-bits byte if not yet done (so `rest` starts after them).
  std::expected<void, ColumnarError> open();
  ByteSpan rest() const;

 private:
  std::expected<void, ColumnarError> parse_header();
  std::expected<std::uint64_t, ColumnarError> read_bits(int count);

  ByteSpan in_;  // before opening: the whole input; after: the bit stream
  bool opened_ = false;
  std::optional<ColumnarError> error_;
  std::optional<std::int64_t> head_;
  bool head_given_ = false;
  std::uint64_t available_bits_ = 0;
  std::uint64_t bit_pos_ = 0;
  std::int64_t previous_ = 0;
  std::int64_t previous_delta_ = 0;
};

// Reads a delta-of-delta column of T (i64, or u32/i32 rows widened when written).
template <typename T>
class DeltaOfDeltaDecoder {
 public:
  using value_type = T;

  explicit DeltaOfDeltaDecoder(ByteSpan bytes) : reader_(bytes) {}

  std::expected<std::optional<T>, ColumnarError> next() {
    if (error_) return std::unexpected(*error_);
    auto v = reader_.next();
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<T>{};
    auto converted = convert_from_i128<T>(**v);
    if (!converted) {
      error_ = converted.error();
      return std::unexpected(*error_);
    }
    return std::optional<T>{*converted};
  }
  std::expected<Taken<T>, ColumnarError> take(std::size_t n) {
    if (auto opened = reader_.open(); !opened) return std::unexpected(opened.error());
    return take_from(*this, n, &take_short_message_dod);
  }
  ByteSpan rest() const { return reader_.rest(); }

 private:
  DeltaOfDeltaReader reader_;
  std::optional<ColumnarError> error_;
};

// ---------------------------------------------------------------------------------------------
// Block framing

// Appends a record's field count.
void write_field_count(std::vector<std::uint8_t>& out, std::uint64_t fields);
// Appends a compact byte string: ULEB128 length, then the bytes.
void write_byte_string(std::vector<std::uint8_t>& out, ByteSpan bytes);
// Appends a table: the column count, then each column as a byte string.
void write_table(std::vector<std::uint8_t>& out,
                 std::span<const std::vector<std::uint8_t>> columns);

// Reads a record's field count from the front of `in`; refuses fewer than `known_fields`.
std::expected<std::uint64_t, ColumnarError> read_field_count(ByteSpan& in,
                                                             std::size_t known_fields);
// Reads a compact byte string from the front of `in`; the answer borrows from `in`.
std::expected<ByteSpan, ColumnarError> read_byte_string(ByteSpan& in);
// Reads a table from the front of `in`: every column it announces (at least `known_columns`),
// each borrowing from `in`.
std::expected<std::vector<ByteSpan>, ColumnarError> read_table(ByteSpan& in,
                                                               std::size_t known_columns);

// Reports a column that failed in an eager read: "Column Deserialize Error: " and the error's
// debug form, on standard error.
void report_column_error(const ColumnarError& error);

// Decodes a column eagerly with `Decoder`, stopping after `cap` values (a run can claim a
// billion values in a few bytes, so a caller that knows how many can be honest bounds it); a
// fault is reported on standard error too.
template <typename Decoder>
std::expected<std::vector<typename Decoder::value_type>, ColumnarError> decode_column(
    ByteSpan bytes, std::size_t cap = std::numeric_limits<std::size_t>::max()) {
  Decoder decoder(bytes);
  std::vector<typename Decoder::value_type> out;
  while (out.size() < cap) {
    auto v = decoder.next();
    if (!v) {
      report_column_error(v.error());
      return std::unexpected(v.error());
    }
    if (!*v) break;
    out.push_back(**v);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Template definitions

template <typename Decoder>
std::expected<Taken<typename Decoder::value_type>, ColumnarError> take_from(
    Decoder& decoder, std::size_t n, std::string (*short_message)(std::size_t)) {
  Taken<typename Decoder::value_type> taken;
  // n may come from outside bytes: grow as values arrive instead of trusting it.
  taken.values.reserve(std::min<std::size_t>(n, 1024));
  for (std::size_t i = 0; i < n; ++i) {
    auto v = decoder.next();
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(ColumnarError::rle_decode(short_message(n)));
    taken.values.push_back(**v);
  }
  taken.rest = decoder.rest();
  return taken;
}

template <typename T>
void RleEncoder<T>::append(T value) {
  switch (state_) {
    case State::Empty:
      last_ = value;
      state_ = State::Single;
      return;
    case State::Single:
      if (value == last_) {
        run_ = 2;
        state_ = State::Run;
      } else {
        literal_.push_back(last_);
        last_ = value;
        state_ = State::Literal;
      }
      return;
    case State::Run:
      if (value == last_) {
        ++run_;
        return;
      }
      write_count(run_);
      RleValue<T>::write(out_, last_);
      last_ = value;
      state_ = State::Single;
      return;
    case State::Literal:
      if (value == last_) {
        write_literal();
        run_ = 2;
        state_ = State::Run;
      } else {
        literal_.push_back(last_);
        last_ = value;
      }
      return;
  }
}

template <typename T>
void RleEncoder<T>::write_literal() {
  write_count(-static_cast<std::int64_t>(literal_.size()));
  for (const T& v : literal_) RleValue<T>::write(out_, v);
  literal_.clear();
}

template <typename T>
std::vector<std::uint8_t> RleEncoder<T>::finish() {
  switch (state_) {
    case State::Empty:
      break;
    case State::Single:  // a literal run of one, never a repeat run of one
      write_count(-1);
      RleValue<T>::write(out_, last_);
      break;
    case State::Run:
      write_count(run_);
      RleValue<T>::write(out_, last_);
      break;
    case State::Literal:
      literal_.push_back(last_);
      write_literal();
      break;
  }
  state_ = State::Empty;
  return std::move(out_);
}

template <typename T>
std::expected<std::optional<T>, ColumnarError> RleDecoder<T>::next() {
  if (error_) return std::unexpected(*error_);
  if (left_in_run_ == 0) {
    if (in_.empty()) return std::optional<T>{};
    auto count = leb128::read_zigzag64(in_);
    if (!count) return fail(leb128_fault(count.error()));
    if (*count == 0) return fail(ColumnarError::rle_decode("Invalid count"));
    if (*count > MAX_RLE_COUNT || *count < -MAX_RLE_COUNT) {
      return fail(ColumnarError::rle_decode(std::string("decode Rle count is too large : ") +
                                            std::to_string(*count)));
    }
    literal_ = *count < 0;
    left_in_run_ = literal_ ? -*count : *count;
    if (!literal_) {
      auto v = RleValue<T>::read(in_);
      if (!v) return fail(v.error());
      repeated_ = *v;
    }
  }
  --left_in_run_;
  if (!literal_) return std::optional<T>{repeated_};
  auto v = RleValue<T>::read(in_);
  if (!v) return fail(v.error());
  return std::optional<T>{*v};
}

template <DeltaRow T>
std::expected<std::optional<T>, ColumnarError> DeltaRleDecoder<T>::next() {
  if (error_) return std::unexpected(*error_);
  auto d = rle_.next();
  if (!d) return std::unexpected(d.error());
  if (!*d) return std::optional<T>{};
  __int128 sum;
  if (__builtin_add_overflow(sum_, **d, &sum)) {
    sum = **d > 0 ? I128_MAX : I128_MIN;
  }
  sum_ = sum;
  auto v = convert_from_i128<T>(sum_);
  if (!v) {
    error_ = v.error();
    return std::unexpected(v.error());
  }
  return std::optional<T>{*v};
}

}  // namespace zorl_common::columnar
