/*
 * Keeps a container's value and its stored state part side by side, so that a snapshot can be
 * written from them without interpreting the state part. The constructors take in both halves, the
 * queries look at the value, and encode_snapshot writes the value in the form of the container's
 * kind, followed by the state part bytes. Operations and diffs are turned away, so nothing here
 * changes either half after construction. decode_list_value is the reading counterpart of the list
 * branch of encode_snapshot.
 */
#include "zorl-internal/state/stand_in_state.hpp"

#include <algorithm>
#include <string>

#include "zorl-common/die.hpp"

namespace zorl_internal::state::stand_in_state {

using zorl_common::Bytes;
namespace compact = zorl_common::compact;

StandInState::StandInState(ContainerIdx idx)
    : StandInState(idx, idx.get_type().default_value(), Bytes(empty_state_part(idx.get_type()))) {}

// The value is not checked against the kind in idx. For a Map, List, MovableList or Text, a value
// of another type stops the program later, in encode_snapshot.
StandInState::StandInState(ContainerIdx idx, ZorlValue value, Bytes state_part)
    : idx_(idx), value_(std::move(value)), state_part_(std::move(state_part)) {}

std::vector<std::uint8_t> StandInState::empty_state_part(ContainerType kind) {
  // A map writes its deleted-key count and an empty peer table; the others an empty peer table.
  if (kind == ContainerType::Map) return {0, 0};
  return {0};
}

std::expected<ApplyLocalOpReturn, ZorlError> StandInState::apply_local_op(const op::RawOp&,
                                                                          const op::Op&) {
  return std::unexpected(ZorlError(ZorlError::NotImplemented{"container state"}));
}

std::expected<void, ZorlError> StandInState::apply_diff(event::InternalDiff, const ApplyContext&) {
  return std::unexpected(ZorlError(ZorlError::NotImplemented{"container state"}));
}

// The return type has no room for an error, so this stops the program where apply_diff returns
// one.
event::Diff StandInState::apply_diff_and_convert(event::InternalDiff, const ApplyContext&) {
  zorl_common::die("not implemented: container state");
}

// Wraps the id as a value and scans linearly for the first equal entry. A value that is neither
// map nor list gives none.
std::optional<event::Index> StandInState::get_child_index(const ContainerID& child) const {
  const ZorlValue wanted(child);
  if (const auto* map = value_.get_if<zorl_common::ZorlMapValue>()) {
    for (const auto& [key, value] : map->get()) {
      if (value == wanted) return event::Index{zorl_common::InternalString(key)};
    }
  } else if (const auto* list = value_.get_if<zorl_common::ZorlListValue>()) {
    const auto& items = list->get();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] == wanted) return event::Index{i};
    }
  }
  return std::nullopt;
}

// Both halves must match: an empty value with a longer state part, such as a Map's deleted-key
// records, still counts as non-empty.
bool StandInState::is_state_empty() const {
  const auto empty_part = empty_state_part(idx_.get_type());
  return value_ == idx_.get_type().default_value() &&
         std::ranges::equal(state_part_.span(), empty_part);
}

void StandInState::encode_snapshot(compact::Buffer& out) const {
  const ContainerType kind = idx_.get_type();
  if (kind == ContainerType::Map) {
    const auto* map = value_.get_if<zorl_common::ZorlMapValue>();
    if (map == nullptr) zorl_common::die("internal error: entered unreachable code");
    std::vector<const std::pair<const std::string, ZorlValue>*> entries;
    for (const auto& entry : map->get()) entries.push_back(&entry);
    // Sorting pointers by key bytes makes the output independent of the map's iteration order,
    // without copying entries.
    std::ranges::sort(entries, {}, [](const auto* e) { return std::string_view(e->first); });
    compact::write_usize(out, entries.size());
    for (const auto* entry : entries) {
      compact::write_str(out, entry->first);
      entry->second.serialize(out);
    }
  } else if (kind == ContainerType::List || kind == ContainerType::MovableList) {
    const auto* list = value_.get_if<zorl_common::ZorlListValue>();
    if (list == nullptr) zorl_common::die("internal error: entered unreachable code");
    compact::write_usize(out, list->size());
    for (const auto& item : list->get()) item.serialize(out);
  } else if (kind == ContainerType::Text) {
    const auto* text = value_.get_if<zorl_common::ZorlStringValue>();
    if (text == nullptr) zorl_common::die("decoded text value should be a string");
    compact::write_str(out, text->as_str());
  }
  // For a Tree this is all that is written.
  out.insert(out.end(), state_part_.begin(), state_part_.end());
}

std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_list_value(ByteView bytes) {
  const auto fail = [] {
    return std::unexpected(ZorlError(ZorlError::DecodeError{"Decode list value failed"}));
  };
  compact::Reader reader(bytes);
  auto count = reader.read_usize();
  if (!count) return fail();
  zorl_common::ZorlList items;
  // Each value takes at least one byte, so a count past the bytes left cannot be honest.
  if (*count > reader.remaining_size()) return fail();
  items.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    auto value = ZorlValue::deserialize(reader);
    if (!value) return fail();
    items.push_back(std::move(*value));
  }
  // The second half is a view, so the caller must keep the input bytes alive while using it.
  return std::pair{ZorlValue(std::move(items)), reader.remaining()};
}

}  // namespace zorl_internal::state::stand_in_state
