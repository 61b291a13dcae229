/*
 * Writes comments, with their authors, replies and resolutions, as JSON and reads them back. Each
 * writer emits one object with its keys in a fixed order and calls the writers of the objects
 * nested in it. The readers mirror this through `Record`, which checks that the value is an
 * object, applies the rule for repeated members and then looks members up by name. That rule is
 * handed down to every nested record, and the first error met ends the whole reading.
 */
#include "core/comment.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace quenna::comment {

// `operator[]` starts an empty list for a run not seen before. Ranges are appended without
// comparison, so the same range given twice is kept twice.
void Comments::cover(const Ulid& run, const CommentRange& range) { ranges[run].push_back(range); }

// ---------------------------------------------------------------- Writing

namespace {

// These two strings are the ones `read_author` accepts, so a new kind has to be added in both
// places. Every value other than `Agent` is written as "person".
std::string_view kind_name(AuthorKind kind) {
  return kind == AuthorKind::Agent ? "agent" : "person";
}

}  // namespace

void write_json(json::Writer& writer, const Author& author) {
  writer.begin_object();
  writer.key("name");
  writer.string(author.name);
  writer.key("kind");
  writer.string(kind_name(author.kind));
  writer.end_object();
}

// `at` is written in the form that `Record::date_time` parses when the resolution is read back.
void write_json(json::Writer& writer, const Resolution& resolution) {
  writer.begin_object();
  writer.key("by");
  write_json(writer, resolution.by);
  writer.key("at");
  writer.string(resolution.at.to_rfc3339());
  writer.end_object();
}

void write_json(json::Writer& writer, const Reply& reply) {
  writer.begin_object();
  writer.key("id");
  writer.string(reply.id.to_string());
  writer.key("author");
  write_json(writer, reply.author);
  writer.key("at");
  writer.string(reply.at.to_rfc3339());
  writer.key("body");
  writer.string(reply.body);
  writer.end_object();
}

// The object carries no id of the comment, unlike a reply's, so whoever stores comments has to
// keep the id beside it.
void write_json(json::Writer& writer, const Comment& comment) {
  writer.begin_object();
  writer.key("author");
  write_json(writer, comment.author);
  writer.key("at");
  writer.string(comment.at.to_rfc3339());
  writer.key("body");
  writer.string(comment.body);
  // "replies" and "resolved" are left out when there is nothing to write. `read_comment` takes
  // their absence as no replies and not resolved, so such a comment reads back the same.
  if (!comment.replies.empty()) {
    writer.key("replies");
    writer.begin_array();
    for (const Reply& reply : comment.replies) write_json(writer, reply);
    writer.end_array();
  }
  if (comment.resolved) {
    writer.key("resolved");
    write_json(writer, *comment.resolved);
  }
  writer.end_object();
}

// ---------------------------------------------------------------- Reading

