#pragma once

// The ".quenna" document bundle: a ZIP archive holding the document file's text, the engine
// snapshot of the whole edit history and the step history, in this order:
//   "quenna.json"       `file::write`'s text                deflate, level 1   always
//   "snapshot.zorl"     the engine snapshot                 stored             with a snapshot
//   "checkpoints.json"  the history (core/checkpoint/stored) deflate, level 1   with a snapshot
//                                                                              and a step
//   "checkpoints-unread-N.json"  checkpoint texts that could not be read or used, kept
//                       unchanged so that saving does not erase them
//                                                           deflate, level 1   as many as kept
//   "snapshot-unread-N.zorl"  engine snapshots that could not be read or used, kept the same
//                       way                                 deflate, level 1   as many as kept
// Every member carries the ZIP default time, 1980-01-01 00:00:00.
//
// Opening resumes the snapshot at the version the history stood at and checks the engine's
// document against the text saved beside it; when they disagree, or the snapshot cannot be
// used, the document opens from the text alone and `Resumed::fallback` says why.

#include <absl/container/btree_map.h>
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/comment.hpp"
#include "core/error_text.hpp"
#include "core/file.hpp"
#include "core/validate.hpp"
#include "core/zip.hpp"

namespace quenna::bundle {

// The bundle member that holds the document; a bundle without it is no bundle.
inline constexpr std::string_view kDocumentMember = "quenna.json";

class BundleError {
 public:
  // The bundle lacks its document member; the text always names `kDocumentMember`.
  struct Missing {};
  // The ZIP container could not be read: member `member`, or the archive itself when empty.
  struct Container {
    zip::ReadError error;
    std::string member;
  };
  // The document member could not be read.
  struct File {
    file::FileError error;
  };
  // The operating system failed a read or a write.
  struct Io {
    std::error_code error;
  };
  // The document read has these problems (never empty).
  struct Invalid {
    std::vector<validate::ValidationProblem> problems;
  };
  // The history member is of an older form; `text` says what was found.
  struct History {
    std::string text;
  };
  // Saving: member `member` would be larger than a reader takes (`zip::kMaxMemberSize`), so
  // the bundle written would not open.
  struct TooLarge {
    std::string member;
    std::size_t size = 0;  // bytes
  };

  // Text that should be UTF-8 is not: `what` ("the file" or a member's name), and the line
  // and column (1-based, in bytes) of its first byte that is not part of a character.
  struct NotText {
    std::string what;
    std::size_t line = 0;
    std::size_t column = 0;
  };

  // Cases in this order.
  using Variant = std::variant<Missing, Container, File, Io, Invalid, History, TooLarge, NotText>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> BundleError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Writes the case's fixed text; a wrapped error shows its own text with nothing added.
  fmt::appender write(fmt::appender out) const;
  std::string message() const { return error_text::message_of(*this); }

 private:
  Variant value_;
};

// The member that holds the engine snapshot, and the one that holds the history.
inline constexpr std::string_view kSnapshotMember = "snapshot.zorl";
inline constexpr std::string_view kHistoryMember = "checkpoints.json";

// A history or snapshot member that could not be read or used, kept under
// "checkpoints-unread-N.json" or "snapshot-unread-N.zorl".
struct KeptMember {
  std::string name;
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const KeptMember&, const KeptMember&) = default;
};

// Whether `name` is one a kept member takes: "checkpoints-unread-" + decimal digits + ".json",
// or "snapshot-unread-" + decimal digits + ".zorl".
bool is_kept_name(std::string_view name);

// Comment threads by id.
using Threads = absl::btree_map<Ulid, comment::Comment>;

// What `members` reads.
struct BundleMembers {
  // The document file, without `unanchored`.
  file::QuennaFile file;
  // The file's comment threads that no range names, taken out of `file`: the engine's document
  // holds none such. A save puts them back (`with_unanchored`), so that none is lost.
  Threads unanchored;
  std::optional<std::vector<std::uint8_t>> snapshot;
  std::optional<checkpoint::History> history;
  // The text `history` was read from; `resume` keeps it aside when the snapshot cannot be used.
  std::optional<std::vector<std::uint8_t>> history_text;
  // Every kept member, those of the archive first, in its order; then what could be inflated
  // of this reading's "snapshot.zorl" and "checkpoints.json" when they could not be read.
  std::vector<KeptMember> kept;
  // Why this reading's "checkpoints.json" could not be read; none when it was or was absent.
  std::optional<std::string> unread;
};

