/*
 * Checks how a rich text state is turned into snapshot bytes and back. A blob holds the text value
 * first and the state part after it, so reading takes two steps: the value is split off, then the
 * state part is decoded against it. Well-formed states are compared byte for byte or written, read
 * and written again. Faulty state parts are built by hand, from rows or from raw bytes, and
 * matched with the message they must give. The last test damages a whole blob and asks that
 * whatever is still accepted writes itself back the same.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-internal/state/richtext_state/snapshot.hpp"
#include "zorl-internal/tests/damaged_bytes.hpp"
#include "zorl-internal/tests/richtext_state_support.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::state::richtext_state {
namespace {

namespace columnar = zorl_common::columnar;
using container::richtext::config::StyleOp;
using container::richtext::config::TextStyleInfoFlag;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::TextChunk;
using utils::append_only_bytes::AppendOnlyBytes;
using zorl_common::IdFull;
using Bytes = std::vector<std::uint8_t>;

using tests::text_idx;

// Takes the state as const, so the same state can be encoded before and after its tree is built
// and the two results compared.
Bytes encoded(const RichtextState& s) {
  Bytes out;
  s.encode_snapshot(out);
  return out;
}

// "ab" typed by peer 7 as one chunk (counter 0, lamport 0), optionally in bold (start op
// counter 2, lamport 2, value true, flag 0x84).
RichtextState ab_text(bool bold) {
  // The buffer is shared by all calls and only grows, so a call must slice from the size it found:
  // the first takes 0 to 2, the second 2 to 4. The encoded bytes must not depend on that offset.
  static AppendOnlyBytes bytes;
  const std::size_t start = bytes.size();
  bytes.push_str("ab");
  // Both anchors hold this one op. The end anchor has no op of its own: it takes the counter after
  // the start, 3 here, as the expected bytes of the bold case show.
  auto style =
      std::make_shared<const StyleOp>(StyleOp{2, 7, 2, "bold", true, TextStyleInfoFlag(0x84)});
  // Push order is text order, so the anchors must go in on either side of the run they mark.
  RichtextStateLoader loader;
  if (bold) loader.push(RichtextStateChunk::new_style(style, AnchorType::Start));
  loader.push(RichtextStateChunk(TextChunk(bytes.slice(start, start + 2), IdFull{7, 0, 0})));
  if (bold) loader.push(RichtextStateChunk::new_style(style, AnchorType::End));
  return RichtextState(text_idx(), std::move(loader), nullptr);
}

// Runs both reading steps on a whole blob. The pair from the first step is the text value and the
// bytes left after it, and a failure in either step comes back as the same error type.
std::expected<RichtextState, zorl_common::ZorlError> decode_blob(const Bytes& blob) {
  auto value = RichtextState::decode_value(blob);
  if (!value) return std::unexpected(value.error());
  return RichtextState::decode_snapshot_fast(text_idx(), value->first, value->second, nullptr);
}

TEST(TextStateSnapshot, WorkedExamplesMatchByteForByteBuiltOrNot) {
  // One peer, then its id in eight bytes with the lowest first.
  const Bytes peer7 = {0x01, 0x07, 0, 0, 0, 0, 0, 0, 0};
  // Puts the peer table between the value and the rest of the state part, where it stands in both
  // layouts, so each case spells out only what differs.
  const auto with_peer7 = [&](Bytes value, Bytes rest) {
    value.insert(value.end(), peer7.begin(), peer7.end());
    value.insert(value.end(), rest.begin(), rest.end());
    return value;
  };
  // `older`: the same state in the layout written before spans were guessed; still read.
  const struct {
    const char* name;
    RichtextState state;
    // The one result demanded of four sources: the state before its tree is built, the same state
    // after, the decoded `older` bytes and the decoded `expected` bytes.
    Bytes expected;
    Bytes older;
  } cases[] = {
      {"empty",
       RichtextState(text_idx(), nullptr),
       {0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"ab", ab_text(false),
       with_peer7({0x02, 0x61, 0x62}, {0x01, 0x01, 0x05, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02,
                                       0x01, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}),
       with_peer7({0x02, 0x61, 0x62}, {0x03, 0x04, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01,
                                       0x00, 0x02, 0x01, 0x04, 0x00, 0x00})},
      // Counters 2, 0, 3: the start anchor misses the first guess (0) by 2; the run is where
      // the guess before the anchor puts it (nothing: 0), and the end anchor where the guess
      // after the start anchor does (3). Misses coded 8, 1, 1.
      {"ab in bold", ab_text(true),
       with_peer7({0x02, 0x61, 0x62}, {0x01, 0x03, 0x05, 0x02, 0x06, 0x00, 0x04, 0x01, 0x08, 0x04,
                                       0x01, 0x02, 0x06, 0x00, 0x02, 0x31, 0x00, 0x00, 0x01, 0x04,
                                       0x62, 0x6f, 0x6c, 0x64, 0x01, 0x03, 0x00, 0x01, 0x01, 0x84}),
       with_peer7({0x02, 0x61, 0x62},
                  {0x03, 0x04, 0x02, 0x06, 0x00, 0x04, 0x05, 0x04, 0x03, 0x06,
                   0x02, 0x06, 0x00, 0x04, 0x05, 0x00, 0x04, 0x05, 0x01, 0x04,
                   0x62, 0x6f, 0x6c, 0x64, 0x01, 0x03, 0x00, 0x01, 0x01, 0x84})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto older = decode_blob(c.older);
    ASSERT_TRUE(older.has_value()) << older.error().message();
    // Reading the older layout and writing again gives the newer one, so the older layout is
    // accepted but not kept.
    EXPECT_EQ(encoded(*older), c.expected);
    // The table is const and live() changes the state, so the loop works on a copy.
    RichtextState state = c.state;
    // Without this check the next comparison could pass on a state already built and say nothing
    // of the path that writes from unbuilt chunks.
    ASSERT_FALSE(state.is_built());
    EXPECT_EQ(encoded(state), c.expected);
    EXPECT_FALSE(state.is_built()) << "the writer never builds the tree";
    // Called only for its effect: it builds the tree, so the next comparison covers the other path
    // of the writer.
    state.live();
    EXPECT_EQ(encoded(state), c.expected);

    auto decoded = decode_blob(c.expected);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_FALSE(decoded->is_built());
    EXPECT_EQ(encoded(*decoded), c.expected);
    EXPECT_EQ(decoded->get_value(), state.get_value());
    EXPECT_EQ(decoded->len_entity(), state.len_entity());
  }
}

TEST(TextStateSnapshot, RunLengthsCountScalarsAndEditedTextsRoundTrip) {
  AppendOnlyBytes bytes;
  // Three bytes but two characters: the first takes bytes 0 to 2, the second byte 2 to 3. A length
  // counted in bytes would give 3 where len_unicode() must give 2.
  bytes.push_str("\xC3\xA9z");
  RichtextStateLoader loader;
  loader.push(RichtextStateChunk(TextChunk(bytes.slice(0, 2), IdFull{3, 5, 1})));
  // IdFull lists peer, lamport, counter, while the lookups below take peer and counter: this chunk
  // is found as {9, 4}. Its lamport is below its counter, so the difference between them is
  // negative and must survive the round trip too.
  loader.push(RichtextStateChunk(TextChunk(bytes.slice(2, 3), IdFull{9, 0, 4})));
  RichtextState state(text_idx(), std::move(loader), nullptr);
  const Bytes blob = encoded(state);
  auto decoded = decode_blob(blob);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->len_unicode(), 2u);
  EXPECT_EQ(decoded->get_text_index_of_id({9, 4}, false), 1u);
  EXPECT_EQ(decoded->get_text_index_of_id({3, 1}, false), 0u);
  EXPECT_EQ(encoded(*decoded), blob);
}

// A state part written from rows, keys and marks as given, whether they make sense or not.
struct Row {
  // An index into the peer list, not a peer id; with one peer, 1 is already out of range.
  std::uint64_t peer_idx;
  std::int32_t counter;
  // Added to the counter to give the lamport, so counter 1 with the largest delta overflows and
  // counter 0 with delta -1 goes negative.
  std::int32_t lamport_delta;
  // Also tells the kind of span: above 0 is text of that many characters, 0 a style start, -1 a
  // style end, and anything lower is refused. An end must match an open start of the same peer at
  // the next counter, such as 4 and 5.
  std::int32_t len;
};
// Only the key varies between marks; state_part() writes the same value and flag for each of them.
struct MarkBytes {
  std::uint64_t key_idx;
};
// Writes the older layout, so the faults built from rows go through the reader of that layout. The
// text value is not included; callers hand it to the decoder separately.
Bytes state_part(std::vector<std::uint64_t> peers, std::vector<Row> rows,
                 std::vector<std::string> keys, std::vector<MarkBytes> marks) {
  Bytes out;
  zorl_common::compact::write_usize(out, peers.size());
  for (auto p : peers) {
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
  }
  columnar::write_field_count(out, 3);
  columnar::DeltaRleEncoder<std::uint64_t> c0;
  columnar::DeltaRleEncoder<std::int32_t> c1, c2, c3;
  // Each row adds one entry to every column, so the columns come out equally long. A test that
  // needs uneven columns has to write its bytes by hand.
  for (const Row& r : rows) {
    c0.append(r.peer_idx);
    c1.append(r.counter);
    c2.append(r.lamport_delta);
    c3.append(r.len);
  }
  const Bytes columns[] = {c0.finish(), c1.finish(), c2.finish(), c3.finish()};
  columnar::write_table(out, columns);
  zorl_common::compact::write_usize(out, keys.size());
  for (const auto& k : keys) zorl_common::compact::write_str(out, k);
  zorl_common::compact::write_usize(out, marks.size());
  for (const auto& m : marks) {
    out.push_back(3);
    zorl_common::compact::write_usize(out, m.key_idx);
    out.push_back(0x04);  // a string value
    zorl_common::compact::write_str(out, "v");
    out.push_back(0x84);
  }
  return out;
}

// Raw bytes after an empty peer table: the record, then no keys and no marks.
Bytes raw_record(Bytes record) {
  // The zero is the count of an empty peer table. Nothing is added at the end: the zero counts for
  // keys and marks are part of what the caller passes.
  Bytes out = {0x00};
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

TEST(TextStateSnapshot, MalformedStatePartsGiveTheirMessagesAndKeepNothing) {
  // Spans are checked by the counter just past their end: three characters from kMax - 2 would end
  // at kMax + 1, which does not fit and is refused.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::string ctx = "Decode richtext state failed: ";
  // Some cases hold two faults to fix the order of the checks: uncovered text is reported before
  // an unused mark, and an unused mark before an unclosed one. Text is measured in characters, so
  // six bytes holding two characters are too short for spans of 1 and 2.
  const struct {
    const char* name;
    // Given directly rather than read from a blob, which lets a case pass a value that is not a
    // string at all.
    ZorlValue value;
    Bytes part;
    // Only the start of the message after `ctx`; a case that ends in "invalid spans: " leaves the
    // rest open.
    std::string expected;
  } cases[] = {
      {"peer count cut short", "ab", {0x80}, "invalid peer table length"},
      {"peer table too long to hold",
       "ab",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
       "peer table byte length overflow"},
      {"peer table cut short", "ab", {0x01, 0x07, 0x00}, "truncated peer table"},
      {"value of another kind", 1.5, state_part({}, {}, {}, {}), "value is not a string"},
      {"two fields", "", raw_record({0x02}),
       "invalid spans: record has 2 fields, expected at least 3"},
      {"three columns", "", raw_record({0x03, 0x03, 0x00, 0x00, 0x00}),
       "invalid spans: table has 3 columns, expected at least 4"},
      {"a run header of 0", "", raw_record({0x03, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
       "invalid spans: `Invalid count` during rle decoding"},
      {"a run count above a billion", "",
       raw_record(
           {0x03, 0x04, 0x06, 0x82, 0xa8, 0xd6, 0xb9, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
       "invalid spans: `decode Rle count is too large : 1000000001` during rle decoding"},
      {"a key cut short", "", raw_record({0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05}),
       "invalid spans: "},
      {"more spans than the text could hold", "",
       raw_record({0x01, 0x7F, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
       "invalid spans: `too many spans` during rle decoding"},
      {"a span column too short", "",
       raw_record({0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
       "invalid spans: `span column too short` during rle decoding"},
      {"a long length in the short range", "a",
       raw_record({0x01, 0x01, 0x05, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x01,
                   0x0F, 0x01, 0x02, 0x00, 0x00}),
       "invalid spans: `long span length in the short range` during rle decoding"},
      {"a counter missed past 32 bits", "a",
       raw_record({0x01, 0x01, 0x05, 0x02, 0x01, 0x00, 0x06, 0x01, 0x80, 0x80, 0x80,
                   0x80, 0x20, 0x02, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00}),
       "invalid spans: `2147483648 cannot be safely converted from i128`"},
      {"peer index out of range", "a", state_part({7}, {{1, 0, 0, 1}}, {}, {}),
       "peer index out of range"},
      {"negative counter", "a", state_part({7}, {{0, -1, 0, 1}}, {}, {}), "negative counter"},
      {"lamport overflow", "a", state_part({7}, {{0, 1, kMax, 1}}, {}, {}), "lamport overflow"},
      {"negative lamport", "a", state_part({7}, {{0, 0, -1, 1}}, {}, {}), "negative lamport"},
      {"an end never opened", "a", state_part({7}, {{0, 0, 0, 1}, {0, 5, 0, -1}}, {}, {}),
       "unmatched style end"},
      {"an end of another peer", "a",
       state_part({7, 8}, {{0, 4, 0, 0}, {0, 0, 0, 1}, {1, 5, 0, -1}}, {"k"}, {{0}}),
       "unmatched style end"},
      {"a start with no mark left", "a", state_part({7}, {{0, 4, 0, 0}}, {}, {}),
       "missing style mark"},
      {"a key index out of range", "a", state_part({7}, {{0, 4, 0, 0}}, {"k"}, {{1}}),
       "style key index out of range"},
      {"a mark left over", "a", state_part({7}, {{0, 0, 0, 1}}, {"k"}, {{0}}), "unused style mark"},
      {"a mark never closed", "a", state_part({7}, {{0, 4, 0, 0}, {0, 0, 0, 1}}, {"k"}, {{0}}),
       "unclosed style mark"},
      {"a text span past the value", "ab", state_part({7}, {{0, 0, 0, 3}}, {}, {}),
       "text span exceeds value length"},
      {"a text span past multi-byte text", "\xC3\xA9\xF0\x9F\x98\x80",
       state_part({7}, {{0, 0, 0, 1}, {0, 1, 0, 2}}, {}, {}), "text span exceeds value length"},
      {"a text span running past the largest counter", "abc",
       state_part({7}, {{0, kMax - 2, 0, 3}}, {}, {}), "text span counter overflow"},
      {"a span of length -2", "ab", state_part({7}, {{0, 0, 0, -2}}, {}, {}),
       "invalid text span length"},
      {"text left over", "abc", state_part({7}, {{0, 0, 0, 2}}, {}, {}),
       "text value not fully covered"},
      {"text left over before a mark left over", "abc",
       state_part({7}, {{0, 0, 0, 2}}, {"k"}, {{0}}), "text value not fully covered"},
      {"a mark left over before an unclosed one", "a",
       state_part({7}, {{0, 4, 0, 0}, {0, 0, 0, 1}}, {"k"}, {{0}, {0}}), "unused style mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    auto decoded = RichtextState::decode_snapshot_fast(text_idx(), c.value, c.part, nullptr);
    // Ends the capture before the first ASSERT, which may leave the test; otherwise stderr would
    // stay captured.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(decoded.has_value());
    const auto* decode = decoded.error().get_if<zorl_common::ZorlError::DecodeError>();
    ASSERT_NE(decode, nullptr) << decoded.error().message();
    const std::string& message = decode->text;
    const std::string expected = ctx + c.expected;
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    // The case name decides this: names starting with "a run" must also print the column error to
    // stderr, and all others must not. Keep that in mind when naming or renaming a case.
    const bool column_fault = std::string(c.name).starts_with("a run");
    EXPECT_EQ(err.starts_with("Column Deserialize Error: "), column_fault) << err;
  }
}

// A run may end on the counter just below the largest one; cutting it and writing it back
// must still work.
TEST(TextStateSnapshot, TextSpanEndingAtTheLargestCounterCanBeEdited) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Four characters from kMax - 4 take the counters up to kMax - 1, and the end of the span is
  // kMax itself, the last value that fits.
  auto decoded = RichtextState::decode_snapshot_fast(
      text_idx(), "abcd", state_part({7}, {{0, kMax - 4, 0, 4}}, {}, {}), nullptr);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  // Removes "b" and leaves "acd"; the next call then removes "d" at index 2. What stays is "a" at
  // kMax - 4 and "c" at kMax - 2, no longer one run, so the writer has to cut the original span.
  decoded->live().drain_by_entity_index(1, 1);
  decoded->live().drain_by_entity_index(2, 1);
  EXPECT_EQ(decoded->get_value(), ZorlValue("ac"));
  EXPECT_EQ(decoded->get_text_index_of_id({7, kMax - 2}, false), 1u);
  auto reread = decode_blob(encoded(*decoded));
  ASSERT_TRUE(reread.has_value()) << reread.error().message();
  EXPECT_EQ(reread->get_value(), ZorlValue("ac"));
  EXPECT_EQ(encoded(*reread), encoded(*decoded));
}

TEST(TextStateSnapshot, ValuePartFaults) {
  // In turn: a length of 3 with two bytes behind it, two bytes that are not valid UTF-8, a length
  // cut short, and no bytes at all, not even a length.
  const Bytes cases[] = {{0x03, 0x61, 0x62}, {0x02, 0xC3, 0x28}, {0x80}, {}};
  for (const Bytes& blob : cases) {
    EXPECT_FALSE(RichtextState::decode_value(blob).has_value());
  }
}

TEST(TextStateSnapshot, SpansAreAsManyAsTheShortestColumnAndLaterBytesAreNotRead) {
  // Built by hand because state_part() cannot make columns of different lengths.
  Bytes part = {0x01, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x04};
  // Peer and counter columns hold two rows, the others one: one span.
  const Bytes columns[] = {{0x04, 0x00}, {0x04, 0x00}, {0x01, 0x00}, {0x01, 0x02}};
  for (const Bytes& c : columns) {
    // One byte is enough for the length only because these columns are two bytes long.
    part.push_back(static_cast<std::uint8_t>(c.size()));
    part.insert(part.end(), c.begin(), c.end());
  }
  // No keys and no marks, then two stray bytes that the decoder must leave alone rather than
  // refuse.
  part.insert(part.end(), {0x00, 0x00, 0xEE, 0xFF});
  auto decoded = RichtextState::decode_snapshot_fast(text_idx(), "a", part, nullptr);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->get_value(), ZorlValue("a"));
}

// Every cut and every flipped byte of a marked text's blob is refused or read into a state
// that writes itself back; none stops the program.
TEST(TextStateSnapshot, CorruptedBlobsAreRefusedOrReadConsistently) {
  // The bold text is used because its blob also holds a key, a mark and anchors, so damage reaches
  // those parts too.
  const Bytes blob = encoded(ab_text(true));
  ::testing::internal::CaptureStderr();
  tests::for_each_damaged(blob, [](const Bytes& b) {
    auto decoded = decode_blob(b);
    // A refusal is a good outcome; this leaves only the lambda, and the next damaged blob follows.
    if (!decoded) return;
    // Compared with a second writing and not with the damaged input, since bytes that can still be
    // read need not be the ones the writer would choose.
    const Bytes again = encoded(*decoded);
    auto reread = decode_blob(again);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(encoded(*reread), again);
    // Decoding leaves the tree unbuilt, so building it here shows that a state read from damaged
    // bytes also holds together as a tree and still encodes the same.
    decoded->live();
    EXPECT_EQ(encoded(*decoded), again);
  });
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace zorl_internal::state::richtext_state
