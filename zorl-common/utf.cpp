/*
 * Validates UTF-8 and converts between offsets in bytes, scalars and UTF-16 units. Two helpers
 * carry the work: valid_length_at checks a sequence fully and serves the functions that accept
 * arbitrary bytes, while lead_length trusts the lead byte and serves the offset functions and
 * decode_at, which expect well-formed text. Conversions between scalars and UTF-16 units go
 * through a byte offset. The offset functions scan from the start of the string, so their cost
 * grows with the position asked for.
 */
#include "zorl-common/utf.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace zorl_common::utf {
namespace {

// Length of the scalar whose lead byte is `b` in well-formed UTF-8.
std::size_t lead_length(unsigned char b) {
  // Only meaningful on a lead byte: a stray continuation byte such as 0x80 matches none of the
  // tests and falls through to 4. For 0xC3, the shift by 5 gives 6, so the length is 2.
  if (b < 0x80) return 1;
  if ((b >> 5) == 0x6) return 2;
  if ((b >> 4) == 0xE) return 3;
  return 4;
}

// Length of a well-formed sequence at `pos`, or 0 when ill-formed.
std::size_t valid_length_at(std::string_view s, std::size_t pos) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t left = s.size() - pos;
  // The bounds test comes first, so a sequence cut off by the end of the string counts as
  // ill-formed and is not read past.
  auto cont = [&](std::size_t i) {
    return i < left && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80;
  };
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. Leads above
  // 0xF4 fall through to 0 as they would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Documents are mostly ASCII, and whole files pass through here: eight bytes with no high
    // bit set are eight scalars.
    if (s.size() - i >= 8) {
      std::uint64_t word;
      // memcpy reads the word without needing alignment, and the mask tests the top bit of each
      // byte, so byte order does not matter. If one bit is set, a single scalar is decoded below
      // and the word test is tried again from there.
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t n = valid_length_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = valid_length_at(s, i);
    // Stops at the start of the bad sequence, so a character cut in half is left out whole: "a"
    // followed by a lone 0xC3 gives 1.
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::optional<std::size_t> valid_utf8_scalar_count(std::string_view s) {
  std::size_t scalars = 0;
  // The count sits in the loop header so that the ASCII shortcut's `continue` still counts its
  // scalar.
  for (std::size_t i = 0; i < s.size(); ++scalars) {
    // Typed text is mostly ASCII: one compare per byte before the full decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = valid_length_at(s, i);
    if (n == 0) return std::nullopt;
    i += n;
  }
  return scalars;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t utf16_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Only lead bytes count. Those from 0xF0 start four-byte scalars above U+FFFF, which take a
    // surrogate pair in UTF-16.
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

std::size_t byte_offset_of_scalar(std::string_view s, std::size_t scalars) {
  std::size_t i = 0;
  while (i < s.size() && scalars > 0) {
    i += lead_length(static_cast<unsigned char>(s[i]));
    --scalars;
  }
  return i < s.size() ? i : s.size();
}

std::size_t scalar_offset_of_byte(std::string_view s, std::size_t bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size() && i < bytes;) {
    std::size_t len = lead_length(static_cast<unsigned char>(s[i]));
    // An offset inside a scalar does not count it: for the two bytes of U+00E9, offset 1 gives 0
    // and offset 2 gives 1.
    if (i + len > bytes) break;
    i += len;
    ++n;
  }
  return n;
}

std::size_t byte_offset_of_utf16(std::string_view s, std::size_t units) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = lead_length(static_cast<unsigned char>(s[i]));
    std::size_t w = len == 4 ? 2 : 1;
    // With one unit left before a four-byte scalar, 2 > 1 stops the walk at its start, so an
    // offset never lands inside a scalar. With no units left, either width stops it.
    if (w > units) break;
    units -= w;
    i += len;
  }
  return i < s.size() ? i : s.size();
}

