#pragma once

// Comment threads with their replies, authors and resolution, and the ranges of text runs
// each comment covers. A comment's place is kept per text run, as a character range inside
// the run, so it survives edits elsewhere and is found again wherever the run is shown.
//
// JSON form (each record one object; members written in this order):
// - Comment: "author" (Author), "at" (date-time), "body" (string), "replies" (array of
//   Reply, written only when not empty), "resolved" (Resolution, written only when present).
// - Reply: "id" (26-character ULID text), "author", "at", "body".
// - Author: "name" (string), "kind" ("person" or "agent").
// - Resolution: "by" (Author), "at".
// A date-time is RFC 3339 text in UTC with "Z", with a fraction of 3, 6 or 9 digits only
// when the time has one. Reading accepts any offset and converts it to UTC; a missing
// "replies" means none, a missing or null "resolved" means unresolved; members a record
// does not name are ignored; a rejected record rejects the value that holds it.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.hpp"
#include "core/json.hpp"
#include "core/ulid.hpp"

namespace quenna::comment {

// Who wrote something: a person or an agent acting for one.
enum class AuthorKind : std::uint8_t { Person = 0, Agent = 1 };

struct Author {
  std::string name;  // display name
  AuthorKind kind = AuthorKind::Person;
  friend bool operator==(const Author&, const Author&) = default;
};

// Who resolved a thread, and when.
struct Resolution {
  Author by;
  DateTime at;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// An answer in a thread.
struct Reply {
  Ulid id;
  Author author;
  DateTime at;
  std::string body;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// A comment thread: the opening comment, its replies oldest first, and its resolution while
// it is resolved.
struct Comment {
  Author author;
  DateTime at;
  std::string body;
  std::vector<Reply> replies;
  std::optional<Resolution> resolved;

  // A deep copy.
  Comment clone() const { return *this; }
  friend bool operator==(const Comment&, const Comment&) = default;
};

// A character range (Unicode scalar values, start inclusive, end exclusive) inside one text
// run that a comment covers. start <= end is expected, not enforced.
struct CommentRange {
  Ulid comment;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const CommentRange&, const CommentRange&) = default;
};

// A document's comment threads, and the ranges they cover in each text run. Nothing ties a
// range to an existing thread or run.
struct Comments {
  // Threads by comment id, ordered as unsigned 128-bit ids (so by minting time).
  absl::btree_map<Ulid, Comment> threads;
  // Ranges by text run id; each list keeps the order its ranges were added in.
  absl::btree_map<Ulid, std::vector<CommentRange>> ranges;

  // Records that `range` lies in the run `run`: appended to the run's list, with no test
  // for repeats or overlaps.
  void cover(const Ulid& run, const CommentRange& range);

  // A deep copy: threads, then ranges.
  Comments clone() const { return *this; }
  friend bool operator==(const Comments&, const Comments&) = default;
};

// --- JSON form ---

// Writing, in the writer's layout; the caller has placed the member key when inside an
// object.
void write_json(json::Writer& writer, const Author& author);
void write_json(json::Writer& writer, const Resolution& resolution);
void write_json(json::Writer& writer, const Reply& reply);
void write_json(json::Writer& writer, const Comment& comment);

// What a record reader makes of a member it names given twice: by default the record is
// refused; a caller whose format lets the later value win asks for that.
enum class Repeats : std::uint8_t { Refuse, LaterWins };

std::expected<Author, json::Error> read_author(const json::Value& value,
                                               Repeats repeats = Repeats::Refuse);
std::expected<Resolution, json::Error> read_resolution(const json::Value& value,
                                                       Repeats repeats = Repeats::Refuse);
std::expected<Reply, json::Error> read_reply(const json::Value& value,
                                             Repeats repeats = Repeats::Refuse);
std::expected<Comment, json::Error> read_comment(const json::Value& value,
                                                 Repeats repeats = Repeats::Refuse);

}  // namespace quenna::comment
