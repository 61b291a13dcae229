/*
 * Lets GoogleTest print container indices, ids, types and slice ranges in failure messages: the
 * overloads sit in the namespaces of the types they print, because GoogleTest finds PrintTo by
 * argument-dependent lookup and would otherwise fall back to generic output such as raw bytes.
 */
#pragma once

// Readable failure messages for arena values in GoogleTest assertions.

#include <fmt/format.h>

#include <ostream>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/list/list_op.hpp"

namespace zorl_internal::container::idx {
inline void PrintTo(const ContainerIdx& v, std::ostream* os) { *os << fmt::format("{:?}", v); }
}  // namespace zorl_internal::container::idx

namespace zorl_internal::container::list::list_op {
inline void PrintTo(const SliceRange& v, std::ostream* os) {
  *os << "SliceRange(" << v.start << ".." << v.end << ")";
}
}  // namespace zorl_internal::container::list::list_op

namespace zorl_common {
inline void PrintTo(const ContainerID& v, std::ostream* os) { *os << fmt::format("{:?}", v); }
inline void PrintTo(const ContainerType& v, std::ostream* os) { *os << fmt::format("{}", v); }
}  // namespace zorl_common
