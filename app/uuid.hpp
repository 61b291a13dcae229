#pragma once

// Random identifiers of an installation and of a month's usage reports: 16 bytes, shown in
// the hyphenated lower-case form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenna_app::uuid {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The hyphenated lower-case form, 36 characters.
  std::string text() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A random (version 4) id from the kernel's random source.
Uuid random_v4();

// Reads a UUID in one of its standard text forms: hyphenated, 32 bare hex digits, either of
// those in braces, or "urn:uuid:" and the hyphenated form. Hex digits in either case.
std::optional<Uuid> parse(std::string_view text);

}  // namespace quenna_app::uuid
