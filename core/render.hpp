#pragma once

// Plain rendering: a node under a configuration as the text whose character offsets the
// render map (core/cursor.hpp) describes. Text runs render as their text, markers as "\n\n"
// (para), "---\n\n" (section) or "\n" (break). Unlike the render map, rendering refuses a
// choice point whose configured take is missing and one with no takes to show.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <expected>
#include <string>

#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::render {

// Why a tree could not be rendered under a configuration.
struct RenderError {
  enum class Kind : std::uint8_t {
    // The configuration names, for `alt`, a take `missing_child` it does not have.
    InvalidConfiguration,
    // `alt` has no takes and the configuration has no entry for it.
    EmptyAlt,
  };

  Kind kind = Kind::InvalidConfiguration;
  Ulid alt;
  Ulid missing_child;  // nil for EmptyAlt

  static RenderError invalid_configuration(Ulid alt, Ulid missing_child) {
    return RenderError{Kind::InvalidConfiguration, alt, missing_child};
  }
  static RenderError empty_alt(Ulid alt) { return RenderError{Kind::EmptyAlt, alt, Ulid::nil()}; }

  // The sentence shown to users, worded as the matching validation problem.
  std::string message() const;
  // The variant name with its named fields, e.g. "EmptyAlt { alt: 01H... }".
  std::string debug() const;

  friend bool operator==(const RenderError&, const RenderError&) = default;
};

// The plain text of `node` under `configuration`, or the first broken choice point met in
// document order. Nothing partial is returned.
// Whether `node` renders under `configuration`: the error `render` would give, without
// building the text.
std::expected<void, RenderError> check(const node::Node& node,
                                       const absl::flat_hash_map<Ulid, Ulid>& configuration);

std::expected<std::string, RenderError> render(
    const node::Node& node, const absl::flat_hash_map<Ulid, Ulid>& configuration);

}  // namespace quenna::render
