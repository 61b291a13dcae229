// Feeds arbitrary bytes to the bundle reader: `members` gives members or an error, and
// `resume` always answers. What resumed is saved again and must read back.
#include "core/bundle.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorl-common/die.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bundle = quenna::bundle;
  auto members = bundle::members(std::span<const std::uint8_t>(data, size));
  if (!members) {
    if (members.error().message().empty()) zorl_common::die("a bundle error without a message");
    return 0;
  }
  bundle::Resumed resumed = bundle::resume(std::move(*members));
  if (resumed.peer.has_value() != resumed.snapshot.has_value()) {
    zorl_common::die("a resumed bundle keeps its snapshot exactly when it has a peer");
  }
  std::optional<std::span<const std::uint8_t>> snapshot;
  if (resumed.snapshot) snapshot = std::span<const std::uint8_t>(*resumed.snapshot);
  auto written = bundle::write(resumed.file, snapshot, resumed.history, resumed.kept);
  if (!written) zorl_common::die("a resumed bundle is written again");
  auto again = bundle::members(*written);
  if (!again) zorl_common::die("a written bundle reads back");
  if (again->kept != resumed.kept) zorl_common::die("kept members come back unchanged");
  return 0;
}
