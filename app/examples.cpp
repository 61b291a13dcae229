/*
 * Joins paths onto a folder compiled in as `QUENNA_EXAMPLES_DIR`; nothing checks that they exist.
 */
#include "app/examples.hpp"

namespace quenna_app::examples {

std::filesystem::path directory() { return std::filesystem::path(QUENNA_EXAMPLES_DIR); }

std::filesystem::path orchard() { return directory() / "orchard.quenna.json"; }

}  // namespace quenna_app::examples
