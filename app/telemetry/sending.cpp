/*
 * Sets up usage counting at start, then sends finished days from coroutines. set_up loads one
 * tally and shares it between two globals: Counting adds to it, Reporting sends from it. The daily
 * task marks in_flight and spawns a sending run, which loops over next_report, a blocking delivery
 * on the background executor, and take_the_outcome. The steps look the globals up afresh through
 * the app, so telemetry switched off during a request stops the run before the next report.
 */
#include "app/telemetry/sending.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/platform/host.hpp"
#include "app/settings.hpp"
#include "app/telemetry/counting.hpp"
#include "app/telemetry/log.hpp"
#include "app/typeface.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"

namespace quenna_app::telemetry::sending {
namespace {

bool switched_off(ui::App& app) { return settings::current(app).telemetry == false; }

// The reporting when it may send now.
Reporting* sendable(ui::App& app) {
  if (switched_off(app)) return nullptr;
  Reporting* reporting = app.try_global<Reporting>();
  if (reporting == nullptr || !reporting->server || !reporting->tally) return nullptr;
  return reporting;
}

void heard_the_settings(ui::App& app) {
  Reporting* reporting = app.try_global<Reporting>();
  if (reporting == nullptr) return;
  const bool off = switched_off(app);
  // Acts only on the change from on to off, which enabled remembers; other settings changed while
  // telemetry is off cause no further reset and file write.
  if (off && reporting->enabled) {
    reporting->tally->reset();
    // The counted minute went with the tally; without this, writing in the same minute after
    // switching back on would go uncounted.
    if (counting::Counting* counts = counting::counting(app)) counts->last_active_minute.reset();
  }
  reporting->enabled = !off;
}

// Steps 1 to 4 of a run: the next report, or none when the run stops.
std::optional<Next> next_report(ui::App& app) {
  Reporting* reporting = sendable(app);
  if (reporting == nullptr) return std::nullopt;
  tally::Tally& tally = *reporting->tally;
  std::vector<tally::FinishedDay> finished = tally.finished_days(tally.clock());
  if (finished.empty()) return std::nullopt;
  const report::Setup setup = reporting->setup ? reporting->setup(app) : report::Setup{};
  const tally::FinishedDay& oldest = finished.front();
  // The id follows the reported day, not today: the report of 2026-01-31 sent on 2026-02-01
  // carries January's id.
  const std::string month = month_key(oldest.day);
  auto cohort = tally.cohorts.find(month);
  if (cohort == tally.cohorts.end()) {
    cohort = tally.cohorts.emplace(month, uuid::random_v4()).first;
    // Saved before the request goes out, so that a retry after a restart sends the same id for the
    // month.
    tally.save();
  }
  return Next{oldest.day, report::body(oldest, cohort->second, setup), *reporting->server};
}

// Steps 5 to 9 after the delivery: whether the run goes on.
bool take_the_outcome(ui::App& app, const Next& next, const report::Delivery& delivery) {
  // The setting is not asked here: a report already on its way is still settled when telemetry was
  // switched off meanwhile.
  Reporting* reporting = app.try_global<Reporting>();
  if (reporting == nullptr || !reporting->tally) return false;
  if (delivery.line && reporting->err) reporting->err(*delivery.line);
  tally::Tally& tally = *reporting->tally;
  switch (delivery.outcome) {
    case report::Outcome::Sent:
      if (reporting->log) log::append(*reporting->log, next.bytes, tally.clock());
      break;
    case report::Outcome::Refused:
      if (reporting->err) {
        reporting->err(
            fmt::format("telemetry: Vindle refused the report of {}; it is not sent again\n",
                        day_text(next.day)));
      }
      break;
    case report::Outcome::Failed:
      return false;
  }
  // Reached for sent and refused reports. The loop moves on only because the oldest day leaves
  // here; after a failure the day stays stored. Erasing a day that a reset already removed does
  // nothing.
  tally.days.erase(next.day);
  tally.save();
  return true;
}

// Step 1 of the daily task; answers how long to wait.
std::chrono::nanoseconds start_a_run(ui::App& app) {
  Reporting* reporting = sendable(app);
  if (reporting != nullptr && !reporting->in_flight) {
    // Gives today an entry even without counts, so a day on which the program merely ran is
    // reported too.
    reporting->tally->add_today();
    reporting->in_flight = true;
    app.spawn([](ui::AsyncApp async) { return send_finished_days(std::move(async)); }).detach();
  }
  // Looked up again, as sendable also gives null while telemetry is off; the task keeps its
  // schedule for when it is switched back on.
  reporting = app.try_global<Reporting>();
  const auto now = reporting != nullptr && reporting->wall_clock ? reporting->wall_clock()
                                                                 : std::chrono::system_clock::now();
  return until_next_run(now);
}

ui::Task<void> run_daily(ui::AsyncApp async) {
  while (true) {
    auto wait = async.update([](ui::App& app) { return start_a_run(app); });
    if (!wait) co_return;
    co_await async.timer(std::chrono::duration_cast<ui::Duration>(*wait));
  }
}

ui::Task<void> run_sending(ui::AsyncApp async) {
  while (true) {
    auto next = async.update([](ui::App& app) { return next_report(app); });
    if (!next || !*next) break;
    auto pool = async.update([](ui::App& app) { return &app.background(); });
    if (!pool) co_return;
    // Copies both texts, since the closure runs on the background executor; next itself stays for
    // take_the_outcome.
    auto deliver = [server = (*next)->server, bytes = (*next)->bytes] {
      return report::deliver(server, bytes);
    };
    report::Delivery delivery = co_await (*pool)->run(std::move(deliver));
    auto go_on =
        async.update([&](ui::App& app) { return take_the_outcome(app, **next, delivery); });
    if (!go_on || !*go_on) break;
  }
  (void)async.update([](ui::App& app) {
    // Every break above comes here, a failed delivery included; with the flag left set,
    // start_a_run would start no further run.
    if (Reporting* reporting = app.try_global<Reporting>()) reporting->in_flight = false;
  });
}

}  // namespace

std::chrono::nanoseconds until_next_run(std::chrono::system_clock::time_point now) {
  // Counts from the start of now's UTC date: at 18:30:00 the wait is 5 hours 31 minutes.
  const auto today = std::chrono::floor<std::chrono::days>(now);
  const auto next = today + std::chrono::days(1) + std::chrono::minutes(1);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
}

report::Setup platform_setup(ui::App& app) {
  report::Setup setup;
  setup.os_version = platform::host::os_version();
  setup.locale = report::environment_locale();
  for (const ui::WindowHandle& handle : ui::window_handles(app)) {
    if (ui::Window* window = ui::find_window(app, handle)) {
      setup.scale = window->scale_factor();
      break;
    }
  }
  setup.appearance = settings::current(app).appearance;
  setup.face = typeface::quenna::typography(app).family;
  return setup;
}

// The coroutines live in the anonymous namespace: their frames hold lambdas, which have no
// linkage of their own.
ui::Task<void> daily(ui::AsyncApp async) { return run_daily(std::move(async)); }

ui::Task<void> send_finished_days(ui::AsyncApp async) { return run_sending(std::move(async)); }

void set_up(ui::App& app, SetUp given) {
  if (!given.data_directory) return;
  // Must precede the load below, which calls the clock at once to drop old days.
  if (!given.clock) given.clock = utc_clock();
  if (!given.setup) given.setup = platform_setup;
  if (!given.wall_clock) given.wall_clock = [] { return std::chrono::system_clock::now(); };
  auto tally = std::make_shared<tally::Tally>(
      tally::load(*given.data_directory / "telemetry.json", given.clock));
  const bool off = switched_off(app);
  // reset writes the file, so an already empty tally is left alone.
  if (off && (!tally->days.empty() || !tally->cohorts.empty())) tally->reset();

  app.observe_global<settings::Store>(heard_the_settings).detach();

  counting::Counting counts;
  counts.minute_clock = std::move(given.minute_clock);
  // The closure shares ownership of the tally with Reporting, so both work on one object.
  counts.add = [tally](counting::UsageEvent event) { tally->add(event); };
  app.set_global(std::move(counts));

  Reporting reporting;
  reporting.tally = tally;
  reporting.enabled = !off;
  reporting.wall_clock = std::move(given.wall_clock);
  reporting.setup = std::move(given.setup);
  reporting.err = std::move(given.err);
  app.set_global(std::move(reporting));

  counting::count(app, counting::UsageEvent::AppLaunched);

  // The local reporting was moved into the app, so the rest is set on the stored one. Server and
  // log come before the spawn: a first run without a server would send nothing and leave the days
  // until the next daily run.
  Reporting& kept = app.global<Reporting>();
  kept.server = std::move(given.server);
  kept.log = *given.data_directory / "telemetry.log";
  kept.daily = app.spawn([](ui::AsyncApp async) { return daily(std::move(async)); });
}

}  // namespace quenna_app::telemetry::sending
