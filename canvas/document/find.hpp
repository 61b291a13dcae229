#pragma once

// The view's state of an open find.

namespace quenna_canvas::document::find {

// The needle, its options and its matches on the page.
struct Finding {};

}  // namespace quenna_canvas::document::find
