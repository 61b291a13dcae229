#include "canvas/spelling.hpp"

namespace quenna_canvas::spelling {

std::vector<ByteRange> NoSpelling::misspelled(std::string_view) { return {}; }

std::vector<std::string> NoSpelling::guesses(std::string_view) { return {}; }

void NoSpelling::learn(std::string_view) {}

void NoSpelling::ignore(std::string_view) {}

std::uint64_t NoSpelling::generation() const { return 0; }

}  // namespace quenna_canvas::spelling
