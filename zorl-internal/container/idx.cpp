#include "zorl-internal/container/idx.hpp"

#include <fmt/format.h>

#include <array>

#include "zorl-common/die.hpp"

namespace zorl_internal::container::idx {

namespace {
constexpr std::uint32_t kUnknownBit = 0x80000000u;
constexpr int kTypeShift = 27;
constexpr std::uint32_t kMaxKnownCode = 5;
// The known kinds by type code, read on every container lookup without a call.
constexpr std::array<ContainerType, kMaxKnownCode + 1> kIdxKnownTypesByCode{
    ContainerType::Map,  ContainerType::List,        ContainerType::Text,
    ContainerType::Tree, ContainerType::MovableList, ContainerType::Counter};
}  // namespace

ContainerIdx ContainerIdx::from_type_and_slot(ContainerType type, std::uint32_t slot) {
  if (slot >= kMaxSlots) zorl_common::die("container table is full: slot beyond 2^27");
  std::uint32_t code = type.to_u8();
  if (type.is_unknown()) {
    // Only the low bits of an unknown code fit; the shift drops the rest.
    return ContainerIdx(kUnknownBit | (code << kTypeShift) | slot);
  }
  return ContainerIdx((code << kTypeShift) | slot);
}

ContainerType ContainerIdx::get_type() const {
  std::uint32_t code = word_ >> kTypeShift;
  if ((word_ & kUnknownBit) == 0 && code <= kMaxKnownCode) {
    return kIdxKnownTypesByCode[code];
  }
  if ((word_ & kUnknownBit) != 0) code &= 0xF;
  return ContainerType::unknown(static_cast<std::uint8_t>(code));
}

void fmt_display(std::string& out, const ContainerIdx& v) { fmt_debug(out, v, false); }

void fmt_debug(std::string& out, const ContainerIdx& v, bool /*alternate*/) {
  fmt::format_to(std::back_inserter(out), "ContainerIdx({} {})", v.get_type(), v.to_index());
}

}  // namespace zorl_internal::container::idx
