// A page of 1,000 paragraphs as the document view draws it: every paragraph placed from a cheap
// estimate, only the paragraphs near the viewport shaped (and kept from frame to frame), only the
// visible ones painted. Reports the time of one frame (layout, prepaint and paint).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/raster.hpp"
#include "ui/window.hpp"

namespace {

using namespace ui;

constexpr int kParagraphs = 1000;
constexpr float kSize = 18;
constexpr float kLineHeight = 28;

std::string paragraph(int i) {
  static const char* words[] = {"the",     "orchard", "had",      "been",  "her",   "grandfather's",
                                "and",     "then",    "nobody's", "trees", "went",  "on",
                                "bearing", "fruit",   "that",     "came",  "to",    "pick",
                                "in",      "long",    "summers",  "after", "light", "river"};
  std::string out;
  unsigned seed = static_cast<unsigned>(i) * 2654435761u;
  int count = 40 + static_cast<int>(seed % 60);
  for (int w = 0; w < count; ++w) {
    seed = seed * 1103515245u + 12345u;
    if (!out.empty()) out += ' ';
    out += words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
  }
  return out;
}

// The page's state, kept between frames as a view would keep it.
struct Page {
  std::vector<std::string> texts;
  std::vector<SharedLine> lines;  // shaped lines, absent while only estimated
  std::vector<float> tops;
  float advance = 0;
  float width = 0;
  float scroll = 0;  // distance scrolled down
  int shaped = 0;

  Page() {
    for (int i = 0; i < kParagraphs; ++i) texts.push_back(paragraph(i));
    lines.resize(texts.size());
    tops.resize(texts.size());
  }

  float height_of(std::size_t i) const {
    if (lines[i]) return kLineHeight * static_cast<float>(lines[i]->row_count());
    float per_row = std::max(std::floor(width / advance), 1.0f);
    return kLineHeight * std::max(std::ceil(static_cast<float>(texts[i].size()) / per_row), 1.0f);
  }
};

Font face() { return Font{"DejaVu Sans Mono", {}, {"Liberation Mono"}, 400, FontStyle::Normal}; }

// The page element: a measured leaf that stacks the paragraphs and shapes those near the view.
AnyElement page_element(const std::shared_ptr<Page>& page, float viewport) {
  auto measure = [page, viewport](std::optional<float> known_w, std::optional<float>,
                                  AvailableSpace aw, AvailableSpace) {
    Page& p = *page;
    float w = known_w.value_or(aw.is_definite() ? aw.value : 700);
    if (p.width != w) {
      p.width = w;
      std::fill(p.lines.begin(), p.lines.end(), nullptr);
    }
    if (p.advance == 0) {
      p.advance = shared_text_system()->advance(face(), kSize, U'M').value_or(kSize * 0.6f);
    }
    TextRun run;
    run.font = face();
    float y = 0;
    for (std::size_t i = 0; i < p.texts.size(); ++i) {
      p.tops[i] = y;
      float h = p.height_of(i);
      bool near = y + h >= p.scroll - viewport && y <= p.scroll + 2 * viewport;
      if (near && !p.lines[i]) {
        run.len = p.texts[i].size();
        auto line =
            shared_text_system()->shape_line(p.texts[i], kSize, std::span(&run, 1), {w, {}});
        if (line) p.lines[i] = *line;
        ++p.shaped;
        h = p.height_of(i);
      }
      y += h + 8;
    }
    return Size{w, y};
  };
  auto paint = [page, viewport](Bounds bounds, Window& window, App&) {
    Page& p = *page;
    // The first paragraph that reaches into view, by bisection over the tops.
    auto first = std::upper_bound(p.tops.begin(), p.tops.end(), p.scroll);
    std::size_t i =
        first == p.tops.begin() ? 0 : static_cast<std::size_t>(first - p.tops.begin()) - 1;
    for (; i < p.texts.size(); ++i) {
      float y = p.tops[i] - p.scroll;
      if (y > viewport) break;
      if (y + p.height_of(i) < 0 || !p.lines[i]) continue;
      (void)window.paint_line(*p.lines[i], {bounds.x, bounds.y + y}, kLineHeight);
    }
    Quad caret;
    caret.bounds = {bounds.x + 40, bounds.y + 10, 2, kLineHeight};
    caret.background = Hsla::black();
    window.paint_quad(caret);
  };
  return div()
      .size_full()
      .flex_row()
      .justify(Justify::Center)
      .overflow_hidden()
      .child(div().w(Length::px(700)).child(Measured(LayoutStyle{}, measure, nullptr, paint)));
}

struct Setup {
  std::shared_ptr<App> app = App::create();
  HeadlessPlatform platform;
  std::unique_ptr<Window> window =
      std::make_unique<Window>(*app, platform, WindowOptions{{0, 0, 1200, 900}, "bench", true});
  std::shared_ptr<Page> page = std::make_shared<Page>();

