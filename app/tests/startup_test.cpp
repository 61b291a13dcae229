/*
 * Runs the application's whole startup sequence against a headless platform and checks what it
 * printed, which steps it took and what state the app was left in. A test picks a run mode, builds
 * an Environment whose callbacks append to the fixture's log, and passes it with a Launch to
 * start, which returns once the app is idle. Assertions then read the log, the app's globals, the
 * first window's shell and the headless window. Files, settings or queued paths that a run should
 * find must be in place before start, and frames are drawn by hand afterwards. The last test calls
 * face_line directly, without an app.
 */
#include "app/startup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "app/document.hpp"
#include "app/menus.hpp"
#include "app/restart.hpp"
#include "app/settings.hpp"
#include "app/share.hpp"
#include "app/shell.hpp"
#include "app/telemetry/counting.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "canvas/spelling.hpp"
#include "core/bundle.hpp"
#include "core/collaboration.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna_app::startup {
namespace {

namespace fs = std::filesystem;

// A fresh folder removed with its contents.
class StartupFolder {
 public:
  // mkdtemp replaces the X's inside name's own buffer, so path_ is assigned only after the call. A
  // constructor cannot use ASSERT macros, hence ADD_FAILURE.
  StartupFolder() {
    std::string name = (fs::temp_directory_path() / "quenna-startup-XXXXXX").string();
    if (!mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~StartupFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The sequence on the headless platform, with every outward call written into one log:
// "step N" as each step begins, "out: …" and "err: …" for printed lines (without their line
// feed), "spell checker", "welcome" and "drive" for the calls it makes.
class Startup : public ::testing::Test {
 protected:
  // The display size matters to the tests: the centred window position is worked out from 1400 by
  // 900.
  Startup() {
    app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
    platform.set_main_display(ui::Bounds{0, 0, 1400, 900});
  }
  // Members are destroyed in reverse order, so log and queue would go before app. Dropping the app
  // here lets it wind down while the log that the environment's callbacks write to still exists.
  ~Startup() override { app.reset(); }

  // Places of a run in `mode`, its folders inside the test's folder.
  RunPlaces places(RunMode mode) const {
    // Only a scripted run gets a temp folder, and its settings and data share one path there. The
    // 7 in that path is the pid that environment sets, so the two must change together.
    RunPlaces made;
    made.mode = mode;
    made.settings_directory = folder.path() / "settings";
    made.data_directory = folder.path() / "data";
    if (mode == RunMode::Scripted) {
      made.temp = folder.path();
      made.settings_directory = made.data_directory = folder.path() / "quenna-drive-7";
    }
    return made;
  }

  // The callbacks capture the fixture by pointer, so an Environment must not be used after its
  // test. Tests that need something different change the returned value before handing it to
  // start.
  Environment environment(RunMode mode) {
    Environment made;
    made.places = places(mode);
    made.pid = 7;
    made.out = [this](std::string_view line) { log_line("out", line); };
    made.err = [this](std::string_view line) { log_line("err", line); };
    made.spell_checker = [this] {
      log.push_back("spell checker");
      return std::make_shared<quenna_canvas::spelling::NoSpelling>();
    };
    // The task is kept, not carried out, so a drive stays in progress until the test itself calls
    // done.
    made.drive = [this](ui::App&, DriveTask task) {
      log.push_back("drive");
      drive = std::move(task);
    };
    made.open_welcome = [this](ui::App&, const ui::WindowHandle&) { log.push_back("welcome"); };
    made.trace = [this](Step step) { log.push_back(fmt::format("step {}", int(step))); };
    made.start_counting = [this](ui::App&, const RunPlaces&) { log.push_back("counting"); };
    made.start_updates = [this](ui::App&, const RunPlaces&) { log.push_back("updates"); };
    return made;
  }

  // Opens the first window and then drains the app's pending work, so log entries and globals have
  // settled when it returns. It can be called more than once on the same app.
  window::Open start(const Launch& launch, Environment env) {
    auto started = run(*app, platform, launch, queue, std::move(env));
    EXPECT_TRUE(started.has_value());
    app->run_until_parked();
    return std::move(*started);
  }

  // Each call must carry a whole line: text without a line feed fails the test but is still
  // logged. "updates: none\n" on out becomes "out: updates: none".
  void log_line(std::string_view stream, std::string_view line) {
    EXPECT_TRUE(line.ends_with('\n')) << line;
    if (line.ends_with('\n')) line.remove_suffix(1);
    log.push_back(fmt::format("{}: {}", stream, line));
  }

  // The log from "step from" to the end.
  std::vector<std::string> log_from(int from) const {
    // A step that was never logged gives an empty vector, so callers check the size before
    // indexing.
    const auto at = std::find(log.begin(), log.end(), fmt::format("step {}", from));
    return std::vector<std::string>(at, log.end());
  }

  // A failed ASSERT leaves only this helper, not the calling test. The app is run after the close
  // so that the roster and the quit flag are up to date.
  void close_first_window() {
    ASSERT_NE(platform.last_window(), nullptr);
    platform.last_window()->close();
    app->run_until_parked();
  }

  StartupFolder folder;
  ui::HeadlessPlatform platform;  // outlives the app, whose windows it opened
  std::shared_ptr<ui::App> app;
  // Shared with the run, so a test can deliver paths before start and look at what is still
  // pending afterwards.
  std::shared_ptr<open_files::OpenFiles> queue = std::make_shared<open_files::OpenFiles>();
  std::vector<std::string> log;
  // Empty until the sequence calls the drive callback, so has_value also shows that the drive was
  // reached.
  std::optional<DriveTask> drive;
};

// The whole log is compared, so an extra, missing or reordered entry fails as surely as a wrong
// one.
TEST_F(Startup, ADriveRunTakesEveryStepInOrderAndPrintsItsTranscript) {
  Launch launch;
  launch.drive = true;
  const window::Open first = start(launch, environment(RunMode::Scripted));

  const fs::path settings_file = folder.path() / "quenna-drive-7" / "settings.json";
  // Read from the window that opened, so the expected face line follows whichever family the
  // startup chose.
  const std::string face = first.shell.read(*app).canvas.read(*app).typography.family;
  std::vector<std::string> expected;
  // A line printed within a step stands right after that step's entry. What follows the loop is
  // logged after step 24, the last one traced.
  for (int step = 1; step <= 24; ++step) {
    expected.push_back(fmt::format("step {}", step));
    if (step == 9) expected.push_back("out: settings: file " + settings_file.string());
    if (step == 13) expected.push_back("out: telemetry: none, a scripted run counts nothing");
    if (step == 16) expected.push_back("spell checker");
  }
  expected.push_back("out: welcome: none, a scripted run never shows it");
  expected.push_back("out: updates: none, a scripted run never checks");
  expected.push_back("out: drive: window open");
  expected.push_back("out: " + face_line(face, platform.text_system()->families()));
  expected.push_back("drive");
  EXPECT_EQ(log, expected);

  ASSERT_TRUE(drive.has_value());
  EXPECT_EQ(drive->window, first.window);
  // Without shots the pace is 250 ms; the test that asks for shots as well expects 500.
  EXPECT_FALSE(drive->shots);
  EXPECT_EQ(drive->pace, std::chrono::milliseconds(250));
  // Both scratch files lie beside the run's folder in temp, not inside it, so they do not depend
  // on that folder existing.
  EXPECT_EQ(drive->json_scratch, folder.path() / "quenna-drive-7.quenna.json");
  EXPECT_EQ(drive->bundle_scratch, folder.path() / "quenna-drive-7.quenna");
  // A scripted run creates no folder of its own.
  EXPECT_FALSE(fs::exists(folder.path() / "quenna-drive-7"));
}

TEST_F(Startup, TheSettingsFileLineComesBeforeWhatTheStoreAnnounces) {
  // A scripted run does not make this folder, so the test must do so before it can write the
  // settings file there.
  fs::create_directories(folder.path() / "quenna-drive-7");
  std::ofstream(folder.path() / "quenna-drive-7" / "settings.json") << "{\"appearance\": \"dark\"}";
  Launch launch;
  launch.drive = true;
  start(launch, environment(RunMode::Scripted));

  // Index 0 is "step 9" itself, so the file line is at 1 and the first announced setting at 2.
  const std::vector<std::string> from_settings = log_from(9);
  ASSERT_GE(from_settings.size(), 3u);
  EXPECT_TRUE(from_settings[1].starts_with("out: settings: file ")) << from_settings[1];
  EXPECT_TRUE(from_settings[2].starts_with("out: settings: in force appearance"))
      << from_settings[2];
}

TEST_F(Startup, TheFirstWindowIsCentredAndClosingItQuits) {
  const window::Open first = start(Launch{}, environment(RunMode::Development));
  ui::HeadlessWindow* window = platform.last_window();
  ASSERT_NE(window, nullptr);
  // Centred on the fixture's display: (1400 - 1100) / 2 = 150 and (900 - 760) / 2 = 70.
  EXPECT_EQ(window->bounds(), (ui::Bounds{150, 70, 1100, 760}));
  EXPECT_EQ(first.shell.read(*app).document.name(), "Untitled");
  EXPECT_EQ(first.shell.read(*app).message, std::nullopt);
  EXPECT_EQ(window::roster(*app).size(), 1u);
  EXPECT_TRUE(app->has_global<shell::Spelling>());
  ASSERT_TRUE(app->has_global<share::Vindle>());
  // The address used when the launch names no server.
  EXPECT_EQ(app->global<share::Vindle>().url, "ws://localhost:4000/quenna/websocket?vsn=2.0.0");

  // Closing asks the shell first: an untouched new document lets the window go.
  close_first_window();
  EXPECT_TRUE(window::roster(*app).empty());
  EXPECT_TRUE(app->has_quit());
}

TEST_F(Startup, TheKeyTablesAndCommandsAreBoundBeforeTheWindowActs) {
  const window::Open first = start(Launch{}, environment(RunMode::Development));
  // The page's, the application's and the window's tables, the kit's text fields' three,
  // then the appearance choice's two.
  const std::vector<ui::KeyBinding>& bound = app->keymap().bindings();
  // Bindings keep the order in which they were added, so this count is also the index of the first
  // text field binding.
  const std::size_t tables = menus::key_tables().size();
  ASSERT_EQ(bound.size(), tables + 3 + 2);
  EXPECT_EQ(bound[tables].action->name(), ui::kit::InputEscape().name());
  // These two positions are counted back from the end of key_tables(). Adding or removing a
  // binding behind either one shifts it, and the number here must follow.
  EXPECT_EQ(bound[tables - 30].action->name(), "quenna_app::FocusOutline");
  EXPECT_EQ(bound[tables - 41].action->name(), "quenna_app::NewQuenna");
  for (std::type_index heard :
       {std::type_index(typeid(menus::Quit)), std::type_index(typeid(menus::About)),
        std::type_index(typeid(menus::Save)), std::type_index(typeid(menus::Minimize))}) {
    EXPECT_TRUE(app->has_global_listener(heard)) << heard.name();
  }
  // Closing the last window with the restart marker set relaunches, once.
  int launches = 0;
  // Stands in for starting a real process: it counts the calls and reports success.
  app->set_launcher([&](const fs::path&) {
    ++launches;
    return true;
  });
  // Must be set before the window closes, since closing the last window is what triggers the
  // relaunch. The marker is cleared again by the end.
  restart::mark(*app);
  close_first_window();
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(restart::is_restarting(*app));
  (void)first;
}

TEST_F(Startup, WithoutADisplayTheWindowOpensAtTheOrigin) {
  // Replaces the display set by the fixture, and has to come before start because the window's
  // bounds are chosen while it opens.
  platform.set_main_display(std::nullopt);
  Launch launch;
  launch.server = "wss://sync.example/socket";
  start(launch, environment(RunMode::Development));
  EXPECT_EQ(platform.last_window()->bounds(), (ui::Bounds{0, 0, 1100, 760}));
  EXPECT_EQ(app->global<share::Vindle>().url, "wss://sync.example/socket");
}

TEST_F(Startup, ADocumentThatCannotBeReadLeavesAnUntitledWindowSayingWhy) {
  Launch launch;
  // Nothing creates this file. The message is expected to give its file name only, not the folder.
  launch.file = (folder.path() / "such.quenna").string();
  const window::Open first = start(launch, environment(RunMode::Development));

  const auto printed = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("err: quenna: could not read such.quenna: ");
  });
  ASSERT_NE(printed, log.end());
  // Dropping the prefix of the printed line leaves "could not read such.quenna: " and the reason,
  // which must equal the shell's message word for word.
  const std::string text = printed->substr(std::string_view("err: quenna: ").size());
  EXPECT_EQ(first.shell.read(*app).message, text);
  EXPECT_EQ(first.shell.read(*app).document.name(), "Untitled");
  // The failure is told during step 15, before the window opens.
  EXPECT_LT(printed - log.begin(), std::find(log.begin(), log.end(), "step 17") - log.begin());
  EXPECT_GT(printed - log.begin(), std::find(log.begin(), log.end(), "step 15") - log.begin());
}

TEST_F(Startup, AnOpenedDocumentIsCountedAsOpenedOrImported) {
  std::vector<telemetry::counting::UsageEvent> counted;
  telemetry::counting::Counting counting;
  // The fixture's start_counting only writes to the log, so the Counting set here before start is
  // the one that receives the events.
  counting.add = [&](telemetry::counting::UsageEvent event) { counted.push_back(event); };
  app->set_global(std::move(counting));
  const fs::path saved = folder.path() / "Saved.quenna.json";
  ASSERT_TRUE(document::OpenDocument::empty_numbered(1)
                  .write_to(saved, std::nullopt, std::nullopt)
                  .has_value());
  const fs::path notes = folder.path() / "Notes.md";
  std::ofstream(notes) << "# Notes\n\nA line.\n";

  struct Case {
    fs::path path;
    std::string name;
    telemetry::counting::UsageEvent counted;
  };
  // A saved document keeps its full file name as its name, while an imported one loses its
  // extension: Notes.md becomes "Notes".
  const std::vector<Case> cases = {
      {saved, "Saved.quenna.json", telemetry::counting::UsageEvent::DocumentOpened},
      {notes, "Notes", telemetry::counting::UsageEvent::DocumentImported},
  };
  for (const Case& c : cases) {
    // Both cases run on the same app, so the first case's event must be cleared. Comparing with a
    // one-element vector also catches a document counted twice.
    counted.clear();
    Launch launch;
    launch.file = c.path.string();
    const window::Open opened = start(launch, environment(RunMode::Installed));
    EXPECT_EQ(opened.shell.read(*app).document.name(), c.name);
    EXPECT_EQ(opened.shell.read(*app).message, std::nullopt);
    EXPECT_EQ(counted, std::vector<telemetry::counting::UsageEvent>{c.counted}) << c.name;
  }
}

TEST_F(Startup, ADroppedHistoryIsToldAndIsTheFirstStatusMessage) {
  // An array that is never closed, so it cannot be parsed as JSON when the bundle is read back.
  const std::string unreadable = "[1, 2";
  const std::vector<quenna::bundle::KeptMember> kept = {
      {"checkpoints.json", std::vector<std::uint8_t>(unreadable.begin(), unreadable.end())}};
  // Checkpoints are read only beside an engine snapshot.
  const document::OpenDocument untitled = document::OpenDocument::empty_numbered(1);
  // The peer is given a clone because untitled.file is still needed whole for writing the bundle.
  auto peer = quenna::collaboration::Peer::from_document(7, untitled.file.document.clone());
  ASSERT_TRUE(peer.has_value());
  auto snapshot = peer->doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  ASSERT_TRUE(snapshot.has_value());
  auto bytes = quenna::bundle::write(
      untitled.file, std::span<const std::uint8_t>(snapshot->data(), snapshot->size()),
      std::nullopt, kept);
  ASSERT_TRUE(bytes.has_value());
  const fs::path bundle = folder.path() / "Kept.quenna";
  std::ofstream(bundle, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
  // Reading the same bundle directly supplies the expected notice, so the test does not depend on
  // its wording.
  auto expected = document::OpenDocument::read(bundle);
  ASSERT_TRUE(expected.has_value());
  const std::optional<std::string> notice = expected->notice_text();
  ASSERT_TRUE(notice.has_value());

  Launch launch;
  launch.file = bundle.string();
  const window::Open first = start(launch, environment(RunMode::Installed));
  EXPECT_EQ(first.shell.read(*app).message, notice);
  // Exactly one printed line, although the same notice also goes to the shell.
  EXPECT_EQ(std::count(log.begin(), log.end(), "err: quenna: " + *notice), 1);
}

TEST_F(Startup, ADevelopmentRunSaysItNeitherCountsNorChecksAndShowsTheWelcome) {
  const window::Open first = start(Launch{}, environment(RunMode::Development));
  // Steps and callback entries are left out; only what the run printed is compared.
  std::vector<std::string> printed;
  for (const std::string& line : log) {
    if (line.starts_with("out: ") || line.starts_with("err: ")) printed.push_back(line);
  }
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "err: telemetry: not running from an installed app, so not counting",
                         "err: updates: not running from an installed app, so not checking"}));
  // A development run makes its folders.
  EXPECT_TRUE(fs::is_directory(folder.path() / "settings"));
  EXPECT_TRUE(fs::is_directory(folder.path() / "data"));

