#pragma once

// `Delta<Value, Meta>`: a sequence delta, the raw form of list diffs. Items, in order:
// `Retain` (keep the next `retain` elements), `Insert` (insert the value's elements),
// `Delete` (remove the next `delete_len` elements); each carries attributes (`Meta`).
//
// A value type provides:
//   rle_len()            number of elements it inserts
//   try_merge(next)      joins a following insert onto itself when the kind's rule allows
//   take_front(n)        returns its first n elements (0 < n < rle_len()), keeping the rest
//
// `push` keeps deltas short: runs of retains and of deletes become one item, an insert pushed
// after a delete goes in front of it, and inserts join where the value allows. `compose` gives
// the delta that has the effect of this one followed by a later one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/debug_format.hpp"

namespace zorl_internal::delta::seq {

template <class Value, class Meta>
class DeltaItem {
 public:
  struct Retain {
    std::size_t retain = 0;
    Meta attributes{};
    friend bool operator==(const Retain&, const Retain&) = default;
  };
  struct Insert {
    Value insert;
    Meta attributes{};
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  struct Delete {
    std::size_t delete_len = 0;
    Meta attributes{};
    friend bool operator==(const Delete&, const Delete&) = default;
  };

  DeltaItem(Retain r) : v_(std::move(r)) {}  // NOLINT: each variant converts
  DeltaItem(Insert i) : v_(std::move(i)) {}  // NOLINT
  DeltaItem(Delete d) : v_(std::move(d)) {}  // NOLINT

  static DeltaItem retain(std::size_t n, Meta meta = {}) { return Retain{n, std::move(meta)}; }
  static DeltaItem insert(Value value, Meta meta = {}) {
    return Insert{std::move(value), std::move(meta)};
  }
  static DeltaItem del(std::size_t n, Meta meta = {}) { return Delete{n, std::move(meta)}; }

  bool is_retain() const { return std::holds_alternative<Retain>(v_); }
  bool is_insert() const { return std::holds_alternative<Insert>(v_); }
  bool is_delete() const { return std::holds_alternative<Delete>(v_); }
  Retain& as_retain() { return std::get<Retain>(v_); }
  Insert& as_insert() { return std::get<Insert>(v_); }
  Delete& as_delete() { return std::get<Delete>(v_); }
  const Retain& as_retain() const { return std::get<Retain>(v_); }
  const Insert& as_insert() const { return std::get<Insert>(v_); }
  const Delete& as_delete() const { return std::get<Delete>(v_); }

  // Elements covered: the retain or delete count, or the inserted length.
  std::size_t length() const {
    if (const auto* r = std::get_if<Retain>(&v_)) return r->retain;
    if (const auto* d = std::get_if<Delete>(&v_)) return d->delete_len;
    return std::get<Insert>(v_).insert.rle_len();
  }

  friend bool operator==(const DeltaItem&, const DeltaItem&) = default;

 private:
  std::variant<Retain, Insert, Delete> v_;
};

// Yields a delta's items front to back, splitting one when asked for less than all of it.
template <class Value, class Meta>
class DeltaIterator {
 public:
  using Item = DeltaItem<Value, Meta>;
  // What an exhausted iterator reports as its next length.
  static constexpr std::size_t kEndless = std::numeric_limits<std::size_t>::max();

  // Takes the items in order; keeps them reversed so that taking one pops from the back.
  explicit DeltaIterator(std::vector<Item> items) : ops_(std::move(items)) {
    std::reverse(ops_.begin(), ops_.end());
  }

  bool has_next() const { return !ops_.empty(); }
  const Item* peek() const { return ops_.empty() ? nullptr : &ops_.back(); }
  std::size_t peek_length() const { return ops_.empty() ? kEndless : ops_.back().length(); }
  bool peek_is_insert() const { return !ops_.empty() && ops_.back().is_insert(); }
  bool peek_is_delete() const { return !ops_.empty() && ops_.back().is_delete(); }

  // The next item, or its first `length` elements (the rest stays in place). An exhausted
  // iterator yields a retain of `kEndless`.
  Item next_impl(std::optional<std::size_t> length = std::nullopt) {
    if (ops_.empty()) return Item::retain(kEndless);
    Item& last = ops_.back();
    if (!length || *length >= last.length()) {
      Item whole = std::move(last);
      ops_.pop_back();
      return whole;
    }
    const std::size_t n = *length;
    if (last.is_retain()) {
      last.as_retain().retain -= n;
      return Item::retain(n, last.as_retain().attributes);
    }
    if (last.is_delete()) {
      last.as_delete().delete_len -= n;
      return Item::del(n, last.as_delete().attributes);
    }
    auto& insert = last.as_insert();
    return Item::insert(insert.insert.take_front(n), insert.attributes);
  }

  // The items not taken yet, in order.
  std::vector<Item> rest() && {
    std::reverse(ops_.begin(), ops_.end());
    return std::move(ops_);
  }

