#pragma once

// Hand-built histories for the history operation and tree tests: steps and paths numbered like
// the node ids of test_ids.hpp, with versions and times made from small numbers. The fixed
// clock and the id-by-id builders are in history_fixture.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/checkpoint.hpp"
#include "core/collaboration/version.hpp"
#include "core/datetime.hpp"
#include "core/kind.hpp"
#include "core/ulid.hpp"
#include "zorl-common/id.hpp"

namespace quenna::testing {

// Step ids are the test node ids; path ids have a high half of 1 so they never meet a step id.
inline checkpoint::StepId step_id(std::uint64_t n) { return Ulid{0, n}; }
inline checkpoint::PathId path_id(std::uint64_t n) { return Ulid{1, n}; }

// A version no engine document holds: one change of peer 1 with counter `n`.
inline collaboration::version::Version fake_version(std::int32_t n) {
  return {zorl_internal::version::Frontiers(zorl_common::ID{1, n})};
}

// Second `s` of 2026-01-01 UTC.
inline DateTime second(std::int64_t s) {
  return DateTime{DateTime::from_civil(2026, 1, 1, 0, 0, 0, 0).seconds + s, 0};
}

// Step `n` on path `path` after `parent`, recorded at second `at`, at version `n`.
inline checkpoint::Step hand_step(std::uint64_t n, std::optional<std::uint64_t> parent,
                                  std::uint64_t path, std::int64_t at) {
  checkpoint::Step step;
  step.id = step_id(n);
  if (parent) step.parent = step_id(*parent);
  step.path = path_id(path);
  step.version = fake_version(static_cast<std::int32_t>(n));
  step.at = second(at);
  step.kind = kind::Kind::Typing{};
  return step;
}

// The same step with an automatic checkpoint, or one named `name`.
inline checkpoint::Step flagged(checkpoint::Step step,
                                std::optional<std::string> name = std::nullopt) {
  step.checkpoint = checkpoint::Checkpoint{name, !name.has_value(), std::nullopt};
  return step;
}

// Path `n`, forked from step `from` (a trunk without), named `name`.
inline checkpoint::Path hand_path(std::uint64_t n, std::optional<std::uint64_t> from = std::nullopt,
                                  std::optional<std::string> name = std::nullopt) {
  checkpoint::Path path;
  path.id = path_id(n);
  path.name = std::move(name);
  if (from) path.forked_from = step_id(*from);
  return path;
}

// A history of these paths and steps, on path `on`, its time index built.
inline checkpoint::History hand_history(std::vector<checkpoint::Path> paths,
                                        std::vector<checkpoint::Step> steps, std::uint64_t on) {
  checkpoint::History history;
  history.paths = std::move(paths);
  history.steps = std::move(steps);
  history.on = path_id(on);
  for (std::size_t i = 0; i < history.steps.size(); ++i) {
    history.times.add(i, history.steps[i].id);
  }
  return history;
}

}  // namespace quenna::testing
