#pragma once

// The ".quenna" document bundle. `BundleError`: why a bundle could not be read or written.

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error_text.hpp"
#include "core/file.hpp"
#include "core/validate.hpp"
#include "core/zip.hpp"

namespace quenna::bundle {

// The bundle member that holds the document; a bundle without it is no bundle.
inline constexpr std::string_view kDocumentMember = "quenna.json";

class BundleError {
 public:
  // The bundle lacks its document member; the text always names `kDocumentMember`.
  struct Missing {};
  // The ZIP container could not be read.
  struct Container {
    zip::ReadError error;
  };
  // The document member could not be read.
  struct File {
    file::FileError error;
  };
  // The operating system failed a read or a write.
  struct Io {
    std::error_code error;
  };
  // The document read has these problems (never empty).
  struct Invalid {
    std::vector<validate::ValidationProblem> problems;
  };
  // The history member is of an older form; `text` says what was found.
  struct History {
    std::string text;
  };

  // Cases in this order.
  using Variant = std::variant<Missing, Container, File, Io, Invalid, History>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> BundleError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Writes the case's fixed text; a wrapped error shows its own text with nothing added.
  fmt::appender write(fmt::appender out) const;
  std::string message() const { return error_text::message_of(*this); }

 private:
  Variant value_;
};

}  // namespace quenna::bundle

template <>
struct fmt::formatter<quenna::bundle::BundleError>
    : quenna::error_text::Formatter<quenna::bundle::BundleError> {};
