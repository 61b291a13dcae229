#pragma once

// What the pointer rests on beside and on the page, and the flash of one choice point.

#include <optional>

#include "core/ulid.hpp"
#include "ui/executor.hpp"

namespace quenna_canvas::document::second_column {

// A choice point's variant span briefly highlighted.
struct Flash {
  quenna::Ulid alt;
  // The pending repaint, under reduced motion only.
  std::optional<ui::TaskHandle> task;
  // When the flash began, by the toolkit's clock.
  ui::Instant started;
};

}  // namespace quenna_canvas::document::second_column
