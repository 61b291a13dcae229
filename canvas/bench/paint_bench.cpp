#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "canvas/document/element.hpp"
#include "canvas/document/element/paint.hpp"
#include "canvas/document/element/prepaint.hpp"
#include "canvas/spans.hpp"
#include "canvas/spelling.hpp"
#include "core/bench/book.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/window.hpp"

namespace paint_bench {

using quenna_canvas::document::element::CaretAt;
using quenna_canvas::document::element::DocumentElement;
using quenna_canvas::spans::Rendered;

// Marks 8 bytes in every 60 of a block, as a checker with a few findings per paragraph would
// (the book's text has no words to look up).
class EveryFewBytes final : public quenna_canvas::spelling::SpellChecker {
 public:
  std::vector<quenna_canvas::spelling::ByteRange> misspelled(std::string_view text) override {
    std::vector<quenna_canvas::spelling::ByteRange> out;
    for (std::size_t at = 0; at + 8 <= text.size(); at += 60) out.push_back({at, at + 8});
    return out;
  }
  std::vector<std::string> guesses(std::string_view) override { return {}; }
  void learn(std::string_view) override {}
  void ignore(std::string_view) override {}
  std::uint64_t generation() const override { return 0; }
};

// A frame half-way through the book, a take compared beside it, spelling on: the passes after
// layout, painted into the recorded scene (never rasterised). Goal: under 4 ms.
void BM_PrepaintAndPaintMidBook(benchmark::State& state) {
  const quenna::bench::Book book = quenna::bench::make_book();
  auto page = std::make_shared<const Rendered>(
      quenna_canvas::spans::render_with(book.root, book.configuration));
  // The choice point nearest the middle, compared with another of its takes.
  const std::size_t middle = page->text.size() / 2;
  const quenna_canvas::spans::VariantSpan* compared = nullptr;
  for (const auto& span : page->spans) {
    if (span.takes.size() > 1 && span.start >= middle) {
      compared = &span;
      break;
    }
  }
  if (compared == nullptr) {
    state.SkipWithError("the book has no choice point past its middle");
    return;
  }
  auto configuration = book.configuration;
  configuration[compared->alt] = compared->takes[(compared->active + 1) % compared->takes.size()];
  auto other =
      std::make_shared<const Rendered>(quenna_canvas::spans::render_with(book.root, configuration));

  auto clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  auto app = ui::App::create(ui::AppOptions{clock, 1});
  auto window =
      std::make_unique<ui::Window>(*app, platform, ui::WindowOptions{{0, 0, 1200, 800}, "b", true});
  DocumentElement element;
  element.page = page;
  element.comparison.emplace(compared->alt, other);
  element.caret = CaretAt{compared->start, true};
  element.caret_alt = compared->alt;
  element.spell_checker = std::make_shared<EveryFewBytes>();
  window->set_root([&](ui::Window&, ui::App&) {
    return ui::AnyElement(ui::div()
                              .size_full()
                              .overflow_y_scroll()
                              .track_scroll(element.scroll)
                              .child(ui::AnyElement(DocumentElement(element))));
  });
  window->draw();
  element.reveal_offset.set(middle);
  for (int i = 0; i < 10 && window->is_dirty(); ++i) window->draw();
  window->draw();

  const quenna_canvas::document::frame::Frame laid = element.frame.get();
  const ui::Bounds bounds{0, laid.page_origin.y, 1200, laid.element_height};
  std::size_t iterations = 0;
  for (auto _ : state) {
    window->scene_being_painted().clear();
    const auto placed =
        quenna_canvas::document::element::prepaint::prepaint(element, bounds, *window, *app);
    quenna_canvas::document::element::paint::paint(element, bounds, placed, *window, *app);
    benchmark::DoNotOptimize(window->scene_being_painted().primitives.size());
    // Let a frame go now and then, so that what the passes register does not pile up.
    if (++iterations % 256 == 0) {
      state.PauseTiming();
      window->draw();
      state.ResumeTiming();
    }
  }
  const quenna_canvas::document::frame::Frame painted = element.frame.get();
  state.counters["painted"] = static_cast<double>(painted.painted_blocks.size());
  state.counters["underlines"] = static_cast<double>(painted.underlines.size());
  state.counters["primitives"] =
      static_cast<double>(window->scene_being_painted().primitives.size());
  window->set_root([](ui::Window&, ui::App&) { return ui::AnyElement(ui::div()); });
  window->draw();
  window.reset();
}
BENCHMARK(BM_PrepaintAndPaintMidBook)->Unit(benchmark::kMillisecond);

}  // namespace paint_bench
