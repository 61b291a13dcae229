#pragma once

// The alternatives popup's state in the view.

#include <memory>

#include "canvas/spans.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::document::alternatives {

// The open popup listing a choice point's takes.
struct Chooser {
  // The choice point whose takes are listed.
  quenna::Ulid alt;
  // The page rendered with the highlighted take shown; none while the highlighted row is the
  // shown take. While present the page shows it instead of its own text.
  std::shared_ptr<const spans::Rendered> preview;
};

}  // namespace quenna_canvas::document::alternatives
