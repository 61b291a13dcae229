/*
 * Converts between a child container's place (parent map, key, kind) and the two forms that carry
 * it: a root name, and the 8-byte marker a map stores under the key. Names are built by appending
 * one escaped key to the parent's reference, and taken apart from the other end, peeling off the
 * last key to get the parent. Both directions rest on escaping: a bare ">" separates levels, so
 * the separator searches skip whatever follows a backslash. Markers hold a checksum of the place
 * rather than the place itself, so reading one means recomputing it from the parent and key the
 * caller supplies. The functions share no mutable state.
 */
#include "zorl-common/mergeable.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "zorl-common/die.hpp"
#include "zorl-common/leb128.hpp"

namespace zorl_common {

namespace {

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::array<std::uint8_t, 4> kMarkerMagic = {0x00, 0x5A, 0x4D, 0x01};

// Offset of the first ">" not made literal by a backslash.
std::optional<std::size_t> find_first_separator(std::string_view text) {
  // The byte after a backslash is skipped whatever it is, so `a\>b>c` gives 4, not 2. A trailing
  // backslash just ends the scan here; rejecting it is left to the part validators.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '>') {
      return i;
    }
  }
  return std::nullopt;
}

// Base-36 digits without a leading zero (unless exactly "0"), fitting in 64 bits.
std::optional<std::uint64_t> parse_base36(std::string_view digits) {
  // Refusing leading zeros leaves one spelling per number, so the same parent cannot be named in
  // two ways.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    auto d = kDigits.find(c);
    if (d == std::string_view::npos) return std::nullopt;
    // Tested before multiplying, because unsigned arithmetic would wrap silently: `value * 36 + d`
    // fits exactly when `value` is at most `(UINT64_MAX - d) / 36`.
    if (value > (UINT64_MAX - d) / 36) return std::nullopt;
    value = value * 36 + d;
  }
  return value;
}

// "@" peer ":" counter, as written by `new_mergeable` for a normal parent.
std::optional<ID> parse_normal_reference(std::string_view ref) {
  if (ref.empty() || ref[0] != '@') return std::nullopt;
  auto colon = ref.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // `ref` starts with "@", so `colon` is at least 1 and the length cannot underflow. "@:5" leaves
  // an empty peer, which `parse_base36` refuses.
  auto peer = parse_base36(ref.substr(1, colon - 1));
  if (!peer) return std::nullopt;
  std::string_view counter = ref.substr(colon + 1);
  bool negative = !counter.empty() && counter[0] == '-';
  if (negative) counter.remove_prefix(1);
  auto magnitude = parse_base36(counter);
  if (!magnitude) return std::nullopt;
  if (negative) {
    // "-0" is refused since zero is spelled "0". The negative side reaches one further than the
    // positive, to -2147483648, and negating in 64 bits keeps that value from overflowing.
    if (*magnitude == 0 || *magnitude > 2147483648ull) return std::nullopt;
    return ID{*peer, static_cast<Counter>(-static_cast<std::int64_t>(*magnitude))};
  }
  if (*magnitude > 2147483647ull) return std::nullopt;
  return ID{*peer, static_cast<Counter>(*magnitude)};
}

// An escaped root name after "$": non-empty, not itself mergeable, no raw NUL or "/", and only
// the escapes "\>" and "\\".
bool valid_escaped_root_name(std::string_view name) {
  // The prefix holds no character that gets escaped, so testing the escaped text is as good as
  // testing the plain name.
  if (name.empty() || name.starts_with(kMergeablePrefix)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\0' || c == '/') return false;
    if (c == '\\') {
      // `\s` and `\0` are refused although they are known escapes: they stand for "/" and NUL,
      // which a plain root name may not contain.
      if (i + 1 >= name.size() || (name[i + 1] != '>' && name[i + 1] != '\\')) return false;
      ++i;
    }
  }
  return true;
}

// Checks everything after the first separator, which may be several keys at once: a bare ">"
// passes as the boundary between two levels. Empty keys are accepted, so "$m>" names the child
// under the key "".
bool valid_key_part(std::string_view keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    char c = keys[i];
    if (c == '\0' || c == '/') return false;
    if (c == '\\') {
      if (i + 1 >= keys.size()) return false;
      char next = keys[i + 1];
      if (next != '>' && next != '\\' && next != 's' && next != '0') return false;
      ++i;
    }
  }
  return true;
}

