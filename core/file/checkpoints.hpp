#pragma once

// File checkpoints: earlier states of a document's whole tree and configuration kept in its
// ".quenna.json" file under "history", each stored whole or as a text delta against its
// parent's state.
//
// "history" is an object:
//   "checkpoints"  array of checkpoint objects, in list order        always written
//   "currentId"    file id of the current checkpoint, or null         always written
// A checkpoint object, members in this order:
//   "id"         string: the checkpoint's file id                     always
//   "parentId"   string: the parent's file id, or null                always
//   "timestamp"  integer: whole milliseconds since 1970-01-01T00:00:00Z (floored, negative
//                before it; a time outside years 0000 to 9999 is
//                written as the nearest end of them)                  always
//   "name"       string or null                                       always
//   "excerpt"    string                                               always
//   "auto"       true or false                                        always
//   "state"      string: the state text                               when stored whole
//   "delta"      {"p": integer, "s": integer, "r": string}            when stored as a delta
// The state text is compact JSON: {"structure": node, "configuration": configuration form}
// (core/file/wire.hpp), its text runs without "comments".
//
// A delta says: the state text is the first p UTF-16 units of the parent's state text, then
// r, then the last s units of the parent's text. The writer uses one only against a
// checkpoint written earlier in the list under the parent's file id (and written there once),
// only when 32 + the UTF-16 length of r is less than the UTF-16 length of the whole text, and
// never for more than 19 deltas in a row along a chain of parents; p and s never split a
// surrogate pair of the new text.
//
// Reading goes through the elements in order. An element with "state" is read from it (even
// with a "delta" as well); one with a "delta" whose "parentId" names an element read before
// (the latest with that id) is rebuilt from it, p and s clamped to the parent's text and
// unpaired surrogates made U+FFFD; any other element is left out without error. A state text
// must be one object with "structure" (required) and "configuration" (optional), nothing but
// white space after it, and no member given twice anywhere in it. A "timestamp" must lie in
// years 0000 to 9999, the years a date-time has an RFC 3339 form for. Required members:
// "checkpoints"; and "id", "timestamp", "excerpt", "auto" of a checkpoint; "p", "s", "r" of
// a delta. A null counts as absent for every optional member; other members are ignored.
// One reading rebuilds at most `kMaxStateTexts` bytes of state texts: the element that would
// pass it, and every one after it, are set aside unread (`FileHistory::set_aside`) and written
// back after the others as they were read. A state text over `kMaxStateText` bytes is that
// element's error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/datetime.hpp"
#include "core/document.hpp"
#include "core/file/ids.hpp"
#include "core/json.hpp"
#include "core/ulid.hpp"

