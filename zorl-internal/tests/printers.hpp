#pragma once

// Readable failure messages for version values in GoogleTest assertions.

#include <ostream>

#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::version {
inline void PrintTo(const VersionVector& v, std::ostream* os) { *os << fmt::format("{:?}", v); }
}  // namespace zorl_internal::version

namespace zorl_internal::version::frontiers {
inline void PrintTo(const Frontiers& v, std::ostream* os) { *os << fmt::format("{:?}", v); }
}  // namespace zorl_internal::version::frontiers

namespace zorl_common {
inline void PrintTo(const ID& v, std::ostream* os) { *os << fmt::format("{}", v); }
}  // namespace zorl_common
