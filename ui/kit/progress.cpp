/*
 * Draws a progress bar as a rounded track with an absolutely placed fill whose width is the stored
 * percentage, and reports that value in its record.
 */
#include "ui/kit/progress.hpp"

#include <algorithm>
#include <cmath>

#include "fmt/format.h"
#include "ui/kit/theme.hpp"

namespace ui::kit {

Progress Progress::value(float percent) && {
  // NaN is tested first because std::clamp would let it through: its comparisons with NaN are all
  // false.
  value_ = std::isnan(percent) ? 0.0f : std::clamp(percent, 0.0f, 100.0f);
  return std::move(*this);
}

Progress Progress::width(float pixels) && {
  width_ = pixels;
  return std::move(*this);
}

AnyElement Progress::render(Window&, App& app) {
  const Theme& t = theme(app);
  Div track = div()
                  .id(id_)
                  .relative()
                  .h(Length::px(6))
                  .rounded(3)
                  .overflow_hidden()
                  .bg(with_alpha_factor(t.colors.foreground, 0.1f));
  if (width_) {
    std::move(track).w(Length::px(*width_)).flex_none();
  } else {
    // Without a width the track grows to take the free room of its row.
    std::move(track).flex_1();
  }
  // A value of 25 makes the fill 0.25 of the track's width; the track clips it to its rounded
  // corners.
  std::move(track).child(div()
                             .id("fill")
                             .absolute()
                             .top(Length::px(0))
                             .left(Length::px(0))
                             .h(Length::full())
                             .w(Length::fraction(value_ / 100))
                             .bg(t.colors.primary));
  Record r;
  r.id = id_;
  r.kind = "progress";
  r.value = fmt::format("{}", value_);
  report(std::move(r));
  return track;
}

}  // namespace ui::kit
