/*
 * Runs the program's start-up as one fixed sequence, from refusing the keyboard to a last step
 * that differs by run mode. run() first fills the gaps in its Environment, then installs
 * application globals, loads the document and builds the first window around it, so that a stage
 * can rely on those before it. Settings, appearance and typeface reach the windows through hooks,
 * which look the windows up when called. With a drive, the DriveState global settles the end:
 * closing the last window and finishing the drive both consult it, and whichever comes second
 * quits.
 */
#include "app/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/appearance.hpp"
#include "app/document.hpp"
#include "app/menus.hpp"
#include "app/phoenix/transport.hpp"
#include "app/platform/host.hpp"
#include "app/platform/spelling.hpp"
#include "app/settings.hpp"
#include "app/settings/appearance_choice.hpp"
#include "app/settings/window.hpp"
#include "app/share.hpp"
#include "app/shell.hpp"
#include "app/telemetry/counting.hpp"
#include "app/telemetry/sending.hpp"
#include "app/theme.hpp"
#include "app/transcript.hpp"
#include "app/typeface.hpp"
#include "app/updates.hpp"
#include "app/updates/build.hpp"
#include "app/view_state.hpp"
#include "canvas/document.hpp"
#include "canvas/palette.hpp"
#include "core/import.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/theme.hpp"
#include "ui/text.hpp"

