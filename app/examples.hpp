#pragma once

// Where the example documents are: the scripted tour reads them. They are no part of the
// program; the folder is the source tree's, fixed when the program is built.

#include <filesystem>

namespace quenna_app::examples {

// The folder of the example documents ("examples" in the core library's sources).
std::filesystem::path directory();
// The orchard example, a plain document file in that folder.
std::filesystem::path orchard();

}  // namespace quenna_app::examples
