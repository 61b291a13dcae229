/*
 * Turns a document's checkpoints into the JSON kept under "history" and back. For writing,
 * write_history makes every state text first, then stores each whole or as a make_delta difference
 * from its parent's text where delta_pays agrees. Reading has two stages: read_wire_history checks
 * the members, then read_history rebuilds texts with apply_delta and parses them with read_state.
 * Both walk the list in order, because a delta can rest only on a text that came earlier. The
 * IdMap handed through all of it ties file ids to ULIDs.
 */
#include "core/file/checkpoints.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "zorl-common/utf.hpp"

namespace quenna::file::checkpoints {

namespace utf = zorl_common::utf;

// ---------------------------------------------------------------- Deltas

namespace {

// make_delta uses these two tests to move a cut off the middle of a pair. U+1F600 and U+1F601 are
// D83D DE00 and D83D DE01, so their shared start ends after D83D; p steps back one and the whole
// new pair goes into r. U+1FA00 is D83E DE00 and shares the ending DE00 with U+1F600, so s steps
// back likewise.
bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// Counts equal units from the front, then from the back, and keeps what is left of the new text as
// r. From "abcabc" to "abcXabc", p is 3, s is 3 and r is "X".
Delta make_delta(std::string_view old_text, std::string_view new_text) {
  const std::u16string old_units = utf::to_utf16(old_text);
  const std::u16string new_units = utf::to_utf16(new_text);
  const std::size_t shorter = std::min(old_units.size(), new_units.size());
  std::size_t p = 0;
  while (p < shorter && old_units[p] == new_units[p]) ++p;
  std::size_t s = 0;
  if (p < shorter) {
    // Counting p into the bound keeps the shared end out of the shared start. From "aba" to
    // "abcba", p is 2 and s stops at 1, giving r "cb". Without the bound s would reach 2 and r
    // would be "c"; apply_delta would cut s back to 1 and rebuild "abca".
    while (p + s < shorter &&
           old_units[old_units.size() - 1 - s] == new_units[new_units.size() - 1 - s]) {
      ++s;
    }
  }
  while (p > 0 && is_high_surrogate(new_units[p - 1])) --p;
  while (s > 0 && is_low_surrogate(new_units[new_units.size() - s])) --s;
  std::u16string_view middle(new_units);
  middle = middle.substr(p, new_units.size() - s - p);
  // The cuts sit between scalars of a well-formed text, so the middle decodes exactly.
  return Delta{p, s, utf::from_utf16_lossy(middle)};
}

// The comparison is strict: for a text of 100 units an r of 67 pays (99 < 100) and one of 68 does
// not. A text of 32 units or fewer is stored whole even when r is empty.
bool delta_pays(const Delta& delta, std::size_t new_units) {
  return kDeltaAllowance + utf::utf16_count(delta.r) < new_units;
}

// Joins the first p units of the old text, r, and the last s units. The numbers may come straight
// from a file, so no value of them may reach outside the old text.
std::string apply_delta(std::string_view old_text, std::uint64_t p, std::uint64_t s,
                        std::string_view r) {
  const std::u16string old_units = utf::to_utf16(old_text);
  const std::size_t length = old_units.size();
  // The minimum is taken in 64 bits before narrowing, so a huge p cannot wrap to a small one where
  // size_t is narrower.
  const std::size_t kept_start = static_cast<std::size_t>(std::min<std::uint64_t>(p, length));
  // s is limited to what p left over, so the kept parts never overlap. With 10 units, p 8 and s 5,
  // the first 8 and the last 2 are kept.
  const std::size_t kept_end =
      static_cast<std::size_t>(std::min<std::uint64_t>(s, length - kept_start));
  std::u16string units = old_units.substr(0, kept_start);
  units += utf::to_utf16(r);
  units.append(old_units, length - kept_end, kept_end);
  return utf::from_utf16_lossy(units);
}

// ---------------------------------------------------------------- Times

namespace {

const DateTime kFirstCheckpointTime = DateTime::from_civil(0, 1, 1, 0, 0, 0, 0);
// An exclusive bound: the last time accepted is the final millisecond of year 9999.
const DateTime kPastLastCheckpointTime = DateTime::from_civil(10000, 1, 1, 0, 0, 0, 0);

}  // namespace

// Half a millisecond before the epoch is seconds -1 with nanos 999'500'000, which gives -1000 +
// 999 = -1.
std::int64_t timestamp_of(const DateTime& time) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t millis = 0;
  if (__builtin_mul_overflow(time.seconds, std::int64_t{1000}, &millis)) {
    return time.seconds < 0 ? kMin : kMax;
  }
  // Nanoseconds are never negative, so adding their whole milliseconds rounds down.
  std::int64_t total = 0;
  // The addend is zero or more, so an overflow here can only be past the top.
  if (__builtin_add_overflow(millis, static_cast<std::int64_t>(time.nanos / 1'000'000), &total)) {
    return kMax;
  }
  return total;
}

// Undoes timestamp_of for whole milliseconds, and refuses years that written_timestamp would never
// produce.
std::optional<DateTime> time_of(std::int64_t timestamp) {
  std::int64_t seconds = timestamp / 1000;
  std::int64_t millis = timestamp % 1000;
  // Division truncates towards zero, while nanos must not be negative, so a negative remainder
  // borrows one second. A timestamp of -1 splits into 0 and -1, then becomes second -1 with 999
  // milliseconds. The borrow cannot overflow, as seconds was just divided by 1000.
  if (millis < 0) {
    --seconds;
    millis += 1000;
  }
  DateTime time{seconds, static_cast<std::uint32_t>(millis) * 1'000'000u};
  if (time < kFirstCheckpointTime || time >= kPastLastCheckpointTime) return std::nullopt;
  return time;
}

// ---------------------------------------------------------------- State texts

namespace {

// State texts carry no comment ranges.
const comment::Comments& no_comments() {
  // One shared empty object, so the reference returned stays valid after the call.
  static const comment::Comments kNone;
  return kNone;
}

}  // namespace

// Equal states must give equal texts, or deltas would grow for no reason. write_configuration
// helps by returning entries ordered by file id instead of in hash order.
std::string write_state(const node::Node& root, const ids::UlidConfiguration& configuration,
                        const ids::IdMap& ids) {
  std::string text;
  json::Writer writer(text, json::Layout::Compact);
  writer.begin_object();
  writer.key("structure");
  ids::write_node_json(writer, root, ids, no_comments());
  writer.key("configuration");
  wire::write_configuration_json(writer, ids::write_configuration(configuration, ids));
  writer.end_object();
  return text;
}

// Minting through the shared map gives a file id the same ULID in each state that holds it.
// Repeated node ids are tracked per read_node call, so a node found in several checkpoints is not
// renumbered for that.
std::expected<document::Document, json::Error> read_state(std::string_view text, ids::IdMap& ids) {
  // Repeats are refused by the parse itself, which is why no refuse_repeats follows as it does in
  // the wire readers.
  auto value = json::parse(text, json::Repeats::Refuse);
  if (!value) return std::unexpected(std::move(value.error()));
  auto object = json::expect_object(*value, "a checkpoint state");
  if (!object) return std::unexpected(std::move(object.error()));
  auto structure_value = json::required(**object, "structure");
  if (!structure_value) return std::unexpected(std::move(structure_value.error()));
  auto structure = wire::read_json(**structure_value);
  if (!structure) return std::unexpected(std::move(structure.error()));
  const json::Value* raw_configuration = json::find(**object, "configuration");
  // The default-made expected holds an empty configuration, not an error, so a text without this
  // member still reads.
  auto configuration = raw_configuration != nullptr
                           ? wire::read_configuration_json(*raw_configuration)
                           : std::expected<wire::Configuration, json::Error>();
  if (!configuration) return std::unexpected(std::move(configuration.error()));
  document::Document state;
  // read_node needs somewhere to record comment ranges; those found in a state text are dropped
  // with this object.
  comment::Comments discarded;
  state.root = ids::read_node(*structure, ids, discarded);
  state.configuration = ids::read_configuration(*configuration, ids);
  return state;
}

// ---------------------------------------------------------------- Reading

namespace {

using Failure = std::unexpected<json::Error>;

// An optional member of a type: absent and null give none.
std::expected<std::optional<std::string>, json::Error> optional_string(const json::Object& object,
                                                                       std::string_view key) {
  return json::get_optional_string(object, key);
}

// p and s are taken at any size here, since the parent's text is not known yet; apply_delta clamps
// them.
std::expected<WireDelta, json::Error> read_wire_delta(const json::Value& value) {
  auto object = json::to_object(value, "delta");
  if (!object) return Failure(std::move(object.error()));
  if (auto ok = json::refuse_repeats(**object, {"p", "s", "r"}); !ok)
    return Failure(std::move(ok.error()));
  WireDelta delta;
  auto p = json::get_u64(**object, "p");
  if (!p) return Failure(std::move(p.error()));
  delta.p = *p;
  auto s = json::get_u64(**object, "s");
  if (!s) return Failure(std::move(s.error()));
  delta.s = *s;
  auto r = json::get_string(**object, "r");
  if (!r) return Failure(std::move(r.error()));
  delta.r = std::move(*r);
  return delta;
}

// An element may come out with both "state" and "delta", or with neither. read_history decides
// what to do with it, and also checks the range of the timestamp.
std::expected<WireCheckpoint, json::Error> read_wire_checkpoint(const json::Value& value) {
  auto object = json::expect_object(value, "a checkpoint");
  if (!object) return Failure(std::move(object.error()));
  const json::Object& members = **object;
  if (auto ok = json::refuse_repeats(
          members, {"id", "parentId", "timestamp", "name", "excerpt", "auto", "state", "delta"});
      !ok) {
    return Failure(std::move(ok.error()));
  }
  WireCheckpoint checkpoint;
  auto id = json::get_string(members, "id");
  if (!id) return Failure(std::move(id.error()));
  checkpoint.id = std::move(*id);
  auto parent_id = optional_string(members, "parentId");
  if (!parent_id) return Failure(std::move(parent_id.error()));
  checkpoint.parent_id = std::move(*parent_id);
  auto timestamp_value = json::required(members, "timestamp");
  if (!timestamp_value) return Failure(std::move(timestamp_value.error()));
  auto timestamp = (*timestamp_value)->as_i64();
  if (!timestamp)
    return Failure(json::Error::wrong_type("timestamp", "an integer of milliseconds"));
  checkpoint.timestamp = *timestamp;
  auto name = optional_string(members, "name");
  if (!name) return Failure(std::move(name.error()));
  checkpoint.name = std::move(*name);
  auto excerpt = json::get_string(members, "excerpt");
  if (!excerpt) return Failure(std::move(excerpt.error()));
  checkpoint.excerpt = std::move(*excerpt);
  auto is_auto = json::get_bool(members, "auto");
  if (!is_auto) return Failure(std::move(is_auto.error()));
  checkpoint.is_auto = *is_auto;
  auto state = optional_string(members, "state");
  if (!state) return Failure(std::move(state.error()));
  checkpoint.state = std::move(*state);
  if (const json::Value* delta = json::find(members, "delta"); delta && !delta->is_null()) {
    auto read = read_wire_delta(*delta);
    if (!read) return Failure(std::move(read.error()));
    checkpoint.delta = std::move(*read);
  }
  return checkpoint;
}

}  // namespace

// One malformed checkpoint fails the whole history, unlike a well-formed one whose delta has no
// known parent, which read_history passes over.
std::expected<WireHistory, json::Error> read_wire_history(const json::Value& value) {
  auto object = json::to_object(value, "history");
  if (!object) return Failure(std::move(object.error()));
  if (auto ok = json::refuse_repeats(**object, {"checkpoints", "currentId"}); !ok)
    return Failure(std::move(ok.error()));
  WireHistory history;
  auto list = json::get_array(**object, "checkpoints");
  if (!list) return Failure(std::move(list.error()));
  history.checkpoints.reserve((*list)->size());
  for (const json::Value& element : **list) {
    auto checkpoint = read_wire_checkpoint(element);
    if (!checkpoint) return Failure(std::move(checkpoint.error()));
    history.checkpoints.push_back(std::move(*checkpoint));
  }
  auto current = optional_string(**object, "currentId");
  if (!current) return Failure(std::move(current.error()));
  history.current_id = std::move(*current);
  return history;
}

// Each element ends in one of four ways: rebuilt into checkpoints, left out, set aside, or
// returned as the error that ends the reading.
std::expected<FileHistory, ReadError> read_history(const WireHistory& wire, ids::IdMap& ids,
                                                   const StateLimits& limits) {
  FileHistory history;
  history.checkpoints.reserve(wire.checkpoints.size());
  // State texts of the elements read so far, by file id; a later element replaces an earlier
  // one of the same id.
  absl::flat_hash_map<std::string, std::string> texts;
  std::size_t rebuilt = 0;  // bytes of the state texts read so far
  for (std::size_t index = 0; index < wire.checkpoints.size(); ++index) {
    const WireCheckpoint& element = wire.checkpoints[index];
    // Once one element is set aside, the rest follow, however small. A later delta may rest on a
    // text that was not rebuilt, and would otherwise be left out and lost on the next save.
    if (!history.set_aside.empty()) {
      history.set_aside.push_back(element);
      continue;
    }
    std::string text;
    if (element.state) {
      text = *element.state;
    } else if (element.delta && element.parent_id && texts.contains(*element.parent_id)) {
      const WireDelta& delta = *element.delta;
      text = apply_delta(texts.at(*element.parent_id), delta.p, delta.s, delta.r);
    } else {
      // The element's text never enters `texts`, so deltas naming it as parent are left out in
      // turn, unless an earlier element had the same id.
      continue;
    }
    // Tested before the total, so an oversized text is an error even where it would also pass the
    // total.
    if (text.size() > limits.text) {
      return std::unexpected(ReadError(json::Error::invalid(
          "a checkpoint's state text is larger than a quenna can hold (256 MiB)")));
    }
    // Reaching the limit exactly is allowed: with the defaults, four texts of 256 MiB fit into 1
    // GiB and a fifth text that is not empty is set aside.
    if (rebuilt + text.size() > limits.texts) {
      history.set_aside.push_back(element);
      continue;
    }
    // Bytes stay counted when a repeated id replaces its text below, so the total bounds the work
    // done as well as the memory held.
    rebuilt += text.size();
    auto state = read_state(text, ids);
    if (!state) {
      return std::unexpected(
          ReadError(BadState{index, element.id, !element.state, std::move(state.error())}));
    }
    // The text is kept exactly as read, because the p and s of later deltas count units of it; a
    // state written out afresh might differ. It is moved only now, after read_state has used it.
    texts.insert_or_assign(element.id, std::move(text));
    FileCheckpoint checkpoint;
    checkpoint.id = ids.mint(element.id);
    // The parent need not be in the list: mint gives an unknown file id a ULID, and writing turns
    // that back into the same file id.
    if (element.parent_id) checkpoint.parent = ids.mint(*element.parent_id);
    // Checked after the state, so an element with both faults reports BadState. Elements left out
    // or set aside never have their timestamps checked.
    auto time = time_of(element.timestamp);
    if (!time) return std::unexpected(ReadError(TimestampOutOfRange{element.timestamp}));
    checkpoint.state = std::move(*state);
    checkpoint.excerpt = element.excerpt;
    checkpoint.name = element.name;
    checkpoint.time = *time;
    checkpoint.is_auto = element.is_auto;
    history.checkpoints.push_back(std::move(checkpoint));
  }
  // This may name a checkpoint that was set aside; minting still lets write_history give back the
  // same file id.
  if (wire.current_id) history.current = ids.mint(*wire.current_id);
  return history;
}

// ---------------------------------------------------------------- Writing

namespace {

// A checkpoint already written, as the reader will find it under its file id.
struct Written {
  // IdMap::share can put two ULIDs under one file id, so finding the file id does not prove which
  // checkpoint it was. This is compared with the parent wanted.
  Ulid id;
  std::size_t text = 0;   // index of its state text
  std::size_t depth = 0;  // deltas in a row ending with it; 0 when stored whole
  std::size_t times = 0;  // how many checkpoints were written under this file id
};

void write_nullable(json::Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

// The "timestamp" of a time, brought into the years the reader takes: a checkpoint kept for
// a time beyond them must not make the whole file unreadable.
std::int64_t written_timestamp(const DateTime& time) {
  const std::int64_t first = timestamp_of(kFirstCheckpointTime);
  // One millisecond before year 10000, the largest value time_of accepts. A time in year 12000 is
  // written as this.
  const std::int64_t last = timestamp_of(kPastLastCheckpointTime) - 1;
  return std::clamp(timestamp_of(time), first, last);
}

// A checkpoint set aside on reading, written back with the members it was read with.
void write_wire_checkpoint(json::Writer& writer, const WireCheckpoint& element) {
  writer.begin_object();
  writer.key("id");
  writer.string(element.id);
  writer.key("parentId");
  write_nullable(writer, element.parent_id);
  writer.key("timestamp");
  writer.integer(element.timestamp);
  writer.key("name");
  write_nullable(writer, element.name);
  writer.key("excerpt");
  writer.string(element.excerpt);
  writer.key("auto");
  writer.boolean(element.is_auto);
  // Where both were read, only "state" goes back, as the reader would not look at the delta.
  if (element.state) {
    writer.key("state");
    writer.string(*element.state);
  } else if (element.delta) {
    writer.key("delta");
    writer.begin_object();
    writer.key("p");
    writer.unsigned_integer(element.delta->p);
    writer.key("s");
    writer.unsigned_integer(element.delta->s);
    writer.key("r");
    writer.string(element.delta->r);
    writer.end_object();
  }
  writer.end_object();
}

}  // namespace

// Works in two passes: all texts are made and checked before the writer is touched, so that
// returning false leaves no half-written object behind.
bool write_history(json::Writer& writer, const FileHistory& history, const ids::IdMap& ids) {
  std::vector<std::string> texts;
  texts.reserve(history.checkpoints.size());
  for (const FileCheckpoint& checkpoint : history.checkpoints) {
    // texts[i] belongs to checkpoints[i]; `Written::text` relies on this to find a parent's text
    // again.
    texts.push_back(write_state(checkpoint.state.root, checkpoint.state.configuration, ids));
    // A text no reader takes back, and one the deltas cannot measure.
    if (!utf::is_valid_utf8(texts.back())) return false;
  }

  // Mirrors the reader's map of texts: keyed by file id, with the latest checkpoint under each.
  absl::flat_hash_map<std::string, Written> written;
  writer.begin_object();
  writer.key("checkpoints");
  writer.begin_array();
  for (std::size_t i = 0; i < history.checkpoints.size(); ++i) {
    const FileCheckpoint& checkpoint = history.checkpoints[i];
    const std::string file_id = ids.original(checkpoint.id);
    std::optional<std::string> parent_file_id;
    if (checkpoint.parent) parent_file_id = ids.original(*checkpoint.parent);

    // Only a parent the reader resolves to that very checkpoint can carry a delta: one
    // written before, alone under its file id, and not the checkpoint itself.
    std::optional<Delta> delta;
    // Stays 0 when the text is stored whole, which starts a new run. In a long chain where each
    // delta pays, the first is whole, the next 19 are deltas with depths 1 to 19, and the 21st is
    // whole again.
    std::size_t depth = 0;
    if (parent_file_id && *checkpoint.parent != checkpoint.id) {
      auto base = written.find(*parent_file_id);
      if (base != written.end() && base->second.id == *checkpoint.parent &&
          base->second.times == 1 && base->second.depth + 1 <= kLongestDeltaRun) {
        Delta candidate = make_delta(texts[base->second.text], texts[i]);
        if (delta_pays(candidate, utf::utf16_count(texts[i]))) {
          delta = std::move(candidate);
          depth = base->second.depth + 1;
        }
      }
    }

    writer.begin_object();
    writer.key("id");
    writer.string(file_id);
    writer.key("parentId");
    write_nullable(writer, parent_file_id);
    writer.key("timestamp");
    writer.integer(written_timestamp(checkpoint.time));
    writer.key("name");
    write_nullable(writer, checkpoint.name);
    writer.key("excerpt");
    writer.string(checkpoint.excerpt);
    writer.key("auto");
    writer.boolean(checkpoint.is_auto);
    if (delta) {
      writer.key("delta");
      writer.begin_object();
      writer.key("p");
      writer.unsigned_integer(delta->p);
      writer.key("s");
      writer.unsigned_integer(delta->s);
      writer.key("r");
      writer.string(delta->r);
      writer.end_object();
    } else {
      writer.key("state");
      writer.string(texts[i]);
    }
    writer.end_object();

    // Recorded only after the parent lookup, so that a checkpoint cannot find itself. A new entry
    // starts with times 0, and the old count is read before the assignment replaces it: the first
    // use of a file id gives 1, a second gives 2, and from then on no delta is made against that
    // id.
    Written& entry = written[file_id];
    entry = Written{checkpoint.id, i, depth, entry.times + 1};
  }
  // After the others, in their order, as read: each one's parent comes before it as it did.
  for (const WireCheckpoint& element : history.set_aside) write_wire_checkpoint(writer, element);
  writer.end_array();
  writer.key("currentId");
  if (history.current) {
    // An id the map does not know is written as its own ULID text.
    writer.string(ids.original(*history.current));
  } else {
    writer.null();
  }
  writer.end_object();
  return true;
}

}  // namespace quenna::file::checkpoints
