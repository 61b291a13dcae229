#include "zorl-internal/diff_calc.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "zorl-common/die.hpp"

namespace zorl_internal::diff_calc {

namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using Depth = std::optional<std::uint16_t>;

// The double's machine epsilon: smaller counter changes are rounding noise.
constexpr double kCounterEpsilon = 2.220446049250313e-16;

// Depths deeper than this are not tracked for announced children.
constexpr std::uint16_t kMaxParentDepth = 65534;

// The containers touched by the ops exactly one of the two versions holds: the spans each holds
// beyond the other, read from the change store.
zorl_common::FxHashSet<ContainerIdx> affected_containers(const OpLog& oplog, const VersionVector& a,
                                                         const VersionVector& b) {
  std::vector<zorl_common::IdSpan> spans;
  const auto beyond = [&](const VersionVector& x, const VersionVector& y) {
    for (const auto& [peer, end] : x) {
      const Counter other = y.get(peer).value_or(0);
      if (end > other) spans.emplace_back(peer, other, end);
    }
  };
  beyond(a, b);
  beyond(b, a);

  zorl_common::FxHashSet<ContainerIdx> out;
  for (const zorl_common::IdSpan& span : spans) {
    for (const auto& found : oplog.change_store().iter_changes(span)) {
      const change::Change& change = found.change();
      std::optional<ContainerIdx> previous;
      for (std::size_t i = detail::first_op_reaching(change, span.counter.start);
           i < change.ops.size() && change.ops[i].counter < span.counter.end; ++i) {
        const ContainerIdx idx = change.ops[i].container;
        if (previous == idx) continue;
        previous = idx;
        out.insert(idx);
      }
    }
  }
  return out;
}

// An absent depth sorts before every present one.
int depth_key(Depth depth) { return depth ? static_cast<int>(*depth) : -1; }

}  // namespace

