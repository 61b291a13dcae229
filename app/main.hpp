#pragma once

// The process entry: the command line, the run mode and the folders a run may use.
//
// A run is one of three modes. Scripted: started with --drive or --shots. Installed: the
// executable sits in <prefix>/bin beside <prefix>/share/quenna (a `cmake --install` copy).
// Development: any other run, such as one straight from the build tree. Development and
// scripted runs never touch the writer's real settings or data: each gets folders of its
// own under the temporary folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ulid.hpp"

namespace quenna_app::open_files {
class OpenFiles;
}  // namespace quenna_app::open_files

namespace quenna_app {

// The part a process plays in the two-peer sharing drive.
enum class Role : std::uint8_t { First = 0, Second = 1, Late = 2 };

// What the command line asked for. One per process, handed to the start-up sequence.
struct Launch {
  std::optional<std::string> file;    // --file <path>, or the first bare argument
  std::optional<std::string> join;    // --join <id> (refused in this build)
  std::optional<std::string> server;  // --server <url>; unset means the built-in endpoint
  bool drive = false;                 // --drive
  bool shots = false;                 // --shots
  bool share = false;                 // --share (refused in this build)
  std::optional<Role> role;           // --as first|second|late (refused in this build)
  // Bare "file://" arguments, in order: the desktop hands files over as URLs, and these
  // go to the open-files queue rather than into `file`.
  std::vector<std::string> delivered;

  // True when the run drives its window from a script.
  bool scripted() const { return drive || shots; }
  friend bool operator==(const Launch&, const Launch&) = default;
};

// Reads the arguments after the program name. Arguments are bytes: a file name that is
// not UTF-8 is kept as it is.
Launch parse_launch(std::span<const std::string> args);

// The refusal line for the sharing options in `launch` ("quenna: --share, --join not
// available: sharing is in development builds only", no newline), or none when nothing
// is refused.
std::optional<std::string> refusal(const Launch& launch);

enum class RunMode : std::uint8_t { Installed, Development, Scripted };

// The mode, checked in order: scripted, then installed when the executable has an install
// root, else development.
RunMode run_mode(const Launch& launch, bool installed);

// What the folders of a run are decided from. `of_process` reads the real ones.
struct Surroundings {
  std::map<std::string, std::string, std::less<>> environment;
  // The running executable (/proc/self/exe); none when it cannot be read.
  std::optional<std::filesystem::path> executable;
  // The home folder of the user's password entry, used when HOME is unset or empty.
  std::optional<std::filesystem::path> password_home;
  pid_t pid = 0;
  // Names a development run's folder.
  quenna::Ulid run_id;
  // Makes a private folder (mode 0700, unpredictable name) inside the given folder and
  // answers its path, or none when it cannot. A scripted run keeps its files there.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>
      make_private_folder;

  static Surroundings of_process();
  // The value of an environment variable; none when unset.
  std::optional<std::string_view> env(std::string_view name) const;
};

// The mode and the folders of one run. Either folder may be unset.
struct RunPlaces {
  RunMode mode = RunMode::Development;
  std::optional<std::filesystem::path> settings_directory;  // holds settings.json
  std::optional<std::filesystem::path> data_directory;      // view state, telemetry, updates
  // The folder that holds the run's own folders: the system's temporary folder in a
  // development run, the private per-run folder in a scripted one (its scratch files go
  // there too). Unset in an installed run, or when the private folder could not be made.
  std::optional<std::filesystem::path> temp;
  // The folder a development run keeps its settings and data in; its own, mode 0700.
  std::optional<std::filesystem::path> development_folder;
  friend bool operator==(const RunPlaces&, const RunPlaces&) = default;
};

// The system's temporary folder: an absolute TMPDIR, else /tmp.
std::filesystem::path temporary_folder(const Surroundings& surroundings);

// Decides the mode and the folders. Creates nothing, except that a scripted run asks for
// its private folder.
RunPlaces settle(const Launch& launch, const Surroundings& surroundings);

// Creates a development run's folders: its own folder (mode 0700), then the settings
// folder with its parents, then the data folder. Installed and scripted runs create
// nothing. Failures pass silently: a later write into a missing folder reports itself.
void create_run_folders(const RunPlaces& places);

// At the end of a run: a scripted run that ended with `status` 0 removes its private folder
// (`places.temp`) with everything in it, its settings, data, word list and scratch files
// included; one that failed keeps it to be looked at. Other runs remove nothing: a development
// run's `temp` is the system's shared temporary folder.
void remove_run_folder(const RunPlaces& places, int status);

// The folder the personal word list of a development or scripted run lives in, so that
// learning a word there never touches the writer's own dictionary. None when installed.
std::optional<std::filesystem::path> word_list_folder(const RunPlaces& places);

// Points Enchant's personal word list (ENCHANT_CONFIG_DIR) at `word_list_folder` when
// there is one. Call at start-up, while the process has one thread, before the first
// spelling question.
void keep_word_list_in_run(const RunPlaces& places);

// Runs the application once the command line is accepted, given the launch and the queue of
// files the desktop delivers; answers the exit status.
using Runner = std::function<int(Launch, std::shared_ptr<open_files::OpenFiles>)>;

// The process entry: ignores SIGXFSZ (a save past a file-size limit then fails and says so,
// rather than ending the process), parses `args` (the program name excluded), refuses sharing
// options, queues the files handed over as URLs, and hands the rest to `run`. Answers the exit
// status.
int main(std::span<const std::string> args, const Runner& run);

}  // namespace quenna_app
