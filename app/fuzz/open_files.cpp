// Feeds arbitrary delivered texts through the URL-to-path reading.
#include "app/open_files.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto path = quenna_app::open_files::path_from_url(text);
  if (!path) return 0;
  if (!path->starts_with("/")) zorl_common::die("a delivered path is not absolute");
  if (text.starts_with("file://")) {
    if (path->find('\0') != std::string::npos) zorl_common::die("a decoded path holds a NUL");
    if (!zorl_common::utf::is_valid_utf8(*path)) zorl_common::die("a decoded path is not UTF-8");
  }
  return 0;
}
