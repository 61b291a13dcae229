/*
 * Checks how checkpoint states are stored in a file, whole or as a delta against the parent's
 * text, and how they are read back. The delta and time functions are first tested on their own.
 * The writing tests then build a QuennaFile with checkpoint_of() and file_with(), write it, and
 * inspect the JSON or read it again through expect_reads_back(). The reading tests assemble JSON
 * by hand with element() and file_around(), so it can hold repeated ids, absent states and wrong
 * types. Throughout, a delta keeps p units from the start and s from the end of the parent's text
 * and puts r between them, counted in UTF-16 units although the strings are UTF-8.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.hpp"
#include "core/file/checkpoints.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::file::checkpoints {
namespace checkpoint_tests {

using quenna::testing::id;

// "😀" U+1F600 (D83D DE00), "😁" U+1F601 (D83D DE01), "𠘀" U+20600 (D841 DE00).
constexpr std::string_view kGrin = "\xF0\x9F\x98\x80";
constexpr std::string_view kBeam = "\xF0\x9F\x98\x81";
// The three characters are chosen for their halves: kGrin and kBeam share the first, kGrin and
// kHan the second. A comparison unit by unit would therefore stop in the middle of a pair.
constexpr std::string_view kHan = "\xF0\xA0\x98\x80";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Joins UTF-8 pieces, so that a case can mix the constants above with plain letters.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

TEST(FileCheckpointDelta, SharedStartAndEnd) {
  struct Case {
    std::string old_text;
    std::string new_text;
    Delta delta;
  };
  // Each delta is {p, s, r}. For "hello world" to "hello there world", the shared start "hello "
  // gives p = 6, the shared end "world" gives s = 5, and "there " is left as r. The start is
  // matched first and the end gets what remains: "abab" to "ab" uses both letters for p, so s is
  // 0.
  const Case cases[] = {
      {"abc", "abcdef", {3, 0, "def"}},  // the parent starts the child
      {"abcdef", "abc", {3, 0, ""}},     // the child starts the parent
      {"same", "same", {4, 0, ""}},
      {"", "new", {0, 0, "new"}},
      {"xabc", "yabc", {0, 3, "y"}},
      {"hello world", "hello there world", {6, 5, "there "}},
      {"aa", "aaa", {2, 0, "a"}},
      {"aXa", "aYYa", {1, 1, "YY"}},
      {"abab", "ab", {2, 0, ""}},
      {"abcab", "abXab", {2, 2, "X"}},
      // Shared ends never overlap within the shorter text.
      {"aaXaa", "aaaa", {2, 2, ""}},
      // A changed second half of a pair: p steps back before the pair.
      {cat({"a", kGrin, "b"}), cat({"a", kBeam, "b"}), {1, 1, std::string(kBeam)}},
      // A changed first half with a shared second half: s steps back after the pair.
      {cat({"x", kGrin}), cat({"x", kHan}), {1, 0, std::string(kHan)}},
      {cat({kGrin, "z"}), cat({kGrin, kGrin, "z"}), {2, 1, std::string(kGrin)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_delta(c.old_text, c.new_text), c.delta) << c.old_text << " -> " << c.new_text;
    // Applying the expected delta must give the new text back, so a wrong expectation in the table
    // is caught as well as a wrong function.
    EXPECT_EQ(apply_delta(c.old_text, c.delta.p, c.delta.s, c.delta.r), c.new_text)
        << c.old_text << " -> " << c.new_text;
  }
}

// delta_pays() decides whether a delta is worth storing in place of the whole text. The limit is
// strict: 67 units pass and 68 do not.
TEST(FileCheckpointDelta, PaysOnlyUnderTheAllowance) {
  // For a text of 100 UTF-16 units, "r" must be shorter than 68 units.
  EXPECT_TRUE(delta_pays(Delta{0, 0, std::string(67, 'x')}, 100));
  EXPECT_FALSE(delta_pays(Delta{0, 0, std::string(68, 'x')}, 100));
  // Units, not bytes: 33 pairs are 66 units.
  std::string pairs;
  // Each kGrin is four bytes but two units, so this is 132 bytes and 66 units. A count in bytes
  // would refuse it. Adding "xx" reaches 68 units and is refused.
  for (int i = 0; i < 33; ++i) pairs += kGrin;
  EXPECT_TRUE(delta_pays(Delta{0, 0, pairs}, 100));
  EXPECT_FALSE(delta_pays(Delta{0, 0, pairs + "xx"}, 100));
}

// The p and s of a file may be any unsigned numbers, so applying a delta must cope with values
// beyond the text.
TEST(FileCheckpointDelta, ApplyingClampsAndRepairsPairs) {
  struct Case {
    std::string old_text;
    std::uint64_t p;
    std::uint64_t s;
    std::string r;
    std::string want;
  };
  // p is clamped to the length first, then s to what p left over. For "abc" with p = 1 and s = 99,
  // "a" is kept and s becomes 2, giving "aXbc"; with both at 99, p takes all three units and s
  // becomes 0, so nothing is doubled. The largest p next to a nonzero s would wrap around if the
  // two were simply added.
  const Case cases[] = {
      {"abc", 99, 0, "d", "abcd"},
      {"abc", 1, 99, "X", "aXbc"},
      {"abc", 99, 99, "", "abc"},
      {"abc", std::numeric_limits<std::uint64_t>::max(), 5, "!", "abc!"},
      {"", 3, 3, "r", "r"},
      // Cutting inside a pair leaves halves that read as U+FFFD.
      {cat({"a", kGrin}), 2, 0, "b", cat({"a", kReplacement, "b"})},
      {cat({kGrin, "a"}), 0, 2, "", cat({kReplacement, "a"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_delta(c.old_text, c.p, c.s, c.r), c.want) << c.old_text;
  }
}

TEST(FileCheckpointTime, MillisecondsBothWays) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Out {
    DateTime time;
    std::int64_t timestamp;
  };
  // Part milliseconds are cut off downwards and nanos count forward from the second, even before
  // 1970: {-1, 999'999'999} is -1000 + 999 = -1. Results that do not fit in 64 bits stop at the
  // nearest limit. The last case shows why the seconds alone are not enough to check: kMax / 1000
  // seconds still fit as milliseconds, but adding 999 goes past kMax.
  for (const Out& c :
       {Out{{0, 0}, 0}, Out{{1, 1'999'999}, 1001}, Out{{-1, 999'999'999}, -1}, Out{{-1, 0}, -1000},
        Out{{1'700'000'000, 123'456'789}, 1'700'000'000'123}, Out{{kMax, 0}, kMax},
        Out{{kMin, 0}, kMin}, Out{{kMax / 1000, 999'999'999}, kMax}}) {
    EXPECT_EQ(timestamp_of(c.time), c.timestamp) << c.time.seconds;
  }

  // The first and last milliseconds a timestamp may name. The table tries both and their outer
  // neighbours, which must give no time.
  const std::int64_t first = -62'167'219'200'000;  // 0000-01-01T00:00:00Z
  const std::int64_t last = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z
  struct In {
    std::int64_t timestamp;
    std::optional<std::string> text;
  };
  // Negative values must round down to the second: -1001 is second -2 plus 999 ms, hence
  // 23:59:58.999 and not 23:59:59 with a negative rest.
  for (const In& c :
       {In{-1, "1969-12-31T23:59:59.999Z"}, In{0, "1970-01-01T00:00:00Z"},
        In{-1001, "1969-12-31T23:59:58.999Z"}, In{1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
        In{first, "0000-01-01T00:00:00Z"}, In{first - 1, std::nullopt},
        In{last, "9999-12-31T23:59:59.999Z"}, In{last + 1, std::nullopt},
        In{100'000'000'000'000'000, std::nullopt}, In{kMin, std::nullopt},
        In{kMax, std::nullopt}}) {
    auto time = time_of(c.timestamp);
    ASSERT_EQ(time.has_value(), c.text.has_value()) << c.timestamp;
    // Both sides agree that there is no time here, so there is nothing to format or convert back.
    if (!time) continue;
    EXPECT_EQ(time->to_rfc3339(), *c.text);
    EXPECT_EQ(timestamp_of(*time), c.timestamp);
  }
}

// --- Whole histories, through the file ---

node::Node run_document(std::string_view content) {
  // Besides the text there is an alternative with two takes, so that a state also has a
  // configuration to store.
  return node::Node::seq(id(1), {node::Node::text(id(2), content),
                                 node::Node::alt(id(3), {node::Node::text(id(4), "take"),
                                                         node::Node::text(id(5), "other")})});
}

FileCheckpoint checkpoint_of(Ulid checkpoint, std::optional<Ulid> parent, std::string_view text) {
  FileCheckpoint out;
  out.id = checkpoint;
  out.parent = parent;
  out.state.root = run_document(text);
  // Picks the second take, id(5).
  out.state.configuration = {{id(3), id(5)}};
  // Five bytes, not characters, so texts passed in should be plain ASCII at the start.
  out.excerpt = std::string(text.substr(0, 5));
  out.time = DateTime{1'700'000'000, 5'000'000};
  return out;
}

QuennaFile file_with(std::vector<FileCheckpoint> list, std::optional<Ulid> current) {
  QuennaFile file;
  // The document itself stays empty, as these tests look at the history alone.
  file.document.root = node::Node::seq(id(1), {});
  file.history = FileHistory{current, std::move(list), {}};
  return file;
}

// The "history" member of a written file.
json::Array written_checkpoints(const QuennaFile& file) {
  // The returned array is a copy, since value and everything found inside it end with this
  // function. The file must have a history: the lookups are dereferenced unchecked.
  auto value = json::parse(write(file).value()).value();
  const json::Value* history = json::find(*value.as_object(), "history");
  return *json::find(*history->as_object(), "checkpoints")->as_array();
}

// Gives one letter per checkpoint in file order: 'd' for a delta, 's' for a whole state, '?' for
// neither. An element with both members would count as 'd'.
std::vector<char> storage_of(const json::Array& checkpoints) {
  std::vector<char> out;
  for (const json::Value& element : checkpoints) {
    const json::Object& members = *element.as_object();
    out.push_back(json::find(members, "delta") ? 'd' : json::find(members, "state") ? 's' : '?');
  }
  return out;
}

// Reads the written file back and checks each checkpoint's state, times and texts.
void expect_reads_back(const QuennaFile& file) {
  // An ASSERT in this helper leaves the helper, not the test that called it.
  auto read = file::read(write(file).value());
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->history);
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(read->history->checkpoints.size(), file.history->checkpoints.size());
  for (std::size_t i = 0; i < file.history->checkpoints.size(); ++i) {
    const FileCheckpoint& want = file.history->checkpoints[i];
    const FileCheckpoint& got = read->history->checkpoints[i];
    EXPECT_EQ(read->ids.original(got.id), want.id.to_string()) << i;
    // Compares whether there is a parent, not which one.
    EXPECT_EQ(got.parent.has_value(), want.parent.has_value()) << i;
    // Ids come back as minted ULIDs; compare the trees through the same map.
    EXPECT_EQ(write_state(got.state.root, got.state.configuration, read->ids),
              write_state(want.state.root, want.state.configuration, IdMap{}))
        << i;
    EXPECT_EQ(got.excerpt, want.excerpt);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.is_auto, want.is_auto);
    // The file stores whole milliseconds, so the expected nanos are cut down to a multiple of
    // 1'000'000 before comparing.
    EXPECT_EQ(got.time, (DateTime{want.time.seconds, want.time.nanos / 1000000 * 1000000}));
  }
}

// Even when each edit is a single letter, a chain is broken by whole states so that a reader need
// not follow it all the way back. Checkpoints 0 and 20 are whole, which leaves at most 19 deltas
// in a row.
TEST(FileCheckpointHistory, FortyCheckpointChain) {
  std::vector<FileCheckpoint> list;
  std::string text = "The first state of a longish paragraph that changes a little each time.";
  for (std::uint64_t i = 0; i < 40; ++i) {
    text += static_cast<char>('a' + i % 26);
    // Checkpoint i has id(100 + i) and its predecessor as parent, so the list runs from id(100) to
    // id(139), the current one.
    list.push_back(
        checkpoint_of(id(100 + i), i == 0 ? std::nullopt : std::optional(id(99 + i)), text));
  }
  QuennaFile file = file_with(std::move(list), id(139));
  std::vector<char> want(40, 'd');
  want[0] = 's';
  want[20] = 's';
  EXPECT_EQ(storage_of(written_checkpoints(file)), want);
  expect_reads_back(file);
}

// A parent later in the list, the checkpoint itself, or a file id written twice is never a
// delta's base: the reader could not resolve it.
TEST(FileCheckpointHistory, UnresolvableParentsAreWrittenWhole) {
  // The text is long so that a delta would pay in every case below. An 's' then means the parent
  // could not be used, not that the delta was too big.
  const std::string text = "A state long enough that a one-letter edit is worth a delta.";
  // The child stands before its parent, and a reader going through the list in order would not
  // have the parent's text yet.
  QuennaFile later = file_with(
      {checkpoint_of(id(2), id(1), text + "!"), checkpoint_of(id(1), std::nullopt, text)}, id(2));
  EXPECT_EQ(storage_of(written_checkpoints(later)), (std::vector<char>{'s', 's'}));
  expect_reads_back(later);

  // The second checkpoint names itself as parent, and its id also appears on the first one.
  QuennaFile itself =
      file_with({checkpoint_of(id(1), std::nullopt, text), checkpoint_of(id(1), id(1), text + "!")},
                std::nullopt);
  EXPECT_EQ(storage_of(written_checkpoints(itself)), (std::vector<char>{'s', 's'}));

  QuennaFile repeated = file_with(
      {checkpoint_of(id(1), std::nullopt, text), checkpoint_of(id(1), std::nullopt, text + "?"),
       checkpoint_of(id(2), id(1), text + "!")},
      std::nullopt);
  EXPECT_EQ(storage_of(written_checkpoints(repeated)), (std::vector<char>{'s', 's', 's'}));

  // A parent written under the file id of another checkpoint: the reader would find that one.
  QuennaFile shared = file_with({}, std::nullopt);
  const Ulid a = shared.ids.mint("k");
  // Now id(7) and a are both written as "k". The child's parent id(7) is not in the list, yet a
  // reader looking up "k" would find a and apply the delta to it.
  shared.ids.share(id(7), a);
  shared.history->checkpoints = {checkpoint_of(a, std::nullopt, text),
                                 checkpoint_of(id(2), id(7), text + "!")};
  EXPECT_EQ(storage_of(written_checkpoints(shared)), (std::vector<char>{'s', 's'}));

  // A parent outside the list is no base, and its child is one again.
  QuennaFile stranger = file_with(
      {checkpoint_of(id(1), id(50), text), checkpoint_of(id(2), id(1), "Another text altogether.")},
      id(50));
  // The first checkpoint has no base and is whole, but it can serve as one itself. The second is a
  // delta although its text is new, because the JSON around the text is shared.
  EXPECT_EQ(storage_of(written_checkpoints(stranger)), (std::vector<char>{'s', 'd'}));
  expect_reads_back(stranger);
}

// Times a checkpoint may hold but a "timestamp" may not name are written as the nearest one
// it may, so the file still reads.
TEST(FileCheckpointHistory, TimesOutsideTheYearsAreClampedOnWriting) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t first = -62'167'219'200'000;  // 0000-01-01T00:00:00Z
  const std::int64_t last = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z
  struct Case {
    DateTime time;
    std::int64_t written;
  };
  // Part milliseconds are dropped before the range is checked, so 9999-12-31T23:59:59.999999999 is
  // simply last. The time {first / 1000 - 1, 999'000'000} lies one millisecond before first and is
  // raised to it.
  const Case cases[] = {
      {DateTime::from_civil(10000, 1, 1, 0, 0, 0, 0), last},
      {DateTime::from_civil(9999, 12, 31, 23, 59, 59, 999'999'999), last},
      {DateTime{kMax, 0}, last},
      {DateTime{kMin, 0}, first},
      {DateTime{first / 1000 - 1, 999'000'000}, first},
      {DateTime{first / 1000, 0}, first},
      {DateTime{1'700'000'000, 5'000'000}, 1'700'000'000'005},
  };
  std::vector<FileCheckpoint> list;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    list.push_back(checkpoint_of(id(100 + i), std::nullopt, "text"));
    list.back().time = cases[i].time;
  }
  const QuennaFile file = file_with(std::move(list), std::nullopt);
  const json::Array written = written_checkpoints(file);
  // The loop below indexes written by the position in cases, so the sizes must agree.
  ASSERT_EQ(written.size(), std::size(cases));
  auto read = file::read(write(file).value());
  ASSERT_TRUE(read) << read.error().message();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(json::find(*written[i].as_object(), "timestamp")->as_i64(), cases[i].written) << i;
    EXPECT_EQ(read->history->checkpoints[i].time, time_of(cases[i].written)) << i;
  }
}

// The current id is kept even if no checkpoint carries it. Without one, the member is still
// written, as null.
TEST(FileCheckpointHistory, EmptyHistoryKeepsItsCurrentId) {
  QuennaFile file = file_with({}, id(9));
  const std::string text = write(file).value();
  EXPECT_NE(text.find("\"history\": {\n    \"checkpoints\": [],\n    \"currentId\": \"" +
                      id(9).to_string() + "\"\n  }\n}"),
            std::string::npos)
      << text;
  auto read = file::read(text);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->history);
  EXPECT_TRUE(read->history->checkpoints.empty());
  EXPECT_EQ(read->ids.original(*read->history->current), id(9).to_string());
  file.history->current.reset();
  EXPECT_NE(write(file).value().find("\"currentId\": null"), std::string::npos);
}

// --- Reading ---

std::string file_around(std::string_view checkpoints, std::string_view current = "null") {
  // Doubled braces are literal ones for fmt. The current id is inserted as raw JSON, so a string
  // has to bring its own quotes, as in "k4" with quotes included.
  return fmt::format(
      R"({{"format":"quenna","version":1,"structure":{{"type":"seq","id":"root","children":[]}},)"
      R"("history":{{"checkpoints":[{}],"currentId":{}}}}})",
      checkpoints, current);
}

std::string element(std::string_view file_id, std::string_view rest) {
  // rest follows the last member directly, so it must be empty or begin with a comma.
  return fmt::format(R"({{"id":"{}","timestamp":0,"excerpt":"","auto":false{}}})", file_id, rest);
}

// A state text as a JSON string.
std::string as_json_string(std::string_view state) {
  // A state is stored as a string holding JSON text, not as a nested object, so its quotes have to
  // be escaped.
  std::string out;
  json::append_string(out, state);
  return out;
}

// Both states are plain ASCII, so bytes and UTF-16 units agree. This one is 56 long, with its
// content starting at 48; the limits and deltas below depend on that.
const std::string kStateA = R"({"structure":{"type":"text","id":"r","content":"alpha"}})";
const std::string kStateB =
    R"({"structure":{"type":"text","id":"r","content":"beta"},"configuration":{"x":"y"}})";

// The root must be a text node, since the pointer is dereferenced unchecked.
std::string content_of(const FileCheckpoint& checkpoint) {
  return checkpoint.state.root.get_if<node::Text>()->content.to_string();
}

TEST(FileCheckpointHistory, ReadsStatesDeltasAndDrops) {
  const std::string text = file_around(
      element("k1", ",\"state\":" + as_json_string(kStateA)) + "," +
          // "state" wins over "delta".
          element("k2", R"(,"parentId":"k1","delta":{"p":0,"s":0,"r":"junk"},"state":)" +
                            as_json_string(kStateB)) +
          "," +
          // Rebuilt from k1 with p and s clamped to its length.
          element("k3", R"(,"parentId":"k1","delta":{"p":999,"s":999,"r":""})") + "," +
          // No parent known, no state, no delta: dropped without a word.
          element("k4", R"(,"parentId":"nobody","delta":{"p":0,"s":0,"r":"x"})") + "," +
          element("k5", "") + "," +
          element("k6", R"(,"delta":{"p":0,"s":0,"r":"x"},"state":null)") + "," +
          // The latest element of an id is the base.
          element("k1", ",\"state\":" + as_json_string(kStateB)) + "," +
          element("k7",
                  R"(,"parentId":"k1","delta":{"p":0,"s":0,"r":)" + as_json_string(kStateA) + "}") +
          "," + element("k8", R"(,"parentId":"k1","delta":{"p":48,"s":29,"r":"gamma"})"),
      R"("k4")");
  auto read = file::read(text);
  ASSERT_TRUE(read) << read.error().message();
  const FileHistory& history = *read->history;
  // Nine elements go in; k4, k5 and k6 are dropped. A null "state" counts as absent, and k6 names
  // no parent its delta could use.
  ASSERT_EQ(history.checkpoints.size(), 6u);
  std::vector<std::string> ids;
  for (const FileCheckpoint& c : history.checkpoints) ids.push_back(read->ids.original(c.id));
  EXPECT_EQ(ids, (std::vector<std::string>{"k1", "k2", "k3", "k1", "k7", "k8"}));
  EXPECT_EQ(content_of(history.checkpoints[0]), "alpha");
  EXPECT_EQ(content_of(history.checkpoints[1]), "beta");
  EXPECT_EQ(history.checkpoints[1].state.configuration.size(), 1u);
  EXPECT_EQ(content_of(history.checkpoints[2]), "alpha");
  EXPECT_EQ(content_of(history.checkpoints[4]), "alpha");
  // Shows which k1 was the base. In kStateB, 48 units precede "beta" and 29 follow it, so just
  // that word is replaced. With kStateA as base, s would be clamped to 8 and the content would be
  // "gammaalpha".
  EXPECT_EQ(content_of(history.checkpoints[5]), "gamma");
  // The current id names a dropped element and still becomes its ULID.
  EXPECT_EQ(history.current, read->ids.mint("k4"));
  // Parents are turned into ULIDs through the same map as the elements' ids, so equal file ids
  // give equal ULIDs.
  EXPECT_EQ(history.checkpoints[1].parent, history.checkpoints[0].id);
  EXPECT_EQ(history.checkpoints[0].parent, std::nullopt);
}

// A crafted chain of deltas cannot make a reading rebuild texts without end: past the limit
// the rest is set aside, unread, and written back as read; a single text past its own limit
// is that checkpoint's error.
TEST(FileCheckpointHistory, RebuildingStopsAtTheLimits) {
  std::string list = element("k1", ",\"state\":" + as_json_string(kStateA));
  for (int k = 2; k <= 6; ++k) {
    // With p and s at 999 and an empty r, each delta repeats its parent's whole text. A few bytes
    // in the file thus cost a full 56 units to rebuild.
    list += "," + element(fmt::format("k{}", k),
                          fmt::format(R"(,"parentId":"k{}","delta":{{"p":999,"s":999,"r":""}})",
                                      k - 1));
  }
  const std::string history_text = fmt::format(R"({{"checkpoints":[{}],"currentId":"k6"}})", list);
  auto wire = read_wire_history(json::parse(history_text).value());
  ASSERT_TRUE(wire.has_value());

  // Room for three whole texts: the fourth and those after it are set aside.
  IdMap ids;
  // The first limit covers all texts together, the second a single one. Three texts take 168 of
  // the 170 allowed, and the whole state of k1 counts too; the fourth would bring the sum to 224.
  // Each text is exactly 56 long, which the second limit still accepts.
  auto limited = read_history(*wire, ids, {3 * kStateA.size() + 2, kStateA.size()});
  ASSERT_TRUE(limited.has_value());
  ASSERT_EQ(limited->checkpoints.size(), 3u);
  ASSERT_EQ(limited->set_aside.size(), 3u);
  EXPECT_EQ(limited->set_aside[0].id, "k4");
  EXPECT_EQ(limited->set_aside[2].id, "k6");

  // Written back after the others, they read as before once there is room.
  std::string written;
  json::Writer writer(written, json::Layout::Compact);
  ASSERT_TRUE(write_history(writer, *limited, ids));
  auto again = read_wire_history(json::parse(written).value());
  ASSERT_TRUE(again.has_value());
  // A fresh map, so the ids checked below can come from the written text alone.
  IdMap again_ids;
  auto whole = read_history(*again, again_ids);
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->checkpoints.size(), 6u);
  EXPECT_TRUE(whole->set_aside.empty());
  EXPECT_EQ(content_of(whole->checkpoints[5]), "alpha");
  EXPECT_EQ(again_ids.original(whole->checkpoints[5].id), "k6");

  // One text past its own limit is an error, not a set-aside.
  IdMap small_ids;
  // The total is left at kMaxStateTexts, so that the refusal can come from the single limit alone.
  // At 55 it is one short of k1's own text.
  auto refused = read_history(*wire, small_ids, {kMaxStateTexts, kStateA.size() - 1});
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(std::get_if<json::Error>(&refused.error()), nullptr);
  EXPECT_NE(std::get<json::Error>(refused.error()).message().find("larger than"),
            std::string::npos);
}

// The messages also fix the order of checks: the types of all members first, then element by
// element, the state before the time.
TEST(FileCheckpointHistory, RefusesBadStatesAndMembers) {
  struct Case {
    std::string elements;
    std::string message;
  };
  // Written out by hand because element() fixes the timestamp at 0. The state is valid, so the
  // time is the first thing in this element that can fail.
  const std::string bad_time = R"({"id":"k","timestamp":100000000000000000,"excerpt":"",)"
                               R"("auto":false,"state":)" +
                               as_json_string(kStateA) + "}";
  // Each message is the expected beginning of the error, and an empty one means that the file must
  // read. Spaces and a newline after a state are accepted, while any other text after it is an
  // error. For "j", p and s are 0, so the rebuilt text is just "{", which does not parse.
  const Case cases[] = {
      {element("k", R"(,"state":"not json")"), "JSON error: "},
      {element("k", R"(,"state":"[]")"), "JSON error: a checkpoint state must be an object"},
      {element("k", R"(,"state":"{}")"), "JSON error: missing member \"structure\""},
      {element("k", ",\"state\":" + as_json_string(kStateA + " x")), "JSON error: "},
      {element("k", ",\"state\":" + as_json_string(kStateA + " \n")), ""},
      {element("k", ",\"state\":" +
                        as_json_string(R"({"structure":{"type":"seq","id":"r","children":[]},)"
                                       R"("structure":{"type":"seq","id":"r","children":[]}})")),
       "JSON error: duplicate member \"structure\""},
      {element("k", ",\"state\":" +
                        as_json_string(
                            R"({"structure":{"type":"text","id":"r","id":"s","content":""}})")),
       "JSON error: duplicate member \"id\""},
      {element("k", ",\"state\":" +
                        as_json_string(R"({"structure":{"type":"seq","id":"r","children":[]},)"
                                       R"("configuration":{"a":"b","a":"c"}})")),
       "JSON error: duplicate member \"a\""},
      // A state rebuilt from a delta is checked like any other.
      {element("k", ",\"state\":" + as_json_string(kStateA)) + "," +
           element("j", R"(,"parentId":"k","delta":{"p":0,"s":0,"r":"{"})"),
       "JSON error: "},
      {bad_time, "checkpoint timestamp out of range: 100000000000000000"},
      // Elements fail in order; in one element the state comes before its time.
      {bad_time + "," + element("k", R"(,"state":"{}")"),
       "checkpoint timestamp out of range: 100000000000000000"},
      {R"({"id":"k","timestamp":100000000000000000,"excerpt":"","auto":false,"state":"{}"})",
       "JSON error: missing member \"structure\""},
      // Member types are checked before any state, wherever they stand.
      {bad_time + "," + element("k", R"(,"state":7)"), "JSON error: \"state\" must be"},
      {R"({"id":"k","timestamp":1.5,"excerpt":"","auto":false})", "JSON error: \"timestamp\""},
      {R"({"id":"k","timestamp":0,"excerpt":"","auto":"yes"})", "JSON error: \"auto\""},
      {R"({"id":"k","timestamp":0,"auto":false})", "JSON error: missing member \"excerpt\""},
      {R"({"timestamp":0,"excerpt":"","auto":false})", "JSON error: missing member \"id\""},
      {element("k", R"(,"delta":{"p":-1,"s":0,"r":""})"), "JSON error: \"p\""},
      {element("k", R"(,"delta":{"p":0,"r":""})"), "JSON error: missing member \"s\""},
      {element("k", R"(,"parentId":7)"), "JSON error: \"parentId\""},
  };
  for (const Case& c : cases) {
    auto read = file::read(file_around(c.elements));
    if (c.message.empty()) {
      EXPECT_TRUE(read) << c.elements << ": " << read.error().message();
      continue;
    }
    ASSERT_FALSE(read) << c.elements;
    EXPECT_TRUE(read.error().message().starts_with(c.message))
        << c.elements << "\n  gave: " << read.error().message();
  }
  // Faults in the history object itself: no "checkpoints", an object in its place, an array as the
  // history, and a number as the current id. Only the kind of error is checked here, not its
  // wording.
  for (std::string_view history :
       {R"({})", R"({"checkpoints":{}})", R"([])", R"({"checkpoints":[],"currentId":5})"}) {
    std::string text = R"({"format":"quenna","version":1,"structure":{"type":"seq","id":"r",)"
                       R"("children":[]},"history":)" +
                       std::string(history) + "}";
    auto read = file::read(text);
    ASSERT_FALSE(read) << history;
    EXPECT_TRUE(read.error().get_if<FileError::Json>()) << history;
  }
}

}  // namespace checkpoint_tests
}  // namespace quenna::file::checkpoints
