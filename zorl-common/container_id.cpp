/*
 * Converts container kinds and ids to and from two byte forms, feeds them to the hasher and prints
 * them. The key form and the compact form number the kinds differently, so to_u8 pairs only with
 * from_u8, and to_compact_byte only with from_compact_byte. Id functions first branch on root or
 * normal and then handle the fields in a fixed order that writer and reader must share. Bytes from
 * outside go through try_from_bytes, which reports failure; from_bytes wraps it and stops the
 * program instead.
 */
#include "zorl-common/container_id.hpp"

#include "zorl-common/die.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_common {

namespace {

using Kind = ContainerType::Kind;

constexpr std::string_view kDecodeFailed = "Decode container id failed";

}  // namespace

// These codes are not the enum's own order (Text is 0 there but 2 here), so they are spelled out.
// Changing one changes the stored keys, and from_u8 must stay its exact inverse.
std::uint8_t ContainerType::to_u8() const {
  switch (kind_) {
    case Kind::Map:
      return 0;
    case Kind::List:
      return 1;
    case Kind::Text:
      return 2;
    case Kind::Tree:
      return 3;
    case Kind::MovableList:
      return 4;
    case Kind::Counter:
      return 5;
    case Kind::Unknown:
      return code_;
  }
  return code_;
}

ContainerType ContainerType::from_u8(std::uint8_t code) {
  switch (code) {
    case 0:
      return Map;
    case 1:
      return List;
    case 2:
      return Text;
    case 3:
      return Tree;
    case 4:
      return MovableList;
    case 5:
      return Counter;
    default:
      return unknown(code);
  }
}

std::uint8_t ContainerType::to_compact_byte() const {
  // For known kinds the byte is the enumerator's position, so reordering Kind would change the
  // serial form.
  return kind_ == Kind::Unknown ? code_ : static_cast<std::uint8_t>(kind_);
}

ContainerType ContainerType::from_compact_byte(std::uint8_t byte) {
  // 6 is the position of Unknown itself. Cast directly, it would give Unknown with code 0 and be
  // written back as 0, which is Text; going through unknown() keeps the 6.
  if (byte >= 6) return unknown(byte);
  return ContainerType(static_cast<Kind>(byte), 0);
}

ContainerType ContainerID::container_type() const {
  if (const Root* r = as_root()) return r->container_type;
  // The variant has two alternatives, so an id that is not a root is a normal one and the pointer
  // is not null.
  return as_normal()->container_type;
}

std::optional<ID> ContainerID::id() const {
  if (const Normal* n = as_normal()) return ID{n->peer, n->counter};
  return std::nullopt;
}

std::vector<std::uint8_t> ContainerID::to_bytes() const {
  std::vector<std::uint8_t> out;
  // Only a size hint. A normal id takes 1 + 8 + 4 = 13 bytes; a root takes a type byte, the name
  // and a length prefix, which fits in two bytes for names up to 16383 bytes.
  out.reserve(as_root() ? as_root()->name.as_str().size() + 3 : 13);
  append_bytes(out);
  return out;
}

void ContainerID::append_bytes(std::vector<std::uint8_t>& out) const {
  if (const Root* r = as_root()) {
    std::string_view name = r->name.as_str();
    // The high bit marks a root and the low 7 bits carry the type code, so a root Text starts with
    // 82 and a normal Text with 02.
    out.push_back(static_cast<std::uint8_t>(0x80 | r->container_type.to_u8()));
    leb128::write_unsigned(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
    return;
  }
  const Normal& n = *as_normal();
  out.push_back(n.container_type.to_u8());
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n.peer >> (8 * i)));
  // Gives the two's complement bits, so counter -1 is written FF FF FF FF.
  auto counter = static_cast<std::uint32_t>(n.counter);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
}

std::expected<ContainerID, error::ZorlError> ContainerID::try_from_bytes(
    std::span<const std::uint8_t> bytes) {
  auto fail = [] {
    return std::unexpected(error::ZorlError::DecodeError{std::string(kDecodeFailed)});
  };
  if (bytes.empty()) return fail();
  ContainerType type = ContainerType::from_u8(bytes[0] & 0x7F);
  if (bytes[0] < 0x80) {
    // The normal form carries no length of its own, so the total size is the check: the peer sits
    // at offsets 1 to 8 and the counter at 9 to 12.
    if (bytes.size() != 13) return fail();
    std::uint64_t peer = 0;
    for (int i = 0; i < 8; ++i) peer |= static_cast<std::uint64_t>(bytes[1 + i]) << (8 * i);
    std::uint32_t counter = 0;
    for (int i = 0; i < 4; ++i) counter |= static_cast<std::uint32_t>(bytes[9 + i]) << (8 * i);
    return ContainerID(Normal{peer, static_cast<Counter>(counter), type});
  }
  auto rest = bytes.subspan(1);
  auto len = leb128::read_u64(rest);
  // After the read, rest holds only what follows the length, and the two must match exactly. For
  // 80 03 64 6F 63 both are 3 and the name is "doc"; one extra byte at the end makes the key
  // invalid.
  if (!len || *len != rest.size()) return fail();
  std::string_view name(reinterpret_cast<const char*>(rest.data()), rest.size());
  if (!utf::is_valid_utf8(name)) return fail();
  return ContainerID(Root{InternalString(name), type});
}

