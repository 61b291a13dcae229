#pragma once

// The alternatives popup's state in the view.

namespace quenna_canvas::document::alternatives {

// The open popup listing a choice point's takes.
struct Chooser {};

}  // namespace quenna_canvas::document::alternatives
