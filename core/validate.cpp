/*
 * Checks a configuration against a node tree in two passes that append to one problem list. The
 * first compares the map's keys with the set of alternative ids gathered from the tree; the second
 * walks the tree and compares each alternative with its own entry. Both are needed, since the walk
 * looks up only ids it meets and so cannot notice a key that belongs to no alternative. An empty
 * list becomes success, and any other is moved into the error.
 */
#include "core/validate.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/tree.hpp"

namespace quenna::validate {

std::string ValidationProblem::message() const {
  switch (kind) {
    case Kind::InvalidConfiguration:
      return fmt::format("Invalid configuration: alt {} references missing child {}", alt,
                         missing_child);
    case Kind::OrphanConfiguration:
      return fmt::format("Orphan configuration: references non-existent alt {}", alt);
    case Kind::EmptyAlternative:
      return fmt::format("Empty alternative: alt {} has no children", alt);
  }
  // Reached only when `kind` holds a value outside the enumeration. A new kind needs its own case
  // above, or its message is empty.
  return {};
}

void validate_node_recursive(const node::Node& node,
                             const absl::flat_hash_map<Ulid, Ulid>& configuration,
                             std::vector<ValidationProblem>& problems) {
  // Pre-order through every take; an explicit stack keeps deep trees off the call stack.
  std::vector<const node::Node*> stack{&node};
  while (!stack.empty()) {
    const node::Node* n = stack.back();
    stack.pop_back();
    if (const auto* alt = n->get_if<node::Alt>()) {
      if (alt->children.empty()) {
        problems.push_back(ValidationProblem::empty_alternative(alt->id));
      }
      // An alternative without an entry is no problem. One with an entry but no takes is reported
      // twice, as empty and then as invalid, because `any_of` over no children is false.
      if (auto entry = configuration.find(alt->id); entry != configuration.end()) {
        const bool present =
            std::any_of(alt->children.begin(), alt->children.end(),
                        [&](const node::Node& take) { return take.id() == entry->second; });
        if (!present) {
          problems.push_back(ValidationProblem::invalid_configuration(alt->id, entry->second));
        }
      }
    }
    const std::span<const node::Node> children = n->children();
    // Pushed in reverse so that the first child is popped first: children A, B go on as B, A, and
    // all of A's subtree is reported before B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
  }
}

std::expected<void, std::vector<ValidationProblem>> validate(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  absl::flat_hash_set<Ulid> alt_ids;
  tree::collect_alt_ids(root, alt_ids);
  // The map's own order is unspecified and the report reaches users, so orphans are listed
  // by ascending id.
  std::vector<Ulid> orphans;
  for (const auto& [alt, take] : configuration) {
    if (!alt_ids.contains(alt)) orphans.push_back(alt);
  }
  std::sort(orphans.begin(), orphans.end());
  std::vector<ValidationProblem> problems;
  for (const Ulid& alt : orphans) problems.push_back(ValidationProblem::orphan_configuration(alt));
  validate_node_recursive(root, configuration, problems);
  if (problems.empty()) return {};
  return std::unexpected(std::move(problems));
}

std::string report(std::span<const ValidationProblem> problems) {
  std::string out;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) out.append("; ");
    out.append(problems[i].message());
  }
  return out;
}

}  // namespace quenna::validate
