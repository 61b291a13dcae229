/*
 * Times the layout and painting of a whole book as read-only prose, once from a cold cache and
 * once from a warm one. Both benchmarks share the page built by `reading_book`. `lay_out` fills
 * the element's cache and returns the placement that `paint` then takes. The cache's running count
 * of shaped blocks shows how much work each case really did.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "canvas/reading.hpp"
#include "canvas/shaping.hpp"
#include "canvas/spans.hpp"
#include "core/bench/book.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"

namespace reading_bench {

using quenna_canvas::reading::LaidOut;
using quenna_canvas::reading::Prose;
using quenna_canvas::reading::ReadingElement;

constexpr ui::Bounds kReadingBounds{0, 0, 1200, 800};

std::shared_ptr<const Prose> reading_book() {
  // Built on the first call, which both benchmarks make before their timed loop, so generating the
  // book is not measured.
  static const std::shared_ptr<const Prose> prose = [] {
    const quenna::bench::Book book = quenna::bench::make_book();
    auto out = std::make_shared<Prose>();
    out->rendered = std::make_shared<const quenna_canvas::spans::Rendered>(
        quenna_canvas::spans::render_with(book.root, book.configuration));
    out->title = std::make_shared<const std::string>("The Book, Read Back");
    return out;
  }();
  return prose;
}

// Opening a past version: the cache empty, every block of the book shaped.
void BM_ReadingFirstPrepaint(benchmark::State& state) {
  const auto prose = reading_book();
  quenna_canvas::shaping::SystemShaper shaper(ui::shared_text_system());
  std::size_t shaped = 0;
  for (auto _ : state) {
    // A new element in each pass keeps the cache empty; moved out of the loop, later passes would
    // find it warm.
    ReadingElement element;
    element.prose = prose;
    benchmark::DoNotOptimize(quenna_canvas::reading::lay_out(element, kReadingBounds, shaper));
    shaped += element.cache.borrow()->shaped;
  }
  state.counters["blocks"] = static_cast<double>(prose->rendered->blocks.size());
  // The sum is divided by the number of iterations: 3 passes of 500 blocks report 500.
  state.counters["shaped"] =
      benchmark::Counter(static_cast<double>(shaped), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadingFirstPrepaint)->Unit(benchmark::kMillisecond);

// A repaint half-way through the book with nothing changed: prepaint from the warm cache,
// then paint into the recorded scene (never rasterised). Goal: under 8 ms.
void BM_ReadingRepaint(benchmark::State& state) {
  const auto prose = reading_book();
  auto clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  auto app = ui::App::create(ui::AppOptions{clock, 1});
  auto window =
      std::make_unique<ui::Window>(*app, platform, ui::WindowOptions{{0, 0, 1200, 800}, "r", true});
  quenna_canvas::shaping::SystemShaper shaper(window->text_system());
  ReadingElement element;
  element.prose = prose;
  // Warms the cache before timing and supplies the content height needed to scroll to the middle.
  const LaidOut first = quenna_canvas::reading::lay_out(element, kReadingBounds, shaper);
  element.scroll = first.content_height / 2;
  const std::size_t shaped = element.cache.borrow()->shaped;
  for (auto _ : state) {
    // Without this, primitives would pile up from pass to pass and distort both the time and the
    // scene's size.
    window->scene_being_painted().clear();
    const LaidOut laid = quenna_canvas::reading::lay_out(element, kReadingBounds, shaper);
    quenna_canvas::reading::paint(element, laid, kReadingBounds, *window);
    benchmark::DoNotOptimize(window->scene_being_painted().primitives.size());
  }
  state.counters["blocks"] = static_cast<double>(prose->rendered->blocks.size());
  // Blocks shaped since the warm-up, over all iterations together and not per pass; 0 means that
  // the cache served every repaint.
  state.counters["shaped_again"] = static_cast<double>(element.cache.borrow()->shaped - shaped);
  state.counters["words"] = static_cast<double>(element.frame.borrow()->words.size());
  window.reset();
}
BENCHMARK(BM_ReadingRepaint)->Unit(benchmark::kMillisecond);

}  // namespace reading_bench
