#pragma once

// The display of the session's, the editing operations' and the document files' error values.
// Each error type writes its fixed text to a sink (`write`); these helpers give every one of
// them the same `message()` and fmt form, so a message and a formatted error always agree.

#include <fmt/format.h>

#include <string>

namespace quenna::error_text {

// The text `error.write` gives, as a string.
template <typename E>
std::string message_of(const E& error) {
  fmt::memory_buffer buffer;
  error.write(fmt::appender(buffer));
  return fmt::to_string(buffer);
}

// A formatter for an error type with `write`: "{}" shows the error's text, nothing around it.
template <typename E>
struct Formatter {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const E& error, fmt::format_context& ctx) const { return error.write(ctx.out()); }
};

}  // namespace quenna::error_text
