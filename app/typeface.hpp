#pragma once

// The composer face: the one monospaced family the page is set in. Without a choice in the
// settings the program prefers "Berkeley Mono" when installed, else "DejaVu Sans Mono",
// which it carries; a chosen family that is not installed falls back to "DejaVu Sans Mono"
// and is kept as `missing` so the settings window can say so. The page's layout needs the
// width of one character as a fraction of the font size (the advance ratio), measured here
// from the face itself.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "canvas/typography.hpp"
#include "ui/app.hpp"
#include "ui/text.hpp"

namespace quenna_app::typeface {

inline constexpr std::string_view kPreferredFamily = "Berkeley Mono";
inline constexpr std::string_view kFallbackFamily = "DejaVu Sans Mono";
// The advance ratio of a face that cannot be measured.
inline constexpr float kDefaultAdvanceRatio = 0.6f;

// The family to set the page in, and the chosen family when it is not installed.
struct Resolved {
  std::string family;
  std::optional<std::string> missing;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// Resolves the choice against the installed family names: a chosen name counts only when a
// family of exactly that name (bytes, case and blanks included) is installed.
Resolved resolve(const std::optional<std::string>& chosen, std::span<const std::string> installed);

// The advance ratio from a measurement: the "M", or the default without one.
float advance_ratio(const std::optional<std::pair<float, float>>& measured);

// What settling hands to the pages, installed by the start-up sequence as an application
// global; a missing hook is skipped.
struct Hooks {
  // Gives every open window's page view the family and advance ratio; a view that already
  // has both does nothing.
  std::function<void(ui::App&, const std::string& family, float advance_ratio)> set_page_face;
};

}  // namespace quenna_app::typeface

namespace quenna_app::typeface::monospace {

// The advance widths of "i" and "M" in `family` (normal weight and style), each divided by
// the font size; none when either cannot be measured. A family kept in the settings
// window's list of fonts has the two within 0.001.
std::optional<std::pair<float, float>> measure(ui::TextSystem& text_system,
                                               std::string_view family);

}  // namespace quenna_app::typeface::monospace

namespace quenna_app::typeface::quenna {

// The face settled for this process, an application global.
struct Settled {
  // What the page is set in: the resolved family and its advance ratio, the fallbacks
  // "Menlo" then "Liberation Mono", size 18, line height 28 and the light palette (each page
  // puts in the palette of its own appearance).
  quenna_canvas::typography::Typography typography;
  // The family chosen in the settings but not installed.
  std::optional<std::string> missing;
  friend bool operator==(const Settled&, const Settled&) = default;
};

// Gives the advances of "i" and "M" of a family, as `monospace::measure` does.
using Measure = std::function<std::optional<std::pair<float, float>>(std::string_view family)>;

// The face for the composer choice over the installed family names: the resolved family,
// measured for its advance ratio.
Settled settled_for(const std::optional<std::string>& chosen,
                    std::span<const std::string> installed, const Measure& measure);

// A copy of the settled typography; before a face is settled, the same with "DejaVu Sans
// Mono" at the ratio 0.6.
quenna_canvas::typography::Typography typography(ui::App& app);
// A copy of `missing`; none before a face is settled.
std::optional<std::string> missing(ui::App& app);

// Settles the face for the composer choice over the text system's families and stores it,
// then hands family and ratio to every page.
void settle(ui::App& app, const std::optional<std::string>& chosen, ui::TextSystem& text_system);

}  // namespace quenna_app::typeface::quenna