// Why the document opened from its text rather than from the engine snapshot.
enum class HistoryFallback : std::uint8_t {
  Unreadable = 0,  // the snapshot could not be imported or projected
  Mismatched = 1,  // no version of the snapshot matches the text
};

// The notice the window shell shows for a fallback.
std::string_view notice(HistoryFallback fallback);

// What `resume` gives.
struct Resumed {
  file::QuennaFile file;  // its document is the engine's projection when resumed
  std::optional<checkpoint::History> history;
  std::optional<std::vector<std::uint8_t>> snapshot;  // kept when resumed
  std::optional<HistoryFallback> fallback;
  std::optional<collaboration::Peer> peer;  // present when resumed
  std::vector<KeptMember> kept;             // as `BundleMembers::kept`, whatever happened
  std::optional<std::string> unread;        // as `BundleMembers::unread`
  Threads unanchored;                       // as `BundleMembers::unanchored`
};

// `file` with the threads of `unanchored` it lacks, as a save writes it.
file::QuennaFile with_unanchored(const file::QuennaFile& file, const Threads& unanchored);

// The archive bytes of a bundle. A snapshot is written when given; the history when, in
// addition, it has a step; `kept` members always, last. A member past `zip::kMaxMemberSize` is
// `TooLarge`, and text that is not UTF-8 in the document or the history `File` (`NotText`):
// neither would open again.
std::expected<std::vector<std::uint8_t>, BundleError> write(
    const file::QuennaFile& file, const std::optional<std::span<const std::uint8_t>>& snapshot,
    const std::optional<checkpoint::History>& history, std::span<const KeptMember> kept = {});

// Saves to `target`: a name ending in ".quenna.json" gets the document file's text alone
// (nothing kept), any other a bundle; written atomically, a failure of that is `Io`. A text or
// bundle `write` refuses leaves the file on disk as it was.
std::expected<void, BundleError> write_path(
    const std::filesystem::path& target, const file::QuennaFile& file,
    const std::optional<std::span<const std::uint8_t>>& snapshot,
    const std::optional<checkpoint::History>& history, std::span<const KeptMember> kept = {});

// The atomic writer of core/atomic_file.hpp.
std::expected<void, std::error_code> write_atomically(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes);

// Reads a bundle's members; bytes that are not a ZIP archive are read as a plain document
// file. Fails only when the document cannot be had, or the history is of the format before
// steps; another unreadable history is kept aside (see `BundleMembers::kept`). A snapshot
// member that cannot be read is given as an empty snapshot, which no engine imports; a history
// member that cannot be read is `unread`. Of either, what could be inflated (all of it when
// only the CRC-32 failed) is kept aside. Kept members of the archive inflate to no more than
// `keep_budget` bytes in all, every byte inflated counted: those past it are left out.
std::expected<BundleMembers, BundleError> members(std::span<const std::uint8_t> bytes,
                                                  std::size_t keep_budget = zip::kMaxMemberSize);

// Resumes the snapshot at the version the history stood at. Never fails: a snapshot that
// cannot be used gives the file as read with a fallback and no history; the snapshot and the
// history text are then kept aside (`Resumed::kept`), so that saving loses neither.
Resumed resume(BundleMembers members);

// `members` then `resume`, without the peer.
std::expected<Resumed, BundleError> read(std::span<const std::uint8_t> bytes);

// Whether engine node `engine` (under `engine_configuration`) and file node `file` (under
// `file_configuration`) are the same tree. Records (engine id, file id) for every node visited,
// the pair first whatever the kinds; children and takes pair in order, stopping at the first
// difference.
bool pair_nodes(const node::Node& engine, const node::Node& file,
                const absl::flat_hash_map<Ulid, Ulid>& engine_configuration,
                const absl::flat_hash_map<Ulid, Ulid>& file_configuration,
                std::vector<std::pair<Ulid, Ulid>>& pairs);

// The position of the configured take among `children`; 0 when `alt` has no entry or no
// child is the configured take.
std::size_t active_index(std::span<const node::Node> children,
                         const absl::flat_hash_map<Ulid, Ulid>& configuration, const Ulid& alt);

}  // namespace quenna::bundle

template <>
struct fmt::formatter<quenna::bundle::BundleError>
    : quenna::error_text::Formatter<quenna::bundle::BundleError> {};
