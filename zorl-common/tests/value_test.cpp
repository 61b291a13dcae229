/*
 * Pins down the behaviour of ZorlValue from outside: its written bytes, what the reader refuses,
 * equality and hashing, sharing between copies, and the debug text. Small cases are spelled out as
 * hex or text, while larger ones come from two sources. random_value feeds seeded random values to
 * the round-trip test and to the comparison with the plain recursive reference_ functions.
 * nested_value_chain builds values so deep that a stack frame per level would be fatal, and
 * nested_value_below walks back down them. The helpers bytes_of and read carry most of the traffic
 * between values and bytes.
 */
#include "zorl-common/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "zorl-common/tests/test_bytes.hpp"

namespace zorl_common {
namespace {

using testing::hex;

std::vector<std::uint8_t> bytes_of(const ZorlValue& v) {
  compact::Buffer out;
  v.serialize(out);
  return out;
}

// Reads one value from the front and does not check that the input was used up, so trailing bytes
// go unnoticed here. A test that cares about them has to hold its own Reader.
std::expected<ZorlValue, compact::CompactError> read(const std::vector<std::uint8_t>& bytes) {
  compact::Reader in(bytes);
  return ZorlValue::deserialize(in);
}

TEST(ZorlValue, CompactExamples) {
  ZorlMap map;
  // "b" goes in before "a" on purpose: the expected bytes list "a" first, so the case fails if
  // entries were written in insertion order.
  map["b"] = ZorlValue(2);
  map["a"] = ZorlValue(true);
  struct Case {
    ZorlValue value;
    std::string bytes;
  };
  // The first byte is the variant number and the payload follows. Integers are zigzag varints: -3
  // becomes 2*3-1 = 5, and the smallest int64 becomes 2^64-1, which fills nine FF bytes and a
  // final 01. The map case reads as number 6, two entries, key of length 1 "a" with true (01 01),
  // then key "b" with 2 (03 04).
  const Case cases[] = {
      {ZorlValue(), "00"},
      {ZorlValue(true), "01 01"},
      {ZorlValue(std::int64_t{-3}), "03 05"},
      {ZorlValue(1.0), "02 000000000000F03F"},
      {ZorlValue("ab"), "04 02 6162"},
      {ZorlValue(ZorlList{}), "05 00"},
      {ZorlValue(std::numeric_limits<std::int64_t>::min()), "03 FFFFFFFFFFFFFFFFFF01"},
      {ZorlValue(std::vector<std::uint8_t>{1, 2}), "08 02 0102"},
      {ZorlValue(ContainerID::new_root("doc", ContainerType::Map)), "07 00 03 646F63 01"},
      {ZorlValue(ZorlList{ZorlValue(), ZorlValue("x")}), "05 02 00 04 01 78"},
      // Keys in byte order whatever the table's order.
      {ZorlValue(std::move(map)), "06 02 01 61 01 01 01 62 03 04"},
  };
  // Each case is checked in both directions, so a writer and a reader that were wrong in the same
  // way would still fail against the fixed hex.
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_of(c.value), hex(c.bytes)) << fmt::format("{:?}", c.value);
    auto back = read(hex(c.bytes));
    ASSERT_TRUE(back.has_value()) << c.bytes;
    EXPECT_EQ(*back, c.value);
  }
}

