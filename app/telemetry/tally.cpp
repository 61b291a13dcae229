/*
 * Keeps the daily counts in memory and mirrors them to a JSON file. load builds a Tally from the
 * file and gives it the path and clock that its other methods rely on. add, add_today and reset
 * then change the maps and save, and save rewrites the whole file from the text of written, which
 * read takes back at the next load. Dates are keys of an ordered map, so both the file and
 * finished_days run oldest first.
 */
#include "app/telemetry/tally.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app/small_file.hpp"
#include "core/atomic_file.hpp"

namespace quenna_app::telemetry {

std::function<Date()> utc_clock() {
  return
      [] { return Date{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())}; };
}

std::string day_text(Date day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

std::optional<Date> parse_day(std::string_view text) {
  // The size test comes first, so the fixed positions read here and in number are in range.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const Date date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                  std::chrono::day(static_cast<unsigned>(*day))};
  // Turns away well-formed text that names no date, such as 2026-02-30.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string month_key(Date day) {
  return fmt::format("{:04}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()));
}

}  // namespace quenna_app::telemetry

namespace quenna_app::telemetry::tally {
namespace {

using Json = nlohmann::ordered_json;

// The tally of a file's text, or none when the file is refused as a whole.
std::optional<Tally> read(std::string_view text) {
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  const auto days = parsed.find("days");
  const auto cohorts = parsed.find("cohorts");
  if (days == parsed.end() || !days->is_object()) return std::nullopt;
  if (cohorts == parsed.end() || !cohorts->is_object()) return std::nullopt;
  Tally tally;
  for (const auto& [key, counters] : days->items()) {
    if (!counters.is_object()) return std::nullopt;
    Counts counts;
    for (const auto& [name, count] : counters.items()) {
      // A negative or fractional count, even 1.0, is not of the unsigned kind and refuses the
      // file.
      if (!count.is_number_unsigned()) return std::nullopt;
      counts[name] = count.get<std::uint64_t>();
    }
    // The key is judged only after its counters passed, so a bad count under a bad day key still
    // refuses the file.
    if (std::optional<Date> day = parse_day(key)) tally.days[*day] = std::move(counts);
  }
  for (const auto& [month, id] : cohorts->items()) {
    if (!id.is_string()) return std::nullopt;
    std::optional<uuid::Uuid> cohort = uuid::parse(id.get<std::string>());
    if (!cohort) return std::nullopt;
    // The month key is not checked; one that matches no month in use goes at the next save.
    tally.cohorts[month] = *cohort;
  }
  return tally;
}

}  // namespace

void Tally::add(counting::UsageEvent event) {
  const std::string_view name = counting::name(event);
  if (name.empty()) return;
  // Creates today's entry and the counter at 0 when they are new.
  std::uint64_t& count = days[clock()][std::string(name)];
  if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
  save();
}

void Tally::add_today() {
  if (days.try_emplace(clock()).second) save();
}

std::string Tally::written() {
  // Prunes cohorts in memory as well as in the text. With 2026-01-31 stored and today 2026-02-02,
  // the ids of 2026-01 and 2026-02 stay and that of 2025-12 goes.
  std::set<std::string> in_use{month_key(clock())};
  for (const auto& [day, counts] : days) in_use.insert(month_key(day));
  std::erase_if(cohorts, [&](const auto& entry) { return !in_use.contains(entry.first); });

  Json file = Json::object();
  // Not used after cohorts is added below, since the ordered object keeps members in a vector and
  // an insert may move them.
  Json& days_member = file["days"] = Json::object();
  for (const auto& [day, counts] : days) {
    Json& counters = days_member[day_text(day)] = Json::object();
    for (const auto& [name, count] : counts) counters[name] = count;
  }
  Json& cohorts_member = file["cohorts"] = Json::object();
  for (const auto& [month, id] : cohorts) cohorts_member[month] = id.text();
  return file.dump(2);
}

void Tally::save() {
  const std::string text = written();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  (void)quenna::write_atomically(path, text);
}

void Tally::reset() {
  days.clear();
  cohorts.clear();
  save();
}

std::vector<FinishedDay> Tally::finished_days(Date today) const {
  std::vector<FinishedDay> finished;
  for (const auto& [day, counts] : days) {
    // The days are sorted, so the first one not before today ends the search; a day after today,
    // as when the clock was set back, waits too.
    if (day >= today) break;
    finished.push_back(FinishedDay{day, counts});
  }
  return finished;
}

Tally load(const std::filesystem::path& path, std::function<Date()> clock) {
  Tally tally;
  small_file::Contents contents = small_file::read(path);
  if (contents.kind == small_file::Contents::Kind::Text) {
    if (std::optional<Tally> read_back = read(contents.bytes)) tally = std::move(*read_back);
  }
  // Set after the assignment above, which would overwrite path and clock with the empty ones from
  // read.
  tally.path = path;
  tally.clock = std::move(clock);
  // With today 2026-01-10 the cut is 2026-01-03, which itself stays. Nothing is saved here; the
  // file keeps dropped days until the next save.
  const Date cut{std::chrono::sys_days(tally.clock()) - std::chrono::days(7)};
  std::erase_if(tally.days, [&](const auto& entry) { return entry.first < cut; });
  return tally;
}

}  // namespace quenna_app::telemetry::tally
