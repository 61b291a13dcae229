#pragma once

// The update record "updates.json" in the data folder: the installation's id and the local
// date of the last successful check. A JSON object in the pretty layout (two spaces of
// indent, no line feed after the closing brace):
//   "install_id"  first, always: the id as a lower-case hyphenated UUID
//   "last_check"  second, when there is one: the local date, "%Y-%m-%d"
//   any other key after these, as it was read, in the order it was read.
// A file that is missing or unreadable, not a JSON object, without a UUID "install_id",
// with a "last_check" that is neither a string nor null, with either key twice, or with
// anything but white space after the object gives a fresh record (a new random id), which
// is written at once.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/uuid.hpp"

namespace quenna_app::updates::record {

struct Record {
  // Where the record is written; none writes nothing.
  std::optional<std::filesystem::path> path;
  uuid::Uuid install_id;
  std::optional<std::string> last_check;
  // Every other top-level key, in the order read.
  nlohmann::ordered_json others = nlohmann::ordered_json::object();

  // The file's text.
  std::string text() const;
  // Writes the file atomically, creating its folders; a failure is ignored.
  void save() const;
};

// Reads the record at `path` (none: a fresh record that is never written). A fresh record is
// written at once.
Record load(const std::optional<std::filesystem::path>& path);

// Reads a record's text; none when it is refused.
std::optional<Record> read(std::string_view text);

}  // namespace quenna_app::updates::record
