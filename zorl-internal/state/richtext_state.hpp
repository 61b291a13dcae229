#pragma once

// The text container state. For now it is the shared stand-in body (stand_in_state.hpp), which
// keeps the value and the stored state part and takes no operation or diff.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "zorl-internal/configure.hpp"
#include "zorl-internal/state/stand_in_state.hpp"

namespace zorl_internal::state::richtext_state {

using stand_in_state::ByteView;

class RichtextState : public stand_in_state::StandInState {
 public:
  RichtextState(ContainerIdx idx, configure::SharedStyleConfig style_config)
      : StandInState(idx), style_config_(std::move(style_config)) {}
  RichtextState(ContainerIdx idx, ZorlValue value, zorl_common::Bytes state_part,
                configure::SharedStyleConfig style_config)
      : StandInState(idx, std::move(value), std::move(state_part)),
        style_config_(std::move(style_config)) {}

  event::Diff to_diff() const { return event::Diff{event::TextDiff{}}; }
  // Lengths of the text in UTF-8 bytes, Unicode scalar values and UTF-16 code units.
  std::size_t len_utf8() const;
  std::size_t len_unicode() const;
  std::size_t len_utf16() const;
  const configure::SharedStyleConfig& style_config() const { return style_config_; }

  // Reads the value part (a compact string of valid UTF-8): the String value and the bytes
  // after it, or "Decode list value failed".
  static std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_value(ByteView bytes);
  static std::expected<RichtextState, ZorlError> decode_snapshot_fast(
      ContainerIdx idx, ZorlValue value, ByteView state_part,
      configure::SharedStyleConfig style_config);

 private:
  std::string_view text() const;
  configure::SharedStyleConfig style_config_;
};

}  // namespace zorl_internal::state::richtext_state
