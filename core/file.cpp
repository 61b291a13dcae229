/*
 * Converts a document between its in-memory form and its JSON text. Reading has two stages: the
 * members are first parsed into wire structures that still hold ids as the file spells them, and
 * then those ids are turned into ULIDs through one `IdMap` kept in the result. Writing passes that
 * map along again, so ids can go out in the spelling they came in with. Errors from the JSON,
 * checkpoint and version checks all end up as one `FileError`. Copies of a file rebuild their run
 * texts, in the checkpoints as well as in the document.
 */
#include "core/file.hpp"

#include <absl/container/btree_map.h>
#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "core/rope.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::file {

fmt::appender FileError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, NotQuenna>) {
          return fmt::format_to(out, "not a quenna file: no \"format\": \"quenna\"");
        } else if constexpr (std::is_same_v<Case, Version>) {
          return fmt::format_to(out, "unsupported .quenna.json version {}", e.version);
        } else if constexpr (std::is_same_v<Case, CheckpointTime>) {
          return fmt::format_to(out, "checkpoint timestamp out of range: {}", e.timestamp);
        } else if constexpr (std::is_same_v<Case, Json>) {
          return fmt::format_to(out, "JSON error: {}", e.error.message());
        } else {
          // A case added to the variant stops compilation here until it gets a branch of its own,
          // instead of silently taking this text.
          static_assert(std::is_same_v<Case, NotText>);
          return fmt::format_to(out,
                                "the quenna holds text that is not UTF-8 (a label, a name or a "
                                "comment); it was not saved");
        }
      },
      value_);
}

}  // namespace quenna::file

// ---------------------------------------------------------------- The file model

