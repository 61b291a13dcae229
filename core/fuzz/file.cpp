// Feeds arbitrary bytes to the ".quenna.json" reader: each gives a file or an error. A file
// that was accepted is written, read again and written again; both texts must be the same.
#include "core/file.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorl-common/die.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace file = quenna::file;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = file::read(text);
  if (!read) {
    if (read.error().message().empty()) zorl_common::die("a file error without a message");
    return 0;
  }
  // Everything read is UTF-8, so it writes back.
  auto once = file::write(*read);
  if (!once) zorl_common::die("a file read writes back");
  auto again = file::read(*once);
  if (!again) zorl_common::die("a written file does not read back");
  auto twice = file::write(*again);
  if (!twice || *twice != *once) zorl_common::die("a written file reads back differently");
  return 0;
}
