#pragma once

// The one set of conversions between the three units text is counted in: UTF-8 bytes,
// UTF-16 code units and Unicode scalar values ("characters"). Strings are UTF-8 in
// std::string; UTF-16 text is std::u16string. Offsets past the end clamp to the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zorl_common::utf {

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);

// True when every byte of `s` is below 0x80, tested eight at a time: then `s` is well-formed
// UTF-8 with one scalar and one UTF-16 unit per byte. Most prose and nearly all typing is, and
// such text needs neither checking nor counting byte by byte.
inline bool is_ascii(std::string_view s) {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, 8);
    seen |= word;
  }
  for (; i < s.size(); ++i) seen |= static_cast<unsigned char>(s[i]);
  return (seen & 0x8080808080808080ULL) == 0;
}

// Length in bytes of the longest well-formed UTF-8 prefix of `s` (`s.size()` when all of it
// is well-formed).
std::size_t valid_utf8_prefix(std::string_view s);

// Number of Unicode scalar values in well-formed UTF-8 `s`.
std::size_t scalar_count(std::string_view s);

// Number of Unicode scalar values in `s` when it is well-formed UTF-8 (as `is_valid_utf8`
// decides), none otherwise: the check and the count in one pass.
std::optional<std::size_t> valid_utf8_scalar_count(std::string_view s);

// Number of UTF-16 code units needed for well-formed UTF-8 `s`.
std::size_t utf16_count(std::string_view s);

// Byte offset of the scalar at index `scalars` (the byte length when past the end).
std::size_t byte_offset_of_scalar(std::string_view s, std::size_t scalars);

// Number of scalars before byte offset `bytes`; a byte offset inside a scalar counts that
// scalar as not yet reached.
std::size_t scalar_offset_of_byte(std::string_view s, std::size_t bytes);

// Byte offset of UTF-16 unit index `units`; an index inside a surrogate pair resolves to
// the start of that scalar. Past the end gives the byte length.
std::size_t byte_offset_of_utf16(std::string_view s, std::size_t units);

// Number of UTF-16 units before byte offset `bytes`.
std::size_t utf16_offset_of_byte(std::string_view s, std::size_t bytes);

// Scalar index -> UTF-16 unit index, and back (a unit inside a pair rounds down).
std::size_t utf16_offset_of_scalar(std::string_view s, std::size_t scalars);
std::size_t scalar_offset_of_utf16(std::string_view s, std::size_t units);

// Substring by scalar range [start, end), clamped to the text.
std::string_view scalar_slice(std::string_view s, std::size_t start, std::size_t end);

// Decodes one scalar at byte offset `pos` of well-formed UTF-8; sets `len` to its byte
// length.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t* len);

// Appends the UTF-8 form of scalar `c`.
void append_utf8(std::string& out, char32_t c);

// Whole-string conversions. `to_utf16` expects well-formed UTF-8; `from_utf16` answers
// nothing for unpaired surrogates.
std::u16string to_utf16(std::string_view s);
std::optional<std::string> from_utf16(std::u16string_view s);
// The same decoding, with every unpaired surrogate written as U+FFFD.
std::string from_utf16_lossy(std::u16string_view s);

// Replaces every ill-formed sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);

// --- White space: the one meaning of the word everywhere text is trimmed, split into words
// or checked for being blank. It is Unicode's White_Space property (tab to carriage return,
// space, U+0085, no-break space, U+1680, U+2000 to U+200A, the line and paragraph
// separators, U+202F, U+205F and the ideographic space), nothing narrower. Ill-formed UTF-8
// is never white space.

namespace detail {
bool is_white_space_above_ascii(char32_t c);
}  // namespace detail

// Whether `c` has the White_Space property.
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return detail::is_white_space_above_ascii(c);
}

// Byte length of the White_Space character that starts at byte `pos` of `s`, or 0 when
// none does (also past the end, and at ill-formed UTF-8).
std::size_t white_space_at(std::string_view s, std::size_t pos);

// `s` without the White_Space characters at either end; borrows from `s`.
std::string_view trim_white_space(std::string_view s);

}  // namespace zorl_common::utf
