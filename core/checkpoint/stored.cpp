/*
 * Turns a step history into JSON text and back. Reading runs in stages: the text is parsed,
 * records become a `Stored` through slot tables that name each field, and `History::try_from` then
 * repairs the paths and builds the time index. Each reader gives a `json::Error` on its first
 * failure, which ends the whole read, so nothing half-read comes out. The writers emit the keys
 * that the slot tables list, so a field added on one side needs its match on the other.
 */
#include "core/checkpoint/stored.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/clock.hpp"
#include "zorl-common/die.hpp"

namespace quenna::checkpoint {

namespace stored {

namespace {

// ---------------------------------------------------------------- Writing

void write_ulid(json::Writer& w, std::string_view key, const Ulid& id) {
  w.key(key);
  w.string(id.to_string());
}

// Writes the key even when there is no id, with null as its value. The readers take null and a
// missing key alike, so callers may also leave the key out, as `write_step` does for `merged`.
void write_optional_ulid(json::Writer& w, std::string_view key, const std::optional<Ulid>& id) {
  w.key(key);
  if (id) {
    w.string(id->to_string());
  } else {
    w.null();
  }
}

void write_optional_name(json::Writer& w, const std::optional<std::string>& name) {
  w.key("name");
  if (name) {
    w.string(*name);
  } else {
    w.null();
  }
}

void write_time(json::Writer& w, std::string_view key, const DateTime& at) {
  w.key(key);
  w.string(at.to_rfc3339());
}

// Keys go out in the order of `kStepFields`, though a reader of the object form accepts them in
// any order. `merged` and `checkpoint` are left out when absent, while `parent` is written as
// null.
void write_step(json::Writer& w, const Step& step) {
  w.begin_object();
  write_ulid(w, "id", step.id);
  write_optional_ulid(w, "parent", step.parent);
  if (step.merged) write_ulid(w, "merged", *step.merged);
  write_ulid(w, "path", step.path);
  w.key("version");
  w.value(step.version.to_json());
  write_time(w, "at", step.at);
  w.key("kind");
  w.string(step.kind.token());
  // The presence of this object is what marks the step as flagged. An unnamed flag is therefore
  // still written, as a null name with its "auto" value, and the step reads back flagged.
  if (step.checkpoint) {
    const Checkpoint& flag = *step.checkpoint;
    w.key("checkpoint");
    w.begin_object();
    write_optional_name(w, flag.name);
    w.key("auto");
    w.boolean(flag.automatic);
    if (flag.named_at) write_time(w, "named_at", *flag.named_at);
    w.end_object();
  }
  w.end_object();
}

void write_path(json::Writer& w, const Path& path) {
  w.begin_object();
  write_ulid(w, "id", path.id);
  write_optional_name(w, path.name);
  write_optional_ulid(w, "forked_from", path.forked_from);
  if (path.merged_into) write_ulid(w, "merged_into", *path.merged_into);
  if (path.named_at) write_time(w, "named_at", *path.named_at);
  w.end_object();
}

// ---------------------------------------------------------------- Reading
//
// Every reader takes the positions of the parsed text, or null: a text is first read without
// them, and only a text that fails is read again with them, to place its error.

using json::Positions;

// A field's place in its table is also its slot number, its place in the array form of a record
// and the literal index its reader uses. Inserting one in the middle shifts all three; a new
// optional field at the end leaves older arrays readable.
struct Field {
  std::string_view key;
  bool required = false;
};

// The pointers refer into the parsed value and own nothing, so they hold only while that value
// lives. Readers copy what they need out of them.
template <std::size_t N>
using Slots = std::array<const json::Value*, N>;

// The values of a record's fields, given as an object (keys in any order, unknown ones skipped,
// none twice) or as an array of values in the fields' order. A slot is null when its field is
// absent; a required field absent fails, the first in field order being named. A repeated key
// is placed at its second occurrence, a missing field at the record.
template <std::size_t N>
std::expected<Slots<N>, json::Error> read_fields(const json::Value& value,
                                                 const std::array<Field, N>& fields,
                                                 std::string_view what, const Positions* places) {
  // The braces set every slot to null. Both the repeated-key test and the missing-field test below
  // rely on null meaning "not given yet".
  Slots<N> slots{};
  if (const json::Object* object = value.as_object()) {
    for (const json::Member& member : *object) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != member.key) continue;
        if (slots[i] != nullptr) {
          return std::unexpected(
              Positions::place_key(json::Error::duplicate_field(member.key), member.value, places));
        }
        slots[i] = &member.value;
        break;
      }
    }
  } else if (const json::Array* values = value.as_array()) {
    // Only a surplus of values fails here; a shorter array leaves its last slots null. A step
    // given as four values fills id, parent, merged and path, and then fails below with "version"
    // named as missing. One of seven values passes, without a checkpoint.
    if (values->size() > N) {
      return std::unexpected(
          Positions::place(json::Error::invalid(fmt::format("{} holds at most {} values, not {}",
                                                            what, N, values->size())),
                           value, places));
    }
    for (std::size_t i = 0; i < values->size(); ++i) slots[i] = &(*values)[i];
  } else {
    return std::unexpected(
        Positions::place(json::Error::wrong_type(what, "an object or an array"), value, places));
  }
  // This tests presence alone. A required field given as JSON null has a slot and passes, so it is
  // left to that field's own reader to judge it.
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && slots[i] == nullptr) {
      return std::unexpected(
          Positions::place(json::Error::missing_field(fields[i].key), value, places));
    }
  }
  return slots;
}

