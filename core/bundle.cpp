#include "core/bundle.hpp"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/checkpoint/stored.hpp"
#include "core/collaboration/version.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::bundle {

namespace {

namespace fs = std::filesystem;
using checkpoint::History;
using collaboration::version::Version;

constexpr std::string_view kPlainSuffix = ".quenna.json";
constexpr std::string_view kKeptPrefix = "checkpoints-unread-";
constexpr std::string_view kKeptSuffix = ".json";
// The fastest level: every save compresses the whole book, and on prose level 6 takes three
// times as long to make the text a fifth smaller. Any level reads back the same.
constexpr std::uint32_t kDeflateLevel = 1;
// The ZIP format's earliest time, 1980-01-01 00:00:00, in MS-DOS form: every member carries
// it so that saving the same document gives the same bytes.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_zip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 0x03 &&
         bytes[3] == 0x04;
}

std::expected<file::QuennaFile, BundleError> read_document(std::string_view text) {
  auto read = file::read(text);
  if (!read) return std::unexpected(BundleError::File{std::move(read.error())});
  if (auto valid = validate::validate(read->document.root, read->document.configuration); !valid) {
    return std::unexpected(BundleError::Invalid{std::move(valid.error())});
  }
  return std::move(*read);
}

// The two kinds of kept member: history texts and engine snapshots that could not be used.
struct KeptKind {
  std::string_view prefix;
  std::string_view suffix;
};
constexpr KeptKind kKeptHistory{kKeptPrefix, kKeptSuffix};
constexpr KeptKind kKeptSnapshot{"snapshot-unread-", ".zorl"};

// Takes out of `comments` the threads no range names. The engine's document holds none such,
// so left in they would make the file differ from every version of its snapshot, and a save
// of the engine's document would drop them.
Threads set_aside_unanchored(comment::Comments& comments) {
  absl::flat_hash_set<Ulid> named;
  for (const auto& [run, ranges] : comments.ranges) {
    for (const comment::CommentRange& range : ranges) named.insert(range.comment);
  }
  Threads out;
  for (const auto& [id, thread] : comments.threads) {
    if (!named.contains(id)) out.emplace(id, thread);
  }
  // A B-tree's erasure moves its other entries: the threads go once they are all found.
  for (const auto& [id, thread] : out) comments.threads.erase(id);
  return out;
}

