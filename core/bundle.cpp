#include "core/bundle.hpp"

namespace quenna::bundle {

fmt::appender BundleError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, Missing>) {
          return fmt::format_to(out, "not a quenna bundle: no {} in it", kDocumentMember);
        } else if constexpr (std::is_same_v<Case, Container>) {
          return fmt::format_to(out, "could not read the container: {}", zip::message(e.error));
        } else if constexpr (std::is_same_v<Case, File>) {
          return e.error.write(out);
        } else if constexpr (std::is_same_v<Case, Io>) {
          return fmt::format_to(out, "{}", e.error.message());
        } else if constexpr (std::is_same_v<Case, Invalid>) {
          return fmt::format_to(out, "not a valid quenna: {}", validate::report(e.problems));
        } else {
          static_assert(std::is_same_v<Case, History>);
          return fmt::format_to(out, "this quenna's history was written before decision 009: {}",
                                e.text);
        }
      },
      value_);
}

}  // namespace quenna::bundle