  // The welcome sheet opens on the window's next frame.
  EXPECT_EQ(std::count(log.begin(), log.end(), "welcome"), 0);
  platform.last_window()->draw_if_requested();
  app->run_until_parked();
  EXPECT_EQ(std::count(log.begin(), log.end(), "welcome"), 1);
}

TEST_F(Startup, AnInstalledRunPrintsNothingAndTheSettingCanHideTheWelcome) {
  fs::create_directories(folder.path() / "settings");
  // Written before start, because the settings are read during the sequence.
  std::ofstream(folder.path() / "settings" / "settings.json") << "{\"show_welcome\": false}";
  start(Launch{}, environment(RunMode::Installed));
  // The welcome would open on this frame. Without drawing it, finding no "welcome" in the log
  // would prove nothing.
  platform.last_window()->draw_if_requested();
  app->run_until_parked();
  for (const std::string& line : log) {
    EXPECT_FALSE(line.starts_with("out: ") || line.starts_with("err: ")) << line;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), "welcome"), 0);
  // Counting is set up in its step, the checker started last.
  const auto counting = std::find(log.begin(), log.end(), "counting");
  ASSERT_NE(counting, log.end());
  EXPECT_EQ(*(counting - 1), "step 13");
  const auto updates = std::find(log.begin(), log.end(), "updates");
  ASSERT_NE(updates, log.end());
  // If "step 24" were missing, find would return the end and this comparison would fail too.
  EXPECT_GT(updates - log.begin(), std::find(log.begin(), log.end(), "step 24") - log.begin());
  // An installed run creates nothing at start.
  EXPECT_FALSE(fs::exists(folder.path() / "data"));
}

