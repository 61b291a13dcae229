#pragma once

// Document windows (`ShellFixture`) with stand-ins for the save panel, the open panel and the
// closing prompt, which keep each request and its answer for the test to give, a temporary
// folder, and a restart launcher that only counts.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/saving.hpp"
#include "app/tests/shell_fixture.hpp"
#include "ui/headless.hpp"

namespace quenna_app::testing {

class PanelsFixture : public ShellFixture {
 protected:
  struct SavePanel {
    std::filesystem::path folder;
    std::string name;
    ui::NewPathAnswer answer;
  };
  struct Prompt {
    ui::WindowHandle window;
    ui::PromptOptions options;
    ui::PromptAnswer answer;
  };

  PanelsFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "panels-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    dir = pattern;
    shell::Panels panels;
    panels.new_path = [this](const std::filesystem::path& folder, std::string_view name,
                             ui::NewPathAnswer answer) {
      save_panels.push_back(SavePanel{folder, std::string(name), std::move(answer)});
    };
    panels.paths = [this](const ui::PathPromptOptions& options, ui::PathsAnswer answer) {
      open_requests.push_back(options);
      open_panels.push_back(std::move(answer));
    };
    panels.prompt = [this](const ui::WindowHandle& window, const ui::PromptOptions& options,
                           ui::PromptAnswer answer) {
      prompts.push_back(Prompt{window, options, std::move(answer)});
    };
    app->set_global(std::move(panels));
    app->set_launcher([this](const std::filesystem::path&) {
      ++launches;
      return true;
    });
  }
  ~PanelsFixture() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Answers the oldest save panel still waiting.
  void answer_save_panel(std::optional<std::filesystem::path> path) {
    ASSERT_FALSE(save_panels.empty());
    SavePanel panel = std::move(save_panels.front());
    save_panels.erase(save_panels.begin());
    panel.answer(std::move(path));
    app->run_until_parked();
  }
  // Answers the oldest prompt still waiting.
  void answer_prompt(std::optional<std::size_t> index) {
    ASSERT_FALSE(prompts.empty());
    Prompt prompt = std::move(prompts.front());
    prompts.erase(prompts.begin());
    prompt.answer(index);
    app->run_until_parked();
  }

  // Types `text` at the caret of `open`'s page.
  void type(const window::Open& open, std::string_view text) {
    edit(open, [&](quenna::session::Session& s) { ASSERT_TRUE(s.insert(text)); });
  }
  // A new document holding `text`, saved as `name` in the folder and open in a window.
  window::Open saved(const std::string& name, std::string_view text) {
    window::Open open = ShellFixture::open(document::OpenDocument::empty_numbered(1));
    type(open, text);
    const bool written = with_shell(open, [&](shell::Shell& s, ui::Window& w, auto& cx) {
      return s.save_to(dir / name, w, cx);
    });
    EXPECT_TRUE(written);
    app->run_until_parked();
    return open;
  }
  bool is_open(const window::Open& open) {
    for (const window::Open& o : window::roster(*app)) {
      if (o.window == open.window) return true;
    }
    return false;
  }
  static std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t count_of(telemetry::counting::UsageEvent event) const {
    return static_cast<std::size_t>(std::ranges::count(counted, event));
  }

  std::filesystem::path dir;
  std::vector<SavePanel> save_panels;
  std::vector<ui::PathPromptOptions> open_requests;
  std::vector<ui::PathsAnswer> open_panels;
  std::vector<Prompt> prompts;
  int launches = 0;
};

}  // namespace quenna_app::testing
