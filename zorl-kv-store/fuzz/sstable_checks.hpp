// Reads an imported table every way it can be read and stops at the first disagreement; the
// fuzz targets share it so that each checks the same reads.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-kv-store/sstable.hpp"

namespace zorl_kv_store::fuzz {

inline void check_reads(const SsTable& table) {
  std::vector<std::pair<zorl_common::Bytes, zorl_common::Bytes>> forward;
  auto all = SsTableIter::new_scan(table, KeyBound::unbounded(), KeyBound::unbounded());
  while (auto e = all.next()) forward.push_back(std::move(*e));
  for (std::size_t i = 1; i < forward.size(); ++i) {
    if (!(forward[i - 1].first < forward[i].first)) zorl_common::die("scan keys not ascending");
  }
  for (const auto& [key, value] : forward) {
    auto got = table.get(key.span());
    if (!got || *got != value) zorl_common::die("get disagrees with the scan");
  }

  auto back = SsTableIter::new_scan(table, KeyBound::unbounded(), KeyBound::unbounded());
  std::size_t n = forward.size();
  while (auto e = back.next_back()) {
    if (n == 0 || e->first != forward[n - 1].first) zorl_common::die("reverse scan disagrees");
    --n;
  }
  if (n != 0) zorl_common::die("reverse scan too short");

  // A bounded scan between the first and last thirds, walked from both ends alternately.
  if (forward.size() >= 3) {
    const auto& lo = forward[forward.size() / 3].first;
    const auto& hi = forward[2 * forward.size() / 3].first;
    auto mid =
        SsTableIter::new_scan(table, KeyBound::excluded(lo.span()), KeyBound::included(hi.span()));
    std::size_t count = 0;
    for (bool front = true;; front = !front) {
      auto e = front ? mid.next() : mid.next_back();
      if (!e) e = front ? mid.next_back() : mid.next();
      if (!e) break;
      ++count;
    }
    if (count != 2 * forward.size() / 3 - forward.size() / 3) zorl_common::die("bounded scan");
  }
  const std::uint8_t probe[] = {0x00, 0x7F, 0xFF};
  for (std::size_t len = 1; len <= 3; ++len) table.get({probe, len});
}

}  // namespace zorl_kv_store::fuzz
