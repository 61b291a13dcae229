#pragma once

// `DeltaItem<V, Attr>`: one item of a delta rope, read left to right against a source
// sequence. `Retain` keeps the next `len` units (applying `attr` where the attribute type means
// something); `Replace` inserts `value` carrying `attr` and then removes the next `delete_len`
// units. A pure insert has `delete_len` 0; a pure delete has an empty value.
//
// Lengths: an item's `rle_len` is `len` for a retain and the value's length plus `delete_len`
// for a replace; its `data_len` (units on the result side) is `len` or the value's length.

#include <fmt/core.h>

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "zorl-common/die.hpp"
#include "zorl-delta/delta_trait.hpp"

namespace zorl_delta {

namespace debug_format = zorl_common::debug_format;

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
class DeltaItem {
 public:
  struct Retain {
    std::size_t len = 0;
    Attr attr{};
    friend bool operator==(const Retain&, const Retain&) = default;
  };
  struct Replace {
    V value{};
    Attr attr{};
    std::size_t delete_len = 0;
    friend bool operator==(const Replace&, const Replace&) requires std::equality_comparable<V>
    = default;
  };

  DeltaItem(Retain r) : item_(std::move(r)) {}
  DeltaItem(Replace r) : item_(std::move(r)) {}

  static DeltaItem retain(std::size_t len, Attr attr = {}) { return Retain{len, std::move(attr)}; }
  static DeltaItem replace(V value, Attr attr = {}, std::size_t delete_len = 0) {
    return Replace{std::move(value), std::move(attr), delete_len};
  }

  bool is_retain() const { return std::holds_alternative<Retain>(item_); }
  bool is_replace() const { return std::holds_alternative<Replace>(item_); }
  Retain& as_retain() { return std::get<Retain>(item_); }
  const Retain& as_retain() const { return std::get<Retain>(item_); }
  Replace& as_replace() { return std::get<Replace>(item_); }
  const Replace& as_replace() const { return std::get<Replace>(item_); }

  Attr& attr() { return is_retain() ? as_retain().attr : as_replace().attr; }
  const Attr& attr() const { return is_retain() ? as_retain().attr : as_replace().attr; }

  // Retained plus inserted plus deleted units.
  std::size_t rle_len() const {
    if (is_retain()) return as_retain().len;
    return as_replace().value.rle_len() + as_replace().delete_len;
  }
  // Units on the result side: retained plus inserted.
  std::size_t data_len() const {
    return is_retain() ? as_retain().len : as_replace().value.rle_len();
  }
  bool empty() const { return rle_len() == 0; }

  // The merge test: same variant, equal attributes, and for replaces values that join. The
  // delete counts never stop a merge (inserts and deletes at one place commute).
  bool can_merge(const DeltaItem& right) const {
    if (is_retain() != right.is_retain() || !(attr() == right.attr())) return false;
    return is_retain() || as_replace().value.can_merge(right.as_replace().value);
  }

  // Joins a mergeable item onto the end; the left item's attributes stay.
  void merge_right(const DeltaItem& right) {
    if (is_retain() != right.is_retain())
      zorl_common::die("internal error: entered unreachable code");
    if (is_retain()) {
      as_retain().len += right.as_retain().len;
      return;
    }
    as_replace().value.merge_right(right.as_replace().value);
    as_replace().delete_len += right.as_replace().delete_len;
  }

  // Puts a mergeable item in front of this one.
  void merge_left(const DeltaItem& left) {
    if (is_retain() != left.is_retain())
      zorl_common::die("internal error: entered unreachable code");
    if (is_retain()) {
      as_retain().len += left.as_retain().len;
      return;
    }
    as_replace().value.merge_left(left.as_replace().value);
    as_replace().delete_len += left.as_replace().delete_len;
  }

  // Cuts at `k` (strictly inside): this item keeps the head, the tail is returned. A replace
  // cut inside its value gives the tail the rest of the value, the attributes and all deletes;
  // cut in its deletes, the head keeps the value and k - L deletes and the tail is a pure
  // delete with default attributes.
  DeltaItem split(std::size_t k) {
    if (is_retain()) {
      Retain& r = as_retain();
      Retain tail{r.len - k, r.attr};
      r.len = k;
      return tail;
    }
    Replace& r = as_replace();
    std::size_t value_len = r.value.rle_len();
    if (k < value_len) {
      Replace tail{r.value.split(k), r.attr, r.delete_len};
      r.delete_len = 0;
      return tail;
    }
    Replace tail{V{}, Attr{}, value_len + r.delete_len - k};
    r.delete_len = k - value_len;
    return tail;
  }

  // Takes `other` into this item at offset `k` when the insertion rules allow: two retains
  // with equal attributes; two pure deletes (attributes not compared); or two replaces with
  // equal attributes whose value takes the other value at k. False leaves both unchanged.
  bool try_insert(std::size_t k, const DeltaItem& other) {
    if (is_retain() || other.is_retain()) {
      if (!is_retain() || !other.is_retain() || !(attr() == other.attr())) return false;
      as_retain().len += other.as_retain().len;
      return true;
    }
    Replace& r = as_replace();
    const Replace& o = other.as_replace();
    if (r.value.rle_len() == 0 && o.value.rle_len() == 0) {
      r.delete_len += o.delete_len;
      return true;
    }
    if (!(r.attr == o.attr) || k > r.value.rle_len() || !r.value.try_insert(k, o.value)) {
      return false;
    }
    r.delete_len += o.delete_len;
    return true;
  }

  friend bool operator==(const DeltaItem& a,
                         const DeltaItem& b) requires std::equality_comparable<V> {
    return a.item_ == b.item_;
  }

 private:
  std::variant<Retain, Replace> item_;
};

template <class V, class Attr>
requires debug_format::Debuggable<V> && debug_format::Debuggable<Attr>
void fmt_debug(std::string& out, const DeltaItem<V, Attr>& item, bool alternate) {
  if (item.is_retain()) {
    debug_format::DebugStruct(out, "Retain", alternate)
        .field("len", item.as_retain().len)
        .field("attr", item.as_retain().attr)
        .finish();
    return;
  }
  const auto& r = item.as_replace();
  debug_format::DebugStruct(out, "Replace", alternate)
      .field("value", r.value)
      .field("attr", r.attr)
      .field("delete", r.delete_len)
      .finish();
}

}  // namespace zorl_delta

// Diagnostics render items as "Retain { len: 3, attr: … }" and
// "Replace { value: …, attr: …, delete: 2 }".
template <class V, class Attr>
requires zorl_common::debug_format::Debuggable<V> && zorl_common::debug_format::Debuggable<Attr>
struct fmt::formatter<zorl_delta::DeltaItem<V, Attr>>
    : zorl_delta::delta_trait::DebugFormatter<zorl_delta::DeltaItem<V, Attr>> {
};
