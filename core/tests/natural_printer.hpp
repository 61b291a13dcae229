#pragma once

// Prints big numbers in test failures as their decimal text.

#include <ostream>

#include "core/natural.hpp"

namespace quenna {

inline void PrintTo(const Natural& n, std::ostream* os) { *os << n.to_decimal(); }

}  // namespace quenna
