#include "zorl-internal/state/event_recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/diagnostics.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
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

// Why a container has no path; each is reported as the walk that found it did before.
enum class Dropped : std::uint8_t {
  Cycle,
  MissingInParent,
  ParentNotKnown,
  DeletedContainer,
  InactiveMergeable,
};

// A container's path, or (none) why it has none and the container where the way up ended.
struct FoundPath {
  std::optional<Path> path;
  Dropped why = Dropped::Cycle;
  ContainerIdx end{};
};

// Paths of the containers of one event. A container's path is its parent's with one step more,
// so each container on the way up is asked for its parent and its place in it once, however many
// of its descendants changed, and the paths share their common beginnings: a nest thousands deep
// costs time and memory in proportion to its depth, not its square.
class PathFinder {
 public:
  explicit PathFinder(DocState& state) : state_(state) {}

  // The container's path, or none (reported) when it hangs nowhere.
  std::optional<Path> find(ContainerIdx idx);

 private:
  void report(const FoundPath& found) const;

  DocState& state_;
  zorl_common::FxHashMap<ContainerIdx, FoundPath> found_;
};

std::optional<Path> PathFinder::find(ContainerIdx idx) {
  // The containers met on the way up whose answer is not known yet; `steps[i]` is `walked[i]`
  // and its place in `walked[i + 1]` (or in the container the walk ended at).
  std::vector<ContainerIdx> walked;
  std::vector<Path::Step> steps;
  // Parents of unloaded containers come from stored blobs, which may name each other in a ring.
  zorl_common::FxHashSet<ContainerIdx> on_walk;
  FoundPath end;
  ContainerIdx current = idx;
  while (true) {
    if (auto known = found_.find(current); known != found_.end()) {
      end = known->second;
      break;
    }
    auto id = state_.arena.get_container_id(current);
    if (!id) zorl_common::die("called `Option::unwrap()` on a `None` value");
    if (!on_walk.insert(current).second) {
      end = {std::nullopt, Dropped::Cycle, current};
      break;
    }
    walked.push_back(current);
    // A link nobody can tell (a stored blob that records no parent for a child) reaches no root.
    const auto link = state_.arena.try_get_parent(current);
    if (!link) {
      end = {std::nullopt, Dropped::ParentNotKnown, current};
      break;
    }
    if (const std::optional<ContainerIdx> parent = *link) {
      auto index = state_.get_logical_child_index(*parent, *id);
      if (!index) {
        end = {std::nullopt, Dropped::MissingInParent, current};
        break;
      }
      steps.emplace_back(std::move(*id), std::move(*index));
      current = *parent;
      continue;
    }
    if (id->is_normal()) {
      end = {std::nullopt, Dropped::DeletedContainer, current};
      break;
    }
    if (id->is_mergeable()) {
      end = {std::nullopt, Dropped::InactiveMergeable, current};
      break;
    }
    event::Index name{id->as_root()->name};
    end = FoundPath{Path().child(std::move(*id), std::move(name))};
    found_.insert_or_assign(current, end);
    walked.pop_back();
    break;
  }

  if (!end.path) {
    // Everything below a container that hangs nowhere hangs nowhere for the same reason.
    for (const ContainerIdx below : walked) found_.insert_or_assign(below, end);
    report(end);
    return std::nullopt;
  }
  Path path = std::move(*end.path);
  for (std::size_t i = steps.size(); i-- > 0;) {
    path = path.child(std::move(steps[i].first), std::move(steps[i].second));
    found_.insert_or_assign(walked[i], FoundPath{path});
  }
  return path;
}

void PathFinder::report(const FoundPath& found) const {
  switch (found.why) {
    case Dropped::Cycle:
      diagnostics::emit(diagnostics::Level::Warn, kRecorderTarget, "Parent cycle");
      return;
    case Dropped::MissingInParent:
      diagnostics::emit(diagnostics::Level::Warn, kRecorderTarget, "Missing in parent's children");
      return;
    case Dropped::ParentNotKnown:
      diagnostics::emit(diagnostics::Level::Warn, kRecorderTarget, "Parent is not registered");
      return;
    case Dropped::DeletedContainer:
    case Dropped::InactiveMergeable:
      break;
  }
  if (!diagnostics::enabled()) return;
  auto id = state_.arena.get_container_id(found.end);
  if (!id) zorl_common::die("called `Option::unwrap()` on a `None` value");
  if (found.why == Dropped::DeletedContainer) {
    info_with_id("Missing parent - container is deleted",
                 fmt::format("{:?}", fmt::format("{}", *id)));
  } else {
    info_with_id("Missing parent - mergeable container is inactive", fmt::format("{}", *id));
  }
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
  PathFinder paths(*this);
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
      auto path = paths.find(container.idx);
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

std::optional<Path> DocState::get_path(ContainerIdx idx) { return PathFinder(*this).find(idx); }

}  // namespace zorl_internal::state
