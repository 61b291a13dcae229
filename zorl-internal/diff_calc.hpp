#pragma once

// The diff calculator: for two versions of the change log (each as a version vector and as
// frontiers), what changed in every container between them. It does not compare stored states:
// it replays the change log from a replay base (the versions' common ancestor, or the start of a
// trimmed history) in causal order, feeds every op to one calculator per container, then asks
// each calculator for its container's diff.
//
// Users: an import computes its events with a fresh `Once` calculator, handed the text
// calculators the previous import kept (`KeptTexts`) when the change log is still where that
// import left it; a checkout uses the document's own `Reusable` one, whose calculators (and
// their merge trackers) live on between calculations; a position query uses a fresh `Reusable`
// one with a filter admitting one container, then reads that container's calculator through
// `get_or_create_calc`.
//
// Results come in computation order: containers by depth (unknown depth first) in rounds, then
// the announced child containers that had no diff of their own, in announcement order.
//
// The calculation runs on the caller's thread and takes the arena's locks (depth, container id
// and registration look-ups); the calculators take the history-cache lock where they need it.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/diff_calc/counter.hpp"
#include "zorl-internal/diff_calc/list.hpp"
#include "zorl-internal/diff_calc/map.hpp"
#include "zorl-internal/diff_calc/movable_list.hpp"
#include "zorl-internal/diff_calc/richtext.hpp"
#include "zorl-internal/diff_calc/tree.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"

namespace zorl_internal::diff_calc {

using container::idx::ContainerIdx;

// Whether a calculator serves one calculation or stays with its owner.
enum class RetainMode : std::uint8_t {
  Once = 0,      // one calculation; its calculators run in the mode the replay chooses
  OnceUsed = 1,  // a `Once` calculator that has served: starting another calculation stops
  Reusable = 2,  // kept and used again; its calculators always run in `Checkout`
};

// The calculator of a container whose kind this engine does not know: drops its ops, never
// reports a diff.
class UnknownDiffCalculator {
 public:
  void start_tracking(const OpLog&, const VersionVector&, DiffCalcMode) {}
  void apply_change(const OpLog&, const op::RichOp&, const VersionVector*) {}
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(ContainerIdx, const OpLog&,
                                                              const DiffContext&, OnNewContainer&) {
    return {event::InternalDiff{event::UnknownDiff{}}, DiffCalcMode::Checkout};
  }
  void finish_this_round() {}
  void mark_outside_source_future() {}
};

// One container's calculator, of its container's kind.
class ContainerDiffCalculator {
 public:
  using Variant = std::variant<MapDiffCalculator, ListDiffCalculator, RichtextDiffCalculator,
                               TreeDiffCalculator, MovableListDiffCalculator, CounterDiffCalculator,
                               UnknownDiffCalculator>;

  // The fresh calculator for the kind encoded in `idx` (unknown kinds, and indexes with bit 31
  // set, get `UnknownDiffCalculator`).
  static ContainerDiffCalculator for_container(ContainerIdx idx);

  // Prepares for a calculation whose replay starts at `start_vv`.
  void start_tracking(const OpLog& oplog, const VersionVector& start_vv, DiffCalcMode mode) {
    std::visit([&](auto& calc) { calc.start_tracking(oplog, start_vv, mode); }, v);
  }
  // Feeds one op of the container in causal order; `vv`, when given, is its causal version.
  void apply_change(const OpLog& oplog, const op::RichOp& op, const VersionVector* vv) {
    std::visit([&](auto& calc) { calc.apply_change(oplog, op, vv); }, v);
  }
  // The diff from the context's source to its target, and the mode the calculator reports.
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(ContainerIdx idx, const OpLog& oplog,
                                                              const DiffContext& ctx,
                                                              OnNewContainer& on_new_container) {
    return std::visit(
        [&](auto& calc) { return calc.calculate_diff(idx, oplog, ctx, on_new_container); }, v);
  }
  // Drops what the calculator kept for one calculation.
  void finish_this_round() {
    std::visit([](auto& calc) { calc.finish_this_round(); }, v);
  }
  // An op arrived whose causal version is not at or after the source version.
  void mark_outside_source_future() {
    std::visit([](auto& calc) { calc.mark_outside_source_future(); }, v);
  }
  // Whether an op of the history did not fit the calculator's positions (see Tracker::refused).
  bool refused() const {
    return std::visit(
        [](const auto& calc) {
          if constexpr (requires { calc.refused(); }) {
            return calc.refused();
          } else {
            return false;
          }
        },
        v);
  }

