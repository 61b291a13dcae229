#pragma once

#include <string_view>

namespace zorl_common {

// Stops the program on a broken internal invariant: prints the fixed message to standard
// error and aborts. Never used for outside input, which gets an error value instead.
[[noreturn]] void die(std::string_view message);

// The message of a branch that a broken invariant alone can reach.
inline constexpr const char* kUnreachable = "internal error: entered unreachable code";

}  // namespace zorl_common
