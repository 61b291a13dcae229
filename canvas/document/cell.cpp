/*
 * Hands both borrow conflicts to `die`: a reader meeting a writer, and a writer meeting any
 * borrow.
 */
#include "canvas/document/cell.hpp"

#include "zorl-common/die.hpp"

namespace quenna_canvas::document::cell::detail {

void borrowed_exclusively() { zorl_common::die("cell: already borrowed exclusively"); }

void borrowed_already() { zorl_common::die("cell: already borrowed"); }

}  // namespace quenna_canvas::document::cell::detail
