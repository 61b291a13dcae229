#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "app/outline.hpp"
#include "canvas/document.hpp"
#include "canvas/typography.hpp"
#include "core/bench/book.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/tree_list.hpp"
#include "ui/scene.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

namespace {

using quenna_app::outline::Outline;
using quenna_canvas::document::DocumentView;

// The outline reading the generated book of about 1,000,000 characters after a one-character
// edit: the changed block found and its rows read again, the tree given what changed and the
// caret followed. The edit goes to the end of a paragraph in the middle of the book (first
// argument 0: no row's words change, so the tree keeps its items) or to its start (1: the
// row's words change and the tree is given its new description). Goal: under 4 ms. First
// argument 2 splits that paragraph at its start and joins it again: a block more or less,
// read by splicing the rows around it. The second argument 1 reads five books in one
// (100,000 paragraphs) instead.
void BM_OutlineReadAfterOneCharacterEdit(benchmark::State& state) {
  ui::HeadlessPlatform platform;
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  ui::kit::init(*app, platform);
  quenna::bench::Book book = quenna::bench::make_book(
      false, state.range(1) == 1 ? quenna::bench::kFiveBooks : quenna::bench::BookShape{});
  quenna::document::Document document{std::move(book.root), std::move(book.configuration), {}};
  auto page = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
    return DocumentView::with_session(quenna::session::Session(document),
                                      quenna_canvas::typography::Typography{}, cx);
  });
  auto tree = app->new_entity(ui::kit::TreeState{});
  auto outline = app->new_entity<Outline>(
      [&](ui::Context<Outline>& cx) { return Outline::make(page, tree, {}, cx); });
  outline.update(*app, [](Outline& o, ui::Context<Outline>& cx) { o.read_the_document(cx); });
  // A paragraph in the middle of the book: typing a letter there and taking it back.
  page.update(*app, [&](DocumentView& view, ui::Context<DocumentView>&) {
    const quenna::cursor::RenderMap map = view.session.render_map();
    const auto& markers = map.markers;
    const std::size_t middle = markers.size() / 2;
    const std::size_t at =
        state.range(0) == 0 ? markers[middle + 1].start - 1 : markers[middle].end;
    view.session.goto_biased(at, quenna::cursor::Bias::After);
  });
  bool typed = false;
  for (auto _ : state) {
    state.PauseTiming();
    page.update(*app, [&](DocumentView& view, ui::Context<DocumentView>&) {
      bool done = false;
      if (state.range(0) == 2) {
        done = typed ? view.session.backspace(1).has_value()
                     : view.session.insert_marker(quenna::node::MarkerKind::para()).has_value();
      } else {
        done = typed ? view.session.backspace(1).has_value() : view.session.insert("q").has_value();
      }
      if (!done) state.SkipWithError("the edit failed");
    });
    typed = !typed;
    state.ResumeTiming();
    outline.update(*app, [](Outline& o, ui::Context<Outline>& cx) { o.read_the_document(cx); });
  }
  state.counters["rows"] = static_cast<double>(outline.read(*app).rows->size());
}
BENCHMARK(BM_OutlineReadAfterOneCharacterEdit)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A frame of the outline pane alone over the generated book (headings open, as the pane first
// shows them): its rows built, laid out, prepainted and painted in a 300 × 900 window. Argument
// 0 shows the top of the book, 1 its middle, 2 its end.
void BM_OutlineFrame(benchmark::State& state) {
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
  {
    ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 300, 900}, "outline", true});
    window.set_root([&](ui::Window&, ui::App&) { return ui::AnyElement(ui::view(outline)); });
    window.draw();
    window.draw();
    ui::ScrollHandle scroll = tree.read(*app).scroll_handle();
    const float max = scroll.max_offset().y;
    scroll.set_offset({0, -max * static_cast<float>(state.range(0)) / 2});
    window.draw();
    for (auto _ : state) window.draw();
    state.counters["rows"] = static_cast<double>(tree.read(*app).entries().size());
    state.counters["glyph_runs"] = static_cast<double>(window.scene().all<ui::GlyphRun>().size());
    ui::kit::forget_window(window, *app);
  }
}
BENCHMARK(BM_OutlineFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
