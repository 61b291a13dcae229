/*
 * Writes a version code as text and finds one in a file name or path. `find` narrows the text to
 * its last path component, then offers ever shorter candidates to `code_at_end`, which judges only
 * the end of what it is given.
 */
#include "core/versions/code.hpp"

#include <fmt/format.h>

#include <utility>

#include "zorl-common/utf.hpp"

namespace quenna::versions::code {

namespace {

constexpr std::size_t kTimeDigits = 12;

bool is_code_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code that `candidate` ends in, if any.
std::optional<VersionCode> code_at_end(std::string_view candidate) {
  // For "a-0199c3a4e7f2-31" the run stops at 15, so the hyphen is at 14 and the time starts at 2.
  std::size_t run = candidate.size();
  while (run > 0 && is_code_digit(candidate[run - 1])) --run;
  if (run == candidate.size()) return std::nullopt;
  // Must precede the subtraction below, which would wrap around at 0.
  if (run == 0) return std::nullopt;
  const std::size_t hyphen = run - 1;
  // The length test also keeps `time_start` from wrapping below zero.
  if (candidate[hyphen] != '-' || hyphen < kTimeDigits) return std::nullopt;
  const std::size_t time_start = hyphen - kTimeDigits;
  for (std::size_t i = time_start; i < hyphen; ++i) {
    if (!is_code_digit(candidate[i])) return std::nullopt;
  }
  if (time_start > 0 && is_code_digit(candidate[time_start - 1])) return std::nullopt;

  std::uint64_t time = 0;
  for (std::size_t i = time_start; i < hyphen; ++i) {
    const char c = candidate[i];
    // In ASCII the digits sort before the letters, and `| 0x20` lowers a letter's case: 'F'
    // becomes 'f', giving 15.
    const std::uint64_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    // Twelve digits fill 48 bits, so the shift loses nothing.
    time = time << 4 | digit;
  }
  auto number = Natural::from_hex(candidate.substr(run));
  if (!number) return std::nullopt;
  return VersionCode{time, std::move(*number)};
}

}  // namespace

std::optional<VersionCode> VersionCode::find(std::string_view text) {
  std::string_view name = zorl_common::utf::trim_white_space(text);
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string_view candidate = name;
  while (true) {
    if (auto code = code_at_end(candidate)) return code;
    const std::size_t dot = candidate.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    candidate = candidate.substr(0, dot);
  }
}

std::string VersionCode::to_string() const {
  return fmt::format("{:012x}-{}", time, number.to_hex());
}

}  // namespace quenna::versions::code
