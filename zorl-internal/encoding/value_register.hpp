#pragma once

// `ValueRegister<T>`: an interning table. Each distinct value gets the index of its first
// registration, so the value list is in first-registration order; encoders register peer ids,
// keys and positions and store the list as a table that rows refer to by index.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "zorl-common/fx_hash.hpp"

namespace zorl_internal::encoding::value_register {

template <typename T>
class ValueRegister {
 public:
  ValueRegister() = default;

  // The index of `value`, appending it first when it is new. (`register` is a C++ keyword.)
  std::size_t register_value(const T& value) {
    // Most registers of a block or a state hold a handful of values: room for a few at the
    // first saves growing both tables at each of the first sizes.
    if (values_.capacity() == 0) {
      values_.reserve(8);
      index_.reserve(8);
    }
    auto [it, inserted] = index_.try_emplace(value, values_.size());
    if (inserted) values_.push_back(value);
    return it->second;
  }

  // The index of an already registered value, or nothing.
  std::optional<std::size_t> index_of(const T& value) const {
    auto it = index_.find(value);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const T& value) const { return index_.contains(value); }

  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  // The registered values in first-registration order.
  const std::vector<T>& values() const { return values_; }
  // Takes the value list, leaving the register empty.
  std::vector<T> unwrap_vec() && {
    index_.clear();
    return std::move(values_);
  }

 private:
  std::vector<T> values_;
  zorl_common::FxHashMap<T, std::size_t> index_;
};

}  // namespace zorl_internal::encoding::value_register
