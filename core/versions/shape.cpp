/*
 * Numbers the versions of a node tree and turns numbers back into configurations. `Shape::of`
 * works out counts and offsets from the leaves up, and the rest relies on them: `Shape::number`
 * encodes a configuration, `Shape::configure` decodes a number, and `Walk` moves a `Position`
 * along with `walk::first` and `walk::advance`. All of these must agree that a sequence's first
 * part is the least significant digit; changing the order in one would make numbers name different
 * versions.
 */
#include "core/versions/shape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "zorl-common/die.hpp"

namespace quenna::versions::shape {

namespace {

// Texts for broken internal rules, which stop the program instead of coming back as a
// `NumberingError`.
constexpr const char* kPositionMismatch = "a position is built from the shape it walks";
constexpr const char* kCarriedDigitHasFirst = "a digit that had a version has a first";

const Take& take_at(const Shape::ChoicePoint& choice, std::size_t index) {
  if (index >= choice.takes.size()) zorl_common::die(kPositionMismatch);
  return choice.takes[index];
}

}  // namespace

std::string NumberingError::message() const {
  if (const auto* e = get_if<NoSuchVersion>()) {
    return fmt::format("there is no version {}: the quenna has {} versions", e->number.to_hex(),
                       e->count.to_decimal());
  }
  if (const auto* e = get_if<NoTake>()) {
    return fmt::format("choice point {} has no take {}", e->alt, e->take);
  }
  return fmt::format("choice point {} has no takes", std::get<NoTakes>(v_).alt);
}

Shape::Shape(Sequence sequence) : v_(std::move(sequence)) {}

Shape::Shape(ChoicePoint choice) : v_(std::move(choice)) {}

std::expected<Shape, NumberingError> Shape::of(const node::Node& node) {
  if (const auto* alt = node.get_if<node::Alt>()) {
    if (alt->children.empty()) return std::unexpected(NumberingError::NoTakes{alt->id});
    ChoicePoint choice{Natural(0), alt->id, {}};
    choice.takes.reserve(alt->children.size());
    for (const node::Node& child : alt->children) {
      auto shape = of(child);
      if (!shape) return std::unexpected(std::move(shape.error()));
      // Copied before the take's own count is added, so it is the sum of the takes before it:
      // takes with 1, 3 and 2 versions get offsets 0, 1 and 4, and the choice point's count ends
      // at 6.
      Natural offset = choice.count;
      choice.count += shape->count();
      choice.takes.push_back(Take{child.id(), std::move(*shape), std::move(offset)});
    }
    return Shape(std::move(choice));
  }
  Sequence sequence;
  // Runs and markers have no children, so they come out as the empty sequence.
  for (const node::Node& child : node.children()) {
    auto shape = of(child);
    if (!shape) return std::unexpected(std::move(shape.error()));
    const auto* inner = shape->get_if<Sequence>();
    // An empty sequence has one version, so its digit would be 0 and its radix 1; dropping it
    // changes no number and keeps the shape small.
    if (inner && inner->parts.empty()) continue;
    // The count has to be read before the shape is moved away on the next line.
    sequence.count *= shape->count();
    sequence.parts.push_back(std::move(*shape));
  }
  return Shape(std::move(sequence));
}

const Natural& Shape::count() const {
  return std::visit([](const auto& s) -> const Natural& { return s.count; }, v_);
}

std::expected<Natural, NumberingError> Shape::number(const Configuration& configuration) const {
  if (const auto* choice = get_if<ChoicePoint>()) {
    // The default for a choice point without an entry. It is null only for a choice point built
    // without takes, which `of` refuses to make.
    const Take* chosen = choice->takes.empty() ? nullptr : &choice->takes.front();
    if (auto entry = configuration.find(choice->alt); entry != configuration.end()) {
      auto found = std::find_if(choice->takes.begin(), choice->takes.end(),
                                [&](const Take& t) { return t.take == entry->second; });
      if (found == choice->takes.end()) {
        return std::unexpected(NumberingError::NoTake{choice->alt, entry->second});
      }
      chosen = &*found;
    }
    if (!chosen) return std::unexpected(NumberingError::NoTakes{choice->alt});
    // Only the chosen take is entered, so a wrong entry for a choice point inside another take
    // goes unnoticed.
    auto inner = chosen->shape.number(configuration);
    if (!inner) return inner;
    return chosen->offset + *inner;
  }
  const auto& sequence = std::get<Sequence>(v_);
  Natural acc(0);
  // Works from the most significant part down, multiplying before adding. Parts with counts 2 and
  // 3 and digits 1 and 2 give 2 first, then 2 * 2 + 1 = 5.
  for (auto part = sequence.parts.rbegin(); part != sequence.parts.rend(); ++part) {
    auto digit = part->number(configuration);
    if (!digit) return digit;
    acc *= part->count();
    acc += *digit;
  }
  return acc;
}

void Shape::configure(const Natural& number, Configuration& configuration) const {
  if (const auto* choice = get_if<ChoicePoint>()) {
    // Offsets ascend from 0: the take is the last one starting at or below the number.
    auto after = std::upper_bound(choice->takes.begin(), choice->takes.end(), number,
                                  [](const Natural& n, const Take& t) { return n < t.offset; });
    if (after == choice->takes.begin()) zorl_common::die("a shaped choice point has takes");
    // With offsets 0, 1 and 4, number 3 stops the search at offset 4, so the take at offset 1 is
    // chosen and 2 is left as the number inside it.
    const Take& take = *std::prev(after);
    // Choice points inside the other takes get no entry, and entries already in the map for them
    // stay as they were.
    configuration[choice->alt] = take.take;
    take.shape.configure(number - take.offset, configuration);
    return;
  }
  Natural rest = number;
  for (const Shape& part : std::get<Sequence>(v_).parts) {
    // Guards the division below against a zero divisor.
    if (part.count().is_zero()) zorl_common::die("a shaped part has a version");
    // Undoes the encoding from the least significant part up: 5 over counts 2 and 3 gives digit 1
    // with 2 left, then digit 2 with 0 left. A quotient remaining after the last part is dropped.
    auto [quotient, digit] = Natural::div_mod(rest, part.count());
    part.configure(digit, configuration);
    rest = std::move(quotient);
  }
}

Natural Shape::count_without(const LeftOut& left_out) const {
  if (const auto* choice = get_if<ChoicePoint>()) {
    Natural sum(0);
    for (const Take& take : choice->takes) {
      // With takes of 1, 3 and 2 versions, leaving out the second gives 3. Ids inside a take that
      // is itself left out make no further difference.
      if (!left_out.contains(take.take)) sum += take.shape.count_without(left_out);
    }
    return sum;
  }
  // Starts at 1 because a sequence without parts still has one version. A part with every take
  // left out contributes 0 and so brings the whole product to 0.
  Natural product(1);
  for (const Shape& part : std::get<Sequence>(v_).parts) {
    product *= part.count_without(left_out);
  }
  return product;
}

std::expected<Configuration, NumberingError> configuration_of(const Shape& shape,
                                                              const Natural& number) {
  // `configure` does not reject a number that is too large, so the range is checked here first.
  if (number >= shape.count()) {
    return std::unexpected(NumberingError::NoSuchVersion{number, shape.count()});
  }
  Configuration configuration;
  shape.configure(number, configuration);
  return configuration;
}

namespace walk {

std::optional<Position> first(const Shape& shape, const LeftOut& left_out) {
  if (const auto* choice = shape.get_if<Shape::ChoicePoint>()) {
    for (std::size_t i = 0; i < choice->takes.size(); ++i) {
      const Take& take = choice->takes[i];
      if (left_out.contains(take.take)) continue;
      // A take that is allowed itself but has no version left inside is passed over as well. Since
      // offsets ascend, the first take that succeeds holds the lowest number.
      if (auto inner = first(take.shape, left_out)) {
        return Position(Position::Choice{i, std::make_unique<Position>(std::move(*inner))});
      }
    }
    return std::nullopt;
  }
  const auto& sequence = std::get<Shape::Sequence>(shape.variant());
  Position::Sequence out;
  out.parts.reserve(sequence.parts.size());
  for (const Shape& part : sequence.parts) {
    auto inner = first(part, left_out);
    // Every part must show something, so one part without an allowed version leaves the whole
    // sequence without any.
    if (!inner) return std::nullopt;
    out.parts.push_back(std::move(*inner));
  }
  return Position(std::move(out));
}

namespace {

// The shape and position of a sequence, checked to belong together.
const Position::Sequence& sequence_position(const Shape::Sequence& sequence,
                                            const Position& position) {
  const auto* parts = std::get_if<Position::Sequence>(&position.variant());
  if (!parts || parts->parts.size() != sequence.parts.size()) zorl_common::die(kPositionMismatch);
  return *parts;
}

const Position::Choice& choice_position(const Position& position) {
  const auto* chosen = std::get_if<Position::Choice>(&position.variant());
  // Also catches a choice whose `inner` was moved away, before it is dereferenced.
  if (!chosen || !chosen->inner) zorl_common::die(kPositionMismatch);
  return *chosen;
}

}  // namespace

// Same arithmetic as `Shape::number`, but the takes come from the position's indices, so no
// configuration lookup can fail.
Natural number(const Shape& shape, const Position& position) {
  if (const auto* choice = shape.get_if<Shape::ChoicePoint>()) {
    const auto& chosen = choice_position(position);
    const Take& take = take_at(*choice, chosen.index);
    return take.offset + number(take.shape, *chosen.inner);
  }
  const auto& sequence = std::get<Shape::Sequence>(shape.variant());
  const auto& parts = sequence_position(sequence, position);
  Natural acc(0);
  // Compares before decrementing, so the body runs from the last index down to 0 and an empty
  // sequence is skipped.
  for (std::size_t i = sequence.parts.size(); i-- > 0;) {
    acc *= sequence.parts[i].count();
    acc += number(sequence.parts[i], parts.parts[i]);
  }
  return acc;
}

void configure(const Shape& shape, const Position& position, Configuration& configuration) {
  if (const auto* choice = shape.get_if<Shape::ChoicePoint>()) {
    const auto& chosen = choice_position(position);
    const Take& take = take_at(*choice, chosen.index);
    configuration[choice->alt] = take.take;
    configure(take.shape, *chosen.inner, configuration);
    return;
  }
  const auto& sequence = std::get<Shape::Sequence>(shape.variant());
  const auto& parts = sequence_position(sequence, position);
  for (std::size_t i = 0; i < sequence.parts.size(); ++i) {
    configure(sequence.parts[i], parts.parts[i], configuration);
  }
}

bool advance(const Shape& shape, Position& position, const LeftOut& left_out) {
  if (const auto* choice = shape.get_if<Shape::ChoicePoint>()) {
    // Called for its check alone; the reference it returns is const, so the changeable one is
    // fetched on the next line.
    choice_position(position);
    auto& chosen = std::get<Position::Choice>(position.variant());
    // The numbers inside a take are contiguous, so the next one lies in the current take until
    // that runs out; only then are later takes tried.
    if (advance(take_at(*choice, chosen.index).shape, *chosen.inner, left_out)) return true;
    for (std::size_t i = chosen.index + 1; i < choice->takes.size(); ++i) {
      const Take& take = choice->takes[i];
      if (left_out.contains(take.take)) continue;
      if (auto inner = first(take.shape, left_out)) {
        // Changed together with `inner`, and only once a usable take is found, because the index
        // says which take's shape the inner position belongs to.
        chosen.index = i;
        *chosen.inner = std::move(*inner);
        return true;
      }
    }
    return false;
  }
  const auto& sequence = std::get<Shape::Sequence>(shape.variant());
  sequence_position(sequence, position);
  auto& parts = std::get<Position::Sequence>(position.variant()).parts;
  // Counting up: the first part is the least significant digit, so it moves first, and a
  // digit that runs out goes back to its first value and carries into the next.
  for (std::size_t i = 0; i < sequence.parts.size(); ++i) {
    if (advance(sequence.parts[i], parts[i], left_out)) return true;
    // The reset honours `left_out`, so the digit returns to its lowest allowed value, which need
    // not be 0. With counts 2 and 3 and nothing left out, digits (1, 0) become (0, 1), which is
    // number 1 going to 2.
    auto reset = first(sequence.parts[i], left_out);
    // The part had a position under this set, so it has a first one too. This holds only while the
    // same `left_out` is passed to `first` and to each `advance`.
    if (!reset) zorl_common::die(kCarriedDigitHasFirst);
    parts[i] = std::move(*reset);
  }
  // Every digit has carried, so the parts are back at their first values and advancing again would
  // start over. A sequence without parts comes straight here, having just one version.
  return false;
}

}  // namespace walk

// Members are initialised in the order they are declared, so `position` is computed from `left`
// before `left` is moved into `left_out`. Declaring `left_out` ahead of `position` would make
// `first` read a moved-from set.
Walk::Walk(const Shape& walked, LeftOut left)
    : position(walk::first(walked, left)), shape(&walked), left_out(std::move(left)) {}

std::optional<std::pair<Natural, Configuration>> Walk::next() {
  if (!position) return std::nullopt;
  Position current = std::move(*position);
  // A moved-from optional still holds a value, so it is cleared by hand; it is filled again only
  // if there is a further version, which makes later calls return none.
  position.reset();
  Natural n = walk::number(*shape, current);
  Configuration configuration;
  walk::configure(*shape, current, configuration);
  // Comes after the number and configuration are taken, because it changes `current` in place.
  if (walk::advance(*shape, current, left_out)) position = std::move(current);
  return std::pair{std::move(n), std::move(configuration)};
}

}  // namespace quenna::versions::shape