// Absent and null alike.
bool absent(const json::Value* value) { return value == nullptr || value->is_null(); }

// A value that is not a string and a string that is no ULID give different errors, both placed at
// the value and naming `key`.
std::expected<Ulid, json::Error> read_ulid(const json::Value& value, std::string_view key,
                                           const Positions* places) {
  const std::string* text = value.as_string();
  if (text == nullptr) {
    return std::unexpected(
        Positions::place(json::Error::wrong_type(key, "a ULID string"), value, places));
  }
  if (auto id = Ulid::parse(*text)) return *id;
  return std::unexpected(Positions::place(
      json::Error::invalid(fmt::format("\"{}\" must be a ULID", key)), value, places));
}

// Only a missing or null value gives none. A malformed id is an error, so a damaged link is not
// quietly read as no link.
std::expected<std::optional<Ulid>, json::Error> read_optional_ulid(const json::Value* value,
                                                                   std::string_view key,
                                                                   const Positions* places) {
  if (absent(value)) return std::optional<Ulid>();
  auto id = read_ulid(*value, key, places);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<Ulid>(*id);
}

std::expected<DateTime, json::Error> read_time(const json::Value& value, std::string_view key,
                                               const Positions* places) {
  const std::string* text = value.as_string();
  if (text == nullptr) {
    return std::unexpected(
        Positions::place(json::Error::wrong_type(key, "a time string"), value, places));
  }
  if (auto at = DateTime::parse_rfc3339(*text)) return *at;
  return std::unexpected(Positions::place(
      json::Error::invalid(fmt::format("\"{}\" must be an RFC 3339 time", key)), value, places));
}

std::expected<std::optional<DateTime>, json::Error> read_optional_time(const json::Value* value,
                                                                       std::string_view key,
                                                                       const Positions* places) {
  if (absent(value)) return std::optional<DateTime>();
  auto at = read_time(*value, key, places);
  if (!at) return std::unexpected(std::move(at.error()));
  return std::optional<DateTime>(*at);
}

// An empty string is kept as a present, empty name, distinct from none.
std::expected<std::optional<std::string>, json::Error> read_optional_text(const json::Value* value,
                                                                          std::string_view key,
                                                                          const Positions* places) {
  if (absent(value)) return std::optional<std::string>();
  if (const std::string* text = value->as_string()) return std::optional<std::string>(*text);
  return std::unexpected(
      Positions::place(json::Error::wrong_type(key, "a string or null"), *value, places));
}

