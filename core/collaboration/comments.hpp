#pragma once

// Comment threads kept in a `Peer`'s engine document: their records in the root map
// "comments", and the ranges they cover as marks on the runs' text containers, so that the
// anchors follow the text through edits, merges and forks.
//
// Record layout (every map and list is an engine container, made detached and inserted):
//   "comments"[<comment ULID text>] = record map
//   record map      "author" author map, "at" time, "body" text, "replies" list of reply maps,
//                   "resolved" resolution map (present only while the thread is resolved)
//   reply map       "id" the reply's ULID text, "author", "at", "body"
//   resolution map  "by" author map, "at" time
//   author map      "name" text, "kind" "person" or "agent"
// Times are RFC 3339 text in UTC (`DateTime::to_rfc3339`).
//
// Anchors: a comment covering [start, end) of a run is the mark "comment:<ULID text>" = true
// on [start, end) of the run's text (Unicode scalar values). Its style, "comment", expands
// neither way: text typed at a commented range's edge stays outside it.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/collaboration.hpp"
#include "core/comment.hpp"
#include "core/datetime.hpp"
#include "core/ulid.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"

namespace quenna::collaboration::comments {

using zorl_internal::handler::ListHandler;

// The mark key of comment `id`: "comment:" and its ULID text.
std::string key(const Ulid& id);

// The stored text of a time, and its reading: none for a value that is no string or a string
// that is no RFC 3339 time (any offset is accepted).
std::string time(const DateTime& at);
std::optional<DateTime> read_time(const zorl_common::ZorlValue& value);
// The text of a string value.
std::optional<std::string> read_string(const zorl_common::ZorlValue& value);
// An author from a map whose "name" is a string and whose "kind" is "person" or "agent".
std::optional<comment::Author> read_author(const zorl_common::ZorlValue& value);
// A whole record from its deep value; none when any required part does not read. Replies that
// do not read are dropped; a "resolved" that is no map reads as unresolved.
std::optional<comment::Comment> read_record(const zorl_common::ZorlValue& value);

// Authors' names as stored values, each made once and shared by every record a run of writes
// makes: a document's threads name few authors, many times each.
class Names {
 public:
  // The stored value of `name`, shared with earlier calls for the same name.
  zorl_common::ZorlValue value(const std::string& name);

 private:
  absl::flat_hash_map<std::string, zorl_common::ZorlValue> values_;
};

// Inserts a new author map under `key` of `map`. `names`, when given, shares the name's value.
Result<void> write_author(const MapHandler& map, std::string_view key,
                          const comment::Author& author, Names* names = nullptr);
// Appends a new reply map at the end of `replies`.
Result<void> write_reply(const ListHandler& replies, const comment::Reply& reply,
                         Names* names = nullptr);
// Inserts a new resolution map under "resolved" of `record`, replacing any earlier one.
Result<void> write_resolution(const MapHandler& record, const comment::Resolution& resolution,
                              Names* names = nullptr);
// Inserts a new record map for comment `id` into the peer's "comments" map.
Result<void> write_record(const Peer& peer, const Ulid& id, const comment::Comment& comment,
                          Names* names = nullptr);
// What `read_record` makes of the record `write_record` writes for `comment`, found without
// the engine: the same thread, less the replies whose time has no form the reader takes; none
// when the thread's own time or its resolution's has none.
std::optional<comment::Comment> as_read(const comment::Comment& comment);

// Marks [start, min(end, length)) of `text` with comment `id`; an empty range marks nothing.
Result<void> mark(const TextHandler& text, const Ulid& id, std::size_t start, std::size_t end);

// The comment ranges a text's delta carries, each comment's contiguous stretches in text
// order (ranges ending earlier first; those ending together in ULID order). A key counts when
// it is "comment:" and a ULID text, with a value neither null nor false.
std::vector<comment::CommentRange> ranges_of(
    std::span<const zorl_internal::handler::TextDelta> delta);
// The same from a text's mark ranges (`TextHandler::get_mark_ranges`).
std::vector<comment::CommentRange> ranges_of(
    std::span<const zorl_internal::handler::MarkRange> marks);
// The same for a text container, read from its mark ranges.
Result<std::vector<comment::CommentRange>> ranges(const TextHandler& text);

// Keeps in `comments` only what shows: ranges whose comment has a record, runs with ranges
// left, records that some range still names.
void keep_anchored(comment::Comments& comments);

// The readable records of the "comments" map, in ULID order, into `comments.threads`.
Result<void> read_records(const MapHandler& map, comment::Comments& comments);

}  // namespace quenna::collaboration::comments