// The number of a kept member's name of `kind`, when it is one.
std::optional<std::uint64_t> kept_number(std::string_view name, const KeptKind& kind) {
  if (!name.starts_with(kind.prefix) || !name.ends_with(kind.suffix) ||
      name.size() < kind.prefix.size() + kind.suffix.size()) {
    return std::nullopt;
  }
  const std::string_view digits =
      name.substr(kind.prefix.size(), name.size() - kind.prefix.size() - kind.suffix.size());
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::string free_kept_name(const std::vector<KeptMember>& kept, const KeptKind& kind) {
  std::vector<std::uint64_t> taken;
  for (const KeptMember& member : kept) {
    if (auto number = kept_number(member.name, kind)) taken.push_back(*number);
  }
  std::ranges::sort(taken);
  std::uint64_t n = 1;
  for (std::uint64_t number : taken) {
    if (number == n) ++n;
    if (number > n) break;
  }
  return std::string(kind.prefix) + std::to_string(n) + std::string(kind.suffix);
}

void keep(std::vector<KeptMember>& kept, const KeptKind& kind, std::vector<std::uint8_t> bytes) {
  std::string name = free_kept_name(kept, kind);
  kept.push_back(KeptMember{std::move(name), std::move(bytes)});
}

BundleError container_error(zip::ReadError error, std::string_view member = {}) {
  return BundleError::Container{error, std::string(member)};
}

// Text that is not UTF-8, with the place of its first byte that is not part of a character.
BundleError not_text(std::string_view what, std::string_view text) {
  const std::size_t bad = zorl_common::utf::valid_utf8_prefix(text);
  const std::string_view before = text.substr(0, bad);
  const std::size_t line_start = before.rfind('\n');
  const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
  const std::size_t column = line_start == std::string_view::npos ? bad + 1 : bad - line_start;
  return BundleError::NotText{std::string(what), line, column};
}

// The file as read, opened from its text alone. With a fallback, the snapshot and the history
// that could not be used are kept aside, so that the next save, which writes the text's own
// history, erases neither.
Resumed from_text(BundleMembers members, std::optional<HistoryFallback> fallback) {
  Resumed out;
  out.file = std::move(members.file);
  out.fallback = fallback;
  out.kept = std::move(members.kept);
  out.unread = std::move(members.unread);
  out.unanchored = std::move(members.unanchored);
  if (fallback) {
    if (members.snapshot && !members.snapshot->empty()) {
      keep(out.kept, kKeptSnapshot, std::move(*members.snapshot));
    }
    if (members.history_text) keep(out.kept, kKeptHistory, std::move(*members.history_text));
  }
  return out;
}

bool same_operations(const Version& a, const Version& b) {
  return a.operations() == b.operations();
}

// The versions to try, in order; none stands for the snapshot's latest version.
std::vector<std::optional<Version>> candidates(const std::optional<History>& history) {
  std::vector<std::optional<Version>> out;
  if (history) {
    if (history->at) out.emplace_back(*history->at);
    std::optional<Version> head;
    if (auto index = history->head_index_on(history->on)) {
      head = history->steps[*index].version;
    } else {
      auto path = std::ranges::find(history->paths, history->on, &checkpoint::Path::id);
      if (path != history->paths.end() && path->forked_from) {
        auto step = std::ranges::find(history->steps, *path->forked_from, &checkpoint::Step::id);
        if (step != history->steps.end()) head = step->version;
      }
    }
    if (head && (out.empty() || !same_operations(*out.front(), *head))) out.emplace_back(*head);
  }
  out.emplace_back(std::nullopt);
  return out;
}

const std::vector<comment::CommentRange>& ranges_of(const comment::Comments& comments,
                                                    const Ulid& run) {
  static const std::vector<comment::CommentRange> kNone;
  auto found = comments.ranges.find(run);
  return found == comments.ranges.end() ? kNone : found->second;
}

// Whether the projection is the file's document; fills `pairs` as `pair_nodes` does.
bool matches(const document::Document& engine, const document::Document& file,
             std::vector<std::pair<Ulid, Ulid>>& pairs) {
  if (!pair_nodes(engine.root, file.root, engine.configuration, file.configuration, pairs)) {
    return false;
  }
  if (engine.comments.threads != file.comments.threads) return false;
  if (engine.comments.ranges.size() != file.comments.ranges.size()) return false;
  return std::ranges::all_of(pairs, [&](const std::pair<Ulid, Ulid>& pair) {
    return ranges_of(engine.comments, pair.first) == ranges_of(file.comments, pair.second);
  });
}

}  // namespace

bool is_kept_name(std::string_view name) {
  return kept_number(name, kKeptHistory).has_value() ||
         kept_number(name, kKeptSnapshot).has_value();
}

std::string_view notice(HistoryFallback fallback) {
  switch (fallback) {
    case HistoryFallback::Unreadable:
      return "this quenna's history could not be read; it opened from the text saved beside it";
    case HistoryFallback::Mismatched:
      return "this quenna's history is not of the text saved beside it; it opened from the text";
  }
  return "this quenna's history could not be read; it opened from the text saved beside it";
}

file::QuennaFile with_unanchored(const file::QuennaFile& file, const Threads& unanchored) {
  file::QuennaFile out = file.clone();
  for (const auto& [id, thread] : unanchored) out.document.comments.threads.try_emplace(id, thread);
  return out;
}

