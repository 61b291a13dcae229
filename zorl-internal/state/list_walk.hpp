#pragma once

// The check the list and text states make before a diff touches them. A diff's counts and
// positions come from peers' ops, so one that reaches past the items the state holds, or whose
// counts wrap, is refused while nothing has changed yet.

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "zorl-common/error.hpp"

namespace zorl_internal::state::list_walk {

// The error of a refused diff.
inline zorl_common::ZorlError diff_rejected(std::string message) {
  return zorl_common::ZorlError(
      zorl_common::ZorlError::Unknown{zorl_common::error::format_internal_error_message(message)});
}

// A diff's walk over `len` items of a `kind` ("list", "text"): retains and deletions must stay
// within the items, and no count may wrap.
class Walk {
 public:
  using Step = std::expected<void, zorl_common::ZorlError>;

  Walk(std::size_t len, std::string_view kind) : len_(len), kind_(kind) {}

  Step retain(std::size_t n) {
    // A sum that wraps saturates, and the refusal reports it so.
    if (__builtin_add_overflow(pos_, n, &pos_)) pos_ = std::numeric_limits<std::size_t>::max();
    if (pos_ > len_) {
      return refuse(
          fmt::format("{} diff retains {} items but state only has {}", kind_, pos_, len_));
    }
    return {};
  }
  Step insert(std::size_t k) {
    std::size_t new_len = 0;
    if (pos_ > len_ || __builtin_add_overflow(len_, k, &new_len)) {
      return refuse(fmt::format("{} diff inserts at {} but state only has {}", kind_, pos_, len_));
    }
    pos_ += k;
    len_ = new_len;
    return {};
  }
  Step delete_(std::size_t n) {
    std::size_t reach = 0;
    if (__builtin_add_overflow(pos_, n, &reach) || reach > len_) {
      return refuse(
          fmt::format("{} diff deletes {} at {} but state only has {}", kind_, n, pos_, len_));
    }
    len_ -= n;
    return {};
  }

 private:
  static Step refuse(std::string message) {
    return std::unexpected(diff_rejected(std::move(message)));
  }

  std::size_t len_;
  std::size_t pos_ = 0;
  std::string_view kind_;
};

// Walks `items` (retains, inserts, deletes) over a list of `len` items; `insert_len` gives an
// insert's number of items.
template <typename Items, typename InsertLen>
std::expected<void, zorl_common::ZorlError> check_walk(const Items& items, std::size_t len,
                                                       InsertLen insert_len) {
  Walk walk(len, "list");
  for (const auto& item : items) {
    Walk::Step step = item.is_retain()   ? walk.retain(item.as_retain().retain)
                      : item.is_insert() ? walk.insert(insert_len(item.as_insert().insert))
                                         : walk.delete_(item.as_delete().delete_len);
    if (!step) return step;
  }
  return {};
}

}  // namespace zorl_internal::state::list_walk
