/*
 * Gives usage events their names and passes them to the application's Counting global, if there is
 * one. Both counting functions go through the same gate, which checks the writer's setting on
 * every call, so a change takes effect at the next event. Active minutes also use a remembered
 * minute, so that steady writing counts once a minute.
 */
#include "app/telemetry/counting.hpp"

#include <array>
#include <chrono>

#include "app/settings.hpp"

namespace quenna_app::telemetry::counting {

namespace {

// Position is meaning: the entry at an event's numeric value is its name. An event added in the
// middle of the enum needs its name at the same place, or every later one shifts.
constexpr std::array<std::string_view, kUsageEvents> kCounterNames = {
    "app.launched",         "writing.active_minutes",
    "document.created",     "document.opened",
    "document.imported",    "document.saved",
    "document.shared",      "document.opened_shared",
    "export.markdown",      "export.text",
    "export.word",          "export_all.markdown",
    "export_all.text",      "export_all.word",
    "export.copied",        "take.forked",
    "take.cycled",          "take.chosen",
    "take.deleted",         "take.collapsed",
    "takes.opened",         "takes.stacked",
    "takes.compared",       "takes.selected_from_code",
    "comment.added",        "comment.visited",
    "checkpoint.added",     "checkpoint.named",
    "path.continued",       "path.named",
    "pane.outline",         "pane.history",
    "pane.comments",        "pane.export_all",
    "find.opened",          "find.replaced",
    "heading.set",          "spelling.learned",
    "spelling.ignored",     "spelling.corrected",
    "spelling.toggled",     "settings.opened",
    "settings.file_opened", "update.checked",
    "update.restarted",     "feedback.emailed",
};

// The counting when the writer lets it count now.
Counting* counting_allowed(ui::App& app) {
  if (settings::current(app).telemetry == false) return nullptr;
  return counting(app);
}

}  // namespace

std::string_view name(UsageEvent event) {
  // A value outside the table gives an empty name instead of reading past the array.
  auto index = static_cast<std::size_t>(event);
  return index < kCounterNames.size() ? kCounterNames[index] : std::string_view{};
}

std::int64_t Counting::minute_now() const {
  // A supplied clock replaces the system's. Otherwise 125 seconds give minute 2, and -61 give -2,
  // where plain division would give -1.
  if (minute_clock) return minute_clock();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // Rounded down, also before the epoch.
  return seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
}

Counting* counting(ui::App& app) { return app.try_global<Counting>(); }

void count(ui::App& app, UsageEvent event) {
  Counting* counts = counting_allowed(app);
  if (counts != nullptr && counts->add) counts->add(event);
}

void count_active_minute(ui::App& app) {
  Counting* counts = counting_allowed(app);
  if (counts == nullptr) return;
  std::int64_t minute = counts->minute_now();
  // Calls at 12:00:05 and 12:00:50 count once, and one at 12:01:00 counts again. The test is for
  // equality, so a clock set back also starts a new minute.
  if (counts->last_active_minute == minute) return;
  counts->last_active_minute = minute;
  if (counts->add) counts->add(UsageEvent::WritingActiveMinutes);
}

}  // namespace quenna_app::telemetry::counting
