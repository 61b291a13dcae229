/*
 * Opens files as documents, names them, starts their editing sessions and saves them. `read`
 * either imports a file that has a reader or unpacks a bundle, and keeps beside the document what
 * else came with it: history, snapshot, peer, and the parts that could not be used. `session` then
 * starts from the richest of these still available, while `write_to` passes the kept parts back so
 * that a save carries them along. Problems that did not stop the opening are recorded in the
 * document and worded by `notice_text` until a save succeeds.
 */
#include "app/document.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "core/clock.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::document {
namespace {

namespace bundle = quenna::bundle;

// The extension every document file name is offered with.
constexpr std::string_view kDocumentExtension = ".quenna";
constexpr std::string_view kJsonDocumentExtension = ".quenna.json";

// The last component of `path` when it is a normal name, a trailing separator not counting.
std::optional<std::string_view> last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing separators are gone by now, so "/a/b//" gives "b". "/" alone keeps its one character,
  // leaves an empty name and gives none.
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// A name without its last extension: none for "..", and a name whose only dot leads is its
// own stem.
std::optional<std::string_view> stem_of_name(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  if (name == ".") return name;
  // "a.tar.gz" gives "a.tar", and ".profile" stays whole because its dot is at 0.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The file stem of a path's last component (`stem_of_name`); none without a last name.
std::optional<std::string_view> path_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return stem_of_name(last);
}

std::string notice_for_unread(const OpenDocument& document) {
  // `back` on an empty list is undefined, so the name is left blank when nothing was kept. With
  // several, the last is named.
  std::string kept = document.kept.empty() ? std::string() : document.kept.back().name;
  return fmt::format(
      "this quenna's checkpoints could not be read, so its history starts here; the old ones "
      "are kept in the file: {} ({})",
      kept, document.unread.value_or(std::string()));
}

}  // namespace

std::string name_of(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // A path such as "/" or ".." has no usable last name and is shown whole. File names can hold
  // bytes that are not UTF-8, so the result is made valid before it reaches messages.
  return zorl_common::utf::sanitize_utf8(last_name(native).value_or(native));
}

const std::string& OpenError::name() const {
  // Each alternative must have a `name`, or this will not compile. The reference points into the
  // error and lasts only as long as it does.
  return std::visit([](const auto& error) -> const std::string& { return error.name; }, value_);
}

std::string OpenError::message() const {
  if (const auto* read = get_if<Read>()) {
    return fmt::format("could not read {}: {}", read->name, read->error.message());
  }
  if (const auto* open = get_if<Open>()) {
    return fmt::format("could not open {}: {}", open->name, open->error.message());
  }
  // The cause alone: the importer's own message names the file already.
  const auto& import = std::get<Import>(value_);
  const auto& error = import.error.value;
  std::string cause;
  if (const auto* rejected = std::get_if<quenna::import::ImportError::Rejected>(&error)) {
    cause = rejected->reason;
  } else if (const auto* unread = std::get_if<quenna::import::ImportError::Read>(&error)) {
    cause = unread->error.message();
  } else {
    cause = import.error.message();
  }
  return fmt::format("could not import {}: {}", import.name, cause);
}

OpenDocument OpenDocument::empty_numbered(std::uint32_t number) {
  const quenna::Ulid root = quenna::clock::ulid();
  const quenna::Ulid run = quenna::clock::ulid();
  OpenDocument out;
  // The root starts with one empty text rather than no children, and each of the two nodes has its
  // own id.
  out.file.document.root =
      quenna::node::Node::seq(root, {quenna::node::Node::text(run, std::string_view{})});
  out.number = number;
  return out;
}

std::expected<OpenDocument, OpenError> OpenDocument::read(const std::filesystem::path& path) {
  if (quenna::import::reader_for(path)) {
    auto imported = quenna::import::read(path);
    if (!imported) return std::unexpected(OpenError::Import{name_of(path), imported.error()});
    OpenDocument out;
    out.file.document = std::move(*imported);
    // `path` stays unset, so the imported file is not treated as the document's own: "notes.txt"
    // is named "notes" and offered for saving as "notes.quenna".
    out.imported_from = path;
    return out;
  }
  auto bytes = quenna::import::read_whole_file(path.c_str());
  if (!bytes) return std::unexpected(OpenError::Read{name_of(path), bytes.error()});
  auto members = bundle::members(*bytes);
  if (!members) return std::unexpected(OpenError::Open{name_of(path), members.error()});
  // There is no failure to check here: a history that cannot be used is reported through
  // `fallback` or `unread`, and the document opens all the same.
  bundle::Resumed resumed = bundle::resume(std::move(*members));

  OpenDocument out;
  out.file = std::move(resumed.file);
  out.history = std::move(resumed.history);
  out.snapshot = std::move(resumed.snapshot);
  *out.peer = std::move(resumed.peer);
  out.kept = std::move(resumed.kept);
  out.unread = std::move(resumed.unread);
  out.unanchored = std::move(resumed.unanchored);
  // One notice is kept, and a fallback wins over unread checkpoints when both are set.
  if (resumed.fallback) {
    out.notice = *resumed.fallback == bundle::HistoryFallback::Unreadable ? kNoticeUnreadable
                                                                          : kNoticeMismatched;
  } else if (out.unread) {
    out.notice = kNoticeUnreadCheckpoints;
  }
  out.path = path;
  return out;
}

