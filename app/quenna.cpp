// The executable: the process entry on the desktop's backend.

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/identity.hpp"
#include "app/main.hpp"
#include "app/menus.hpp"
#include "app/open_files.hpp"
#include "app/startup.hpp"
#include "app/tour/files.hpp"
#include "app/tour/run.hpp"
#include "app/welcome.hpp"
#include "ui/app.hpp"
#include "ui/gtk/backend.hpp"
#include "ui/windows.hpp"

namespace {

// Every action is known by name before anything reads the registry.
[[maybe_unused]] const bool actions_registered = (quenna_app::menus::register_every_action(), true);

int run_application(std::vector<std::string> arguments, quenna_app::Launch launch,
                    std::shared_ptr<quenna_app::open_files::OpenFiles> queue) {
  const quenna_app::Surroundings surroundings = quenna_app::Surroundings::of_process();
  quenna_app::startup::Environment environment;
  environment.places = quenna_app::settle(launch, surroundings);
  const quenna_app::RunPlaces places = environment.places;
  environment.pid = surroundings.pid;
  environment.open_welcome = [](ui::App& app, const ui::WindowHandle& handle) {
    if (ui::Window* window = ui::find_window(app, handle)) quenna_app::welcome::open(*window, app);
  };
  environment.drive = [temp = environment.places.temp, pid = environment.pid](
                          ui::App& app, quenna_app::startup::DriveTask task) {
    namespace tour = quenna_app::tour;
    auto shell = task.shell.upgrade();
    if (!shell) return;
    if (temp) app.set_global(tour::files::Place{*temp, pid});
    tour::run::Drive drive{
        task.window,         *shell, task.pace, task.shots, task.json_scratch, task.bundle_scratch,
        std::move(task.done)};
    app.spawn([drive = std::move(drive)](ui::AsyncApp async) {
         return tour::run::run_tour(std::move(async), drive);
       })
        .detach();
  };
  // While the process still has one thread: Enchant reads this on first use.
  quenna_app::keep_word_list_in_run(environment.places);

  ui::gtk::GtkPlatformOptions options;
  options.application_id = std::string(quenna_app::identity::kApplicationId);
  options.arguments = std::move(arguments);
  std::unique_ptr<ui::gtk::GtkPlatform> platform = ui::gtk::GtkPlatform::create(std::move(options));
  if (!platform) {
    std::fputs("quenna: open the main window: no display could be opened\n", stderr);
    return 1;
  }
  std::shared_ptr<ui::App> app = ui::App::create();
  platform->attach(*app);
  int status = 0;
  platform->run([&] {
    auto started = quenna_app::startup::run(*app, *platform, launch, queue, std::move(environment));
    if (!started) {
      std::fprintf(stderr, "quenna: %s\n", started.error().c_str());
      status = 1;
      app->quit();
    }
  });
  // A drive that stopped ends the process with a failure and leaves its files to be looked
  // at; a complete one, like a screenshot run whose window was closed, takes its private
  // folder, settings and data included, with it.
  if (const auto* ended = app->try_global<quenna_app::tour::run::Ended>();
      ended != nullptr && !ended->complete) {
    status = 1;
  }
  quenna_app::remove_run_folder(places, status);
  // The windows the application holds close before the backend they were opened on.
  app.reset();
  platform.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<std::string> arguments(argv, argv + argc);
  return quenna_app::main(args, [&](quenna_app::Launch launch,
                                    std::shared_ptr<quenna_app::open_files::OpenFiles> queue) {
    return run_application(std::move(arguments), std::move(launch), std::move(queue));
  });
}
