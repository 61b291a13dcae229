#include "app/typeface.hpp"

#include <algorithm>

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
  return std::pair{*i / kMeasureSize, *m / kMeasureSize};
}

}  // namespace quenna_app::typeface::monospace

namespace quenna_app::typeface::quenna {

std::optional<std::string> missing(ui::App& app) {
  const Settled* settled = app.try_global<Settled>();
  return settled ? settled->missing : std::nullopt;
}

std::pair<std::string, float> face(ui::App& app) {
  const Settled* settled = app.try_global<Settled>();
  if (settled == nullptr) return {std::string(kFallbackFamily), kDefaultAdvanceRatio};
  return {settled->family, settled->advance_ratio};
}

void settle(ui::App& app, const std::optional<std::string>& chosen, ui::TextSystem& text_system) {
  std::vector<std::string> installed = text_system.families();
  Resolved resolved = resolve(chosen, installed);
  float ratio = advance_ratio(monospace::measure(text_system, resolved.family));
  app.set_global(Settled{resolved.family, ratio, resolved.missing});
  const Hooks* hooks = app.try_global<Hooks>();
  if (hooks && hooks->set_page_face) hooks->set_page_face(app, resolved.family, ratio);
}

}  // namespace quenna_app::typeface::quenna
