#include "zorl-internal/handler.hpp"

#include <fmt/format.h>

#include <iterator>

namespace zorl_internal::handler {

void fmt_debug(std::string& out, const ValueOrHandler& v, bool /*alternate*/) {
  if (const Handler* h = v.as_handler()) {
    fmt::format_to(std::back_inserter(out), "Handler({:?})", h->id);
  } else {
    fmt::format_to(std::back_inserter(out), "{:?}", *v.as_value());
  }
}

void fmt_display(std::string& out, const ValueOrHandler& v) { fmt_debug(out, v, false); }

}  // namespace zorl_internal::handler
