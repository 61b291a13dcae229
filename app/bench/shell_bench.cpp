#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <utility>

#include "app/document.hpp"
#include "app/shell.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "core/bench/book.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"

namespace {

using quenna_app::shell::Shell;
using quenna_canvas::document::DocumentView;

// `Shell::sync` after a one-character edit of the generated book of about 1,000,000
// characters: the engine state is new, so the page's document is compared with the file's.
// Goal: under 2 ms.
void BM_SyncAfterOneCharacterEdit(benchmark::State& state) {
  ui::HeadlessPlatform platform;
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  ui::kit::init(*app, platform);
  quenna::bench::Book book = quenna::bench::make_book();
  quenna_app::document::OpenDocument document =
      quenna_app::document::OpenDocument::empty_numbered(1);
  document.file.document =
      quenna::document::Document{std::move(book.root), std::move(book.configuration), {}};
  auto opened = quenna_app::window::open(*app, true, [&](ui::Window& w, ui::App& a) {
    return quenna_app::shell::new_shell(std::move(document), std::nullopt, true, w, a);
  });
  if (!opened) {
    state.SkipWithError("no window");
    return;
  }
  ui::Window* window = ui::find_window(*app, opened->window);
  ui::Entity<DocumentView> page = opened->shell.read(*app).canvas;
  bool typed = false;
  for (auto _ : state) {
    state.PauseTiming();
    // Typing a letter and taking it back moves the engine on while the text stays the file's,
    // so every compare reads the whole book.
    page.update(*app, [&](DocumentView& view, ui::Context<DocumentView>&) {
      bool done =
          typed ? view.session.backspace(1).has_value() : view.session.insert("q").has_value();
      if (!done) state.SkipWithError("the edit failed");
      // The page reads its engine state as it refreshes, before the shell hears of it.
      benchmark::DoNotOptimize(view.session.peer.doc()->state_frontiers());
    });
    typed = !typed;
    state.ResumeTiming();
    opened->shell.update(*app,
                         [&](Shell& shell, ui::Context<Shell>& cx) { shell.sync(*window, cx); });
  }
}
BENCHMARK(BM_SyncAfterOneCharacterEdit)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The document comparison alone, over two separately built copies of the book.
void BM_SameDocumentBook(benchmark::State& state) {
  quenna::bench::Book a = quenna::bench::make_book();
  quenna::bench::Book b = quenna::bench::make_book();
  quenna::document::Document left{std::move(a.root), std::move(a.configuration), {}};
  quenna::document::Document right{std::move(b.root), std::move(b.configuration), {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(quenna_app::shell::following::same_document(left, right));
  }
}
BENCHMARK(BM_SameDocumentBook)->Unit(benchmark::kMillisecond);

}  // namespace