TEST_F(Startup, ShotsAloneNamesTheWindowAndClosesWithoutAsking) {
  Launch launch;
  launch.shots = true;
  const window::Open first = start(launch, environment(RunMode::Scripted));
  // With drive left false the log holds no "drive" entry and ends with the window line. The
  // escaped bytes are an em dash in UTF-8.
  EXPECT_EQ(log_from(24), (std::vector<std::string>{
                              "step 24",
                              "out: welcome: none, a scripted run never shows it",
                              "out: updates: none, a scripted run never checks",
                              "out: window-id: unavailable \xE2\x80\x94 use a region capture",
                          }));
  EXPECT_FALSE(app->has_global<DriveState>());

  // Even an edited new document: a scripted window has no close prompt.
  first.shell.update(*app, [](shell::Shell& s, ui::Context<shell::Shell>&) { s.edited = true; });
  close_first_window();
  EXPECT_TRUE(window::roster(*app).empty());
  EXPECT_TRUE(app->has_quit());
}

TEST_F(Startup, ClosingTheLastWindowDuringTheDriveQuitsWhenTheDriveEnds) {
  Launch launch;
  launch.drive = true;
  launch.shots = true;
  const window::Open first = start(launch, environment(RunMode::Scripted));
  ASSERT_TRUE(drive.has_value());
  EXPECT_EQ(drive->pace, std::chrono::milliseconds(500));

  close_first_window();
  // The window is gone but the quit is held back until the drive reports that it is done. With
  // shots alone, closing the last window quits at once.
  EXPECT_FALSE(app->has_quit());
  drive->done(*app);
  EXPECT_TRUE(app->has_quit());
}

