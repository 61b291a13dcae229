#pragma once

// Steps of an editing session: the commit stamper `Steps` and the steps taken (`Taken`) that
// the session has yet to write into the document's `History`.
//
// Commit message: "qz1", the step kind's token and the step's number in the session (1 for
// the first step begun), joined by single spaces: "qz1 typing 1". Commit timestamp: whole
// seconds since the Unix epoch, (milliseconds + 500) / 1000 of the clock's time at the commit.
// Every commit made after a step begins carries that step's message, until the next step
// begins; commits made before the first step carry none. The system never reads them back.
//
// Lock ("pending message"): guards the message shared between the session, which replaces it
// when a step begins, and the engine's pre-commit hook, which runs on the same thread inside
// a commit while the engine holds its transaction slot. It is taken alone and held only to
// copy or replace the text: never across a commit.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/checkpoint.hpp"
#include "core/collaboration/version.hpp"
#include "core/datetime.hpp"
#include "core/kind.hpp"
#include "zorl-common/sync.hpp"
#include "zorl-internal/utils/subscription.hpp"

namespace zorl_internal::zorl {
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace quenna::session::steps {

// One step the session took, not yet (or only provisionally) written into a `History`.
struct Taken {
  // The history step written for it, once written.
  std::optional<checkpoint::StepId> step;
  // The engine version at the end of the step, as far as known.
  collaboration::version::Version version;
  // The clock's time when the step began.
  DateTime at;
  // The session's running step: its `version` still follows the engine.
  bool live = false;
  kind::Kind kind;

  friend bool operator==(const Taken&, const Taken&) = default;
};

// Stamps every engine commit of a document with the running step's message and the time.
class Steps {
 public:
  // Subscribes the stamper to `doc`'s commits, with nothing pending and no step begun.
  static Steps recording(zorl_internal::zorl::ZorlDoc& doc);

  Steps(Steps&&) noexcept = default;
  Steps& operator=(Steps&&) noexcept = default;

  // Counts one more step and makes its message the one stamped from now on.
  void begin(const kind::Kind& kind);

  // Steps begun so far.
  std::uint64_t count() const { return count_; }
  // The message commits are stamped with now; none before the first step.
  std::optional<std::string> pending() const;

 private:
  using Pending = zorl_common::sync::Mutex<std::optional<std::string>>;

  Steps(std::shared_ptr<Pending> pending, zorl_internal::utils::subscription::Subscription sub)
      : pending_(std::move(pending)), subscription_(std::move(sub)) {}

  // Lock "pending message", see the top of this file; shared with the stamping callback.
  std::shared_ptr<Pending> pending_;
  // Keeps the callback registered; dropping it ends the registration.
  zorl_internal::utils::subscription::Subscription subscription_;
  std::uint64_t count_ = 0;
};

// The timestamp a commit made at `time` is stamped with: whole seconds, halves rounded up.
std::int64_t commit_timestamp(const DateTime& time);

}  // namespace quenna::session::steps