namespace {

const DateTime kFirstWritable = DateTime::from_civil(0, 1, 1, 0, 0, 0, 0);
// An exclusive bound, so the last fraction of a second of year 9999 still counts as writable. For
// example, "9999-12-31T23:30:00-01:00" is half past midnight on 1 January 10000 in UTC and falls
// outside.
const DateTime kPastLastWritable = DateTime::from_civil(10000, 1, 1, 0, 0, 0, 0);

// The members a record names, checked for repeats by the caller's rule; the look-ups below
// then take the value that rule keeps.
class Record {
 public:
  // `names` matters only under `Repeats::Refuse`, where it lists the members checked for repeats.
  // A reader that looks up a new member should add it to its list too, or a repeat of it would not
  // be checked.
  static std::expected<Record, json::Error> open(const json::Value& value, std::string_view what,
                                                 Repeats repeats,
                                                 std::initializer_list<std::string_view> names) {
    auto object = json::expect_object(value, what);
    if (!object) return std::unexpected(std::move(object.error()));
    if (repeats == Repeats::Refuse) {
      if (auto ok = json::refuse_repeats(**object, names); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    return Record(**object, repeats);
  }

  // The member's value, or null when absent.
  const json::Value* find(std::string_view key) const {
    // Under `Repeats::Refuse`, `open` has already turned away repeats of the listed names, so
    // which occurrence is found matters only for the other rule.
    return repeats_ == Repeats::LaterWins ? json::find_last(object_, key)
                                          : json::find(object_, key);
  }

  // Only absence is an error here. A member whose value is JSON null is returned like any other
  // and left to the caller's conversion.
  std::expected<const json::Value*, json::Error> required(std::string_view key) const {
    if (const json::Value* v = find(key)) return v;
    return std::unexpected(json::Error::missing(key));
  }

  std::expected<std::string, json::Error> string(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(std::move(v.error()));
    return json::to_string(**v, key);
  }

  std::expected<DateTime, json::Error> date_time(std::string_view key) const {
    auto text = string(key);
    if (!text) return std::unexpected(std::move(text.error()));
    auto at = DateTime::parse_rfc3339(*text);
    // An offset can carry a time just outside years 0000..9999 once it is in UTC; such a
    // time has no RFC 3339 form to write back, so it would make the file unreadable.
    if (at && *at >= kFirstWritable && *at < kPastLastWritable) return *at;
    // Reached both by text that does not parse and by a time outside the writable years, so the
    // two share one message.
    return std::unexpected(
        json::Error::invalid(fmt::format("\"{}\" is not an RFC 3339 date-time", key)));
  }

  // Passes this record's repeat rule on, so an author nested in a comment, reply or resolution is
  // read as strictly as its parent.
  std::expected<Author, json::Error> author(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_author(**v, repeats_);
  }

 private:
  // Private, so that a `Record` can only come from `open`, after its checks.
  Record(const json::Object& object, Repeats repeats) : object_(object), repeats_(repeats) {}

  // A reference, not a copy: the JSON value given to `open` must outlive the record.
  const json::Object& object_;
  Repeats repeats_;
};

}  // namespace

std::expected<Author, json::Error> read_author(const json::Value& value, Repeats repeats) {
  auto record = Record::open(value, "an author", repeats, {"name", "kind"});
  if (!record) return std::unexpected(std::move(record.error()));
  auto name = record->string("name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto kind = record->string("kind");
  if (!kind) return std::unexpected(std::move(kind.error()));
  // The match is exact and case-sensitive. Any other text is an error rather than falling back to
  // a person.
  if (*kind == "person") return Author{std::move(*name), AuthorKind::Person};
  if (*kind == "agent") return Author{std::move(*name), AuthorKind::Agent};
  return std::unexpected(json::Error::invalid("\"kind\" must be \"person\" or \"agent\""));
}

std::expected<Resolution, json::Error> read_resolution(const json::Value& value, Repeats repeats) {
  auto record = Record::open(value, "a resolution", repeats, {"by", "at"});
  if (!record) return std::unexpected(std::move(record.error()));
  auto by = record->author("by");
  if (!by) return std::unexpected(std::move(by.error()));
  auto at = record->date_time("at");
  if (!at) return std::unexpected(std::move(at.error()));
  return Resolution{std::move(*by), *at};
}

// Members are looked up in this fixed order, not in the order of the JSON, so a reply lacking both
// "id" and "body" reports "id".
std::expected<Reply, json::Error> read_reply(const json::Value& value, Repeats repeats) {
  auto record = Record::open(value, "a reply", repeats, {"id", "author", "at", "body"});
  if (!record) return std::unexpected(std::move(record.error()));
  auto id_text = record->string("id");
  if (!id_text) return std::unexpected(std::move(id_text.error()));
  auto id = Ulid::parse(*id_text);
  if (!id) return std::unexpected(json::Error::invalid("\"id\" is not a ULID"));
  auto author = record->author("author");
  if (!author) return std::unexpected(std::move(author.error()));
  auto at = record->date_time("at");
  if (!at) return std::unexpected(std::move(at.error()));
  auto body = record->string("body");
  if (!body) return std::unexpected(std::move(body.error()));
  return Reply{*id, std::move(*author), *at, std::move(*body)};
}

// "author", "at" and "body" are required, while "replies" and "resolved" may be absent.
std::expected<Comment, json::Error> read_comment(const json::Value& value, Repeats repeats) {
  auto record =
      Record::open(value, "a comment", repeats, {"author", "at", "body", "replies", "resolved"});
  if (!record) return std::unexpected(std::move(record.error()));
  Comment comment;
  auto author = record->author("author");
  if (!author) return std::unexpected(std::move(author.error()));
  comment.author = std::move(*author);
  auto at = record->date_time("at");
  if (!at) return std::unexpected(std::move(at.error()));
  comment.at = *at;
  auto body = record->string("body");
  if (!body) return std::unexpected(std::move(body.error()));
  comment.body = std::move(*body);

  if (const json::Value* replies = record->find("replies")) {
    auto list = json::to_array(*replies, "replies");
    if (!list) return std::unexpected(std::move(list.error()));
    comment.replies.reserve((*list)->size());
    // One unreadable reply refuses the whole comment, so replies are not dropped silently.
    for (const json::Value& element : **list) {
      auto reply = read_reply(element, repeats);
      if (!reply) return std::unexpected(std::move(reply.error()));
      comment.replies.push_back(std::move(*reply));
    }
  }
  // An explicit null means the same as an absent member: the comment is not resolved. "replies"
  // has no such exception and goes to `to_array` whatever its value.
  if (const json::Value* resolved = record->find("resolved"); resolved && !resolved->is_null()) {
    auto resolution = read_resolution(*resolved, repeats);
    if (!resolution) return std::unexpected(std::move(resolution.error()));
    comment.resolved = std::move(*resolution);
  }
  return comment;
}

}  // namespace quenna::comment
