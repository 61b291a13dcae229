/*
 * Turns one finished day into the JSON text that is sent, and posts that text. body joins the
 * day's counts and cohort id with build constants and the setup, whose locale, scale, appearance
 * and face first pass through small functions that narrow them to a few forms. deliver sorts the
 * server's answer into an Outcome, by which the caller keeps or drops the day. No state is held
 * between calls.
 */
#include "app/telemetry/report.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/http.hpp"
#include "app/updates/build.hpp"

namespace quenna_app::telemetry::report {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text, so the callers test the size as well.
bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view appearance_text(std::optional<appearance::Preference> preference) {
  if (preference == appearance::Preference::Light) return "light";
  if (preference == appearance::Preference::Dark) return "dark";
  return "system";
}

}  // namespace

std::optional<std::string> environment_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return std::string(value);
  }
  return std::nullopt;
}

std::string normalised_locale(std::optional<std::string_view> locale) {
  if (!locale) return "unknown";
  std::string_view text = *locale;
  // Drops the encoding and the modifier: "en_US.UTF-8" becomes "en_US", then the segments "en" and
  // "US", and in the end "en-US".
  text = text.substr(0, text.find_first_of("@."));
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of("_-", start);
    segments.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view language = segments.front();
  // The "C" of "C.UTF-8" is one letter and "POSIX" has five, so both come out as unknown.
  if (language.size() < 2 || language.size() > 3 || !all_of(language, ascii_letter)) {
    return "unknown";
  }
  std::string out;
  for (char c : language) out.push_back(ascii_lower(c));
  // Takes the first segment shaped like a region, two letters or three digits, and passes over
  // others: "zh_Hant_TW" gives "zh-TW".
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    const bool letters = segment.size() == 2 && all_of(segment, ascii_letter);
    const bool digits = segment.size() == 3 && all_of(segment, ascii_digit);
    if (!letters && !digits) continue;
    out.push_back('-');
    for (char c : segment) out.push_back(ascii_upper(c));
    break;
  }
  return out;
}

int whole_scale(double factor) {
  // NaN would pass both range tests below, and casting it to int is undefined.
  if (std::isnan(factor)) return 1;
  const double rounded = std::round(factor);
  // Clamping comes before the cast, so infinity or a huge factor never reaches it. 1.25 gives 1,
  // 1.5 gives 2 and 0 gives 1.
  if (rounded < 1) return 1;
  if (rounded > 3) return 3;
  return static_cast<int>(rounded);
}

std::string_view face_name(std::string_view family) {
  if (family == "DejaVu Sans Mono" || family == "Berkeley Mono") return family;
  return "other";
}

std::string body(const tally::FinishedDay& day, const uuid::Uuid& cohort, const Setup& setup) {
  // The ordered variant keeps members as inserted; plain json would sort them by name.
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["schema"] = 1;
  report["cohort_id"] = cohort.text();
  report["day"] = day_text(day.day);
  report["version"] = updates::build::kVersion;
  report["target"] = updates::build::target();
  report["channel"] = updates::build::kChannel;
  report["os_version"] = setup.os_version.empty() ? std::string("unknown") : setup.os_version;
  report["locale"] = normalised_locale(setup.locale);
  report["scale"] = whole_scale(setup.scale);
  report["appearance"] = appearance_text(setup.appearance);
  report["face"] = face_name(setup.face);
  // Keep this the last member: the ordered object stores its members in a vector, so adding
  // another could move them and leave counts dangling.
  nlohmann::ordered_json& counts = report["counts"] = nlohmann::ordered_json::object();
  for (const auto& [name, count] : day.counts) counts[name] = count;
  return report.dump();
}

Delivery deliver(std::string_view server, const std::string& report) {
  http::Request request;
  request.method = "POST";
  request.url = http::join(server, "/api/telemetry/quenna");
  request.headers = {{"content-type", "application/json"}};
  request.body = report;
  request.user_agent = fmt::format("Quenna/{}", updates::build::kVersion);
  auto answered = http::send(request);
  if (!answered) {
    return {Outcome::Failed,
            fmt::format("telemetry: the report could not be sent: {}; kept for the next try\n",
                        answered.error().text)};
  }
  if (answered->status == 204) return {Outcome::Sent, std::nullopt};
  // A refusal carries no line, because take_the_outcome prints one that names the day.
  if (answered->status == 400) return {Outcome::Refused, std::nullopt};
  return {Outcome::Failed,
          fmt::format("telemetry: the report was answered {}; kept for the next try\n",
                      answered->status)};
}

}  // namespace quenna_app::telemetry::report
