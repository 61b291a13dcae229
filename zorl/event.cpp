/*
 * Converts internal diff events into the public event types. DiffEvent::from fills the event's own
 * fields, then runs every container diff through Diff::from, which visits the internal variant and
 * picks the matching list, text or map converter. A tree diff is instead handed over through
 * std::cref.
 */
#include "zorl/event.hpp"

#include <string>

namespace zorl::event {

namespace internal = zorl_internal::event;

namespace {

std::vector<ListDiffItem> list_from(const internal::ListDiff& delta) {
  std::vector<ListDiffItem> out;
  delta.for_each([&](const auto& item) {
    if (item.is_retain()) {
      out.push_back({ListDiffItem::Retain{item.as_retain().len}});
      return;
    }
    const auto& replace = item.as_replace();
    // One replace item can both insert and delete, so it yields up to two public items, the insert
    // first. Two values with a delete_len of 3 become an Insert of two values followed by
    // Delete{3}; an item with neither adds nothing.
    if (!replace.value.empty()) {
      ListDiffItem::Insert insert{{}, replace.attr.from_move};
      insert.values.reserve(replace.value.size());
      for (const auto& value : replace.value)
        insert.values.push_back(ValueOrContainer::from(value));
      out.push_back({std::move(insert)});
    }
    if (replace.delete_len > 0) out.push_back({ListDiffItem::Delete{replace.delete_len}});
  });
  return out;
}

// Absent for an empty attribute map.
std::optional<zorl_common::ZorlMap> attributes_from(const internal::TextMeta& meta) {
  if (meta.map.empty()) return std::nullopt;
  zorl_common::ZorlMap out;
  for (const auto& [key, value] : meta.map) out.emplace(key, value);
  return out;
}

// GCC 12 reports the inactive Retain's attributes as maybe used uninitialized when a Delete item
// is moved into the list; the variant never reads an inactive alternative.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <typename Item>
void push(Diff::Text& out, Item item) {
  out.push_back(TextDelta{std::move(item)});
}

Diff::Text text_from(const internal::TextDiff& delta) {
  Diff::Text out;
  delta.for_each([&](const auto& item) {
    if (item.is_retain()) {
      const auto& retain = item.as_retain();
      // Attributes travel with the retained length, and nullopt marks a stretch whose attribute
      // map is empty.
      push(out, TextDelta::Retain{retain.len, attributes_from(retain.attr)});
      return;
    }
    const auto& replace = item.as_replace();
    // Same split as in list_from: empty text gives no Insert, and a pure deletion leaves only the
    // Delete.
    if (!replace.value.as_str().empty()) {
      push(out,
           TextDelta::Insert{std::string(replace.value.as_str()), attributes_from(replace.attr)});
    }
    if (replace.delete_len > 0) push(out, TextDelta::Delete{replace.delete_len});
  });
  return out;
}

#pragma GCC diagnostic pop

Diff::Map map_from(const zorl_internal::delta::map_delta::ResolvedMapDelta& delta) {
  Diff::Map out;
  out.reserve(delta.updated.size());
  for (const auto& [key, entry] : delta.updated) {
    // Stays nullopt when the entry has no value. The key is still added, which keeps it distinct
    // from a key that the delta doesn't mention.
    std::optional<ValueOrContainer> value;
    if (entry.value) value = ValueOrContainer::from(*entry.value);
    out.emplace(key.as_str(), std::move(value));
  }
  return out;
}

}  // namespace

Diff Diff::from(const internal::Diff& diff) {
  // std::visit requires a call operator that accepts every alternative of the variant, so a new
  // kind of internal diff needs handling here before this compiles.
  struct Convert {
    Diff operator()(const internal::ListDiff& d) const { return {list_from(d)}; }
    Diff operator()(const internal::TextDiff& d) const { return {text_from(d)}; }
    Diff operator()(const zorl_internal::delta::map_delta::ResolvedMapDelta& d) const {
      return {map_from(d)};
    }
    // No items are copied at this step; the source diff must stay alive for as long as this
    // reference is used.
    Diff operator()(const TreeDiff& d) const { return {std::cref(d)}; }
    Diff operator()(double d) const { return {d}; }
    Diff operator()(const internal::UnknownDiff&) const { return {Unknown{}}; }
  };
  return std::visit(Convert{}, diff.v);
}

DiffEvent DiffEvent::from(const internal::DiffEvent& event) {
  DiffEvent out;
  out.trigger = event.doc_diff.by;
  out.origin = event.doc_diff.origin.as_str();
  out.current_target = event.current_target;
  out.diffs.reserve(event.diffs.size());
  // The pointers are dereferenced directly, so each must be non-null. Output order follows
  // event.diffs.
  for (const internal::ContainerDiff* diff : event.diffs) {
    out.diffs.push_back(
        ContainerDiff{diff->id, diff->path, diff->is_unknown, Diff::from(diff->diff)});
  }
  return out;
}

}  // namespace zorl::event
