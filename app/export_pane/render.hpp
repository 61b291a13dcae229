#pragma once

// What the Export All pane shows, as values the view is built from: the go button's label,
// the destination display, the progress and the look of each checklist line. The view in
// export_pane.cpp's `render` only lays these out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/export_pane/checklist.hpp"
#include "core/natural.hpp"

namespace quenna_app::export_pane::render {

// "Export" (none: nothing can be numbered), "Export 1 File", "Export 1,234,567 Files".
std::string go_label(const std::optional<quenna::Natural>& count);

// The destination as the foot shows it.
struct Destination {
  std::string full;     // under the home folder with "~"; the tooltip
  std::string leading;  // what the display shows before the name, in regular weight
  std::string name;     // the destination's last component, in weight 500
  friend bool operator==(const Destination&, const Destination&) = default;
};

// `path` with the home folder written "~"; the whole path (as lossy text) elsewhere.
std::string relative_to_home(const std::filesystem::path& path,
                             const std::optional<std::filesystem::path>& home);
// `full` shortened to at most 38 characters (Unicode scalar values) when it has 39 or more:
// the first components, "…" for those left out, and as many last ones as fit.
std::string shorten(std::string_view full);
Destination destination(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& home);

// The progress bar's value in percent: written ÷ total × 100, at most 100; 0 for a total
// that is 0 or cannot be read as a number.
float progress_percent(std::uint64_t written, const quenna::Natural& total);
// "{written} of {total}", both grouped.
std::string progress_text(std::uint64_t written, const quenna::Natural& total);

// How one checklist line looks and acts.
struct Look {
  bool dimmed = false;                 // a take on its path is unchecked
  float text_alpha = 1;                // multiplies the text colour's alpha
  float opacity = 1;                   // of the whole line; halved while a job runs
  bool check_disabled = false;         // take lines: the check box does not act
  std::optional<std::string> tooltip;  // take lines: why the box does not act
  std::optional<std::string> count;    // choice point lines: "{} of {}" unless dimmed
  friend bool operator==(const Look&, const Look&) = default;
};
// `tallies` are the list's own (`Checklist::tallies`), counted once for all its lines.
Look look(const checklist::Checklist& list, const checklist::Tallies& tallies,
          const checklist::Item& item, bool running, bool dark);

// The tooltip of the header's close button.
std::string_view close_tooltip(bool running);

// The tooltip of the only checked take's box.
inline constexpr std::string_view kKeepsOneTake = "A choice point keeps at least one take.";

}  // namespace quenna_app::export_pane::render
