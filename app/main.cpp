/*
 * Settles what a run may do before the application starts. `main` turns the arguments into a
 * `Launch`, stops with status 2 when `refusal` finds a sharing option set, and otherwise hands the
 * launch and a filled queue to the runner. `Surroundings::of_process` gathers what the folder
 * decisions depend on, and `settle` reads the environment, process id and run id from that value
 * rather than from the process. The `RunPlaces` it answers then feeds `create_run_folders`,
 * `keep_word_list_in_run` and, once the exit status is known, `remove_run_folder`.
 */
#include "app/main.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "app/open_files.hpp"
#include "app/platform/host.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"

extern char** environ;

namespace quenna_app {

namespace fs = std::filesystem;

Launch parse_launch(std::span<const std::string> args) {
  Launch launch;
  // A value option consumes the next argument whatever it looks like; without one the
  // value becomes unset.
  auto value_after = [&](std::size_t& i) -> std::optional<std::string> {
    // With the option last, `i` stays put and the loop ends; otherwise `i` steps onto the value,
    // so the loop does not read it again as an argument of its own. `--file --drive` thus gives a
    // file named `--drive` and no drive.
    if (i + 1 >= args.size()) return std::nullopt;
    ++i;
    return args[i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--file") {
      launch.file = value_after(i);
    } else if (arg == "--join") {
      launch.join = value_after(i);
    } else if (arg == "--server") {
      launch.server = value_after(i);
    } else if (arg == "--as") {
      const auto word = value_after(i);
      // Cleared first, so the last `--as` decides alone: `--as first --as other` ends with no
      // role, not with `First`.
      launch.role = std::nullopt;
      if (word == "first") launch.role = Role::First;
      if (word == "second") launch.role = Role::Second;
      if (word == "late") launch.role = Role::Late;
    } else if (arg == "--drive") {
      launch.drive = true;
    } else if (arg == "--shots") {
      launch.shots = true;
    } else if (arg == "--share") {
      launch.share = true;
    } else if (arg.starts_with("file://")) {
      // Tested ahead of the bare-argument branch, which would otherwise take the first URL as
      // `file`.
      launch.delivered.push_back(arg);
    } else if (!launch.file && !arg.starts_with("-")) {
      // The first bare argument stays: `a.md b.md` keeps `a.md`. A `--file` still replaces it
      // wherever it comes. Unknown options start with a dash and fall through unheeded.
      launch.file = arg;
    }
  }
  return launch;
}

std::optional<std::string> refusal(const Launch& launch) {
  std::vector<std::string_view> refused;
  if (launch.share) refused.push_back("--share");
  if (launch.join) refused.push_back("--join");
  if (launch.role) refused.push_back("--as");
  if (refused.empty()) return std::nullopt;
  return fmt::format("quenna: {} not available: sharing is in development builds only",
                     fmt::join(refused, ", "));
}

RunMode run_mode(const Launch& launch, bool installed) {
  if (launch.scripted()) return RunMode::Scripted;
  return installed ? RunMode::Installed : RunMode::Development;
}

// The view points into `environment`, so it lasts only while that entry does. The map's
// transparent `less<>` lets `find` take a `string_view` without building a string.
std::optional<std::string_view> Surroundings::env(std::string_view name) const {
  const auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return std::string_view(it->second);
}

namespace {

std::optional<fs::path> make_private_folder_in(const fs::path& parent) {
  // mkdtemp makes the folder with mode 0700 under a name nobody can plant in advance.
  std::string name = (parent / "quenna-XXXXXX").string();
  if (!mkdtemp(name.data())) return std::nullopt;
  return fs::path(name);
}

// HOME when set and not empty, else the password entry's home.
std::optional<fs::path> home_of(const Surroundings& surroundings) {
  const auto home = surroundings.env("HOME");
  if (home && !home->empty()) return fs::path(*home);
  return surroundings.password_home;
}

// $XDG_DATA_HOME/Quenna, or ~/.local/share/Quenna; a relative XDG_DATA_HOME is ignored,
// as the desktop's base-directory rules say.
std::optional<fs::path> installed_data_directory(const Surroundings& surroundings,
                                                 const std::optional<fs::path>& home) {
  const auto xdg = surroundings.env("XDG_DATA_HOME");
  // An empty value is not an absolute path either, so it too falls through to the home folder.
  if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / "Quenna";
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / "Quenna";
}

}  // namespace

Surroundings Surroundings::of_process() {
  Surroundings surroundings;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // Split at the first `=`, as values may hold more: `A=b=c` gives `A` and `b=c`.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    surroundings.environment.emplace(std::string(text.substr(0, equals)),
                                     std::string(text.substr(equals + 1)));
  }
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  // Left unset on failure, which `settle` reads as not installed.
  if (!error) surroundings.executable = executable;
  surroundings.password_home = platform::host::password_home();
  surroundings.pid = getpid();
  surroundings.run_id = quenna::clock::random_ulid();
  surroundings.make_private_folder = make_private_folder_in;
  return surroundings;
}

