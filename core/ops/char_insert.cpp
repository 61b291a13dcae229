/*
 * Words whichever case a `CharInsertError` holds, through one visitor whose branches are picked at
 * compile time.
 */
#include "core/ops/char_insert.hpp"

namespace quenna::ops::char_insert {

fmt::appender CharInsertError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, NodeNotFound>) {
          return fmt::format_to(out, "Node not found: {}", e.node);
        } else if constexpr (std::is_same_v<Case, NotText>) {
          return fmt::format_to(out, "Node {} is not a Text", e.node);
        } else {
          // The last branch asserts its case, so a case added to the variant stops the build here
          // instead of borrowing this text.
          static_assert(std::is_same_v<Case, OutOfRange>);
          return fmt::format_to(out, "Position {} is out of range (text length: {})", e.position,
                                e.length);
        }
      },
      value_);
}

}  // namespace quenna::ops::char_insert
