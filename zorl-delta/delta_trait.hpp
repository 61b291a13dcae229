#pragma once

// What a delta rope asks of the values its replace items insert and of the attributes its
// items carry.

#include <fmt/core.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <string>

#include "zorl-common/debug_format.hpp"

namespace zorl_delta::delta_trait {

// A value inserted by a replace item: a run of units that can be measured, joined, cut and
// sliced. Its default value is the empty value. Copying is the value type's clone (shared
// buffers by reference; an owned text is copied with no spare room), moving keeps it whole.
//   rle_len()              length in the instance's units
//   can_merge(right)       whether `right` may be joined onto the end of this value
//   merge_right(right)     joins `right` onto the end (only after can_merge)
//   merge_left(left)       puts `left` in front of this value (only after left.can_merge(*this))
//   split(pos)             keeps [0, pos), returns [pos, len)
//   slice(from, to)        a new value holding [from, to)
//   try_insert(pos, other) takes `other` in at `pos` when the value has room; false otherwise
template <class V>
concept DeltaValue = std::default_initializable<V> && std::copy_constructible<V> &&
    std::movable<V> && requires(V& v, const V& c, std::size_t n) {
  { c.rle_len() } -> std::convertible_to<std::size_t>;
  { c.can_merge(c) } -> std::convertible_to<bool>;
  v.merge_right(c);
  v.merge_left(c);
  { v.split(n) } -> std::same_as<V>;
  { c.slice(n, n) } -> std::same_as<V>;
  { v.try_insert(n, c) } -> std::convertible_to<bool>;
};

// What an item carries besides its length: equality, a default that counts as empty, and
// `compose(later)`, which folds a later item's attributes into this one's.
template <class A>
concept DeltaAttr = std::default_initializable<A> && std::equality_comparable<A> &&
    std::copy_constructible<A> && requires(A& a, const A& later) {
  a.compose(later);
};

// Whether attributes are the empty (default) ones.
template <DeltaAttr A>
bool attr_is_empty(const A& attr) {
  return attr == A{};
}

// The attribute type of instances whose items carry nothing: always equal, always empty.
struct NoAttr {
  void compose(const NoAttr&) {}
  friend bool operator==(const NoAttr&, const NoAttr&) = default;
};

inline void fmt_debug(std::string& out, const NoAttr&, bool) { out += "()"; }

// "{}" of the rope's types prints their debug form, the only text form they have.
template <class T>
struct DebugFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const T& v, fmt::format_context& ctx) const {
    std::string out;
    zorl_common::debug_format::append_debug(out, v, false);
    return std::copy(out.begin(), out.end(), ctx.out());
  }
};

}  // namespace zorl_delta::delta_trait

// Diagnostics render the empty attributes as "()".
template <>
struct fmt::formatter<zorl_delta::delta_trait::NoAttr>
    : zorl_delta::delta_trait::DebugFormatter<zorl_delta::delta_trait::NoAttr> {};
