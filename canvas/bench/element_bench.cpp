#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "canvas/document/element.hpp"
#include "canvas/document/element/passes.hpp"
#include "canvas/shaping.hpp"
#include "canvas/spans.hpp"
#include "core/bench/book.hpp"

namespace {

using quenna_canvas::document::element::CaretAt;
using quenna_canvas::document::element::DocumentElement;
using quenna_canvas::document::element::passes::kSampleSentence;
using quenna_canvas::document::element::passes::Measure;
using quenna_canvas::document::element::passes::measure_for;
using quenna_canvas::document::element::passes::prepare;
using quenna_canvas::shaping::Shaper;
using quenna_canvas::spans::Rendered;

constexpr float kWindowWidth = 1200;
constexpr float kWindowHeight = 800;
// The paragraph typed into: on screen at the top of the book.
constexpr std::size_t kTypedBlock = 4;

std::shared_ptr<const Rendered> book_page() {
  static const std::shared_ptr<const Rendered> page = [] {
    const quenna::bench::Book book = quenna::bench::make_book();
    return std::make_shared<const Rendered>(
        quenna_canvas::spans::render_with(book.root, book.configuration));
  }();
  return page;
}

// The book with one character typed at `byte`, as the renderer would give it.
std::shared_ptr<const Rendered> typed_at(const Rendered& page, std::size_t byte) {
  auto typed = std::make_shared<Rendered>(page);
  typed->text.insert(typed->text.begin() + static_cast<std::ptrdiff_t>(byte), 'e');
  for (auto& block : typed->blocks) {
    if (block.start > byte) ++block.start;
    if (block.end >= byte) ++block.end;
  }
  for (auto& span : typed->spans) {
    if (span.start > byte) ++span.start;
    if (span.end > byte) ++span.end;
  }
  typed->index();
  return typed;
}

// The window's text system, counting the blocks it shapes (the advance samples aside).
class CountingSystemShaper final : public Shaper {
 public:
  std::size_t blocks = 0;
  std::expected<std::vector<ui::SharedLine>, ui::TextError> shape_text(
      std::string_view text, float font_size, std::span<const ui::TextRun> runs,
      const ui::ShapeOptions& options) override {
    if (text != kSampleSentence) ++blocks;
    return ui::shared_text_system()->shape_text(text, font_size, runs, options);
  }
};

DocumentElement book_element(std::shared_ptr<const Rendered> page) {
  DocumentElement element;
  const std::size_t caret = page->blocks[kTypedBlock].start + 10;
  element.page = std::move(page);
  element.caret = CaretAt{caret, true};
  return element;
}

// One layout pass: preparation, then the measure at the window's width.
void lay_out(DocumentElement& element, const std::shared_ptr<CountingSystemShaper>& shaper,
             std::size_t* fresh) {
  {
    auto state = element.prepared.borrow_mut();
    *fresh += prepare(*state, element);
  }
  Measure measure = measure_for(element, kWindowHeight, shaper);
  benchmark::DoNotOptimize(measure(kWindowWidth, ui::AvailableSpace::definite(kWindowWidth)));
}

// Opening the book: every cache empty; only the band and the caret's block are shaped.
void BM_FirstFrame(benchmark::State& state) {
  const auto page = book_page();
  std::size_t shaped = 0;
  std::size_t fresh = 0;
  std::size_t with_lines = 0;
  for (auto _ : state) {
    DocumentElement element = book_element(page);
    auto shaper = std::make_shared<CountingSystemShaper>();
    lay_out(element, shaper, &fresh);
    shaped += shaper->blocks;
    state.PauseTiming();
    for (const auto& line : element.prepared.borrow()->shaped.page.lines) {
      with_lines += line != nullptr;
    }
    state.ResumeTiming();
  }
  state.counters["blocks"] = static_cast<double>(page->blocks.size());
  // Texts shaped (equal paragraphs share one line), and blocks given a line: those of the band
  // around the viewport and the caret's.
  state.counters["shaped"] =
      benchmark::Counter(static_cast<double>(shaped), benchmark::Counter::kAvgIterations);
  state.counters["with_lines"] =
      benchmark::Counter(static_cast<double>(with_lines), benchmark::Counter::kAvgIterations);
  state.counters["prepared"] =
      benchmark::Counter(static_cast<double>(fresh), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

// One typed character: a new page handle differing in one paragraph. The layout pass
// prepares that block afresh, carries the others, and shapes the typed paragraph again.
// Goal: under 4 ms.
void BM_Keystroke(benchmark::State& state) {
  const auto page = book_page();
  const auto typed = typed_at(*page, page->blocks[kTypedBlock].start + 10);
  DocumentElement element = book_element(page);
  auto shaper = std::make_shared<CountingSystemShaper>();
  std::size_t fresh = 0;
  lay_out(element, shaper, &fresh);
  shaper->blocks = 0;
  fresh = 0;
  bool flip = false;
  for (auto _ : state) {
    // Alternate between the two texts so that every pass sees an edit.
    flip = !flip;
    element.page = flip ? typed : page;
    lay_out(element, shaper, &fresh);
  }
  state.counters["shaped"] =
      benchmark::Counter(static_cast<double>(shaper->blocks), benchmark::Counter::kAvgIterations);
  state.counters["prepared"] =
      benchmark::Counter(static_cast<double>(fresh), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

}  // namespace
