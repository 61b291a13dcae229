#pragma once

// The list clipper: which rows of a long list of equal-height rows a frame builds. A list that
// scrolls builds the rows that fall in view and a margin of rows either side; boxes as high as
// the rows left out stand in for them, so that the scroll range, the scrollbar and the places
// of the rows built stay exactly as if every row were built.

#include <cstddef>

namespace ui::kit {

// Rows built either side of those in view, so that a small scroll or a pane a little taller
// than last frame's still finds its rows built.
inline constexpr std::size_t kClipMargin = 8;

// The rows [first, last) a frame builds.
struct RowSpan {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t size() const { return last - first; }
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// The rows of a list of `count` rows, each `row_height` pixels high, that intersect the band
// [scrolled, scrolled + extent) of its content (`scrolled` pixels below the top, clamped so
// the band ends no later than the content), widened by `margin` rows either side. A row height
// of zero or less builds every row.
RowSpan rows_in_view(std::size_t count, float row_height, float scrolled, float extent,
                     std::size_t margin = kClipMargin);

}  // namespace ui::kit