std::expected<std::vector<std::uint8_t>, BundleError> write(
    const file::QuennaFile& file, const std::optional<std::span<const std::uint8_t>>& snapshot,
    const std::optional<History>& history, std::span<const KeptMember> kept) {
  zip::Writer writer;
  // Every member is held to the limit the reader holds it to, before it is copied: a bundle
  // saved past it would be one that does not open.
  auto add = [&](std::string_view name, std::size_t size, auto&& content,
                 std::optional<std::uint32_t> level) -> std::expected<void, BundleError> {
    if (size > zip::kMaxMemberSize) {
      return std::unexpected(BundleError::TooLarge{std::string(name), size});
    }
    if (auto added = writer.try_add(name, std::string(std::forward<decltype(content)>(content)),
                                    level, kDosTime, kDosDate);
        !added) {
      return std::unexpected(container_error(added.error()));
    }
    return {};
  };
  auto text = file::write(file);
  if (!text) return std::unexpected(BundleError::File{std::move(text.error())});
  if (auto added = add(kDocumentMember, text->size(), std::move(*text), kDeflateLevel); !added) {
    return std::unexpected(std::move(added.error()));
  }
  if (snapshot) {
    if (auto added = add(kSnapshotMember, snapshot->size(), text_of(*snapshot), std::nullopt);
        !added) {
      return std::unexpected(std::move(added.error()));
    }
    if (history && !history->steps.empty()) {
      std::string written = checkpoint::stored::write(*history);
      // A checkpoint or path name that is not UTF-8 would make the whole history unreadable.
      if (!zorl_common::utf::is_valid_utf8(written)) {
        return std::unexpected(BundleError::File{file::FileError::NotText{}});
      }
      if (auto added = add(kHistoryMember, written.size(), std::move(written), kDeflateLevel);
          !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
  }
  for (const KeptMember& member : kept) {
    if (auto added = add(member.name, member.bytes.size(), text_of(member.bytes), kDeflateLevel);
        !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  auto bytes = writer.try_finish();
  if (!bytes) return std::unexpected(container_error(bytes.error()));
  return std::move(*bytes);
}

std::expected<void, std::error_code> write_atomically(const fs::path& target,
                                                      std::span<const std::uint8_t> bytes) {
  return quenna::write_atomically(target, bytes);
}

std::expected<void, BundleError> write_path(
    const fs::path& target, const file::QuennaFile& file,
    const std::optional<std::span<const std::uint8_t>>& snapshot,
    const std::optional<History>& history, std::span<const KeptMember> kept) {
  std::expected<void, std::error_code> written;
  if (target.filename().string().ends_with(kPlainSuffix)) {
    auto text = file::write(file);
    if (!text) return std::unexpected(BundleError::File{std::move(text.error())});
    written = quenna::write_atomically(target, std::string_view(*text));
  } else {
    auto bytes = write(file, snapshot, history, kept);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    written = write_atomically(target, *bytes);
  }
  if (!written) return std::unexpected(BundleError::Io{written.error()});
  return {};
}

std::expected<BundleMembers, BundleError> members(std::span<const std::uint8_t> bytes,
                                                  std::size_t keep_budget) {
  if (!is_zip(bytes)) {
    const std::string_view text = text_of(bytes);
    if (!zorl_common::utf::is_valid_utf8(text)) return std::unexpected(not_text("the file", text));
    auto document = read_document(text);
    if (!document) return std::unexpected(std::move(document.error()));
    BundleMembers out;
    out.file = std::move(*document);
    out.unanchored = set_aside_unanchored(out.file.document.comments);
    return out;
  }
  auto archive = zip::Archive::open(bytes);
  if (!archive) return std::unexpected(container_error(archive.error()));

  auto json = archive->member(kDocumentMember);
  if (!json) return std::unexpected(container_error(json.error(), kDocumentMember));
  if (!*json) return std::unexpected(BundleError::Missing{});
  const std::string_view json_text = text_of(**json);
  if (!zorl_common::utf::is_valid_utf8(json_text)) {
    return std::unexpected(not_text(kDocumentMember, json_text));
  }
  auto document = read_document(json_text);
  if (!document) return std::unexpected(std::move(document.error()));
  BundleMembers out;
  out.file = std::move(*document);
  out.unanchored = set_aside_unanchored(out.file.document.comments);

  // Kept members travel with the file whatever else it holds. One that cannot be inflated
  // has no bytes left to keep, and is no reason to refuse the document. All of them together
  // inflate to no more than the budget, charged with every byte inflated, kept or not: one
  // declared larger than what is left is not inflated at all, and one inflating past its
  // declared size stops there, so crafted members cost no more than the budget in all.
  for (const std::string& name : archive->names()) {
    if (!is_kept_name(name) || keep_budget == 0) continue;
    const std::optional<std::uint64_t> declared = archive->declared_size(name);
    if (!declared || *declared > keep_budget) continue;
    zip::Archive::Attempt kept = archive->attempt(name, keep_budget, true);
    keep_budget -= std::min(keep_budget, kept.inflated);
    if (kept.found && !kept.error) out.kept.push_back(KeptMember{name, std::move(kept.bytes)});
  }

  // A snapshot or history member that cannot be read (a flipped byte fails its inflate or its
  // CRC) is no reason to refuse the text beside it: the snapshot is taken as one that cannot be
  // imported (no bytes), so the document opens from its text with the usual notice. What could
  // be inflated of either is kept aside, so that a save does not erase it.
  zip::Archive::Attempt snapshot = archive->attempt(kSnapshotMember);
  if (snapshot.error) {
    out.snapshot = std::vector<std::uint8_t>{};
    if (!snapshot.bytes.empty()) keep(out.kept, kKeptSnapshot, std::move(snapshot.bytes));
  } else if (!snapshot.found) {
    return out;
  } else {
    out.snapshot = std::move(snapshot.bytes);
  }

  zip::Archive::Attempt history = archive->attempt(kHistoryMember);
  if (history.error) {
    out.unread = zip::message(*history.error, kHistoryMember);
    if (!history.bytes.empty()) keep(out.kept, kKeptHistory, std::move(history.bytes));
    return out;
  }
  if (!history.found) return out;
  const std::string_view history_text = text_of(history.bytes);
  std::expected<History, json::Error> parsed =
      zorl_common::utf::is_valid_utf8(history_text)
          ? checkpoint::stored::read(history_text)
          : std::unexpected(json::Error::invalid(not_text(kHistoryMember, history_text).message()));
  if (parsed) {
    out.history = std::move(*parsed);
    out.history_text = std::move(history.bytes);
    return out;
  }
  std::string message = parsed.error().message();
  if (message.find(checkpoint::stored::kEarlierFormat) != std::string::npos) {
    return std::unexpected(BundleError::History{std::move(message)});
  }
  // Dropping them would let the next save erase every named checkpoint: they are kept aside.
  keep(out.kept, kKeptHistory, std::move(history.bytes));
  out.unread = std::move(message);
  return out;
}

std::size_t active_index(std::span<const node::Node> children,
                         const absl::flat_hash_map<Ulid, Ulid>& configuration, const Ulid& alt) {
  auto entry = configuration.find(alt);
  if (entry == configuration.end()) return 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].id() == entry->second) return i;
  }
  return 0;
}

bool pair_nodes(const node::Node& engine, const node::Node& file,
                const absl::flat_hash_map<Ulid, Ulid>& engine_configuration,
                const absl::flat_hash_map<Ulid, Ulid>& file_configuration,
                std::vector<std::pair<Ulid, Ulid>>& pairs) {
  pairs.emplace_back(engine.id(), file.id());
  auto children_pair = [&](std::span<const node::Node> a, std::span<const node::Node> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!pair_nodes(a[i], b[i], engine_configuration, file_configuration, pairs)) return false;
    }
    return true;
  };
  if (const auto* e = engine.get_if<node::Text>()) {
    const auto* f = file.get_if<node::Text>();
    return f != nullptr && e->content == f->content;
  }
  if (const auto* e = engine.get_if<node::Marker>()) {
    const auto* f = file.get_if<node::Marker>();
    return f != nullptr && e->kind == f->kind;
  }
  if (const auto* e = engine.get_if<node::Seq>()) {
    const auto* f = file.get_if<node::Seq>();
    return f != nullptr && children_pair(e->children, f->children);
  }
  const auto* e = engine.get_if<node::Alt>();
  const auto* f = file.get_if<node::Alt>();
  if (e == nullptr || f == nullptr) return false;
  if (e->name != f->name || e->children.size() != f->children.size()) return false;
  for (std::size_t i = 0; i < e->children.size(); ++i) {
    if (e->label(i) != f->label(i)) return false;
  }
  if (active_index(e->children, engine_configuration, e->id) !=
      active_index(f->children, file_configuration, f->id)) {
    return false;
  }
  return children_pair(e->children, f->children);
}