TEST(ZorlValue, CompactReaderRefusals) {
  struct Case {
    std::string bytes;
    compact::CompactError error;
  };
  // The two varint overflows differ in width. A tenth byte of 02 would set bit 64 of a 64-bit
  // integer, and FFFFFFFF1F gives the 32-bit variant number 4*7+5 = 33 bits. A declared byte
  // length beyond the input is LengthPastEnd, whereas a list that runs out of elements fails on
  // the missing element with UnexpectedEnd.
  const Case cases[] = {
      {"01 02", compact::CompactError::InvalidBool},
      {"09", compact::CompactError::UnknownVariant},
      {"", compact::CompactError::UnexpectedEnd},
      {"02 0000", compact::CompactError::UnexpectedEnd},
      {"04 02 C328", compact::CompactError::InvalidUtf8},
      {"05 03 00 00", compact::CompactError::UnexpectedEnd},
      {"06 01 01 61", compact::CompactError::UnexpectedEnd},
      {"07 02", compact::CompactError::UnknownVariant},
      {"08 05 01", compact::CompactError::LengthPastEnd},
      {"03 FFFFFFFFFFFFFFFFFF02", compact::CompactError::VarintOverflow},
      {"FFFFFFFF1F", compact::CompactError::VarintOverflow},
      // A huge declared count in a short input fails without a huge allocation.
      {"05 FFFFFFFFFFFFFFFF7F 00", compact::CompactError::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    auto v = read(hex(c.bytes));
    ASSERT_FALSE(v.has_value()) << c.bytes;
    EXPECT_EQ(v.error(), c.error) << c.bytes;
  }
}

TEST(ZorlValue, CompactReaderEdges) {
  // A repeated key keeps the entry read last.
  auto map = read(hex("06 02 01 61 00 01 61 03 02"));
  ASSERT_TRUE(map.has_value());
  // The input holds "a" twice, first as null (00) and then as the integer 1 (03 02, zigzag of 1),
  // so one entry must remain and it must be the integer.
  ZorlMap expected;
  expected["a"] = ZorlValue(1);
  EXPECT_EQ(*map, ZorlValue(std::move(expected)));

  // Bytes after the value are left to the caller.
  auto bytes = hex("00 AB");
  compact::Reader in(bytes);
  ASSERT_TRUE(ZorlValue::deserialize(in).has_value());
  EXPECT_EQ(in.remaining_size(), 1u);

  // Nesting: 512 lists deep reads, 513 does not.
  for (std::size_t depth : {kMaxValueDepth, kMaxValueDepth + 1}) {
    std::vector<std::uint8_t> nested;
    for (std::size_t i = 0; i < depth; ++i) nested.insert(nested.end(), {0x05, 0x01});
    // The innermost null is itself read one level below the last list. With 512 lists it sits at
    // depth 512, which the reader still accepts; a 513th list pushes it to 513.
    nested.push_back(0x00);
    EXPECT_EQ(read(nested).has_value(), depth == kMaxValueDepth) << depth;
  }
}

TEST(ZorlValue, CorruptedBytesNeverCrash) {
  ZorlMap map;
  map["key"] = ZorlValue(ZorlList{ZorlValue(1.5), ZorlValue("text"), ZorlValue()});
  map["cid"] = ZorlValue(ContainerID::new_normal({7, -2}, ContainerType::Tree));
  auto good = bytes_of(ZorlValue(std::move(map)));
  // Counts and lengths come before what they describe, so the reader knows how much must follow
  // and every strict prefix has to fail. The full length is left out because that one is readable.
  for (std::size_t len = 0; len < good.size(); ++len) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(len));
    EXPECT_FALSE(read(cut).has_value()) << len;
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    // The masks hit different parts of a byte: 0x01 changes a number by one, 0x80 toggles the
    // continuation bit of a varint, and 0xFF inverts everything. Some results are still readable
    // values, so only the absence of a crash is tested.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto bad = good;
      bad[i] ^= flip;
      (void)read(bad);  // any answer, never a crash
    }
  }
}

