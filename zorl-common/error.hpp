#pragma once

// The engine's error values.
//
// `ColumnarError`: a failure of the columnar serialisation (column framing, run-length and
// delta encodings, and the compact forms beneath them). It has nine kinds; `message()` is its
// display text.

#include <cstdint>
#include <string>
#include <string_view>

#include "zorl-common/debug_format.hpp"

namespace zorl_common::error {

// The nine kinds of columnar failure, in their fixed order.
enum class ColumnarErrorKind : std::uint8_t {
  Serialize,        // a fault of the compact forms; the text is the serialiser's own
  ColumnarEncode,   // "`{}` during columnar encoding"
  ColumnarDecode,   // "`{}` during columnar decoding"
  RleEncode,        // "`{}` during rle encoding"
  RleDecode,        // "`{}` during rle decoding"
  InvalidStrategy,  // "invalid strategy code `{}`"
  Io,               // "io error: {}"
  Overflow,         // "overflow error"
  Unknown,          // "unknown data store error"
};

// A columnar failure: its kind and the fault's own text (the serialiser's message, the encoder
// or decoder fault, the strategy code in decimal, the io error; empty for Overflow and Unknown).
struct ColumnarError {
  ColumnarErrorKind kind = ColumnarErrorKind::Unknown;
  std::string text;

  static ColumnarError serialize(std::string text) {
    return {ColumnarErrorKind::Serialize, std::move(text)};
  }
  static ColumnarError columnar_encode(std::string text) {
    return {ColumnarErrorKind::ColumnarEncode, std::move(text)};
  }
  static ColumnarError columnar_decode(std::string text) {
    return {ColumnarErrorKind::ColumnarDecode, std::move(text)};
  }
  static ColumnarError rle_encode(std::string text) {
    return {ColumnarErrorKind::RleEncode, std::move(text)};
  }
  static ColumnarError rle_decode(std::string text) {
    return {ColumnarErrorKind::RleDecode, std::move(text)};
  }
  static ColumnarError invalid_strategy(std::uint8_t code);
  static ColumnarError io(std::string text) { return {ColumnarErrorKind::Io, std::move(text)}; }
  static ColumnarError overflow() { return {ColumnarErrorKind::Overflow, {}}; }
  static ColumnarError unknown() { return {ColumnarErrorKind::Unknown, {}}; }

  // The display text, e.g. "`Invalid count` during rle decoding".
  std::string message() const;

  friend bool operator==(const ColumnarError&, const ColumnarError&) = default;
};

// Display is `message()`; debug is the kind's name with the text, e.g.
// RleDecodeError("Invalid count").
void fmt_display(std::string& out, const ColumnarError& v);
void fmt_debug(std::string& out, const ColumnarError& v, bool alternate);

}  // namespace zorl_common::error

namespace zorl_common {
using error::ColumnarError;
using error::ColumnarErrorKind;
}  // namespace zorl_common

template <>
struct fmt::formatter<zorl_common::error::ColumnarError>
    : zorl_common::debug_format::Formatter<zorl_common::error::ColumnarError> {};
