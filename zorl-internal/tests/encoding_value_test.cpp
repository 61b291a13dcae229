/*
 * Pins down the byte format of op values by decoding hand-written bytes, comparing the result with
 * an expected value and, for most kinds, encoding it again. The `decode` helper takes the kind
 * separately and covers the content of one value; `read_nested` reads values that carry their own
 * kind byte. Both share one key table and one op id, and the expected map keys, mark keys and
 * child container ids follow from those two. Writers work the other way round: they collect keys
 * in registers, and the reader needs those same keys in the same order. Malformed input has to
 * come back as a corruption error.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zorl-common/leb128.hpp"
#include "zorl-internal/encoding/value.hpp"

namespace zorl_internal::encoding::value {
namespace {

using Buf = std::vector<std::uint8_t>;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::InternalString;
using zorl_common::ZorlList;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;

// Keys are stored in the bytes as positions in this table: 0 is "a", 1 is "b", 2 is "bold". Index
// 3 is the first one past the end, which the corruption cases rely on, so adding a key here would
// turn them into valid input.
const std::vector<InternalString> kKeys = {"a", "b", "bold"};
// Peer 7, counter 10. Child containers are named after this id, so the counters 10, 11, 12 and 18
// expected below are all offsets from it.
constexpr zorl_common::ID kOp{7, 10};

bool is_corruption(const ZorlError& error) {
  return error.is<ZorlError::DecodeDataCorruptionError>();
}

// Decoding moves the start of the local span forward, so `left` reports how many bytes were not
// consumed. It is filled in on failure as well.
std::expected<Value, ZorlError> decode(ValueKind kind, const Buf& bytes,
                                       std::size_t* left = nullptr, zorl_common::ID op = kOp) {
  ByteSpan in = bytes;
  auto value = Value::decode(kind, in, kKeys, op);
  if (left != nullptr) *left = in.size();
  return value;
}

// Unlike `decode`, the first byte here is the kind of the value itself: {0x07, 0x01, 0x00} is a
// list of one element, null.
std::expected<ZorlValue, ZorlError> read_nested(const Buf& bytes, zorl_common::ID op = kOp,
                                                std::size_t* left = nullptr) {
  ByteSpan in = bytes;
  auto value = ValueReader::read_value_type_and_content(in, kKeys, op);
  if (left != nullptr) *left = in.size();
  return value;
}

// Takes `head` by value, so the caller's prefix stays unchanged and can be reused with another
// count.
Buf with_uleb(Buf head, std::uint64_t n) {
  zorl_common::leb128::write_unsigned(head, n);
  return head;
}

ZorlValue normal(zorl_common::Counter counter, ContainerType type) {
  return ContainerID(ContainerID::Normal{kOp.peer, counter, type});
}

// Reading ignores bit seven: 0x8B & 0x7F is 0x0B, kind 11. Writing leaves the bit clear for known
// kinds and sets it for unknown ones, so 17 goes out as 17 | 0x80 = 0x91 even if it came in as
// 0x11. The cases sit on both sides of the border: 16 is the last known number, 17 the first
// future one.
TEST(ValueKind, MasksBitSevenAndKeepsFutureNumbers) {
  struct Case {
    std::uint8_t byte;
    ValueKind::Tag tag;
    std::uint8_t number;
    std::uint8_t written;
  };
  const Case cases[] = {
      {0x00, ValueKind::Tag::Null, 0, 0x00},       {0x0B, ValueKind::Tag::ZorlValue, 11, 0x0B},
      {0x8B, ValueKind::Tag::ZorlValue, 11, 0x0B}, {0x10, ValueKind::Tag::TreeMove, 16, 0x10},
      {0x90, ValueKind::Tag::TreeMove, 16, 0x10},  {0x11, ValueKind::Tag::Future, 17, 0x91},
      {0x91, ValueKind::Tag::Future, 17, 0x91},    {0xFF, ValueKind::Tag::Future, 127, 0xFF},
  };
  for (const auto& c : cases) {
    const ValueKind kind = ValueKind::from_u8(c.byte);
    EXPECT_EQ(kind.tag(), c.tag) << int(c.byte);
    EXPECT_EQ(kind.number(), c.number) << int(c.byte);
    EXPECT_EQ(kind.to_u8(), c.written) << int(c.byte);
  }
}

// Every kind: its content bytes, read back and written again byte for byte.
TEST(Value, EveryKindReadsItsContentAndWritesItBack) {
  // These buffers are named locals because a Value can borrow its bytes; they have to outlive the
  // cases built from them.
  const Buf utf8 = {0x68, 0xC3, 0xA9};  // "hé"
  const Buf future_bytes = {0xAA, 0xBB};
  const auto of = [](auto alternative) {
    Value value;
    value.v = std::move(alternative);
    return value;
  };
  struct Case {
    const char* name;
    std::uint8_t kind;
    Buf bytes;
    Value expected;
  };
  // Two worked rows. For -65, 0xBF gives the low seven bits 63 and 0x7F adds 127 << 7, making
  // 16319; the sign bit of the 14-bit number is set, so the result is 16319 - 16384 = -65. For the
  // mark, 4 is the info byte, which is the last field of MarkStart, 5 the length, 2 the index of
  // "bold" and 1 the kind byte for true. In the tree moves a root flag of 1 ends the content,
  // while 0 is followed by the two parent numbers.
  std::vector<Case> cases = {
      {"null", 0, {}, of(Value::Null{})},
      {"true", 1, {}, of(Value::True{})},
      {"false", 2, {}, of(Value::False{})},
      {"i64 -65", 3, {0xBF, 0x7F}, of(Value::I64{-65})},
      {"f64 1.5 big-endian", 4, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, of(Value::F64{1.5})},
      {"str", 5, {0x03, 0x68, 0xC3, 0xA9}, of(Value::Str{utf8})},
      {"empty str", 5, {0x00}, of(Value::Str{})},
      {"empty binary", 6, {0x00}, of(Value::Binary{})},
      {"index", 7, {0x80, 0x01}, of(Value::Index{128})},
      {"delete one", 8, {}, of(Value::DeleteOne{})},
      {"delete run", 9, {}, of(Value::DeleteRun{})},
      {"i32", 10, {0x7F}, of(Value::I32{-1})},
      {"zorl value", 11, {0x05, 0x01, 0x61}, of(Value::Zorl{ZorlValue("a")})},
      {"mark start", 12, {0x04, 0x05, 0x02, 0x01}, of(MarkStart{5, "bold", ZorlValue(true), 4})},
      {"indexed tree move, root parent",
       13,
       {0x02, 0x01, 0x03},
       of(Value::IndexedTreeMove{2, true, 3, 0})},
      {"indexed tree move",
       13,
       {0x02, 0x00, 0x03, 0x04},
       of(Value::IndexedTreeMove{2, false, 3, 4})},
      {"list move", 14, {0x03, 0x01, 0x09}, of(Value::ListMove{3, 1, 9})},
      {"list set", 15, {0x01, 0x09, 0x03, 0x04}, of(Value::ListSet{1, 9, ZorlValue(4)})},
      {"tree move, root parent",
       16,
       {0x00, 0x05, 0x01, 0x01},
       of(Value::TreeMove{0, 5, 1, true, 0, 0})},
      {"tree move",
       16,
       {0x00, 0x05, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x07},
       of(Value::TreeMove{0, 5, 1, false, 2, 2147483647})},
      {"future", 0x91, {0x02, 0xAA, 0xBB}, of(Value::Future{17, future_bytes})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The decoded value may point into `input`, so it lives to the end of the round and gets its
    // extra byte before decoding, not after.
    Buf input = c.bytes;
    input.push_back(0xEE);  // the next op's content stays unread
    std::size_t left = 0;
    auto value = decode(ValueKind::from_u8(c.kind), input, &left);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(*value, c.expected);
    EXPECT_EQ(value->kind().to_u8(), ValueKind::from_u8(c.kind).to_u8());

    ValueRegisters registers;
    // Registering the table's keys first fixes their indexes. With empty registers "bold" would be
    // written as index 0 instead of 2 and the bytes would differ.
    for (const auto& key : kKeys) registers.keys.register_value(key);
    Buf written;
    write_value_content(written, *value, registers);
    EXPECT_EQ(written, c.bytes);
  }
}

// 2^31 does not fit an i32. Its low 32 bits are 0x80000000, which read as a signed number is the
// minimum, so the decoder wraps instead of refusing.
TEST(Value, I32KeepsOnlyTheLowThirtyTwoBits) {
  Buf bytes;
  zorl_common::leb128::write_signed(bytes, std::int64_t{1} << 31);
  auto value = decode(ValueKind::from_u8(10), bytes);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(std::get<Value::I32>(value->v).value, std::numeric_limits<std::int32_t>::min());
}

// Nine bytes carry 63 bits, so the tenth has room for bit 63 and copies of the sign. 0x7F sets all
// of them alike; 0x01 sets bit 63 but leaves the copies clear, which is no valid 64-bit number.
TEST(Value, SignedLeb128RefusesABadTenthByte) {
  Buf good(9, 0xFF);
  good.push_back(0x7F);  // -1 in its longest form
  auto value = decode(ValueKind::from_u8(3), good);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(std::get<Value::I64>(value->v).value, -1);

  Buf bad(9, 0xFF);
  bad.push_back(0x01);
  auto refused = decode(ValueKind::from_u8(3), bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is_corruption(refused.error()));
}

TEST(Value, TruncatedOrMalformedContentIsCorruption) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    Buf bytes;
  };
  // Each row breaks one rule. 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue; key
  // index 3 is one past the three-key table; the tree move has root flag 0 but brings one parent
  // number where two are due.
  const Case cases[] = {
      {"string longer than the input", 5, {0x04, 0x61}},
      {"invalid utf-8", 5, {0x02, 0xC3, 0x28}},
      {"binary longer than the input", 6, {0x02, 0x00}},
      {"f64 short", 4, {0x3F, 0xF8}},
      {"nested kind above 9", 11, {0x0A}},
      {"map key index past the table", 11, {0x08, 0x01, 0x03, 0x00}},
      {"mark key index past the table", 12, {0x00, 0x01, 0x03, 0x00}},
      {"tree move missing its parent", 16, {0x00, 0x05, 0x01, 0x00, 0x02}},
      {"future longer than the input", 0x11, {0x05, 0x00}},
      {"empty input for i64", 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = decode(ValueKind::from_u8(c.kind), c.bytes);
    ASSERT_FALSE(value.has_value());
    EXPECT_TRUE(is_corruption(value.error()));
  }
}

// A child container is stored as 0x09 and a type byte, without an id. The reader builds the id
// from the op: element i of a top-level list gets counter 10 + i.
TEST(ValueReader, NamesChildContainersAfterTheOpAndTheirTopLevelPlace) {
  // Top-level list of three containers: one counter each.
  auto list = read_nested({0x07, 0x03, 0x09, 0x00, 0x09, 0x02, 0x09, 0x09});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list,
            ZorlValue(ZorlList{normal(10, ContainerType::Map), normal(11, ContainerType::Text),
                               normal(12, ContainerType::unknown(9))}));

  // At the largest counter every element saturates.
  const zorl_common::Counter max = std::numeric_limits<zorl_common::Counter>::max();
  // The second element would need max + 1, which overflows, so both children end up with the same
  // id.
  auto saturated = read_nested({0x07, 0x02, 0x09, 0x01, 0x09, 0x01}, {kOp.peer, max});
  ASSERT_TRUE(saturated.has_value());
  EXPECT_EQ(*saturated, ZorlValue(ZorlList{normal(max, ContainerType::List),
                                           normal(max, ContainerType::List)}));

  // Deeper containers inherit their top-level element's counter; map entries take the op's.
  auto nested = read_nested({0x07, 0x02, 0x00, 0x07, 0x01, 0x08, 0x01, 0x00, 0x09, 0x03});
  ASSERT_TRUE(nested.has_value());
  // The tree sits below element 1 of the outer list, so its counter is 10 + 1 = 11 however deep it
  // lies.
  const ZorlMap inner = {{"a", normal(11, ContainerType::Tree)}};
  EXPECT_EQ(*nested, ZorlValue(ZorlList{ZorlValue(), ZorlValue(ZorlList{ZorlValue(inner)})}));

  auto map = read_nested({0x08, 0x02, 0x00, 0x09, 0x05, 0x01, 0x09, 0x04});
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(*map, ZorlValue(ZorlMap{{"a", normal(10, ContainerType::Counter)},
                                    {"b", normal(10, ContainerType::MovableList)}}));
}

TEST(ValueReader, RepeatedMapKeyKeepsTheLastValue) {
  // The same map twice, once at the top level and once inside a list. Key index 0 comes with 2 and
  // then with 4; the repetition is no error and leaves a single entry.
  for (const Buf& bytes : {Buf{0x08, 0x02, 0x00, 0x03, 0x02, 0x00, 0x03, 0x04},
                           Buf{0x07, 0x01, 0x08, 0x02, 0x00, 0x03, 0x02, 0x00, 0x03, 0x04}}) {
    auto value = read_nested(bytes);
    ASSERT_TRUE(value.has_value());
    const ZorlMap expected = {{"a", ZorlValue(4)}};
    if (bytes[0] == 0x08) {
      EXPECT_EQ(*value, ZorlValue(expected));
    } else {
      EXPECT_EQ(*value, ZorlValue(ZorlList{ZorlValue(expected)}));
    }
  }
}

TEST(ValueReader, CountAboveTwoToTheTwentyEightFailsBeforeAnyElement) {
  const Buf elements = {0x00, 0x00, 0x00};
  // A top-level list, a top-level map and a list inside a list, so that the limit is checked
  // wherever a count can appear.
  for (const Buf& head : {Buf{0x07}, Buf{0x08}, Buf{0x07, 0x01, 0x07}}) {
    for (std::uint64_t count : {MAX_COLLECTION_SIZE, MAX_COLLECTION_SIZE + 1}) {
      Buf bytes = with_uleb(head, count);
      bytes.insert(bytes.end(), elements.begin(), elements.end());
      std::size_t left = 0;
      auto value = read_nested(bytes, kOp, &left);
      ASSERT_FALSE(value.has_value());  // the input runs out either way
      EXPECT_TRUE(is_corruption(value.error()));
      // Only an accepted count goes on to read elements.
      if (count > MAX_COLLECTION_SIZE) {
        // At least, not exactly: the check does not depend on whether the refused count's own
        // bytes have been consumed.
        EXPECT_GE(left, elements.size());
      } else {
        EXPECT_LT(left, elements.size());
      }
    }
  }
}

TEST(ValueReader, NestingIsCappedWithoutUsingTheCallStack) {
  // Builds `depth` lists, each the single element of the one around it, with an empty list
  // innermost. Depth 3 gives 07 01 07 01 07 00.
  const auto nested_lists = [](std::size_t depth) {
    Buf bytes;
    for (std::size_t i = 0; i + 1 < depth; ++i) bytes.insert(bytes.end(), {0x07, 0x01});
    bytes.insert(bytes.end(), {0x07, 0x00});
    return bytes;
  };
  EXPECT_TRUE(read_nested(nested_lists(zorl_common::kMaxValueDepth)).has_value());
  // One level past the cap must fail, and so must 200,000 levels, where a reader making one call
  // per level could exhaust the stack before reporting anything.
  for (std::size_t depth : {zorl_common::kMaxValueDepth + 1, std::size_t{200000}}) {
    auto value = read_nested(nested_lists(depth));
    ASSERT_FALSE(value.has_value());
    EXPECT_TRUE(is_corruption(value.error()));
  }
}

TEST(ValueWriter, WritesNestedValuesThatReadBackEqual) {
  // Holds one value of each nested kind from 0 to 9. The container's counter has to match its
  // place in the list, since the bytes keep just its type and the reader derives the id again.
  const ZorlValue value(ZorlList{
      ZorlValue(), ZorlValue(true), ZorlValue(false), ZorlValue(std::int64_t{-300}),
      ZorlValue(-0.25), ZorlValue("text"), ZorlValue(Buf{1, 2}),
      ZorlValue(ZorlMap{{"x", ZorlValue(ZorlList{ZorlValue(1)})}, {"y", ZorlValue("z")}}),
      normal(18, ContainerType::Text),  // element 8 of a top-level list at counter 10
  });
  ValueRegisters registers;
  Buf bytes;
  const std::size_t written = ValueWriter::write_value_type_and_content(bytes, value, registers);
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(registers.keys.size(), 2u);

  // "x" and "y" are not in `kKeys`, so the reader has to be given the keys the writer collected.
  const std::vector<InternalString> keys = registers.keys.values();
  ByteSpan in = bytes;
  auto back = ValueReader::read_value_type_and_content(in, keys, kOp);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(*back, value) << fmt::format("{:?}\n{:?}", *back, value);

  // Every shorter prefix is an error, never a stop.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ByteSpan cut(bytes.data(), n);
    EXPECT_FALSE(ValueReader::read_value_type_and_content(cut, keys, kOp).has_value()) << n;
  }
}

TEST(ValueWriter, MapsWriteTheirEntriesByKeyWhateverTheirTablesOrder) {
  // The same entries put in opposite orders, with erasures in between, leave the two tables
  // ordered differently; both must give the bytes of the key order.
  std::vector<std::string> names;
  // The zero padding makes text order equal to number order ("k02" before "k10"), so `names` can
  // serve as the sorted expectation without being sorted.
  for (int i = 0; i < 40; ++i) names.push_back(fmt::format("k{:02}", i));
  ZorlMap forward;
  ZorlMap backward;
  for (const auto& name : names) forward.insert_or_assign(name, ZorlValue(name));
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    backward.insert_or_assign("gone" + *it, ZorlValue());
    backward.insert_or_assign(*it, ZorlValue(*it));
    backward.erase("gone" + *it);
  }
  Buf bytes[2];
  ValueRegisters registers[2];
  const ZorlMap* maps[2] = {&forward, &backward};
  for (int i = 0; i < 2; ++i) {
    ValueWriter::write_value_type_and_content(bytes[i], ZorlValue(*maps[i]), registers[i]);
  }
  EXPECT_EQ(bytes[0], bytes[1]);
  std::vector<InternalString> sorted(names.begin(), names.end());
  // Keys are registered as the entries are written, so the registers also show the order of
  // writing.
  EXPECT_EQ(registers[0].keys.values(), sorted);
  EXPECT_EQ(registers[1].keys.values(), sorted);
}

TEST(OwnedValue, OwnsItsBytesAndSharesThemWhenCopied) {
  Buf input = {0x02, 0x61, 0x62};
  // 0x20 is kind 32, which is unknown, so the content is read as a length of 2 and two raw bytes.
  auto value = decode(ValueKind::from_u8(0x20), input);
  ASSERT_TRUE(value.has_value());
  const OwnedValue owned = OwnedValue::from(*value);
  // Overwrites the same storage with zeros; an `owned` that still pointed there would no longer
  // hold 0x61, 0x62.
  input.assign(input.size(), 0);  // the borrowed bytes go away
  const OwnedValue copy = owned;
  const auto& a = std::get<OwnedValue::Future>(owned.v);
  const auto& b = std::get<OwnedValue::Future>(copy.v);
  // Equal addresses show that copying shares the bytes instead of duplicating them.
  EXPECT_EQ(a.bytes.data(), b.bytes.data());
  EXPECT_EQ(a.kind, 32);
  EXPECT_EQ(a.bytes.to_vector(), (Buf{0x61, 0x62}));
  EXPECT_EQ(owned.borrow().kind().to_u8(), 0xA0);
}

}  // namespace
}  // namespace zorl_internal::encoding::value
