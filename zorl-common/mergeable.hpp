#pragma once

// Mergeable child containers: children of a map named by where they live (parent map, key,
// kind) instead of by the operation that created them, so that concurrent creations of the
// same child merge.
//
// Name: "🤝:" (F0 9F A4 9D 3A) followed by a payload: a parent reference, then ">" and a key
// for each level, outermost first ("$m>a>b" names the child "b" of the child "a" of root "m").
//   parent reference  "@" peer ":" counter   for a normal parent: peer in lower-case base 36,
//                                             counter in base 36 with "-" when negative, no
//                                             leading zeros (zero is "0");
//                     "$" escaped root name   for an ordinary root parent.
//   escapes           ">" -> "\>", "/" -> "\s", NUL -> "\0", "\" -> "\\".
// The child's id is Root { that name, the child's kind }.
//
// Marker: the 8-byte Binary value a parent map stores under the key in place of a container
// reference:
//   bytes 0-3  00 5A 4D 01
//   byte  4    the child's container type code (Map 0 … Counter 5)
//   bytes 5-7  the low 24 bits of the CRC-32 (reflected 0xEDB88320, init and final xor
//              0xFFFFFFFF) over: "zorl.mergeable.marker.v1", the parent's binary key form as
//              ULEB128 length + bytes, the key as ULEB128 length + UTF-8 bytes, the type code;
//              most significant byte first.
// A reader recognises only markers of known kinds (codes 0 to 5) whose check matches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorl-common/container_id.hpp"
#include "zorl-common/value.hpp"

namespace zorl_common {

// "🤝:", the prefix of every mergeable name.
inline constexpr std::string_view kMergeablePrefix = "\xF0\x9F\xA4\x9D:";

// Whether `name` can be a plain root's name (and a "$" parent reference): not empty, no "/" or
// NUL, and not starting with the mergeable prefix.
bool valid_plain_root_name(std::string_view name);

// Appends `n` in lower-case base 36, most significant digit first; 0 gives "0".
void push_u64_base36(std::string& out, std::uint64_t n);

// Appends `text` with ">", "\", "/" and NUL escaped.
void push_mergeable_escaped(std::string& out, std::string_view text);

// The unescaped text of one escaped segment; nothing when it holds a raw NUL or "/", an
// unknown escape or a trailing backslash.
std::optional<std::string> decode_mergeable_segment(std::string_view text);

// Byte offset of the last ">" not made literal by a backslash; nothing when there is none or
// the text ends in a backslash that escapes nothing.
std::optional<std::size_t> find_last_mergeable_separator(std::string_view text);

// Whether `payload` (a name without its "🤝:") is a well-formed mergeable payload.
bool validate_mergeable_payload(std::string_view payload);

// The 24-bit marker check of the child of `parent` under `key` of kind `kind`.
std::uint32_t mergeable_marker_crc24(const ContainerID& parent, std::string_view key,
                                     ContainerType kind);

// The marker value of that child.
ZorlValue mergeable_marker(const ContainerID& parent, std::string_view key, ContainerType kind);

// The child's kind when `value` is the marker of a child of `parent` under `key`.
std::optional<ContainerType> parse_mergeable_marker(const ContainerID& parent, std::string_view key,
                                                    const ZorlValue& value);

// A Container value naming the child when `value` is its marker under a map `parent`;
// otherwise `value` unchanged.
ZorlValue translate_mergeable_marker_value(const ContainerID& parent, std::string_view key,
                                           ZorlValue value);

}  // namespace zorl_common
