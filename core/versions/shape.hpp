#pragma once

// Version numbers. A version of a document is one combination of takes: one take for each
// choice point, where a choice point inside a take counts only in the combinations that
// choose that take. A `Shape` describes a node tree's choice points as a mixed-radix number:
// in a choice point, take k covers the numbers from its `offset` on (the counts of the takes
// before it summed), plus the number inside it; in a sequence, the first part is the least
// significant digit and part i has the radix of part i's count:
//
//   number = d0 + c0 * (d1 + c1 * (d2 + ...))   (di the number inside part i, ci its count)
//
// so the versions of a shape are numbered 0 to count - 1, and every number names exactly
// one configuration. A walk goes through the versions in ascending number, optionally
// leaving out some takes; the numbers it gives are always those of the full shape, so a
// version keeps its number whichever takes an export leaves out.
//
// Shapes mirror their node trees, which are capped at 512 levels where they are read; the
// recursion here is bounded by that.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/natural.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::versions::shape {

// Choice point id -> id of its chosen take. A choice point without an entry shows its first
// take.
using Configuration = absl::flat_hash_map<Ulid, Ulid>;
// Ids of takes left out of a count or a walk.
using LeftOut = absl::flat_hash_set<Ulid>;

// Why a tree could not be numbered, or a number has no version. `message()` gives the fixed
// sentence.
class NumberingError {
 public:
  // `number` is at least `count`, the number of versions there are.
  struct NoSuchVersion {
    Natural number;
    Natural count;
    friend bool operator==(const NoSuchVersion&, const NoSuchVersion&) = default;
  };
  // The configuration chooses, for choice point `alt`, a take `take` it does not have.
  struct NoTake {
    Ulid alt;
    Ulid take;
    friend bool operator==(const NoTake&, const NoTake&) = default;
  };
  // Choice point `alt` has no takes, so no version can show it.
  struct NoTakes {
    Ulid alt;
    friend bool operator==(const NoTakes&, const NoTakes&) = default;
  };
  using Variant = std::variant<NoSuchVersion, NoTake, NoTakes>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> NumberingError(T&& v)  // NOLINT: converts
      : v_(std::forward<T>(v)) {}

  const Variant& variant() const { return v_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // "there is no version {number in lower-case hexadecimal}: the quenna has {count in
  // decimal} versions", "choice point {alt} has no take {take}", "choice point {alt} has no
  // takes" (ids as their 26-character text).
  std::string message() const;

  friend bool operator==(const NumberingError&, const NumberingError&) = default;

 private:
  Variant v_;
};

struct Take;

// The choice points of a node tree, as the digits of a mixed-radix number.
class Shape {
 public:
  // The choice-point-holding children of a sequence (or nothing, for a run, a marker or a
  // sequence without choice points), in child order; `count` is the product of their
  // counts, 1 for no parts.
  struct Sequence {
    Natural count = 1;
    std::vector<Shape> parts;
  };
  // A choice point: one take per child of the alt `alt`, in child order; `count` is the sum
  // of the takes' counts.
  struct ChoicePoint {
    Natural count;
    Ulid alt;
    std::vector<Take> takes;
  };
  using Variant = std::variant<Sequence, ChoicePoint>;

  // Out of line: `Take` is complete only below.
  Shape(Sequence sequence);   // NOLINT: converts
  Shape(ChoicePoint choice);  // NOLINT: converts

  // The shape of `node`, or `NoTakes` for the first alt without children met in document
  // order.
  static std::expected<Shape, NumberingError> of(const node::Node& node);

  // The number of versions.
  const Natural& count() const;

  // The number of `configuration`'s version. A choice point without an entry counts as its
  // first take; an entry naming a take the choice point does not have gives `NoTake`.
  // Entries for choice points outside the shape are ignored.
  std::expected<Natural, NumberingError> number(const Configuration& configuration) const;

  // Records in `configuration` the take each choice point of version `number` shows.
  // `number` should be below `count()`; a larger one configures some version without
  // failing.
  void configure(const Natural& number, Configuration& configuration) const;

  // The number of versions that use none of the takes in `left_out`.
  Natural count_without(const LeftOut& left_out) const;

  const Variant& variant() const { return v_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

 private:
  Variant v_;
};

// One take of a choice point: the child `take`, its shape, and the first number it covers
// within the choice point (the counts of the takes before it summed; 0 for the first).
struct Take {
  Ulid take;
  Shape shape;
  Natural offset;
};

// A new configuration for version `number` of `shape`, or `NoSuchVersion` when `number` is
// not below the shape's count.
std::expected<Configuration, NumberingError> configuration_of(const Shape& shape,
                                                              const Natural& number);

// A place in a walk over a shape: for a choice point, the chosen take and the place inside
// it; for a sequence, one place per part. A position belongs to the shape it was made from;
// using it with another shape stops the program.
class Position {
 public:
  struct Choice {
    std::size_t index = 0;  // of the chosen take in the choice point's `takes`
    std::unique_ptr<Position> inner;
  };
  struct Sequence {
    std::vector<Position> parts;
  };
  using Variant = std::variant<Choice, Sequence>;

  Position(Choice choice) : v_(std::move(choice)) {}        // NOLINT: converts
  Position(Sequence sequence) : v_(std::move(sequence)) {}  // NOLINT: converts

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

 private:
  Variant v_;
};

namespace walk {

// The position of the lowest-numbered version that uses no take in `left_out`, or none
// when every version uses one.
std::optional<Position> first(const Shape& shape, const LeftOut& left_out);

// The version number of `position` in the full shape.
Natural number(const Shape& shape, const Position& position);

// Records in `configuration` the take each choice point shows at `position`.
void configure(const Shape& shape, const Position& position, Configuration& configuration);

// Moves `position` to the next higher-numbered version that uses no take in `left_out`;
// false when there is none (the position is then not meaningful to advance further).
bool advance(const Shape& shape, Position& position, const LeftOut& left_out);

}  // namespace walk

// The versions of `shape` that use no take in `left_out`, one at a time in ascending
// number. The walk borrows `shape`, which must outlive it, and keeps only its current
// position.
struct Walk {
  // A walk from the first version (`walk::first` of the shape and the same set).
  Walk(const Shape& shape, LeftOut left_out);

  // The next version's number (in the full shape) and a new configuration for it, or none
  // at the end.
  std::optional<std::pair<Natural, Configuration>> next();

  std::optional<Position> position;  // the version `next` gives; none once ended
  const Shape* shape;
  LeftOut left_out;
};

}  // namespace quenna::versions::shape