namespace quenna::file {

namespace {

// A node whose runs hold texts of their own rather than ones shared with `node`.
node::Node unshared(const node::Node& node) {
  node::Node copy = node.clone();
  // An explicit stack keeps this walk from using call depth on a deeply nested tree. The pointers
  // stay valid because the loop replaces run contents but never adds or removes children.
  std::vector<node::Node*> pending{&copy};
  while (!pending.empty()) {
    node::Node* at = pending.back();
    pending.pop_back();
    if (auto* text = at->get_if<node::Text>()) {
      // Going through a plain string forces a new rope to be built, at the cost of copying the
      // whole text.
      text->content = rope::Rope(text->content.to_string());
    } else if (std::vector<node::Node>* children = at->mutable_children()) {
      for (node::Node& child : *children) pending.push_back(&child);
    }
  }
  return copy;
}

// The tree goes through the node overload and the comments through their own clone, which leaves
// the configuration to an ordinary copy.
document::Document unshared(const document::Document& document) {
  return document::Document{unshared(document.root), document.configuration,
                            document.comments.clone()};
}

}  // namespace

// Each member is listed by hand, so a member added to the struct must be added here too, or copies
// will hold its default. The checkpoints are first copied with the history, then have their states
// replaced in the body, because that plain copy may still share run texts with `other`.
QuennaFile::QuennaFile(const QuennaFile& other)
    : document(unshared(other.document)),
      history(other.history),
      starred(other.starred),
      ids(other.ids),
      renumbered(other.renumbered) {
  if (history) {
    for (FileCheckpoint& checkpoint : history->checkpoints) {
      checkpoint.state = unshared(checkpoint.state);
    }
  }
}

QuennaFile& QuennaFile::operator=(const QuennaFile& other) {
  // The temporary is an rvalue, so this picks the defaulted move assignment and does not call
  // itself. The copy is finished before `*this` changes, so an exception while copying leaves the
  // old value whole.
  if (this != &other) *this = QuennaFile(other);
  return *this;
}

// The plural form also takes 0 and would read "0 nodes of this quenna", so ask for a notice only
// when something was renumbered.
std::string renumbered_notice(std::size_t renumbered) {
  if (renumbered == 1) {
    return "a node of this quenna had the id of another; it was given an id of its own";
  }
  return fmt::format(
      "{} nodes of this quenna had the id of another; each was given an id of its own", renumbered);
}

// ---------------------------------------------------------------- Writing

namespace {

void write_comments(json::Writer& writer, const comment::Comments& comments, const IdMap& ids) {
  // Threads come in ULID order; of two that share a file id the later one stays.
  absl::btree_map<std::string, const comment::Comment*> by_key;
  // Sorting by file id is a separate step because it need not agree with ULID order. The map holds
  // pointers into `comments`, which must stay unchanged until the loop below is done.
  for (const auto& [id, thread] : comments.threads)
    by_key.insert_or_assign(ids.original(id), &thread);
  writer.key("comments");
  writer.begin_object();
  for (const auto& [key, thread] : by_key) {
    writer.key(key);
    comment::write_json(writer, *thread);
  }
  writer.end_object();
}

void write_starred(json::Writer& writer, const std::vector<StarredConfiguration>& starred,
                   const IdMap& ids) {
  writer.key("starred");
  writer.begin_array();
  for (const StarredConfiguration& entry : starred) {
    writer.begin_object();
    writer.key("id");
    writer.string(entry.id);
    writer.key("name");
    if (entry.name) {
      writer.string(*entry.name);
    } else {
      writer.null();
    }
    writer.key("configuration");
    // The sides go back through the same map as the structure, so that both name a node by the
    // same file id.
    wire::write_configuration_json(writer, ids::write_configuration(entry.configuration, ids));
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

std::expected<std::string, FileError> write(const QuennaFile& file) {
  std::string out;
  // The writer appends to `out` with each call, so the order of the calls below is the order of
  // the members, and the text is complete only after the last `end_object`.
  json::Writer writer(out, json::Layout::Pretty);
  writer.begin_object();
  writer.key("format");
  writer.string("quenna");
  writer.key("version");
  writer.unsigned_integer(1);
  writer.key("structure");
  ids::write_node_json(writer, file.document.root, file.ids, file.document.comments);
  writer.key("configuration");
  wire::write_configuration_json(writer,
                                 ids::write_configuration(file.document.configuration, file.ids));
  // Empty comments and starred lists are left out, which reading turns back into empty ones. The
  // history is different: it is written whenever it is present, so a history without checkpoints
  // stays distinct from none.
  if (!file.document.comments.threads.empty()) {
    write_comments(writer, file.document.comments, file.ids);
  }
  if (!file.starred.empty()) write_starred(writer, file.starred, file.ids);
  if (file.history) {
    writer.key("history");
    if (!checkpoints::write_history(writer, *file.history, file.ids)) {
      return std::unexpected(FileError(FileError::NotText{}));
    }
  }
  writer.end_object();
  // A label, name or comment text that is not UTF-8 would make a file no reader takes back.
  if (!zorl_common::utf::is_valid_utf8(out))
    return std::unexpected(FileError(FileError::NotText{}));
  return out;
}

// ---------------------------------------------------------------- Reading

namespace {

using JsonFailure = std::unexpected<json::Error>;

// The configuration keeps its file ids until `read` converts it, since parsing has no access to
// the map.
struct WireStarred {
  std::string id;
  std::optional<std::string> name;
  wire::Configuration configuration;
};

// The members of a file, read but not yet given ULIDs.
struct WireFile {
  wire::WireNode structure;
  wire::Configuration configuration;
  absl::btree_map<std::string, comment::Comment> comments;  // by key, in byte order
  std::vector<WireStarred> starred;
  std::optional<checkpoints::WireHistory> history;
};

// Makes an explicit null count as a missing member. The "configuration" and "comments" members are
// looked up without this, so a null there goes to their readers as a value.
bool absent(const json::Value* value) { return value == nullptr || value->is_null(); }

std::expected<WireStarred, json::Error> read_starred(const json::Value& value) {
  auto object = json::expect_object(value, "a starred configuration");
  if (!object) return JsonFailure(std::move(object.error()));
  WireStarred starred;
  auto id = json::get_string(**object, "id");
  if (!id) return JsonFailure(std::move(id.error()));
  starred.id = std::move(*id);
  auto name = json::get_optional_string(**object, "name");
  if (!name) return JsonFailure(std::move(name.error()));
  starred.name = std::move(*name);
  // Without this member the entry keeps the default configuration and is still accepted.
  if (const json::Value* configuration = json::find(**object, "configuration")) {
    auto read = wire::read_configuration_json(*configuration);
    if (!read) return JsonFailure(std::move(read.error()));
    starred.configuration = std::move(*read);
  }
  return starred;
}

// Step 4 of reading: every member but "format" and "version".
std::expected<WireFile, json::Error> read_members(const json::Object& top) {
  WireFile file;
  // Members are read in a fixed order and the first fault returns, dropping the partly filled
  // `file`. With faults in both "starred" and "history", the one in "starred" is reported,
  // whichever stands first in the text.
  auto structure_value = json::required(top, "structure");
  if (!structure_value) return JsonFailure(std::move(structure_value.error()));
  auto structure = wire::read_json(**structure_value);
  if (!structure) return JsonFailure(std::move(structure.error()));
  file.structure = std::move(*structure);

  if (const json::Value* configuration = json::find(top, "configuration")) {
    auto read = wire::read_configuration_json(*configuration);
    if (!read) return JsonFailure(std::move(read.error()));
    file.configuration = std::move(*read);
  }
  if (const json::Value* comments = json::find(top, "comments")) {
    auto object = json::to_object(*comments, "comments");
    if (!object) return JsonFailure(std::move(object.error()));
    for (const json::Member& member : **object) {
      auto thread = comment::read_comment(member.value, comment::Repeats::LaterWins);
      if (!thread) return JsonFailure(std::move(thread.error()));
      // Assigning rather than inserting keeps the later thread should a key come twice, the same
      // rule that `read_comment` is given.
      file.comments.insert_or_assign(member.key, std::move(*thread));
    }
  }
  if (const json::Value* starred = json::find(top, "starred"); !absent(starred)) {
    auto list = json::to_array(*starred, "starred");
    if (!list) return JsonFailure(std::move(list.error()));
    file.starred.reserve((*list)->size());
    for (const json::Value& element : **list) {
      auto entry = read_starred(element);
      if (!entry) return JsonFailure(std::move(entry.error()));
      file.starred.push_back(std::move(*entry));
    }
  }
  if (const json::Value* history = json::find(top, "history"); !absent(history)) {
    auto read = checkpoints::read_wire_history(*history);
    if (!read) return JsonFailure(std::move(read.error()));
    file.history = std::move(*read);
  }
  return file;
}

std::expected<std::uint32_t, FileError> read_version(const json::Object& top) {
  auto value = json::required(top, "version");
  if (!value) return std::unexpected(FileError(FileError::Json{std::move(value.error())}));
  auto number = (*value)->as_u64();
  // The range is checked before the cast: 4294967297 would otherwise wrap to 1 and pass as the
  // supported version.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(FileError(
        FileError::Json{json::Error::wrong_type("version", "an unsigned 32-bit integer")}));
  }
  return static_cast<std::uint32_t>(*number);
}

// Where element `index` of the file's "history" checkpoints begins in `text`: the history is
// the last "history" member, as the reader keeps it. None when it cannot be found.
std::optional<json::Position> checkpoint_position(std::string_view text, std::size_t index) {
  // The text is parsed a second time because the first parse in `read` kept no positions. Only the
  // error path for a bad state pays for this.
  json::Value value;
  json::Positions positions;
  if (!json::parse(text, value, positions)) return std::nullopt;
  const json::Object* top = value.as_object();
  if (top == nullptr) return std::nullopt;
  const json::Value* history = nullptr;
  for (const json::Member& member : *top) {
    // There is no break at the first match, so a second "history" member overwrites the pointer
    // and the last one stays.
    if (member.key == "history") history = &member.value;
  }
  const json::Object* object = history == nullptr ? nullptr : history->as_object();
  const json::Value* list = object == nullptr ? nullptr : json::find(*object, "checkpoints");
  const json::Array* elements = list == nullptr ? nullptr : list->as_array();
  if (elements == nullptr || index >= elements->size()) return std::nullopt;
  // Positions are looked up by the element itself, so it must come from the tree parsed here and
  // not from the one in `read`.
  return positions.of((*elements)[index]);
}

// A state that is not one, told in the file's terms: which checkpoint, and where it stands in
// the file rather than in a state text the writer never sees (one rebuilt from a delta exists
// nowhere at all).
json::Error bad_state_error(std::string_view text, const checkpoints::BadState& bad) {
  json::Error error = bad.error;
  // For a checkpoint "c1" rebuilt from a delta, a description D becomes: D in the state of
  // checkpoint "c1" rebuilt from its delta.
  error.description = fmt::format("{} in the state of checkpoint \"{}\"{}", bad.error.description,
                                  bad.id, bad.rebuilt ? " rebuilt from its delta" : "");
  const std::optional<json::Position> at = checkpoint_position(text, bad.index);
  // The copied line and column refer to the state text, so they are replaced even when no position
  // is found. Both are then 0.
  error.line = at ? at->line : 0;
  error.column = at ? at->column : 0;
  return error;
}

}  // namespace

std::expected<QuennaFile, FileError> read(std::string_view text) {
  auto value = json::parse(text, json::Repeats::LaterWins);
  if (!value) return std::unexpected(FileError(FileError::Json{std::move(value.error())}));
  // This points into `value`, which therefore has to live until `read_members` has returned.
  const json::Object* top = value->as_object();
  if (top == nullptr) return std::unexpected(FileError(FileError::NotQuenna{}));
  const json::Value* format = json::find(*top, "format");
  const std::string* format_text = format == nullptr ? nullptr : format->as_string();
  if (format_text == nullptr || *format_text != "quenna")
    return std::unexpected(FileError(FileError::NotQuenna{}));
  // The version comes before the other members, so that a later format is told apart from
  // a damaged one.
  auto version = read_version(*top);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version != 1) return std::unexpected(FileError(FileError::Version{*version}));
  auto wire_file = read_members(*top);
  if (!wire_file) return std::unexpected(FileError(FileError::Json{std::move(wire_file.error())}));

