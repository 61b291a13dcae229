#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "app/outline.hpp"
#include "canvas/document.hpp"
#include "canvas/typography.hpp"
#include "core/bench/book.hpp"
#include "core/document.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/tree_list.hpp"

namespace {

using quenna_app::outline::Outline;
using quenna_canvas::document::DocumentView;

// The outline reading the generated book of about 1,000,000 characters after a one-character
// edit: rows built anew, the lookups replaced, the tree compared (and given new items only
// when a row's words changed) and the caret followed. Goal: under 4 ms.
void BM_OutlineReadAfterOneCharacterEdit(benchmark::State& state) {
  ui::HeadlessPlatform platform;
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  ui::kit::init(*app, platform);
  quenna::bench::Book book = quenna::bench::make_book();
  quenna::document::Document document{std::move(book.root), std::move(book.configuration), {}};
  auto page = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
    return DocumentView::with_session(quenna::session::Session(document),
                                      quenna_canvas::typography::Typography{}, cx);
  });
  auto tree = app->new_entity(ui::kit::TreeState{});
  auto outline = app->new_entity<Outline>(
      [&](ui::Context<Outline>& cx) { return Outline::make(page, tree, {}, cx); });
  outline.update(*app, [](Outline& o, ui::Context<Outline>& cx) { o.read_the_document(cx); });
  // Typing in the middle of the book, a letter then its removal: the edited row's words stay
  // within its first 60 characters, so half the reads give the tree new items.
  page.update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    view.session.goto_biased(view.session.render_map().len / 2, quenna::cursor::Bias::After);
  });
  bool typed = false;
  for (auto _ : state) {
    state.PauseTiming();
    page.update(*app, [&](DocumentView& view, ui::Context<DocumentView>&) {
      bool done =
          typed ? view.session.backspace(1).has_value() : view.session.insert("q").has_value();
      if (!done) state.SkipWithError("the edit failed");
    });
    typed = !typed;
    state.ResumeTiming();
    outline.update(*app, [](Outline& o, ui::Context<Outline>& cx) { o.read_the_document(cx); });
  }
  state.counters["rows"] = static_cast<double>(outline.read(*app).rows->size());
}
BENCHMARK(BM_OutlineReadAfterOneCharacterEdit)->Unit(benchmark::kMillisecond);

}  // namespace
