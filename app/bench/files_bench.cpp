#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/document.hpp"
#include "app/shell.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "core/atomic_file.hpp"
#include "core/bench/book.hpp"
#include "core/bench/book_file.hpp"
#include "core/bench/memory.hpp"
#include "core/cursor.hpp"
#include "core/markdown.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"

// The generated book of about a million characters opened and saved through the window's own
// commands: imported from Markdown to its first drawn frame, edited in 2,000 steps, saved to
// a new bundle, saved quietly, and the bundle opened to its first drawn frame.

namespace {

namespace fs = std::filesystem;
using quenna_app::shell::Shell;
using quenna_canvas::document::DocumentView;

constexpr int kSteps = 2000;

using quenna::bench::markdown_book;

const fs::path& folder() { return quenna::bench::bench_folder(); }

// A headless application with one window holding the document read from `path`.
struct Window {
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app;
  std::optional<quenna_app::window::Open> opened;
  ui::Window* window = nullptr;

  explicit Window(const fs::path& path) {
    app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
    ui::kit::init(*app, platform);
    auto read = quenna_app::document::OpenDocument::read(path);
    if (!read) return;
    std::optional<std::string> notice = read->notice_text();
    opened = quenna_app::window::open(*app, true, [&](ui::Window& w, ui::App& a) {
      return quenna_app::shell::new_shell(std::move(*read), notice, true, w, a);
    });
    if (!opened) return;
    window = ui::find_window(*app, opened->window);
    if (window != nullptr) window->draw();
  }

  template <class F>
  auto on_shell(F&& f) {
    return opened->shell.update(
        *app, [&](Shell& shell, ui::Context<Shell>& cx) { return f(shell, *window, cx); });
  }
  template <class F>
  void on_page(F&& f) {
    ui::Entity<DocumentView> page = opened->shell.read(*app).canvas;
    page.update(*app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      f(view);
      cx.notify();
    });
  }
};

// One typed letter at a place that moves through the book with `i`, as a step of its own.
void type_at(Window& w, std::size_t i) {
  w.on_page([&](DocumentView& view) {
    const std::size_t length = view.session.render_map().len;
    view.session.goto_biased((i * 7919) % length, quenna::cursor::Bias::After);
    (void)view.session.insert("q");
  });
  w.app->run_until_parked();
}

// The Markdown book in a window, edited in `kSteps` steps.
Window& edited_window() {
  static Window* held = [] {
    auto* w = new Window(markdown_book());
    if (w->window == nullptr) return w;
    for (std::size_t i = 0; i < kSteps; ++i) {
      type_at(*w, i);
      if (i % 100 == 99)
        w->on_shell([](Shell& s, ui::Window&, ui::Context<Shell>& cx) { (void)s.mark(cx); });
    }
    return w;
  }();
  return *held;
}

// The edited book saved once as a bundle.
const fs::path& saved_bundle() {
  static const fs::path path = [] {
    fs::path out = folder() / "book.quenna";
    Window& w = edited_window();
    if (w.window != nullptr) {
      w.on_shell([&](Shell& s, ui::Window& window, ui::Context<Shell>& cx) {
        return s.save_to(out, window, cx);
      });
    }
    return out;
  }();
  return path;
}

