// Decodes arbitrary bytes as frontiers and as a version vector; whatever decodes must survive
// a round trip through its own byte form.
#include "zorl-internal/version.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorl-common/die.hpp"
#include "zorl-internal/version/frontiers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zorl_internal::version::Frontiers;
  using zorl_internal::version::VersionVector;
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto f = Frontiers::decode(bytes)) {
    auto back = Frontiers::decode(f->encode());
    if (!back || !(*back == *f)) zorl_common::die("frontiers round trip failed");
  }

  // The reader moves the span it is given, so it gets a copy and the full input stays available
  // for comparison.
  std::span<const std::uint8_t> in = bytes;
  if (auto vv = VersionVector::decode(in)) {
    if (in.size() > bytes.size()) zorl_common::die("version vector reader overran its input");
    const auto encoded = vv->encode();
    std::span<const std::uint8_t> again = encoded;
    auto back = VersionVector::decode(again);
    // The written form must be used up to its last byte as well as give an equal vector with as
    // many entries.
    if (!back || !again.empty() || !(*back == *vv) || back->size() != vv->size()) {
      zorl_common::die("version vector round trip failed");
    }
  } else if (in.size() != bytes.size()) {
    // A failed read must leave the span at its old length, so that a caller can still tell where
    // the unread bytes begin.
    zorl_common::die("a failed version vector read moved its input");
  }
  return 0;
}
