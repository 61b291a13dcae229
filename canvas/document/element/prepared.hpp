#pragma once

// The page element's state that outlives one element: its layout state and the shape cache.
// The document view owns both, each in a shared cell, and hands the cells to every element it
// builds. Both are empty until the layout pass fills them.

namespace quenna_canvas::document::element::prepared {

// The element's layout state: what the last layout pass prepared and measured.
struct Prepared {};

// Shaped lines by key, shared by the page, the comparison and every stack row.
struct ShapeCache {};

}  // namespace quenna_canvas::document::element::prepared
