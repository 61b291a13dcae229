#pragma once

// The branching history of a document: every action of the writer is a `Step` recorded on a
// `Path` (a branch); some steps carry a `Checkpoint` (a flag, named or automatic). `History`
// holds the steps in their list order, the paths, the path new steps go on (`on`), the version
// the document stands detached at (`at`) and an index of steps by the millisecond time of
// their ids (`times`). It holds no engine document; versions are plain `Version` values.
//
// Lookups are linear scans; where several steps qualify, the later in the list wins unless a
// function says otherwise. Step and path ids order as unsigned 128-bit numbers. Used from the
// UI thread only; each window keeps its own copy and merges others in with `absorb`.
//
// The file form is in core/checkpoint/stored.hpp.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/collaboration/version.hpp"
#include "core/datetime.hpp"
#include "core/kind.hpp"
#include "core/ulid.hpp"

namespace quenna::checkpoint {

using collaboration::version::Version;
using kind::Kind;
using kind::StepAction;

// The ULID of a step.
using StepId = Ulid;
// The ULID of a path.
using PathId = Ulid;

namespace stored {
struct Stored;
}  // namespace stored

// A flag on a step.
struct Checkpoint {
  // The name the writer gave the checkpoint; none for an unnamed one.
  std::optional<std::string> name;
  // True when the checkpoint was made without a name (by marking, saving or moving away).
  // Written as "auto" in files.
  bool automatic = false;
  // When the name was last set or cleared.
  std::optional<DateTime> named_at;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// One recorded action of the writer.
struct Step {
  StepId id;
  // The step this one follows; none for a first step.
  std::optional<StepId> parent;
  // A second predecessor whose line is merged in here; carried as read, never set here.
  std::optional<StepId> merged;
  // The path the step was recorded on.
  PathId path;
  // The engine version of the document after the step.
  Version version;
  // When the step was recorded.
  DateTime at;
  Kind kind;
  // Present on a flagged step.
  std::optional<Checkpoint> checkpoint;

  // Flags the step. Unflagged: a checkpoint named `name`, automatic exactly when `name` is
  // none, `named_at` now when a name is given. Flagged: a given name replaces the old one and
  // sets `named_at` to now; no name changes nothing.
  void flag(std::optional<std::string> name);
  // Names the step's checkpoint. Unflagged: as `flag`. Flagged: sets the name even to none and
  // `named_at` to now; `automatic` stays.
  void rename(std::optional<std::string> name);

  friend bool operator==(const Step&, const Step&) = default;
};

// A branch of the history.
struct Path {
  PathId id;
  std::optional<std::string> name;
  // The step the path branched from; none for a trunk.
  std::optional<StepId> forked_from;
  std::optional<StepId> merged_into;
  // When the name was last set.
  std::optional<DateTime> named_at;

  friend bool operator==(const Path&, const Path&) = default;
};

// Indices into `History::steps` by the millisecond time of the step's id (its top 48 bits), in
// the order they were added. Indices may go stale when steps move; readers check them.
class StepTimes {
 public:
  using Map = absl::flat_hash_map<std::uint64_t, std::vector<std::size_t>>;

  // Indexes the step at `index` under the millisecond time of `id`.
  void add(std::size_t index, StepId id);
  // The indices listed under a millisecond time; null when there are none.
  const std::vector<std::size_t>* find(std::uint64_t millis) const;
  void clear() { map_.clear(); }
  const Map& map() const { return map_; }

  friend bool operator==(const StepTimes&, const StepTimes&) = default;

 private:
  Map map_;
};

struct History {
  // The current path: where new steps are recorded.
  PathId on;
  // `steps` by the millisecond time of their ids.
  StepTimes times;
  // Every step, in list order (appended as recorded; `history::mark_at` inserts after a parent).
  std::vector<Step> steps;
  std::vector<Path> paths;
  // The version the document stands checked out at while detached; none at its latest version.
  std::optional<Version> at;

  // A history with no steps and one unnamed trunk with a fresh id (`clock::ulid`); `on` names
  // it. (A default-constructed `History` has no path at all.)
  static History make_default();
  // The history a checkpoints file stored, repaired: see core/checkpoint/stored.hpp. Fails
  // with the conversion's fixed message.
  static std::expected<History, std::string> try_from(stored::Stored stored);

  // A deep copy.
  History clone() const { return *this; }

  // Where the writer stands, as an index into `steps`: the step at `at` when there is one,
  // else the head of `on`, else the step `on` was forked from; none otherwise.
  std::optional<std::size_t> current() const;
  // The head of a path: among its steps that no step of the path names as parent, the latest
  // `at`, then the greater id, then the later in the list. None for a path without steps.
  std::optional<std::size_t> head_index_on(const PathId& path) const;
  // The last step whose version has exactly the operations of `version`.
  std::optional<std::size_t> at_version(const Version& version) const;
  // The steps of a path, in list order. Pointers stay valid until `steps` changes.
  std::vector<const Step*> steps_on(const PathId& path) const;
  // The flagged steps, in list order. Pointers stay valid until `steps` changes.
  std::vector<const Step*> checkpoints() const;
  // The steps whose id has this millisecond time, in the order `times` lists them; stale
  // indices are skipped. Pointers stay valid until `steps` changes.
  std::vector<const Step*> steps_at_time(std::uint64_t millis) const;

  // Inserts `step` at `index` (at most `steps.size()`, else the program stops) and rebuilds
  // `times`. Gives the step's id. Appending with `times.add` is the cheap way to add at the end.
  StepId insert(std::size_t index, Step step);

  // Merges another copy of this history in: unknown paths and steps are appended, names and
  // checkpoints take the later-named side, versions move forward, parents are repaired where
  // the incoming parent lies on the present line. `on` and `at` are not touched.
  void absorb(const History& other);

  // Every field compared, `times` included.
  friend bool operator==(const History&, const History&) = default;
};

}  // namespace quenna::checkpoint
