/*
 * Checks the contents of a daily usage report, the rewriting of the log of sent reports, and the
 * delivery of finished days. The plain tests call the report and log functions directly. The
 * `SendingTest` cases write a tally file, call `set_up` to load it and run the sending, and then
 * compare the requests a test server received with the days left in the tally, the log and the
 * collected errors. The clocks stand on `kToday`, whose counts are unfinished and so are not sent.
 * An accepted or refused day leaves the tally, while one whose delivery failed stays for a later
 * run.
 */
#include <gtest/gtest.h>

#include "app/telemetry/log.hpp"
#include "app/telemetry/report.hpp"
#include "app/telemetry/sending.hpp"
#include "app/tests/settings_fixture.hpp"
#include "app/tests/support/http_server.hpp"
#include "app/updates/build.hpp"

namespace quenna_app::telemetry {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using tests::HttpReply;
using tests::HttpRequest;
using tests::TestHttpServer;

constexpr Date kToday{year(2026), month(3), day(10)};

// Goes through `sys_days` because a calendar date has no arithmetic in days; this also carries
// over month ends, so ten days before `kToday` is 28 February.
Date from_today(Date date, int days) {
  return Date{std::chrono::sys_days(date) + std::chrono::days(days)};
}

TEST(TelemetryReport, LocalesAreNormalisedToLanguageAndRegion) {
  // The encoding, the modifier and a script such as `Hans` are dropped. A malformed region is left
  // out and the language kept, as in `de_DEU`, but a malformed language makes the whole locale
  // unknown, as in `e_US`. A region may also be three digits, as in `es_419`.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"en_US.UTF-8", "en-US"},  {"pt", "pt"},        {"es_419", "es-419"}, {"de_DEU", "de"},
      {"zh_Hans_CN", "zh-CN"},   {"e_US", "unknown"}, {"C", "unknown"},     {"EN-gb@euro", "en-GB"},
      {std::nullopt, "unknown"}, {"", "unknown"},     {"fil_PH", "fil-PH"}, {"en_U1", "en"},
  };
  for (const auto& [locale, expected] : cases) {
    EXPECT_EQ(report::normalised_locale(locale), expected) << locale.value_or("(none)");
  }
}

TEST(TelemetryReport, ScalesAndFacesAreReportedInTheirFewValues) {
  // Halves go up and the result stays within 1 to 3: 2.5 gives 3, 4.0 is cut to 3 and 0.0 is
  // raised to 1. NaN has no order to clamp by and must still come out as 1.
  const std::vector<std::pair<double, int>> scales = {
      {2.0, 2}, {1.5, 2}, {0.5, 1}, {4.0, 3}, {2.5, 3}, {0.0, 1}, {std::nan(""), 1}};
  for (const auto& [factor, expected] : scales) {
    EXPECT_EQ(report::whole_scale(factor), expected) << factor;
  }
  // A face that is not among the known names is reported only as "other", so its own name does not
  // leave the machine.
  EXPECT_EQ(report::face_name("Menlo"), "other");
  EXPECT_EQ(report::face_name("DejaVu Sans Mono"), "DejaVu Sans Mono");
  EXPECT_EQ(report::face_name("Berkeley Mono"), "Berkeley Mono");
}

TEST(TelemetryReport, TheBodyIsCompactWithItsKeysInOrder) {
  const uuid::Uuid cohort = *uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
  report::Setup setup;
  setup.os_version = "6.1";
  setup.locale = "en_US.UTF-8";
  setup.scale = 2.0;
  setup.appearance = appearance::Preference::Dark;
  setup.face = "Menlo";
  // The counts go in with `take.forked` first, while the expected body has them sorted by name.
  const std::string body =
      report::body({kToday, {{"take.forked", 2}, {"app.launched", 1}}}, cohort, setup);
  // The whole text is compared, so a change in key order or spacing fails here. The target is
  // filled in because it depends on the build; the doubled braces are `fmt` escapes for single
  // ones.
  EXPECT_EQ(body,
            fmt::format("{{\"schema\":1,\"cohort_id\":\"0f0e0d0c-0b0a-4908-8706-050403020100\","
                        "\"day\":\"2026-03-10\",\"version\":\"0.2.0\",\"target\":\"{}\","
                        "\"channel\":\"stable\",\"os_version\":\"6.1\",\"locale\":\"en-US\","
                        "\"scale\":2,\"appearance\":\"dark\",\"face\":\"other\","
                        "\"counts\":{{\"app.launched\":1,\"take.forked\":2}}}}",
                        updates::build::target()));
  // Fields left unset keep their keys and get fallback values, and a day without counts still
  // carries an empty `counts` object.
  const std::string empty = report::body({kToday, {}}, cohort, report::Setup{});
  EXPECT_NE(empty.find("\"os_version\":\"unknown\",\"locale\":\"unknown\",\"scale\":1,"
                       "\"appearance\":\"system\""),
            std::string::npos);
  EXPECT_TRUE(empty.ends_with("\"counts\":{}}"));
}

