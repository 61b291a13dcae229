#include "app/tests/support/scenario.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "app/document.hpp"
#include "app/examples.hpp"
#include "app/menus.hpp"
#include "app/tour/files.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::testing {

namespace fs = std::filesystem;

namespace {

// A death test runs its statement in a new process of the test program, which dies before its
// harness can remove its folder: that process makes its folder inside the one of the harness
// that started it, found through this variable, and the first harness removes both.
constexpr const char* kOuterFolder = "QUENNA_SCENARIO_FOLDER";

}  // namespace

ScenarioHarness::ScenarioHarness() {
  const char* outer = std::getenv(kOuterFolder);
  const fs::path base =
      outer != nullptr && fs::is_directory(outer) ? fs::path(outer) : fs::temp_directory_path();
  std::string name = (base / "quenna-scenario-XXXXXX").string();
  if (mkdtemp(name.data()) != nullptr) folder = name;
  if (outer == nullptr && !folder.empty()) {
    setenv(kOuterFolder, folder.c_str(), 1);
    names_the_outer_folder = true;
  }
  app->set_global(tour::files::Place{folder, static_cast<std::int64_t>(getpid())});
  // The keys reach the window as they do in a run: through the start-up's key tables.
  app->bind_keys(menus::key_tables());
  app->bind_keys(ui::kit::input_key_bindings());
}

ScenarioHarness::~ScenarioHarness() {
  opened.reset();
  std::error_code ignored;
  if (!folder.empty()) fs::remove_all(folder, ignored);
  if (names_the_outer_folder) unsetenv(kOuterFolder);
}

const window::Open& ScenarioHarness::open_the_window(
    std::optional<quenna::document::Document> fixture) {
  if (fixture) {
    opened.emplace(open(holding(std::move(*fixture))));
  } else {
    const fs::path copy = folder / examples::orchard().filename();
    std::error_code copied;
    fs::copy_file(examples::orchard(), copy, fs::copy_options::overwrite_existing, copied);
    EXPECT_FALSE(copied) << examples::orchard() << ": " << copied.message();
    auto read = document::OpenDocument::read(copy);
    EXPECT_TRUE(read.has_value()) << "the orchard example reads";
    opened.emplace(open(read ? std::move(*read) : document::OpenDocument::empty_numbered(1)));
  }
  settled(*opened);
  return *opened;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> ScenarioHarness::lines(const Scenario& scenario, ui::Duration limit) {
  if (!opened) open_the_window();
  const Scene scene{app->to_async(), opened->window, opened->shell};
  ::testing::internal::CaptureStdout();
  ui::TaskHandle task = app->spawn([scenario, scene](ui::AsyncApp) { return scenario(scene); });
  const ui::Instant end = app->now() + limit;
  app->run_until_parked();
  while (!task.is_finished()) {
    const std::optional<ui::Instant> next = app->dispatcher()->next_deadline();
    if (!next || *next > end) break;
    const ui::Duration step = std::max(*next - app->now(), ui::Duration::zero());
    if (real_time) std::this_thread::sleep_for(step);
    app->advance_clock(step);
    app->run_until_parked();
  }
  std::istringstream printed(::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(task.is_finished()) << "the scenario ends";
  std::vector<std::string> out;
  for (std::string line; std::getline(printed, line);) out.push_back(line);
  return out;
}

}  // namespace quenna_app::testing
