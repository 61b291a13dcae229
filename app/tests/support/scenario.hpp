#pragma once

// The scenario tests' harness: one scenario of the scripted run awaited headless, on the test
// clock, in a real document window over a fresh copy of the orchard example (or a fixture
// document), with the transcript lines it printed handed back.
//
// The application has the run's key tables. The window is drawn once before the scenario starts, as
// the run's own ticks would have drawn it. Time moves only while the scenario waits: each wait's
// timer is fired at once, so that a scenario of many ticks takes no real time. The run's files go
// to a private folder of the test's own, removed afterwards.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/shell_fixture.hpp"
#include "core/document.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::testing {

// What a scenario is handed, as the run hands it.
struct Scene {
  ui::AsyncApp async;
  ui::WindowHandle window;
  ui::Entity<shell::Shell> shell;
  ui::Duration pace = std::chrono::milliseconds(250);
  bool screenshot = false;
};

using Scenario = std::function<ui::Task<void>(Scene)>;

// The whole bytes of the file at `path`; empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& path);

class ScenarioHarness : public ShellFixture {
 protected:
  ScenarioHarness();
  ~ScenarioHarness() override;

  // Opens the window over a fresh copy of the orchard example, or over `fixture` when given;
  // the scenario then awaits in it. Called by `lines` when no window is open yet.
  const window::Open& open_the_window(
      std::optional<quenna::document::Document> fixture = std::nullopt);
  // Awaits `scenario` to its end and answers the lines it printed, without their line feeds.
  // A scenario still waiting after `limit` of test time fails the test.
  std::vector<std::string> lines(const Scenario& scenario,
                                 ui::Duration limit = std::chrono::minutes(30));

  // Whether `lines` lets real time pass with the test clock: before each advance it sleeps
  // as long, so that what happens off the UI thread (file events) keeps pace with the
  // scenario's waits.
  bool real_time = false;
  // The run's private folder.
  std::filesystem::path folder;
  // Whether this harness's folder is the one a death test's process makes its own inside.
  bool names_the_outer_folder = false;
  std::optional<window::Open> opened;
};

}  // namespace quenna_app::testing
