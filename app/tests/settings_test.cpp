/*
 * Checks the settings store against real files: what a reload takes in, what a faulty or missing
 * file leaves in force, and which hooks run as a result. Most tests write a file, call make_store,
 * change the file and call reload by hand, then compare the recorded hook calls with the store's
 * settings, problem and last_text. The app runs on a test clock and a headless platform, so
 * nothing reloads behind a test's back, except in the one test that starts the watcher through
 * create. The last two tests use no fixture and cover an app without a store and the transcript
 * text.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/appearance.hpp"
#include "app/small_file.hpp"
#include "app/tests/odd_files.hpp"
#include "app/typeface.hpp"
#include "ui/headless.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::settings {
namespace {

namespace fs = std::filesystem;
using appearance::Preference;

// A store over a file in a temporary folder, with every hook recorded.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // The hooks are set before any store exists, so that the first forced apply is recorded too.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "settings-store-XXXXXX").string();
    // mkdtemp writes the real folder name over the X's in the string itself, so dir_ may only be
    // taken from pattern after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "settings.json";
    app_ = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
    ui::kit::init(*app_, platform_);
    Hooks hooks;
    hooks.redraw_windows = [this](ui::App&) { ++redraws_; };
    hooks.open_path = [this](ui::App&, const fs::path& p) { opened_.push_back(p); };
    hooks.count_usage = [this](ui::App&, std::string_view c) { counted_.emplace_back(c); };
    hooks.print = [this](std::string_view line) { lines_.emplace_back(line); };
    app_->set_global(std::move(hooks));
    appearance::Hooks looks;
    looks.set_page_appearance = [this](ui::App&, bool dark) { pages_.push_back(dark); };
    app_->set_global(std::move(looks));
    // Records the settings in force at the moment the face is settled, not the name and size
    // passed to the hook, so a test can tell which apply caused the call.
    app_->set_global(typeface::Hooks{
        [this](ui::App& app, const std::string&, float) { faces_.push_back(current(app)); }});
  }
  void TearDown() override {
    // The hooks hold this and write to members declared after app_, which would be destroyed
    // before it; ending the app here keeps them valid for as long as it lives.
    app_.reset();
    fs::remove_all(dir_);
  }

  // A store as the start-up sequence makes it, without the watcher task.
  void make_store(std::optional<fs::path> path) {
    // The store has to be in the app before reload, which takes the path from it. The forced apply
    // of unset settings comes first, so even a missing file leaves a look and a face settled.
    Store store;
    store.path = std::move(path);
    store.announce = true;
    app_->set_global(std::move(store));
    apply(*app_, Settings{}, true);
    reload(*app_);
  }
  void put(std::string_view text) { put_at(path_, text); }
  static void put_at(const fs::path& path, std::string_view text) {
    // The unnamed stream closes at the end of this statement, so the whole text is on disk before
    // the caller's next reload.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Leaves opened_ and counted_ as they are; only what applying and reporting produce is cleared.
  void clear_records() {
    redraws_ = 0;
    lines_.clear();
    pages_.clear();
    faces_.clear();
  }

  fs::path dir_;
  fs::path path_;
  ui::HeadlessPlatform platform_;  // outlives the app, which the kit points at it from
  std::shared_ptr<ui::App> app_;
  int redraws_ = 0;
  std::vector<std::string> lines_;
  std::vector<bool> pages_;
  std::vector<Settings> faces_;
  std::vector<fs::path> opened_;
  std::vector<std::string> counted_;
};

TEST_F(SettingsStoreTest, StartAppliesOnceWithForceThenTakesTheFile) {
  // Must come before make_store: the unset preference follows the system, so this is what makes
  // the forced apply record true.
  platform_.set_appearance(ui::Appearance::Dark);
  put("{\"composer_font_family\": \"Mono \\\"X\\\"\", \"telemetry\": false}");
  make_store(path_);
  // The forced apply (all unset) settles the system's dark look and the default face; the
  // file's face then settles again, its unchanged appearance does not.
  EXPECT_EQ(pages_, std::vector<bool>{true});
  EXPECT_TRUE(ui::kit::theme(*app_).is_dark());
  ASSERT_EQ(faces_.size(), 2u);
  EXPECT_EQ(faces_[0], Settings{});
  EXPECT_EQ(faces_[1].composer_font_family, "Mono \"X\"");
  EXPECT_EQ(typeface::quenna::missing(*app_), "Mono \"X\"");
  // The name is unescaped once and escaped again: the file's Mono \"X\" is held as Mono "X" and
  // printed with backslashes. There is a single line, so the forced apply prints none, and unset
  // values show as their defaults.
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "settings: in force appearance System · composer face "
                        "Some(\"Mono \\\"X\\\"\") · telemetry false · welcome true · context bar "
                        "true · problem None\n"});
  EXPECT_EQ(current(*app_).telemetry, false);
  EXPECT_EQ(app_->global<Store>().last_text, read(path_));
}

TEST_F(SettingsStoreTest, CreateReadsTheFileAndWatchesItsFolder) {
  put("{\"show_context_bar\": false}");
  create(*app_, path_, false);
  // Lets the watcher task run up to its first wait, which includes the reload a new watch makes.
  app_->run_until_parked();
  EXPECT_EQ(current(*app_).show_context_bar, false);
  EXPECT_EQ(file_path(*app_), path_);
  EXPECT_TRUE(lines_.empty());
  // The watcher's own first reload found the same bytes.
  EXPECT_EQ(redraws_, 1);
}

TEST_F(SettingsStoreTest, SameBytesWithoutAProblemDoNothing) {
  put("{\"appearance\": \"dark\"}");
  make_store(path_);
  clear_records();
  reload(*app_);
  EXPECT_EQ(redraws_, 0);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(pages_.empty());
}

TEST_F(SettingsStoreTest, FaultKeepsTheLastSettingsUntilFixed) {
  put("{\"appearance\": \"dark\", \"composer_font_family\": \"Mono\"}");
  make_store(path_);
  EXPECT_EQ(appearance::preference(*app_), Preference::Dark);
  clear_records();

  // This text has no font key, yet the face must stay Mono below: nothing is taken from a faulty
  // text, not even the absence of a key.
  put("{\"appearance\": \"blue\"}");
  reload(*app_);
  const std::string sentence =
      "settings.json has an error (\"appearance\" is \"blue\"; it can be \"system\", \"light\" or "
      "\"dark\"). Quenna is using your last settings.";
  EXPECT_EQ(problem(*app_), sentence);
  EXPECT_EQ(current(*app_).appearance, Preference::Dark);
  EXPECT_EQ(current(*app_).composer_font_family, "Mono");
  // last_text stays at the last good text, so a faulty file differs from it on every reload and is
  // looked at again each time. The silence on a repeated fault therefore comes from comparing
  // sentences, not bytes.
  EXPECT_EQ(app_->global<Store>().last_text,
            "{\"appearance\": \"dark\", \"composer_font_family\": \"Mono\"}");
  EXPECT_TRUE(pages_.empty());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].ends_with(
      "· problem Some(\"settings.json has an error (\\\"appearance\\\" is \\\"blue\\\"; it can be "
      "\\\"system\\\", \\\"light\\\" or \\\"dark\\\"). Quenna is using your last settings.\")\n"))
      << lines_[0];

  // The same fault again is not news; a different one is.
  reload(*app_);
  EXPECT_EQ(lines_.size(), 1u);
  put("{");
  reload(*app_);
  // The position is that of the brace left open, not of the end of the text, which would be column
  // 2.
  EXPECT_EQ(problem(*app_),
            "settings.json has an error (line 1, column 1: unterminated object). Quenna is using "
            "your last settings.");
  EXPECT_EQ(lines_.size(), 2u);

  // Fixed: the problem goes and the new values apply.
  put("{\"appearance\": \"light\", \"composer_font_family\": \"Mono\"}");
  reload(*app_);
  EXPECT_EQ(problem(*app_), std::nullopt);
  EXPECT_EQ(current(*app_).appearance, Preference::Light);
  EXPECT_EQ(pages_, std::vector<bool>{false});
  // The face was Mono before, during and after the faults, so there is nothing to settle again.
  EXPECT_TRUE(faces_.empty());
  EXPECT_EQ(lines_.size(), 3u);
}

// The repaired text equals last_text, so comparing bytes alone would skip it and leave the problem
// showing; a held problem has to get past that shortcut.
TEST_F(SettingsStoreTest, FixingBackToTheLastGoodTextStillClearsTheProblem) {
  put("{\"telemetry\": true}");
  make_store(path_);
  put("{\"telemetry\": 1}");
  reload(*app_);
  ASSERT_TRUE(problem(*app_));
  put("{\"telemetry\": true}");
  reload(*app_);
  EXPECT_EQ(problem(*app_), std::nullopt);
}

TEST_F(SettingsStoreTest, DeletionResetsOnce) {
  put("{\"appearance\": \"dark\", \"show_welcome\": false}");
  make_store(path_);
  clear_records();
  fs::remove(path_);
  reload(*app_);
  EXPECT_EQ(current(*app_), Settings{});
  // An empty last_text stands for no file, which is how the second reload finds nothing new and
  // prints no second line.
  EXPECT_EQ(app_->global<Store>().last_text, std::nullopt);
  // With the preference unset the look falls back to the system's, which is light here, so leaving
  // dark gives one call with false.
  EXPECT_EQ(pages_, std::vector<bool>{false});
  EXPECT_EQ(lines_.size(), 1u);
  reload(*app_);
  EXPECT_EQ(lines_.size(), 1u);
}

// Telemetry touches neither look nor face, so those hooks stay silent, but changed settings still
// cost one redraw and one line.
TEST_F(SettingsStoreTest, OnlyTelemetryChangedAppliesNothingButAnnounces) {
  put("{\"appearance\": \"dark\", \"telemetry\": true}");
  make_store(path_);
  clear_records();
  put("{\"appearance\": \"dark\", \"telemetry\": false}");
  reload(*app_);
  EXPECT_TRUE(pages_.empty());
  EXPECT_TRUE(faces_.empty());
  EXPECT_EQ(redraws_, 1);
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(SettingsStoreTest, UnreadableFilesReportTheirSentence) {
  make_store(path_);
  fs::create_directory(path_);
  reload(*app_);
  EXPECT_EQ(problem(*app_), "settings.json could not be read: Is a directory");
  fs::remove(path_);
  // The byte 0xff can't occur anywhere in UTF-8, so the text is refused as unreadable before its
  // JSON counts, with a different sentence from a parse error.
  put("{\"composer_font_family\": \"\xff\"}");
  reload(*app_);
  EXPECT_EQ(problem(*app_), "settings.json could not be read: the file is not UTF-8 text");
  // A missing file with a problem held resets and clears it.
  fs::remove(path_);
  reload(*app_);
  EXPECT_EQ(problem(*app_), std::nullopt);
}

// A named pipe, a device or a link to one is never read: reading never blocks (a pipe with
// no writer held the UI thread on every folder event) and never runs on (a link to
// /dev/zero read until memory ran out).
TEST_F(SettingsStoreTest, OddFilesAreNeverRead) {
  const std::string not_a_file = "settings.json could not be read: it is not a regular file";
  make_store(path_);
  ASSERT_TRUE(odd_files::make_fifo(path_));
  EXPECT_TRUE(odd_files::finishes([&] { reload(*app_); }, path_));
  EXPECT_EQ(problem(*app_), not_a_file);
  fs::remove(path_);
  reload(*app_);
  ASSERT_EQ(problem(*app_), std::nullopt);

  // A symbolic link counts as what it leads to.
  const fs::path fifo = dir_ / "pipe";
  ASSERT_TRUE(odd_files::make_fifo(fifo));
  fs::create_symlink(fifo, path_);
  EXPECT_TRUE(odd_files::finishes([&] { reload(*app_); }, fifo));
  EXPECT_EQ(problem(*app_), not_a_file);
  // Removes the link and not the pipe it leads to; the same holds for the device links below.
  fs::remove(path_);
  // With the path empty this reload clears the problem, so the next check can't pass on the
  // sentence left by the pipe.
  reload(*app_);
  // /dev/null would read as an empty file and end at once, so only a check of the file's type can
  // give this sentence.
  fs::create_symlink("/dev/null", path_);
  reload(*app_);
  EXPECT_EQ(problem(*app_), not_a_file);
  fs::remove(path_);
  fs::create_symlink("/dev/zero", path_);
  reload(*app_);
  EXPECT_EQ(problem(*app_), not_a_file);

  // A link to a good regular file is read.
  fs::remove(path_);
  put_at(dir_ / "real.json", "{\"show_welcome\": false}");
  fs::create_symlink(dir_ / "real.json", path_);
  reload(*app_);
  EXPECT_EQ(problem(*app_), std::nullopt);
  EXPECT_EQ(current(*app_).show_welcome, false);
}

// Past 16 MiB the file is a fault like any other: the last settings stay.
TEST_F(SettingsStoreTest, LongFilesHaveAnError) {
  put("{\"show_welcome\": false}");
  make_store(path_);
  // Blanks pad a good text to exactly the cap: it is read.
  auto padded = [](std::string text, std::size_t size) {
    // Sizes the text in bytes; the blanks come after the closing brace, where JSON allows them.
    text.resize(size, ' ');
    return text;
  };
  // The cap is inclusive: 16 × 1024 × 1024 = 16777216 bytes are still read, and 16777217 are not.
  put(padded("{\"show_welcome\": true}", small_file::kMaxSize));
  reload(*app_);
  EXPECT_EQ(problem(*app_), std::nullopt);
  EXPECT_EQ(current(*app_).show_welcome, true);
  // One byte more and it is not.
  put(padded("{\"show_context_bar\": false}", small_file::kMaxSize + 1));
  reload(*app_);
  EXPECT_EQ(problem(*app_),
            "settings.json has an error (the file is larger than 16 MiB). Quenna is using your "
            "last settings.");
  EXPECT_EQ(current(*app_).show_welcome, true);
  // The text at the cap had no such key and the longer one was refused whole, so its false never
  // arrives.
  EXPECT_EQ(current(*app_).show_context_bar, std::nullopt);
}

TEST_F(SettingsStoreTest, ReportChangesOnlyOnANewSentence) {
  // No store was made here, so report has to put one in the app to hold the sentence.
  report(*app_, "one");
  EXPECT_TRUE(app_->has_global<Store>());
  EXPECT_EQ(redraws_, 1);
  report(*app_, "one");
  EXPECT_EQ(redraws_, 1);
  report(*app_, std::nullopt);
  report(*app_, std::nullopt);
  // Four calls give two redraws: one when the sentence appears and one when it goes.
  EXPECT_EQ(redraws_, 2);
}

TEST_F(SettingsStoreTest, OpenMakesTheFolderAndTheTemplateThenOpensAndCounts) {
  fs::path nested = dir_ / "a" / "b" / "settings.json";
  // Neither a nor b exists yet, so the store starts with everything unset, and unset telemetry
  // counts as on when the file is opened.
  make_store(nested);
  open_settings_file(*app_);
  EXPECT_EQ(read(nested), file::kTemplate);
  EXPECT_EQ(opened_, std::vector<fs::path>{nested});
  EXPECT_EQ(counted_, std::vector<std::string>{"settings.file_opened"});

  // An existing file is opened as it is; with telemetry off nothing is counted.
  std::ofstream(nested, std::ios::binary) << "{\"telemetry\": false}";
  // Brings telemetry false into force before the second open, which is why counted_ stays at 1
  // while opened_ grows to 2.
  reload(*app_);
  open_settings_file(*app_);
  EXPECT_EQ(read(nested), "{\"telemetry\": false}");
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_EQ(counted_.size(), 1u);
}

TEST_F(SettingsStoreTest, OpenThatCannotMakeTheFileReportsAndOpensNothing) {
  // A regular file stands where a folder is needed, so making the folder fails whatever rights the
  // test runs with.
  std::ofstream(dir_ / "plain") << "x";
  make_store(dir_ / "plain" / "settings.json");
  open_settings_file(*app_);
  EXPECT_EQ(problem(*app_), "settings.json could not be made: Not a directory");
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(counted_.empty());
}

TEST_F(SettingsStoreTest, WithoutAPathNothingHappens) {
  make_store(std::nullopt);
  // Drops what the forced apply in make_store recorded, so the zero below speaks only for reload
  // and open.
  clear_records();
  reload(*app_);
  open_settings_file(*app_);
  EXPECT_EQ(redraws_, 0);
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(file_path(*app_), std::nullopt);
}

// There are no hooks and no kit here either, so the last two calls must return without needing
// them.
TEST(SettingsStore, WithoutAStoreEverythingIsUnset) {
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  EXPECT_EQ(current(*app), Settings{});
  EXPECT_EQ(problem(*app), std::nullopt);
  EXPECT_EQ(file_path(*app), std::nullopt);
  reload(*app);
  open_settings_file(*app);
}

TEST(SettingsStore, TranscriptShowsUnsetAsDefaultsAndEscapesTexts) {
  Store store;
  EXPECT_EQ(transcript_line(store),
            "settings: in force appearance System · composer face None · telemetry true · "
            "welcome true · context bar true · problem None");
  store.settings = Settings{"a\\b\t\x01", false, false, false, Preference::Dark};
  store.problem = "it's \"bad\"\n";
  // The result has no newline at its end, while the lines the print hook gets do have one.
  EXPECT_EQ(transcript_line(store),
            "settings: in force appearance Dark · composer face Some(\"a\\\\b\\t\\u{1}\") · "
            "telemetry false · welcome false · context bar false · problem Some(\"it's "
            "\\\"bad\\\"\\n\")");
}

}  // namespace
}  // namespace quenna_app::settings
