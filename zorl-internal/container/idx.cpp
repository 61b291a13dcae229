#include "zorl-internal/container/idx.hpp"

#include <fmt/format.h>

#include "zorl-common/die.hpp"

namespace zorl_internal::container::idx {

ContainerIdx ContainerIdx::from_type_and_slot(ContainerType type, std::uint32_t slot) {
  if (slot >= kMaxSlots) zorl_common::die("container table is full: slot beyond 2^27");
  std::uint32_t code = type.to_u8();
  if (type.is_unknown()) {
    // Only the low bits of an unknown code fit; the shift drops the rest.
    return ContainerIdx(kUnknownBit | (code << kTypeShift) | slot);
  }
  return ContainerIdx((code << kTypeShift) | slot);
}

void fmt_display(std::string& out, const ContainerIdx& v) { fmt_debug(out, v, false); }

void fmt_debug(std::string& out, const ContainerIdx& v, bool /*alternate*/) {
  fmt::format_to(std::back_inserter(out), "ContainerIdx({} {})", v.get_type(), v.to_index());
}

}  // namespace zorl_internal::container::idx