std::size_t utf16_offset_of_byte(std::string_view s, std::size_t bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size() && i < bytes;) {
    std::size_t len = lead_length(static_cast<unsigned char>(s[i]));
    if (i + len > bytes) break;
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

std::size_t utf16_offset_of_scalar(std::string_view s, std::size_t scalars) {
  return utf16_offset_of_byte(s, byte_offset_of_scalar(s, scalars));
}

std::size_t scalar_offset_of_utf16(std::string_view s, std::size_t units) {
  return scalar_offset_of_byte(s, byte_offset_of_utf16(s, units));
}

std::string_view scalar_slice(std::string_view s, std::size_t start, std::size_t end) {
  if (end < start) end = start;
  std::size_t b = byte_offset_of_scalar(s, start);
  // The second search starts at `b` and counts only the remaining scalars, so the text before the
  // slice is not scanned twice.
  std::size_t e = b + byte_offset_of_scalar(s.substr(b), end - start);
  return s.substr(b, e - b);
}

char32_t decode_at(std::string_view s, std::size_t pos, std::size_t* len) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t n = lead_length(b0);
  // Keeps the reads inside the string when the last sequence is cut short; `pos` itself must be
  // below the size.
  if (pos + n > s.size()) n = s.size() - pos;
  if (len) *len = n;
  if (n == 1) return b0;
  // The mask keeps the payload bits of the lead: 0x1F, 0x0F and 0x07 for two, three and four
  // bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t c = b0 & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and numbers above U+10FFFF are not refused here, so callers have to pass real
  // scalars.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // UTF-16 needs at most one unit per UTF-8 byte, so this reservation is enough for the whole
  // result.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    char32_t c = decode_at(s, i, &len);
    i += len;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits are 0x3D and the lower ten 0x200, giving the
      // pair D83D DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::optional<std::string> from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one; at the end of the input there is
      // nothing to pair it with. The index test has to precede the read of the next unit.
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string from_utf16_lossy(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Only the unpaired unit is replaced and the next one is still read on its own, so D83D 0041
      // becomes U+FFFD followed by "A".
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_length_at(s, i);
    if (n == 0) {
      append_utf8(out, 0xFFFD);
      // Moves on by a single byte, so a truncated E2 82 yields two replacement characters, and a
      // valid character right after a bad byte is kept.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace detail {

bool is_white_space_above_ascii(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

}  // namespace detail

std::size_t white_space_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const auto byte = [&](std::size_t k) -> unsigned {
    // 0x100 stands for a byte past the end. Its two tested bits are clear, so it fails the
    // continuation test and a truncated sequence gives 0.
    return pos + k < s.size() ? static_cast<unsigned char>(s[pos + k]) : 0x100U;
  };
  const auto continuation = [](unsigned b) { return (b & 0xC0U) == 0x80U; };
  const unsigned lead = byte(0);
  if (lead < 0x80U) return is_white_space(lead) ? 1 : 0;
  // Above ASCII, every White_Space character is written in two bytes led by 0xC2 or three
  // led by 0xE1 to 0xE3 (the utf tests hold this against the property for every character);
  // these leads take any continuation bytes, so no overlong form or surrogate can pass.
  if (lead == 0xC2U) {
    const unsigned b1 = byte(1);
    if (!continuation(b1)) return 0;
    // C2 A0 decodes to (2 << 6) | 0x20 = 0xA0, the no-break space, and gives 2.
    return is_white_space(((lead & 0x1FU) << 6) | (b1 & 0x3FU)) ? 2 : 0;
  }
  if (lead >= 0xE1U && lead <= 0xE3U) {
    const unsigned b1 = byte(1);
    const unsigned b2 = byte(2);
    if (!continuation(b1) || !continuation(b2)) return 0;
    return is_white_space(((lead & 0x0FU) << 12) | ((b1 & 0x3FU) << 6) | (b2 & 0x3FU)) ? 3 : 0;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (const std::size_t n = white_space_at(s, start)) start += n;
  std::size_t end = s.size();
  while (end > start) {
    // The last character's lead byte is at most three bytes back.
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 3 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
      --lead;
    // The character found must reach exactly to `end`. Otherwise the tail is no white space or is
    // ill-formed, and trimming stops there.
    if (white_space_at(s, lead) != end - lead) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

}  // namespace zorl_common::utf