// Propagates the error of an expected into the enclosing function's expected.
#define QUENNA_STORED_TRY(var, expr) \
  auto var = (expr);                 \
  if (!var) return std::unexpected(std::move(var.error()))

// A json:: typed read whose error is placed at the value.
#define QUENNA_STORED_TRY_AT(var, expr, value)                                       \
  auto var = (expr);                                                                 \
  if (!var) {                                                                        \
    return std::unexpected(Positions::place(std::move(var.error()), value, places)); \
  }

// No field is required, so an empty object reads as an unnamed checkpoint that is not automatic
// and has no naming time.
constexpr std::array<Field, 3> kCheckpointFields = {{
    {"name"},
    {"auto"},
    {"named_at"},
}};

// None means the step carries no flag; any object or array that reads without error flags it, even
// an empty one.
std::expected<std::optional<Checkpoint>, json::Error> read_checkpoint(const json::Value* value,
                                                                      const Positions* places) {
  if (absent(value)) return std::optional<Checkpoint>();
  QUENNA_STORED_TRY(slots, read_fields(*value, kCheckpointFields, "checkpoint", places));
  Checkpoint out;
  QUENNA_STORED_TRY(name, read_optional_text((*slots)[0], "name", places));
  out.name = std::move(*name);
  // Tested for presence only: a null here goes on to `json::to_bool`, unlike the two neighbouring
  // fields, where null counts as absent.
  if (const json::Value* flag = (*slots)[1]) {
    QUENNA_STORED_TRY_AT(automatic, json::to_bool(*flag, "auto"), *flag);
    out.automatic = *automatic;
  }
  QUENNA_STORED_TRY(named_at, read_optional_time((*slots)[2], "named_at", places));
  out.named_at = *named_at;
  return std::optional<Checkpoint>(std::move(out));
}

constexpr std::array<Field, 8> kStepFields = {{
    {"id", true},
    {"parent"},
    {"merged"},
    {"path", true},
    {"version", true},
    {"at", true},
    {"kind", true},
    {"checkpoint"},
}};

// Slots 0 and 3 to 6 are dereferenced without a test because `kStepFields` marks them required and
// `read_fields` has already failed if one is null. Making one of them optional in the table calls
// for a test here. The other slots go to readers that accept null.
std::expected<Step, json::Error> read_step(const json::Value& value, const Positions* places) {
  QUENNA_STORED_TRY(slots, read_fields(value, kStepFields, "step", places));
  const Slots<8>& s = *slots;
  Step out;
  QUENNA_STORED_TRY(id, read_ulid(*s[0], "id", places));
  out.id = *id;
  QUENNA_STORED_TRY(parent, read_optional_ulid(s[1], "parent", places));
  out.parent = *parent;
  QUENNA_STORED_TRY(merged, read_optional_ulid(s[2], "merged", places));
  out.merged = *merged;
  QUENNA_STORED_TRY(path, read_ulid(*s[3], "path", places));
  out.path = *path;
  // `Version::from_json` is given the positions itself, so its error is passed on as it comes
  // rather than placed at the whole version value.
  QUENNA_STORED_TRY(version, Version::from_json(*s[4], places));
  out.version = std::move(*version);
  QUENNA_STORED_TRY(at, read_time(*s[5], "at", places));
  out.at = *at;
  QUENNA_STORED_TRY_AT(token, json::to_string(*s[6], "kind"), *s[6]);
  // A token that `Kind::of_token` does not know does not fail the read: the step is kept as
  // `Unnamed`. The token itself is not kept, so a later write puts out the one for `Unnamed`.
  out.kind = Kind::of_token(*token).value_or(Kind::Unnamed{});
  QUENNA_STORED_TRY(flag, read_checkpoint(s[7], places));
  out.checkpoint = std::move(*flag);
  return out;
}

constexpr std::array<Field, 5> kPathFields = {{
    {"id", true},
    {"name"},
    {"forked_from"},
    {"merged_into"},
    {"named_at"},
}};

