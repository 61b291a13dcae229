#pragma once

// The start-up sequence: the one pass, on the UI thread once the platform is ready, that
// installs every global the rest of the program reads (faces, typography, theme, settings,
// key tables, commands, counting, view state, spell checker, sharing endpoint), opens the
// first window around a shell, and ends by starting a scripted run's drive or, in any other
// run, by bringing the application forward.
//
// The steps, in order (`Step`): refuse activation in a scripted run; the component kit; the
// interface faces; the document's fallback faces; the document face and typography; the
// theme; the run's folders; the settings transcript; the settings store; the key tables in one
// call; the application's commands; the settings window's commands; usage counting; the view
// state; the document; the spell checker; the first window; its commands; its appearance; its
// close handler (not in a scripted run); the roster; files the desktop delivered; the sharing
// endpoint; the last step by run mode.
//
// Every failure is reported and passed over, except that the first window cannot be opened.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/main.hpp"
#include "app/open_files.hpp"
#include "app/window.hpp"
#include "canvas/spelling.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/platform.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::startup {

// The steps of the sequence, numbered in the order they run.
enum class Step : std::uint8_t {
  Focus = 1,
  ComponentKit = 2,
  InterfaceFaces = 3,
  FallbackFaces = 4,
  DocumentFace = 5,
  Theme = 6,
  Directories = 7,
  SettingsTranscript = 8,
  Settings = 9,
  KeyTables = 10,
  AppCommands = 11,
  SettingsWindowCommands = 12,
  UsageCounting = 13,
  ViewState = 14,
  Document = 15,
  SpellChecker = 16,
  FirstWindow = 17,
  WindowCommands = 18,
  WindowAppearance = 19,
  Closing = 20,
  Roster = 21,
  DeliveredFiles = 22,
  SharingEndpoint = 23,
  LastStep = 24,
};

// The interface family, and what stands in for it when its faces do not load.
inline constexpr std::string_view kInterfaceFamily = "Inter";
inline constexpr std::string_view kInterfaceStandIn = "sans-serif";

// What the drive task is handed.
struct DriveTask {
  ui::WindowHandle window;
  ui::WeakEntity<shell::Shell> shell;
  bool shots = false;
  // The pause between the drive's steps: 500 ms with --shots, else 250 ms.
  ui::Duration pace{};
  // Scratch files in the run's private folder: "quenna-drive-{pid}.quenna.json" and
  // "quenna-drive-{pid}.quenna"; none when the run has no private folder.
  std::optional<std::filesystem::path> json_scratch;
  std::optional<std::filesystem::path> bundle_scratch;
  // The task calls this once as it ends; a quit asked for by closing the last window waits
  // for it.
  std::function<void(ui::App&)> done;
};

// Whether a scripted run's drive is still going, an application global of scripted runs.
struct DriveState {
  bool running = false;
  // The last window closed while the drive ran: quit once it ends.
  bool quit_waiting = false;
};

// What the sequence needs from around it. The defaults are the real ones; tests replace them.
struct Environment {
  // The mode and folders of the run, settled by the process entry.
  RunPlaces places;
  // The process id, naming the drive's scratch files.
  std::int64_t pid = 0;
  // The packaged faces: the interface family's Regular, Medium, SemiBold and Bold, and the
  // document's fallback family's Book, Bold, Oblique and Bold Oblique.
  std::vector<std::filesystem::path> interface_faces = {
      "/usr/share/fonts/opentype/inter/Inter-Regular.otf",
      "/usr/share/fonts/opentype/inter/Inter-Medium.otf",
      "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf",
      "/usr/share/fonts/opentype/inter/Inter-Bold.otf"};
  std::vector<std::filesystem::path> fallback_faces = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf"};
  // Lines for standard output and standard error, each given with its line feed.
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  // Makes the spell checker every page is given; the desktop's (Enchant) when unset.
  std::function<std::shared_ptr<quenna_canvas::spelling::SpellChecker>()> spell_checker;
  // Starts the drive task; when unset, a stand-in draws one frame and ends.
  std::function<void(ui::App&, DriveTask)> drive;
  // Opens the welcome sheet over the window; when unset there is none to open.
  std::function<void(ui::App&, const ui::WindowHandle&)> open_welcome;
  // Sets up usage counting and reporting in an installed run; the real set-up when unset.
  std::function<void(ui::App&, const RunPlaces&)> start_counting;
  // Starts the update checker in an installed run; the real one when unset.
  std::function<void(ui::App&, const RunPlaces&)> start_updates;
  // Told of every step as it begins, for tests that check the order.
  std::function<void(Step)> trace;
};

// Runs the sequence on `platform`, which the application's windows open on. Answers the first
// window and its shell, or the error that stops the program ("open the main window: {cause}").
std::expected<window::Open, std::string> run(ui::App& app, ui::Platform& platform,
                                             const Launch& launch,
                                             std::shared_ptr<open_files::OpenFiles> queue,
                                             Environment environment);

// The line of the drive's face: `drive: face   the quenna is set in "{face}"; of its stack the
// machine has [{families}]`, naming those of "Berkeley Mono" and "DejaVu Sans Mono" installed.
std::string face_line(std::string_view face, std::span<const std::string> installed);

}  // namespace quenna_app::startup
