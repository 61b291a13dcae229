#pragma once

// One day's usage report and its delivery. The report is compact JSON (no white space) with
// these members in order: "schema" (1), "cohort_id", "day" ("%Y-%m-%d"), "version",
// "target", "channel", "os_version", "locale", "scale" (1 to 3), "appearance" ("system",
// "light" or "dark"), "face" ("DejaVu Sans Mono", "Berkeley Mono" or "other") and "counts"
// (counter name → count, names in byte order).

#include <optional>
#include <string>
#include <string_view>

#include "app/appearance.hpp"
#include "app/telemetry/tally.hpp"
#include "app/uuid.hpp"

namespace quenna_app::telemetry::report {

// The installation's setup, as the report tells it.
struct Setup {
  // The operating system's version; empty when unknown.
  std::string os_version;
  // The locale text of the environment ("en_US.UTF-8"); none when unset.
  std::optional<std::string> locale;
  // The display scale factor of the first window; 1 without one.
  double scale = 1.0;
  std::optional<appearance::Preference> appearance;
  // The document face's family.
  std::string face;
};

// The locale of the environment: LC_ALL, LC_MESSAGES or LANG, the first set and not empty.
std::optional<std::string> environment_locale();

// The locale as the report tells it: "en-US", "pt", "es-419", or "unknown".
std::string normalised_locale(std::optional<std::string_view> locale);
// The scale as a whole number from 1 to 3, halves rounded away from zero; 1 for NaN.
int whole_scale(double factor);
// "DejaVu Sans Mono" and "Berkeley Mono" as they are; "other" for any other family.
std::string_view face_name(std::string_view family);

// The report of `day` in `cohort`'s month, as sent.
std::string body(const tally::FinishedDay& day, const uuid::Uuid& cohort, const Setup& setup);

// The result of one delivery.
enum class Outcome : std::uint8_t { Sent = 0, Refused = 1, Failed = 2 };

struct Delivery {
  Outcome outcome = Outcome::Failed;
  // The line to print on standard error (with its line feed), when the delivery failed.
  std::optional<std::string> line;
};

// POSTs `report` to `server` + "/api/telemetry/quenna": 204 is `Sent`, 400 `Refused`, any
// other status or a failure before one `Failed`. Blocks: call on the background executor.
Delivery deliver(std::string_view server, const std::string& report);

}  // namespace quenna_app::telemetry::report
