#include "core/checkpoint.hpp"

#include <absl/container/flat_hash_set.h>

#include <tuple>
#include <utility>

#include "core/clock.hpp"
#include "zorl-common/die.hpp"

namespace quenna::checkpoint {

namespace {

// Orders a name with the time it was set: an absent time or name orders before a present one,
// times as instants, names by bytes.
using NamePair = std::pair<std::optional<DateTime>, std::optional<std::string>>;

NamePair name_pair(const std::optional<DateTime>& at, const std::optional<std::string>& name) {
  return {at, name};
}

// Both versions hold the same operations. Frontiers are normalised (one ID per peer, one form per
// value), so equal operation lists are equal values.
bool same_operations(const Version& a, const Version& b) { return a.frontiers == b.frontiers; }

// The parent `incoming` wins for the step at `index` when the walk up from it meets the
// present parent; with no line to compare against it fills an empty parent only.
void repair_parent(std::vector<Step>& steps,
                   const absl::flat_hash_map<StepId, std::size_t>& index_of, std::size_t index,
                   const StepId& incoming) {
  const std::optional<StepId> present = steps[index].parent;
  StepId walk = incoming;
  for (std::size_t links = 0;; ++links) {
    if (present && walk == *present) {
      steps[index].parent = incoming;
      return;
    }
    const auto found = index_of.find(walk);
    if (found == index_of.end() || !steps[found->second].parent) {
      if (!present) steps[index].parent = incoming;
      return;
    }
    // A damaged history may hold a cycle of parents; the walk gives up and keeps what is there.
    if (links >= steps.size()) return;
    walk = *steps[found->second].parent;
  }
}

}  // namespace

// ---------------------------------------------------------------- Step

void Step::flag(std::optional<std::string> name) {
  if (!checkpoint) {
    Checkpoint made;
    made.automatic = !name.has_value();
    if (name) made.named_at = clock::now();
    made.name = std::move(name);
    checkpoint = std::move(made);
    return;
  }
  if (!name) return;
  checkpoint->name = std::move(name);
  checkpoint->named_at = clock::now();
}

void Step::rename(std::optional<std::string> name) {
  if (!checkpoint) {
    flag(std::move(name));
    return;
  }
  checkpoint->name = std::move(name);
  checkpoint->named_at = clock::now();
}

// ---------------------------------------------------------------- StepTimes

void StepTimes::add(std::size_t index, StepId id) { map_[id.timestamp_ms()].push_back(index); }

const std::vector<std::size_t>* StepTimes::find(std::uint64_t millis) const {
  const auto it = map_.find(millis);
  return it == map_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- History

History History::make_default() {
  History out;
  Path trunk;
  trunk.id = clock::ulid();
  out.on = trunk.id;
  out.paths.push_back(std::move(trunk));
  return out;
}

std::optional<std::size_t> History::current() const {
  if (at) {
    if (auto found = at_version(*at)) return found;
  }
  if (auto head = head_index_on(on)) return head;
  for (const Path& path : paths) {
    if (path.id != on) continue;
    if (!path.forked_from) return std::nullopt;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].id == *path.forked_from) return i;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::size_t> History::head_index_on(const PathId& path) const {
  absl::flat_hash_set<StepId> parents;
  for (const Step& step : steps) {
    if (step.path == path && step.parent) parents.insert(*step.parent);
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.path != path || parents.contains(step.id)) continue;
    // `>=` lets the later of two equal candidates win.
    if (!best || std::tie(step.at, step.id) >= std::tie(steps[*best].at, steps[*best].id)) {
      best = i;
    }
  }
  return best;
}

std::optional<std::size_t> History::at_version(const Version& version) const {
  for (std::size_t i = steps.size(); i-- > 0;) {
    if (same_operations(steps[i].version, version)) return i;
  }
  return std::nullopt;
}

std::vector<const Step*> History::steps_on(const PathId& path) const {
  std::vector<const Step*> out;
  for (const Step& step : steps) {
    if (step.path == path) out.push_back(&step);
  }
  return out;
}

std::vector<const Step*> History::checkpoints() const {
  std::vector<const Step*> out;
  for (const Step& step : steps) {
    if (step.checkpoint) out.push_back(&step);
  }
  return out;
}

std::vector<const Step*> History::steps_at_time(std::uint64_t millis) const {
  std::vector<const Step*> out;
  const std::vector<std::size_t>* listed = times.find(millis);
  if (listed == nullptr) return out;
  for (const std::size_t i : *listed) {
    if (i < steps.size() && steps[i].id.timestamp_ms() == millis) out.push_back(&steps[i]);
  }
  return out;
}

StepId History::insert(std::size_t index, Step step) {
  if (index > steps.size()) zorl_common::die("a step is inserted within the history");
  const StepId id = step.id;
  steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(index), std::move(step));
  times.clear();
  for (std::size_t i = 0; i < steps.size(); ++i) times.add(i, steps[i].id);
  return id;
}

void History::absorb(const History& other) {
  // Paths: unknown ones join; known ones take the later name and a first `merged_into`.
  for (const Path& incoming : other.paths) {
    Path* present = nullptr;
    for (Path& path : paths) {
      if (path.id == incoming.id) {
        present = &path;
        break;
      }
    }
    if (present == nullptr) {
      paths.push_back(incoming);
      continue;
    }
    if (name_pair(incoming.named_at, incoming.name) > name_pair(present->named_at, present->name)) {
      present->name = incoming.name;
      present->named_at = incoming.named_at;
    }
    if (!present->merged_into) present->merged_into = incoming.merged_into;
  }

  // Steps: unknown ones join; known ones take checkpoints, later versions and note parents.
  absl::flat_hash_map<StepId, std::size_t> index_of;
  index_of.reserve(steps.size() + other.steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) index_of[steps[i].id] = i;
  std::vector<std::pair<std::size_t, StepId>> repairs;
  for (const Step& incoming : other.steps) {
    const auto [slot, added] = index_of.try_emplace(incoming.id, steps.size());
    if (added) {
      times.add(steps.size(), incoming.id);
      steps.push_back(incoming);
      continue;
    }
    const std::size_t i = slot->second;
    Step& present = steps[i];
    if (incoming.checkpoint) {
      if (!present.checkpoint) {
        present.checkpoint = incoming.checkpoint;
      } else if (name_pair(incoming.checkpoint->named_at, incoming.checkpoint->name) >
                 name_pair(present.checkpoint->named_at, present.checkpoint->name)) {
        present.checkpoint->name = incoming.checkpoint->name;
        present.checkpoint->named_at = incoming.checkpoint->named_at;
      }
    }
    if (incoming.version.passes(present.version)) present.version = incoming.version;
    if (incoming.parent && incoming.parent != present.parent) {
      repairs.emplace_back(i, *incoming.parent);
    }
  }

  // Parents, over the merged list so that absorbed steps count on the walks.
  for (const auto& [i, incoming_parent] : repairs)
    repair_parent(steps, index_of, i, incoming_parent);
}

}  // namespace quenna::checkpoint
