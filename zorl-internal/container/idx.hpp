#pragma once

// `ContainerIdx`: a container's 32-bit number inside one document.
//
//   bits 0-26   slot: the container's position in the document's container table
//   bits 27-30  container type code (Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5)
//   bit 31      set for a kind this engine does not know; bits 27-30 then hold the low four
//               bits of that kind's code
//
// The kind is read from the word alone, so no table lookup is needed to know it. Reading back:
// bit 31 clear and a code of at most 5 is that known kind; anything else is `Unknown` of
// bits 27-30. Debug form: "ContainerIdx(Text 1)" (the kind's display, then the slot).

#include <compare>
#include <cstdint>
#include <string>

#include "zorl-common/container_id.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-common/fx_hash.hpp"

namespace zorl_internal::container::idx {

using zorl_common::ContainerType;

class ContainerIdx {
 public:
  // Slots are below this; the bits above belong to the kind.
  static constexpr std::uint32_t kMaxSlots = 1u << 27;

  // Slot 0 of a map.
  constexpr ContainerIdx() = default;

  // Stops the program for a slot of 2^27 or more, which would spill into the kind bits.
  static ContainerIdx from_type_and_slot(ContainerType type, std::uint32_t slot);
  static constexpr ContainerIdx from_u32(std::uint32_t word) { return ContainerIdx(word); }

  constexpr std::uint32_t to_u32() const { return word_; }
  // The slot in the container table.
  constexpr std::uint32_t to_index() const { return word_ & (kMaxSlots - 1); }
  // Inline: every container lookup compares it with the stored state's kind.
  constexpr ContainerType get_type() const {
    std::uint32_t code = word_ >> kTypeShift;
    if ((word_ & kUnknownBit) == 0 && code <= kMaxKnownCode) return known_type(code);
    if ((word_ & kUnknownBit) != 0) code &= 0xF;
    return ContainerType::unknown(static_cast<std::uint8_t>(code));
  }

  friend constexpr auto operator<=>(const ContainerIdx&, const ContainerIdx&) = default;

 private:
  static constexpr std::uint32_t kUnknownBit = 0x80000000u;
  static constexpr int kTypeShift = 27;
  static constexpr std::uint32_t kMaxKnownCode = 5;

  // The known kind of type code `code` (at most `kMaxKnownCode`).
  static constexpr ContainerType known_type(std::uint32_t code) {
    switch (code) {
      case 0:
        return ContainerType::Map;
      case 1:
        return ContainerType::List;
      case 2:
        return ContainerType::Text;
      case 3:
        return ContainerType::Tree;
      case 4:
        return ContainerType::MovableList;
      default:
        return ContainerType::Counter;
    }
  }

  constexpr explicit ContainerIdx(std::uint32_t word) : word_(word) {}
  std::uint32_t word_ = 0;
};

inline void fx_hash_append(zorl_common::FxHasher& h, const ContainerIdx& v) {
  h.write_u32(v.to_u32());
}

void fmt_display(std::string& out, const ContainerIdx& v);
void fmt_debug(std::string& out, const ContainerIdx& v, bool alternate);

}  // namespace zorl_internal::container::idx

template <>
struct fmt::formatter<zorl_internal::container::idx::ContainerIdx>
    : zorl_common::debug_format::Formatter<zorl_internal::container::idx::ContainerIdx> {};