  Variant v;
};

// Whether a container diff is empty: no items, no keys, or a counter change below the double's
// machine epsilon in magnitude; an unknown diff always is.
bool is_empty_internal_diff(const event::InternalDiff& diff);

// What a refused calculation reports (see DiffCalculator::refused).
inline constexpr const char* kHistoryDoesNotFit =
    "a change in the history does not fit the positions of its container";

// Text calculators an import leaves for the next one, so that a run of imports (a writer
// catching up with another's concurrent typing) does not build each text's tracker again from
// the versions' covering base, and replay everything after that base, at every import. Each
// tracker holds every op of its container from its start version up to `at`, the op log's
// version when it was kept.
struct KeptTexts {
  VersionVector at;
  zorl_common::FxHashMap<ContainerIdx, RichtextDiffCalculator> calculators;
};

class DiffCalculator {
 public:
  // A container's calculator with its depth (1 for a root, the parent's plus 1 for a child;
  // none while the arena does not know it).
  struct Entry {
    std::optional<std::uint16_t> depth;
    ContainerDiffCalculator calc;
  };
  using Filter = std::function<bool(ContainerIdx)>;

  explicit DiffCalculator(RetainMode retain_mode) : retain_mode_(retain_mode) {}

  // Every container changed between the source (`before_vv`, `before`) and the target
  // (`after_vv`, `after`), restricted to the containers `filter` admits when given, and the mode
  // the replay chose. Equal versions give nothing and `Linear`.
  std::pair<std::vector<event::InternalContainerDiff>, DiffCalcMode> calc_diff_internal(
      const OpLog& oplog, const VersionVector& before_vv, const Frontiers& before,
      const VersionVector& after_vv, const Frontiers& after, const Filter* filter = nullptr);

  // The calculator of `idx`, created with `depth` when absent (an existing entry keeps its
  // depth).
  Entry& get_or_create_calc(ContainerIdx idx, std::optional<std::uint16_t> depth);

  // For a `Once` calculator before its calculation from `before_vv`: takes the text calculators
  // an earlier import kept when they were kept at `before_vv` (the op log has not changed
  // since), drops them otherwise. The calculation replays only the new ops when the one
  // container they touch is a kept text; otherwise it drops what it took and replays as usual.
  void adopt_kept_texts(KeptTexts kept, const VersionVector& before_vv);
  // After a calculation whose diffs were applied, the op log now at `at`: the text calculators
  // that can serve the next import (none after a calculation that did not replay from the
  // covering base of its versions).
  KeptTexts take_kept_texts(const VersionVector& at);

  RetainMode retain_mode() const { return retain_mode_; }
  // Whether a calculation met an op that does not fit its container's positions: its diffs
  // are not to be applied, and a reusable calculator is to be dropped.
  bool refused() const { return refused_; }
  // The calculators by container.
  const zorl_common::FxHashMap<ContainerIdx, Entry>& calculators() const { return calculators_; }

 private:
  // Whether the kept calculators, and the one changed container's alone, serve a calculation
  // whose replay would start at `covering`.
  bool kept_texts_serve(const zorl_common::FxHashSet<ContainerIdx>& affected,
                        const VersionVector& covering) const;

  zorl_common::FxHashMap<ContainerIdx, Entry> calculators_;
  RetainMode retain_mode_;
  bool refused_ = false;
  // The containers of the adopted text calculators.
  zorl_common::FxHashSet<ContainerIdx> kept_;
  // The last calculation replayed every changed container from the covering base of its
  // versions, or only the new ops into kept calculators: its text calculators may be kept.
  bool keepable_ = false;
};

}  // namespace zorl_internal::diff_calc
