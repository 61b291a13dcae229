#include "app/history_map/paths.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/datetime.hpp"

namespace quenna_app::history_map::paths {
namespace {

using quenna::DateTime;
using quenna::checkpoint::Path;

// A path's steps in pre-order: roots (steps whose parent is not on the path) in list order,
// each followed by its children's lines in list order. Steps caught in a parent cycle are
// never reached from a root and follow in list order.
std::vector<const Step*> steps_in_order(const std::vector<Step>& steps) {
  // The usual path is one line in list order: each step follows the one before it and the
  // first follows a step elsewhere. The walk then visits the list in order (also with repeated
  // ids: the next unvisited child is always the next step), so no lookups are needed.
  // One pass checks both that each step follows the one before and that the first step's
  // parent lies elsewhere.
  bool in_line = true;
  if (!steps.empty()) {
    const std::optional<StepId>& first_parent = steps.front().parent;
    in_line = !(first_parent && steps.front().id == *first_parent);
    for (std::size_t i = 1; in_line && i < steps.size(); ++i) {
      in_line =
          steps[i].parent == steps[i - 1].id && !(first_parent && steps[i].id == *first_parent);
    }
  }
  if (in_line) {
    std::vector<const Step*> order;
    order.reserve(steps.size());
    for (const Step& step : steps) order.push_back(&step);
    return order;
  }

  absl::flat_hash_map<StepId, std::vector<std::size_t>> children;
  absl::flat_hash_set<StepId> own;
  for (const Step& step : steps) own.insert(step.id);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& parent = steps[i].parent;
    if (parent && own.contains(*parent)) {
      children[*parent].push_back(i);
    } else {
      stack.push_back(i);
    }
  }
  // The stack pops its last entry first, so entries go on in reverse.
  std::reverse(stack.begin(), stack.end());

  std::vector<const Step*> order;
  order.reserve(steps.size());
  std::vector<bool> visited(steps.size(), false);
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    if (visited[i]) continue;
    visited[i] = true;
    order.push_back(&steps[i]);
    // Two steps sharing an id share their children; `visited` keeps each child to one visit.
    if (auto found = children.find(steps[i].id); found != children.end()) {
      stack.insert(stack.end(), found->second.rbegin(), found->second.rend());
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!visited[i]) order.push_back(&steps[i]);
  }
  return order;
}

// Where a step lies: the index of its path in the path list and its position in that path's
// order.
struct Spot {
  std::size_t path = 0;
  std::size_t position = 0;
};

// A key that orders doubles totally: -NaN, -∞ … -0, +0 … +∞, NaN.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

std::vector<Chain> chains(const Source& source) {
  const std::vector<Path>& paths = source.paths;
  // Only fork steps are ever looked up, so only they are indexed, each path's while its steps
  // are still in cache.
  FewSteps forks;
  for (const Path& path : paths) {
    if (path.forked_from) forks.insert(*path.forked_from);
  }
  std::vector<std::vector<const Step*>> ordered(paths.size());
  absl::flat_hash_map<StepId, Spot> index;
  bool any = false;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    if (auto found = source.steps_by_path.find(paths[p].id); found != source.steps_by_path.end()) {
      ordered[p] = steps_in_order(found->second);
      any = any || !ordered[p].empty();
    }
    for (std::size_t i = 0; i < ordered[p].size() && !forks.empty(); ++i) {
      if (forks.contains(ordered[p][i]->id)) index.try_emplace(ordered[p][i]->id, p, i);
    }
  }
  if (!any) return {};
  std::vector<bool> eligible(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    eligible[p] = !ordered[p].empty() || paths[p].id == source.on;
  }

  // Each path's children: (position of the fork step, index of the forked path).
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> children(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    if (!eligible[p] || !paths[p].forked_from) continue;
    if (auto found = index.find(*paths[p].forked_from); found != index.end()) {
      children[found->second.path].emplace_back(found->second.position, p);
    }
  }
  for (auto& list : children) {
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return paths[a.second].id < paths[b.second].id;
    });
  }

  std::vector<std::size_t> order;
  std::vector<bool> seen(paths.size(), false);
  const auto trunk =
      std::find_if(paths.begin(), paths.end(), [](const Path& path) { return !path.forked_from; });
  if (trunk != paths.end()) {
    std::vector<std::size_t> stack{static_cast<std::size_t>(trunk - paths.begin())};
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      if (seen[p]) continue;
      seen[p] = true;
      order.push_back(p);
      for (auto child = children[p].rbegin(); child != children[p].rend(); ++child) {
        stack.push_back(child->second);
      }
    }
  }
  for (std::size_t p = 0; p < paths.size(); ++p) {
    if (eligible[p] && !seen[p]) order.push_back(p);
  }

  std::vector<Chain> out;
  out.reserve(order.size());
  for (std::size_t p : order) {
    const Path& path = paths[p];
    out.push_back(Chain{path.forked_from, path.merged_into, path.id, std::move(ordered[p]),
                        path.name, static_cast<unsigned>(out.size()), !path.forked_from});
  }
  return out;
}