ContainerID ContainerID::from_bytes(std::span<const std::uint8_t> bytes) {
  auto id = try_from_bytes(bytes);
  if (!id) die("invalid container id bytes");
  return std::move(*id);
}

// A normal id {peer 300, counter 2, List} becomes 01 AC 02 04 02: variant 1, 300 in two bytes, 2
// zigzagged to 4, and the compact type byte 2.
void ContainerID::encode_compact(compact::Buffer& out) const {
  if (const Root* r = as_root()) {
    compact::write_u32(out, 0);
    compact::write_str(out, r->name.as_str());
    compact::write_u8(out, r->container_type.to_compact_byte());
    return;
  }
  const Normal& n = *as_normal();
  compact::write_u32(out, 1);
  compact::write_u64(out, n.peer);
  compact::write_i32(out, n.counter);
  compact::write_u8(out, n.container_type.to_compact_byte());
}

// Reads the fields in the order encode_compact writes them. Bytes after the id stay in the reader,
// so ids can be packed back to back. A failure midway leaves the reader past the fields already
// read, not at the start of the id.
std::expected<ContainerID, compact::CompactError> ContainerID::decode_compact(compact::Reader& in) {
  auto variant = in.read_u32();
  if (!variant) return std::unexpected(variant.error());
  if (*variant == 0) {
    auto name = in.read_str();
    if (!name) return std::unexpected(name.error());
    auto type = in.read_u8();
    if (!type) return std::unexpected(type.error());
    return ContainerID(Root{InternalString(*name), ContainerType::from_compact_byte(*type)});
  }
  if (*variant != 1) return std::unexpected(compact::CompactError::UnknownVariant);
  auto peer = in.read_u64();
  if (!peer) return std::unexpected(peer.error());
  auto counter = in.read_i32();
  if (!counter) return std::unexpected(counter.error());
  auto type = in.read_u8();
  if (!type) return std::unexpected(type.error());
  return ContainerID(Normal{*peer, *counter, ContainerType::from_compact_byte(*type)});
}

void fx_hash_append(FxHasher& h, const ContainerType& v) {
  h.write_usize(v.declaration_index());
  // Two unknown kinds with different codes are unequal, so the code is mixed in to tell their
  // hashes apart; known kinds carry code 0 and need only the index.
  if (v.is_unknown()) h.write_u8(v.unknown_code());
}

void fx_hash_append(FxHasher& h, const ContainerID& v) {
  if (const auto* r = v.as_root()) {
    h.write_usize(0);
    h.write_str(r->name.as_str());
    fx_hash_append(h, r->container_type);
    return;
  }
  const auto& n = *v.as_normal();
  h.write_usize(1);
  h.write_u64(n.peer);
  // The cast keeps the bit pattern, so equal counters, negative ones included, feed equal values.
  h.write_u32(static_cast<std::uint32_t>(n.counter));
  fx_hash_append(h, n.container_type);
}

void fmt_display(std::string& out, const ContainerType& v) {
  switch (v.kind()) {
    case Kind::Text:
      out += "Text";
      return;
    case Kind::Map:
      out += "Map";
      return;
    case Kind::List:
      out += "List";
      return;
    case Kind::MovableList:
      out += "MovableList";
      return;
    case Kind::Tree:
      out += "Tree";
      return;
    case Kind::Counter:
      out += "Counter";
      return;
    case Kind::Unknown:
      fmt::format_to(std::back_inserter(out), "Unknown({})", v.unknown_code());
      return;
  }
}

// The flag is ignored because a kind has no fields to lay out over several lines.
void fmt_debug(std::string& out, const ContainerType& v, bool) { fmt_display(out, v); }

void fmt_display(std::string& out, const ContainerID& v) {
  if (const auto* r = v.as_root()) {
    out += "cid:root-";
    out += r->name.as_str();
    out += ':';
    fmt_display(out, r->container_type);
    return;
  }
  const auto& n = *v.as_normal();
  // The counter comes before the peer, the reverse of the order in both byte forms.
  fmt::format_to(std::back_inserter(out), "cid:{}@{}:", n.counter, n.peer);
  fmt_display(out, n.container_type);
}

void fmt_debug(std::string& out, const ContainerID& v, bool) {
  if (const auto* r = v.as_root()) {
    out += "Root(\"";
    out += r->name.as_str();
    out += "\" ";
    fmt_display(out, r->container_type);
    out += ')';
    return;
  }
  const auto& n = *v.as_normal();
  out += "Normal(";
  fmt_display(out, n.container_type);
  fmt::format_to(std::back_inserter(out), " {}@{})", n.counter, n.peer);
}

}  // namespace zorl_common
