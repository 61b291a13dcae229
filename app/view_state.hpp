#pragma once

// View state: choices about how a document is shown that outlive its window (today the
// height of the history pane), remembered per document in view-state.json in the data
// folder. The file is read once at start-up and rewritten whole whenever a remembered value
// changes; reading and writing failures are silent.
//
// view-state.json is a JSON object whose keys are document identities and whose values are
// objects. In each, "pane_height" holds a number (null reads as unset; one beyond the float
// range is clamped to the largest float of its sign) and comes first; it is left out when
// unset, and a height that is not finite is written as null. Every other key is kept and
// written back as it was. A document's value that does not read as such a record (not an
// object, or a "pane_height" that is neither a number nor null) is skipped and written back
// as it was, so one bad record never costs the others. Written in the JSON writer's pretty
// form, records and their other keys in sorted order.
//
// Only a regular file of at most 16 MiB is read (`small_file`), and the file is written only
// over nothing or a regular file.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "ui/app.hpp"

namespace quenna_app::view_state {

// The file's name in the data folder.
inline constexpr std::string_view kFileName = "view-state.json";

// What is remembered of one document.
struct Record {
  // The history pane's height in pixels; none when never set.
  std::optional<float> pane_height;
  // Every other key of the document's object, kept unchanged.
  std::map<std::string, quenna::json::Value> rest;
  // The document's value as found in the file when it did not read as a record (not an
  // object, or a "pane_height" that is neither a number nor null): written back as it is
  // while the record is not changed. `read` gives the record without it: no height, and the
  // object's other keys, which a new height keeps.
  std::optional<quenna::json::Value> unread = std::nullopt;
  friend bool operator==(const Record&, const Record&) = default;
};

// Records by document identity (`OpenDocument::identity`).
using Records = std::map<std::string, Record>;

// The application's store, a global made at start-up when there is a data folder.
struct Store {
  // The full path of view-state.json; none: nothing is written.
  std::optional<std::filesystem::path> path;
  Records records;
};

// The records of a file's text; a text that is not a JSON object gives none at all, and a
// member that does not read as a record keeps its value as `unread`.
Records parse(std::string_view text);
// The file's text for the records.
std::string write(const Records& records);

// Makes the store from `data_folder`'s view-state.json (a missing, unreadable or invalid
// file gives no records). Without a data folder no store is made.
void create(ui::App& app, const std::optional<std::filesystem::path>& data_folder);

// A copy of the document's record, without `unread`; an empty record without a store or a
// record.
Record read(ui::App& app, std::string_view identity);

// The history pane's height from the sizes the window's vertical split reports: the second
// panel's, or none when there are fewer than two.
std::optional<float> history_height(std::span<const float> panel_sizes);

// Remembers a new history pane height for the document and, when the record changed,
// rewrites the file (making its folder first). Does nothing without a store.
void record_pane_height(ui::App& app, std::string_view identity, float height);

}  // namespace quenna_app::view_state
