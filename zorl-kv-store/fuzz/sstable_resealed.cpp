// Reseals arbitrary bytes as an SSTable before importing it: every block checksum and the meta
// checksum are recomputed wherever the meta places them, so that damaged blocks and meta
// entries reach block validation and the reads instead of stopping at a checksum. Whatever
// imports with its blocks checked must then scan and look up without failing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-kv-store/fuzz/sstable_checks.hpp"
#include "zorl-kv-store/sstable.hpp"

namespace {

using zorl_kv_store::utils::load_u16_le;
using zorl_kv_store::utils::load_u32_le;
using zorl_kv_store::utils::xxhash32;

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Recomputes the checksums the reader checks; leaves the bytes as they are where the layout
// cannot be followed.
void reseal(std::vector<std::uint8_t>& t) {
  const std::size_t len = t.size();
  if (len < 9) return;
  const std::size_t meta_offset = load_u32_le(t, len - 4);
  if (meta_offset + 8 > len - 4) return;
  const std::size_t count = load_u32_le(t, meta_offset);
  if (count > 4096) return;
  std::size_t at = meta_offset + 4;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 7 > len - 4) return;
    offsets.push_back(load_u32_le(t, at));
    const std::size_t first_len = load_u16_le(t, at + 4);
    at += 6 + first_len;
    if (at + 1 > len - 4) return;
    const bool large = (t[at] & 0x80) != 0;
    at += 1;
    if (!large) {
      if (at + 2 > len - 4) return;
      at += 2 + load_u16_le(t, at);
    }
  }
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::size_t start = offsets[i];
    const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : meta_offset;
    if (start < 5 || end <= start || end - start < 4 || end > meta_offset) continue;
    put_u32(t, end - 4, xxhash32({t.data() + start, end - start - 4}));
  }
  if (at + 4 > len - 4) return;
  const std::size_t meta_len = len - 4 - meta_offset;
  put_u32(t, at, xxhash32({t.data() + meta_offset + 4, meta_len - 8}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorl_kv_store;
  std::vector<std::uint8_t> bytes(data, data + size);
  reseal(bytes);
  auto table = SsTable::import_all_with(zorl_common::Bytes(std::move(bytes)), true);
  if (!table) return 0;

  fuzz::check_reads(*table);
  return 0;
}
