#include "core/editor_ops.hpp"

namespace quenna::editor_ops {

fmt::appender EditorOpError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, InvalidPosition>) {
          return fmt::format_to(out, "Invalid position: {}", e.what);
        } else if constexpr (std::is_same_v<Case, NoText>) {
          return fmt::format_to(out, "No text at position");
        } else if constexpr (std::is_same_v<Case, CannotFork>) {
          return fmt::format_to(out, "Cannot fork: {}", e.why);
        } else if constexpr (std::is_same_v<Case, CrossesBoundary>) {
          return fmt::format_to(out,
                                "Cannot fork: the selection crosses an alternative's boundary");
        } else {
          static_assert(std::is_same_v<Case, Failed>);
          return fmt::format_to(out, "Operation failed: {}", e.what);
        }
      },
      value_);
}

}  // namespace quenna::editor_ops