fs::path temporary_folder(const Surroundings& surroundings) {
  const auto tmpdir = surroundings.env("TMPDIR");
  if (tmpdir && fs::path(*tmpdir).is_absolute()) return fs::path(*tmpdir);
  return fs::path("/tmp");
}

RunPlaces settle(const Launch& launch, const Surroundings& surroundings) {
  // Without a known executable this is false, so an unscripted run counts as development and keeps
  // off the installed folders.
  const bool installed =
      surroundings.executable && platform::host::install_root_of(*surroundings.executable);
  RunPlaces places;
  places.mode = run_mode(launch, installed);

  const auto home = home_of(surroundings);
  const auto installed_settings = platform::host::settings_directory_in(home);
  const auto installed_data = installed_data_directory(surroundings, home);

  switch (places.mode) {
    case RunMode::Installed:
      places.settings_directory = installed_settings;
      places.data_directory = installed_data;
      break;
    case RunMode::Development: {
      places.temp = temporary_folder(surroundings);
      const fs::path folder =
          *places.temp / fmt::format("quenna-development-{}", surroundings.run_id.to_string());
      places.development_folder = folder;
      places.settings_directory = folder / "settings";
      places.data_directory = folder / "data";
      break;
    }
    case RunMode::Scripted: {
      // Fixed names in a shared temporary folder could be planted or read by other
      // users, so a scripted run's folder sits inside a private folder of its own.
      if (surroundings.make_private_folder) {
        places.temp = surroundings.make_private_folder(temporary_folder(surroundings));
      }
      // With no private folder both directories stay unset here; there is no fall back to the
      // shared temporary folder or to the writer's own.
      if (places.temp) {
        const fs::path folder = *places.temp / fmt::format("quenna-drive-{}", surroundings.pid);
        places.settings_directory = folder;
        places.data_directory = folder;
      }
      break;
    }
  }

  // Comes after the switch so that it overrides the settings folder in each mode; the data folder
  // stays as chosen above. An empty value overrides nothing.
  const auto config_dir = surroundings.env("QUENNA_CONFIG_DIR");
  if (config_dir && !config_dir->empty()) places.settings_directory = fs::path(*config_dir);
  return places;
}

void create_run_folders(const RunPlaces& places) {
  if (places.mode != RunMode::Development) return;
  std::error_code ignored;
  if (places.development_folder) {
    // The run's own folder is made private before anything goes into it; making it as a
    // parent of the settings folder would give it the looser default mode.
    fs::create_directories(places.development_folder->parent_path(), ignored);
    (void)::mkdir(places.development_folder->c_str(), 0700);
  }
  // Normally this lies in the folder just made; with QUENNA_CONFIG_DIR set it may lie elsewhere,
  // and its missing parents are made there.
  if (places.settings_directory) fs::create_directories(*places.settings_directory, ignored);
  if (places.data_directory) fs::create_directories(*places.data_directory, ignored);
}

void remove_run_folder(const RunPlaces& places, int status) {
  if (places.mode != RunMode::Scripted || !places.temp || status != 0) return;
  std::error_code ignored;
  fs::remove_all(*places.temp, ignored);
}

std::optional<fs::path> word_list_folder(const RunPlaces& places) {
  switch (places.mode) {
    case RunMode::Installed:
      return std::nullopt;
    case RunMode::Development:
      return places.development_folder;
    case RunMode::Scripted:
      return places.temp;
  }
  return std::nullopt;
}

void keep_word_list_in_run(const RunPlaces& places) {
  // The last argument of `setenv` is 1, so an inherited value is replaced; an installed run has no
  // folder here and keeps the value it was started with.
  if (const auto folder = word_list_folder(places)) {
    ::setenv("ENCHANT_CONFIG_DIR", folder->c_str(), 1);
  }
}

int main(std::span<const std::string> args, const Runner& run) {
  quenna::ignore_file_size_signal();
  Launch launch = parse_launch(args);
  if (const auto refused = refusal(launch)) {
    std::fputs(refused->c_str(), stderr);
    std::fputc('\n', stderr);
    return 2;
  }

  // Files the desktop hands over wait here until the first window can take them.
  auto open_files = std::make_shared<open_files::OpenFiles>();
  // Read before `launch` is moved into the runner on the next line.
  open_files->deliver(launch.delivered);
  return run(std::move(launch), std::move(open_files));
}

}  // namespace quenna_app
