/*
 * Runs the update check as a chain of states held in one `Updater` entity. `start` decides whether
 * this run may check at all, creates the entity and its globals, and may begin the first check;
 * `Updater::ask` begins each check by spawning the `check` coroutine. That coroutine sends each
 * blocking step to the background pool and returns to the entity between steps to record the
 * outcome, so status changes happen inside entity updates. `set` and `changed` pass them on to
 * observers and windows.
 */
#include "app/updates.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "app/feedback.hpp"
#include "app/platform/host.hpp"
#include "app/updates/build.hpp"
#include "app/updates/staging.hpp"
#include "ui/windows.hpp"

namespace quenna_app::updates {
namespace {

// The line a failed step prints.
std::string failure_line(Step step, std::string_view message) {
  return fmt::format("updates: {} failed: {}\n", text(step), message);
}

// An empty function drops the line, so callers need not test for one.
void print(const std::function<void(std::string_view)>& to, std::string_view line) {
  if (to) to(line);
}

// Tells the updater's observers and repaints every window: the status bars draw the notice
// without watching the updater.
void changed(ui::Context<Updater>& cx) {
  cx.notify();
  for (const ui::WindowHandle& handle : ui::window_handles(cx.app())) {
    if (ui::Window* window = ui::find_window(cx.app(), handle)) window->refresh();
  }
}

// The check task: the request, then the download and the installation of an offer.
ui::Task<void> check(ui::WeakEntity<Updater> weak, ui::AsyncApp async, request::Question question,
                     telemetry::Date today, Settings settings, Steps steps) {
  auto pool = async.update([](ui::App& app) { return &app.background(); });
  if (!pool) co_return;

  // The closure owns copies of the step and its input, so the background work touches nothing in
  // the `Updater`. The two later steps do the same.
  auto asking = [ask = steps.ask, question] { return ask(question); };
  auto answer = co_await (*pool)->run(std::move(asking));
  std::optional<request::Offer> offer;
  auto checked = async.update(weak, [&](Updater& updater, ui::Context<Updater>& cx) {
    if (!answer) {
      const std::string message = answer.error().message();
      print(updater.steps.err, failure_line(Step::Check, message));
      updater.set(Failed{Step::Check, std::nullopt, message}, cx);
      return false;
    }
    // Recorded once the server has answered, with or without an offer. A download that fails
    // afterwards is therefore not retried by another start on the same day, only when the writer
    // asks. `today` is the day the check began, even if midnight has passed since.
    updater.record.last_check = telemetry::day_text(today);
    updater.record.save();
    offer = std::move(*answer);
    if (!offer) {
      updater.set(UpToDate{}, cx);
      // Read when the answer arrives, so a silent check that the writer joined midway also shows
      // its notice. The timer clears `asked` alone; the status stays `UpToDate`.
      if (updater.asked) {
        const ui::Duration delay = updater.steps.notice;
        updater.notice_timer =
            cx.spawn([delay](ui::WeakEntity<Updater> held, ui::AsyncApp later) -> ui::Task<void> {
              co_await later.timer(delay);
              (void)later.update(held, [](Updater& u, ui::Context<Updater>& c) {
                u.asked = false;
                changed(c);
              });
            });
      }
      return false;
    }
    updater.set(Downloading{offer->version}, cx);
    return true;
  });
  // Ends the task when the update could not reach the entity, or when the lambda returned false
  // because the check failed or found nothing newer.
  if (!checked || !*checked) co_return;

  auto downloading = [download = steps.download, fetched = *offer, settings] {
    return download(fetched, settings);
  };
  auto file = co_await (*pool)->run(std::move(downloading));
  auto downloaded = async.update(weak, [&](Updater& updater, ui::Context<Updater>& cx) {
    if (!file) {
      print(updater.steps.err, failure_line(Step::Download, file.error()));
      updater.set(Failed{Step::Download, offer->version, file.error()}, cx);
      return false;
    }
    updater.set(Installing{offer->version}, cx);
    return true;
  });
  if (!downloaded || !*downloaded) co_return;

  auto installing = [install = steps.install, verified = *file, settings] {
    return install(verified, settings);
  };
  auto installed = co_await (*pool)->run(std::move(installing));
  (void)async.update(weak, [&](Updater& updater, ui::Context<Updater>& cx) {
    if (!installed) {
      print(updater.steps.err, failure_line(Step::Install, installed.error()));
      updater.set(Failed{Step::Install, offer->version, installed.error()}, cx);
      return;
    }
    updater.set(Ready{offer->required, offer->version, *installed}, cx);
  });
}

}  // namespace

std::string_view text(Step step) {
  switch (step) {
    case Step::Check:
      return "Check";
    case Step::Download:
      return "Download";
    case Step::Install:
      return "Install";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new step is not handled.
  return {};
}

Steps Steps::real() {
  Steps steps;
  // `err` stays empty here; `start` fills it in.
  steps.ask = request::ask;
  steps.download = [](const request::Offer& offer, const Settings& settings) {
    return staging::download_and_verify(
        offer, staging::engine(settings.install_root, settings.public_key));
  };
  steps.install = [](const std::filesystem::path& file, const Settings& settings) {
    return staging::install(file, staging::engine(settings.install_root, settings.public_key));
  };
  steps.os_version = []() -> std::optional<std::string> { return platform::host::os_version(); };
  return steps;
}

void Updater::ask(telemetry::Date today, bool asked_now, ui::Context<Updater>& cx) {
  const bool busy =
      std::holds_alternative<Checking>(status) || std::holds_alternative<Downloading>(status) ||
      std::holds_alternative<Installing>(status) || std::holds_alternative<Ready>(status);
  if (busy) {
    // A busy checker can turn a silent check into an asked one but never the reverse. `Ready`
    // counts as busy, so an installed update waiting for its restart is not replaced by a new
    // check.
    if (asked_now && !asked) {
      asked = true;
      changed(cx);
    }
    return;
  }
  // Both lines come before the status change, so the repaint sees the new `asked`. An old notice
  // timer left running would clear `asked` in the middle of this check.
  asked = asked_now;
  notice_timer.reset();
  set(Checking{}, cx);
  request::Question question;
  question.server = settings.server;
  question.version = settings.version;
  question.target = settings.target;
  question.channel = settings.channel;
  question.os_version = steps.os_version ? steps.os_version() : std::nullopt;
  question.install_id = record.install_id;
  // `check` takes its arguments by value, so they live in the coroutine while it is suspended. The
  // handle must be kept, since dropping it cancels the check.
  check_task = cx.spawn([question, today, settings = settings, steps = steps](
                            ui::WeakEntity<Updater> weak, ui::AsyncApp async) {
    return check(std::move(weak), std::move(async), question, today, settings, steps);
  });
}

void Updater::set(Status next, ui::Context<Updater>& cx) {
  if (next == status) return;
  status = std::move(next);
  changed(cx);
}

// Hides the notice only: the status is kept and a check under way carries on.
void Updater::dismiss(ui::Context<Updater>& cx) {
  if (!asked) return;
  asked = false;
  notice_timer.reset();
  changed(cx);
}

std::optional<ui::Entity<Updater>> updater(ui::App& app) {
  const Checker* checker = app.try_global<Checker>();
  if (checker == nullptr || !checker->updater) return std::nullopt;
  return checker->updater;
}

telemetry::Date local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 100 and 0 mean January 2000.
  return telemetry::Date{std::chrono::year(local.tm_year + 1900),
                         std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                         std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

bool can_replace(const std::filesystem::path& prefix) {
  for (const std::filesystem::path& folder :
       {prefix / "bin", prefix / "share", prefix / "share" / "quenna"}) {
    // Adding or replacing entries in a folder takes both write and search permission. A folder
    // that does not exist fails the test too.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  }
  return true;
}

// Each refusal returns before a global is set, so `updater` then gives none and no handler is
// installed.
void start(ui::App& app, Start given) {
  if (given.scripted) {
    print(given.out, "updates: none, a scripted run never checks\n");
    return;
  }
  if (!given.install_root) {
    print(given.err, "updates: not running from an installed app, so not checking\n");
    return;
  }
  const std::string key = staging::key_line(given.key_text);
  if (key.empty() || !given.server) {
    print(given.err, "updates: this build has no release server or key, so not checking\n");
    return;
  }
  if (!can_replace(*given.install_root)) {
    print(given.err, "updates: the installed app is not writable here, so not checking\n");
    return;
  }
  if (!given.today) given.today = local_today;
  if (!given.steps.err) given.steps.err = given.err;

  Updater made;
  made.settings.server = *given.server;
  made.settings.target = std::string(build::target());
  made.settings.channel = std::string(build::kChannel);
  made.settings.install_root = *given.install_root;
  made.settings.public_key = key;
  made.settings.version = *request::parse_version(build::kVersion);
  std::optional<std::filesystem::path> path;
  if (given.data_directory) path = *given.data_directory / "updates.json";
  made.record = record::load(path);
  made.steps = std::move(given.steps);
  ui::Entity<Updater> entity = app.new_entity(std::move(made));
  app.set_global(Checker{entity});

  const std::function<telemetry::Date()> today = given.today;
  // The handler looks the entity up and calls `today` on each use, so a program left open past
  // midnight records the new day. It holds its own copy of `today` because `given` ends with this
  // function.
  app.set_global(
      feedback::UpdateCheck{[today](ui::App& a, std::chrono::system_clock::time_point, bool asked) {
        if (std::optional<ui::Entity<Updater>> held = updater(a)) {
          held->update(a, [&](Updater& u, ui::Context<Updater>& cx) { u.ask(today(), asked, cx); });
        }
      }});

  const telemetry::Date now = today();
  const std::optional<std::string>& last = entity.read(app).record.last_check;
  const std::optional<telemetry::Date> last_day = last ? telemetry::parse_day(*last) : std::nullopt;
  // An absent or unreadable day gives an empty optional, which never equals `now`, so the check
  // goes ahead.
  if (last_day == now) return;
  entity.update(app, [&](Updater& u, ui::Context<Updater>& cx) { u.ask(now, false, cx); });
}

}  // namespace quenna_app::updates