TEST(TelemetryLog, OldReportsAndBlankLinesLeaveAtTheRewrite) {
  auto line = [](Date date) { return fmt::format("{{\"day\":\"{}\"}}", day_text(date)); };
  const std::string old = line(from_today(kToday, -91)) + "\n" + line(from_today(kToday, -90)) +
                          "\r\n" + "not json\n" + "  \n" + "{\"day\":\"someday\"}\n" +
                          line(from_today(kToday, -1));
  EXPECT_EQ(log::rewritten(old, "{\"day\":\"new\"}", kToday),
            line(from_today(kToday, -90)) + "\nnot json\n{\"day\":\"someday\"}\n" +
                line(from_today(kToday, -1)) + "\n{\"day\":\"new\"}\n");
  EXPECT_EQ(log::rewritten("", "r", kToday), "r\n");
}

class SendingTest : public quenna_app::testing::SettingsAppFixture {
 protected:
  // The settings store has to be there before `set_up`, because the telemetry setting decides
  // whether days are sent.
  SendingTest() { make_store(path); }

  // Telemetry set up with `stored` days in its file, sending to `server`.
  void set_up(std::optional<std::string> server, const std::vector<Date>& stored) {
    std::filesystem::create_directories(dir / "data");
    std::string days;
    for (Date date : stored) {
      if (!days.empty()) days += ",";
      days += fmt::format("\"{}\": {{\"document.saved\": 1}}", day_text(date));
    }
    // Written before `sending::set_up`, so these days are loaded as if an earlier run had left
    // them.
    put(dir / "data" / "telemetry.json",
        fmt::format("{{\"days\": {{{}}}, \"cohorts\": {{}}}}", days));
    sending::SetUp given;
    given.data_directory = dir / "data";
    given.server = std::move(server);
    // Both clocks must tell the same day: this one decides which days are finished, and the wall
    // clock, at 10:00 UTC, sets the wait until the next daily run.
    given.clock = [] { return kToday; };
    given.wall_clock = [] { return std::chrono::sys_days(kToday) + std::chrono::hours(10); };
    given.setup = [](ui::App&) { return report::Setup{}; };
    given.err = [this](std::string_view line) { errors.emplace_back(line); };
    sending::set_up(*app, std::move(given));
    // Lets the first run finish, so a test can check its results as soon as `set_up` returns.
    app->run_until_parked();
  }

  // Reads the tally in memory, not its file; the days come out in date order.
  std::vector<Date> stored_days() {
    std::vector<Date> out;
    for (const auto& [date, counts] : app->global<sending::Reporting>().tally->days) {
      out.push_back(date);
    }
    return out;
  }

  std::vector<std::string> days_sent(const TestHttpServer& server) {
    std::vector<std::string> out;
    for (const HttpRequest& request : server.requests()) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, "/api/telemetry/quenna");
      EXPECT_EQ(request.header("content-type"), "application/json");
      EXPECT_EQ(request.header("user-agent"), "Quenna/0.2.0");
      // Parsing without exceptions turns a broken body into a value that is no object. It is
      // listed as an empty day, so the caller's comparison fails instead of the test being
      // aborted.
      auto parsed = nlohmann::json::parse(request.body, nullptr, false);
      out.push_back(parsed.is_object() ? parsed.value("day", "") : "");
    }
    return out;
  }

  std::vector<std::string> errors;
};

TEST_F(SendingTest, FinishedDaysGoOldestFirstAndAcceptedOnesAreLogged) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{204, ""}; });
  const Date first = from_today(kToday, -2);
  const Date second = from_today(kToday, -1);
  // Trailing slashes of the base are not repeated in the address.
  set_up(server.base() + "//", {second, first});
  // The days were stored newest first, so this order comes from the sending.
  EXPECT_EQ(days_sent(server), (std::vector<std::string>{day_text(first), day_text(second)}));
  // Only today is left: added by the daily task, with the launch counted in it.
  EXPECT_EQ(stored_days(), std::vector<Date>{kToday});
  const std::string logged = read(dir / "data" / "telemetry.log");
  const std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The log holds the exact bodies that were sent, one per line and in the order of sending.
  EXPECT_EQ(logged, requests[0].body + "\n" + requests[1].body + "\n");
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(app->global<sending::Reporting>().in_flight);
}