namespace quenna::file::checkpoints {

// The most deltas that may follow one another along a chain of parents.
inline constexpr std::size_t kLongestDeltaRun = 19;
// What a delta must save, in UTF-16 units, over storing the text whole.
inline constexpr std::size_t kDeltaAllowance = 32;

// One earlier state of the document.
struct FileCheckpoint {
  Ulid id;
  std::optional<Ulid> parent;  // the checkpoint this one was made from
  document::Document state;    // root and configuration; no comments
  std::string excerpt;
  std::optional<std::string> name;
  DateTime time;  // kept to the millisecond by the file
  bool is_auto = false;
};

// --- The wire forms, as read before any state is rebuilt ---

struct WireDelta {
  std::uint64_t p = 0;
  std::uint64_t s = 0;
  std::string r;
};

struct WireCheckpoint {
  std::string id;
  std::optional<std::string> parent_id;
  std::int64_t timestamp = 0;
  std::optional<std::string> name;
  std::string excerpt;
  bool is_auto = false;
  std::optional<std::string> state;
  std::optional<WireDelta> delta;
};

// The most bytes of checkpoint state texts one reading rebuilds and holds: 1 GiB. A crafted
// file of small deltas could otherwise make it rebuild many whole texts.
inline constexpr std::size_t kMaxStateTexts = std::size_t{1} << 30;
// The most bytes one checkpoint's state text may have: a member's limit, 256 MiB.
inline constexpr std::size_t kMaxStateText = std::size_t{256} << 20;

// The checkpoints of a document file.
struct FileHistory {
  std::optional<Ulid> current;  // not checked against the list
  std::vector<FileCheckpoint> checkpoints;
  // The checkpoints past `kMaxStateTexts`, not rebuilt, kept as read so that saving writes
  // them back unchanged after the others.
  std::vector<WireCheckpoint> set_aside;
};

struct WireHistory {
  std::vector<WireCheckpoint> checkpoints;
  std::optional<std::string> current_id;
};

// Reads the value of "history" by the member rules above; states are not looked at yet.
std::expected<WireHistory, json::Error> read_wire_history(const json::Value& value);

// A "timestamp" outside the years a date-time is kept for.
struct TimestampOutOfRange {
  std::int64_t timestamp = 0;
};
// A state text that is not a state: of the element at `index` (0-based) of "checkpoints", with
// file id `id`, read from its "state" or rebuilt from its "delta"; `error` places the fault in
// that text, which the writer never sees.
struct BadState {
  std::size_t index = 0;
  std::string id;
  bool rebuilt = false;
  json::Error error;
};
using ReadError = std::variant<json::Error, TimestampOutOfRange, BadState>;

// Rebuilds the checkpoints' states and ids through `ids` (the map that read the document).
// Fails on the first element, in order, whose state text is not a state (`BadState`) or is
// larger than `kMaxStateText` (a JSON error), or whose timestamp is out of range.
// What one reading may rebuild, in bytes; the defaults are the file's.
struct StateLimits {
  std::size_t texts = kMaxStateTexts;
  std::size_t text = kMaxStateText;
};
std::expected<FileHistory, ReadError> read_history(const WireHistory& wire, ids::IdMap& ids,
                                                   const StateLimits& limits = {});

// Writes the value of "history" in the writer's layout; the caller has placed the key. False,
// writing nothing, when a checkpoint's state holds text that is not UTF-8.
[[nodiscard]] bool write_history(json::Writer& writer, const FileHistory& history,
                                 const ids::IdMap& ids);

// --- Pieces, exposed for their tests ---

// A state text as a delta against an older one; p and s count UTF-16 units.
struct Delta {
  std::size_t p = 0;
  std::size_t s = 0;
  std::string r;
  friend bool operator==(const Delta&, const Delta&) = default;
};

// The longest shared start and then end (never overlapping within the shorter text, s 0 when
// one text starts the other), with neither cutting a surrogate pair of `new_text`. Both texts
// well-formed UTF-8.
Delta make_delta(std::string_view old_text, std::string_view new_text);
// Whether the delta is worth storing for a new text of `new_units` UTF-16 units.
bool delta_pays(const Delta& delta, std::size_t new_units);
// The text a delta stands for over `old_text`; p and s are clamped, unpaired surrogates
// become U+FFFD.
std::string apply_delta(std::string_view old_text, std::uint64_t p, std::uint64_t s,
                        std::string_view r);

// The compact state text of a root and configuration; not UTF-8 when a label or name held is
// not.
std::string write_state(const node::Node& root, const ids::UlidConfiguration& configuration,
                        const ids::IdMap& ids);
// A state text back into a document with no comments; ids go through `ids`.
std::expected<document::Document, json::Error> read_state(std::string_view text, ids::IdMap& ids);

// Whole milliseconds since the epoch, rounded down; times beyond what 64 bits of
// milliseconds hold give the nearest end.
std::int64_t timestamp_of(const DateTime& time);
// The time of a "timestamp", or none outside years 0000 to 9999.
std::optional<DateTime> time_of(std::int64_t timestamp);

}  // namespace quenna::file::checkpoints
