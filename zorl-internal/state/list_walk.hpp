#pragma once

// The check both list states make before a diff touches them. A diff's counts and positions
// come from peers' ops, so one that reaches past the items the state holds, or whose counts
// wrap, is refused while nothing has changed yet.

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "zorl-common/error.hpp"

namespace zorl_internal::state::list_walk {

// The error of a refused diff.
inline zorl_common::ZorlError diff_rejected(std::string message) {
  return zorl_common::ZorlError(
      zorl_common::ZorlError::Unknown{zorl_common::error::format_internal_error_message(message)});
}

// Walks `items` (retains, inserts, deletes) over a list of `len` items; `insert_len` gives an
// insert's number of items.
template <typename Items, typename InsertLen>
std::expected<void, zorl_common::ZorlError> check_walk(const Items& items, std::size_t len,
                                                       InsertLen insert_len) {
  const auto checked_add = [](std::size_t a, std::size_t b) -> std::optional<std::size_t> {
    std::size_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
  };
  constexpr std::size_t kSaturated = std::numeric_limits<std::size_t>::max();
  std::size_t pos = 0;
  for (const auto& item : items) {
    if (item.is_retain()) {
      const auto next = checked_add(pos, item.as_retain().retain);
      pos = next.value_or(kSaturated);
      if (!next || pos > len) {
        return std::unexpected(diff_rejected(
            fmt::format("list diff retains {} items but state only has {}", pos, len)));
      }
    } else if (item.is_insert()) {
      const std::size_t k = insert_len(item.as_insert().insert);
      const auto new_len = checked_add(len, k);
      if (pos > len || !new_len) {
        return std::unexpected(
            diff_rejected(fmt::format("list diff inserts at {} but state only has {}", pos, len)));
      }
      pos += k;
      len = *new_len;
    } else {
      const std::size_t n = item.as_delete().delete_len;
      const auto reach = checked_add(pos, n);
      if (!reach || *reach > len) {
        return std::unexpected(diff_rejected(
            fmt::format("list diff deletes {} at {} but state only has {}", n, pos, len)));
      }
      len -= n;
    }
  }
  return {};
}

}  // namespace zorl_internal::state::list_walk
