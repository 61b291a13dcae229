#include "zorl-internal/container/list/list_op.hpp"

#include <fmt/format.h>

#include <iterator>

namespace zorl_internal::container::list::list_op {

void fmt_debug(std::string& out, const SliceRange& v, bool) {
  fmt::format_to(std::back_inserter(out), "SliceRange({}..{})", v.start, v.end);
}

}  // namespace zorl_internal::container::list::list_op
