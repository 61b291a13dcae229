/*
 * Chooses the page's font family, measures its advance ratio and keeps both as an application
 * global. `settle` does this in one pass through `settled_for`, then tells the pages through the
 * `Hooks` global. `typography` and `missing` only read the stored result and give defaults until
 * `settle` has run.
 */
#include "app/typeface.hpp"

#include <algorithm>
#include <vector>

namespace {
// The size the advances are measured at, so that their ratio keeps its precision.
constexpr float kMeasureSize = 100;
}  // namespace

namespace quenna_app::typeface {

Resolved resolve(const std::optional<std::string>& chosen, std::span<const std::string> installed) {
  auto has = [&](std::string_view name) {
    return std::find(installed.begin(), installed.end(), name) != installed.end();
  };
  if (!chosen) {
    return Resolved{std::string(has(kPreferredFamily) ? kPreferredFamily : kFallbackFamily),
                    std::nullopt};
  }
  if (has(*chosen)) return Resolved{*chosen, std::nullopt};
  // An absent choice goes straight to the fallback, even when the preferred family is installed,
  // and the fallback is not looked up in `installed`.
  return Resolved{std::string(kFallbackFamily), *chosen};
}

float advance_ratio(const std::optional<std::pair<float, float>>& measured) {
  return measured ? measured->second : kDefaultAdvanceRatio;
}

}  // namespace quenna_app::typeface

namespace quenna_app::typeface::monospace {

std::optional<std::pair<float, float>> measure(ui::TextSystem& text_system,
                                               std::string_view family) {
  ui::Font font;
  font.family = std::string(family);
  auto i = text_system.advance(font, kMeasureSize, U'i');
  auto m = text_system.advance(font, kMeasureSize, U'M');
  if (!i || !m) return std::nullopt;
  // The order matters: `advance_ratio` takes the second value, the "M". An advance of 60 at size
  // 100 gives 0.6.
  return std::pair{*i / kMeasureSize, *m / kMeasureSize};
}

}  // namespace quenna_app::typeface::monospace

namespace quenna_app::typeface::quenna {

Settled settled_for(const std::optional<std::string>& chosen,
                    std::span<const std::string> installed, const Measure& measure) {
  Resolved resolved = resolve(chosen, installed);
  Settled out;
  // Measured before the next line moves the family name out of `resolved`.
  out.typography.advance = advance_ratio(measure(resolved.family));
  out.typography.family = std::move(resolved.family);
  out.missing = std::move(resolved.missing);
  return out;
}

quenna_canvas::typography::Typography typography(ui::App& app) {
  const Settled* settled = app.try_global<Settled>();
  if (settled == nullptr) {
    quenna_canvas::typography::Typography fallback;
    fallback.family = std::string(kFallbackFamily);
    fallback.advance = kDefaultAdvanceRatio;
    return fallback;
  }
  return settled->typography;
}

std::optional<std::string> missing(ui::App& app) {
  const Settled* settled = app.try_global<Settled>();
  return settled ? settled->missing : std::nullopt;
}

void settle(ui::App& app, const std::optional<std::string>& chosen, ui::TextSystem& text_system) {
  std::vector<std::string> installed = text_system.families();
  Settled settled = settled_for(chosen, installed, [&](std::string_view family) {
    return monospace::measure(text_system, family);
  });
  // Copied because `settled` is moved into the global below. The global is set before the hook
  // runs, so a page that calls `typography` from there already gets the new face.
  std::string family = settled.typography.family;
  float ratio = settled.typography.advance;
  app.set_global(std::move(settled));
  const Hooks* hooks = app.try_global<Hooks>();
  if (hooks && hooks->set_page_face) hooks->set_page_face(app, family, ratio);
}

}  // namespace quenna_app::typeface::quenna
