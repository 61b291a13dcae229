/*
 * Stores comment threads in the engine's "comments" map, reads them back, and turns the marks on
 * text runs into `CommentRange` values. The `Peer` operations at the end write through `mark` and
 * the `write_*` helpers, which attach an empty container, then fill it in place; only the `Peer`
 * operation commits. Reading goes from the map's deep value down to single fields, and a record
 * that cannot be read is left out rather than reported. Records and ranges are read separately and
 * meet only by ULID, so `keep_anchored` is what drops a thread without a range or a range without
 * a thread.
 */
#include "core/collaboration/comments.hpp"

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/collaboration/entered.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::collaboration::comments {

namespace {

using comment::Author;
using comment::AuthorKind;
using comment::Comment;
using comment::CommentRange;
using comment::Reply;
using comment::Resolution;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;
using zorl_internal::handler::Handler;
using zorl_internal::handler::MarkRange;
using zorl_internal::handler::TextDelta;
using zorl_internal::handler::TextPositionKind;

// `key` writes this prefix and `comment_of_key` looks for it. Stored documents carry it in their
// mark keys, so another spelling would leave their ranges unread.
constexpr std::string_view kPrefix = "comment:";

// Converts the engine's error to a `CollaborationError`, so that callers can return the result as
// it stands.
Result<void> put_field(const MapHandler& map, std::string_view key, ZorlValue value) {
  if (auto ok = map.insert(key, value); !ok) return std::unexpected(std::move(ok.error()));
  return {};
}

// A new, empty map attached under `key` of `map`.
Result<MapHandler> new_record_map(const MapHandler& map, std::string_view key) {
  // Fields go in through the handler the insert gives back, not through the detached one passed to
  // it.
  auto attached = map.insert_container(key, Handler(MapHandler::new_detached()));
  if (!attached) return std::unexpected(std::move(attached.error()));
  const auto* out = attached->get_if<MapHandler>();
  if (out == nullptr) return std::unexpected(CollaborationError::Malformed{std::string(key)});
  return *out;
}

// The pointer leads into `map` and holds only as long as the value owning that map; null means the
// key is absent.
const ZorlValue* field_of(const ZorlMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Takes null so that the result of `field_of` can be passed straight in: an absent field and a
// field that is not a map give the same answer.
const ZorlMap* record_map_of(const ZorlValue* value) {
  if (value == nullptr) return nullptr;
  const auto* map = value->get_if<zorl_common::ZorlMapValue>();
  return map == nullptr ? nullptr : &map->get();
}

std::optional<DateTime> time_field(const ZorlMap& map, std::string_view key) {
  const ZorlValue* value = field_of(map, key);
  return value == nullptr ? std::nullopt : read_time(*value);
}

std::optional<Author> author_field(const ZorlMap& map, std::string_view key) {
  const ZorlValue* value = field_of(map, key);
  return value == nullptr ? std::nullopt : read_author(*value);
}

std::optional<std::string> string_field_of(const ZorlMap& map, std::string_view key) {
  const ZorlValue* value = field_of(map, key);
  return value == nullptr ? std::nullopt : read_string(*value);
}

// A reply reads whole or not at all. One with a bad id, author, time or body is skipped by
// `read_record`, and the rest of the thread stays.
std::optional<Reply> read_reply_value(const ZorlValue& value) {
  const ZorlMap* map = record_map_of(&value);
  if (map == nullptr) return std::nullopt;
  const auto text = string_field_of(*map, "id");
  const auto id = text ? Ulid::parse(*text) : std::nullopt;
  auto author = author_field(*map, "author");
  const auto at = time_field(*map, "at");
  auto body = string_field_of(*map, "body");
  if (!id || !author || !at || !body) return std::nullopt;
  return Reply{*id, std::move(*author), *at, std::move(*body)};
}

// The stored author kinds, each made once: every record, reply and resolution names one, and a
// shared value costs each only a reference.
const ZorlValue& kind_value(AuthorKind kind) {
  static const ZorlValue person("person");
  static const ZorlValue agent("agent");
  // These two texts are the ones `read_author` accepts; a kind added here but not there would make
  // every record naming it unreadable.
  return kind == AuthorKind::Agent ? agent : person;
}

// The comment a mark key names, when it is "comment:" and a ULID text.
std::optional<Ulid> comment_of_key(std::string_view key) {
  if (key.size() < kPrefix.size() || !key.starts_with(kPrefix)) return std::nullopt;
  return Ulid::parse(key.substr(kPrefix.size()));
}

}  // namespace

std::string key(const Ulid& id) { return std::string(kPrefix) + id.to_string(); }

// RFC 3339 text is the stored form of every time in a record. `as_read` goes through this same
// function, so a change of format reaches both the writer and the prediction of what a reader
// gets.
std::string time(const DateTime& at) { return at.to_rfc3339(); }

std::optional<DateTime> read_time(const ZorlValue& value) {
  const auto* text = value.get_if<zorl_common::ZorlStringValue>();
  if (text == nullptr) return std::nullopt;
  return DateTime::parse_rfc3339(text->get());
}

std::optional<std::string> read_string(const ZorlValue& value) {
  const auto* text = value.get_if<zorl_common::ZorlStringValue>();
  if (text == nullptr) return std::nullopt;
  return text->get();
}

// An unknown kind gives none instead of a default. That costs more than the author: the comment or
// reply naming it is then left out, and an unreadable resolver makes the whole record unreadable.
std::optional<Author> read_author(const ZorlValue& value) {
  const ZorlMap* map = record_map_of(&value);
  if (map == nullptr) return std::nullopt;
  auto name = string_field_of(*map, "name");
  const auto kind = string_field_of(*map, "kind");
  if (!name || !kind) return std::nullopt;
  if (*kind == "person") return Author{std::move(*name), AuthorKind::Person};
  if (*kind == "agent") return Author{std::move(*name), AuthorKind::Agent};
  return std::nullopt;
}

// Author, time and body are required. Replies are lenient: a "replies" that is missing or not a
// list reads as no replies, and a broken item is passed over. A "resolved" that is not a map reads
// as unresolved.
std::optional<Comment> read_record(const ZorlValue& value) {
  const ZorlMap* map = record_map_of(&value);
  if (map == nullptr) return std::nullopt;
  Comment out;
  auto author = author_field(*map, "author");
  const auto at = time_field(*map, "at");
  auto body = string_field_of(*map, "body");
  if (!author || !at || !body) return std::nullopt;
  out.author = std::move(*author);
  out.at = *at;
  out.body = std::move(*body);
  if (const ZorlValue* replies = field_of(*map, "replies")) {
    if (const auto* list = replies->get_if<zorl_common::ZorlListValue>()) {
      for (const ZorlValue& item : list->get()) {
        if (auto reply = read_reply_value(item)) out.replies.push_back(std::move(*reply));
      }
    }
  }
  // A "resolved" that is a map must read whole: a half-read resolution would show a thread
  // as resolved by nobody.
  if (const ZorlMap* resolved = record_map_of(field_of(*map, "resolved"))) {
    auto by = author_field(*resolved, "by");
    const auto when = time_field(*resolved, "at");
    if (!by || !when) return std::nullopt;
    out.resolved = Resolution{std::move(*by), *when};
  }
  return out;
}

// The entry is filled only on the first call for a name; later calls return a copy of the value
// already made, so an author recurring through a document is converted once.
ZorlValue Names::value(const std::string& name) {
  auto [it, inserted] = values_.try_emplace(name);
  if (inserted) it->second = ZorlValue(name);
  return it->second;
}

// `names` may be null, as for a single write; the name's value is then made afresh. The author
// sits in a map of its own under `key`, the shape `read_author` expects.
Result<void> write_author(const MapHandler& map, std::string_view key, const Author& author,
                          Names* names) {
  auto held = new_record_map(map, key);
  if (!held) return std::unexpected(std::move(held.error()));
  ZorlValue name = names != nullptr ? names->value(author.name) : ZorlValue(author.name);
  if (auto ok = put_field(*held, "name", std::move(name)); !ok) return ok;
  return put_field(*held, "kind", kind_value(author.kind));
}

Result<void> write_reply(const ListHandler& replies, const Reply& reply, Names* names) {
  // The current length is the index just past the last reply, so the new one is appended, and
  // `read_record` returns replies in this list order.
  auto length = replies.len();
  if (!length) return std::unexpected(std::move(length.error()));
  auto attached = replies.insert_container(*length, Handler(MapHandler::new_detached()));
  if (!attached) return std::unexpected(std::move(attached.error()));
  const auto* map = attached->get_if<MapHandler>();
  if (map == nullptr) return std::unexpected(CollaborationError::Malformed{"replies"});
  if (auto ok = put_field(*map, "id", ZorlValue(reply.id.to_string())); !ok) return ok;
  if (auto ok = write_author(*map, "author", reply.author, names); !ok) return ok;
  if (auto ok = put_field(*map, "at", ZorlValue(time(reply.at))); !ok) return ok;
  return put_field(*map, "body", ZorlValue(reply.body));
}

// A new map is attached under "resolved" each time, so a second resolution replaces the first as a
// whole and no field of the earlier one remains beside the new.
Result<void> write_resolution(const MapHandler& record, const Resolution& resolution,
                              Names* names) {
  auto held = new_record_map(record, "resolved");
  if (!held) return std::unexpected(std::move(held.error()));
  if (auto ok = write_author(*held, "by", resolution.by, names); !ok) return ok;
  return put_field(*held, "at", ZorlValue(time(resolution.at)));
}

// Writes without committing; the caller ends the operation. "resolved" is written only for a
// resolved comment, since its absence is what reads as open.
Result<void> write_record(const Peer& peer, const Ulid& id, const Comment& comment, Names* names) {
  auto record = new_record_map(peer.comments_map(), id.to_string());
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto ok = write_author(*record, "author", comment.author, names); !ok) return ok;
  if (auto ok = put_field(*record, "at", ZorlValue(time(comment.at))); !ok) return ok;
  if (auto ok = put_field(*record, "body", ZorlValue(comment.body)); !ok) return ok;
  // The list is made even for a comment without replies: `Peer::reply` appends to it and fails
  // with `Malformed` "replies" when it is not there.
  auto attached = record->insert_container("replies", Handler(ListHandler::new_detached()));
  if (!attached) return std::unexpected(std::move(attached.error()));
  const auto* replies = attached->get_if<ListHandler>();
  if (replies == nullptr) return std::unexpected(CollaborationError::Malformed{"replies"});
  for (const Reply& reply : comment.replies) {
    if (auto ok = write_reply(*replies, reply, names); !ok) return ok;
  }
  if (comment.resolved) return write_resolution(*record, *comment.resolved, names);
  return {};
}

// Gives the comment as `read_record` would return it after a write, without touching the engine.
// The same rules apply: an unreadable time on the comment or its resolution gives none, while one
// on a reply drops that reply alone. Keep the two in step.
std::optional<Comment> as_read(const Comment& comment) {
  // Through the stored text itself, so that the answer follows the writer and the reader.
  const auto read_back = [](const DateTime& at) { return DateTime::parse_rfc3339(time(at)); };
  const std::optional<DateTime> at = read_back(comment.at);
  if (!at) return std::nullopt;
  std::optional<Resolution> resolved;
  if (comment.resolved) {
    const std::optional<DateTime> when = read_back(comment.resolved->at);
    if (!when) return std::nullopt;
    resolved = Resolution{comment.resolved->by, *when};
  }
  Comment out{comment.author, *at, comment.body, {}, std::move(resolved)};
  out.replies.reserve(comment.replies.size());
  for (const Reply& reply : comment.replies) {
    if (const std::optional<DateTime> when = read_back(reply.at)) {
      out.replies.push_back(Reply{reply.id, reply.author, *when, reply.body});
    }
  }
  return out;
}

Result<void> mark(const TextHandler& text, const Ulid& id, std::size_t start, std::size_t end) {
  auto length = text.len_unicode();
  if (!length) return std::unexpected(std::move(length.error()));
  // In a run of 10 characters, 4 to 15 marks 4 to 10, while 10 to 15 clamps to an empty range and
  // succeeds with nothing written.
  const std::size_t clamped = std::min(end, *length);
  if (start >= clamped) return {};
  if (auto ok = text.mark(start, clamped, key(id), ZorlValue(true)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return {};
}

// Sweeps the delta once, keeping in `open` the range so far of each comment on the previous
// insert. For "ab" under A, "cde" under A and B, then a bare "f": A opens as 0 to 2 and grows to 0
// to 5, B opens as 2 to 5, and both are put out on reaching "f".
std::vector<CommentRange> ranges_of(std::span<const TextDelta> delta) {
  std::vector<CommentRange> out;
  absl::btree_map<Ulid, std::pair<std::size_t, std::size_t>> open;
  std::size_t pos = 0;
  for (const TextDelta& item : delta) {
    const auto* insert = std::get_if<TextDelta::Insert>(&item.v);
    if (insert == nullptr) continue;
    // Counted in Unicode scalar values, not bytes, to match the positions used by `mark`: "é" as
    // one code point moves `pos` by 1 though it takes two bytes in UTF-8.
    const std::size_t len = zorl_common::utf::scalar_count(insert->insert);
    absl::btree_set<Ulid> ids;
    if (insert->attributes) {
      for (const auto& [name, value] : *insert->attributes) {
        const auto* flag = value.get_if<bool>();
        // Null or false means the mark is off here. Any other value counts, true or not.
        if (value.is_null() || (flag != nullptr && !*flag)) continue;
        if (const auto id = comment_of_key(name)) ids.insert(*id);
      }
    }
    // Comments missing from this insert end where the previous one ended. Closing them now makes a
    // comment that returns after a gap start a second range instead of stretching over the gap.
    for (auto it = open.begin(); it != open.end();) {
      if (ids.contains(it->first)) {
        ++it;
        continue;
      }
      out.push_back({it->first, it->second.first, it->second.second});
      it = open.erase(it);
    }
    for (const Ulid& id : ids) {
      const auto it = open.find(id);
      // A comment already open keeps its first start and only its end moves; a new one starts at
      // this insert.
      const std::size_t start = it == open.end() ? pos : it->second.first;
      open[id] = {start, pos + len};
    }
    pos += len;
  }
  // What is still open runs to the end of the text. These ranges share one end, so the map's ULID
  // order keeps the list sorted by end, then comment.
  for (const auto& [id, range] : open) out.push_back({id, range.first, range.second});
  return out;
}

// Must give the same list as the delta overload, so it uses the same test for marks that are off,
// joins touching stretches and restores the delta's order.
std::vector<CommentRange> ranges_of(std::span<const MarkRange> marks) {
  std::vector<CommentRange> out;
  for (const MarkRange& mark : marks) {
    const auto* flag = mark.value.get_if<bool>();
    if (mark.value.is_null() || (flag != nullptr && !*flag)) continue;
    if (const auto id = comment_of_key(mark.key.as_str()))
      out.push_back({*id, mark.start, mark.end});
  }
  // A comment whose value changes from one that counts to another that counts (true to "yes")
  // has two stretches meeting end to start: the delta reads them as one range.
  std::sort(out.begin(), out.end(), [](const CommentRange& a, const CommentRange& b) {
    return std::tie(a.comment, a.start) < std::tie(b.comment, b.start);
  });
  // The sort has put stretches that may join side by side. For one comment, 0 to 3 and 3 to 5
  // become 0 to 5, while 6 to 8 stays apart because 5 is not 6. `kept` never passes `i`, so
  // writing into the same vector overwrites no unread stretch.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (kept > 0 && out[kept - 1].comment == out[i].comment && out[kept - 1].end == out[i].start) {
      out[kept - 1].end = out[i].end;
    } else {
      out[kept++] = out[i];
    }
  }
  out.resize(kept);
  // By end, then ULID: the order in which the delta sweep closes its ranges.
  std::sort(out.begin(), out.end(), [](const CommentRange& a, const CommentRange& b) {
    return std::tie(a.end, a.comment) < std::tie(b.end, b.comment);
  });
  return out;
}

Result<std::vector<CommentRange>> ranges(const TextHandler& text) {
  // The marks' own stretches: a delta would build an attribute map for every run, each naming
  // every comment over it.
  auto marks = text.get_mark_ranges();
  if (!marks) return std::unexpected(std::move(marks.error()));
  return ranges_of(std::span<const MarkRange>(*marks));
}

// Ranges go first, then threads. `named` gathers only ranges that survived, and those all have a
// thread, so removing the unnamed threads afterwards cannot orphan a range and no second round is
// needed.
void keep_anchored(comment::Comments& comments) {
  absl::btree_set<Ulid> named;
  for (auto it = comments.ranges.begin(); it != comments.ranges.end();) {
    std::erase_if(it->second, [&](const CommentRange& range) {
      return !comments.threads.contains(range.comment);
    });
    if (it->second.empty()) {
      it = comments.ranges.erase(it);
      continue;
    }
    for (const CommentRange& range : it->second) named.insert(range.comment);
    ++it;
  }
  absl::erase_if(comments.threads, [&](const auto& entry) { return !named.contains(entry.first); });
}

// Adds to `comments.threads` without clearing it; a record already there under the same ULID is
// replaced. Keys that are not ULIDs and unreadable records are skipped, and only an engine error
// fails the call.
Result<void> read_records(const MapHandler& map, comment::Comments& comments) {
  auto value = map.get_deep_value();
  if (!value) return std::unexpected(std::move(value.error()));
  const ZorlMap* entries = record_map_of(&*value);
  if (entries == nullptr) return {};
  // The btree orders the records by ULID whatever order the hash map gives them in.
  for (const auto& [name, entry] : *entries) {
    const auto id = Ulid::parse(name);
    if (!id) continue;
    if (auto record = read_record(entry))
      comments.threads.insert_or_assign(*id, std::move(*record));
  }
  return {};
}

}  // namespace quenna::collaboration::comments

