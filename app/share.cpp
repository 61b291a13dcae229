#include "app/share.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/clock.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::share {

namespace {

constexpr std::string_view kPrefix = "qzn_";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// The 128 bits of exactly 32 lower-case hexadecimal digits; none for anything else.
std::optional<quenna::Ulid> from_hex(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  quenna::Ulid id;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::optional<int> digit = hex_digit(digits[i]);
    if (!digit) return std::nullopt;
    std::uint64_t& half = i < 16 ? id.hi : id.lo;
    half = (half << 4) | static_cast<std::uint64_t>(*digit);
  }
  return id;
}

}  // namespace

ShareId ShareId::of(const quenna::Ulid& id) {
  std::string text(kPrefix);
  for (char c : id.to_string()) text.push_back(ascii_lower(c));
  return ShareId(std::move(text));
}

ShareId ShareId::fresh() { return of(quenna::clock::random_ulid()); }

std::optional<ShareId> ShareId::parse(std::string_view text) {
  std::string lowered;
  for (char c : zorl_common::utf::trim_white_space(text)) lowered.push_back(ascii_lower(c));
  if (lowered.starts_with(kPrefix)) {
    std::string rest;
    for (char c : std::string_view(lowered).substr(kPrefix.size())) rest.push_back(ascii_upper(c));
    const std::optional<quenna::Ulid> id = quenna::Ulid::parse(rest);
    if (!id) return std::nullopt;
    ShareId read = of(*id);
    // Only the canonical spelling is an id: the same bits written another way are not.
    if (read.text() != lowered) return std::nullopt;
    return read;
  }
  std::string digits;
  for (char c : lowered) {
    if (c != '-') digits.push_back(c);
  }
  const std::optional<quenna::Ulid> id = from_hex(digits);
  if (!id) return std::nullopt;
  return of(*id);
}

}  // namespace quenna_app::share
