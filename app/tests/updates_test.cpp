/*
 * Drives the `Updater` through whole runs with every outside step replaced by a lambda that counts
 * its calls and returns a result preset in the fixture. Tests set `answer`, `downloaded`,
 * `installed` and `today`, start the checker, let the app run until nothing is left to do, and
 * compare status, printed lines and the stored record. Starting again within a test stands for a
 * new launch: the status begins afresh, while the record file in the data folder carries over. The
 * last tests watch who is told of a change and which windows are repainted.
 */
#include "app/updates.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/feedback.hpp"
#include "app/tests/settings_fixture.hpp"
#include "app/updates/build.hpp"
#include "ui/windows.hpp"

namespace quenna_app::updates {
namespace {

namespace fs = std::filesystem;
using request::CheckError;
using request::Offer;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// A fixed day, so the rule of one check a day doesn't depend on the real clock.
constexpr telemetry::Date kToday{year(2026), month(3), day(10)};

// A window that draws nothing of the updater and observes nothing, as a document window's
// status bar does not.
struct UpdatesBlankView {
  ui::AnyElement render(ui::Window&, ui::Context<UpdatesBlankView>&) { return ui::div(); }
};

class UpdaterTest : public quenna_app::testing::SettingsAppFixture {
 protected:
  UpdaterTest() {
    make_store(path);
    // The prefix has to exist and be writable, or the start declines to make an updater.
    fs::create_directories(dir / "prefix" / "bin");
    fs::create_directories(dir / "prefix" / "share" / "quenna");
  }

  // Gives a start that can update, which tests then spoil or use as it is. The lambdas hold the
  // fixture and read its fields when called, so a result or day assigned after the start still
  // counts if its step has not run yet.
  Start start_with() {
    Start given;
    given.install_root = dir / "prefix";
    given.data_directory = dir / "data";
    // The comment line is dropped on the way, so the steps receive just "RWQkey".
    given.key_text = "untrusted comment: minisign public key 0123456789ABCDEF\nRWQkey\n";
    given.server = "https://releases.example";
    given.today = [this] { return today; };
    given.out = [this](std::string_view line) { out.emplace_back(line); };
    given.err = [this](std::string_view line) { err.emplace_back(line); };
    given.steps.os_version = [] { return std::optional<std::string>("6.1"); };
    given.steps.ask = [this](const request::Question& question) {
      ++asked;
      last_question = question;
      return answer;
    };
    given.steps.download = [this](const Offer&, const Settings& settings) {
      ++downloads;
      EXPECT_EQ(settings.public_key, "RWQkey");
      return downloaded;
    };
    given.steps.install = [this](const fs::path& file, const Settings& settings) {
      ++installs;
      EXPECT_EQ(file, fs::path("/tmp/verified.tar.gz"));
      EXPECT_EQ(settings.install_root, dir / "prefix");
      return installed;
    };
    return given;
  }

  // Starts the checker and lets its first check run to its end.
  void start_checker(Start given) {
    // After `start` alone the check is still pending. It runs only when the app does, which lets
    // other tests step in between the two.
    start(*app, std::move(given));
    app->run_until_parked();
  }

  std::optional<ui::Entity<Updater>> entity() { return updater(*app); }
  // Needs an updater to exist, so a test of runs that make none has to use `entity` instead.
  const Updater& checker() { return entity()->read(*app); }
  std::string record_text() { return read(dir / "data" / "updates.json"); }

  // Fills only part of the offer. Digest, signature and size stay at their defaults, since the
  // replaced download never looks at them.
  static Offer offer() {
    Offer offered;
    offered.file_name = "quenna-0.3.0.tar.gz";
    offered.version = *request::parse_version("0.3.0");
    offered.url = "https://releases.example/quenna-0.3.0.tar.gz";
    offered.required = true;
    return offered;
  }