// An empty result covers a non-root id, a name without the prefix and a name that is the prefix
// alone; `is_mergeable` treats all three as not mergeable.
std::string_view payload_of(const ContainerID& id) {
  const auto* root = id.as_root();
  if (root == nullptr) return {};
  std::string_view name = root->name.as_str();
  if (name.size() < 5 || !name.starts_with(kMergeablePrefix)) return {};
  return name.substr(kMergeablePrefix.size());
}

}  // namespace

bool valid_plain_root_name(std::string_view name) {
  return !name.empty() && !name.starts_with(kMergeablePrefix) &&
         name.find('\0') == std::string_view::npos && name.find('/') == std::string_view::npos;
}

void push_u64_base36(std::string& out, std::uint64_t n) {
  // 13 digits are enough for any 64-bit value. They come out least significant first and are
  // appended in reverse: 71 gives "z", then "1", and is written "1z".
  char digits[16];
  std::size_t count = 0;
  do {
    digits[count++] = kDigits[n % 36];
    n /= 36;
  } while (n != 0);
  while (count > 0) out += digits[--count];
}

// Works byte by byte, which is fine for UTF-8: the bytes of a multi-byte character are all above
// the ASCII range and pass through untouched. `a/b>` becomes `a\sb\>`.
void push_mergeable_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '>':
        out += "\\>";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\s";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
}

// Undoes `push_mergeable_escaped`. A bare ">" is copied as it stands, so callers must cut the text
// at its separators first.
std::optional<std::string> decode_mergeable_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0' || c == '/') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 's':
        out += '/';
        break;
      case '\\':
        out += '\\';
        break;
      case '0':
        out += '\0';
        break;
      case '>':
        out += '>';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Scans forwards because looking back one byte cannot tell whether a ">" is escaped: in `a\\>b`
// the backslashes pair up and the ">" at offset 3 is a real separator.
std::optional<std::size_t> find_last_mergeable_separator(std::string_view text) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;  // escapes nothing
      ++i;
    } else if (text[i] == '>') {
      last = i;
    }
  }
  return last;
}

bool validate_mergeable_payload(std::string_view payload) {
  // Only the outermost parent reference stands before the first separator; all later levels are
  // keys.
  auto sep = find_first_separator(payload);
  if (!sep) return false;
  std::string_view parent = payload.substr(0, *sep);
  std::string_view keys = payload.substr(*sep + 1);
  if (parent.empty()) return false;
  bool parent_ok = parent[0] == '@'   ? parse_normal_reference(parent).has_value()
                   : parent[0] == '$' ? valid_escaped_root_name(parent.substr(1))
                                      : false;
  return parent_ok && valid_key_part(keys);
}

bool ContainerID::is_mergeable() const {
  std::string_view payload = payload_of(*this);
  return !payload.empty() && validate_mergeable_payload(payload);
}

ContainerID ContainerID::new_mergeable(const ContainerID& parent, std::string_view key,
                                       ContainerType kind) {
  // `parse_mergeable` reports each parent as a map, which holds because no other kind gets past
  // this check.
  if (parent.container_type() != ContainerType::Map) {
    die("mergeable child parent must be a map");
  }
  std::string name(kMergeablePrefix);
  if (parent.is_mergeable()) {
    // The parent's payload is already escaped, so it is copied as it is; escaping it again would
    // turn its separators into literal text. Parent "$m>a" with key "b" gives the flat "$m>a>b".
    name += payload_of(parent);
  } else if (const auto* normal = parent.as_normal()) {
    name += '@';
    push_u64_base36(name, normal->peer);
    name += ':';
    if (normal->counter < 0) name += '-';
    // Widened to 64 bits before `abs`, as the lowest 32-bit value has no positive counterpart.
    // Peer 71 with counter -5 is written "@1z:-5".
    auto magnitude =
        static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(normal->counter)));
    push_u64_base36(name, magnitude);
  } else {
    name += '$';
    push_mergeable_escaped(name, parent.as_root()->name.as_str());
  }
  name += '>';
  push_mergeable_escaped(name, key);
  return Root{InternalString(name), kind};
}

