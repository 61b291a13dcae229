/*
 * Checks how a container's kind and slot are packed into one 32-bit word and read back. The slot
 * takes the low 27 bits, the kind code the four bits above it, and bit 31 marks an unknown kind.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/tests/arena_printers.hpp"

namespace zorl_internal::container::idx {
namespace {

TEST(ContainerIdx, PacksKindAndSlot) {
  struct Case {
    ContainerType type;
    std::uint32_t slot;
    std::uint32_t word;
    const char* debug;
  };
  // For example, Tree has code 3, and 3 << 27 is 0x18000000, so slot 2 gives 0x18000002.
  // Unknown(6) adds bit 31 to 6 << 27, which makes 0xB0000000 before the slot.
  const Case cases[] = {
      {ContainerType::Map, 0, 0x00000000, "ContainerIdx(Map 0)"},
      {ContainerType::Text, 1, 0x10000001, "ContainerIdx(Text 1)"},
      {ContainerType::List, 7, 0x08000007, "ContainerIdx(List 7)"},
      {ContainerType::Tree, 2, 0x18000002, "ContainerIdx(Tree 2)"},
      {ContainerType::MovableList, 5, 0x20000005, "ContainerIdx(MovableList 5)"},
      {ContainerType::Counter, (1u << 27) - 1, 0x2FFFFFFF, "ContainerIdx(Counter 134217727)"},
      {ContainerType::unknown(6), 3, 0xB0000003, "ContainerIdx(Unknown(6) 3)"},
      {ContainerType::unknown(15), 0, 0xF8000000, "ContainerIdx(Unknown(15) 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    ContainerIdx idx = ContainerIdx::from_type_and_slot(c.type, c.slot);
    EXPECT_EQ(idx.to_u32(), c.word);
    EXPECT_EQ(idx.to_index(), c.slot);
    EXPECT_EQ(idx.get_type(), c.type);
    EXPECT_EQ(fmt::format("{:?}", idx), c.debug);
  }
}

TEST(ContainerIdx, ReadsUnexpectedWordsAsUnknownKinds) {
  // Bit 31 clear with a code past the known ones, and bit 31 set over a known code.
  EXPECT_EQ(ContainerIdx::from_u32(0x38000001).get_type(), ContainerType::unknown(7));
  // Here bits 27 to 30 hold 2, the code of Text, but the set bit 31 wins and the kind reads as
  // unknown.
  EXPECT_EQ(ContainerIdx::from_u32(0x90000000).get_type(), ContainerType::unknown(2));
  // Only the low four bits of a large unknown code survive.
  EXPECT_EQ(ContainerIdx::from_type_and_slot(ContainerType::unknown(0x13), 1).get_type(),
            ContainerType::unknown(3));
}

TEST(ContainerIdx, SlotBeyondTheKindBitsStops) {
  // 1 << 27 is one above the largest slot and would land in the kind bits, turning a Map index
  // into a List one.
  EXPECT_DEATH(ContainerIdx::from_type_and_slot(ContainerType::Map, 1u << 27), "slot");
}

}  // namespace
}  // namespace zorl_internal::container::idx