TEST(ZorlValue, EqualityOfDoublesAndMaps) {
  const double nan1 = std::numeric_limits<double>::quiet_NaN();
  // All exponent bits set with a nonzero fraction is a NaN, here with other bits than quiet_NaN().
  // Hashing the raw bits would therefore separate two values that compare equal.
  const double nan2 = std::bit_cast<double>(0x7ff0000000000123ull);
  EXPECT_EQ(ZorlValue(nan1), ZorlValue(nan2));
  EXPECT_EQ(fx_hash_of(ZorlValue(nan1)), fx_hash_of(ZorlValue(nan2)));
  EXPECT_EQ(ZorlValue(0.0), ZorlValue(-0.0));
  EXPECT_EQ(fx_hash_of(ZorlValue(0.0)), fx_hash_of(ZorlValue(-0.0)));
  // Kinds are compared before contents, so the number 1 as a double and as an integer differ, as
  // do the text "a" and the single byte 'a'.
  EXPECT_NE(ZorlValue(1.0), ZorlValue(std::int64_t{1}));
  EXPECT_NE(ZorlValue("a"), ZorlValue(std::vector<std::uint8_t>{'a'}));

  // Built in different orders (and through another map type): equal, same hash.
  ZorlMap forward, backward;
  for (int i = 0; i < 50; ++i) forward[fmt::format("k{}", i)] = ZorlValue(i);
  for (int i = 49; i >= 0; --i) backward[fmt::format("k{}", i)] = ZorlValue(i);
  std::map<std::string, int> ordered;
  for (int i = 0; i < 50; ++i) ordered[fmt::format("k{}", i)] = i;
  ZorlValue a(std::move(forward)), b(std::move(backward));
  ZorlValue c = ZorlValue::from_map(ordered);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(fx_hash_of(a), fx_hash_of(b));
  EXPECT_EQ(fx_hash_of(a), fx_hash_of(c));
  EXPECT_EQ(bytes_of(a), bytes_of(b));  // written sorted, so bytes agree too
}

// A random value of bounded depth, drawing from every variant.
ZorlValue random_value(std::mt19937_64& rng, int depth) {
  // Lists and maps are cases 7 and 8 and can be drawn only at depths 0 to 2. From depth 3 on the
  // remainder is taken by 7, which leaves scalars and ends the recursion after at most three
  // nested levels.
  switch (rng() % (depth > 2 ? 7 : 9)) {
    case 0:
      return ZorlValue();
    case 1:
      return ZorlValue(rng() % 2 == 0);
    case 2: {
      // Random bit patterns would hardly ever produce a zero or this exact NaN, so half of the
      // doubles are picked from this list.
      const double specials[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 1e300, -2.5};
      return ZorlValue(rng() % 2 ? specials[rng() % 5] : std::bit_cast<double>(rng()));
    }
    case 3:
      return ZorlValue(static_cast<std::int64_t>(rng()));
    case 4:
      return ZorlValue(std::vector<std::uint8_t>(rng() % 5, static_cast<std::uint8_t>(rng())));
    case 5:
      return ZorlValue(fmt::format("s{}", rng() % 100));
    case 6:
      return ZorlValue(rng() % 2 ? ContainerID::new_root(fmt::format("r{}", rng() % 10),
                                                         ContainerType::from_u8(rng() % 8))
                                 : ContainerID::new_normal({rng(), static_cast<Counter>(rng())},
                                                           ContainerType::from_u8(rng() % 8)));
    case 7: {
      ZorlList items;
      for (std::uint64_t i = rng() % 4; i > 0; --i) items.push_back(random_value(rng, depth + 1));
      return ZorlValue(std::move(items));
    }
    default: {
      ZorlMap map;
      for (std::uint64_t i = rng() % 4; i > 0; --i) {
        // Up to three entries draw from only six keys, so a key can repeat and overwrite an
        // earlier entry. The map may then hold fewer entries than were drawn.
        map[fmt::format("k{}", rng() % 6)] = random_value(rng, depth + 1);
      }
      return ZorlValue(std::move(map));
    }
  }
}

TEST(ZorlValue, RandomRoundTripsAndHashes) {
  // A fixed seed makes each run repeat the same sequence, and the failure messages print it so
  // that a failing value can be produced again.
  const std::uint64_t seed = 0x5EED2026;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 500; ++i) {
    ZorlValue v = random_value(rng, 0);
    auto back = read(bytes_of(v));
    ASSERT_TRUE(back.has_value()) << "seed " << seed << " value " << fmt::format("{:?}", v);
    ASSERT_EQ(*back, v) << "seed " << seed << " value " << fmt::format("{:?}", v);
    ASSERT_EQ(fx_hash_of(*back), fx_hash_of(v)) << "seed " << seed;
    ZorlValue copy = v;
    ASSERT_EQ(copy, v);
  }
}