// Checks only the form of the record. Whether `forked_from` names a step that exists is settled in
// `History::try_from`, once all steps are known.
std::expected<Path, json::Error> read_path(const json::Value& value, const Positions* places) {
  QUENNA_STORED_TRY(slots, read_fields(value, kPathFields, "path", places));
  const Slots<5>& s = *slots;
  Path out;
  QUENNA_STORED_TRY(id, read_ulid(*s[0], "id", places));
  out.id = *id;
  QUENNA_STORED_TRY(name, read_optional_text(s[1], "name", places));
  out.name = std::move(*name);
  QUENNA_STORED_TRY(forked_from, read_optional_ulid(s[2], "forked_from", places));
  out.forked_from = *forked_from;
  QUENNA_STORED_TRY(merged_into, read_optional_ulid(s[3], "merged_into", places));
  out.merged_into = *merged_into;
  QUENNA_STORED_TRY(named_at, read_optional_time(s[4], "named_at", places));
  out.named_at = *named_at;
  return out;
}

// A missing list is empty, but one bad item fails the whole list rather than being skipped. `read`
// is called with the item and the positions, and results keep the order of the file.
template <typename T, typename Read>
std::expected<std::vector<T>, json::Error> read_list(const json::Value* value, std::string_view key,
                                                     Read read, const Positions* places) {
  std::vector<T> out;
  if (value == nullptr) return out;
  QUENNA_STORED_TRY_AT(items, json::to_array(*value, key), *value);
  out.reserve((*items)->size());
  for (const json::Value& item : **items) {
    QUENNA_STORED_TRY(one, read(item, places));
    out.push_back(std::move(*one));
  }
  return out;
}

// Nothing is required at the top, so an empty object reads as a history without steps, which
// `History::try_from` then gives a trunk. `write` does not put out "checkpoints"; it is listed
// here so that its presence can be noticed.
constexpr std::array<Field, 5> kTopFields = {{
    {"steps"},
    {"paths"},
    {"on"},
    {"at"},
    {"checkpoints"},
}};

std::expected<Stored, json::Error> read_top(const json::Value& value, const Positions* places) {
  QUENNA_STORED_TRY(slots, read_fields(value, kTopFields, "history", places));
  const Slots<5>& s = *slots;
  Stored out;
  QUENNA_STORED_TRY(steps, read_list<Step>(s[0], "steps", read_step, places));
  out.steps = std::move(*steps);
  QUENNA_STORED_TRY(paths, read_list<Path>(s[1], "paths", read_path, places));
  out.paths = std::move(*paths);
  QUENNA_STORED_TRY(on, read_optional_ulid(s[2], "on", places));
  out.on = *on;
  // A missing or null "at" leaves `out.at` empty, which means the document is not detached.
  if (!absent(s[3])) {
    QUENNA_STORED_TRY(at, Version::from_json(*s[3], places));
    out.at = std::move(*at);
  }
  // Only the presence of the key is noted and its content is not examined; `History::try_from`
  // uses it to recognise the earlier format.
  out.checkpoints = !absent(s[4]);
  return out;
}

}  // namespace

// Steps and paths keep their list order, which lookups use to break ties. `times` is not written,
// since it can be rebuilt from the step ids on reading.
std::string write(const History& history) {
  std::string out;
  json::Writer w(out, json::Layout::Pretty);
  w.begin_object();
  w.key("steps");
  w.begin_array();
  for (const Step& step : history.steps) write_step(w, step);
  w.end_array();
  w.key("paths");
  w.begin_array();
  for (const Path& path : history.paths) write_path(w, path);
  w.end_array();
  write_ulid(w, "on", history.on);
  if (history.at) {
    w.key("at");
    w.value(history.at->to_json());
  }
  w.end_object();
  return out;
}

