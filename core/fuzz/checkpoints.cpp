// Feeds arbitrary bytes to the checkpoints file reader. Whatever reads must write text that
// reads again, and the history read from that text must come back unchanged through a second
// write and read (the first may still repair, e.g. drop a path whose id a new trunk took).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/checkpoint/stored.hpp"
#include "zorl-common/die.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace stored = quenna::checkpoint::stored;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto history = stored::read(text);
  if (!history) return 0;
  if (history->paths.empty()) zorl_common::die("a read history has a trunk");
  auto once = stored::read(stored::write(*history));
  if (!once) zorl_common::die("a written history reads back");
  const std::string written = stored::write(*once);
  auto twice = stored::read(written);
  if (!twice || *twice != *once) zorl_common::die("a history round trip is stable");
  return 0;
}