Resumed resume(BundleMembers members) {
  if (!members.snapshot) return from_text(std::move(members), std::nullopt);
  const std::vector<std::uint8_t>& snapshot = *members.snapshot;
  for (const std::optional<Version>& candidate : candidates(members.history)) {
    collaboration::Peer peer(collaboration::fresh_peer_id());
    if (!peer.apply(snapshot)) return from_text(std::move(members), HistoryFallback::Unreadable);
    if (candidate) {
      auto frontiers = peer.reachable(*candidate);
      if (!frontiers) continue;
      if (auto moved = peer.checkout(*frontiers); !moved) {
        // A history that does not fit the state stored with it is damage: no other candidate
        // of this snapshot can be trusted either.
        const auto* engine = moved.error().get_if<collaboration::CollaborationError::Zorl>();
        if (engine != nullptr && engine->error.is<zorl_common::ZorlError::DecodeError>()) {
          return from_text(std::move(members), HistoryFallback::Unreadable);
        }
        continue;
      }
    }
    auto projected = peer.document();
    if (!projected) return from_text(std::move(members), HistoryFallback::Unreadable);
    std::vector<std::pair<Ulid, Ulid>> pairs;
    if (!matches(*projected, members.file.document, pairs)) continue;

    const auto& doc = peer.doc();
    if (doc->is_detached() && Version{doc->state_frontiers()}.operations() ==
                                  Version{doc->oplog_frontiers()}.operations()) {
      doc->checkout_to_latest();
    }
    if (members.history) {
      members.history->at = doc->is_detached()
                                ? std::optional<Version>(Version{doc->state_frontiers()})
                                : std::nullopt;
    }
    for (const auto& [engine_id, file_id] : pairs) members.file.ids.share(engine_id, file_id);
    members.file.document = std::move(*projected);

    Resumed out;
    out.file = std::move(members.file);
    out.history = std::move(members.history);
    out.snapshot = std::move(members.snapshot);
    out.peer = std::move(peer);
    out.kept = std::move(members.kept);
    out.unread = std::move(members.unread);
    out.unanchored = std::move(members.unanchored);
    return out;
  }
  return from_text(std::move(members), HistoryFallback::Mismatched);
}

