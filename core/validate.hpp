#pragma once

// The soundness check of a tree against a configuration: every problem is listed, none
// stops the check. The bundle reader refuses a document with problems and shows `report`.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::validate {

// One problem found by `validate`.
struct ValidationProblem {
  enum class Kind : std::uint8_t {
    // The configuration names, for `alt`, a take `missing_child` it does not have.
    InvalidConfiguration,
    // The configuration has an entry keyed by `alt`, which is no alternative of the tree.
    OrphanConfiguration,
    // `alt` has no takes.
    EmptyAlternative,
  };

  Kind kind = Kind::InvalidConfiguration;
  Ulid alt;
  Ulid missing_child;  // nil unless InvalidConfiguration

  static ValidationProblem invalid_configuration(Ulid alt, Ulid missing_child) {
    return ValidationProblem{Kind::InvalidConfiguration, alt, missing_child};
  }
  static ValidationProblem orphan_configuration(Ulid alt) {
    return ValidationProblem{Kind::OrphanConfiguration, alt, Ulid::nil()};
  }
  static ValidationProblem empty_alternative(Ulid alt) {
    return ValidationProblem{Kind::EmptyAlternative, alt, Ulid::nil()};
  }

  // The problem's fixed sentence with its ids in ULID text form.
  std::string message() const;

  friend bool operator==(const ValidationProblem&, const ValidationProblem&) = default;
};

// Success when `root` is sound under `configuration`; else the non-empty list of every
// problem: orphan entries first (in ascending id order), then the tree's problems in
// pre-order through every take.
std::expected<void, std::vector<ValidationProblem>> validate(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration);

// The tree walk of `validate`: appends the problems of `node` and everything below it, every
// take of every alternative included.
void validate_node_recursive(const node::Node& node,
                             const absl::flat_hash_map<Ulid, Ulid>& configuration,
                             std::vector<ValidationProblem>& problems);

// The messages of `problems` joined with "; " (empty for no problems).
std::string report(std::span<const ValidationProblem> problems);

}  // namespace quenna::validate
