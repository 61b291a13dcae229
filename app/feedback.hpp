#pragma once

// The two menu commands that do not concern a document: writing to the maker and asking for
// an update check. Both act whichever window is in front, or with none open, and count their
// use only while the telemetry setting is not false (unset counts as on).
//
// Runs on the UI thread.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "ui/app.hpp"

namespace quenna_app::feedback {

// Where feedback goes, and the page about what usage data is shared.
inline constexpr std::string_view kFeedbackAddress = "feedback@vindle.example";
inline constexpr std::string_view kPrivacyPage = "https://vindle.example/quenna/privacy";
// The subject of a feedback e-mail, percent-encoded: "[Quenna] Feedback".
inline constexpr std::string_view kFeedbackQuery = "subject=%5BQuenna%5D%20Feedback";

// "mailto:{address}?subject=%5BQuenna%5D%20Feedback".
std::string mail_link();

// What these commands need from the rest of the program, an application global; a missing
// hook is skipped (without `open_url` the desktop's default application opens the link).
struct Hooks {
  // Opens a web address or a "mailto:" link in the desktop's default application.
  std::function<void(ui::App&, std::string_view url)> open_url;
};

// The update checker, an application global present only while update checks run; asks for a
// check at once, as one the writer asked for.
struct UpdateCheck {
  std::function<void(ui::App&, std::chrono::system_clock::time_point now, bool asked)> ask;
};

// Opens `url` through the hook, else through the kit's platform; a failure is quiet.
void open_url(ui::App& app, std::string_view url);

// Adds one to `counter` when the telemetry setting allows and counting runs.
void count(ui::App& app, std::string_view counter);

// Opens a new feedback e-mail, then counts "feedback.emailed".
void email_us(ui::App& app);
// With an update checker: asks it for a check and counts "update.checked"; without one,
// nothing at all.
void check_for_updates(ui::App& app);

}  // namespace quenna_app::feedback
