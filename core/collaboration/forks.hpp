#pragma once

// What forks work with: `Prose`, the content of a new run with its marks, and `ForkOutcome`,
// what a fork made. The forks themselves are `Peer` operations (core/collaboration.hpp): the
// selection's place is taken by a new choice point with two takes, the material as it stood
// (comment marks included), which is made active, and a plain copy of it.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ulid.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/handler/text.hpp"

namespace quenna::collaboration::forks {

// A new run's content as a rich-text delta: inserts, each with its marks.
struct Prose {
  std::vector<zorl_internal::handler::TextDelta> delta;

  // [start, end) of `text` (Unicode scalar values) with its marks.
  static std::expected<Prose, zorl_common::ZorlError> of(
      const zorl_internal::handler::TextHandler& text, std::size_t start, std::size_t end);
  // `text` without marks; no insert at all for the empty string.
  static Prose plain(std::string_view text);
  // Whether some insert holds characters.
  bool has_text() const;
};

struct ForkOutcome {
  Ulid alt;                    // the new choice point
  Ulid forked;                 // the take with the forked material and its marks; active
  Ulid copy;                   // the other take, a copy without marks
  std::optional<Ulid> after;   // the run left after the choice point with the following text
  std::optional<Ulid> before;  // a multi-node fork's first run, when it kept text before
  friend bool operator==(const ForkOutcome&, const ForkOutcome&) = default;
};

}  // namespace quenna::collaboration::forks