ContainerDiffCalculator ContainerDiffCalculator::for_container(ContainerIdx idx) {
  using Kind = ContainerType::Kind;
  if ((idx.to_u32() & 0x8000'0000u) != 0) return {UnknownDiffCalculator{}};
  switch (idx.get_type().kind()) {
    case Kind::Map:
      return {MapDiffCalculator()};
    case Kind::List:
      return {ListDiffCalculator()};
    case Kind::Text:
      return {RichtextDiffCalculator()};
    case Kind::Tree:
      return {TreeDiffCalculator()};
    case Kind::MovableList:
      return {MovableListDiffCalculator()};
    case Kind::Counter:
      return {CounterDiffCalculator()};
    case Kind::Unknown:
      break;
  }
  return {UnknownDiffCalculator{}};
}

bool is_empty_internal_diff(const event::InternalDiff& diff) {
  using K = event::InternalDiff::Kind;
  switch (diff.kind()) {
    case K::ListRaw:
      return std::get<event::ListRawDelta>(diff.v).empty();
    case K::RichtextRaw:
      return std::get<event::RichtextRawDelta>(diff.v).empty();
    case K::Map:
      return std::get<event::MapDelta>(diff.v).updated.empty();
    case K::Tree:
      return std::get<event::TreeDelta>(diff.v).diff.empty();
    case K::MovableList: {
      const auto& d = std::get<event::MovableListInnerDelta>(diff.v);
      return d.list.empty() && d.elements.empty();
    }
    case K::Counter:
      return std::abs(*diff.as_counter()) < kCounterEpsilon;
    case K::Unknown:
      return true;
  }
  return true;
}

void DiffCalculator::adopt_kept_texts(KeptTexts kept, const VersionVector& before_vv) {
  if (!(kept.at == before_vv)) return;
  for (auto& [idx, calc] : kept.calculators) {
    if (calculators_.contains(idx)) continue;
    calculators_.emplace(idx, Entry{std::nullopt, ContainerDiffCalculator{std::move(calc)}});
    kept_.insert(idx);
  }
}

bool DiffCalculator::kept_texts_serve(const zorl_common::FxHashSet<ContainerIdx>& affected,
                                      const VersionVector& covering) const {
  // With more changed containers the full replay's order of first ops, which orders the
  // results, is not the new ops' order.
  if (affected.size() != 1) return false;
  const ContainerIdx idx = *affected.begin();
  if (!kept_.contains(idx)) return false;
  const auto* text = std::get_if<RichtextDiffCalculator>(&calculators_.at(idx).calc.v);
  const RichtextDiffCalculator::Tracked* tracked = text == nullptr ? nullptr : text->tracked();
  return tracked != nullptr && tracked->kept && tracked->start_version <= covering;
}

KeptTexts DiffCalculator::take_kept_texts(const VersionVector& at) {
  KeptTexts out;
  out.at = at;
  // An import that replayed many texts (a whole document arriving) would keep a tracker per
  // text for as long as the document lives; the next import only ever reuses one of them.
  constexpr std::size_t kMostKeptTexts = 16;
  const auto texts = std::ranges::count_if(calculators_, [](const auto& entry) {
    return std::holds_alternative<RichtextDiffCalculator>(entry.second.calc.v);
  });
  if (!keepable_ || refused_ || static_cast<std::size_t>(texts) > kMostKeptTexts) {
    calculators_.clear();
    kept_.clear();
    return out;
  }
  for (auto& [idx, entry] : calculators_) {
    auto* text = std::get_if<RichtextDiffCalculator>(&entry.calc.v);
    if (text == nullptr) continue;
    RichtextDiffCalculator::Tracked* tracked = text->tracked_mut();
    if (tracked == nullptr || tracked->seeded || tracked->tracker.refused()) continue;
    tracked->kept = true;
    out.calculators.emplace(idx, std::move(*text));
  }
  calculators_.clear();
  kept_.clear();
  return out;
}

DiffCalculator::Entry& DiffCalculator::get_or_create_calc(ContainerIdx idx, Depth depth) {
  auto it = calculators_.find(idx);
  if (it != calculators_.end()) return it->second;
  return calculators_.emplace(idx, Entry{depth, ContainerDiffCalculator::for_container(idx)})
      .first->second;
}

std::pair<std::vector<event::InternalContainerDiff>, DiffCalcMode>
DiffCalculator::calc_diff_internal(const OpLog& oplog, const VersionVector& before_vv,
                                   const Frontiers& before, const VersionVector& after_vv,
                                   const Frontiers& after, const Filter* filter) {
  if (before_vv == after_vv) return {{}, DiffCalcMode::Linear};

  keepable_ = false;
  std::optional<VersionVector> covering = oplog.import_covering_base(before_vv, after_vv);
  // A replay from before the source would feed ops both versions share; only the containers
  // the two versions differ on are of interest then.
  std::optional<zorl_common::FxHashSet<ContainerIdx>> affected;
  bool new_ops_only = false;
  if (!kept_.empty()) {
    if (covering && !(*covering == before_vv) && filter == nullptr) {
      affected = affected_containers(oplog, before_vv, after_vv);
      new_ops_only = kept_texts_serve(*affected, *covering);
    }
    if (!new_ops_only) {
      for (ContainerIdx idx : kept_) calculators_.erase(idx);
      kept_.clear();
    }
  }
  auto replay = [&] {
    if (!new_ops_only) {
      return oplog.iter_from_replay_base_causally(before_vv, before, after_vv, after,
                                                  std::move(covering));
    }
    // The kept tracker holds every op up to the source: the new ops are all it lacks. The
    // calculation still runs from the covering base, where the full replay would start.
    auto walk = oplog.iter_causally_from(before_vv, before, after_vv);
    walk.base = *covering;
    walk.mode = DiffCalcMode::Import;
    walk.covering = std::move(covering);
    return walk;
  }();
  const VersionVector& base = replay.base;
  if (!affected && base != before_vv) affected = affected_containers(oplog, before_vv, after_vv);
  keepable_ = retain_mode_ == RetainMode::Once && filter == nullptr && replay.covering &&
              base == *replay.covering && !detail::history_is_trimmed(oplog);

  DiffCalcMode mode = replay.mode;
  switch (retain_mode_) {
    case RetainMode::Reusable:
      mode = DiffCalcMode::Checkout;
      break;
    case RetainMode::Once:
      break;
    case RetainMode::OnceUsed:
      zorl_common::die("DiffCalculator with retain_mode Once can only be used once");
  }

  const arena::SharedArena& arena = oplog.arena();
  zorl_common::FxHashSet<ContainerIdx> started;
  std::vector<ContainerIdx> started_order;
  while (auto step = replay.walk.next()) {
    const change::Change& change = step->change.change();
    VersionVector& current = *step->version;
    // Only a container's first op in a change carries the causal version; later ones continue
    // from where the previous op left the calculator.
    zorl_common::FxHashSet<ContainerIdx> given_version;
    for (std::size_t i = detail::first_op_reaching(change, step->start);
         i < change.ops.size() && change.ops[i].counter < step->end; ++i) {
      const op::Op& op = change.ops[i];
      if (affected && !affected->contains(op.container)) continue;
      if (filter != nullptr && !(*filter)(op.container)) continue;
      op::RichOp rich = detail::rich_op_in_range(change, op, step->start, step->end);
      const Counter counter = rich.raw_op().counter;
      if (counter > 0) current.raise(change.id.peer, counter);

      const Depth depth = arena.get_depth(op.container);
      Entry& entry = get_or_create_calc(op.container, depth);
      entry.depth = depth;
      if (started.insert(op.container).second) {
        started_order.push_back(op.container);
        entry.calc.start_tracking(oplog, base, mode);
      }
      const std::partial_ordering against_source = current.partial_cmp(before_vv);
      if (against_source == std::partial_ordering::less ||
          against_source == std::partial_ordering::unordered) {
        entry.calc.mark_outside_source_future();
      }
      const bool first_in_change = given_version.insert(op.container).second;
      entry.calc.apply_change(oplog, rich, first_in_change ? &current : nullptr);
    }
  }

  const VersionVector* covering_base = replay.covering ? &*replay.covering : nullptr;
  const DiffContext ctx{before_vv, after_vv, before, after, base, covering_base};
  std::vector<event::InternalContainerDiff> results;
  zorl_common::FxHashSet<ContainerIdx> in_results;
  // Children announced by the diffs computed so far, in announcement order, with their depths.
  zorl_common::FxHashSet<ContainerID> announced;
  std::vector<ContainerID> announce_order;
  zorl_common::FxHashMap<ContainerID, Depth> announced_depth;

  const auto compute = [&](ContainerIdx idx, Entry& entry) {
    auto id = arena.get_container_id(idx);
    if (!id) zorl_common::die("a container the replay touched has no id in the arena");
    const bool reattached = announced.erase(*id) > 0;
    const Depth depth = entry.depth;
    OnNewContainer on_new_container = [&](const ContainerID& child) {
      if (announced.insert(child).second) announce_order.push_back(child);
      announced_depth.insert_or_assign(
          child, depth && *depth <= kMaxParentDepth ? Depth(*depth + 1) : std::nullopt);
    };
    auto [diff, diff_mode] = entry.calc.calculate_diff(idx, oplog, ctx, on_new_container);
    if (entry.calc.refused()) refused_ = true;
    entry.calc.finish_this_round();
    if (!reattached && is_empty_internal_diff(diff)) return;
    in_results.insert(idx);
    results.push_back(event::InternalContainerDiff{
        idx, reattached, event::DiffVariant{std::move(diff)},
        static_cast<event::DiffApplyMode>(static_cast<std::uint8_t>(diff_mode))});
  };

  std::vector<std::pair<Depth, ContainerIdx>> round;
  round.reserve(started_order.size());
  for (ContainerIdx idx : started_order) round.emplace_back(calculators_.at(idx).depth, idx);
  while (!round.empty()) {
    std::stable_sort(round.begin(), round.end(), [](const auto& a, const auto& b) {
      return depth_key(a.first) < depth_key(b.first);
    });
    std::vector<std::pair<Depth, ContainerIdx>> next;
    for (const auto& [unused, idx] : round) {
      if (in_results.contains(idx)) continue;
      auto it = calculators_.find(idx);
      if (it == calculators_.end()) zorl_common::die("a started container has no calculator");
      Entry& entry = it->second;
      if (!entry.depth) {
        // A depth learned since the replay (a parent computed this round registered it) puts
        // the container after its parent, in the next round.
        if (const Depth depth = arena.get_depth(idx)) {
          entry.depth = depth;
          next.emplace_back(depth, idx);
          continue;
        }
      }
      compute(idx, entry);
    }
    round = std::move(next);
  }

  // Announced children without a diff of their own still come back into the document.
  for (const ContainerID& id : announce_order) {
    if (announced.erase(id) == 0) continue;
    const ContainerIdx idx = arena.register_container(id);
    if (in_results.contains(idx)) continue;
    auto depth = announced_depth.find(id);
    if (depth == announced_depth.end()) zorl_common::die("an announced container has no depth");
    announced_depth.erase(depth);
    in_results.insert(idx);
    results.push_back(event::InternalContainerDiff{idx, true, event::DiffVariant{},
                                                   event::DiffApplyMode::Checkout});
  }
  return {std::move(results), replay.mode};
}

}  // namespace zorl_internal::diff_calc
