#pragma once

// What the scripted run's task keeps between its steps, shared by the inline sections.

#include <optional>

#include "app/tour/run.hpp"
#include "ui/app.hpp"

namespace quenna_app::tour::run::steps {

struct State {
  ui::AsyncApp async;
  Drive drive;
  // The page view, read from the shell once the clipboard section (step 9) has run.
  std::optional<View> page;
};

}  // namespace quenna_app::tour::run::steps