namespace quenna_app::startup {
namespace {

namespace fs = std::filesystem;
using telemetry::counting::UsageEvent;

// face_line lists the families in this order, whatever order the machine reports them in.
constexpr std::array<std::string_view, 2> kDocumentStack = {"Berkeley Mono", "DejaVu Sans Mono"};

// A string_view need not end in a zero byte, so its length is passed explicitly. The flush lets a
// reader at the other end of a pipe see each line at once instead of when the buffer fills.
void print_to(FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// The environment with its unset printers, spell checker and drive filled in.
Environment completed(Environment environment) {
  // The printers come first because the closures below copy them. Copied while still unset they
  // would be empty functions, and calling one throws std::bad_function_call.
  if (!environment.out) environment.out = [](std::string_view line) { print_to(stdout, line); };
  if (!environment.err) environment.err = [](std::string_view line) { print_to(stderr, line); };
  // Only the factory is stored here; run() calls it at the SpellChecker step, so a caller that
  // supplies its own never constructs Enchant.
  if (!environment.spell_checker) {
    environment.spell_checker = [] {
      return std::make_shared<platform::spelling::SystemSpelling>(
          std::make_unique<platform::spelling::Enchant>());
    };
  }
  if (!environment.start_counting) {
    // `err` is captured by value because the closure outlives this function's parameter. The
    // places are not captured: they come in as an argument when run() makes the call.
    environment.start_counting = [err = environment.err](ui::App& app, const RunPlaces& places) {
      telemetry::sending::SetUp set_up;
      set_up.data_directory = places.data_directory;
      set_up.server = updates::server();
      set_up.err = err;
      telemetry::sending::set_up(app, std::move(set_up));
    };
  }
  if (!environment.start_updates) {
    environment.start_updates = [out = environment.out, err = environment.err](
                                    ui::App& app, const RunPlaces& places) {
      updates::Start start;
      start.install_root = platform::host::update_install_root();
      start.data_directory = places.data_directory;
      start.key_text = std::string(updates::build::release_key());
      start.server = updates::server();
      start.steps = updates::Steps::real();
      start.out = out;
      start.err = err;
      updates::start(app, std::move(start));
    };
  }
  return environment;
}

// Registers `faces` as one batch: the first file that fails stops it and names why.
std::expected<void, std::string> register_faces(ui::TextSystem& text_system,
                                                const std::vector<fs::path>& faces) {
  // Faces added before the failing one stay registered, so a failure can leave part of a family
  // loaded. An empty list succeeds.
  for (const fs::path& face : faces) {
    auto added = text_system.add_font_file(face);
    if (!added) {
      return std::unexpected(
          fmt::format("{}: {}", face.filename().string(), ui::message(added.error())));
    }
  }
  return {};
}

// The usage counter a counter's name stands for.
std::optional<UsageEvent> usage_event_named(std::string_view counter) {
  // Event values double as indexes from 0 to kUsageEvents - 1, which is what makes the cast valid.
  // The match is exact; for an unknown name the count_usage hook below gets nullopt and counts
  // nothing.
  for (std::size_t i = 0; i < telemetry::counting::kUsageEvents; ++i) {
    const auto event = static_cast<UsageEvent>(i);
    if (telemetry::counting::name(event) == counter) return event;
  }
  return std::nullopt;
}

void redraw_windows(ui::App& app) {
  for (const ui::WindowHandle& handle : ui::window_handles(app)) {
    // A handle whose window can no longer be found is passed over.
    if (ui::Window* window = ui::find_window(app, handle)) window->refresh();
  }
}

// What the settings, the appearance and the document face reach the windows through.
void install_hooks(ui::App& app, const Environment& environment) {
  settings::Hooks settings_hooks;
  settings_hooks.redraw_windows = redraw_windows;
  settings_hooks.open_path = [](ui::App& a, const fs::path& path) {
    if (ui::Platform* platform = ui::kit::platform(a)) (void)platform->open_uri(path.string());
  };
  settings_hooks.count_usage = [](ui::App& a, std::string_view counter) {
    if (auto event = usage_event_named(counter)) telemetry::counting::count(a, *event);
  };
  settings_hooks.print = environment.out;
  app.set_global(std::move(settings_hooks));

  appearance::Hooks appearance_hooks;
  appearance_hooks.redraw_windows = redraw_windows;
  appearance_hooks.set_page_appearance = [](ui::App& a, bool dark) {
    for (const ui::Entity<shell::Shell>& held : window::shells(a)) {
      const ui::Entity<shell::DocumentView> page = held.read(a).canvas;
      page.update(a, [&](shell::DocumentView& view, ui::Context<shell::DocumentView>& cx) {
        const auto palette = quenna_canvas::palette::Palette::of(dark);
        // A page already in this palette is left alone, so repeating the same mode notifies
        // nobody.
        if (view.typography.palette == palette) return;
        view.typography.palette = palette;
        cx.notify();
      });
    }
  };
  app.set_global(std::move(appearance_hooks));

  typeface::Hooks typeface_hooks;
  typeface_hooks.set_page_face = [](ui::App& a, const std::string& family, float ratio) {
    for (const ui::Entity<shell::Shell>& held : window::shells(a)) {
      const ui::Entity<shell::DocumentView> page = held.read(a).canvas;
      page.update(a, [&](shell::DocumentView& view, ui::Context<shell::DocumentView>& cx) {
        // Both parts have to match for the page to be skipped: the same family with a different
        // advance ratio still goes through refresh.
        if (view.typography.family == family && view.typography.advance == ratio) return;
        view.typography.family = family;
        view.typography.advance = ratio;
        view.refresh(cx);
      });
    }
  };
  app.set_global(std::move(typeface_hooks));
}

// The document to open at start and the text its window's status bar begins with.
struct FirstDocument {
  document::OpenDocument document;
  std::optional<std::string> message;
};

// Always yields a document. Without a file it is an empty one numbered 1 and no message; with an
// unreadable file it is the same empty one, with the error both printed and kept for the status
// bar. Only a successful read is counted.
FirstDocument first_document(ui::App& app, const Launch& launch, const Environment& environment) {
  if (!launch.file) return {document::OpenDocument::empty_numbered(1), std::nullopt};
  const fs::path path(*launch.file);
  auto read = document::OpenDocument::read(path);
  if (!read) {
    std::string error = read.error().message();
    environment.err(fmt::format("quenna: {}\n", error));
    return {document::OpenDocument::empty_numbered(1), std::move(error)};
  }
  // A path that some import reader claims counts as imported, any other as opened. count() does
  // nothing while no Counting global exists, so this has to come after the UsageCounting step.
  telemetry::counting::count(app, quenna::import::reader_for(path) ? UsageEvent::DocumentImported
                                                                   : UsageEvent::DocumentOpened);
  // A dropped history would otherwise go unseen: its notice is the first status message.
  std::optional<std::string> notice = read->notice_text();
  if (notice) environment.err(fmt::format("quenna: {}\n", *notice));
  return {std::move(*read), std::move(notice)};
}

// Quits, unless a scripted run's drive is still going: then the quit waits for its end.
void quit_unless_driving(ui::App& app) {
  // Without a drive there is no DriveState, so a scripted run then quits as soon as its last
  // window closes.
  if (DriveState* drive = app.try_global<DriveState>(); drive && drive->running) {
    drive->quit_waiting = true;
    return;
  }
  app.quit();
}

// Clearing `running` makes a second call harmless and lets a later close of the last window quit
// directly. If a window is still open and no quit is waiting, the program stays up after the
// drive.
void drive_ended(ui::App& app) {
  DriveState* drive = app.try_global<DriveState>();
  if (drive == nullptr || !drive->running) return;
  drive->running = false;
  if (drive->quit_waiting || ui::window_handles(app).empty()) app.quit();
}

// Until the drive exists: one frame drawn, then the end of the run.
void stand_in_drive(ui::App& app, DriveTask task) {
  // `done` is moved into the frame callback and copied into the deferred one, since this function
  // has returned by the time either runs. The quit comes after `done`, so the run ends even when
  // drive_ended leaves the program open.
  app.on_next_frame([done = std::move(task.done)](ui::App& a) {
    a.defer([done](ui::App& later) {
      done(later);
      later.quit();
    });
  });
}

void scripted_last_step(ui::App& app, ui::Platform& platform, const Launch& launch,
                        const window::Open& first, const Environment& environment) {
  environment.out("welcome: none, a scripted run never shows it\n");
  environment.out("updates: none, a scripted run never checks\n");
  if (launch.shots) {
    // With no window id to offer, the transcript points to a region capture; otherwise the first
    // id is put into a ready command, so id 4194311 gives `import -window 4194311 out.png`.
    const std::vector<std::uint64_t> ids = platform.desktop_window_ids();
    if (ids.empty()) {
      environment.out("window-id: unavailable \xE2\x80\x94 use a region capture\n");
    } else {
      environment.out(fmt::format("window-id: {}\n", ids.front()));
      environment.out(fmt::format(
          "shots: capture with `import -window {} out.png` (no focus change)\n", ids.front()));
    }
  }
  if (!launch.drive) return;
  environment.out("drive: window open\n");
  const std::string face = first.shell.read(app).canvas.read(app).typography.family;
  // face_line returns its text without a line feed, so one is added here.
  environment.out(face_line(face, platform.text_system()->families()) + "\n");

  DriveTask task;
  task.window = first.window;
  task.shell = first.shell.downgrade();
  task.shots = launch.shots;
  task.pace = launch.shots ? std::chrono::milliseconds(500) : std::chrono::milliseconds(250);
  if (environment.places.temp) {
    task.json_scratch =
        *environment.places.temp / fmt::format("quenna-drive-{}.quenna.json", environment.pid);
    task.bundle_scratch =
        *environment.places.temp / fmt::format("quenna-drive-{}.quenna", environment.pid);
  }
  task.done = drive_ended;
  // The state must be in place before the drive starts: drive_ended ignores a call that finds no
  // running DriveState, so a drive finishing at once would otherwise leave `running` true for
  // good.
  app.set_global(DriveState{true, false});
  if (environment.drive) {
    environment.drive(app, std::move(task));
  } else {
    stand_in_drive(app, std::move(task));
  }
}

void other_last_step(ui::App& app, const window::Open& first, const Environment& environment) {
  // Only a setting of false holds the welcome back, and only when there is a way to open it.
  if (settings::current(app).show_welcome != false && environment.open_welcome) {
    // The sheet waits for the next frame, by which time run() has returned and its Environment is
    // gone; hence the copies. The window is looked up again because it may have closed meanwhile.
    app.on_next_frame([open = environment.open_welcome, window = first.window](ui::App& a) {
      if (ui::find_window(a, window) != nullptr) open(a, window);
    });
  }
  if (ui::Window* window = ui::find_window(app, first.window)) window->platform_window().activate();
  // Any mode but Installed stops here, after the window has been brought forward, and never
  // reaches start_updates.
  if (environment.places.mode != RunMode::Installed) {
    environment.err("updates: not running from an installed app, so not checking\n");
    return;
  }
  environment.start_updates(app, environment.places);
}

}  // namespace

std::string face_line(std::string_view face, std::span<const std::string> installed) {
  std::vector<std::string> present;
  // Names are compared whole and case counts. With "Inter" and "DejaVu Sans Mono" installed, only
  // "DejaVu Sans Mono" is listed; with neither family of the stack, the list is empty.
  for (std::string_view family : kDocumentStack) {
    if (std::ranges::find(installed, family) != installed.end()) present.emplace_back(family);
  }
  std::string line = transcript::line(
      "face", fmt::format("the quenna is set in {}; of its stack the machine has {}",
                          transcript::quoted(face), transcript::debug(present)));
  line.pop_back();  // the caller ends the line
  return line;
}

std::expected<window::Open, std::string> run(ui::App& app, ui::Platform& platform,
                                             const Launch& launch,
                                             std::shared_ptr<open_files::OpenFiles> queue,
                                             Environment given) {
  // `places` below refers into this local, so the Environment has to stay alive until the function
  // returns; closures that outlive the call take copies.
  const Environment environment = completed(std::move(given));
  const auto step = [&](Step s) {
    if (environment.trace) environment.trace(s);
  };
  const bool scripted = launch.scripted();
  const RunPlaces& places = environment.places;
  ui::TextSystem& text_system = *platform.text_system();

  step(Step::Focus);
  // This comes before any window exists, so that the first one already opens under the rule. A
  // refusal is only a warning, and the run goes on.
  if (scripted && !platform.forbid_activation()) {
    environment.err(
        "quenna: the desktop refused to forbid activation: this window may take the keyboard\n");
  }

  step(Step::ComponentKit);
  ui::kit::init(app, platform);
  // The hooks go in ahead of the typeface, theme and settings steps, so they are there whenever
  // those modules look them up.
  install_hooks(app, environment);

  step(Step::InterfaceFaces);
  std::string interface_family(kInterfaceFamily);
  if (auto added = register_faces(text_system, environment.interface_faces); !added) {
    environment.err(
        fmt::format("quenna: the chrome's typeface would not load: {}\n", added.error()));
    interface_family = kInterfaceStandIn;
  }
  ui::kit::theme(app).font_family = interface_family;

  step(Step::FallbackFaces);
  // Unlike the interface faces, a failure here changes no family name; it is only reported.
  if (auto added = register_faces(text_system, environment.fallback_faces); !added) {
    environment.err(
        fmt::format("quenna: the quenna's fallback typeface would not load: {}\n", added.error()));
  }

  step(Step::DocumentFace);
  // This follows both registrations, so the text system it is given already holds the packaged
  // faces that loaded.
  typeface::quenna::settle(app, std::nullopt, text_system);

  step(Step::Theme);
  theme::apply(app);

  step(Step::Directories);
  // The folders are made before the settings and the view state, which are given paths inside the
  // run's places.
  create_run_folders(places);

  step(Step::SettingsTranscript);
  const bool announce = scripted;

  step(Step::Settings);
  std::optional<fs::path> settings_file;
  // Without a settings directory the path stays empty, and settings::create is still called with
  // it.
  if (places.settings_directory) settings_file = *places.settings_directory / settings::kFileName;
  if (scripted) {
    environment.out(settings_file ? fmt::format("settings: file {}\n", settings_file->string())
                                  : std::string("settings: none, there is no config directory\n"));
  }
  // Counting and the welcome check read settings::current, so the store has to exist before the
  // UsageCounting, Document and LastStep steps.
  settings::create(app, settings_file, announce);

  step(Step::KeyTables);
  // The page's, the application's and the window's tables, in that order and in one call.
  app.bind_keys(menus::key_tables());
  // The kit's text fields keep Escape, Undo and Redo in a context of their own.
  app.bind_keys(ui::kit::input_key_bindings());

  step(Step::AppCommands);
  menus::bind_app_commands(app);

  step(Step::SettingsWindowCommands);
  app.bind_keys(settings::appearance_choice::bindings());
  settings::install(app, scripted);

  step(Step::UsageCounting);
  // The scripted test comes first, so a scripted run counts nothing even from an installed app.
  if (scripted) {
    environment.out("telemetry: none, a scripted run counts nothing\n");
  } else if (places.mode != RunMode::Installed) {
    environment.err("telemetry: not running from an installed app, so not counting\n");
  } else {
    environment.start_counting(app, places);
  }

  step(Step::ViewState);
  view_state::create(app, places.data_directory);

  step(Step::Document);
  FirstDocument first = first_document(app, launch, environment);

  step(Step::SpellChecker);
  // The checker is made once and kept as a global before the shell is built in the next step.
  app.set_global(shell::Spelling{environment.spell_checker()});

  step(Step::FirstWindow);
  // Quitting is set first, so that the window can never close into a run with none.
  ui::quit_when_last_window_closes(app, scripted ? quit_unless_driving : nullptr);
  // If the platform reports no main display, a rectangle of the default window size at the origin
  // takes its place. It is set before new_window_bounds, which is handed nothing but the
  // application.
  app.set_global(window::MainDisplay{platform.main_display().value_or(
      ui::Bounds{0, 0, window::kWindowWidth, window::kWindowHeight})});
  const window::Options options = window::options(scripted, window::new_window_bounds(app));
  // Filled by the builder passed to open_window, since that call itself returns only a handle.
  std::optional<ui::Entity<shell::Shell>> made;
  // The appearance token lives in the window's closing callback, kept while the window is.
  auto token = std::make_shared<std::shared_ptr<void>>();
  const ui::WindowHandle handle = ui::open_window<shell::Shell>(
      app, platform, options.toolkit,
      [&](ui::Window& window, ui::App& a) {
        // The document and its message are moved into the shell, so `first` is spent afterwards
        // and the builder can serve only one window.
        made = shell::new_shell(std::move(first.document), std::move(first.message), scripted,
                                window, a);
        return *made;
      },
      [token](ui::Window&, ui::App&) {});
  ui::Window* window = ui::find_window(app, handle);
  // Both are checked: the handle may lead to no window, or the builder may never have run. Either
  // ends the sequence with an error, as the steps below need the window and its shell.
  if (window == nullptr || !made) {
    return std::unexpected(
        fmt::format("open the main window: {}", ui::message(ui::PlatformError::Failed)));
  }
  const window::Open opened{handle, *made};

  step(Step::WindowCommands);
  menus::bind_commands(opened.shell, handle, app);

  // Observing needs an open window, so the holder captured by the closing callback stays empty
  // until now.
  step(Step::WindowAppearance);
  *token = appearance::observe(app, *window);
  platform::host::keep_content_view_out_of_responder_chain(*window);

  step(Step::Closing);
  // A scripted run gets no closing question, so nobody has to be there to answer one.
  if (!scripted) window::ask_before_closing(app, opened.shell, handle);

  step(Step::Roster);
  window::remember(app, handle, opened.shell);

  step(Step::DeliveredFiles);
  if (queue) {
    // The queue may outlive the application, so the handler holds only weak references to it and
    // the shell. A path delivered after the application is gone is dropped.
    queue->install_handler([weak = app.weak_from_this(), handle, shell = opened.shell.downgrade(),
                            scripted](const std::string& path) {
      if (auto held = weak.lock()) window::hand_over(*held, path, handle, shell, scripted);
    });
  }

  step(Step::SharingEndpoint);
  app.set_global(share::Vindle{launch.server.value_or(std::string(share::kDevelopmentServer)),
                               std::make_shared<phoenix::transport::WebSocket>()});

  step(Step::LastStep);
  if (scripted) {
    scripted_last_step(app, platform, launch, opened, environment);
  } else {
    other_last_step(app, opened, environment);
  }
  return opened;
}

}  // namespace quenna_app::startup
