/*
 * Measures UTF-8 text and reads the page's text through the shell.
 */
#include "app/tour/sections/state.hpp"

#include "app/tour/input.hpp"
#include "app/tour/shell.hpp"

namespace quenna_app::tour::run::steps {

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes look like 10xxxxxx and are skipped, so a two-byte "é" adds 1.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string page_text(const State& s) {
  return input::holding(s.async, [&](ui::App& app) { return shell::shown(s.drive.shell, app); });
}

}  // namespace quenna_app::tour::run::steps
