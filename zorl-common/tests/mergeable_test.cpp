/*
 * Checks child containers whose identity is derived from a parent map and a key. Two encodings are
 * covered: a short binary marker stored as a value, and a root name made of a fixed prefix plus a
 * textual payload. A marker is parsed or translated together with its parent and key, whereas a
 * name is parsed back into parent, key and kind on its own. The tests pin exact forms first, then
 * round trips and rejected input.
 */
#include "zorl-common/mergeable.hpp"

#include <gtest/gtest.h>

#include "zorl-common/tests/test_bytes.hpp"

namespace zorl_common {
namespace {

using testing::hex;

const std::string kPrefix(kMergeablePrefix);

ContainerID root_map(std::string_view name) {
  return ContainerID::new_root(name, ContainerType::Map);
}

TEST(Mergeable, MarkerExamples) {
  struct Case {
    ContainerID parent;
    std::string key;
    ContainerType kind;
    std::string marker;
  };
  // The fifth byte is the kind code and the last three are the check value, high byte first: D8 9E
  // DA is the 0xD89EDA asserted below.
  const Case cases[] = {
      {root_map("m"), "a", ContainerType::Text, "00 5A 4D 01 02 D8 9E DA"},
      {ContainerID::new_normal({255, -1}, ContainerType::Map), "a/b", ContainerType::Map,
       "00 5A 4D 01 00 43 12 BC"},
  };
  for (const auto& c : cases) {
    ZorlValue marker = mergeable_marker(c.parent, c.key, c.kind);
    EXPECT_EQ(marker, ZorlValue(hex(c.marker)));
    EXPECT_EQ(parse_mergeable_marker(c.parent, c.key, marker), c.kind);
    // The check covers the key, so the same bytes under "ax" are no longer a marker.
    EXPECT_FALSE(parse_mergeable_marker(c.parent, c.key + "x", marker).has_value());
    ZorlValue translated = translate_mergeable_marker_value(c.parent, c.key, marker);
    EXPECT_EQ(translated, ZorlValue(ContainerID::new_mergeable(c.parent, c.key, c.kind)));
  }
  EXPECT_EQ(mergeable_marker_crc24(root_map("m"), "a", ContainerType::Text), 0xD89EDAu);
}

TEST(Mergeable, MarkerLookalikesAreNotMarkers) {
  auto parent = root_map("m");
  auto good = hex("00 5A 4D 01 02 D8 9E DA");
  auto longer = good;
  longer.push_back(0);
  auto wrong_magic = good;
  wrong_magic[1] = 0x5B;
  // Type code 6 with the check a known kind would have: unknown kinds are never markers.
  auto unknown = mergeable_marker(parent, "a", ContainerType::unknown(6));
  for (const auto& bytes : {longer, wrong_magic}) {
    EXPECT_FALSE(parse_mergeable_marker(parent, "a", ZorlValue(bytes)).has_value());
  }
  // The check value matches here, so the kind alone causes the refusal.
  EXPECT_FALSE(parse_mergeable_marker(parent, "a", unknown).has_value());
  EXPECT_FALSE(parse_mergeable_marker(parent, "a", ZorlValue("not bytes")).has_value());
  // A marker-shaped value under a parent that is not a map stays as it is.
  auto list = ContainerID::new_root("l", ContainerType::List);
  auto list_marker = mergeable_marker(list, "a", ContainerType::Text);
  EXPECT_EQ(translate_mergeable_marker_value(list, "a", list_marker), list_marker);
}

TEST(Mergeable, NamesAndRoundTrips) {
  struct Case {
    ContainerID parent;
    std::string key;
    std::string payload;
  };
  auto first = ContainerID::new_mergeable(root_map("m"), "a", ContainerType::Map);
  // A payload is the parent, an unescaped '>' and the key. '$' starts a root name, and '@' starts
  // a peer and counter in base 36, where 255 = 7 * 36 + 3 gives "73". A mergeable parent adds its
  // own payload without repeating the prefix. Inside names and keys, '>', '/', NUL and the
  // backslash are escaped.
  const Case cases[] = {
      {root_map("m"), "a", "$m>a"},
      {ContainerID::new_normal({255, -1}, ContainerType::Map), "a/b", "@73:-1>a\\sb"},
      {first, "b", "$m>a>b"},
      {root_map("a>b"), "c", "$a\\>b>c"},
      {root_map("m"), std::string("x>y/z\\w\0v", 9), "$m>x\\>y\\sz\\\\w\\0v"},
      {root_map("m"), "", "$m>"},
      {ContainerID::new_normal({18446744073709551615ull, -2147483647 - 1}, ContainerType::Map), "k",
       "@3w5e11264sgsf:-zik0zk>k"},
  };
  for (const auto& c : cases) {
    // The kind is not part of the payload; it travels as the container's own type and must come
    // back from there.
    auto child = ContainerID::new_mergeable(c.parent, c.key, ContainerType::Tree);
    ASSERT_TRUE(child.is_root());
    EXPECT_EQ(child.as_root()->name.as_str(), kPrefix + c.payload);
    EXPECT_TRUE(child.is_mergeable()) << c.payload;
    auto parsed = child.parse_mergeable();
    ASSERT_TRUE(parsed.has_value()) << c.payload;
    EXPECT_EQ(parsed->parent, c.parent) << c.payload;
    EXPECT_EQ(parsed->key, c.key) << c.payload;
    EXPECT_EQ(parsed->kind, ContainerType::Tree);
  }
}

TEST(Mergeable, PayloadValidation) {
  // Counters must fit 32 signed bits: zik0zj is 2147483647, and -zik0zk is -2147483648.
  const char* valid[] = {"@0:0>k",   "@z:-1>k", "@1:zik0zj>k", "@1:-zik0zk>k",
                         "$a\\>b>c", "$m>a>b",  "$m>",         "$m>k\\0\\s"};
  // Refused are numbers with leading zeros, a negative zero, uppercase digits or a value out of
  // range, missing parts, an empty root name or one with a slash, unknown or dangling escapes, and
  // a raw slash. One parent thus has one number spelling.
  const char* invalid[] = {
      "@00:1>k", "@1:01>k", "@1:-0>k",     "@1:->k",       "@1:>k",
      "@1>k",    "@A:1>k",  "@1:zik0zk>k", "@1:-zik0zl>k", "@3w5e11264sgsg:1>k",
      "$>k",     "$a\\>b",  "$a\\sb>k",    "m>k",          ">k",
      "$m>k\\",  "$m>k\\x", "$m>a/b"};
  for (const char* p : valid) EXPECT_TRUE(validate_mergeable_payload(p)) << p;
  for (const char* p : invalid) EXPECT_FALSE(validate_mergeable_payload(p)) << p;
  // The explicit length matters: without it the text would end at the NUL and become the valid
  // "$m>a".
  EXPECT_FALSE(validate_mergeable_payload(std::string("$m>a\0b", 6)));
  // A root name that itself starts with the prefix is refused as a parent.
  EXPECT_FALSE(validate_mergeable_payload("$" + kPrefix + "x>k"));

  EXPECT_FALSE(ContainerID::new_normal({1, 1}, ContainerType::Map).is_mergeable());
  EXPECT_FALSE(ContainerID::new_root(kPrefix, ContainerType::Map).is_mergeable());
  EXPECT_TRUE(ContainerID::new_root(kPrefix + "$m>a", ContainerType::Counter).is_mergeable());
  EXPECT_FALSE(ContainerID::new_root("$m>a", ContainerType::Map).parse_mergeable().has_value());
}

TEST(Mergeable, SegmentHelpers) {
  // An escaped '>' does not count as a separator, and a dangling backslash makes the whole text
  // fail, even after a good separator.
  EXPECT_EQ(find_last_mergeable_separator("a\\>b"), std::nullopt);
  EXPECT_EQ(find_last_mergeable_separator("a>b\\"), std::nullopt);
  EXPECT_EQ(find_last_mergeable_separator("a>b\\>c"), 1u);
  EXPECT_EQ(find_last_mergeable_separator("a>b>c"), 3u);
  EXPECT_EQ(decode_mergeable_segment(""), "");
  EXPECT_EQ(decode_mergeable_segment("a>b\\>\\s\\0\\\\"), std::string("a>b>/\0\\", 7));
  for (const char* bad : {"a/b", "a\\", "a\\x"}) {
    EXPECT_EQ(decode_mergeable_segment(bad), std::nullopt) << bad;
  }
  std::string out;
  // Digits are appended, so the text already in the buffer stays.
  push_u64_base36(out, 0);
  out += ' ';
  push_u64_base36(out, 18446744073709551615ull);
  EXPECT_EQ(out, "0 3w5e11264sgsf");
}

TEST(MergeableDeathTest, ParentMustBeAMap) {
  EXPECT_DEATH(ContainerID::new_mergeable(ContainerID::new_root("l", ContainerType::List), "k",
                                          ContainerType::Text),
               "mergeable child parent must be a map");
}

}  // namespace
}  // namespace zorl_common
