// Feeds arbitrary bytes to the RTF reader, as they come and behind the signature so that the
// reading itself is reached. Whatever it reads must be well-formed UTF-8 and no block may be
// all empty.
#include "core/rtf.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace {

void check(std::span<const std::uint8_t> bytes) {
  auto blocks = quenna::rtf::read_rtf(bytes);
  if (!blocks) return;
  for (const quenna::import::Block& b : *blocks) {
    if (b.lines.empty()) zorl_common::die("a block without lines");
    bool empty = true;
    for (const std::string& line : b.lines) {
      if (!zorl_common::utf::is_valid_utf8(line)) zorl_common::die("ill-formed UTF-8 read");
      empty = empty && line.empty();
    }
    if (empty) zorl_common::die("an all-empty block");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check({data, size});
  std::vector<std::uint8_t> signed_input = {'{', '\\', 'r', 't', 'f', '1'};
  signed_input.insert(signed_input.end(), data, data + size);
  check(signed_input);
  return 0;
}
