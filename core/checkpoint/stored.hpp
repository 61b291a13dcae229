#pragma once

// "checkpoints.json": a `History` as JSON text, the bundle member that keeps a document's
// steps.
//
// Top level, an object with these keys in this order:
//   "steps"  array of step objects, in list order              always written
//   "paths"  array of path objects, in list order              always written
//   "on"     ULID of the current path (null on reading: none)  always written
//   "at"     Version (null on reading: none)                   written only when set
//   "checkpoints"  never written; on reading any value but null marks a file of the format
//                  that came before steps, which cannot be read
// Step object: "id" ULID, "parent" ULID or null, "merged" ULID (only when set), "path" ULID,
// "version" Version, "at" time, "kind" token (core/kind.hpp), "checkpoint" object (only when
// flagged). Required on reading: "id", "path", "version", "at", "kind".
// Checkpoint object: "name" string or null, "auto" bool, "named_at" time (only when set).
// Path object: "id" ULID (required), "name" string or null, "forked_from" ULID or null,
// "merged_into" ULID (only when set), "named_at" time (only when set).
//
// Values: a ULID is its 26-character text; a time is RFC 3339 text in UTC ending in "Z", with a
// fraction of 3, 6 or 9 digits only when it is not zero (any offset is read and converted); a
// Version is the JSON form of core/collaboration/version.hpp. `History::times` is not written.
//
// Writing: two spaces of indentation, every member and element on a line of its own, ": "
// after keys, "[]" for an empty array, no line break at the end.
//
// Reading: keys not listed are skipped; a key given twice fails with "duplicate field `k`", a
// required key missing with "missing field `k`". Any object may also be given as an array of
// its values in the key order above; trailing optional values may be left out, a missing
// required one fails with "missing field `k`" for the first missing. Only whitespace may follow
// the top-level value. Every failure to read the text carries its line and column (bytes; see
// json::Position): of a syntax error where it was found, of a value of the wrong type or form
// where that value begins, of a repeated key at its second occurrence, of a missing field at
// the object (or array) that lacks it. An unknown kind token reads as "unnamed". Nullable keys
// read null as absent. The checked conversion into a `History` (`History::try_from`) then
// repairs the paths:
//   1. a "checkpoints" member and no steps fail with `kEarlierFormat`;
//   2. paths forked from a step not in the file are dropped, and so is a path whose id occurred
//      earlier in the list (even on a dropped path);
//   3. with no trunk (no `forked_from`) left, a trunk goes first: its id is the first step's
//      path, or a fresh ULID when there are no steps;
//   4-5. steps on a path not kept move to the first trunk;
//   6. an "on" that names no kept path becomes the trunk;
//   7. `at` is kept and `times` rebuilt.
// Steps are otherwise taken as read, in order, their parents unchecked.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/json.hpp"

namespace quenna::checkpoint::stored {

// The failure of conversion step 1; the bundle reader recognises it by this text.
inline constexpr std::string_view kEarlierFormat =
    "these checkpoints were written before a history held steps, and cannot be read";

// The top-level object as read, before the conversion checks it.
struct Stored {
  std::vector<Step> steps;
  std::vector<Path> paths;
  std::optional<PathId> on;
  std::optional<Version> at;
  // Whether a "checkpoints" member other than null was present.
  bool checkpoints = false;
};

// The file's bytes for a history. Does not fail.
std::string write(const History& history);

// Reads the text into its stored form, unchecked.
std::expected<Stored, json::Error> read_stored(std::string_view text);

// Reads the text and converts it (`History::try_from`); a conversion failure is a JSON error
// whose description is the conversion's message, with no line or column.
std::expected<History, json::Error> read(std::string_view text);

}  // namespace quenna::checkpoint::stored
