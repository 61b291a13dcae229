#pragma once

// The update checker: one `Updater` per process, in an installed run that is not scripted
// and whose build names a release server and key. At start-up it checks unless a check
// already succeeded on the same local day; the writer can ask again at any time. A newer
// release is downloaded, verified and installed at once, and every window then offers a
// restart in its status bar.
//
// Its state is read and changed on the UI thread; the request, the download and the
// installation run one after the other on the background executor.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/telemetry/tally.hpp"
#include "app/updates/record.hpp"
#include "app/updates/request.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"

namespace quenna_app::updates {

using request::Version;

// The step of a failure.
enum class Step : std::uint8_t { Check = 0, Download = 1, Install = 2 };
// "Check", "Download" or "Install".
std::string_view text(Step step);

// No check has run since start-up.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
// The request to the release server is under way.
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
// The last check found nothing newer.
struct UpToDate {
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
// A newer release is being downloaded and verified.
struct Downloading {
  Version version;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
// The verified release is being installed.
struct Installing {
  Version version;
  friend bool operator==(const Installing&, const Installing&) = default;
};
// The release is installed at `path` and waits for a restart.
struct Ready {
  bool required = false;
  Version version;
  std::filesystem::path path;
  friend bool operator==(const Ready&, const Ready&) = default;
};
// A step failed; `version` is the offered release's (none when the check itself failed).
struct Failed {
  Step step = Step::Check;
  std::optional<Version> version;
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};

// Where the update stands; the index is its tag (0 idle … 6 failed).
using Status = std::variant<Idle, Checking, UpToDate, Downloading, Installing, Ready, Failed>;

// The fixed inputs of the checker.
struct Settings {
  std::string server;
  std::string target;
  std::string channel;
  // The prefix the program is installed in.
  std::filesystem::path install_root;
  // The base64 line of the release-signing public key.
  std::string public_key;
  Version version;
};

// The blocking steps of a check and what they print through; the real ones unless a test
// replaces them.
struct Steps {
  std::function<std::expected<std::optional<request::Offer>, request::CheckError>(
      const request::Question&)>
      ask;
  std::function<std::expected<std::filesystem::path, std::string>(const request::Offer&,
                                                                  const Settings&)>
      download;
  std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&,
                                                                  const Settings&)>
      install;
  // The operating system's version.
  std::function<std::optional<std::string>()> os_version;
  // Lines for standard error, each with its line feed.
  std::function<void(std::string_view)> err;
  // How long an "up to date" notice stays.
  ui::Duration notice = std::chrono::seconds(5);

  // The real steps.
  static Steps real();
};

// The update checker's entity.
struct Updater {
  Settings settings;
  record::Record record;
  // The running (or last finished) check; dropping it cancels the check.
  std::optional<ui::TaskHandle> check_task;
  // Ends an "up to date" notice.
  std::optional<ui::TaskHandle> notice_timer;
  Status status;
  // The current or last check was asked for by the writer, so its outcome shows.
  bool asked = false;
  Steps steps;

  // Starts a check unless one is under way or an update waits; `today` is the local date,
  // recorded as the last check when it succeeds. A busy checker only takes `asked`.
  void ask(telemetry::Date today, bool asked, ui::Context<Updater>& cx);
  // Replaces the status and tells the observers, unless it is the same.
  void set(Status status, ui::Context<Updater>& cx);
  // The notice's dismiss button: clears `asked` and the notice timer.
  void dismiss(ui::Context<Updater>& cx);
};

// The application global that exists only while the checker runs.
struct Checker {
  ui::Entity<Updater> updater;
};

// The running checker's entity; none when no checker was started.
std::optional<ui::Entity<Updater>> updater(ui::App& app);

// The present local date.
telemetry::Date local_today();

// What start-up hands the checker.
struct Start {
  bool scripted = false;
  // The install prefix; none for a run that is not installed.
  std::optional<std::filesystem::path> install_root;
  // The data folder "updates.json" lives in.
  std::optional<std::filesystem::path> data_directory;
  // The release-signing key in its two-line text form; empty when the build has none.
  std::string key_text;
  std::optional<std::string> server;
  Steps steps;
  std::function<telemetry::Date()> today;
  // Lines for standard output and standard error, each with its line feed.
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Makes the checker when the run allows it (and says why not when it does not), installs
// the update action's handler, and checks unless today already saw a successful check.
void start(ui::App& app, Start given);

// Whether this process can replace the install at `prefix`: "bin", "share" and
// "share/quenna" are writable.
bool can_replace(const std::filesystem::path& prefix);

}  // namespace quenna_app::updates
