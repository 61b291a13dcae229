// Shapes arbitrary bytes cut into arbitrary runs and asks the shaped line every geometric
// question: the answer is a line or an error, never a crash, and indices stay inside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/text.hpp"
#include "zorl-common/die.hpp"

// Fontconfig keeps per-coverage caches that the leak checker cannot see from our side; they
// stop growing once warm, so they are not ours to chase here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the run count, the second the wrap width; the rest is the text.
  std::size_t runs_wanted = data[0] % 4 + 1;
  float wrap = static_cast<float>(data[1]) * 2;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<ui::TextRun> runs;
  std::size_t left = text.size();
  for (std::size_t i = 0; i < runs_wanted; ++i) {
    ui::TextRun run;
    run.font = ui::Font{i % 2 ? "Inter" : "DejaVu Sans Mono", {}, {}, 400, {}};
    run.len = i + 1 == runs_wanted ? left : left / 2;
    left -= run.len;
    runs.push_back(run);
  }
  auto lines = ui::shared_text_system()->shape_text(text, 14, runs, {wrap, {}});
  if (!lines) return 0;
  for (const ui::SharedLine& line : *lines) {
    for (float x = -5; x < line->width() + 10; x += 7) {
      for (float y = -5; y < 60; y += 9) {
        if (line->index_for_position({x, y}, 16).index > line->len() ||
            line->closest_index_for_position({x, y}, 16).index > line->len()) {
          zorl_common::die("a hit test answered an index past the text");
        }
      }
    }
    for (std::size_t i = 0; i <= line->len() + 1; ++i) (void)line->x_for_index(i);
    ui::Scene scene;
    (void)line->paint(scene, {}, {0, 0}, 16);
  }
  return 0;
}
