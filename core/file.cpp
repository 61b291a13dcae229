#include "core/file.hpp"

namespace quenna::file {

fmt::appender FileError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, NotQuenna>) {
          return fmt::format_to(out, "not a quenna file: no \"format\": \"quenna\"");
        } else if constexpr (std::is_same_v<Case, Version>) {
          return fmt::format_to(out, "unsupported .quenna.json version {}", e.version);
        } else if constexpr (std::is_same_v<Case, CheckpointTime>) {
          return fmt::format_to(out, "checkpoint timestamp out of range: {}", e.timestamp);
        } else {
          static_assert(std::is_same_v<Case, Json>);
          return fmt::format_to(out, "JSON error: {}", e.error.message());
        }
      },
      value_);
}

}  // namespace quenna::file
