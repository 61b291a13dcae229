/*
 * Resolves a version code in two stages: its time selects candidate steps from the history, then
 * its number is tried against the shape of the document at each of them. Exactly one fit is the
 * answer; none or several become a `LookupError`, which `message` later words for the writer. One
 * `Reading` serves all candidates and is moved from step to step, so the shape is taken from its
 * document right after each move.
 */
#include "core/versions/lookup.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/reading.hpp"

namespace quenna::versions::lookup {

namespace {

// "1 version", else the decimal count with a comma before every group of three digits from
// the right and " versions".
std::string versions_text(const Natural& count) {
  const std::string digits = count.to_decimal();
  if (digits == "1") return "1 version";
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For "1234567" commas go in before index 1 (six digits left) and index 4 (three left), giving
    // "1,234,567". The test of `i` keeps "123" from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped + " versions";
}

}  // namespace

std::string LookupError::message(const Times& times) const {
  if (is<NoStep>()) {
    return fmt::format(
        "This quenna\u2019s history has no step from {}. The file may come from another "
        "quenna, from a copy saved without its history, or from a step that has been trimmed.",
        times.minute);
  }
  if (is<Trimmed>()) {
    return fmt::format(
        "This quenna\u2019s history was trimmed, and the version of {} is no longer kept.",
        times.minute);
  }
  if (const auto* e = get_if<LaterVersion>()) {
    return fmt::format("The quenna had {} at {}, and this code names a later one.",
                       versions_text(e->count), times.minute);
  }
  if (const auto* e = get_if<Ambiguous>()) {
    // `locate` builds this error from two or more steps, so the plural wording fits.
    const std::string steps =
        e->steps.size() == 2 ? std::string("Two") : fmt::format("{}", e->steps.size());
    return fmt::format(
        "{} steps in this quenna\u2019s history share {}, and the code fits each of them.", steps,
        times.exact);
  }
  // The one alternative left. A new alternative needs its own branch above, or `std::get` throws
  // here.
  return std::get<Collaboration>(v_).error.message();
}

std::expected<Located, LookupError> locate(const Peer& peer, const History& history,
                                           const VersionCode& code) {
  const std::vector<const Step*> steps = history.steps_at_time(code.time);
  // Decided before a reading is opened, so an unknown time is reported as such even if the engine
  // would fail.
  if (steps.empty()) return std::unexpected(LookupError::NoStep{});

  auto reading = reading::Reading::of(peer);
  if (!reading) return std::unexpected(LookupError::Collaboration{std::move(reading.error())});

  std::vector<Located> kept;
  std::optional<Natural> too_few;  // the count of the last step short of versions
  for (const Step* step : steps) {
    if (auto moved = reading->at(step->version); !moved) {
      // Only an unreachable version is passed over. Another engine error ends the whole search,
      // even when an earlier step has already fitted.
      if (moved.error().is<CollaborationError::Unreachable>()) continue;
      return std::unexpected(LookupError::Collaboration{std::move(moved.error())});
    }
    auto shaped = shape::Shape::of(reading->document.root);
    if (!shaped) continue;
    auto configuration = shape::configuration_of(*shaped, code.number);
    if (!configuration) {
      // Kept in case no step fits at all. With 6 versions the numbers are 0 to 5, so a code
      // numbered 6 lands here.
      too_few = shaped->count();
      continue;
    }
    kept.push_back(Located{*step, std::move(*configuration)});
  }

  if (kept.size() == 1) return std::move(kept.front());
  if (kept.empty()) {
    // One readable step with too few versions is enough to prefer this answer to `Trimmed`.
    if (too_few) return std::unexpected(LookupError::LaterVersion{std::move(*too_few)});
    return std::unexpected(LookupError::Trimmed{});
  }
  std::vector<StepId> ids;
  ids.reserve(kept.size());
  for (const Located& located : kept) ids.push_back(located.step.id);
  return std::unexpected(LookupError::Ambiguous{std::move(ids)});
}

}  // namespace quenna::versions::lookup
