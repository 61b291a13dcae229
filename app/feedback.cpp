/*
 * Carries out the feedback and update-check commands by looking up their hooks among the
 * application globals on each call, so a hook that is not installed leads to a fallback or to
 * nothing being done.
 */
#include "app/feedback.hpp"

#include <fmt/format.h>

#include "app/settings.hpp"
#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"

namespace quenna_app::feedback {

std::string mail_link() { return fmt::format("mailto:{}?{}", kFeedbackAddress, kFeedbackQuery); }

void open_url(ui::App& app, std::string_view url) {
  if (const Hooks* hooks = app.try_global<Hooks>(); hooks && hooks->open_url) {
    hooks->open_url(app, url);
    return;
  }
  if (ui::Platform* platform = ui::kit::platform(app)) (void)platform->open_uri(url);
}

void count(ui::App& app, std::string_view counter) {
  if (settings::current(app).telemetry == false) return;
  const settings::Hooks* hooks = app.try_global<settings::Hooks>();
  if (hooks && hooks->count_usage) hooks->count_usage(app, counter);
}

void email_us(ui::App& app) {
  open_url(app, mail_link());
  count(app, "feedback.emailed");
}

void check_for_updates(ui::App& app) {
  const UpdateCheck* check = app.try_global<UpdateCheck>();
  // Leaving before the count keeps "update.checked" from rising when no checker was there to be
  // asked.
  if (check == nullptr || !check->ask) return;
  check->ask(app, std::chrono::system_clock::now(), true);
  count(app, "update.checked");
}

}  // namespace quenna_app::feedback