TEST(ZorlValue, MakeMutCopiesSharedContent) {
  ZorlListValue list(ZorlList{ZorlValue(1)});
  ZorlListValue shared = list;
  // Both handles point at one record here, so make_mut has to give `shared` a copy before the
  // push. Otherwise `list` would grow as well.
  shared.make_mut().push_back(ZorlValue(2));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(shared.size(), 2u);
  ZorlListValue alone = shared;
  // Resetting `shared` drops the count on the record to one, which leaves `alone` as sole owner.
  // The address compared below is that of the ZorlList object, which stays put even if the push
  // reallocates its elements.
  shared = ZorlListValue();
  const ZorlList* record = &alone.get();
  alone.make_mut().push_back(ZorlValue(3));  // sole owner: changed in place
  EXPECT_EQ(&alone.get(), record);
  EXPECT_EQ(alone.size(), 3u);

  ZorlStringValue text(std::string("abc"));
  ZorlStringValue copy = text;
  copy.make_mut() += "d";
  EXPECT_EQ(text.get(), "abc");
  // After the write each string handle owns its own record, so both unwraps take the text out of a
  // record with one owner and neither sees the other's change.
  EXPECT_EQ(std::move(copy).unwrap(), "abcd");
  EXPECT_EQ(std::move(text).unwrap(), "abc");

  ZorlMapValue map;
  ZorlMapValue map_copy = map;
  map_copy.make_mut()["k"] = ZorlValue();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_FALSE(map.ptr_eq(map_copy));
}

// `depth` lists or maps, each holding the next one alone (under "k" for maps), the innermost
// holding 7.
ZorlValue nested_value_chain(std::size_t depth, bool maps) {
  // The chain is built from the inside out, moving the value so far into a new container each
  // time: depth 2 with lists gives [[7]]. Copying instead would leave a second reference to each
  // record.
  ZorlValue value(7);
  for (std::size_t i = 0; i < depth; ++i) {
    if (maps) {
      ZorlMap map;
      map.emplace("k", std::move(value));
      value = ZorlValue(std::move(map));
    } else {
      ZorlList list;
      list.push_back(std::move(value));
      value = ZorlValue(std::move(list));
    }
  }
  return value;
}

// The value `levels` levels below `value` in such a chain, walked without recursion.
const ZorlValue& nested_value_below(const ZorlValue& value, std::size_t levels) {
  // `levels` must not exceed the depth of the chain, because a scalar has neither a list nor a map
  // to step into. The result refers into `value` and lives only as long as it does.
  const ZorlValue* at = &value;
  for (std::size_t i = 0; i < levels; ++i) {
    const auto* list = at->get_if<ZorlListValue>();
    at = list != nullptr ? &list->get().front() : &at->get_if<ZorlMapValue>()->get().at("k");
  }
  return *at;
}

