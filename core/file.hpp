#pragma once

// The ".quenna.json" document file. `FileError`: why a document file could not be read.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error_text.hpp"
#include "core/json.hpp"

namespace quenna::file {

class FileError {
 public:
  // The text has no "format": "quenna".
  struct NotQuenna {};
  // The file's "version" is one this reader does not take.
  struct Version {
    std::uint32_t version = 0;
  };
  // A checkpoint's time lies outside what a date-time can hold.
  struct CheckpointTime {
    std::int64_t timestamp = 0;
  };
  // The JSON reader refused the text or a record in it.
  struct Json {
    json::Error error;
  };

  // Cases in this order.
  using Variant = std::variant<NotQuenna, Version, CheckpointTime, Json>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> FileError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Writes the case's fixed text; numbers in decimal, the JSON error by its own text.
  fmt::appender write(fmt::appender out) const;
  std::string message() const { return error_text::message_of(*this); }

 private:
  Variant value_;
};

}  // namespace quenna::file

template <>
struct fmt::formatter<quenna::file::FileError>
    : quenna::error_text::Formatter<quenna::file::FileError> {};
