#pragma once

// The ids that tests number their nodes by, defined once so that the tests can share a
// translation unit.

#include <cstdint>

#include "core/ulid.hpp"

namespace quenna::testing {

inline Ulid id(std::uint64_t n) { return Ulid{0, n}; }

}  // namespace quenna::testing
