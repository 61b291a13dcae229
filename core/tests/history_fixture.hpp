#pragma once

// Helpers the history tests share: hand-built steps, paths and versions, and a fixed clock
// held for the length of a scope.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/clock.hpp"
#include "core/datetime.hpp"
#include "core/ulid.hpp"
#include "zorl-common/id.hpp"

namespace quenna::testing {

// Holds a fixed clock in this thread's cell until the end of the scope.
struct FixedClockHold {
  explicit FixedClockHold(DateTime at, std::uint64_t seed = 1) {
    clock::set_fixed_clock(clock::FixedClock{seed, at});
  }
  ~FixedClockHold() { clock::clear_fixed_clock(); }
  FixedClockHold(const FixedClockHold&) = delete;
  FixedClockHold& operator=(const FixedClockHold&) = delete;
};

// A step or path id whose millisecond time is `millis` and whose low bits are `n`.
inline Ulid timed_id(std::uint64_t millis, std::uint64_t n) {
  return Ulid::from_parts(millis, 0, n);
}

// The instant `seconds` after the epoch, plus `nanos`.
inline DateTime instant(std::int64_t seconds, std::uint32_t nanos = 0) {
  return DateTime{seconds, nanos};
}

// The version ending at the given (peer, counter) operations.
inline checkpoint::Version version_of(std::initializer_list<zorl_common::ID> ids) {
  return checkpoint::Version{zorl_internal::version::Frontiers(std::vector<zorl_common::ID>(ids))};
}

// A step with the fields the history queries read; the rest take plain defaults.
inline checkpoint::Step step_of(checkpoint::StepId id, std::optional<checkpoint::StepId> parent,
                                checkpoint::PathId path, DateTime at = {},
                                checkpoint::Version version = {}) {
  checkpoint::Step out;
  out.id = id;
  out.parent = parent;
  out.path = path;
  out.at = at;
  out.version = std::move(version);
  return out;
}

inline checkpoint::Path path_of(checkpoint::PathId id,
                                std::optional<checkpoint::StepId> forked_from = std::nullopt,
                                std::optional<std::string> name = std::nullopt) {
  checkpoint::Path out;
  out.id = id;
  out.forked_from = forked_from;
  out.name = std::move(name);
  return out;
}

// A history of these steps and paths with `times` built in list order.
inline checkpoint::History history_of(std::vector<checkpoint::Step> steps,
                                      std::vector<checkpoint::Path> paths, checkpoint::PathId on) {
  checkpoint::History out;
  out.on = on;
  out.steps = std::move(steps);
  out.paths = std::move(paths);
  for (std::size_t i = 0; i < out.steps.size(); ++i) out.times.add(i, out.steps[i].id);
  return out;
}

}  // namespace quenna::testing