  QuennaFile file;
  // The tree comes first, and the steps below continue with the map and the comments object it was
  // given. Passing the same `file.ids` to each of them lets a file id resolve alike wherever it
  // occurs.
  file.document.root =
      ids::read_node(wire_file->structure, file.ids, file.document.comments, file.renumbered);
  file.document.configuration = ids::read_configuration(wire_file->configuration, file.ids);
  // The keys come in byte order, so minting does not depend on how the file orders its comments.
  for (auto& [key, thread] : wire_file->comments) {
    std::optional<Ulid> id = Ulid::parse(key);
    if (!id) id = file.ids.mint(key);
    // If two keys lead to the same ULID, the later one in byte order stays. A thread already held
    // under that ULID is replaced as well.
    file.document.comments.threads.insert_or_assign(*id, std::move(thread));
  }
  file.starred.reserve(wire_file->starred.size());
  for (WireStarred& entry : wire_file->starred) {
    file.starred.push_back(
        StarredConfiguration{std::move(entry.id), std::move(entry.name),
                             ids::read_configuration(entry.configuration, file.ids)});
  }
  if (wire_file->history) {
    auto history = checkpoints::read_history(*wire_file->history, file.ids);
    if (!history) {
      if (const auto* late = std::get_if<checkpoints::TimestampOutOfRange>(&history.error())) {
        return std::unexpected(FileError(FileError::CheckpointTime{late->timestamp}));
      }
      if (const auto* bad = std::get_if<checkpoints::BadState>(&history.error())) {
        // The original text is passed along because the position reported is one in the whole
        // file.
        return std::unexpected(FileError(FileError::Json{bad_state_error(text, *bad)}));
      }
      // Whatever is left is taken to be a `json::Error`. `std::get` throws on any other case, so a
      // new kind of history error needs its own branch above.
      return std::unexpected(
          FileError(FileError::Json{std::get<json::Error>(std::move(history.error()))}));
    }
    file.history = std::move(*history);
  }
  return file;
}

}  // namespace quenna::file
