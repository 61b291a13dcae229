#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zorl-internal/handler/text.hpp"

namespace zorl_internal::handler {
namespace {

constexpr auto kUtf8 = TextPositionKind::Utf8Bytes;
constexpr auto kUnicode = TextPositionKind::UnicodeChars;
constexpr auto kUtf16 = TextPositionKind::Utf16Units;
constexpr auto kEvent = TextPositionKind::EventIndex;
constexpr auto kEntity = TextPositionKind::EntityIndex;

// "a", "é" (2 bytes) and "😀" (4 bytes, a surrogate pair): 7 bytes, 4 UTF-16 units, 3 scalars.
const std::string kText = "a\xC3\xA9\xF0\x9F\x98\x80";

struct Case {
  std::size_t pos;
  TextPositionKind kind;
  std::optional<std::size_t> expected;
};

TEST(TextPositions, ToUnicode) {
  const std::vector<Case> cases = {
      {1, kUtf8, 1},
      {2, kUtf8, 1},  // inside "é": that character
      {3, kUtf8, 2},
      {6, kUtf8, 2},
      {7, kUtf8, 3},
      {8, kUtf8, std::nullopt},
      {1, kUtf16, 1},
      {3, kUtf16, 2},  // between the halves of the pair
      {4, kUtf16, 3},
      {5, kUtf16, std::nullopt},
      {3, kUnicode, 3},
      {4, kUnicode, std::nullopt},
      {2, kEvent, 2},
      {3, kEntity, 3},
      {4, kEntity, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_pos_to_unicode(kText, c.pos, c.kind), c.expected)
        << "pos " << c.pos << " kind " << static_cast<int>(c.kind);
  }
}

TEST(TextPositions, FromUnicode) {
  const std::vector<Case> cases = {
      {1, kUtf8, 1},
      {2, kUtf8, 3},
      {3, kUtf8, 7},
      {4, kUtf8, std::nullopt},
      {2, kUtf16, 2},
      {3, kUtf16, 4},
      {4, kUtf16, std::nullopt},
      {3, kUnicode, 3},
      {4, kEvent, std::nullopt},
      {2, kEntity, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_to_text_pos(kText, c.pos, c.kind), c.expected)
        << "pos " << c.pos << " kind " << static_cast<int>(c.kind);
  }
}

TEST(TextPositions, ZeroIsZeroForEveryKindAndText) {
  for (const std::string& text : {kText, std::string()}) {
    for (auto kind : {kUtf8, kUnicode, kUtf16, kEvent, kEntity}) {
      EXPECT_EQ(text_pos_to_unicode(text, 0, kind), 0u);
      EXPECT_EQ(unicode_to_text_pos(text, 0, kind), 0u);
    }
  }
  EXPECT_EQ(text_pos_to_unicode("", 1, kUtf8), std::nullopt);
}

TEST(TextPositions, CheckedDeltaIndexEnd) {
  EXPECT_EQ(checked_delta_index_end(3, 4), 7u);
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  auto overflow = checked_delta_index_end(max - 1, 2);
  ASSERT_FALSE(overflow.has_value());
  const auto* bound = overflow.error().get_if<ZorlError::OutOfBound>();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->pos, max);
  EXPECT_EQ(bound->len, 2u);
  EXPECT_TRUE(bound->info.starts_with("Position: handler_text_test.cpp:")) << bound->info;
}

TEST(DetachedText, EmptyTextReadsAsEmptyString) {
  const TextHandler text = TextHandler::new_detached();
  EXPECT_FALSE(text.is_attached());
  EXPECT_EQ(text.get_value(), ZorlValue(""));
  EXPECT_EQ(text.id(), detached_id(ContainerType::Text));
}

}  // namespace
}  // namespace zorl_internal::handler
