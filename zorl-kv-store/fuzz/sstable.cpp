// Imports arbitrary bytes as an SSTable (checking every block), then scans it from both ends
// and looks keys up; a table that imports must read back consistently.
#include "zorl-kv-store/sstable.hpp"

#include <cstddef>
#include <cstdint>

#include "zorl-kv-store/fuzz/sstable_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorl_kv_store;
  auto table = SsTable::import_all_with(zorl_common::Bytes::copy_from({data, size}), true);
  if (!table) return 0;

  fuzz::check_reads(*table);
  return 0;
}
