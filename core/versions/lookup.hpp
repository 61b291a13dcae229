#pragma once

// Finding the version a version code names: the step of the history recorded at the code's
// millisecond, and the take configuration its number gives in the document as it stood at
// that step. Nothing here changes the live document or the history; past versions are read
// through a `Reading` of the live peer.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/natural.hpp"
#include "core/versions/code.hpp"
#include "core/versions/shape.hpp"

namespace quenna::versions::lookup {

using checkpoint::History;
using checkpoint::Step;
using checkpoint::StepId;
using code::VersionCode;
using collaboration::CollaborationError;
using collaboration::Peer;
using shape::Configuration;

// The version a code names.
struct Located {
  // A copy of the history's step the code was made at.
  Step step;
  // The take each choice point shows in the version the code's number names, measured in the
  // document as it stood at `step`.
  Configuration configuration;
};

// Why a code names no version of this document.
class LookupError {
 public:
  // No step of the history has the code's time.
  struct NoStep {};
  // Steps have that time, but the document no longer keeps any of their versions (or none
  // of them could be numbered).
  struct Trimmed {};
  // The document had only `count` versions at that step, not enough for the code's number.
  struct LaterVersion {
    Natural count;
  };
  // The code fits the documents of several steps of that millisecond; their ids, in the
  // order the history lists them under that time.
  struct Ambiguous {
    std::vector<StepId> steps;
  };
  // The engine failed while reading the document.
  struct Collaboration {
    CollaborationError error;
  };
  using Variant = std::variant<NoStep, Trimmed, LaterVersion, Ambiguous, Collaboration>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> LookupError(T&& v)  // NOLINT: converts
      : v_(std::forward<T>(v)) {}

  const Variant& variant() const { return v_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The code's time as the messages name it, written by the caller in the writer's own time
  // zone: to the minute, and to the millisecond; either is "that time" when the code's time
  // has no calendar date the program can show.
  struct Times {
    std::string minute;
    std::string exact;
  };
  // The sentence shown to the writer. Counts of versions are grouped by commas
  // ("1,234 versions", "1 version"); two ambiguous steps are "Two". An engine error shows
  // its own text.
  std::string message(const Times& times) const;

 private:
  Variant v_;
};

// The step of `history` that `code` was made at and the configuration its number names, in
// `peer`'s document as it stood at that step. The steps recorded at the code's millisecond are
// tried in the order `History::steps_at_time` gives them; a step whose version the document no
// longer keeps, or whose document cannot be numbered, is passed over. `LaterVersion` carries
// the count of the last step passed over for having too few versions.
std::expected<Located, LookupError> locate(const Peer& peer, const History& history,
                                           const VersionCode& code);

}  // namespace quenna::versions::lookup