// Opening the Markdown book in a window, to its first drawn frame.
void BM_WindowOpenMarkdownBook(benchmark::State& state) {
  const fs::path& path = markdown_book();
  for (auto _ : state) {
    auto w = std::make_unique<Window>(path);
    if (w->window == nullptr) {
      state.SkipWithError("the book did not open");
      return;
    }
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowOpenMarkdownBook)->Unit(benchmark::kMillisecond);

// Opening the saved bundle in a window, to its first drawn frame.
void BM_WindowOpenBundleBook(benchmark::State& state) {
  const fs::path& path = saved_bundle();
  for (auto _ : state) {
    auto w = std::make_unique<Window>(path);
    if (w->window == nullptr) {
      state.SkipWithError("the bundle did not open");
      return;
    }
    if (w->opened->shell.read(*w->app).document.notice_text()) {
      state.SkipWithError("the bundle opened from its text");
      return;
    }
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowOpenBundleBook)->Unit(benchmark::kMillisecond);

// A plain text of 100,000 short lines (a verse collection, a screenplay, a manuscript pasted one
// sentence a line), written as the writer would have it.
const fs::path& many_lines() {
  static const fs::path path = [] {
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "verse line " + std::to_string(i) + "\n";
    fs::path out = folder() / "lines.txt";
    (void)quenna::write_atomically(out, std::string_view(text));
    return out;
  }();
  return path;
}

// Opening the text of 100,000 lines in a window, to its first drawn frame; the resident set
// with it open. Goals: 1.5 s and 500 MB.
void BM_WindowOpenManyLines(benchmark::State& state) {
  const fs::path& path = many_lines();
  double resident = 0;
  for (auto _ : state) {
    auto w = std::make_unique<Window>(path);
    if (w->window == nullptr) {
      state.SkipWithError("the text did not open");
      return;
    }
    state.PauseTiming();
    resident = quenna::bench::resident_mb();
    w.reset();
    state.ResumeTiming();
  }
  state.counters["resident_mb"] = resident;
}
BENCHMARK(BM_WindowOpenManyLines)->Unit(benchmark::kMillisecond)->Iterations(2);

// The first key typed after the saved bundle opened: from the key event to its painted frame.
// The caches a page fills on its first edit (the engine's state, the text's maps) are paid
// here. Goal: within a frame (16 ms).
void BM_WindowFirstKeyAfterOpening(benchmark::State& state) {
  const fs::path& path = saved_bundle();
  ui::Keystroke letter = *ui::Keystroke::parse("k");
  letter.key_char = "k";
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<Window>(path);
    if (w->window == nullptr) {
      state.SkipWithError("the bundle did not open");
      return;
    }
    w->app->run_until_parked();
    ui::HeadlessWindow& headless = *w->platform.last_window();
    headless.draw_if_requested();
    const std::size_t before =
        w->opened->shell.read(*w->app).canvas.read(*w->app).rendered->text.size();
    state.ResumeTiming();
    headless.simulate_input(ui::KeyDownEvent{letter, false});
    w->app->run_until_parked();
    headless.draw_if_requested();
    state.PauseTiming();
    if (w->opened->shell.read(*w->app).canvas.read(*w->app).rendered->text.size() != before + 1) {
      state.SkipWithError("the key typed nothing");
      return;
    }
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowFirstKeyAfterOpening)->Unit(benchmark::kMillisecond)->Iterations(10);

// Saving the edited book to a new bundle, as "Save As…" does after an edit.
void BM_WindowSaveNewBundle(benchmark::State& state) {
  Window& w = edited_window();
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    type_at(w, kSteps + n);
    const fs::path target = folder() / ("saved-" + std::to_string(++n) + ".quenna");
    state.ResumeTiming();
    const bool saved = w.on_shell([&](Shell& s, ui::Window& window, ui::Context<Shell>& cx) {
      return s.save_to(target, window, cx);
    });
    if (!saved) {
      state.SkipWithError("the bundle could not be saved");
      return;
    }
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowSaveNewBundle)->Unit(benchmark::kMillisecond);

// The quiet save on quitting: an edited window with a path writes itself before it closes.
void BM_WindowQuietSaveOnQuit(benchmark::State& state) {
  Window& w = edited_window();
  const fs::path& path = saved_bundle();
  w.on_shell([&](Shell& s, ui::Window& window, ui::Context<Shell>& cx) {
    return s.save_to(path, window, cx);
  });
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    type_at(w, 2 * kSteps + n++);
    state.ResumeTiming();
    const bool closes = w.on_shell([&](Shell& s, ui::Window& window, ui::Context<Shell>& cx) {
      const bool closes = s.should_close_for(quenna_app::shell::CloseReason::Quitting, window, cx);
      return closes;
    });
    if (!closes) {
      state.SkipWithError("the window did not save itself");
      return;
    }
  }
}
BENCHMARK(BM_WindowQuietSaveOnQuit)->Unit(benchmark::kMillisecond);

}  // namespace