// A text that does not parse returns at once with the parser's error. The second pass below is for
// text that parses but that `read_top` refuses.
std::expected<Stored, json::Error> read_stored(std::string_view text) {
  QUENNA_STORED_TRY(value, json::parse(text));
  auto stored = read_top(*value, nullptr);
  if (stored) return stored;
  // Noting where every value stands costs time and memory on each read; only a text that
  // failed is parsed again with positions, to place its error.
  json::Value placed;
  // Filled by the same parse as `placed`, so the second `read_top` has to walk `placed` and not
  // the earlier `value`.
  json::Positions places;
  if (auto again = json::parse(text, placed, places); !again) {
    return std::unexpected(std::move(again.error()));
  }
  return read_top(placed, &places);
}

// Errors from the repair step are plain text with no place in the file, so they are wrapped as an
// invalid-value error here.
std::expected<History, json::Error> read(std::string_view text) {
  QUENNA_STORED_TRY(stored, read_stored(text));
  auto history = History::try_from(std::move(*stored));
  if (!history) return std::unexpected(json::Error::invalid(std::move(history.error())));
  return std::move(*history);
}

#undef QUENNA_STORED_TRY
#undef QUENNA_STORED_TRY_AT

}  // namespace stored

// Repairs paths so that ids are unique among those read and kept, there is a trunk, and `on` and
// each step's path name a path in the list. Links between steps are left as read: `parent`,
// `merged` and `merged_into` may name something that is not there.
std::expected<History, std::string> History::try_from(stored::Stored stored) {
  // Both conditions are needed. A file that has steps as well as "checkpoints" is read from its
  // steps, and the other key is ignored.
  if (stored.checkpoints && stored.steps.empty()) {
    return std::unexpected(std::string(stored::kEarlierFormat));
  }

  // Gathered in full before the paths are looked at, because a path may fork from any step in the
  // list.
  absl::flat_hash_set<StepId> step_ids;
  for (const Step& step : stored.steps) step_ids.insert(step.id);
  absl::flat_hash_set<PathId> seen;
  std::vector<Path> kept;
  for (Path& path : stored.paths) {
    // An id counts as taken even when the path that first carried it is dropped.
    const bool first = seen.insert(path.id).second;
    // A path forked from an unknown step is dropped. If two paths share an id and the first is
    // dropped for this reason, the second goes too, since it is no longer the first with that id.
    const bool rooted = !path.forked_from || step_ids.contains(*path.forked_from);
    if (first && rooted) kept.push_back(std::move(path));
  }

  const auto is_trunk = [](const Path& path) { return !path.forked_from; };
  // Reusing the first step's path id keeps the steps recorded there where they were. With no paths
  // listed and steps on A, A and B, the new trunk is A, and the step on B is moved to it below. A
  // fresh id is made only when there are no steps to take one from.
  if (std::none_of(kept.begin(), kept.end(), is_trunk)) {
    Path trunk;
    trunk.id = stored.steps.empty() ? clock::ulid() : stored.steps.front().path;
    kept.insert(kept.begin(), std::move(trunk));
  }
  // Searched for after the insertion above, which would have invalidated an earlier iterator. With
  // several trunks, the first in the list becomes the fallback for stray steps and for `on`.
  const auto trunk = std::find_if(kept.begin(), kept.end(), is_trunk);
  if (trunk == kept.end()) zorl_common::die("a trunk was just put there");
  const PathId trunk_id = trunk->id;

  absl::flat_hash_set<PathId> kept_ids;
  for (const Path& path : kept) kept_ids.insert(path.id);
  // Steps whose path was dropped or not listed move to the trunk instead of being lost; their
  // parents stay as they were.
  for (Step& step : stored.steps) {
    if (!kept_ids.contains(step.path)) step.path = trunk_id;
  }

  History out;
  // A missing `on`, or one naming a dropped path, falls back to the trunk, so new steps have a
  // listed path to go on.
  out.on = stored.on && kept_ids.contains(*stored.on) ? *stored.on : trunk_id;
  out.steps = std::move(stored.steps);
  out.paths = std::move(kept);
  out.at = std::move(stored.at);
  // Runs once the list is final, so each index matches its step's position. Steps sharing a
  // millisecond are listed in list order.
  for (std::size_t i = 0; i < out.steps.size(); ++i) out.times.add(i, out.steps[i].id);
  return out;
}

}  // namespace quenna::checkpoint
