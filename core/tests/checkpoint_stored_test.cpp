/*
 * Checks how a checkpoint history is turned into JSON text and back through write, read and
 * read_stored. One full history is compared byte for byte with a golden file, then tables of short
 * texts pin down which inputs read repairs, which it refuses and where in the text an error is
 * placed. Expected histories are built from small numbered ids, and expand turns the matching
 * short names in the JSON into the same ids. Reading can invent a trunk id from the clock, so the
 * repair tests hold the clock at kMay1. The golden test needs QUENNA_TEST_DATA set in the
 * environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/checkpoint/stored.hpp"
#include "core/tests/history_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::checkpoint::stored {
namespace stored_test {

using testing::FixedClockHold;
using testing::history_of;
using testing::id;
using testing::instant;
using testing::path_of;
using testing::step_of;
using testing::timed_id;
using testing::version_of;

// Has to stay the same instant as the literal 2024-05-01T09:30:00Z in the JSON texts below; if
// only one of them changes, the expected histories no longer match what is read.
const DateTime kMay1 = DateTime::from_civil(2024, 5, 1, 9, 30, 0, 0);

// A history with every member the file can hold: a named trunk, a branch forked from a step
// and merged into another, an automatic and a named checkpoint, a merged predecessor, times
// with and without fractions, a version of two peers and a detached position.
History fixture_history() {
  // kMay1 in milliseconds since the Unix epoch. The id times follow the step times given below: s2
  // is 1500 ms later, matching 1 s and 500,000,000 ns, and s3's 120,123 ms is 120 s and
  // 123,456,789 ns cut to whole milliseconds.
  const std::uint64_t ms = 1'714'555'800'000;
  const StepId s1 = timed_id(ms, 1);
  const StepId s2 = timed_id(ms + 1500, 2);
  const StepId s3 = timed_id(ms + 120'123, 3);
  const StepId s4 = timed_id(ms + 180'000, 4);
  const PathId trunk = timed_id(ms, 10);
  const PathId branch = timed_id(ms + 120'000, 11);
  // The third step sits on the branch while its parent sits on the trunk, which is the fork
  // itself. The long peer number is above the largest signed 64-bit value,
  // 9,223,372,036,854,775,807, and is not exact as a double, so the round trip fails if a peer
  // passes through either type.
  History history = history_of(
      {step_of(s1, std::nullopt, trunk, kMay1, version_of({{7, 0}})),
       step_of(s2, s1, trunk, DateTime{kMay1.seconds + 1, 500'000'000}, version_of({{7, 4}})),
       step_of(s3, s2, branch, DateTime{kMay1.seconds + 120, 123'456'789},
               version_of({{7, 4}, {12'345'678'901'234'567'890ull, 2}})),
       step_of(s4, s2, trunk, DateTime{kMay1.seconds + 180, 0}, version_of({{7, 6}}))},
      {path_of(trunk, std::nullopt, "main"), path_of(branch, s2)}, branch);
  // The remaining members are filled in by index, so reordering the lists above would attach them
  // to the wrong step or path.
  history.steps[0].kind = Kind::Load{};
  history.steps[0].checkpoint = Checkpoint{std::nullopt, true, std::nullopt};
  history.steps[1].kind = Kind::Typing{};
  // The quotes in the name need escaping in JSON, the dash is three bytes of UTF-8, and 1000 ns is
  // 0.000001 s, a fraction that needs six digits.
  history.steps[1].checkpoint =
      Checkpoint{"Chapter \"one\" \xE2\x80\x93 draft", false, DateTime{kMay1.seconds + 60, 1000}};
  history.steps[2].kind = StepAction::Paste;
  history.steps[2].merged = s1;
  history.steps[3].kind = StepAction::TakeLabelled;
  history.paths[0].named_at = kMay1;
  history.paths[1].merged_into = s4;
  // This equals the second step's version. Setting it makes the writer emit the top-level "at"
  // member, which the next test expects to be left out when there is no value.
  history.at = version_of({{7, 4}});
  return history;
}

// Binary mode keeps line endings as they are on disk, since the result is compared byte for byte.
// A file that cannot be opened gives an empty string, which the caller has to check for.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CheckpointsFile, WritesTheGoldenFileAndReadsItBack) {
  const char* data = std::getenv("QUENNA_TEST_DATA");
  // Stops the test before a std::string is built from a null pointer, which would be undefined
  // behaviour.
  ASSERT_NE(data, nullptr) << "QUENNA_TEST_DATA names core/tests/data";
  const std::string golden = read_file(std::string(data) + "/checkpoints.json");
  ASSERT_FALSE(golden.empty());
  const History history = fixture_history();
  const std::string written = write(history);
  // The golden file has to end right at its closing brace: an editor that adds a final newline
  // breaks this comparison. A mismatch does not stop the test, so the round trip of the written
  // text is still checked.
  EXPECT_EQ(written, golden);
  auto read_back = read(written);
  ASSERT_TRUE(read_back.has_value()) << read_back.error().message();
  EXPECT_EQ(*read_back, history);
}

// A path's absent name and fork are written as null, while its absent merge and naming time, like
// the history's absent version, leave no key at all. In ULID text the value 10 is the digit A,
// hence the ids ending in A.
TEST(CheckpointsFile, WritesEmptyListsInlineAndLeavesOutAnAbsentVersion) {
  History history = history_of({}, {path_of(id(10))}, id(10));
  EXPECT_EQ(write(history), R"({
  "steps": [],
  "paths": [
    {
      "id": "0000000000000000000000000A",
      "name": null,
      "forked_from": null
    }
  ],
  "on": "0000000000000000000000000A"
})");
}

// Replaces the short names "S1".."S9" and "PA".."PD" (quotes included) by the ULID texts of
// id(1)..id(9) and id(10)..id(13), so that the texts below stay readable.
std::string expand(std::string text) {
  // Numbers 1 to 9 give S1 to S9; from 10 on, the letter is counted from A, so 10 gives PA and 13
  // gives PD.
  for (std::uint64_t n = 1; n <= 13; ++n) {
    const std::string name = n < 10 ? "\"S" + std::to_string(n) + "\""
                                    : std::string("\"P") + static_cast<char>('A' + (n - 10)) + "\"";
    // Because the quotes belong to the name, "S1O" is not matched by "S1" and reaches the reader
    // unchanged as a bad ULID.
    const std::string full = "\"" + id(n).to_string() + "\"";
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), full);
      // Continues the search behind the inserted text, which is 28 characters long with its
      // quotes, so a replacement is not scanned again.
      at += full.size();
    }
  }
  return text;
}

// A step object of the shortest form, with `more` members appended.
std::string step_text(const std::string& step, const std::string& path,
                      const std::string& more = "") {
  // `more` lands inside the object, before the closing brace, so it has to start with a comma. The
  // ids are short names that mean nothing to the reader until expand has run.
  return R"({"id": ")" + step + R"(", "path": ")" + path +
         R"(", "version": [], "at": "2024-05-01T09:30:00Z", "kind": "load")" + more + "}";
}

// The step expected from reading step_text with the same ids. The two have to agree on time, kind
// and empty version, so change them together.
Step read_step_of(StepId step, PathId path, std::optional<StepId> parent = std::nullopt) {
  Step out = step_of(step, parent, path, kMay1);
  out.kind = Kind::Load{};
  return out;
}

TEST(CheckpointsFile, ReadingRepairsOrRefusesTexts) {
  Ulid fresh;
  {
    FixedClockHold hold(kMay1);
    // The id that read will invent for a trunk when the text offers none. It is taken under a hold
    // of its own, released before the cases run; each case then takes a new hold at the same
    // instant and has to arrive at this same id.
    fresh = clock::ulid();
  }
  const std::string s1 = step_text("S1", "PA");
  // Step S2 names path PB. Where the text lists no paths, only the first step's path PA is
  // created, and the expected history has S2 moved onto it.
  const std::string s2_on_b = step_text("S2", "PB", R"(, "parent": "S1")");
  const History one_step = history_of({read_step_of(id(1), id(10))}, {path_of(id(10))}, id(10));
  const History empty_fresh = history_of({}, {path_of(fresh)}, fresh);
  // The alternative held in `expected` decides the check: a History means the text has to read, a
  // string means it has to be refused.
  struct Case {
    const char* what;
    std::string text;
    std::variant<History, std::string> expected;  // the history, or the error's message
  };
  // Repairs drop or move records rather than fail. In the case with repeated ids, PB goes because
  // S9 does not exist, the first PA stays as trunk, the second PA goes, PC stays because S1
  // exists, and the later PB is not kept either, leaving PA and PC. An "on" that names no kept
  // path falls back to the trunk. Wrong types, missing required fields and repeated known keys are
  // errors instead.
  const std::vector<Case> cases = {
      {"an empty object", "{}", empty_fresh},
      {"whitespace around", " \n\t{}\r\n ", empty_fresh},
      {"steps and no paths: the first step's path becomes the trunk",
       R"({"steps": [)" + s1 + "," + s2_on_b + "]}",
       history_of({read_step_of(id(1), id(10)), read_step_of(id(2), id(10), id(1))},
                  {path_of(id(10))}, id(10))},
      {"paths forked from missing steps and repeated ids are dropped",
       R"({"steps": [)" + s1 + R"(], "paths": [
           {"id": "PB", "forked_from": "S9"}, {"id": "PA"}, {"id": "PA", "forked_from": "S1"},
           {"id": "PC", "forked_from": "S1", "name": "side"}, {"id": "PB"}],
           "on": "PC"})",
       history_of({read_step_of(id(1), id(10))}, {path_of(id(10)), path_of(id(12), id(1), "side")},
                  id(12))},
      {"no trunk kept: one goes first, named for the first step's path",
       R"({"steps": [)" + step_text("S1", "PB") +
           R"(], "paths": [{"id": "PA", "forked_from": "S1"}]})",
       history_of({read_step_of(id(1), id(11))}, {path_of(id(11)), path_of(id(10), id(1))},
                  id(11))},
      {"no trunk and no steps: a fresh trunk", R"({"paths": [{"id": "PA", "forked_from": "S1"}]})",
       empty_fresh},
      {"an on naming a dropped path", R"({"steps": [)" + s1 + R"(], "paths": [{"id": "PA"},
           {"id": "PB", "forked_from": "S7"}], "on": "PB"})",
       one_step},
      {"an on naming no path", R"({"steps": [)" + s1 + R"(], "on": "PD"})", one_step},
      {"an on of null", R"({"steps": [)" + s1 + R"(], "on": null})", one_step},
      {"a parent of null reads as none",
       R"({"steps": [)" + step_text("S1", "PA", R"(, "parent": null)") + "]}", one_step},
      {"null for the optional members",
       R"({"steps": [)" + step_text("S1", "PA", R"(, "merged": null, "checkpoint": null)") +
           R"(], "paths": [{"id": "PA", "name": null, "forked_from": null, "merged_into": null,
           "named_at": null}], "on": "PA", "at": null})",
       one_step},
      {"unknown keys are skipped, repeated or not",
       R"({"x": 1, "x": [2], "steps": [)" + step_text("S1", "PA", R"(, "note": {"a": 1})") +
           R"(], "paths": [{"id": "PA", "y": null}]})",
       one_step},
      {"an unknown kind reads as unnamed",
       R"({"steps": [{"id": "S1", "path": "PA", "version": [], "at": "2024-05-01T09:30:00Z",
           "kind": "Typing"}]})",
       [&] {
         // "Typing" is not a kind text the reader knows, so the step is kept with an unnamed kind
         // instead of the whole file being refused.
         History h = one_step;
         h.steps[0].kind = Kind::Unnamed{};
         return h;
       }()},
      {"a time with an offset is read in UTC",
       R"({"steps": [{"id": "S1", "path": "PA", "version": [], "at": "2024-05-01T11:30:00+02:00",
           "kind": "load"}]})",
       one_step},
      {"checkpoints of null and no steps", R"({"checkpoints": null})", empty_fresh},
      {"checkpoints of the earlier format", R"({"checkpoints": []})", std::string(kEarlierFormat)},
      {"checkpoints of the earlier format, even false", R"({"checkpoints": false, "steps": []})",
       std::string(kEarlierFormat)},
      {"checkpoints beside steps", R"({"checkpoints": {}, "steps": [)" + s1 + "]}", one_step},
      {"objects given as arrays",
       R"([[["S1", null, null, "PA", [["7", 2]], "2024-05-01T09:30:00Z", "paste",
             ["cp", true, "2024-05-01T09:30:00.5Z"]]],
           [["PA", "main"]], "PA", [["7", 2]]])",
       [&] {
         // Array values are matched by position: a history is steps, paths, "on", "at", and a
         // checkpoint is name, flag, time. The one-digit fraction .5 has to read as 500,000,000
         // ns.
         History h = one_step;
         h.steps[0].kind = StepAction::Paste;
         h.steps[0].version = version_of({{7, 2}});
         h.steps[0].checkpoint = Checkpoint{"cp", true, DateTime{kMay1.seconds, 500'000'000}};
         h.paths[0].name = "main";
         h.at = version_of({{7, 2}});
         return h;
       }()},
      {"an array without its optional tail",
       R"([[["S1", null, null, "PA", [], "2024-05-01T09:30:00Z",
           "load"]]])",
       one_step},
      {"an array lacking a required value", R"({"steps": [["S1", null]]})", "missing field `path`"},
      {"an empty array for a step", R"({"steps": [[]]})", "missing field `id`"},
      {"an array with too many values", R"({"paths": [["PA", null, null, null, null, 1]]})",
       "path holds at most 5 values, not 6"},
      {"a step without a version",
       R"({"steps": [{"id": "S1", "path": "PA", "at": "2024-05-01T09:30:00Z", "kind": "load"}]})",
       "missing field `version`"},
      {"the first missing field is named", R"({"steps": [{"kind": "load"}]})",
       "missing field `id`"},
      {"a path without an id", R"({"paths": [{"name": "x"}]})", "missing field `id`"},
      {"a repeated top-level key", R"({"steps": [], "steps": []})", "duplicate field `steps`"},
      {"a repeated step key",
       R"({"steps": [)" + step_text("S1", "PA", R"(, "kind": "load")") + "]}",
       "duplicate field `kind`"},
      {"a repeated checkpoint key",
       R"({"steps": [)" +
           step_text("S1", "PA", R"(, "checkpoint": {"auto": true, "auto": false})") + "]}",
       "duplicate field `auto`"},
      {"a repeated path key", R"({"paths": [{"id": "PA", "name": "a", "name": "b"}]})",
       "duplicate field `name`"},
      {"null steps", R"({"steps": null})", "\"steps\" must be an array"},
      {"steps as an object", R"({"steps": {}})", "\"steps\" must be an array"},
      {"a number for a ULID", R"({"on": 5})", "\"on\" must be a ULID string"},
      {"a bad ULID", R"({"paths": [{"id": "PA", "forked_from": "S1O"}]})",
       "\"forked_from\" must be a ULID"},
      {"a bad time",
       R"({"steps": [{"id": "S1", "path": "PA", "version": [], "at": "2024-02-30T00:00:00Z",
           "kind": "load"}]})",
       "\"at\" must be an RFC 3339 time"},
      {"a bad version", R"({"at": [{"peer": 7, "counter": 1}]})", "\"peer\" must be a string"},
      {"auto of null",
       R"({"steps": [)" + step_text("S1", "PA", R"(, "checkpoint": {"auto": null})") + "]}",
       "\"auto\" must be true or false"},
      {"a string at the top", R"("steps")", "\"history\" must be an object or an array"},
      {"a step that is a number", R"({"steps": [1]})", "\"step\" must be an object or an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, before read, so that an invented trunk id equals `fresh` however
    // many cases ran earlier.
    FixedClockHold hold(kMay1);
    auto read_back = read(expand(c.text));
    if (const History* want = std::get_if<History>(&c.expected)) {
      ASSERT_TRUE(read_back.has_value()) << read_back.error().message();
      EXPECT_EQ(*read_back, *want);
    } else {
      ASSERT_FALSE(read_back.has_value());
      // Where the error stands is checked by the table below.
      EXPECT_EQ(read_back.error().description, std::get<std::string>(c.expected));
    }
  }
}

// The step file below, its member lines given by the case and its lines ended by `eol`: the
// step's "{" stands at line 3 column 5, and its members on lines 4 on from column 7.
std::string one_step_file(const std::vector<std::string>& members, const std::string& eol) {
  std::string text = "{" + eol + "  \"steps\": [" + eol + "    {" + eol;
  for (std::size_t i = 0; i < members.size(); ++i) {
    text += "      " + members[i] + (i + 1 < members.size() ? "," : "") + eol;
  }
  return text + "    }" + eol + "  ]" + eol + "}";
}

// Field-level errors are placed where the value they are about begins; a missing field at its
// record, a repeated key at its second occurrence. Lines end at "\n"; columns count bytes.
TEST(CheckpointsFile, FieldErrorsArePlacedInTheText) {
  // Within this test `id` is a piece of JSON and hides the helper function of that name. The ULIDs
  // are spelled out in full because these texts go to read without expand, which would lengthen
  // them and shift the columns.
  const std::string id = R"("id": "01HZ00000000000000000000AA")";
  const std::string path = R"("path": "01HZ00000000000000000000PA")";
  const std::string version = R"("version": [])";
  const std::string at = R"("at": "2024-05-01T09:30:00Z")";
  const std::string kind = R"("kind": "load")";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // Columns can be recounted from the text: "kind" starts at column 7 and its key, colon and space
  // take 8 bytes, so the value 5 is at column 15. In the several-byte case the two characters of
  // the name take 2 and 3 bytes, which puts the 7 at column 36; counting characters would give 33.
  // A bad top-level "at" is reported under "version", the name used for a version wherever it
  // stands.
  const std::vector<Case> cases = {
      {"a wrong type", one_step_file({id, path, version, at, R"("kind": 5)"}, "\n"),
       "\"kind\" must be a string at line 8 column 15"},
      {"a wrong type, lines ended by CRLF",
       one_step_file({id, path, version, at, R"("kind": 5)"}, "\r\n"),
       "\"kind\" must be a string at line 8 column 15"},
      {"a missing field", one_step_file({id, path, at, kind}, "\n"),
       "missing field `version` at line 3 column 5"},
      {"a missing field, the record given as an array",
       R"([[["01HZ00000000000000000000AA", null]]])", "missing field `path` at line 1 column 3"},
      {"a duplicate field", one_step_file({id, path, id, version, at, kind}, "\n"),
       "duplicate field `id` at line 6 column 7"},
      {"a duplicate top-level field after CRLF and a tab", "{\r\n\"on\": null,\r\n\t\"on\": null}",
       "duplicate field `on` at line 3 column 2"},
      {"a bad ULID", one_step_file({id, R"("path": "not a ulid")", version, at, kind}, "\n"),
       "\"path\" must be a ULID at line 5 column 15"},
      {"a wrong type for a ULID after several-byte characters",
       "{\"paths\": [{\"name\": \"\xC3\xA9\xE2\x82\xAC\", \"id\": 7}]}",
       "\"id\" must be a ULID string at line 1 column 36"},
      {"a bad time",
       one_step_file({id, path, version, R"("at": "2024-02-30T00:00:00Z")", kind}, "\n"),
       "\"at\" must be an RFC 3339 time at line 7 column 13"},
      {"a version that is no array", one_step_file({id, path, R"("version": {})", at, kind}, "\n"),
       "\"version\" must be an array at line 6 column 18"},
      {"a bad peer inside a version",
       one_step_file({id, path, R"("version": [{"peer": "7x", "counter": 1}])", at, kind}, "\n"),
       "invalid digit found in string at line 6 column 28"},
      {"an operation lacking its counter",
       one_step_file({id, path, R"("version": [["7"]])", at, kind}, "\n"),
       "missing field `counter` at line 6 column 19"},
      {"a repeated counter", R"({"at": [{"counter": 1, "peer": "7", "counter": 2}]})",
       "duplicate field `counter` at line 1 column 37"},
      {"a bad top-level version", "{\n \"at\": 5}",
       "\"version\" must be an array at line 2 column 8"},
      {"a checkpoint flag of the wrong type",
       one_step_file({id, path, version, at, kind, R"("checkpoint": {"auto": "yes"})"}, "\n"),
       "\"auto\" must be true or false at line 9 column 30"},
      // The conversion's failures concern the whole file: no place.
      {"the earlier format", R"({"checkpoints": []})", std::string(kEarlierFormat)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read_back = read(c.text);
    ASSERT_FALSE(read_back.has_value());
    EXPECT_EQ(read_back.error().message(), c.message);
  }
  // With every member right the file reads, so each error above comes from the member changed.
  EXPECT_TRUE(read(one_step_file({id, path, version, at, kind}, "\r\n")).has_value());
}

// Trailing text is refused even when it is a complete JSON value of its own, and the error is of
// the syntax kind. Trailing whitespace is covered by the repair cases above.
TEST(CheckpointsFile, OnlyWhitespaceMayFollowTheValue) {
  for (const char* text : {"{} x", "{}{}", "{},", "{} null", "[] ]"}) {
    SCOPED_TRACE(text);
    auto read_back = read(text);
    ASSERT_FALSE(read_back.has_value());
    EXPECT_EQ(read_back.error().kind, json::ErrorKind::Syntax);
  }
}

// read_stored returns the contents before any repair. Here PB is forked from a step that is not in
// the file, which read would drop in favour of a fresh trunk, yet path and "on" both survive. The
// `checkpoints` member is true although the value is 0, so it does not reflect the value itself,
// and the refusal of the earlier format is left to read.
TEST(CheckpointsFile, ReadStoredKeepsWhatTheFileSaid) {
  auto stored = read_stored(expand(R"({"steps": [], "paths": [{"id": "PB", "forked_from": "S1"}],
      "on": "PB", "checkpoints": 0})"));
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_TRUE(stored->steps.empty());
  EXPECT_EQ(stored->paths, std::vector<Path>{path_of(id(11), id(1))});
  EXPECT_EQ(stored->on, id(11));
  EXPECT_EQ(stored->at, std::nullopt);
  EXPECT_TRUE(stored->checkpoints);
}

// Fractions grow in groups of three digits, up to nine, and vanish when zero: 123,400,000 ns needs
// a second group and becomes .123400, while 1 ns needs all three.
TEST(CheckpointsFile, TimesAreWrittenWithTheShortestExactFraction) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "\"2024-05-01T09:30:00Z\""},
      {500'000'000, "\"2024-05-01T09:30:00.500Z\""},
      {123'400'000, "\"2024-05-01T09:30:00.123400Z\""},
      {1, "\"2024-05-01T09:30:00.000000001Z\""},
  };
  for (const Case& c : cases) {
    History history = history_of({step_of(id(1), std::nullopt, id(10), {kMay1.seconds, c.nanos})},
                                 {path_of(id(10))}, id(10));
    const std::string text = write(history);
    // The expected text includes both quotes, so a fraction with extra digits would not be found.
    EXPECT_NE(text.find(std::string("\"at\": ") + c.text), std::string::npos) << text;
    auto read_back = read(text);
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->steps[0].at, history.steps[0].at);
  }
}

// Every prefix and many single-byte changes of a real file read as a history or an error.
TEST(CheckpointsFile, DamagedTextsGiveAHistoryOrAnError) {
  const std::string text = write(fixture_history());
  FixedClockHold hold(kMay1);
  // Stops one byte short of the full text, and each shorter text has to fail. This also requires
  // write to end with the closing brace: after a trailing newline, the prefix lacking only that
  // newline would still read.
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto read_back = read(std::string_view(text).substr(0, n));
    EXPECT_FALSE(read_back.has_value()) << n;
  }
  // Structural characters, plain ones that may fit inside a string, a lone UTF-8 continuation byte
  // and a NUL.
  const char replacements[] = {'"', '{', '[', ',', ':', '0', 'Z', '\x80', '\0'};
  std::size_t read_fine = 0;
  // Trying nine replacements at every third byte costs about three reads per byte of text, so the
  // running time grows with the square of the fixture's size.
  for (std::size_t i = 0; i < text.size(); i += 3) {
    for (const char c : replacements) {
      std::string damaged = text;
      damaged[i] = c;
      // Either outcome is accepted here; what matters is that read returns for each text rather
      // than crashing or throwing.
      if (read(damaged).has_value()) ++read_fine;
    }
  }
  // Shows that the loop also reaches texts that still parse, for instance where the replacement
  // equals the byte already there, and not just early syntax errors.
  EXPECT_GT(read_fine, 0u);
}

}  // namespace stored_test
}  // namespace quenna::checkpoint::stored
