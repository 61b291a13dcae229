#pragma once

// The alternatives popup's state in the view: the chooser, open while the popup lists a choice
// point's takes.

#include <cstddef>
#include <memory>
#include <vector>

#include "canvas/alternatives.hpp"
#include "canvas/spans.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"
#include "ui/kit/list.hpp"

namespace quenna_canvas::document::alternatives {

// The open popup listing a choice point's takes.
struct Chooser {
  // The choice point whose takes are listed.
  quenna::Ulid alt;
  // The page rendered with the highlighted take shown; none while the highlighted row is the
  // shown take. While present the page shows it instead of its own text.
  std::shared_ptr<const spans::Rendered> preview;
  // The kit's list holding the `AlternativeList`.
  ui::Entity<ui::kit::ListState> list{};
  // Where the popup opens, in window coordinates.
  ui::Bounds anchor{};
  // The view hearing the list's events; dropped with the chooser.
  ui::Subscription subscription{};
  // The row of the take shown when the popup opened, and the row highlighted now.
  std::size_t shown = 0;
  std::size_t highlighted = 0;
  // The rows, to find a row's take.
  std::vector<quenna_canvas::alternatives::Alternative> items{};
};

}  // namespace quenna_canvas::document::alternatives
