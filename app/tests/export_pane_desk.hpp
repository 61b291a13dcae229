#pragma once

// An Export All pane over a page of its own, on the headless platform with a test clock, a
// temporary folder to export into, the pane's events as heard, the usage counters added, and
// a gate that holds every file write until the test opens it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/export_pane.hpp"
#include "app/telemetry/counting.hpp"
#include "app/tests/export_pane_fixture.hpp"
#include "canvas/document.hpp"
#include "canvas/typography.hpp"
#include "core/atomic_file.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::export_pane::testing {

// Holds writes until opened; then every write goes through to the atomic writer.
struct WriteGate {
  std::mutex mutex;  // guards open and waiting; leaf lock
  std::condition_variable changed;
  bool open = false;
  std::size_t waiting = 0;

  void let_through() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  // Waits until `n` writers stand at the gate.
  void await_writers(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting >= n; });
  }
};

class ExportPaneDesk : public ::testing::Test {
 protected:
  using DocumentView = quenna_canvas::document::DocumentView;

  ExportPaneDesk() {
    ui::kit::init(*app, platform);
    telemetry::counting::Counting counting;
    counting.add = [this](telemetry::counting::UsageEvent e) { counted.push_back(e); };
    app->set_global(std::move(counting));
    std::string pattern = (std::filesystem::temp_directory_path() / "export-all-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    dir = pattern;
  }
  ~ExportPaneDesk() override {
    gate->let_through();
    hearing = {};
    pane = {};
    page = {};
    app.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  template <class F>
  decltype(auto) update(F&& f) {
    return pane.update(*app, std::forward<F>(f));
  }
  const ExportPane& read() const { return pane.read(*app); }

  // A page over `document` and a pane over the page, exporting into `dir` as `stem`.
  void open(quenna::document::Document document, unsigned threads = 4,
            std::string stem = "Chapter") {
    page = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
      return DocumentView::with_session(quenna::session::Session(document),
                                        quenna_canvas::typography::Typography{}, cx);
    });
    pane = app->new_entity<ExportPane>([&](ui::Context<ExportPane>& cx) {
      ExportPane made = ExportPane::make(threads);
      made.hear(page, cx);
      return made;
    });
    hearing = app->subscribe<ExportPaneEvent>(
        pane, [this](const ui::Entity<ExportPane>&, const ExportPaneEvent& event, ui::App&) {
          heard.push_back(event);
        });
    update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.show(dir, stem, cx); });
  }

  // Replaces the page's document, as an edit does.
  void replace_document(const quenna::document::Document& document) {
    page.update(*app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      view.session = quenna::session::Session(document);
      view.refresh(cx);
    });
    app->run_until_parked();
  }

  void export_at(const quenna::Ulid& step) {
    update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.export_(step, cx); });
  }
  // Runs what is ready on the UI thread without waiting for the pool.
  void run_ready() {
    while (app->dispatcher()->run_ready()) {
    }
  }
  // Holds every write at the gate.
  void hold_writes() {
    std::shared_ptr<WriteGate> held = gate;
    update([&](ExportPane& p, ui::Context<ExportPane>&) {
      p.writer = [held](const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
        held->pass();
        return quenna::write_atomically(target, bytes);
      };
    });
  }

  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const ExportPaneEvent& e : heard) {
      if (const auto* s = std::get_if<ExportPaneEvent::Said>(&e.value)) out.push_back(s->text);
    }
    return out;
  }

  // Every file of `folder` by name, with its bytes.
  static std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      out[entry.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }

  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 4});
  ui::Entity<DocumentView> page;
  ui::Entity<ExportPane> pane;
  ui::Subscription hearing;
  std::vector<ExportPaneEvent> heard;
  std::vector<telemetry::counting::UsageEvent> counted;
  std::filesystem::path dir;
  std::shared_ptr<WriteGate> gate = std::make_shared<WriteGate>();
};

}  // namespace quenna_app::export_pane::testing