std::expected<Resumed, BundleError> read(std::span<const std::uint8_t> bytes) {
  auto read = members(bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  Resumed resumed = resume(std::move(*read));
  resumed.peer.reset();
  return resumed;
}

fmt::appender BundleError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, Missing>) {
          return fmt::format_to(out, "not a quenna bundle: no {} in it", kDocumentMember);
        } else if constexpr (std::is_same_v<Case, Container>) {
          if (e.member.empty()) {
            return fmt::format_to(out, "could not read the container: {}", zip::message(e.error));
          }
          return fmt::format_to(out, "could not read the container: {}",
                                zip::message(e.error, e.member));
        } else if constexpr (std::is_same_v<Case, File>) {
          return e.error.write(out);
        } else if constexpr (std::is_same_v<Case, Io>) {
          return fmt::format_to(out, "{}", e.error.message());
        } else if constexpr (std::is_same_v<Case, Invalid>) {
          return fmt::format_to(out, "not a valid quenna: {}", validate::report(e.problems));
        } else if constexpr (std::is_same_v<Case, History>) {
          return fmt::format_to(out, "this quenna's history was written before decision 009: {}",
                                e.text);
        } else if constexpr (std::is_same_v<Case, NotText>) {
          return fmt::format_to(out, "{} is not UTF-8 text at line {} column {}", e.what, e.line,
                                e.column);
        } else {
          static_assert(std::is_same_v<Case, TooLarge>);
          return fmt::format_to(out,
                                "the quenna is too large to save: its {} would hold {} bytes, more "
                                "than the {} MiB a quenna can open",
                                e.member, e.size, zip::kMaxMemberSize >> 20);
        }
      },
      value_);
}

}  // namespace quenna::bundle
