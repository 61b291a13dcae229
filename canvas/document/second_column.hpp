#pragma once

// What the pointer rests on beside and on the page, the flash of one choice point, and where
// the caret stands relative to the variant span under it.

#include <chrono>
#include <cstddef>
#include <optional>

#include "canvas/spans.hpp"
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

// How long a flash shows.
inline constexpr ui::Duration kFlashLength = std::chrono::milliseconds(600);

// How long the pointer rests on a named variant span before its name is offered.
inline constexpr ui::Duration kHoverDelay = std::chrono::milliseconds(500);

// The character at or after byte `byte` of `text` (the index where `byte` is, or would be
// inserted, among the character starts).
std::size_t char_at_byte(const spans::Rendered& text, std::size_t byte);

// The strength, 1 down to 0, of a flash that started at `started`, seen at `now`: none once
// it has run 600 ms; 1 throughout under reduced motion; else 1 − eased, eased = 2t² for
// t < 0.5 and 1 − (2 − 2t)²/2 after, t the fraction of the 600 ms gone. A start later than
// `now` counts as now.
std::optional<float> flash_strength(ui::Instant started, ui::Instant now, bool reduced_motion);

// Where the caret stands on the variant span under it.
enum class CaretSide : std::uint8_t {
  AtStart = 0,  // at the span's start, its text outside the choice point
  Inside = 1,   // its text run belongs to the choice point
  AtEnd = 2,    // on the span, its text outside the choice point, at the end side
  NoSpan = 3,   // no caret, or no variant span covers it
};

// The variant span under the caret (none with `NoSpan`) and the caret's side of it.
struct SpanSide {
  std::optional<spans::VariantSpan> span;
  CaretSide side = CaretSide::NoSpan;
};

}  // namespace quenna_canvas::document::second_column
