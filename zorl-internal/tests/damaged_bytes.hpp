#pragma once

// Damaged copies of a good encoding, for tests that feed every one to a decoder: the answer
// must be an error or a usable value, never a stop.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace zorl_internal::tests {

// Calls `read(bytes)` with every strict prefix of `good` (the empty one included), then with
// every copy of `good` that has one byte XORed with one of `flips`.
template <typename Read>
void for_each_damaged(std::span<const std::uint8_t> good, Read&& read,
                      std::initializer_list<std::uint8_t> flips = {0x01, 0x80, 0xFF}) {
  for (std::size_t len = 0; len < good.size(); ++len) {
    const std::vector<std::uint8_t> cut(good.begin(),
                                        good.begin() + static_cast<std::ptrdiff_t>(len));
    read(cut);
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (const std::uint8_t flip : flips) {
      std::vector<std::uint8_t> damaged(good.begin(), good.end());
      damaged[i] ^= flip;
      read(damaged);
    }
  }
}

}  // namespace zorl_internal::tests
