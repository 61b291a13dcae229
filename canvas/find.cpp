#include "canvas/find.hpp"

#include <absl/container/flat_hash_map.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>

#include "core/words.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_canvas::find {

namespace {

std::vector<char32_t> characters_of_text(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++at;
      continue;
    }
    std::size_t length = 1;
    out.push_back(zorl_common::utf::decode_at(text, at, &length));
    at += std::max<std::size_t>(length, 1);
  }
  return out;
}

// The full lower-case mapping of `c` under the root locale (so that no machine's locale
// changes a match), packed into one number: up to three characters of 21 bits each. A mapping
// of one character is that character, so equal packings mean identical mappings.
std::uint64_t lower_key(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  UChar source[2];
  std::int32_t source_length = 0;
  UBool failed = false;
  U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), failed);
  if (failed) return c;
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || length <= 0 || length > 8) return c;
  std::uint64_t key = 0;
  int shift = 0;
  for (std::int32_t i = 0; i < length;) {
    UChar32 cp = 0;
    U16_NEXT(lowered, i, length, cp);
    if (shift > 42) return c;  // longer than any mapping Unicode has
    key |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(cp)) << shift;
    shift += 21;
  }
  return key;
}

std::vector<std::uint64_t> keys_of(const std::vector<char32_t>& characters, bool case_sensitive) {
  std::vector<std::uint64_t> keys(characters.size());
  if (case_sensitive) {
    std::copy(characters.begin(), characters.end(), keys.begin());
    return keys;
  }
  // A text uses few distinct letters beyond ASCII: each is lowered through ICU once per call.
  absl::flat_hash_map<char32_t, std::uint64_t> lowered;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const char32_t c = characters[i];
    if (c < 0x80) {
      keys[i] = lower_key(c);
      continue;
    }
    auto [at, added] = lowered.try_emplace(c, 0);
    if (added) at->second = lower_key(c);
    keys[i] = at->second;
  }
  return keys;
}

}  // namespace

std::vector<Match> matches(std::string_view text, std::string_view needle, bool case_sensitive,
                           bool whole_word) {
  std::vector<Match> found;
  if (needle.empty() || needle.size() > text.size() * 4) return found;
  const std::vector<char32_t> characters = characters_of_text(text);
  const std::vector<std::uint64_t> wanted = keys_of(characters_of_text(needle), case_sensitive);
  const std::size_t n = characters.size();
  const std::size_t m = wanted.size();
  if (m == 0 || m > n) return found;
  const std::vector<std::uint64_t> keys = keys_of(characters, case_sensitive);

  const std::uint64_t first = wanted.front();
  std::size_t p = 0;
  while (p + m <= n) {
    if (keys[p] != first || !std::equal(wanted.begin() + 1, wanted.end(), keys.begin() + p + 1)) {
      ++p;
      continue;
    }
    // An apostrophe counts as part of a word only between two word characters.
    const bool bounded =
        !whole_word || ((p == 0 || !quenna::words::inside_word(characters, p - 1)) &&
                        !quenna::words::inside_word(characters, p + m));
    if (!bounded) {
      ++p;
      continue;
    }
    found.push_back({p, p + m});
    p += m;
  }
  return found;
}

}  // namespace quenna_canvas::find
