#include "ui/kit/clip.hpp"

#include <algorithm>
#include <cmath>

namespace ui::kit {

RowSpan rows_in_view(std::size_t count, float row_height, float scrolled, float extent,
                     std::size_t margin) {
  if (count == 0) return {};
  if (!(row_height > 0)) return {0, count};
  extent = std::max(extent, 0.0f);
  const float content = row_height * static_cast<float>(count);
  // A list that shrank since its offset was kept shows its end: the offset is clamped before
  // the frame lays out, so the band is clamped the same way here.
  scrolled = std::clamp(scrolled, 0.0f, std::max(content - extent, 0.0f));
  const auto top = static_cast<std::size_t>(std::floor(scrolled / row_height));
  const auto bottom = static_cast<std::size_t>(std::ceil((scrolled + extent) / row_height));
  RowSpan span;
  span.first = top > margin ? top - margin : 0;
  span.last = std::min(count, bottom + margin);
  span.first = std::min(span.first, span.last);
  return span;
}

}  // namespace ui::kit
