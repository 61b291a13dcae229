#pragma once

// The ".quenna.json" document file: one JSON text holding a document's node tree, its
// configuration, comments, starred configurations and file checkpoints. The same text is the
// "quenna.json" member of a bundle.
//
// Top level, an object with these members in this order:
//   "format"         "quenna"                                          always
//   "version"        1                                                 always
//   "structure"      the root node (core/file/wire.hpp)                always
//   "configuration"  the configuration form ({} when empty)            always
//   "comments"       object: comment file id -> comment record (core/comment.hpp), keys in
//                    byte order                                        when there is one
//   "starred"        array of {"id": string, "name": string or null,
//                    "configuration": configuration form}              when there is one
//   "history"        the file checkpoints (core/file/checkpoints.hpp)  when the file has them
// Layout: two spaces of indentation, every member and element on a line of its own, ": " after
// keys, {} and [] for empty containers, raw UTF-8 outside JSON's escapes, no line break at
// the end. Node ids, configuration sides, comment keys and checkpoint ids are file ids
// (core/file/ids.hpp); a starred configuration's "id" is kept as it stands.
//
// Reading, in this order, stopping at the first failure:
//   1. text that is not JSON fails `Json`; of a member given twice in one object (anywhere in
//      the file, outside state texts) the later counts;
//   2. no object, no "format", or a "format" other than the string "quenna": `NotQuenna`;
//   3. "version" must be an unsigned 32-bit integer (`Json`) and 1 (`Version`);
//   4. every other member is read: "structure" required; "configuration" and "comments"
//      default to empty; "starred" and "history" absent or null mean none; others are
//      ignored; any fault is `Json`;
//   5. the checkpoints' states are rebuilt, in order: `Json` for a state text that is no
//      state, `CheckpointTime` for a timestamp out of range.
// Comment keys that are ULID texts are taken as those ULIDs; other keys are minted. A node whose
// id an earlier node of the structure has is given a fresh one (`QuennaFile::renumbered`), and
// checkpoints past what one reading rebuilds are set aside (core/file/checkpoints.hpp).

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/document.hpp"
#include "core/error_text.hpp"
#include "core/file/checkpoints.hpp"
#include "core/file/ids.hpp"
#include "core/json.hpp"

namespace quenna::file {

class FileError {
 public:
  // The text has no "format": "quenna".
  struct NotQuenna {};
  // The file's "version" is one this reader does not take.
  struct Version {
    std::uint32_t version = 0;
  };
  // A checkpoint's time lies outside what a date-time can hold.
  struct CheckpointTime {
    std::int64_t timestamp = 0;
  };
  // The JSON reader refused the text or a record in it.
  struct Json {
    json::Error error;
  };
  // Writing: the file holds text that is not UTF-8 (a label, name or comment), which no
  // reader would take back.
  struct NotText {};

  // Cases in this order.
  using Variant = std::variant<NotQuenna, Version, CheckpointTime, Json, NotText>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> FileError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Writes the case's fixed text; numbers in decimal, the JSON error by its own text.
  fmt::appender write(fmt::appender out) const;
  std::string message() const { return error_text::message_of(*this); }

 private:
  Variant value_;
};

using checkpoints::FileCheckpoint;
using checkpoints::FileHistory;
using ids::IdMap;

// A starred configuration, kept with the document.
struct StarredConfiguration {
  std::string id;  // as read; not a file id
  std::optional<std::string> name;
  ids::UlidConfiguration configuration;
};

// A document file in memory. A copy shares nothing with the original, texts of runs included.
struct QuennaFile {
  document::Document document;
  std::optional<FileHistory> history;  // none when the file had no "history"
  std::vector<StarredConfiguration> starred;
  IdMap ids;  // the ids of a file that was read; empty for a new document
  // Nodes that had a file id an earlier node had, and were given ids of their own on reading
  // (see `renumbered_notice`).
  std::size_t renumbered = 0;

  QuennaFile() = default;
  QuennaFile(const QuennaFile& other);
  QuennaFile& operator=(const QuennaFile& other);
  QuennaFile(QuennaFile&&) = default;
  QuennaFile& operator=(QuennaFile&&) = default;
  ~QuennaFile() = default;

  // A copy that shares nothing.
  QuennaFile clone() const { return *this; }
};

// The notice for a file read with `renumbered` nodes given ids of their own.
std::string renumbered_notice(std::size_t renumbered);

// The document text; `NotText` rather than a text the reader would refuse (a string held
// that is not UTF-8).
std::expected<std::string, FileError> write(const QuennaFile& file);
// The file a document text holds, or the first failure of the reading steps above.
std::expected<QuennaFile, FileError> read(std::string_view text);

}  // namespace quenna::file

template <>
struct fmt::formatter<quenna::file::FileError>
    : quenna::error_text::Formatter<quenna::file::FileError> {};