quenna::session::Session OpenDocument::session() {
  if (peer && peer->has_value()) {
    quenna::collaboration::Peer taken = std::move(**peer);
    // A moved-from optional still counts as filled, so without the reset a second call would take
    // the emptied peer instead of going on to the snapshot.
    peer->reset();
    return quenna::session::Session::over(std::move(taken), file.document.clone(), std::nullopt,
                                          std::nullopt);
  }
  if (snapshot) {
    std::optional<quenna::collaboration::version::Version> at;
    if (history) at = history->at;
    auto session =
        quenna::session::Session::from_snapshot_at(*snapshot, at, std::nullopt, std::nullopt);
    // A snapshot that cannot be had gives way to the plain document, without a word.
    if (session) return std::move(*session);
  }
  return quenna::session::Session(file.document);
}

std::string OpenDocument::name() const {
  if (path) return name_of(*path);
  if (imported_from) {
    if (auto stem = path_stem(imported_from->native())) {
      return zorl_common::utf::sanitize_utf8(*stem);
    }
    return name_of(*imported_from);
  }
  if (number == 1) return "Untitled";
  return fmt::format("Untitled {}", number);
}

std::string OpenDocument::suggested_name() const {
  if (path) return name_of(*path);
  return name() + std::string(kDocumentExtension);
}

std::string OpenDocument::stem() const {
  std::string suggested = suggested_name();
  // "a.quenna.json" has to lose both parts at once; the last-extension rule below would leave
  // "a.quenna".
  if (suggested.ends_with(kJsonDocumentExtension)) {
    suggested.resize(suggested.size() - kJsonDocumentExtension.size());
    return suggested;
  }
  if (suggested.ends_with(kDocumentExtension)) {
    suggested.resize(suggested.size() - kDocumentExtension.size());
    return suggested;
  }
  if (auto stem = path_stem(suggested); stem && zorl_common::utf::is_valid_utf8(*stem)) {
    return std::string(*stem);
  }
  return suggested;
}

std::string OpenDocument::identity() const {
  std::string id = file.ids.original(file.document.root.id());
  // A root id that is not a ULID may be the same in several files, so the path stands in for it;
  // such a document's identity changes when its file moves. Without a path the id is used as it
  // is.
  if (quenna::Ulid::parse(id)) return id;
  if (path) return zorl_common::utf::sanitize_utf8(path->native());
  return id;
}

std::expected<void, bundle::BundleError> OpenDocument::write_to(
    const std::filesystem::path& target,
    const std::optional<std::span<const std::uint8_t>>& engine_snapshot,
    const std::optional<quenna::checkpoint::History>& steps) {
  auto written = unanchored.empty()
                     ? bundle::write_path(target, file, engine_snapshot, steps, kept)
                     : bundle::write_path(target, bundle::with_unanchored(file, unanchored),
                                          engine_snapshot, steps, kept);
  // A failed save leaves the notice and the renumbered count, so the user can still be told.
  // `path` is not changed here, even when `target` is another file.
  if (written) {
    notice = kNoticeNone;
    file.renumbered = 0;
    compared = {};
  }
  return written;
}

std::optional<std::string> OpenDocument::notice_text() const {
  std::optional<std::string> history;
  switch (notice) {
    case kNoticeUnreadable:
      history = std::string(bundle::notice(bundle::HistoryFallback::Unreadable));
      break;
    case kNoticeMismatched:
      history = std::string(bundle::notice(bundle::HistoryFallback::Mismatched));
      break;
    case kNoticeUnreadCheckpoints:
      history = notice_for_unread(*this);
      break;
    // `kNoticeNone` leaves `history` empty, so with nothing renumbered the answer is none.
    default:
      break;
  }
  // Nodes given ids of their own are told of too: the next save writes those ids.
  if (file.renumbered == 0) return history;
  std::string ids = quenna::file::renumbered_notice(file.renumbered);
  if (!history) return ids;
  return fmt::format("{}; {}", *history, ids);
}

}  // namespace quenna_app::document
