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
  std::string family;
  float advance_ratio = kDefaultAdvanceRatio;
  std::optional<std::string> missing;
};

// A copy of `missing`; none before a face is settled.
std::optional<std::string> missing(ui::App& app);
// The settled family and advance ratio; "DejaVu Sans Mono" at 0.6 before a face is settled.
std::pair<std::string, float> face(ui::App& app);

// Settles the face for the composer choice: resolves it over the text system's families,
// measures it, stores the new value and hands family and ratio to every page.
void settle(ui::App& app, const std::optional<std::string>& chosen, ui::TextSystem& text_system);

}  // namespace quenna_app::typeface::quenna
