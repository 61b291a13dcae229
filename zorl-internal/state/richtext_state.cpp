#include "zorl-internal/state/richtext_state.hpp"

#include <string>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::state::richtext_state {

std::string_view RichtextState::text() const {
  const auto* text = value_.get_if<zorl_common::ZorlStringValue>();
  if (text == nullptr) zorl_common::die("decoded text value should be a string");
  return text->as_str();
}

std::size_t RichtextState::len_utf8() const { return text().size(); }
std::size_t RichtextState::len_unicode() const { return zorl_common::utf::scalar_count(text()); }
std::size_t RichtextState::len_utf16() const { return zorl_common::utf::utf16_count(text()); }

std::expected<std::pair<ZorlValue, ByteView>, ZorlError> RichtextState::decode_value(
    ByteView bytes) {
  zorl_common::compact::Reader reader(bytes);
  auto text = reader.read_str();
  if (!text) return std::unexpected(ZorlError(ZorlError::DecodeError{"Decode list value failed"}));
  return std::pair{ZorlValue(*text), reader.remaining()};
}

std::expected<RichtextState, ZorlError> RichtextState::decode_snapshot_fast(
    ContainerIdx idx, ZorlValue value, ByteView state_part,
    configure::SharedStyleConfig style_config) {
  if (value.get_if<zorl_common::ZorlStringValue>() == nullptr) {
    return std::unexpected(ZorlError(ZorlError::DecodeError{"Decode richtext state failed"}));
  }
  return RichtextState(idx, std::move(value), zorl_common::Bytes::copy_from(state_part),
                       std::move(style_config));
}

}  // namespace zorl_internal::state::richtext_state