namespace quenna::collaboration {

Result<void> Peer::add_comment(const Ulid& id, std::span<const RunRange> ranges,
                               const comment::Comment& comment) {
  // Checked before the first mark, so a refused comment leaves nothing in the open transaction. A
  // failure later on, such as an unknown run in the second range, leaves the first range's mark
  // there uncommitted.
  if (auto ok = check_comment(comment); !ok) return ok;
  for (const RunRange& range : ranges) {
    auto text = this->text(range.run);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto ok = comments::mark(*text, id, range.start, range.end); !ok) return ok;
  }
  if (auto ok = comments::write_record(*this, id, comment); !ok) return ok;
  commit();
  return {};
}

Result<MapHandler> Peer::record(const Ulid& id) const {
  auto entry = comments_map().get_(id.to_string());
  if (!entry) return std::unexpected(CollaborationError(std::move(entry.error())));
  // An absent entry, a plain value and a container of another type all end as a null `map`, and so
  // as the same `Malformed` error.
  const auto* handler = *entry ? (*entry)->as_handler() : nullptr;
  const auto* map = handler == nullptr ? nullptr : handler->get_if<MapHandler>();
  if (map == nullptr) return std::unexpected(CollaborationError::Malformed{"comment"});
  return *map;
}

Result<void> Peer::reply(const Ulid& id, const comment::Reply& reply) {
  // Both texts are checked before the thread is looked up, so a refused text is reported even when
  // the comment does not exist.
  if (auto ok = check_text(reply.author.name, "author's name"); !ok) return ok;
  if (auto ok = check_text(reply.body, "reply"); !ok) return ok;
  auto held = record(id);
  if (!held) return std::unexpected(std::move(held.error()));
  auto entry = held->get_("replies");
  if (!entry) return std::unexpected(CollaborationError(std::move(entry.error())));
  const auto* handler = *entry ? (*entry)->as_handler() : nullptr;
  const auto* replies = handler == nullptr ? nullptr : handler->get_if<comments::ListHandler>();
  if (replies == nullptr) return std::unexpected(CollaborationError::Malformed{"replies"});
  if (auto ok = comments::write_reply(*replies, reply); !ok) return ok;
  commit();
  return {};
}

Result<void> Peer::resolve(const Ulid& id, const comment::Resolution& resolution) {
  if (auto ok = check_text(resolution.by.name, "author's name"); !ok) return ok;
  auto held = record(id);
  if (!held) return std::unexpected(std::move(held.error()));
  if (auto ok = comments::write_resolution(*held, resolution); !ok) return ok;
  commit();
  return {};
}

Result<void> Peer::reopen(const Ulid& id) {
  auto held = record(id);
  if (!held) return std::unexpected(std::move(held.error()));
  // Deleting an absent key would still write an operation: an empty step in the history.
  auto resolved = held->get_("resolved");
  if (!resolved) return std::unexpected(CollaborationError(std::move(resolved.error())));
  if (*resolved) {
    // The resolver and the time live inside the "resolved" map, so deleting this one key removes
    // the whole resolution.
    if (auto ok = held->delete_("resolved"); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  }
  // Also reached when the comment was not resolved; the commit then carries only what an earlier
  // failed operation may have left in the open transaction.
  commit();
  return {};
}

}  // namespace quenna::collaboration
