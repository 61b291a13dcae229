/*
 * Words whichever case a `SelectError` holds, through one visitor whose branches are picked at
 * compile time.
 */
#include "core/ops/select.hpp"

namespace quenna::ops::select {

fmt::appender SelectError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, AltNotFound>) {
          return fmt::format_to(out, "Alt not found: {}", e.alt);
        } else if constexpr (std::is_same_v<Case, NotAnAlt>) {
          return fmt::format_to(out, "Node {} is not an Alt", e.node);
        } else {
          // Asserting the last case makes a case added to the variant fail to compile until it has
          // a text.
          static_assert(std::is_same_v<Case, ChildNotFound>);
          return fmt::format_to(out, "Child {} not found in Alt {}", e.child, e.alt);
        }
      },
      value_);
}

}  // namespace quenna::ops::select