TEST_F(Startup, TheStandInDriveDrawsOneFrameAndQuits) {
  Launch launch;
  launch.drive = true;
  Environment env = environment(RunMode::Scripted);
  env.drive = nullptr;
  start(launch, std::move(env));
  EXPECT_FALSE(app->has_quit());
  platform.last_window()->draw_if_requested();
  app->run_until_parked();
  EXPECT_TRUE(app->has_quit());
}

TEST_F(Startup, FilesDeliveredBeforeTheWindowOpenInItInArrivalOrder) {
  // One plain path and one file URL. The URL's %20 must be decoded, so the second file is reported
  // as "b c.quenna".
  const std::vector<std::string> delivered = {"/tmp/a.quenna", "file:///tmp/b%20c.quenna"};
  queue->deliver(delivered);
  ::testing::internal::CaptureStderr();
  const window::Open first = start(Launch{}, environment(RunMode::Development));
  // The open command's failures are looked for on the process's own stderr, not in the log that
  // env.err fills.
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Neither file exists: the window's open command tried each in turn.
  const std::size_t a = said.find("quenna: could not read a.quenna:");
  const std::size_t b = said.find("quenna: could not read b c.quenna:");
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  ASSERT_TRUE(first.shell.read(*app).message);
  // Each failure replaces the message before it, so the file that arrived last is the one still
  // shown.
  EXPECT_TRUE(first.shell.read(*app).message->starts_with("could not read b c.quenna:"));
  EXPECT_TRUE(queue->pending().empty());
}

