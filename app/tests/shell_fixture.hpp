#pragma once

// Document windows around real shells on the headless platform, with a test clock and a
// usage counting that records what it adds. Pages are edited through their session and
// refreshed as the page's own commands do.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/document.hpp"
#include "app/exchange.hpp"
#include "app/shell.hpp"
#include "app/telemetry/counting.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "core/document.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"

namespace quenna_app::testing {

class ShellFixture : public ::testing::Test {
 protected:
  using Shell = shell::Shell;
  using DocumentView = quenna_canvas::document::DocumentView;

  ShellFixture() {
    app = ui::App::create(ui::AppOptions{clock, 1});
    ui::kit::init(*app, platform);
    telemetry::counting::Counting counting;
    counting.minute_clock = [this] { return seconds / 60; };
    counting.add = [this](telemetry::counting::UsageEvent e) { counted.push_back(e); };
    app->set_global(std::move(counting));
  }
  ~ShellFixture() override { app.reset(); }

  // Opens a window around `new_shell` over `document`.
  window::Open open(document::OpenDocument document,
                    std::optional<std::string> message = std::nullopt) {
    auto opened = window::open(*app, true, [&](ui::Window& w, ui::App& a) {
      return shell::new_shell(std::move(document), std::move(message), true, w, a);
    });
    EXPECT_TRUE(opened.has_value());
    app->run_until_parked();
    return std::move(*opened);
  }
  // An untitled document whose file holds `doc`.
  static document::OpenDocument holding(quenna::document::Document doc) {
    document::OpenDocument open = document::OpenDocument::empty_numbered(1);
    open.file.document = std::move(doc);
    return open;
  }

  ui::Window& window_of(const window::Open& open) {
    ui::Window* w = ui::find_window(*app, open.window);
    EXPECT_NE(w, nullptr);
    return *w;
  }
  // Draws `open`'s window, then again while it asks for frames (at most eight more).
  ui::Window& settled(const window::Open& open) {
    ui::Window& w = window_of(open);
    app->run_until_parked();
    w.draw();
    for (int i = 0; i < 8 && w.is_dirty(); ++i) {
      app->run_until_parked();
      w.draw();
    }
    return w;
  }
  const Shell& shell(const window::Open& open) { return open.shell.read(*app); }
  ui::Entity<DocumentView> page(const window::Open& open) { return shell(open).canvas; }

  // Edits the page's session with `f(Session&)` and refreshes it, as a page command does.
  template <class F>
  void edit(const window::Open& open, F&& f) {
    page(open).update(*app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      f(view.session);
      view.refresh(cx);
    });
    app->run_until_parked();
  }
  // A caret move without an edit.
  void move_caret(const window::Open& open, std::size_t to) {
    page(open).update(*app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      view.session.goto_biased(to, quenna::cursor::Bias::After);
      cx.emit(quenna_canvas::document::ViewEvent::CaretMoved);
      cx.notify();
    });
    app->run_until_parked();
  }
  // Asks the page to repaint, nothing else.
  void repaint(const window::Open& open) {
    page(open).update(*app, [](DocumentView&, ui::Context<DocumentView>& cx) { cx.notify(); });
    app->run_until_parked();
  }
  void deed(const window::Open& open, quenna_canvas::document::Deed d) {
    page(open).update(*app, [&](DocumentView&, ui::Context<DocumentView>& cx) { cx.emit(d); });
    app->run_until_parked();
  }
  // Opens a second window on an empty document that shares `first`'s exchange, as another
  // window on the same document does.
  window::Open open_beside(const window::Open& first) {
    ui::Entity<exchange::Exchange> shared = shell(first).exchange;
    auto opened = window::open(*app, true, [&](ui::Window& w, ui::App& a) {
      document::OpenDocument doc = document::OpenDocument::empty_numbered(2);
      quenna::session::Session session = doc.session();
      return Shell::over(std::move(doc), std::move(session),
                         quenna::checkpoint::History::make_default(), shared, std::nullopt, true,
                         nullptr, w, a);
    });
    EXPECT_TRUE(opened.has_value());
    app->run_until_parked();
    return std::move(*opened);
  }
  // The history pane of `open` emits `event`, as the pane does when the writer acts on it.
  template <class E>
  void from_the_history_pane(const window::Open& open, E event) {
    shell(open).history_pane.update(
        *app, [&](history_pane::HistoryPane&, ui::Context<history_pane::HistoryPane>& cx) {
          cx.emit(std::move(event));
        });
    app->run_until_parked();
  }
  template <class F>
  decltype(auto) with_shell(const window::Open& open, F&& f) {
    ui::Window& w = window_of(open);
    return open.shell.update(*app, [&](Shell& s, ui::Context<Shell>& cx) { return f(s, w, cx); });
  }

  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;  // outlives the app, which the kit points at it from
  std::shared_ptr<ui::App> app;
  std::int64_t seconds = 1'700'000'000;
  std::vector<telemetry::counting::UsageEvent> counted;
};

}  // namespace quenna_app::testing
