/*
 * Checks the ways a container id is written: the binary key form, the compact form, and the
 * display and debug texts, along with its hash. Each binary form is compared with fixed bytes and
 * then read back, and malformed input must be refused. The two forms number the container types
 * differently, so bytes from one cannot be read as the other.
 */
#include "zorl-common/container_id.hpp"

#include <gtest/gtest.h>

#include "zorl-common/error.hpp"
#include "zorl-common/tests/test_bytes.hpp"

namespace zorl_common {
namespace {

using testing::hex;

ContainerID normal(PeerID peer, Counter counter, ContainerType type) {
  return ContainerID::new_normal({peer, counter}, type);
}

TEST(ContainerType, ThreeNumberings) {
  struct Case {
    ContainerType type;
    std::size_t index;
    std::uint8_t code, compact;
    std::string_view name;
  };
  // The same byte means different types in different numberings: 1 is List for from_u8 but Map for
  // from_compact_byte. An unknown type keeps its own number in both byte forms, while its
  // declaration index is 6, after the six known types.
  const Case cases[] = {
      {ContainerType::Text, 0, 2, 0, "Text"},
      {ContainerType::Map, 1, 0, 1, "Map"},
      {ContainerType::List, 2, 1, 2, "List"},
      {ContainerType::MovableList, 3, 4, 3, "MovableList"},
      {ContainerType::Tree, 4, 3, 4, "Tree"},
      {ContainerType::Counter, 5, 5, 5, "Counter"},
      {ContainerType::unknown(9), 6, 9, 9, "Unknown(9)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.declaration_index(), c.index) << c.name;
    EXPECT_EQ(c.type.to_u8(), c.code) << c.name;
    EXPECT_EQ(c.type.to_compact_byte(), c.compact) << c.name;
    EXPECT_EQ(ContainerType::from_u8(c.code), c.type) << c.name;
    EXPECT_EQ(ContainerType::from_compact_byte(c.compact), c.type) << c.name;
    EXPECT_EQ(fmt::format("{}", c.type), c.name);
    EXPECT_EQ(fmt::format("{:?}", c.type), c.name);
  }
  EXPECT_EQ(ContainerType::from_compact_byte(255), ContainerType::unknown(255));
  EXPECT_NE(ContainerType::unknown(9), ContainerType::unknown(10));
}

TEST(ContainerId, BinaryKeyForms) {
  struct Case {
    ContainerID id;
    std::string bytes;
    std::string display;
  };
  // The first byte is the to_u8 code, with 0x80 added for a root. A normal id follows with an
  // 8-byte peer and a 4-byte counter, both little-endian, 13 bytes in all. A root follows with a
  // length and its name: 82 01 78 is a root of type Text (2) with the one-byte name "x".
  const Case cases[] = {
      {normal(1, 2, ContainerType::Text), "02 0100000000000000 02000000", "cid:2@1:Text"},
      {normal(18446744073709551615ull, -2147483647 - 1, ContainerType::Counter),
       "05 FFFFFFFFFFFFFFFF 00000080", "cid:-2147483648@18446744073709551615:Counter"},
      {normal(1, 2, ContainerType::Map), "00 0100000000000000 02000000", "cid:2@1:Map"},
      {normal(1, 2, ContainerType::List), "01 0100000000000000 02000000", "cid:2@1:List"},
      {normal(1, 2, ContainerType::unknown(100)), "64 0100000000000000 02000000",
       "cid:2@1:Unknown(100)"},
      {ContainerID::new_root("doc", ContainerType::Map), "80 03 646F63", "cid:root-doc:Map"},
      {ContainerID::new_root("x", ContainerType::Text), "82 01 78", "cid:root-x:Text"},
      {ContainerID::new_root("", ContainerType::Text), "82 00", "cid:root-:Text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.to_bytes(), hex(c.bytes)) << c.display;
    EXPECT_EQ(fmt::format("{}", c.id), c.display);
    auto back = ContainerID::try_from_bytes(hex(c.bytes));
    ASSERT_TRUE(back.has_value()) << c.display;
    EXPECT_EQ(*back, c.id);
    EXPECT_EQ(ContainerID::from_bytes(hex(c.bytes)), c.id);
  }
}

TEST(ContainerId, RefusesMalformedKeyForms) {
  const std::string cases[] = {
      "",
      "02 0100000000000000 020000",      // 12 bytes
      "02 0100000000000000 0200000000",  // 14 bytes
      "80 05 61",                        // length 5, one byte left
      "80 01 61 62",                     // length 1, two bytes left
      "80",                              // no length
      "80 80",                           // length cut short
      "80 FFFFFFFFFFFFFFFFFF02",         // length beyond 64 bits
      "80 02 C3 28",                     // not UTF-8
  };
  for (const auto& bytes : cases) {
    auto id = ContainerID::try_from_bytes(hex(bytes));
    ASSERT_FALSE(id.has_value()) << bytes;
    // Every kind of damage gives the same text, so callers cannot tell the causes apart by it.
    EXPECT_EQ(id.error().message(), "Decode error: (Decode container id failed)");
  }
}

TEST(ContainerId, TruncatedAndFlippedKeyFormsNeverCrash) {
  const ContainerID ids[] = {
      ContainerID::new_root("a root name longer than seven", ContainerType::List),
      ContainerID::new_normal({0x0102030405060708ull, -5}, ContainerType::MovableList)};
  for (const auto& id : ids) {
    auto good = id.to_bytes();
    for (std::size_t len = 0; len < good.size(); ++len) {
      std::span<const std::uint8_t> cut(good.data(), len);
      // Every shorter prefix must fail: a normal id has a fixed size, and a root's length must
      // match the bytes that follow exactly.
      EXPECT_FALSE(ContainerID::try_from_bytes(cut).has_value()) << len;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
      auto bad = good;
      // On the first byte this switches between the normal and root forms. The normal id's 04
      // becomes 84, so the peer's low byte 08 is read as a name length with eleven bytes after it,
      // and the id is refused. In the peer or counter it merely gives another valid id.
      bad[i] ^= 0x80;
      if (auto parsed = ContainerID::try_from_bytes(bad)) {
        EXPECT_EQ(parsed->to_bytes(), bad);  // whatever reads back writes the same bytes
      }
    }
  }
}

TEST(ContainerIdDeathTest, FromBytesStopsOnMalformedBytes) {
  // try_from_bytes returns an error for these same bytes, while from_bytes ends the process, so it
  // suits only bytes already known to be well formed.
  EXPECT_DEATH(ContainerID::from_bytes(hex("80 05 61")), "invalid container id bytes");
}

TEST(ContainerId, CompactForms) {
  struct Case {
    ContainerID id;
    std::string bytes;
  };
  // The first byte is 00 for a root and 01 for a normal id, and the type comes last in the compact
  // numbering, so Map is 01 here but 00 in the key form. The counter is zigzag coded, which turns
  // -1 into 01.
  const Case cases[] = {
      {ContainerID::new_root("doc", ContainerType::Map), "00 03 646F63 01"},
      {normal(1, -1, ContainerType::Text), "01 01 01 00"},
      {normal(1, -1, ContainerType::Map), "01 01 01 01"},
      {normal(1, -1, ContainerType::List), "01 01 01 02"},
      {normal(1, -1, ContainerType::unknown(200)), "01 01 01 C8"},
      {ContainerID::new_root("a long root name", ContainerType::Tree),
       "00 10 61206C6F6E6720726F6F74206E616D65 04"},
  };
  for (const auto& c : cases) {
    compact::Buffer out;
    c.id.encode_compact(out);
    EXPECT_EQ(out, hex(c.bytes)) << fmt::format("{}", c.id);
    out.push_back(0xEE);  // trailing bytes are the caller's
    compact::Reader in(out);
    auto back = ContainerID::decode_compact(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.id);
    EXPECT_EQ(in.remaining_size(), 1u);
  }
  // In order: an unknown first byte, a name that is not UTF-8, an end before the counter, a name
  // one byte short, and a counter of 33 bits.
  for (const auto* bad : {"02", "00 02 C328 01", "01 01", "00 03 6162", "01 01 FFFFFFFF1F 00"}) {
    auto bytes = hex(bad);
    compact::Reader in(bytes);
    EXPECT_FALSE(ContainerID::decode_compact(in).has_value()) << bad;
  }
  compact::Buffer id_bytes;
  ID{1, -1}.encode_compact(id_bytes);
  // A bare ID is just the peer and the counter, without the leading form byte or the type.
  EXPECT_EQ(id_bytes, hex("01 01"));
}

TEST(ContainerId, DebugFormsAndHashing) {
  auto root = ContainerID::new_root("doc", ContainerType::Map);
  auto text = normal(12, 3, ContainerType::Text);
  EXPECT_EQ(fmt::format("{:?}", root), R"(Root("doc" Map))");
  EXPECT_EQ(fmt::format("{:?}", text), "Normal(Text 3@12)");
  EXPECT_EQ(fx_hash_of(ContainerID::new_root("a long name here", ContainerType::Map)),
            fx_hash_of(ContainerID::new_root(std::string("a long name here"), ContainerType::Map)));
  // The number of an unknown type takes part in the hash, as it does in equality.
  EXPECT_NE(fx_hash_of(normal(1, 2, ContainerType::unknown(7))),
            fx_hash_of(normal(1, 2, ContainerType::unknown(8))));
  FxHashSet<ContainerID> set = {root, text};
  EXPECT_TRUE(set.contains(normal(12, 3, ContainerType::Text)));
  // The same peer and counter with another type is a different id.
  EXPECT_FALSE(set.contains(normal(12, 3, ContainerType::Map)));
}

}  // namespace
}  // namespace zorl_common