TEST_F(Startup, FacesThatDoNotLoadAreReportedAndPassedOver) {
  Environment env = environment(RunMode::Installed);
  // Neither file exists. The interface face is tried in step 3 and the fallback face in step 4, so
  // the log from step 3 alternates between step and error.
  env.interface_faces = {folder.path() / "missing-sans.otf"};
  env.fallback_faces = {folder.path() / "missing-mono.ttf"};
  start(Launch{}, std::move(env));

  const std::vector<std::string> from_faces = log_from(3);
  ASSERT_GE(from_faces.size(), 4u);
  EXPECT_TRUE(from_faces[1].starts_with(
      "err: quenna: the chrome's typeface would not load: missing-sans.otf: "))
      << from_faces[1];
  EXPECT_EQ(from_faces[2], "step 4");
  EXPECT_TRUE(from_faces[3].starts_with(
      "err: quenna: the quenna's fallback typeface would not load: missing-mono.ttf: "))
      << from_faces[3];
  EXPECT_EQ(ui::kit::theme(*app).font_family, "sans-serif");
  // Shows that the sequence carried on after both failures.
  EXPECT_TRUE(app->has_global<share::Vindle>());
}

TEST(StartupFaceLine, NamesTheInstalledFamiliesOfTheStackInOrder) {
  // "DejaVu Sans" is installed but is not part of the stack, so the line leaves it out.
  const std::vector<std::string> both = {"Berkeley Mono", "DejaVu Sans", "DejaVu Sans Mono"};
  EXPECT_EQ(face_line("Berkeley Mono", both),
            "drive: face   the quenna is set in \"Berkeley Mono\"; of its stack the machine has "
            "[\"Berkeley Mono\", \"DejaVu Sans Mono\"]");
  // The chosen face is named even when no family is installed, and the list is then printed as
  // empty brackets.
  EXPECT_EQ(face_line("DejaVu Sans Mono", std::vector<std::string>{}),
            "drive: face   the quenna is set in \"DejaVu Sans Mono\"; of its stack the machine "
            "has []");
}

}  // namespace
}  // namespace quenna_app::startup
