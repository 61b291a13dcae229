#include "core/ops/move_run.hpp"

namespace quenna::ops::move_run {

fmt::appender MoveRunError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, NodeNotFound>) {
          return fmt::format_to(out, "Node not found: {}", e.node);
        } else if constexpr (std::is_same_v<Case, NotSiblings>) {
          return fmt::format_to(out, "Nodes {} and {} are not children of one sequence", e.first,
                                e.last);
        } else if constexpr (std::is_same_v<Case, Reversed>) {
          return fmt::format_to(out, "Node {} comes before node {}", e.last, e.first);
        } else {
          static_assert(std::is_same_v<Case, InsideRun>);
          return fmt::format_to(out, "Node {} is inside the run being moved", e.node);
        }
      },
      value_);
}

}  // namespace quenna::ops::move_run