  Setup() {
    window->set_root(
        [this](Window& w, App&) { return page_element(page, w.viewport_size().height); });
  }
};

// A frame with every visible paragraph already shaped: what a repaint costs (caret blink,
// hover, typing elsewhere).
void BM_SteadyFrame(benchmark::State& state) {
  Setup s;
  s.window->draw();
  for (auto _ : state) {
    s.window->draw();
    benchmark::DoNotOptimize(s.window->scene().primitives.size());
  }
  state.counters["shaped"] = static_cast<double>(s.page->shaped);
}
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMillisecond);

// A frame that jumps a whole viewport each time, so a band of new paragraphs is shaped.
void BM_ScrollingFrame(benchmark::State& state) {
  Setup s;
  s.window->draw();
  for (auto _ : state) {
    s.page->scroll += 900;
    if (s.page->scroll > s.page->tops.back() - 900) {
      state.PauseTiming();
      s.page->scroll = 0;
      std::fill(s.page->lines.begin(), s.page->lines.end(), nullptr);
      state.ResumeTiming();
    }
    s.window->draw();
  }
  state.counters["shaped/frame"] =
      benchmark::Counter(static_cast<double>(s.page->shaped), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScrollingFrame)->Unit(benchmark::kMillisecond);

// The first frame of the page: nothing shaped yet.
void BM_FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Setup>();
    state.ResumeTiming();
    s->window->draw();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_ShapeParagraph(benchmark::State& state) {
  std::string text = paragraph(3);
  TextRun run;
  run.font = face();
  run.len = text.size();
  for (auto _ : state) {
    auto line = shared_text_system()->shape_line(text, kSize, std::span(&run, 1), {700.0f, {}});
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_ShapeParagraph)->Unit(benchmark::kMicrosecond);

// Rasterizing a frame (a screenshot), apart from the frame itself.
void BM_RasterizeFrame(benchmark::State& state) {
  Setup s;
  s.window->draw();
  for (auto _ : state) {
    Image image = rasterize(s.window->scene(), {1200, 900}, 1, Hsla::white());
    benchmark::DoNotOptimize(image.rgba.data());
  }
}
BENCHMARK(BM_RasterizeFrame)->Unit(benchmark::kMillisecond);

// A frame after a one-character edit in a visible paragraph, as a window with a canvas draws
// it: the paragraph shaped again, the frame built, and only the changed area rasterized.
void BM_EditedFrame(benchmark::State& state) {
  Setup s;
  s.window->draw();
  RasterCanvas canvas;
  canvas.draw(s.window->scene(), {1200, 900}, 1, Hsla::white());
  std::size_t damaged = 0;
  for (auto _ : state) {
    std::string& text = s.page->texts[3];
    text[10] = text[10] == 'x' ? 'y' : 'x';
    s.page->lines[3] = nullptr;
    s.window->draw();
    canvas.draw(s.window->scene(), {1200, 900}, 1, Hsla::white());
    for (const Bounds& r : canvas.damage()) damaged += static_cast<std::size_t>(r.width * r.height);
    benchmark::DoNotOptimize(canvas.image().rgba.data());
  }
  state.counters["damaged px/frame"] =
      benchmark::Counter(static_cast<double>(damaged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EditedFrame)->Unit(benchmark::kMillisecond);

// The same canvas drawing a frame that changed everywhere: what a full repaint costs it.
void BM_CanvasFullFrame(benchmark::State& state) {
  Setup s;
  s.window->draw();
  RasterCanvas canvas;
  bool dark = false;
  for (auto _ : state) {
    dark = !dark;
    canvas.draw(s.window->scene(), {1200, 900}, 1, dark ? Hsla{0, 0, 0.15f, 1} : Hsla::white());
    benchmark::DoNotOptimize(canvas.image().rgba.data());
  }
}
BENCHMARK(BM_CanvasFullFrame)->Unit(benchmark::kMillisecond);

}  // namespace
