/*
 * Encodes and decodes integers in LEB128, seven bits to a byte with the lowest group first and the
 * top bit set on all but the last byte. Zigzag functions map signed values to unsigned ones and
 * share the unsigned routines, while `write_signed` and `read_signed` use the two's complement
 * form, so the two signed encodings can't be mixed. Writers append to the vector. Readers take the
 * span by reference and move it past the integer only on success, so after an error it still
 * starts at the same byte.
 */
#include "zorl-common/leb128.hpp"

namespace zorl_common::leb128 {

std::string_view message(Leb128Error error) {
  switch (error) {
    case Leb128Error::UnexpectedEnd:
      return "unexpected end of input inside a LEB128 integer";
    case Leb128Error::Overflow:
      return "LEB128 integer overflows its width";
  }
  // Reached only for a value outside the enumerators handled above.
  return "LEB128 error";
}

void write_unsigned(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // A 64-bit value needs at most ten groups of seven bits.
  make_room(out, 10);
  while (value >= 0x80) {
    // The cast keeps the low eight bits and the OR forces the top one, so 300 is written as AC 02.
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void write_unsigned128(std::vector<std::uint8_t>& out, unsigned __int128 value) {
  make_room(out, 19);
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Zigzag keeps small negatives short: -1 becomes 1 and takes one byte.
void write_zigzag32(std::vector<std::uint8_t>& out, std::int32_t value) {
  write_unsigned(out, zigzag_encode32(value));
}

void write_zigzag64(std::vector<std::uint8_t>& out, std::int64_t value) {
  write_unsigned(out, zigzag_encode64(value));
}

void write_zigzag128(std::vector<std::uint8_t>& out, __int128 value) {
  write_unsigned128(out, zigzag_encode128(value));
}

void write_signed(std::vector<std::uint8_t>& out, std::int64_t value) {
  make_room(out, 10);
  for (;;) {
    auto byte = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;  // arithmetic shift keeps the sign
    // Stopping needs the rest to be pure sign and bit 6 of this byte to agree with it, since the
    // reader extends from that bit. 64 leaves 0 but has bit 6 set, so it takes two bytes, C0 00;
    // -1 is just 7F.
    bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
    if (done) {
      out.push_back(byte);
      return;
    }
    out.push_back(byte | 0x80);
  }
}

// Repeats the loop of `write_unsigned` without output, so the two must change together: 127 gives
// 1, 128 gives 2.
std::size_t unsigned_size(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

namespace {

// Reads a ULEB128 integer of `bits` bits (32, 64 or 128). The last allowed byte may only
// carry the bits that still fit.
template <typename U>
std::expected<U, Leb128Error> read_unsigned(std::span<const std::uint8_t>& in, unsigned bits) {
  const std::size_t max_bytes = (bits + 6) / 7;
  // Bits left for the final byte: 4 of the fifth for 32 bits, 1 of the tenth for 64, 2 of the
  // nineteenth for 128.
  const unsigned last_bits = bits - 7 * static_cast<unsigned>(max_bytes - 1);
  U result = 0;
  for (std::size_t i = 0; i < max_bytes; ++i) {
    if (i >= in.size()) return std::unexpected(Leb128Error::UnexpectedEnd);
    std::uint8_t byte = in[i];
    // This also rejects a continuation bit in the final byte, because bit 7 lies above
    // `last_bits`.
    if (i + 1 == max_bytes && (byte >> last_bits) != 0) {
      return std::unexpected(Leb128Error::Overflow);
    }
    // Widening before the shift matters, as the shift can pass the width of `int`.
    result |= static_cast<U>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      in = in.subspan(i + 1);
      return result;
    }
  }
  return std::unexpected(Leb128Error::Overflow);
}

}  // namespace

std::expected<std::uint32_t, Leb128Error> read_u32(std::span<const std::uint8_t>& in) {
  return read_unsigned<std::uint32_t>(in, 32);
}

std::expected<std::uint64_t, Leb128Error> read_u64(std::span<const std::uint8_t>& in) {
  return read_unsigned<std::uint64_t>(in, 64);
}

std::expected<unsigned __int128, Leb128Error> read_u128(std::span<const std::uint8_t>& in) {
  return read_unsigned<unsigned __int128>(in, 128);
}

// The limit is that of the unsigned 32-bit read, so a longer encoding fails with `Overflow` before
// any zigzag decoding.
std::expected<std::int32_t, Leb128Error> read_zigzag32(std::span<const std::uint8_t>& in) {
  auto u = read_u32(in);
  if (!u) return std::unexpected(u.error());
  return zigzag_decode32(*u);
}

std::expected<std::int64_t, Leb128Error> read_zigzag64(std::span<const std::uint8_t>& in) {
  auto u = read_u64(in);
  if (!u) return std::unexpected(u.error());
  return zigzag_decode64(*u);
}

std::expected<__int128, Leb128Error> read_zigzag128(std::span<const std::uint8_t>& in) {
  auto u = read_u128(in);
  if (!u) return std::unexpected(u.error());
  return zigzag_decode128(*u);
}

std::expected<std::int64_t, Leb128Error> read_signed(std::span<const std::uint8_t>& in) {
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i >= in.size()) return std::unexpected(Leb128Error::UnexpectedEnd);
    std::uint8_t byte = in[i];
    if (i == 9) {
      // Bit 63 is all the tenth byte holds: it must be a pure sign extension.
      if (byte != 0x00 && byte != 0x7F) return std::unexpected(Leb128Error::Overflow);
      result |= static_cast<std::uint64_t>(byte & 1) << 63;
      in = in.subspan(10);
      return static_cast<std::int64_t>(result);
    }
    result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      unsigned shift = 7 * static_cast<unsigned>(i + 1);
      // Bit 6 of the last byte is the sign; ones fill everything above the bits read, so 7F
      // becomes -1. The shift is at most 63 here, since the tenth byte is handled above.
      if ((byte & 0x40) != 0) result |= ~std::uint64_t{0} << shift;
      in = in.subspan(i + 1);
      return static_cast<std::int64_t>(result);
    }
  }
  return std::unexpected(Leb128Error::Overflow);
}

}  // namespace zorl_common::leb128
