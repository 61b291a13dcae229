#pragma once

// A document as a window holds it: the document file last read or written, where it came
// from, the engine state that came with it, and the names the window shows for it. Made new
// and untitled (`empty_numbered`) or read from a path (`read`: a plain document file, a
// bundle, or a foreign format imported), it turns into the window's editing `Session`.
//
// What kind a file is comes from its bytes, never its name: only a foreign format's
// extension is looked at, and that before the file is touched.
//
// Runs on the UI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/bundle.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/version.hpp"
#include "core/file.hpp"
#include "core/import.hpp"
#include "core/session.hpp"

namespace quenna_app::document {

// The display name of `path`: its last component when that is a normal name (a trailing
// separator does not count), else (a root, ".", "..", an empty path) the whole path; as UTF-8
// with ill-formed bytes replaced by U+FFFD.
std::string name_of(const std::filesystem::path& path);

// Why `OpenDocument::read` failed. Each case holds the display name of the path (`name_of`)
// and the cause.
class OpenError {
 public:
  // The file could not be read: the operating system's error.
  struct Read {
    std::string name;
    std::error_code error;
  };
  // The document file reader refused the bytes.
  struct Open {
    std::string name;
    quenna::bundle::BundleError error;
  };
  // The import reader failed.
  struct Import {
    std::string name;
    quenna::import::ImportError error;
  };
  using Variant = std::variant<Read, Open, Import>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> OpenError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The display name the error carries.
  const std::string& name() const;
  // "could not read {name}: {cause}", "could not open {name}: {cause}" or
  // "could not import {name}: {cause}", the cause being the wrapped error's own text.
  std::string message() const;

 private:
  Variant value_;
};

// The edited-state cache of the window: the engine version last compared with the file, and
// whether the page then differed from it.
struct Compared {
  std::optional<quenna::collaboration::version::Version> version;
  bool differed = false;
};

// The history notices a document can open with.
inline constexpr std::uint8_t kNoticeUnreadable = 0;         // the snapshot could not be used
inline constexpr std::uint8_t kNoticeMismatched = 1;         // the snapshot is of another text
inline constexpr std::uint8_t kNoticeNone = 2;               // nothing to say
inline constexpr std::uint8_t kNoticeUnreadCheckpoints = 3;  // "checkpoints.json" unreadable

class OpenDocument {
 public:
  // A new untitled document numbered `number`: a sequence root holding one empty text run,
  // two fresh ULIDs, an empty configuration, comments and id map; notice none.
  static OpenDocument empty_numbered(std::uint32_t number);

  // The document at `path`: imported when its lower-cased extension names a foreign format,
  // else read as a document file (kind by content) and resumed from its snapshot. `path` is
  // kept as given. Builds nothing on failure.
  static std::expected<OpenDocument, OpenError> read(const std::filesystem::path& path);

  // The editing session over the document: over the resumed peer the first time (the cell
  // is emptied, for every copy), else from the snapshot at the history's "at", else (no
  // snapshot, or one that fails) a fresh peer loaded from the file's document.
  quenna::session::Session session();

  // The display name: `name_of` the saved path; else an import's stem (its last name without
  // the last extension; `name_of` the import path when it has none); else "Untitled", with
  // " {number}" from the second on.
  std::string name() const;
  // The file name the save panel offers: `name_of` the saved path, else `name` + ".quenna".
  std::string suggested_name() const;
  // `suggested_name` without ".quenna.json", else ".quenna" (both case-sensitive), else
  // without its last extension; for exported file names.
  std::string stem() const;
  // The key of the document's view-state record: the file id of the root node when it is a
  // ULID, else the saved path, else that id.
  std::string identity() const;

  // Writes `file` to `target` (`bundle::write_path`) with the kept members and the unanchored
  // threads, so that no save erases them; once written there is nothing more to say
  // (`kNoticeNone`). The other fields are the saving command's to update.
  std::expected<void, quenna::bundle::BundleError> write_to(
      const std::filesystem::path& target,
      const std::optional<std::span<const std::uint8_t>>& engine_snapshot,
      const std::optional<quenna::checkpoint::History>& steps);

  // The notice's sentence; none for `kNoticeNone`. The unread-checkpoints one names the kept
  // member and, in parentheses, why the checkpoints could not be read.
  std::optional<std::string> notice_text() const;

  // The document file as last read or written; its document is the document in that file.
  quenna::file::QuennaFile file;
  // The checkpoint history of a bundle resumed from its snapshot; none otherwise.
  std::optional<quenna::checkpoint::History> history;
  // The edited-state cache; empty at first and after every successful write.
  mutable Compared compared;
  // The saved path: the file the document was read from or last written to.
  std::optional<std::filesystem::path> path;
  // The engine snapshot that came with the document, or the one last written.
  std::optional<std::vector<std::uint8_t>> snapshot;
  // The foreign file the document was imported from; none once written.
  std::optional<std::filesystem::path> imported_from;
  // The peer a bundle resumed from its snapshot, shared by every copy of this value and
  // taken out by the first `session`.
  std::shared_ptr<std::optional<quenna::collaboration::Peer>> peer =
      std::make_shared<std::optional<quenna::collaboration::Peer>>();
  // The untitled number; 1 for a document read from a path.
  std::uint32_t number = 1;
  // One of the `kNotice` values.
  std::uint8_t notice = kNoticeNone;
  // Checkpoint texts of the bundle that could not be read, kept to be written back unchanged
  // with every bundle written (`bundle::write_path`).
  std::vector<quenna::bundle::KeptMember> kept;
  // Why the bundle's "checkpoints.json" could not be read, when it could not.
  std::optional<std::string> unread;
  // Comment threads of the file that no range names, left out of `file` (the page never holds
  // them) and written back with every save.
  quenna::bundle::Threads unanchored;
};

}  // namespace quenna_app::document
