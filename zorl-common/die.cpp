/*
 * Writes the message and a newline to stderr, flushes, then aborts the process.
 */
#include "zorl-common/die.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorl_common {

void die(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zorl_common
