/*
 * Converts a `Cursor` to and from bytes and supplies the fixed texts for failed position queries.
 * `encode` and `decode` must handle the fields in the same order, as the bytes carry no field
 * names. `decode` stops at the first bad field and reports it through the `fault` helpers, so no
 * partly filled cursor is returned.
 */
#include "zorl-internal/cursor.hpp"

#include <string>

#include "zorl-common/compact.hpp"

namespace zorl_internal::cursor {

using zorl_common::ZorlError;
namespace compact = zorl_common::compact;

namespace {

std::unexpected<ZorlError> fault(std::string what) {
  return std::unexpected(ZorlError(ZorlError::DecodeError{"Decode cursor failed: " + what}));
}

// Puts the field name before the reader's own message, giving "Decode cursor failed: side: ..."
// for a bad side.
std::unexpected<ZorlError> fault(std::string field, compact::CompactError error) {
  return fault(field + ": " + std::string(compact::message(error)));
}

}  // namespace

std::string_view message(CannotFindRelativePosition error) {
  switch (error) {
    case CannotFindRelativePosition::ContainerDeleted:
      return "Cannot find relative position. The container is deleted.";
    case CannotFindRelativePosition::HistoryCleared:
      return "Cannot find relative position. It may be that the given id is deleted and the "
             "relative history is cleared.";
    case CannotFindRelativePosition::IdNotFound:
      return "Cannot find relative position. The id is not found.";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "Cannot find relative position. The id is not found.";
}

std::vector<std::uint8_t> Cursor::encode() const {
  compact::Buffer out;
  compact::write_u8(out, id ? 1 : 0);
  if (id) id->encode_compact(out);
  container.encode_compact(out);
  // The shift by one keeps the number unsigned: Left (-1) is written as 0 and Right (1) as 2.
  compact::write_u32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(side) + 1));
  compact::write_u64(out, origin_pos);
  return out;
}

std::expected<Cursor, ZorlError> Cursor::decode(std::span<const std::uint8_t> bytes) {
  compact::Reader in(bytes);
  auto flag = in.read_u8();
  if (!flag) return fault("anchor flag", flag.error());
  if (*flag > 1) return fault("anchor flag is neither 0 nor 1");
  std::optional<zorl_common::ID> anchor;
  if (*flag == 1) {
    auto id = zorl_common::ID::decode_compact(in);
    if (!id) return fault("anchor", id.error());
    anchor = *id;
  }
  auto container = zorl_common::ContainerID::decode_compact(in);
  if (!container) return fault("container", container.error());
  auto side = in.read_u32();
  if (!side) return fault("side", side.error());
  // Checked before the cast below, so that subtracting 1 can give only -1, 0 or 1.
  if (*side > 2) return fault("side " + std::to_string(*side) + " is out of range");
  auto origin = in.read_u64();
  if (!origin) return fault("origin position", origin.error());
  return Cursor{anchor, std::move(*container),
                static_cast<CursorSide>(static_cast<std::int32_t>(*side) - 1), *origin};
}

}  // namespace zorl_internal::cursor
