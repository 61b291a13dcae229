/*
 * Makes, prints and reads 16-byte identifiers. A new one is filled with random bytes, then has its
 * version and variant bits set. Parsing strips a prefix or braces and leaves the digits to one
 * strict reader. Bytes are printed and read in the same order, so printed text parses back to an
 * equal value.
 */
#include "app/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace quenna_app::uuid {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits, with hyphens exactly where the hyphenated form has them when
// `hyphens` is set.
std::optional<Uuid> read_digits(std::string_view text, bool hyphens) {
  // The exact length keeps every `text[at + 1]` below in range: 16 pairs, plus four hyphens when
  // set.
  if (text.size() != (hyphens ? 36u : 32u)) return std::nullopt;
  Uuid id;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphens && (at == 8 || at == 13 || at == 18 || at == 23)) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    const int high = hex_value(text[at]);
    const int low = hex_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    at += 2;
  }
  return id;
}

void fill_random(std::array<std::uint8_t, 16>& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may fill only part or be interrupted by a signal, so the loop asks again for the
    // rest.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == bytes.size()) return;
  // A kernel without getrandom: the library's own source of randomness.
  std::random_device device;
  for (std::size_t i = filled; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(device());
  }
}

}  // namespace

std::string Uuid::text() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

Uuid random_v4() {
  Uuid id;
  fill_random(id.bytes);
  // Version 4 goes in the high half of byte 6 (0xab becomes 0x4b), the variant in the top two bits
  // of byte 8 (0xff becomes 0xbf).
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

std::optional<Uuid> parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.starts_with(kUrn)) return read_digits(text.substr(kUrn.size()), true);
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  // Any length but 36 is read as bare digits, so it fails unless it is 32.
  return read_digits(text, text.size() == 36);
}

}  // namespace quenna_app::uuid