TEST_F(SendingTest, AFailedDeliveryStopsTheRunAndKeepsEveryDay) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{500, "no"}; });
  const Date first = from_today(kToday, -2);
  const Date second = from_today(kToday, -1);
  set_up(server.base(), {first, second});
  // Only the older day was tried: after the 500 the run ends without sending the second.
  EXPECT_EQ(days_sent(server), std::vector<std::string>{day_text(first)});
  EXPECT_EQ(stored_days(), (std::vector<Date>{first, second, kToday}));
  EXPECT_EQ(errors, std::vector<std::string>{
                        "telemetry: the report was answered 500; kept for the next try\n"});
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "telemetry.log"));
  EXPECT_FALSE(app->global<sending::Reporting>().in_flight);
}

TEST_F(SendingTest, ARefusedDayIsDroppedAndTheNextOneStillGoes) {
  int answered = 0;
  TestHttpServer server([&](const HttpRequest&) {
    // The first request is answered 400 and later ones 204, which separates a refused report from
    // an accepted one in the same run.
    return HttpReply{++answered == 1 ? 400 : 204, ""};
  });
  const Date first = from_today(kToday, -2);
  const Date second = from_today(kToday, -1);
  set_up(server.base(), {first, second});
  EXPECT_EQ(days_sent(server), (std::vector<std::string>{day_text(first), day_text(second)}));
  // The refused day is gone as well as the accepted one, so it cannot hold up later runs.
  EXPECT_EQ(stored_days(), std::vector<Date>{kToday});
  EXPECT_EQ(errors, std::vector<std::string>{fmt::format(
                        "telemetry: Vindle refused the report of {}; it is not sent again\n",
                        day_text(first))});
  // Only the accepted report is logged.
  EXPECT_EQ(std::ranges::count(read(dir / "data" / "telemetry.log"), '\n'), 1);
}

TEST_F(SendingTest, PlainHttpToAnotherHostIsRefusedUnsent) {
  set_up("http://192.0.2.1:9", {from_today(kToday, -1)});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "telemetry: the report could not be sent: refused to send to 192.0.2.1 over plain "
            "http; kept for the next try\n");
  // This counts as a failed delivery and not as a refused report: yesterday is kept beside today.
  EXPECT_EQ(stored_days().size(), 2u);
}

TEST_F(SendingTest, WithTelemetryOffOrNoServerNothingIsSentAndNoCohortIsMade) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{204, ""}; });
  put(path, "{\"telemetry\": false}");
  // The store must take in the changed file before `set_up` looks at the setting.
  settings::reload(*app);
  set_up(server.base(), {from_today(kToday, -1)});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app->global<sending::Reporting>().tally->cohorts.empty());

  // Removes the state of the first half, so that the second `set_up` starts anew.
  app->remove_global<sending::Reporting>();
  // With the setting absent telemetry is on, so only the missing server holds the report back
  // here.
  put(path, "{}");
  settings::reload(*app);
  set_up(std::nullopt, {from_today(kToday, -1)});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app->global<sending::Reporting>().tally->cohorts.empty());
}

TEST_F(SendingTest, TheDailyTaskRunsAgainAtOneMinutePastMidnightUtc) {
  // From 10:00 it is 14 hours to midnight and one minute more to 00:01.
  EXPECT_EQ(sending::until_next_run(std::chrono::sys_days(kToday) + std::chrono::hours(10)),
            std::chrono::hours(14) + std::chrono::minutes(1));
  // At exactly 00:01 the wait is a full day and not zero; otherwise the task would run again at
  // once.
  EXPECT_EQ(sending::until_next_run(std::chrono::sys_days(kToday) + std::chrono::minutes(1)),
            std::chrono::hours(24));

  TestHttpServer server([](const HttpRequest&) { return HttpReply{204, ""}; });
  set_up(server.base(), {});
  EXPECT_TRUE(server.requests().empty());
  // The task wakes at 00:01 UTC of the next day; the tally's clock has moved on by then.
  auto& tally = *app->global<sending::Reporting>().tally;
  // Without this the tally would still take `kToday` for the current day and have nothing finished
  // to send.
  tally.clock = [] { return from_today(kToday, 1); };
  // Reaches midnight exactly, one minute before the task is due, so still nothing is sent.
  app->advance_clock(std::chrono::hours(14));
  app->run_until_parked();
  EXPECT_TRUE(server.requests().empty());
  app->advance_clock(std::chrono::minutes(1));
  app->run_until_parked();
  EXPECT_EQ(days_sent(server), std::vector<std::string>{day_text(kToday)});
}

}  // namespace
}  // namespace quenna_app::telemetry