std::optional<MergeableChild> ContainerID::parse_mergeable() const {
  if (!is_mergeable()) return std::nullopt;
  std::string_view payload = payload_of(*this);
  // Splitting at the last separator takes off the innermost key alone: "$m>a>b" gives the key "b"
  // and the parent part "$m>a", which still has a separator and so is a mergeable name itself.
  auto sep = find_last_mergeable_separator(payload);
  if (!sep) return std::nullopt;
  auto key = decode_mergeable_segment(payload.substr(*sep + 1));
  if (!key) return std::nullopt;
  std::string_view parent_part = payload.substr(0, *sep);
  ContainerType kind = container_type();
  if (find_first_separator(parent_part)) {
    // The parent is itself a mergeable child: its name is this payload's prefix.
    std::string parent_name(kMergeablePrefix);
    parent_name += parent_part;
    return MergeableChild{Root{InternalString(parent_name), ContainerType::Map}, std::move(*key),
                          kind};
  }
  // No separator is left, so this is the outermost reference. Decoding changes nothing in an "@"
  // reference and restores a root name, `$a\>b` becoming `$a>b`.
  auto parent = decode_mergeable_segment(parent_part);
  if (!parent || parent->empty()) return std::nullopt;
  if ((*parent)[0] == '@') {
    auto id = parse_normal_reference(*parent);
    if (!id) return std::nullopt;
    return MergeableChild{Normal{id->peer, id->counter, ContainerType::Map}, std::move(*key), kind};
  }
  if ((*parent)[0] == '$') {
    std::string_view name = std::string_view(*parent).substr(1);
    if (!valid_plain_root_name(name)) return std::nullopt;
    return MergeableChild{Root{InternalString(name), ContainerType::Map}, std::move(*key), kind};
  }
  return std::nullopt;
}

std::uint32_t mergeable_marker_crc24(const ContainerID& parent, std::string_view key,
                                     ContainerType kind) {
  constexpr std::string_view kDomain = "zorl.mergeable.marker.v1";
  std::vector<std::uint8_t> buf(kDomain.begin(), kDomain.end());
  auto parent_bytes = parent.to_bytes();
  // The length prefixes keep the boundary between parent and key in the checksum; without them,
  // bytes could move from one to the other and give the same input.
  leb128::write_unsigned(buf, parent_bytes.size());
  buf.insert(buf.end(), parent_bytes.begin(), parent_bytes.end());
  leb128::write_unsigned(buf, key.size());
  buf.insert(buf.end(), key.begin(), key.end());
  buf.push_back(kind.to_u8());
  // With a null buffer zlib's `crc32` returns the starting value for a new checksum.
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, buf.data(), static_cast<uInt>(buf.size()));
  return static_cast<std::uint32_t>(crc) & 0xFFFFFFu;
}

ZorlValue mergeable_marker(const ContainerID& parent, std::string_view key, ContainerType kind) {
  std::uint32_t check = mergeable_marker_crc24(parent, key, kind);
  std::vector<std::uint8_t> bytes(kMarkerMagic.begin(), kMarkerMagic.end());
  bytes.push_back(kind.to_u8());
  // Each cast keeps the low byte of the shifted value, so a check of 0x123456 is stored as 12 34
  // 56.
  bytes.push_back(static_cast<std::uint8_t>(check >> 16));
  bytes.push_back(static_cast<std::uint8_t>(check >> 8));
  bytes.push_back(static_cast<std::uint8_t>(check));
  return ZorlValue(std::move(bytes));
}

std::optional<ContainerType> parse_mergeable_marker(const ContainerID& parent, std::string_view key,
                                                    const ZorlValue& value) {
  const auto* binary = value.get_if<ZorlBinaryValue>();
  // The size test must come first: the comparison and indexing below read all eight bytes
  // unchecked.
  if (binary == nullptr || binary->size() != 8) return std::nullopt;
  const auto& b = binary->get();
  if (!std::equal(kMarkerMagic.begin(), kMarkerMagic.end(), b.begin())) return std::nullopt;
  // Refuses unknown codes before `from_u8` sees them.
  if (b[4] > 5) return std::nullopt;
  ContainerType kind = ContainerType::from_u8(b[4]);
  std::uint32_t check = mergeable_marker_crc24(parent, key, kind);
  std::uint32_t stored = (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7];
  // The check covers parent and key, so a marker copied to another key or another map fails here,
  // barring a 24-bit collision, and stays ordinary bytes.
  if (stored != check) return std::nullopt;
  return kind;
}

ZorlValue translate_mergeable_marker_value(const ContainerID& parent, std::string_view key,
                                           ZorlValue value) {
  // Only a map has mergeable children; a marker-shaped value elsewhere stays plain bytes.
  if (parent.container_type() != ContainerType::Map) return value;
  auto kind = parse_mergeable_marker(parent, key, value);
  if (!kind) return value;
  // `new_mergeable` stops the program for a parent that is not a map, so the kind test at the top
  // must stay ahead of this call.
  return ZorlValue(ContainerID::new_mergeable(parent, key, *kind));
}

}  // namespace zorl_common