// A destructor call per level would run out of stack long before these depths; a value read
// from a deep tree nests as deep as the tree.
TEST(ZorlValue, DeepNestingIsDroppedWithoutRecursion) {
  struct Case {
    const char* name;
    std::size_t depth;
    bool maps;
  };
  const Case cases[] = {{"lists", 1'000'000, false}, {"maps", 100'000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { const ZorlValue dropped = nested_value_chain(c.depth, c.maps); }

    // A level still shared elsewhere outlives the value it was taken from, whole.
    ZorlValue outer = nested_value_chain(c.depth, c.maps);
    // Copying takes a second reference to the record halfway down. When `outer` is dropped, the
    // teardown has to stop at that record, and for the lists the lower 500,000 levels must still
    // lead to the 7.
    ZorlValue kept = nested_value_below(outer, c.depth / 2);
    outer = ZorlValue();
    EXPECT_EQ(nested_value_below(kept, c.depth - c.depth / 2), ZorlValue(7));

    // Moving leaves an empty shell behind; both go without trouble.
    ZorlValue moved = std::move(kept);
    EXPECT_EQ(nested_value_below(moved, c.depth - c.depth / 2), ZorlValue(7));
  }
}

// The written form, hash and debug forms as the plain recursive definitions give them: the
// oracle for the walks with explicit stacks.
void reference_serialize(compact::Buffer& out, const ZorlValue& v) {
  // The numbers 5 and 6 are written out here rather than taken from the code under test. Scalars
  // go through serialize itself, so what this checks independently is the framing and order of
  // lists and maps.
  if (const auto* list = v.get_if<ZorlListValue>()) {
    compact::write_u32(out, 5);
    compact::write_usize(out, list->size());
    for (const ZorlValue& item : list->get()) reference_serialize(out, item);
  } else if (const auto* map = v.get_if<ZorlMapValue>()) {
    compact::write_u32(out, 6);
    compact::write_usize(out, map->size());
    // Copying into a std::map sorts the keys by byte order, the same order the production walk
    // gets from sorting pointers.
    for (const auto& [key, value] :
         std::map<std::string, ZorlValue>(map->get().begin(), map->get().end())) {
      compact::write_str(out, key);
      reference_serialize(out, value);
    }
  } else {
    v.serialize(out);
  }
}

void reference_hash(FxHasher& h, const ZorlValue& v) {
  if (const auto* list = v.get_if<ZorlListValue>()) {
    // Kind and size go in before the elements, and each map key just before its value. The order
    // matters because the hasher's state depends on the sequence of writes.
    h.write_usize(static_cast<std::size_t>(v.kind()));
    h.write_usize(list->size());
    for (const ZorlValue& item : list->get()) reference_hash(h, item);
  } else if (const auto* map = v.get_if<ZorlMapValue>()) {
    h.write_usize(static_cast<std::size_t>(v.kind()));
    h.write_usize(map->size());
    for (const auto& [key, value] :
         std::map<std::string, ZorlValue>(map->get().begin(), map->get().end())) {
      h.write_str(key);
      reference_hash(h, value);
    }
  } else {
    fx_hash_append(h, v);
  }
}

void reference_debug(std::string& out, const ZorlValue& v, bool alternate) {
  using debug_format::DebugSeq;
  using debug_format::DebugTuple;
  if (const auto* list = v.get_if<ZorlListValue>()) {
    // Each level is rendered into strings of its own and then wrapped twice, giving
    // List(ZorlListValue([...])). The text is copied again at every level, which is fine for the
    // shallow random values but not for a deep chain.
    std::string inner;
    DebugSeq items(inner, alternate, '[', ']');
    for (const ZorlValue& item : list->get()) {
      std::string text;
      reference_debug(text, item, alternate);
      items.entry_text(text);
    }
    items.finish();
    std::string wrapped;
    DebugTuple(wrapped, "ZorlListValue", alternate).field_text(inner).finish();
    DebugTuple(out, "List", alternate).field_text(wrapped).finish();
  } else if (const auto* map = v.get_if<ZorlMapValue>()) {
    std::string inner;
    DebugSeq entries(inner, alternate, '{', '}');
    for (const auto& [key, value] :
         std::map<std::string, ZorlValue>(map->get().begin(), map->get().end())) {
      // Key and value share one string, so the pair goes to the sequence as a single entry.
      std::string text = debug_format::quote(key) + ": ";
      reference_debug(text, value, alternate);
      entries.entry_text(text);
    }
    entries.finish();
    std::string wrapped;
    DebugTuple(wrapped, "ZorlMapValue", alternate).field_text(inner).finish();
    DebugTuple(out, "Map", alternate).field_text(wrapped).finish();
  } else {
    fmt_debug(out, v, alternate);
  }
}

TEST(ZorlValue, WalksMatchTheRecursiveForms) {
  const std::uint64_t seed = 0x5EED2027;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 500; ++i) {
    const ZorlValue v = random_value(rng, 0);
    compact::Buffer expected_bytes;
    reference_serialize(expected_bytes, v);
    ASSERT_EQ(bytes_of(v), expected_bytes) << "seed " << seed << " value " << i;
    FxHasher expected_hash;
    reference_hash(expected_hash, v);
    FxHasher hash;
    fx_hash_append(hash, v);
    ASSERT_EQ(hash.finish(), expected_hash.finish()) << "seed " << seed << " value " << i;
    // Both layouts are compared, since separators, line breaks and indentation take different
    // branches in fmt_debug.
    for (const bool alternate : {false, true}) {
      std::string expected_text;
      reference_debug(expected_text, v, alternate);
      std::string text;
      fmt_debug(text, v, alternate);
      ASSERT_EQ(text, expected_text) << "seed " << seed << " value " << i;
    }
  }
}

