/*
 * Checks how the program starts: how arguments become a `Launch`, how that and a `Surroundings`
 * settle into a run's mode and folders, which folders are then made or removed, and what the built
 * executable prints and leaves on disk. The earlier tests call these functions in the test
 * process, with made-up environments and folders under a `TempFolder`. The later ones start real
 * programs through `run`, or through `run_until` where the program would stay open, and judge them
 * by exit status, captured output and remaining files. Both helpers capture into the same two file
 * names, so runs that share a scratch folder must follow one another.
 */
#include "app/main.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/identity.hpp"
#include "app/platform/host.hpp"

extern char** environ;

namespace quenna_app {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string name = (fs::temp_directory_path() / "quenna-test-XXXXXX").string();
    // `mkdtemp` writes the chosen name over the six X's, so it needs the string's own writable
    // buffer. A constructor cannot use the `ASSERT_` macros, which return from the function, hence
    // the non-fatal failure.
    if (!mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal through the code; a filesystem
    // exception leaving a destructor would end the whole test process.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode and stream-buffer iterators keep the bytes as they are, which the PNG check needs. A
// file that cannot be opened gives an empty string, so a caller cannot tell it from an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sanitizers' settings of this run (suppressions, leak checking), added to `env`: a
// sanitized program the tests start then reports as the tests themselves do.
std::vector<std::string> with_sanitizer_settings(std::vector<std::string> env) {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    // A variable this process lacks is left out rather than passed on as empty.
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Fails the test with the report when a sanitized program wrote one to standard error, so that
// a leak or a fault in the program shows as such rather than as an odd exit status.
void expect_no_sanitizer_report(std::string_view err) {
  // These are the texts by which the leak, address and undefined-behaviour sanitizers announce a
  // report. The failure carries the full output, so one match is enough and the search stops
  // there.
  for (std::string_view mark :
       {"ERROR: LeakSanitizer", "ERROR: AddressSanitizer", "runtime error:"}) {
    if (err.find(mark) != std::string_view::npos) {
      ADD_FAILURE() << "the program's sanitizer reported:\n" << err;
      return;
    }
  }
}

// What a started program left behind. If it could not be started at all, the defaults come back:
// status -1 and two empty strings, which a check for a particular exit status then catches.
struct Finished {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` and exactly `env` (and the sanitizers' settings), without a shell,
// collecting its output in files inside `scratch`.
Finished run(const std::string& program, std::vector<std::string> args,
             std::vector<std::string> env, const fs::path& scratch) {
  const fs::path out = scratch / "stdout";
  const fs::path err = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the files as its descriptors 1 and 2 before the program starts. With files
  // instead of pipes the program can write any amount without waiting for a reader. O_TRUNC clears
  // what an earlier run in the same scratch folder may have left.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program's own name goes in front, since by convention a program finds it at `argv[0]` and
  // its real arguments after it.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so `args` must not grow or change between here
  // and the spawn. The null that follows marks the end of the list.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Has to come before `envp` is filled: adding entries later could move the strings and leave the
  // pointers dangling.
  env = with_sanitizer_settings(std::move(env));
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  Finished finished;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // `posix_spawn` returns its error number directly. Without a child there is nothing to wait for
  // and no output to read.
  if (spawned != 0) return finished;
  int wait_status = 0;
  // Waits without a time limit, so `run` suits only programs that end by themselves; `run_until`
  // is for the others.
  waitpid(pid, &wait_status, 0);
  // A program ended by a signal has no exit status of its own, so -1 stays.
  if (WIFEXITED(wait_status)) finished.status = WEXITSTATUS(wait_status);
  finished.out = read_file(out);
  finished.err = read_file(err);
  expect_no_sanitizer_report(finished.err);
  fs::remove(out);
  fs::remove(err);
  return finished;
}

// Runs `program` as `run` does, in a process group of its own, until `ready` holds for what
// it has written to standard error (and a moment more) or `wait` has passed; then ends the
// group (the program
// and everything it started) and answers the output so far.
Finished run_until(const std::string& program, std::vector<std::string> args,
                   std::vector<std::string> env, const fs::path& scratch,
                   const std::function<bool(std::string_view err)>& ready,
                   std::chrono::milliseconds wait) {
  const fs::path out = scratch / "stdout";
  const fs::path err = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 in the next call means a new group whose id is the child's own pid. That is what lets
  // the kill below reach the program's children through `-pid`; without the flag the child would
  // stay in the group of the tests.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  env = with_sanitizer_settings(std::move(env));
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  Finished finished;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return finished;
  // The steady clock does not jump when the system's time is set, so the wait keeps its length.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int wait_status = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG makes the call return 0 at once while the program still runs. Once the program has
    // ended, the same call collects it, and its pid may then be given to another process; `exited`
    // keeps the code below from signalling or waiting for it again.
    if (waitpid(pid, &wait_status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    // Reads the whole error file afresh at each look, so `ready` judges everything written so far
    // and still finds a text that arrived in two pieces.
    if (ready(read_file(err))) {
      // A moment for what follows at once to be written too.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The negative pid addresses the whole group, so a wrapper such as xvfb-run and the programs it
  // started get the signal together. The wait that follows covers the group's leader alone; it
  // holds the reading of the files back until the leader has ended.
  if (!exited) {
    ::kill(-pid, SIGTERM);
    waitpid(pid, &wait_status, 0);
  }
  // A status counts only if the program ended by itself within the wait. After the SIGTERM it
  // stays -1, even when the program caught the signal and exited in good order.
  if (exited && WIFEXITED(wait_status)) finished.status = WEXITSTATUS(wait_status);
  finished.out = read_file(out);
  finished.err = read_file(err);
  expect_no_sanitizer_report(finished.err);
  fs::remove(out);
  fs::remove(err);
  return finished;
}

// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  // A line feed at the end adds no empty last line: "a\nb\n" gives two lines. The tests below rely
  // on this when they count lines or look at the last one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Files and folders at any depth below `folder`, without `folder` itself and in no fixed order.
// The folder must exist, since the iterator throws when it cannot open it.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// A RunPlaces with the folders it names; the others unset.
RunPlaces places(RunMode mode, std::optional<fs::path> settings = std::nullopt,
                 std::optional<fs::path> data = std::nullopt,
                 std::optional<fs::path> temp = std::nullopt,
                 std::optional<fs::path> development = std::nullopt) {
  RunPlaces result;
  result.mode = mode;
  result.settings_directory = std::move(settings);
  result.data_directory = std::move(data);
  result.temp = std::move(temp);
  result.development_folder = std::move(development);
  return result;
}

TEST(Launch, ParsesTheCommandLine) {
  using A = std::vector<std::string>;
  // Starts from a default `Launch` and applies one change, so a case names just the fields its
  // arguments should set, while the loop checks the remaining ones against their defaults.
  auto with = [](auto change) {
    Launch launch;
    change(launch);
    return launch;
  };
  struct Case {
    A args;
    Launch expected;
  };
  // The cases also fix what happens on repeats and clashes. The first of two bare paths is the
  // document, and `--file` with a value beats a bare path on either side of it. A role word that
  // is not known clears an earlier one, so `--as first --as third` ends with no role. Options
  // match by exact case: `--DRIVE` is passed over like `--unknown`, and the `doc` after it is
  // still taken.
  const Case cases[] = {
      {{}, {}},
      {{"a.quenna", "b.quenna"}, with([](Launch& l) { l.file = "a.quenna"; })},
      {{"a", "--file", "b"}, with([](Launch& l) { l.file = "b"; })},
      {{"--file", "a", "b"}, with([](Launch& l) { l.file = "a"; })},
      // --file as the last argument unsets even a bare path given before it.
      {{"a", "--file"}, {}},
      // A value option takes the next argument whatever it looks like.
      {{"--file", "--drive"}, with([](Launch& l) { l.file = "--drive"; })},
      {{"--join", "--share"}, with([](Launch& l) { l.join = "--share"; })},
      {{"--join"}, {}},
      {{"--server"}, {}},
      {{"--server", "ws://h:1", "--drive"}, with([](Launch& l) {
         l.server = "ws://h:1";
         l.drive = true;
       })},
      {{"--as", "first"}, with([](Launch& l) { l.role = Role::First; })},
      {{"--as", "second"}, with([](Launch& l) { l.role = Role::Second; })},
      {{"--as", "late"}, with([](Launch& l) { l.role = Role::Late; })},
      // Another word is consumed, not taken as the document.
      {{"--as", "First", "doc"}, with([](Launch& l) { l.file = "doc"; })},
      {{"--as", "first", "--as", "third"}, {}},
      {{"--as"}, {}},
      {{"--shots"}, with([](Launch& l) { l.shots = true; })},
      {{"--share", "--join", "x"}, with([](Launch& l) {
         l.share = true;
         l.join = "x";
       })},
      {{"-v", "--unknown", "doc"}, with([](Launch& l) { l.file = "doc"; })},
      {{"--DRIVE", "doc"}, with([](Launch& l) { l.file = "doc"; })},
      // Desktop deliveries go to the queue and leave the document to a bare path.
      {{"file:///a%20b", "doc", "file://localhost/c"}, with([](Launch& l) {
         l.file = "doc";
         l.delivered = {"file:///a%20b", "file://localhost/c"};
       })},
      // File names are bytes.
      {{"\xff\xfe.quenna"}, with([](Launch& l) { l.file = "\xff\xfe.quenna"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Launch got = parse_launch(c.args);
    EXPECT_EQ(got.file, c.expected.file);
    EXPECT_EQ(got.join, c.expected.join);
    EXPECT_EQ(got.server, c.expected.server);
    EXPECT_EQ(got.drive, c.expected.drive);
    EXPECT_EQ(got.shots, c.expected.shots);
    EXPECT_EQ(got.share, c.expected.share);
    EXPECT_EQ(got.role, c.expected.role);
    EXPECT_EQ(got.delivered, c.expected.delivered);
  }
}

TEST(Launch, RefusesSharingOptionsInOrder) {
  const std::string tail = " not available: sharing is in development builds only";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // The refusal names the options in one fixed order, `--share`, `--join`, `--as`, however they
  // were typed. It goes by the parsed `Launch`, not by the words: `--as nobody` sets no role, so
  // there is nothing to refuse. `--server` alone is no reason either.
  const Case cases[] = {
      {{"--join", "x", "--share"}, "quenna: --share, --join" + tail},
      {{"--as", "first"}, "quenna: --as" + tail},
      {{"--as", "late", "--join", "j", "--share"}, "quenna: --share, --join, --as" + tail},
      {{"--as", "nobody"}, std::nullopt},
      {{"--server", "ws://h", "--drive"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(refusal(parse_launch(c.args)), c.expected);
  }
}

// By the time the application runs, a save past a file-size limit fails with an error the
// writer sees rather than ending the process with SIGXFSZ.
TEST(Launch, TheApplicationRunsWithTheFileSizeSignalIgnored) {
  struct sigaction before {};
  // A null new action changes nothing and just reads the present one, which is put back after the
  // run so that later tests in this process find the signal as it was.
  ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &before), 0);
  // Begins from the default handling. If the test process had inherited an ignored SIGXFSZ, the
  // check would pass without `main` having done anything.
  std::signal(SIGXFSZ, SIG_DFL);
  bool ignored = false;
  const std::vector<std::string> args;
  // The function given here takes the place of the application, so no window opens and the signal
  // is looked at just when the application would be running. The result leaves through `ignored`,
  // read after `main` has returned.
  quenna_app::main(args, [&](Launch, std::shared_ptr<open_files::OpenFiles>) {
    struct sigaction now {};
    ignored = ::sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
    return 0;
  });
  ::sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_TRUE(ignored);
}

TEST(RunPlaces, SettlesModeAndFolders) {
  TempFolder temp;
  const fs::path prefix = temp.path() / "prefix";
  // The prefix gets its `bin` and `share/quenna` folders, while the build path is named but never
  // made. Neither executable exists as a file, so the mode has to follow from the path and the
  // folders around it.
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "quenna");
  const fs::path installed_exe = prefix / "bin" / "quenna";
  const fs::path build_exe = temp.path() / "build" / "app" / "quenna";
  // A fixed run id makes the development folder's name predictable; the same id has to appear in
  // `dev` below.
  const auto run_id = quenna::Ulid::parse("01HZX3V6K8M2N4P6Q8R0S2T4V6").value();
  const std::string dev = "quenna-development-01HZX3V6K8M2N4P6Q8R0S2T4V6";

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string, std::less<>> env;
    std::optional<fs::path> executable;
    std::optional<fs::path> password_home;
    bool private_folder_fails = false;
    RunPlaces expected;
  };
  const std::map<std::string, std::string, std::less<>> home = {{"HOME", "/home/w"}};
  const RunPlaces installed_home =
      places(RunMode::Installed, "/home/w/.config/vindle/quenna", "/home/w/.local/share/Quenna",
             std::nullopt, std::nullopt);
  // Rules the cases hold `settle` to: an empty HOME or QUENNA_CONFIG_DIR and a relative
  // XDG_DATA_HOME or TMPDIR count as unset; QUENNA_CONFIG_DIR moves the settings in all three
  // modes but not the data; `--drive` or `--shots` makes a run scripted wherever the executable
  // lies. For example, `--drive` with TMPDIR `/t` and pid 4242 gives `/t/quenna-private` as
  // temporary folder and `/t/quenna-private/quenna-drive-4242` for both settings and data.
  const Case cases[] = {
      {"installed", {}, home, installed_exe, {}, false, installed_home},
      {"installed, XDG data home",
       {},
       {{"HOME", "/home/w"}, {"XDG_DATA_HOME", "/data"}},
       installed_exe,
       {},
       false,
       places(RunMode::Installed, "/home/w/.config/vindle/quenna", "/data/Quenna", std::nullopt,
              std::nullopt)},
      {"installed, relative XDG data home ignored",
       {},
       {{"HOME", "/home/w"}, {"XDG_DATA_HOME", "data"}},
       installed_exe,
       {},
       false,
       installed_home},
      {"installed, empty HOME falls back to the password entry",
       {},
       {{"HOME", ""}},
       installed_exe,
       "/pw",
       false,
       places(RunMode::Installed, "/pw/.config/vindle/quenna", "/pw/.local/share/Quenna",
              std::nullopt, std::nullopt)},
      {"installed, no home at all", {}, {}, installed_exe, {}, false, places(RunMode::Installed)},
      {"installed, config dir moves only the settings",
       {},
       {{"HOME", "/home/w"}, {"QUENNA_CONFIG_DIR", "/cfg"}},
       installed_exe,
       {},
       false,
       places(RunMode::Installed, "/cfg", "/home/w/.local/share/Quenna", std::nullopt,
              std::nullopt)},
      {"installed, empty config dir is unset",
       {},
       {{"HOME", "/home/w"}, {"QUENNA_CONFIG_DIR", ""}},
       installed_exe,
       {},
       false,
       installed_home},
      {"development from the build tree",
       {"doc.quenna"},
       {{"HOME", "/home/w"}, {"TMPDIR", "/t"}},
       build_exe,
       {},
       false,
       places(RunMode::Development, "/t/" + dev + "/settings", "/t/" + dev + "/data", "/t",
              "/t/" + dev)},
      {"development, relative TMPDIR ignored",
       {},
       {{"TMPDIR", "t"}},
       build_exe,
       {},
       false,
       places(RunMode::Development, "/tmp/" + dev + "/settings", "/tmp/" + dev + "/data", "/tmp",
              "/tmp/" + dev)},
      {"development without a known executable",
       {},
       {{"QUENNA_CONFIG_DIR", "/cfg"}},
       std::nullopt,
       {},
       false,
       places(RunMode::Development, "/cfg", "/tmp/" + dev + "/data", "/tmp", "/tmp/" + dev)},
      {"scripted even when installed",
       {"--drive"},
       {{"HOME", "/home/w"}, {"TMPDIR", "/t"}},
       installed_exe,
       {},
       false,
       places(RunMode::Scripted, "/t/quenna-private/quenna-drive-4242",
              "/t/quenna-private/quenna-drive-4242", "/t/quenna-private", std::nullopt)},
      {"scripted by shots alone, config dir set",
       {"--shots"},
       {{"QUENNA_CONFIG_DIR", "/cfg"}},
       build_exe,
       {},
       false,
       places(RunMode::Scripted, "/cfg", "/tmp/quenna-private/quenna-drive-4242",
              "/tmp/quenna-private", std::nullopt)},
      {"scripted without a private folder has no folders",
       {"--drive"},
       home,
       build_exe,
       {},
       true,
       places(RunMode::Scripted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surroundings surroundings;
    surroundings.environment = c.env;
    surroundings.executable = c.executable;
    surroundings.password_home = c.password_home;
    // Fixed, because the number becomes part of a scripted run's folder name, `quenna-drive-4242`.
    surroundings.pid = 4242;
    surroundings.run_id = run_id;
    const bool fails = c.private_folder_fails;
    // Names a folder without creating it, so the cases can use paths such as `/t` that need not
    // exist. Answering none plays a failed creation; a scripted run must then end up with no
    // folders at all, not with those under the writer's HOME.
    surroundings.make_private_folder = [fails](const fs::path& parent) -> std::optional<fs::path> {
      if (fails) return std::nullopt;
      return parent / "quenna-private";
    };
    const RunPlaces got = settle(parse_launch(c.args), surroundings);
    EXPECT_EQ(got.mode, c.expected.mode);
    EXPECT_EQ(got.settings_directory, c.expected.settings_directory);
    EXPECT_EQ(got.data_directory, c.expected.data_directory);
    EXPECT_EQ(got.temp, c.expected.temp);
    EXPECT_EQ(got.development_folder, c.expected.development_folder);
  }
}

TEST(RunPlaces, OnlyDevelopmentCreatesFolders) {
  TempFolder temp;
  // The variable belongs to the whole process. It is cleared here and again after the development
  // part, so that the null check for the installed run cannot see a value from the caller or from
  // the step before.
  unsetenv("ENCHANT_CONFIG_DIR");
  Surroundings surroundings;
  surroundings.environment = {{"TMPDIR", temp.path().string()},
                              {"HOME", (temp.path() / "home").string()}};
  surroundings.run_id = quenna::Ulid::parse("01HZX3V6K8M2N4P6Q8R0S2T4V6").value();

  // No executable is given, which settles as a development run; TMPDIR puts its folder inside
  // `temp`.
  const RunPlaces development = settle(Launch{}, surroundings);
  ASSERT_EQ(development.mode, RunMode::Development);
  create_run_folders(development);
  struct stat info {};
  ASSERT_EQ(::stat(development.development_folder->c_str(), &info), 0);
  // The mask drops the file-type bits that `st_mode` also holds. 0700 means that the owner alone
  // can enter the folder or list it.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_directory(*development.settings_directory));
  EXPECT_TRUE(fs::is_directory(*development.data_directory));
  EXPECT_EQ(word_list_folder(development), development.development_folder);
  keep_word_list_in_run(development);
  // Enchant, the spelling library, takes its user configuration folder from this variable, so
  // words added during the run stay in the run's folder.
  EXPECT_STREQ(getenv("ENCHANT_CONFIG_DIR"), development.development_folder->c_str());
  unsetenv("ENCHANT_CONFIG_DIR");

  // Installed and scripted runs leave the folders to the Parts that write into them.
  RunPlaces installed =
      places(RunMode::Installed, temp.path() / "i/settings", temp.path() / "i/data");
  create_run_folders(installed);
  EXPECT_FALSE(fs::exists(temp.path() / "i"));
  EXPECT_EQ(word_list_folder(installed), std::nullopt);
  // With no word-list folder to point to, the call has to leave the variable unset.
  keep_word_list_in_run(installed);
  EXPECT_EQ(getenv("ENCHANT_CONFIG_DIR"), nullptr);

  // Uses the process's real folder maker, because the private folder's place and mode are checked
  // on disk here.
  surroundings.make_private_folder = Surroundings::of_process().make_private_folder;
  const RunPlaces scripted =
      settle(parse_launch(std::vector<std::string>{"--drive"}), surroundings);
  ASSERT_TRUE(scripted.temp);
  EXPECT_EQ(scripted.temp->parent_path(), temp.path());
  // The private folder is there before `create_run_folders` is called: `settle` has it made while
  // working out the places.
  ASSERT_EQ(::stat(scripted.temp->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  create_run_folders(scripted);
  // The folder named after the pid, one level below the private one, is still not made at this
  // point. The word list goes into the private folder itself, beside it.
  EXPECT_FALSE(fs::exists(*scripted.settings_directory));
  EXPECT_EQ(word_list_folder(scripted), scripted.temp);
}

TEST(RunPlaces, OnlyAScriptedRunThatEndedWellTakesItsFolderAlong) {
  TempFolder temp;
  Surroundings surroundings;
  surroundings.environment = {{"TMPDIR", temp.path().string()}};
  surroundings.make_private_folder = Surroundings::of_process().make_private_folder;
  surroundings.pid = 4242;
  // Lays out a settings file in the pid's folder and a word list beside it, so the removal has to
  // cope with a folder that is not empty.
  const auto filled = [](const fs::path& folder) {
    fs::create_directories(folder / "quenna-drive-4242");
    std::ofstream(folder / "quenna-drive-4242" / "settings.json") << "{}";
    std::ofstream(folder / "enchant.dic") << "quenna\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool removed;
  };
  const Case cases[] = {
      {"screenshots alone, the window closed", {"--shots"}, 0, true},
      {"a drive that completed", {"--drive"}, 0, true},
      {"a drive that stopped", {"--drive", "--shots"}, 1, false},
  };
  for (const Case& c : cases) {
    // Settles anew for each case, so that each has a private folder of its own on disk before it
    // is filled.
    const RunPlaces scripted = settle(parse_launch(c.args), surroundings);
    ASSERT_TRUE(scripted.temp) << c.name;
    filled(*scripted.temp);
    // The status decides, whichever option made the run scripted: 0 removes the private folder
    // with its contents, 1 leaves it in place. The folder above it, the one TMPDIR names, has to
    // survive both.
    remove_run_folder(scripted, c.status);
    EXPECT_EQ(!fs::exists(*scripted.temp), c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(temp.path())) << c.name;
  }
  // A development run's temporary folder is the system's, shared: nothing in it goes.
  const RunPlaces development = settle(Launch{}, surroundings);
  // Asserted first, since the next check proves something only if the run's temporary folder
  // really is the shared one being filled.
  ASSERT_EQ(development.temp, temp.path());
  filled(temp.path());
  remove_run_folder(development, 0);
  EXPECT_TRUE(fs::exists(temp.path() / "enchant.dic"));
  // An installed run has no temporary folder set, so there is nothing to remove and the word list
  // from the step before must still be there.
  remove_run_folder(places(RunMode::Installed, temp.path() / "s", temp.path() / "d"), 0);
  EXPECT_TRUE(fs::exists(temp.path() / "enchant.dic"));
}

TEST(Executable, RefusesSharingBeforeTouchingAnything) {
  TempFolder temp;
  const fs::path home = temp.path() / "home";
  const fs::path tmp = temp.path() / "tmp";
  // Kept apart from `home` and `tmp`, because the captured output lands here and would otherwise
  // show up among the entries expected to be absent.
  const fs::path scratch = temp.path() / "scratch";
  fs::create_directories(home);
  fs::create_directories(tmp);
  fs::create_directories(scratch);
  // Replaces the environment instead of adding to it. A DISPLAY set on the machine therefore does
  // not reach the program, which is what makes the second run stop for want of one.
  const std::vector<std::string> env = {"HOME=" + home.string(), "TMPDIR=" + tmp.string(),
                                        "XDG_DATA_HOME=" + (home / "data").string()};

  const Finished refused = run(QUENNA_EXECUTABLE, {"--share", "--join", "x"}, env, scratch);
  // A refused command line ends with 2, a run that could not open its window with 1. As this
  // environment has no display either, getting 2 also shows that the refusal comes before the
  // window is tried.
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "quenna: --share, --join not available: sharing is in development builds only\n");
  EXPECT_EQ(refused.out, "");
  // Looked at before the second run, which is given the same two folders, so that the result
  // speaks for the refused run alone.
  EXPECT_TRUE(entries_of(home).empty());
  EXPECT_TRUE(entries_of(tmp).empty());

  // Without a display there is no window to open: the run stops before it starts.
  const Finished plain = run(QUENNA_EXECUTABLE, {}, env, scratch);
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "quenna: open the main window: no display could be opened\n");
  EXPECT_EQ(plain.out, "");
}

TEST(Executable, InstalledCopyResolvesAsInstalled) {
  TempFolder temp;
  const fs::path prefix = temp.path() / "prefix";
  // CMake installs the finished build into a prefix inside the temporary folder. It is given a
  // PATH because nothing of the tests' own environment is passed on besides the sanitizers'
  // settings.
  const Finished installed =
      run(CMAKE_COMMAND, {"--install", QUENNA_BINARY_DIR, "--prefix", prefix.string()},
          {"PATH=/usr/bin:/bin"}, temp.path());
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  ASSERT_TRUE(fs::exists(prefix / "bin" / "quenna"));
  // The same program in two places: the installed copy leads back to its prefix, the one in the
  // build tree has no install root.
  EXPECT_EQ(platform::host::install_root_of(prefix / "bin" / "quenna"), prefix);
  EXPECT_EQ(platform::host::install_root_of(QUENNA_EXECUTABLE), std::nullopt);
}

// The installed copy as the desktop finds it: the desktop file, the metainfo and the icon
// named by the one application id, the fixed icon sizes drawn at their sizes, and the files
// passing the desktop's own validators where they are installed.
TEST(Executable, InstalledCopyIsKnownToTheDesktopByOneId) {
  TempFolder temp;
  const fs::path prefix = temp.path() / "prefix";
  const Finished installed =
      run(CMAKE_COMMAND, {"--install", QUENNA_BINARY_DIR, "--prefix", prefix.string()},
          {"PATH=/usr/bin:/bin"}, temp.path());
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const std::string id(identity::kApplicationId);
  const fs::path share = prefix / "share";
  const fs::path desktop = share / "applications" / (id + ".desktop");
  const fs::path metainfo = share / "metainfo" / (id + ".metainfo.xml");
  ASSERT_TRUE(fs::exists(desktop));
  ASSERT_TRUE(fs::exists(metainfo));
  EXPECT_TRUE(fs::exists(share / "icons/hicolor/scalable/apps" / (id + ".svg")));

  const std::string entry = read_file(desktop);
  // The line feeds on both sides ask for the whole line, so a longer icon name that merely starts
  // with the id does not pass. In the next check the blank after `quenna` requires something to
  // follow the command.
  EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=quenna "), std::string::npos) << entry;
  const std::string info = read_file(metainfo);
  EXPECT_NE(info.find("<id>" + id + "</id>"), std::string::npos);
  EXPECT_NE(info.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"),
            std::string::npos);

  if (QUENNA_ICON_SIZES) {
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
      const std::string folder = std::to_string(size) + "x" + std::to_string(size);
      const std::string png = read_file(share / "icons/hicolor" / folder / "apps" / (id + ".png"));
      // A PNG's header gives its width and height as big-endian words at bytes 16 and 20.
      ASSERT_GE(png.size(), 24u) << folder;
      // A PNG's first byte is not a letter; the name stands in bytes 1 to 3.
      EXPECT_EQ(png.substr(1, 3), "PNG") << folder;
      const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Moves the value up by one byte and puts the next one in at the bottom. The cast keeps a
        // byte above 127 from becoming a negative `char` and filling the upper bits with ones. A
        // size of 512 is stored as 0, 0, 2, 0: the third byte makes 2, the fourth turns it into 2
        // * 256 = 512.
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(png[at + i]);
        return v;
      };
      EXPECT_EQ(word(16), static_cast<std::uint32_t>(size)) << folder;
      EXPECT_EQ(word(20), static_cast<std::uint32_t>(size)) << folder;
    }
  }

  const bool desktop_tools = fs::exists("/usr/bin/desktop-file-validate");
  const bool appstream_tools = fs::exists("/usr/bin/appstreamcli");
  if (desktop_tools) {
    const Finished checked = run("/usr/bin/desktop-file-validate", {desktop.string()},
                                 {"PATH=/usr/bin:/bin"}, temp.path());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    // Stricter than the status: a hint printed along with exit status 0 fails the test too.
    EXPECT_EQ(checked.out + checked.err, "");
  }
  if (appstream_tools) {
    // `--no-net` keeps the result independent of a network connection, and HOME leads into the
    // temporary folder, so what the tool may keep there goes when the test ends.
    const Finished checked =
        run("/usr/bin/appstreamcli", {"validate", "--no-net", metainfo.string()},
            {"PATH=/usr/bin:/bin", "HOME=" + temp.path().string()}, temp.path());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }
  // The skip comes last, so the checks above and whichever validator is present have run by then.
  if (!desktop_tools || !appstream_tools) {
    GTEST_SKIP() << "desktop-file-validate or appstreamcli is not installed";
  }
}

// The executable on a virtual display: skipped where there is none to start.
class ExecutableOnADisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in `SetUp` also keeps the test's body from running, so the bodies can count on
    // xvfb-run and on the three folders.
    if (!fs::exists(kXvfbRun)) GTEST_SKIP() << "no xvfb-run";
    fs::create_directories(home);
    fs::create_directories(tmp);
    fs::create_directories(scratch);
  }
  // Holds no DISPLAY, as xvfb-run sets that for the program it starts. PATH is needed because
  // xvfb-run is a script that looks up the X server and its other tools by name.
  std::vector<std::string> env() const {
    return {"HOME=" + home.string(), "TMPDIR=" + tmp.string(), "PATH=/usr/bin:/bin",
            "XDG_DATA_HOME=" + (home / "data").string()};
  }
  // Runs `program` with `args` under xvfb-run.
  Finished run_on_display(const std::string& program, std::vector<std::string> args) {
    // With `-a` xvfb-run looks for a free display number, so tests running side by side do not
    // collide. It must stand before the program, since what follows the program is handed to it as
    // its arguments.
    args.insert(args.begin(), {"-a", program});
    return run(kXvfbRun, std::move(args), env(), scratch);
  }
  Finished run_on_display_until(const std::string& program, std::vector<std::string> args,
                                const std::function<bool(std::string_view)>& ready) {
    args.insert(args.begin(), {"-a", program});
    // If `ready` does not hold within ten seconds, the group is ended all the same; a missing text
    // then shows as a failed expectation in the test and not as a hang.
    return run_until(kXvfbRun, std::move(args), env(), scratch, ready, std::chrono::seconds(10));
  }

  static constexpr const char* kXvfbRun = "/usr/bin/xvfb-run";
  // Has to be declared before the three paths, because members are initialised in order of
  // declaration and theirs are built from `temp.path()`.
  TempFolder temp;
  fs::path home = temp.path() / "home";
  fs::path tmp = temp.path() / "tmp";
  fs::path scratch = temp.path() / "scratch";
};

// The one test that drives the whole script, once.
TEST_F(ExecutableOnADisplay, ADriveRunsItsScriptInOrderEndsDoneAndTakesItsFolderAlong) {
  const Finished drive = run_on_display(QUENNA_EXECUTABLE, {"--drive"});
  // xvfb-run passes on the exit status of the program it ran, so this 0 is the drive's own.
  EXPECT_EQ(drive.status, 0) << drive.err;
  const std::vector<std::string> lines = lines_of(drive.out);
  ASSERT_GE(lines.size(), 7u) << drive.out;
  // Just the two ends are compared, because the path between them holds the pid and so differs
  // from run to run.
  EXPECT_TRUE(lines[0].starts_with("settings: file " + tmp.string() + "/quenna-")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/settings.json")) << lines[0];
  EXPECT_EQ(lines[1], "telemetry: none, a scripted run counts nothing");
  EXPECT_EQ(lines[2], "welcome: none, a scripted run never shows it");
  EXPECT_EQ(lines[3], "updates: none, a scripted run never checks");
  EXPECT_EQ(lines[4], "drive: window open");
  EXPECT_TRUE(lines[5].starts_with("drive: face   the quenna is set in \"")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("drive: appearance ")) << lines[6];
  EXPECT_NE(drive.out.find("\ndrive: start  keyboard the quenna\n"), std::string::npos)
      << drive.out;
  EXPECT_EQ(lines.back(), "drive: done") << drive.out;
  // This executable lies in the build tree, yet a scripted run stays silent about it; a plain run
  // from the same place does print this text, as the last test checks.
  EXPECT_EQ(drive.err.find("not running from an installed app"), std::string::npos) << drive.err;
  // The writer's own settings and data stay untouched (the desktop's libraries may still
  // make their caches), and the run's own folder went with it.
  EXPECT_FALSE(fs::exists(home / ".config" / "vindle"));
  EXPECT_FALSE(fs::exists(home / "data"));
  // Looks for the program's own name alone, since xvfb-run and the desktop's libraries share this
  // TMPDIR and may leave entries of their own.
  for (const fs::path& entry : entries_of(tmp)) {
    EXPECT_FALSE(entry.filename().string().starts_with("quenna-")) << entry;
  }
}

// Without --drive a scripted run names its window and leaves it open, driving nothing; a file
// that cannot be read is told on the way.
TEST_F(ExecutableOnADisplay, ShotsAloneNameTheWindowAndStartNoScript) {
  // The file is told before the window opens; the window's lines follow once it has, which on a
  // slow machine can be a while later.
  const auto told = [this](std::string_view err) {
    // `run_until` hands over standard error alone, so standard output is read here from the file
    // it is being captured in, under the name `run_until` gives it. Both texts must be there, as
    // the two streams carry different halves of what is checked.
    return err.find("could not read such.quenna") != std::string_view::npos &&
           read_file(scratch / "stdout").find("\nshots: ") != std::string::npos;
  };
  const Finished shots =
      run_on_display_until(QUENNA_EXECUTABLE, {"--shots", "--file", "/no/such.quenna"}, told);
  EXPECT_NE(shots.err.find("quenna: could not read such.quenna: No such file or directory\n"),
            std::string::npos)
      << shots.err;
  const std::vector<std::string> lines = lines_of(shots.out);
  // Exactly six: four lines from the start and two about the window. A seventh would mean that
  // something went on after the window was named.
  ASSERT_EQ(lines.size(), 6u) << shots.out;
  EXPECT_EQ(lines[3], "updates: none, a scripted run never checks");
  ASSERT_TRUE(lines[4].starts_with("window-id: ")) << lines[4];
  const std::string id = lines[4].substr(std::string_view("window-id: ").size());
  // `stoull` throws when it finds no number, which also fails the test. In X, 0 stands for no
  // window.
  EXPECT_GT(std::stoull(id), 0u) << id;
  EXPECT_EQ(lines[5], "shots: capture with `import -window " + id + " out.png` (no focus change)");
}

// A screenshot run ends when the writer closes its window; a normal end takes the run's private
// folder along. The window is closed with the Quit key, pressed through the X server's test
// extension, so the test needs xdotool on the machine.
TEST_F(ExecutableOnADisplay, ShotsAloneTakeTheirFolderAlongWhenTheWindowIsClosed) {
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no xdotool to close the window";
  // A file of its own, since the shell's output already goes to `stdout` in the same folder and is
  // compared whole below.
  const std::string log = (scratch / "shots.out").string();
  // Starts the program in the background and keeps its pid, then looks for the window's id in the
  // log up to 100 times, 0.2 seconds apart, so for about 20 seconds. `sed` cuts the id out of that
  // line. The key is sent only if focusing the window succeeded, as it goes to the window that has
  // the focus. `wait` then yields the program's exit status, which the last command prints.
  const std::string script =
      std::string("'") + QUENNA_EXECUTABLE + "' --shots > '" + log + "' 2>&1 & pid=$!\n" +
      "for i in $(seq 1 100); do grep -q '^window-id: ' '" + log + "' && break; sleep 0.2; done\n" +
      "id=$(sed -n 's/^window-id: //p' '" + log + "')\n" +
      "xdotool windowfocus --sync \"$id\" && xdotool key ctrl+q\n" +
      "wait $pid; echo \"closed $?\"\n";
  // The shell itself runs under xvfb-run, so the program and xdotool share one display.
  const Finished shots = run_on_display("/bin/sh", {"-c", script});
  // The shell ends with the status of its last `echo`, so the program's own status is taken from
  // the printed text instead.
  EXPECT_EQ(shots.out, "closed 0\n") << shots.err << read_file(log);
  for (const fs::path& entry : entries_of(tmp)) {
    EXPECT_FALSE(entry.filename().string().starts_with("quenna-")) << entry;
  }
}

TEST_F(ExecutableOnADisplay, OnlyABuildTreeRunSaysItIsNotInstalled) {
  // The unreadable file is told at step 15, after the counting's line and just before the
  // update checker's: once it shows, both lines have had their turn.
  const auto told = [](std::string_view err) {
    return err.find("could not read such.quenna") != std::string_view::npos;
  };
  // The build-tree run can wait for the update checker's line itself. The installed run is
  // expected not to print the usual one, so it waits for the unreadable file's message instead,
  // plus the moment `run_until` adds.
  const auto updates_told = [](std::string_view err) {
    return err.find("updates: ") != std::string_view::npos;
  };
  const Finished development =
      run_on_display_until(QUENNA_EXECUTABLE, {"/no/such.quenna"}, updates_told);
  EXPECT_NE(development.err.find("telemetry: not running from an installed app, so not counting\n"),
            std::string::npos)
      << development.err;
  EXPECT_NE(development.err.find("updates: not running from an installed app, so not checking\n"),
            std::string::npos)
      << development.err;

  const fs::path prefix = temp.path() / "prefix";
  const Finished installed =
      run(CMAKE_COMMAND, {"--install", QUENNA_BINARY_DIR, "--prefix", prefix.string()},
          {"PATH=/usr/bin:/bin"}, temp.path());
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const Finished run_installed =
      run_on_display_until((prefix / "bin" / "quenna").string(), {"/no/such.quenna"}, told);
  // Needed for the next check to mean anything: a program that stopped before this message would
  // lack the other text as well.
  EXPECT_TRUE(told(run_installed.err)) << run_installed.err;
  EXPECT_EQ(run_installed.err.find("not running from an installed app"), std::string::npos)
      << run_installed.err;
}

}  // namespace
}  // namespace quenna_app