 private:
  std::vector<Item> ops_;
};

template <class Value, class Meta>
class Delta {
 public:
  using Item = DeltaItem<Value, Meta>;
  using Iterator = DeltaIterator<Value, Meta>;

  std::vector<Item> vec;

  Delta() = default;
  explicit Delta(std::vector<Item> items) : vec(std::move(items)) {}

  bool empty() const { return vec.empty(); }
  std::size_t size() const { return vec.size(); }

  // Appends an item, merging where the rules allow. True when it merged into the last item
  // (or the insert before a trailing delete), or went in front of a delete that was the only
  // item.
  bool push(Item item) {
    if (vec.empty()) {
      vec.push_back(std::move(item));
      return false;
    }
    Item& last = vec.back();
    if (item.is_delete()) {
      if (last.is_delete()) {
        last.as_delete().delete_len += item.as_delete().delete_len;
        return true;
      }
      vec.push_back(std::move(item));
      return false;
    }
    if (item.is_retain()) {
      if (last.is_retain()) {
        last.as_retain().retain += item.as_retain().retain;
        return true;
      }
      vec.push_back(std::move(item));
      return false;
    }
    if (last.is_delete()) {
      // An insert goes in front of a trailing delete.
      if (vec.size() == 1) {
        vec.insert(vec.begin(), std::move(item));
        return true;
      }
      Item trailing = std::move(vec.back());
      vec.pop_back();
      const bool merged = push_insert(std::move(item));
      vec.push_back(std::move(trailing));
      return merged;
    }
    return push_insert(std::move(item));
  }

  Iterator into_op_iter() && { return Iterator(std::move(vec)); }

  // The delta with the effect of `first` followed by `later`.
  static Delta compose(Delta first, Delta later) {
    Iterator a = std::move(first).into_op_iter();
    Iterator b = std::move(later).into_op_iter();
    Delta result;

    // Leading inserts that the later delta only retains pass through unchanged.
    if (const Item* head = b.peek(); head != nullptr && head->is_retain()) {
      const std::size_t n = head->length();
      std::size_t remaining = n;
      while (a.peek_is_insert() && a.peek_length() <= remaining) {
        remaining -= a.peek_length();
        result.vec.push_back(a.next_impl());
      }
      if (n - remaining > 0) b.next_impl(n - remaining);
    }

    while (a.has_next() || b.has_next()) {
      if (b.peek_is_insert()) {
        result.push(b.next_impl());
        continue;
      }
      if (a.peek_is_delete()) {
        result.push(a.next_impl());
        continue;
      }
      const std::size_t length = std::min(a.peek_length(), b.peek_length());
      Item a_op = a.next_impl(length);
      Item b_op = b.next_impl(length);
      if (b_op.is_retain()) {
        const bool merged = a_op.is_retain()
                                ? result.push(Item::retain(length, a_op.as_retain().attributes))
                                : result.push(std::move(a_op));
        if (!b.has_next() && !merged) {
          // Nothing later remains: the rest of the first delta follows as it is.
          std::vector<Item> rest = std::move(a).rest();
          for (std::size_t i = 0; i < rest.size(); ++i) {
            if (i == 0) {
              result.push(std::move(rest[i]));
            } else {
              result.vec.push_back(std::move(rest[i]));
            }
          }
          break;
        }
      } else if (b_op.is_delete() && a_op.is_retain()) {
        result.push(std::move(b_op));
      }
      // A later delete of an earlier insert: both vanish.
    }

    while (!result.vec.empty() && result.vec.back().is_retain()) result.vec.pop_back();
    return result;
  }

  friend bool operator==(const Delta&, const Delta&) = default;

 private:
  bool push_insert(Item item) {
    if (!vec.empty() && vec.back().is_insert() &&
        vec.back().as_insert().insert.try_merge(item.as_insert().insert)) {
      return true;
    }
    vec.push_back(std::move(item));
    return false;
  }
};

// Debug: Retain { retain: 2, attributes: () }, Insert { insert: …, attributes: … },
// Delete { delete: 1, attributes: … }.
template <class Value, class Meta>
void fmt_debug(std::string& out, const DeltaItem<Value, Meta>& item, bool alternate) {
  using zorl_common::debug_format::DebugStruct;
  if (item.is_retain()) {
    DebugStruct(out, "Retain", alternate)
        .field("retain", item.as_retain().retain)
        .field("attributes", item.as_retain().attributes)
        .finish();
  } else if (item.is_insert()) {
    DebugStruct(out, "Insert", alternate)
        .field("insert", item.as_insert().insert)
        .field("attributes", item.as_insert().attributes)
        .finish();
  } else {
    DebugStruct(out, "Delete", alternate)
        .field("delete", item.as_delete().delete_len)
        .field("attributes", item.as_delete().attributes)
        .finish();
  }
}

// Debug: Delta { vec: [...] }.
template <class Value, class Meta>
void fmt_debug(std::string& out, const Delta<Value, Meta>& delta, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "Delta", alternate).field("vec", delta.vec).finish();
}

}  // namespace zorl_internal::delta::seq
