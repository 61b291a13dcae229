/*
 * Checks how usage events are counted by UTC day, kept in a JSON file, loaded again and cleared
 * when telemetry is switched off. Some tests use a bare tally from `fresh`; others call `set_up`,
 * which installs the `Reporting` global, and then count through the `counting` functions. Either
 * way the day comes from `today`, and the minute of typing from `minute`, so a test moves time by
 * assigning these members. The tests that call `set_up` make the settings store first.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/settings.hpp"
#include "app/telemetry/counting.hpp"
#include "app/telemetry/sending.hpp"
#include "app/telemetry/tally.hpp"
#include "app/tests/settings_fixture.hpp"

namespace quenna_app::telemetry {
namespace {

using counting::UsageEvent;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

constexpr Date kJan5{year(2026), month(1), day(5)};

// Negative steps go back and may cross a year: ten days before `kJan5` is 26 December 2025.
Date days_after(Date date, int days) {
  return Date{std::chrono::sys_days(date) + std::chrono::days(days)};
}

class TallyTest : public quenna_app::testing::SettingsAppFixture {
 protected:
  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path file() const { return data() / "telemetry.json"; }

  // Starts empty without reading the file. The clock captures the fixture, so a later change of
  // `today` also moves a tally that was already made.
  tally::Tally fresh() {
    tally::Tally made;
    made.path = file();
    made.clock = [this] { return today; };
    return made;
  }

  // Sets telemetry up as an installed run does, with the clocks of this test.
  void set_up() {
    // No server is given, so days are counted and stored but never sent.
    sending::SetUp given;
    given.data_directory = data();
    given.clock = [this] { return today; };
    given.minute_clock = [this] { return minute; };
    given.wall_clock = [] { return std::chrono::system_clock::time_point{}; };
    given.setup = [](ui::App&) { return report::Setup{}; };
    given.err = [this](std::string_view line) { errors.emplace_back(line); };
    sending::set_up(*app, std::move(given));
    app->run_until_parked();
  }

  // A missing `Reporting` global and a day without an entry both give an empty map. The result is
  // a copy, so indexing it with a new name leaves the tally as it was.
  std::map<std::string, std::uint64_t> counts_of(Date date) {
    auto* reporting = app->try_global<sending::Reporting>();
    if (reporting == nullptr) return {};
    auto found = reporting->tally->days.find(date);
    return found == reporting->tally->days.end() ? tally::Counts{} : found->second;
  }

  Date today = kJan5;
  std::int64_t minute = 0;
  std::vector<std::string> errors;
};

TEST(TelemetryDates, DaysAndMonthsAreWrittenAndReadInTheirFixedForms) {
  EXPECT_EQ(day_text(kJan5), "2026-01-05");
  EXPECT_EQ(month_key(kJan5), "2026-01");
  EXPECT_EQ(parse_day("2026-01-05"), kJan5);
  // The form is checked as strictly as the date: 30 February is no day, the month needs its
  // leading zero and a trailing space is not skipped. `+026-01-05` has the right length, so only a
  // check of the digits themselves rejects it.
  for (std::string_view bad :
       {"yesterday", "2026-13-01", "2026-02-30", "2026-1-05", "", "2026-01-05 ", "+026-01-05"}) {
    EXPECT_EQ(parse_day(bad), std::nullopt) << bad;
  }
}

TEST_F(TallyTest, CountsAreWrittenByDayInTheOrderOfTheirNames) {
  tally::Tally tally = fresh();
  tally.add(UsageEvent::TakeForked);
  tally.add(UsageEvent::TakeForked);
  tally.add(UsageEvent::AppLaunched);
  // There is no call to `save` here: adding an event writes the file by itself.
  EXPECT_EQ(read(file()),
            "{\n"
            "  \"days\": {\n"
            "    \"2026-01-05\": {\n"
            "      \"app.launched\": 1,\n"
            "      \"take.forked\": 2\n"
            "    }\n"
            "  },\n"
            "  \"cohorts\": {}\n"
            "}");
}

TEST_F(TallyTest, ADayEndsAtMidnightUtcAndCountsSaturate) {
  tally::Tally tally = fresh();
  tally.add(UsageEvent::DocumentSaved);
  // The tally asks its clock at each `add`, so this assignment is enough to open a new day.
  today = days_after(kJan5, 1);
  tally.add(UsageEvent::DocumentSaved);
  ASSERT_EQ(tally.days.size(), 2u);
  // Today is not finished, so of the two days only the earlier one is returned.
  EXPECT_EQ(tally.finished_days(today).size(), 1u);
  EXPECT_EQ(tally.finished_days(today).front().day, kJan5);

  // At the largest value one more would wrap to 0; the count has to stay where it is.
  tally.days[today]["document.saved"] = std::numeric_limits<std::uint64_t>::max();
  tally.add(UsageEvent::DocumentSaved);
  EXPECT_EQ(tally.days[today]["document.saved"], std::numeric_limits<std::uint64_t>::max());
}

TEST_F(TallyTest, AMonthsCohortLeavesWithItsLastDayUnlessItIsTheCurrentMonth) {
  tally::Tally tally = fresh();
  // An entry without counts is still a day, and is enough to keep the cohort of its month.
  const Date december{year(2025), month(12), day(30)};
  tally.days[december] = {};
  tally.cohorts["2025-12"] = uuid::random_v4();
  tally.cohorts["2026-01"] = uuid::random_v4();
  tally.cohorts["2025-11"] = uuid::random_v4();
  tally.save();
  // Saving drops `2025-11`, which has no day left. `2026-01` has none either, but stays as the
  // current month.
  EXPECT_EQ(tally.cohorts.size(), 2u);
  EXPECT_FALSE(tally.cohorts.contains("2025-11"));
  tally.days.erase(december);
  tally.save();
  ASSERT_EQ(tally.cohorts.size(), 1u);
  EXPECT_TRUE(tally.cohorts.contains("2026-01"));
  EXPECT_NE(read(file()).find("\"2026-01\": \"" + tally.cohorts["2026-01"].text() + "\""),
            std::string::npos);
}

TEST_F(TallyTest, LoadingKeepsTheLastWeekAndRefusesBrokenFiles) {
  std::filesystem::create_directories(data());
  const std::string cohort = uuid::random_v4().text();
  auto file_with = [&](std::string_view days, std::string_view cohorts) {
    return fmt::format("{{\"days\": {{{}}}, \"cohorts\": {{{}}}}}", days, cohorts);
  };
  // The day ten days back is dropped, while the one exactly seven days back is still kept. The key
  // `yesterday` is skipped without spoiling the rest of the file.
  put(file(),
      file_with(fmt::format("\"{}\": {{\"app.launched\": 3}}, \"{}\": {{}}, \"{}\": {{}}, "
                            "\"yesterday\": {{}}",
                            day_text(days_after(today, -10)), day_text(days_after(today, -7)),
                            day_text(days_after(today, -6))),
                fmt::format("\"2026-01\": \"{}\"", cohort)));
  tally::Tally loaded = tally::load(file(), [this] { return today; });
  std::vector<Date> kept;
  for (const auto& [date, counts] : loaded.days) kept.push_back(date);
  EXPECT_EQ(kept, (std::vector<Date>{days_after(today, -7), days_after(today, -6)}));
  EXPECT_EQ(loaded.cohorts.at("2026-01").text(), cohort);

  // Any of these gives an empty tally.
  const std::vector<std::string> broken = {
      "not json",
      file_with("\"2026-01-05\": {\"app.launched\": -1}", ""),
      file_with("\"2026-01-05\": {\"app.launched\": 1}", "\"2026-01\": \"not a uuid\""),
      "{\"days\": {\"2026-01-05\": {}}}",
      "[]",
  };
  // Unlike an unreadable day key, one of these faults discards the whole tally: a negative count,
  // a malformed cohort, a missing `cohorts` object or a root that is not an object.
  for (const std::string& text : broken) {
    put(file(), text);
    tally::Tally empty = tally::load(file(), [this] { return today; });
    EXPECT_TRUE(empty.days.empty()) << text;
    EXPECT_TRUE(empty.cohorts.empty()) << text;
  }
}

TEST_F(TallyTest, AnUnsetSettingCountsEverythingAndFalseCountsNothing) {
  struct Case {
    std::string settings;
    std::uint64_t launched;
    std::uint64_t saved;
  };
  const std::vector<Case> cases = {
      {"{}", 1, 1},
      {"{\"telemetry\": true}", 1, 1},
      {"{\"telemetry\": false}", 0, 0},
  };
  for (const Case& c : cases) {
    // Each case needs a clean start: a file left by the case before would be loaded, and its
    // launch would make the next count 2 instead of 1.
    std::filesystem::remove_all(data());
    app->remove_global<sending::Reporting>();
    app->remove_global<counting::Counting>();
    put(path, c.settings);
    make_store(path);
    set_up();
    counting::count(*app, UsageEvent::DocumentSaved);
    const tally::Counts counts = counts_of(today);
    auto count_of = [&](std::string_view name) {
      auto found = counts.find(std::string(name));
      // A name that was not counted is absent from the map, which is read here as 0.
      return found == counts.end() ? 0u : found->second;
    };
    EXPECT_EQ(count_of("app.launched"), c.launched) << c.settings;
    EXPECT_EQ(count_of("document.saved"), c.saved) << c.settings;
  }
}

TEST_F(TallyTest, TypingCountsOneActiveMinutePerWallClockMinute) {
  make_store(path);
  set_up();
  // The clock gives whole minutes, so both calls below see the same number and the second adds
  // nothing. Adding 1 is enough for the next call to count.
  minute = 29'000'000;                  // 10:00
  counting::count_active_minute(*app);  // 10:00:05
  counting::count_active_minute(*app);  // 10:00:50
  EXPECT_EQ(counts_of(today)["writing.active_minutes"], 1u);
  minute += 1;  // 10:01:00
  counting::count_active_minute(*app);
  EXPECT_EQ(counts_of(today)["writing.active_minutes"], 2u);
}

TEST_F(TallyTest, SwitchingTelemetryOffEmptiesTheFileAndOnAgainStartsAfresh) {
  make_store(path);
  set_up();
  minute = 5;
  counting::count_active_minute(*app);
  auto& reporting = app->global<sending::Reporting>();
  // Stored so that the check below shows the cohorts being cleared along with the days.
  reporting.tally->cohorts["2026-01"] = uuid::random_v4();
  reporting.tally->save();

  put(path, "{\"telemetry\": false}");
  settings::reload(*app);
  // The reload alone empties the file, with no further event or save.
  EXPECT_EQ(read(file()), "{\n  \"days\": {},\n  \"cohorts\": {}\n}");
  counting::count(*app, UsageEvent::DocumentSaved);
  EXPECT_TRUE(app->global<sending::Reporting>().tally->days.empty());

  put(path, "{\"telemetry\": true}");
  settings::reload(*app);
  // The minute counted before was forgotten with the tally: typing in it counts again.
  counting::count_active_minute(*app);
  // The launch counted by `set_up` is not there: switching on again brings nothing back and counts
  // no new launch.
  EXPECT_EQ(counts_of(today), (tally::Counts{{"writing.active_minutes", 1}}));
}

TEST_F(TallyTest, AStartWithTelemetryOffEmptiesAStoredTally) {
  std::filesystem::create_directories(data());
  // The stored day is only one day old, so loading would keep it; it is the setting that empties
  // the file. The launch of this start is not counted either.
  put(file(), "{\"days\": {\"2026-01-04\": {\"app.launched\": 1}}, \"cohorts\": {}}");
  put(path, "{\"telemetry\": false}");
  make_store(path);
  set_up();
  EXPECT_EQ(read(file()), "{\n  \"days\": {},\n  \"cohorts\": {}\n}");
}

}  // namespace
}  // namespace quenna_app::telemetry
