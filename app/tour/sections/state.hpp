#pragma once

// What the scripted run's task keeps between its steps, shared by the inline sections.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/tour/run.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"

namespace quenna_app::tour::run::steps {

struct State {
  ui::AsyncApp async;
  Drive drive;
  // The page view, read from the shell once the clipboard section (step 9) has run.
  std::optional<View> page;
  // O and G: one character into "give or take", and the variant that holds it; kept from the
  // cycling section for the movement keys after it.
  std::optional<std::pair<std::size_t, quenna::Ulid>> give_or_take;
};

// The characters (Unicode scalar values) of a UTF-8 text.
std::size_t characters(std::string_view text);
// The text the page shows now.
std::string page_text(const State& s);

}  // namespace quenna_app::tour::run::steps