  telemetry::Date today = kToday;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::atomic<int> asked{0};
  std::atomic<int> downloads{0};
  std::atomic<int> installs{0};
  request::Question last_question;
  // By default the server answers and has no update, which ends in UpToDate.
  std::expected<std::optional<Offer>, CheckError> answer = std::optional<Offer>();
  std::expected<fs::path, std::string> downloaded = fs::path("/tmp/verified.tar.gz");
  std::expected<fs::path, std::string> installed = fs::path("/opt/q/bin/quenna");
};

TEST_F(UpdaterTest, RunsThatCannotUpdateMakeNoUpdaterAndSayWhy) {
  struct Case {
    std::string name;
    std::function<void(Start&)> change;
    std::string line;
  };
  // Each change takes one requirement away from a working start. A key of white space counts as no
  // key, and a missing prefix as one that can't be written. The scripted run is reported as
  // ordinary output, the others as errors.
  const std::vector<Case> cases = {
      {"scripted", [](Start& s) { s.scripted = true; },
       "out: updates: none, a scripted run never checks\n"},
      {"not installed", [](Start& s) { s.install_root.reset(); },
       "err: updates: not running from an installed app, so not checking\n"},
      {"no key", [](Start& s) { s.key_text = "  \n"; },
       "err: updates: this build has no release server or key, so not checking\n"},
      {"no server", [](Start& s) { s.server.reset(); },
       "err: updates: this build has no release server or key, so not checking\n"},
      {"not writable", [this](Start& s) { s.install_root = dir / "missing"; },
       "err: updates: the installed app is not writable here, so not checking\n"},
  };
  for (const Case& c : cases) {
    out.clear();
    err.clear();
    Start given = start_with();
    c.change(given);
    start_checker(std::move(given));
    // Both streams are joined with a label, so one comparison proves the line, its stream and that
    // nothing else was said.
    std::vector<std::string> said;
    for (const std::string& line : out) said.push_back("out: " + line);
    for (const std::string& line : err) said.push_back("err: " + line);
    EXPECT_EQ(said, std::vector<std::string>{c.line}) << c.name;
    EXPECT_FALSE(entity().has_value()) << c.name;
    // The update action does nothing and counts nothing.
    feedback::check_for_updates(*app);
    EXPECT_TRUE(counted.empty()) << c.name;
  }
  EXPECT_EQ(asked, 0);
}

TEST(UpdateServer, TheVariableWinsWhenItIsUsableAndTheBuildOtherwise) {
  // A usable value is returned as it stands, blanks included. One that is blank or not valid UTF-8
  // gives way to the build's, and if that is blank too there is no server.
  EXPECT_EQ(server_from(" https://mine.example/ ", "https://built.example"),
            " https://mine.example/ ");
  EXPECT_EQ(server_from(" \t", "https://built.example"), "https://built.example");
  EXPECT_EQ(server_from("\xff\xfe", "https://built.example"), "https://built.example");
  EXPECT_EQ(server_from(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(server_from("", " "), std::nullopt);
}

TEST_F(UpdaterTest, AStartChecksOncePerLocalDayOfASuccessfulCheck) {
  // A failed check records nothing: the next start checks again.
  answer = std::unexpected(CheckError{CheckError::Kind::Answered, {}, 404});
  start_checker(start_with());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(err,
            std::vector<std::string>{"updates: Check failed: the update server answered 404\n"});
  EXPECT_EQ(checker().status,
            Status(Failed{Step::Check, std::nullopt, "the update server answered 404"}));
  // The record exists already, with the install id but no day. The same id has to appear in the
  // question and in later starts.
  EXPECT_EQ(record_text().find("last_check"), std::string::npos);
  const std::string install_id = checker().record.install_id.text();
  EXPECT_EQ(last_question.install_id.text(), install_id);
  EXPECT_EQ(last_question.os_version, "6.1");
  EXPECT_EQ(last_question.server, "https://releases.example");

  // A check that succeeded, though its download failed, is the day's check.
  answer = std::optional<Offer>(offer());
  downloaded = std::unexpected(std::string("checksum mismatch: expected ab, got cd"));
  start_checker(start_with());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(checker().record.install_id.text(), install_id);
  EXPECT_EQ(checker().status, Status(Failed{Step::Download, offer().version,
                                            "checksum mismatch: expected ab, got cd"}));
  EXPECT_EQ(err.back(), "updates: Download failed: checksum mismatch: expected ab, got cd\n");
  EXPECT_EQ(record_text(), fmt::format("{{\n  \"install_id\": \"{}\",\n  \"last_check\": "
                                       "\"2026-03-10\"\n}}",
                                       install_id));
  // Same day, so nothing is asked, and the failure of the start before is not carried over: the
  // status is Idle.
  start_checker(start_with());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(checker().status, Status(Idle{}));

  // The next day checks again, and so does a day that names no date.
  today = telemetry::Date{year(2026), month(3), day(11)};
  start_checker(start_with());
  EXPECT_EQ(asked, 3);
  // Month 13 makes the stored day unusable, which counts as no check at all. The id stays valid,
  // so only the date is under test.
  put(dir / "data" / "updates.json",
      fmt::format("{{\"install_id\": \"{}\", \"last_check\": \"2026-13-11\"}}", install_id));
  start_checker(start_with());
  EXPECT_EQ(asked, 4);
}

TEST_F(UpdaterTest, AnOfferIsDownloadedAndInstalledUntilReadyWhichIsFinal) {
  answer = std::optional<Offer>(offer());
  std::vector<std::size_t> seen;
  // The app is not run yet, so the observer below is in place before the first step ends. Checking
  // was set by `start` itself and therefore isn't in the list.
  start(*app, start_with());
  ui::Subscription watch = app->observe(*entity(), [&](const ui::Entity<Updater>& e, ui::App& a) {
    seen.push_back(e.read(a).status.index());
  });
  app->run_until_parked();
  // Positions of the alternatives in Status. The last, 5, is Ready, as the next check confirms.
  EXPECT_EQ(seen, (std::vector<std::size_t>{3, 4, 5}));
  EXPECT_EQ(checker().status, Status(Ready{true, offer().version, fs::path("/opt/q/bin/quenna")}));
  EXPECT_FALSE(checker().asked);
  EXPECT_EQ(installs, 1);

  // Asking while ready starts nothing; it only takes the flag.
  feedback::check_for_updates(*app);
  app->run_until_parked();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(checker().asked);
  // The request is counted even though it started no check, unlike in a run without an updater.
  EXPECT_EQ(counted, std::vector<std::string>{"update.checked"});

  // An installation that fails says so (on the next day: this one had its check).
  today = telemetry::Date{year(2026), month(3), day(11)};
  installed =
      std::unexpected(std::string("install failed: no quenna program found in the "
                                  "release archive"));
  start_checker(start_with());
  EXPECT_EQ(checker().status,
            Status(Failed{Step::Install, offer().version,
                          "install failed: no quenna program found in the release archive"}));
  EXPECT_EQ(err.back(),
            "updates: Install failed: install failed: no quenna program found in the release "
            "archive\n");
}

TEST_F(UpdaterTest, ABusyCheckerOnlyTakesTheAskedFlag) {
  start(*app, start_with());
  // The status is Checking as soon as `start` returns, before any step has run.
  ASSERT_EQ(checker().status, Status(Checking{}));
  EXPECT_FALSE(checker().asked);
  int notified = 0;
  ui::Subscription watch =
      app->observe(*entity(), [&](const ui::Entity<Updater>&, ui::App&) { ++notified; });
  feedback::check_for_updates(*app);
  EXPECT_TRUE(checker().asked);
  EXPECT_EQ(notified, 1);
  feedback::check_for_updates(*app);
  // The flag was already set, so asking again changes nothing and tells no one.
  EXPECT_EQ(notified, 1);
  app->run_until_parked();
  // Both requests joined the check under way and started none of their own.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(checker().status, Status(UpToDate{}));
}

TEST_F(UpdaterTest, AnAskedUpToDateNoticeLastsFiveSecondsAndAnAutomaticOneNone) {
  start_checker(start_with());
  EXPECT_EQ(checker().status, Status(UpToDate{}));
  EXPECT_FALSE(checker().asked);
  EXPECT_FALSE(checker().notice_timer.has_value());

  feedback::check_for_updates(*app);
  app->run_until_parked();
  // Asking by hand checks again although today's check is done. Only automatic checks keep to one
  // a day.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(checker().asked);
  // The clock is moved by hand to both sides of the limit: the notice is still there at 4999 ms
  // and gone at 5000.
  app->advance_clock(std::chrono::milliseconds(4999));
  EXPECT_TRUE(checker().asked);
  app->advance_clock(std::chrono::milliseconds(1));
  EXPECT_FALSE(checker().asked);

  // Dismissing ends the notice and its timer at once.
  feedback::check_for_updates(*app);
  app->run_until_parked();
  entity()->update(*app, [](Updater& u, ui::Context<Updater>& cx) { u.dismiss(cx); });
  EXPECT_FALSE(checker().asked);
  EXPECT_FALSE(checker().notice_timer.has_value());
}

TEST_F(UpdaterTest, SettingAnEqualStatusTellsNoOne) {
  start_checker(start_with());
  int notified = 0;
  ui::Subscription watch =
      app->observe(*entity(), [&](const ui::Entity<Updater>&, ui::App&) { ++notified; });
  const Version version = *request::parse_version("0.3.0");
  // Each number is the running total of notifications, not that of its step. The first is 0
  // because the checker is already UpToDate. Versions that differ only in build metadata are
  // different statuses, and so are a failure with and without a version.
  const std::vector<std::pair<Status, int>> steps = {
      {UpToDate{}, 0},
      {Downloading{version}, 1},
      {Downloading{version}, 1},
      {Downloading{*request::parse_version("0.3.0+1")}, 2},
      {Failed{Step::Download, version, "x"}, 3},
      {Failed{Step::Download, version, "x"}, 3},
      {Failed{Step::Download, std::nullopt, "x"}, 4},
      {Ready{false, version, "/a/b"}, 5},
      {Ready{false, version, "/a/b"}, 5},
      {Ready{true, version, "/a/b"}, 6},
  };
  for (const auto& [status, expected] : steps) {
    entity()->update(*app, [&](Updater& u, ui::Context<Updater>& cx) { u.set(status, cx); });
    EXPECT_EQ(notified, expected) << status.index();
  }
}

TEST_F(UpdaterTest, EveryChangeOfTheNoticeRepaintsEveryWindow) {
  start_checker(start_with());
  std::vector<ui::WindowHandle> handles;
  for (int i = 0; i < 2; ++i) {
    handles.push_back(ui::open_window<UpdatesBlankView>(
        *app, platform, ui::WindowOptions{},
        [](ui::Window&, ui::App& a) { return a.new_entity(UpdatesBlankView{}); }));
  }
  // Draws every window until none asks for a frame.
  auto settle = [&] {
    app->run_until_parked();
    for (const ui::WindowHandle& handle : handles) {
      ui::Window* window = ui::find_window(*app, handle);
      ASSERT_NE(window, nullptr);
      window->draw();
      ASSERT_FALSE(window->is_dirty());
    }
  };
  auto all_dirty = [&] {
    for (const ui::WindowHandle& handle : handles) {
      if (!ui::find_window(*app, handle)->is_dirty()) return false;
    }
    return true;
  };
  // The order matters: the first change makes the checker busy, so that asking in the second only
  // sets the flag, which in turn gives the third something to dismiss.
  const std::vector<std::pair<std::string, std::function<void(Updater&, ui::Context<Updater>&)>>>
      changes = {
          {"a status",
           [](Updater& u, auto& cx) { u.set(Downloading{*request::parse_version("0.3.0")}, cx); }},
          {"asked while busy", [](Updater& u, auto& cx) { u.ask(kToday, true, cx); }},
          {"dismissed", [](Updater& u, auto& cx) { u.dismiss(cx); }},
      };
  for (const auto& [name, change] : changes) {
    settle();
    entity()->update(*app, change);
    EXPECT_TRUE(all_dirty()) << name;
  }

  // The end of the asked notice, five seconds on.
  entity()->update(*app, [](Updater& u, ui::Context<Updater>& cx) { u.set(UpToDate{}, cx); });
  feedback::check_for_updates(*app);
  // Runs that check to its end and draws the windows clean. Nothing is drawn after this, so only
  // the end of the notice can make them dirty again.
  settle();
  ASSERT_TRUE(checker().asked);
  app->advance_clock(std::chrono::seconds(5));
  EXPECT_FALSE(checker().asked);
  EXPECT_TRUE(all_dirty());
}

}  // namespace
}  // namespace quenna_app::updates
