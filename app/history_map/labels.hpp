#pragma once

// Every time the history map writes: the grid of ticks under the tracks with their fine labels
// and coarse headings, the heading pinned at the left edge while its period is partly scrolled
// away, and `when_words`, a moment told relative to now (also used by the window shell and the
// comments pane).
//
// Dates and times are UTC and names are the fixed English ones ("Mon", "Jan"), whatever the
// process locale or time zone. Only headings are in capitals.

#include <optional>
#include <string>
#include <vector>

#include "app/history_map/model.hpp"
#include "core/datetime.hpp"

namespace quenna_app::history_map::labels {

using model::Level;
using quenna::DateTime;

// One line of the time grid.
struct Tick {
  std::string label;                   // the fine label ("14:05", "Mon 7", "Jan")
  std::optional<std::string> heading;  // the coarse heading where a new period begins
  float x = 0;                         // screen x, pixels
  // The tick begins a coarse period: true exactly where a heading was made, also after the
  // pinned heading has taken it away.
  bool major = false;

  friend bool operator==(const Tick&, const Tick&) = default;
};

// Where the time axis lies on screen: a moment t is drawn at screen x
// offset + (x_of(level, t) − origin_x) − scroll. `width` is the element's width.
struct Frame {
  double origin_x = 0;
  double offset = 0;
  double scroll = 0;
  double width = 0;
};

// The tick loop's bound, counting the days at `Month` that make no tick.
inline constexpr int kMaxTickSteps = 2000;

// "SAT 12 DEC": weekday, day of the month without leading zero and month, in capitals.
std::string coarse_day(DateTime t);
// "SAT 12 DEC 14:00": `coarse_day` and the hour.
std::string coarse_hour(DateTime t);
// "DEC 2026": month and year, in capitals.
std::string coarse_month(DateTime t);

// "Sat 12 Dec, 14:05": weekday, day of the month, month, hour and minute.
std::string day_and_time(DateTime t);

// "today 09:07", "yesterday 09:07" or "Sat 5 Dec 09:07", by how many UTC dates `t` lies
// before `now` (0, 1, any other count including a later date).
std::string when_words(DateTime t, DateTime now);

// The ticks between 300 px left of the element and 300 px right of it at a time level, left
// to right, at most `kMaxTickSteps` steps of the loop. The overview has none.
std::vector<Tick> ticks(Level level, const Frame& frame);

// The heading of the period under the element's left edge when that period's own heading has
// scrolled away yet enough of the period is left to hold it, or none. When there is one, the
// ticks it would cover (x below its estimated width) lose their headings.
std::optional<std::string> pinned(Level level, const Frame& frame, std::vector<Tick>& ticks);

}  // namespace quenna_app::history_map::labels