namespace {

// A forked chain and the x of its fork step, when placed.
struct RowItem {
  std::size_t chain;
  std::optional<double> x;
};

// The forked chains in the order they take their rows.
std::vector<RowItem> sorted_items(std::span<Chain> chains,
                                  std::span<const std::optional<double>> fork_x) {
  std::vector<RowItem> items;
  for (std::size_t i = 0; i < chains.size(); ++i) {
    if (chains[i].trunk) continue;
    items.push_back({i, i < fork_x.size() ? fork_x[i] : std::nullopt});
  }
  // A chain without steps counts as begun at the latest possible moment.
  const auto begun = [&](std::size_t chain) {
    const auto& steps = chains[chain].steps;
    return steps.empty() ? DateTime{INT64_MAX, 999'999'999} : steps.front()->at;
  };
  std::stable_sort(items.begin(), items.end(), [&](const RowItem& a, const RowItem& b) {
    if (a.x.has_value() != b.x.has_value()) return a.x.has_value();
    if (a.x) {
      const std::int64_t ka = total_order_key(*a.x);
      const std::int64_t kb = total_order_key(*b.x);
      if (ka != kb) return ka < kb;
    }
    return begun(a.chain) > begun(b.chain);
  });
  return items;
}

// Sets the rows from the sorted items; `holder[i]` is the first chain holding chain i's fork
// step, looked up only for items with a placed fork step.
void placed_in_rows(std::span<Chain> chains, std::span<const RowItem> items,
                    std::span<const std::optional<std::size_t>> holder) {
  std::vector<std::size_t> stack_of_rows;
  const auto trunk =
      std::find_if(chains.begin(), chains.end(), [](const Chain& chain) { return chain.trunk; });
  if (trunk != chains.end())
    stack_of_rows.push_back(static_cast<std::size_t>(trunk - chains.begin()));

  for (const RowItem& item : items) {
    const Chain& chain = chains[item.chain];
    auto at = stack_of_rows.end();
    if (item.x && chain.forked_from && item.chain < holder.size() && holder[item.chain]) {
      const auto parent =
          std::find(stack_of_rows.begin(), stack_of_rows.end(), *holder[item.chain]);
      if (parent != stack_of_rows.end()) at = parent + 1;
    }
    stack_of_rows.insert(at, item.chain);
  }

  for (Chain& chain : chains) chain.row = 0;
  for (std::size_t r = 0; r < stack_of_rows.size(); ++r) {
    chains[stack_of_rows[r]].row = static_cast<unsigned>(r);
  }
}

}  // namespace

void rows(std::span<Chain> chains, std::span<const std::optional<double>> fork_x) {
  const std::vector<RowItem> items = sorted_items(chains, fork_x);
  // The first chain (in chain order) holding each chain's fork step. Only fork steps are
  // looked up.
  FewSteps forks;
  for (const RowItem& item : items) {
    if (item.x && chains[item.chain].forked_from) forks.insert(*chains[item.chain].forked_from);
  }
  absl::flat_hash_map<StepId, std::size_t> holders;
  for (std::size_t i = 0; i < chains.size() && !forks.empty(); ++i) {
    for (const Step* step : chains[i].steps) {
      if (forks.contains(step->id)) holders.try_emplace(step->id, i);
    }
  }
  std::vector<std::optional<std::size_t>> holder(chains.size());
  for (const RowItem& item : items) {
    if (!item.x || !chains[item.chain].forked_from) continue;
    if (auto found = holders.find(*chains[item.chain].forked_from); found != holders.end()) {
      holder[item.chain] = found->second;
    }
  }
  placed_in_rows(chains, items, holder);
}

void rows(std::span<Chain> chains, std::span<const std::optional<double>> fork_x,
          std::span<const std::optional<std::size_t>> holder) {
  placed_in_rows(chains, sorted_items(chains, fork_x), holder);
}

}  // namespace quenna_app::history_map::paths