// Comparing, hashing, writing, reading and printing a value as deep as a deep tree's take no
// stack per level, and time linear in its size (bench/value_bench.cpp). The pretty form indents
// each level further, so its own size grows with the square of the depth.
TEST(ZorlValue, DeepValuesAreWalkedWithoutRecursion) {
  for (const bool maps : {false, true}) {
    SCOPED_TRACE(maps ? "maps" : "lists");
    const std::size_t depth = 100'000;
    const ZorlValue a = nested_value_chain(depth, maps);
    const ZorlValue b = nested_value_chain(depth, maps);
    EXPECT_EQ(a, b);
    EXPECT_EQ(fx_hash_of(a), fx_hash_of(b));
    // One level less means the two values agree all the way down until one has a container where
    // the other has the 7. The comparison can only answer after walking the whole chain.
    ZorlValue c = nested_value_chain(depth - 1, maps);
    EXPECT_NE(a, c);
    const std::vector<std::uint8_t> bytes = bytes_of(a);
    EXPECT_EQ(bytes, bytes_of(b));
    // The reader keeps its own depth limit.
    EXPECT_EQ(read(bytes).error(), compact::CompactError::TooDeep);
    const std::string text = fmt::format("{:?}", a);
    const std::string head = maps ? "Map(ZorlMapValue({\"k\": " : "List(ZorlListValue([";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Each level adds its head and three closing characters, and the innermost scalar adds six.
    // For lists the head is 20 characters, so the text has 100,000 * 23 + 6 = 2,300,006.
    EXPECT_EQ(text.size(), depth * (head.size() + 3) + std::string("I64(7)").size());
  }
}

TEST(ZorlValue, DefaultValuesAndDebugForms) {
  // A counter starts as the double 0.0. The next check matters because an integer zero is a
  // different value.
  EXPECT_EQ(ContainerType::Counter.default_value(), ZorlValue(0.0));
  EXPECT_NE(ContainerType::Counter.default_value(), ZorlValue(std::int64_t{0}));
  EXPECT_EQ(ContainerType::Tree.default_value(), ZorlValue(ZorlList{}));
  EXPECT_EQ(ContainerType::MovableList.default_value(), ZorlValue(ZorlList{}));
  EXPECT_EQ(ContainerType::Text.default_value(), ZorlValue(""));
  EXPECT_EQ(ContainerType::Map.default_value(), ZorlValue(ZorlMap{}));
  EXPECT_EQ(ContainerType::unknown(9).default_value(), ZorlValue());

  ZorlMap map;
  map["a"] = ZorlValue(ZorlList{ZorlValue(true), ZorlValue(1.0)});
  ZorlValue v(std::move(map));
  EXPECT_EQ(fmt::format("{:?}", v),
            R"(Map(ZorlMapValue({"a": List(ZorlListValue([Bool(true), Double(1.0)]))})))");
  EXPECT_EQ(fmt::format("{:?}", ZorlValue(std::vector<std::uint8_t>{1, 2})),
            "Binary(ZorlBinaryValue([1, 2]))");
  EXPECT_EQ(fmt::format("{:?}", ZorlValue("a\n")), R"(String(ZorlStringValue("a\n")))");
  EXPECT_EQ(fmt::format("{:?}", ZorlValue(ContainerID::new_root("doc", ContainerType::Map))),
            R"(Container(Root("doc" Map)))");
  // Pretty form indents four spaces per wrapper. A list element sits three wrappers deep at 12
  // spaces, and the -1 inside I64 one deeper at 16.
  EXPECT_EQ(fmt::format("{:#?}", ZorlValue(ZorlList{ZorlValue(), ZorlValue(-1)})),
            "List(\n    ZorlListValue(\n        [\n            Null,\n            I64(\n"
            "                -1,\n            ),\n        ],\n    ),\n)");
}

}  // namespace
}  // namespace zorl_common
