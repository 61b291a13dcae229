/*
 * Checks which rows of a scrolled list have to be built for a given view, as a half-open span of
 * row indexes.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "ui/kit/clip.hpp"

namespace ui::kit {
namespace {

TEST(KitClip, RowsInViewWithTheirMargin) {
  struct Case {
    const char* what;
    std::size_t count;
    float row_height;
    float scrolled;
    float extent;
    std::size_t margin;
    RowSpan want;
  };
  // In the middle, 10000 / 20 = 500 is the first visible row and 510 the end; a margin of 8 gives
  // 492 to 518. Spans are cut to 0 and the row count, and cut rows count whole: 30 / 20 starts at
  // row 1.
  const std::vector<Case> cases = {
      {"no rows", 0, 20, 0, 200, 8, {0, 0}},
      {"the top", 1000, 20, 0, 200, 8, {0, 18}},
      {"fewer rows than the view", 5, 20, 0, 200, 8, {0, 5}},
      {"a row cut at either edge", 1000, 20, 30, 200, 0, {1, 12}},
      {"the middle", 1000, 20, 10000, 200, 8, {492, 518}},
      {"the end", 1000, 20, 19800, 200, 8, {982, 1000}},
      {"an offset past the end shows the end", 1000, 20, 50000, 200, 8, {982, 1000}},
      {"a negative offset shows the top", 1000, 20, -40, 200, 0, {0, 10}},
      {"no height known builds every row", 1000, 0, 500, 200, 8, {0, 1000}},
      {"no extent builds the margin", 1000, 20, 100, 0, 2, {3, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows_in_view(c.count, c.row_height, c.scrolled, c.extent, c.margin), c.want);
  }
}

}  // namespace
}  // namespace ui::kit
