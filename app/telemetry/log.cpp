/*
 * Rewrites the log of sent reports as a whole: append reads the old text, rewritten filters its
 * lines and adds the new report, and the result replaces the file atomically. Since rewritten
 * touches no file, its result depends on its arguments alone. A line that cannot be dated is kept.
 */
#include "app/telemetry/log.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "app/small_file.hpp"
#include "core/atomic_file.hpp"

namespace quenna_app::telemetry::log {
namespace {

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// True for a line that is a JSON object whose "day" names a date before `cut`.
bool is_older_than(std::string_view line, Date cut) {
  // Parsing without exceptions turns a malformed line into a value that is no object, so the line
  // stays in the log.
  nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  if (!parsed.is_object()) return false;
  const auto day = parsed.find("day");
  if (day == parsed.end() || !day->is_string()) return false;
  std::optional<Date> date = parse_day(day->get<std::string>());
  return date && *date < cut;
}

}  // namespace

std::string rewritten(std::string_view old, std::string_view report, Date today) {
  // With today 2026-04-01 the cut is 2026-01-01: that day's report stays, that of 2025-12-31 goes.
  const Date cut{std::chrono::sys_days(today) - std::chrono::days(90)};
  std::string out;
  while (!old.empty()) {
    const std::size_t end = old.find('\n');
    std::string_view line = old.substr(0, end);
    // The last line may lack its line feed; npos + 1 would wrap to 0 and repeat the text forever.
    old = end == std::string_view::npos ? std::string_view() : old.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line) || is_older_than(line, cut)) continue;
    out.append(line);
    out.push_back('\n');
  }
  out.append(report);
  out.push_back('\n');
  return out;
}

void append(const std::filesystem::path& path, std::string_view report, Date today) {
  small_file::Contents contents = small_file::read(path);
  const std::string_view old =
      contents.kind == small_file::Contents::Kind::Text ? contents.bytes : std::string_view();
  const std::string text = rewritten(old, report, today);
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  (void)quenna::write_atomically(path, text);
}

}  // namespace quenna_app::telemetry::log
