/*
 * Cuts byte strings and texts into words for the hasher, assembling each word byte by byte so that
 * the result depends on neither alignment nor the machine's byte order.
 */
#include "zorl-common/fx_hash.hpp"

namespace zorl_common {

namespace {

template <typename U>
U load_le(const std::uint8_t* p) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(p[i]) << (8 * i);
  return v;
}

}  // namespace

void FxHasher::write_bytes(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    add(load_le<std::uint64_t>(p));
    p += 8;
    n -= 8;
  }
  // At most 7 bytes remain, so each smaller size is needed at most once: 7 go in as 4, 2 and 1.
  if (n >= 4) {
    add(load_le<std::uint32_t>(p));
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    add(load_le<std::uint16_t>(p));
    p += 2;
    n -= 2;
  }
  if (n >= 1) add(*p);
}

void FxHasher::write_str(std::string_view text) {
  write_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  write_u8(0xFF);
}

}  // namespace zorl_common
