/*
 * An error value that is either a decode failure with its text or a checksum mismatch, held in one
 * variant that the accessors query and equality compares.
 */
#pragma once
// Temporary stand-in for zorl_common::ZorlError until it lands on main.
#include <string>
#include <variant>

namespace zorl_common {
class ZorlError {
 public:
  struct DecodeError {
    std::string text;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
  };
  struct DecodeChecksumMismatchError {
    friend bool operator==(const DecodeChecksumMismatchError&,
                           const DecodeChecksumMismatchError&) = default;
  };
  using Variant = std::variant<DecodeError, DecodeChecksumMismatchError>;
  // Implicit, so either alternative can be returned where a ZorlError is expected; the constraint
  // rules out types the variant can't be built from.
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ZorlError(T&& v) : v_(std::forward<T>(v)) {}
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  std::string message() const {
    // A text of "Invalid bytes" gives "Decode error: (Invalid bytes)".
    if (auto* d = get_if<DecodeError>()) return "Decode error: (" + d->text + ")";
    return "Decode error: Checksum mismatch. The data is corrupted.";
  }
  friend bool operator==(const ZorlError&, const ZorlError&) = default;

 private:
  Variant v_;
};
}  // namespace zorl_common
