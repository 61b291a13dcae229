#include "zorl-internal/state/event_recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "zorl-common/diagnostics.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/state/doc_state.hpp"

namespace zorl_internal::state {

namespace diagnostics = zorl_common::diagnostics;
using event::DiffVariant;

namespace {

constexpr std::string_view kRecorderTarget = "zorl_internal::state";

void info_with_id(std::string_view message, std::string value) {
  if (!diagnostics::enabled()) return;
  const diagnostics::Field field{"id", std::move(value)};
  diagnostics::emit(diagnostics::Level::Info, kRecorderTarget, message, std::span(&field, 1));
}

// Parents before descendants; roots first at each depth, then normal ids by counter.
std::pair<std::size_t, std::int64_t> sort_key(const event::ContainerDiff& diff) {
  const auto* normal = diff.id.as_normal();
  return {diff.path.size(), normal == nullptr ? 0 : std::int64_t{normal->counter} + 1};
}

}  // namespace

void DocState::start_recording() {
  event_recorder.recording = true;
  event_recorder.batch_start_version = frontiers;
}

void DocState::pre_txn(zorl_common::InternalString origin, event::EventTrigger trigger) {
  auto& recorder = event_recorder;
  if (!recorder.recording || recorder.pending_diffs.empty()) return;
  const auto& last = recorder.pending_diffs.back();
  if (last.origin.as_str() != origin.as_str() || last.by != trigger) {
    convert_current_batch_diff_into_event();
  }
}

void DocState::record_diff(event::InternalDocDiff diff) {
  auto& recorder = event_recorder;
  if (!recorder.recording || diff.diff.empty()) return;
  if (!recorder.pending_diffs.empty() && recorder.pending_diffs.back().by != diff.by) {
    zorl_common::die("should call pre_txn before record_diff");
  }
  recorder.pending_diffs.push_back(std::move(diff).into_owned());
}

void DocState::convert_current_batch_diff_into_event() {
  auto& recorder = event_recorder;
  if (recorder.pending_diffs.empty()) return;
  std::vector<event::InternalDocDiff> diffs = std::move(recorder.pending_diffs);
  recorder.pending_diffs.clear();
  if (!recorder.batch_start_version) {
    zorl_common::die("called `Option::unwrap()` on a `None` value");
  }
  version::Frontiers from = std::move(*recorder.batch_start_version);
  recorder.batch_start_version = diffs.back().new_version;
  recorder.ready_events.push_back(diffs_to_event(std::move(diffs), std::move(from)));
}

event::DocDiff DocState::diffs_to_event(std::vector<event::InternalDocDiff> diffs,
                                        version::Frontiers from) {
  if (diffs.empty()) zorl_common::die("diffs is empty");
  event::DocDiff out;
  out.from = std::move(from);
  out.to = diffs.back().new_version;
  out.origin = diffs.front().origin;
  out.by = diffs.front().by;

  // Entries in first-appearance order, so equal sort keys come out reproducibly.
  struct Entry {
    ContainerIdx idx;
    DiffVariant diff;
    Path path;
  };
  std::vector<Entry> entries;
  zorl_common::FxHashMap<ContainerIdx, std::size_t> position;
  for (auto& batch : diffs) {
    for (auto& container : batch.diff) {
      if (auto it = position.find(container.idx); it != position.end()) {
        DiffVariant& stored = entries[it->second].diff;
        const bool both_unknown = [&] {
          const auto* a = std::get_if<event::Diff>(&stored.v);
          const auto* b = std::get_if<event::Diff>(&container.diff.v);
          return a != nullptr && b != nullptr && a->kind() == event::Diff::Kind::Unknown &&
                 b->kind() == event::Diff::Kind::Unknown;
        }();
        // Containers of a kind this build does not know keep one Unknown entry.
        if (both_unknown) continue;
        auto composed = std::move(stored).compose(std::move(container.diff));
        if (!composed) zorl_common::die("called `Result::unwrap()` on an `Err` value");
        stored = std::move(*composed);
        continue;
      }
      auto path = get_path(container.idx);
      if (!path) continue;
      position.emplace(container.idx, entries.size());
      entries.push_back({container.idx, std::move(container.diff), std::move(*path)});
    }
  }

  out.diff.reserve(entries.size());
  for (auto& entry : entries) {
    auto id = arena.get_container_id(entry.idx);
    if (!id) zorl_common::die("called `Option::unwrap()` on a `None` value");
    auto* diff = std::get_if<event::Diff>(&entry.diff.v);
    if (diff == nullptr) zorl_common::die("called `Result::unwrap()` on an `Err` value");
    const bool unknown = id->container_type().is_unknown();
    out.diff.push_back(
        {std::move(*id), entry.idx, std::move(entry.path), unknown, std::move(*diff)});
  }
  std::stable_sort(out.diff.begin(), out.diff.end(),
                   [](const auto& a, const auto& b) { return sort_key(a) < sort_key(b); });
  return out;
}

std::optional<Path> DocState::get_path(ContainerIdx idx) {
  Path path;
  ContainerIdx current = idx;
  // Parents of unloaded containers come from stored blobs, which may name each other in a ring.
  std::unordered_set<std::uint32_t> seen;
  while (true) {
    auto id = arena.get_container_id(current);
    if (!id) zorl_common::die("called `Option::unwrap()` on a `None` value");
    if (!seen.insert(current.to_index()).second) {
      diagnostics::emit(diagnostics::Level::Warn, kRecorderTarget, "Parent cycle");
      return std::nullopt;
    }
    if (auto parent = arena.get_parent(current)) {
      auto index = get_logical_child_index(*parent, *id);
      if (!index) {
        diagnostics::emit(diagnostics::Level::Warn, kRecorderTarget,
                          "Missing in parent's children");
        return std::nullopt;
      }
      path.emplace_back(std::move(*id), std::move(*index));
      current = *parent;
      continue;
    }
    if (id->is_normal()) {
      if (diagnostics::enabled()) {
        info_with_id("Missing parent - container is deleted",
                     fmt::format("{:?}", fmt::format("{}", *id)));
      }
      return std::nullopt;
    }
    if (id->is_mergeable()) {
      if (diagnostics::enabled()) {
        info_with_id("Missing parent - mergeable container is inactive", fmt::format("{}", *id));
      }
      return std::nullopt;
    }
    event::Index name{id->as_root()->name};
    path.emplace_back(std::move(*id), std::move(name));
    std::reverse(path.begin(), path.end());
    return path;
  }
}

}  // namespace zorl_internal::state
