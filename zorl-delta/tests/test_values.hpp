#pragma once

// Value and attribute types for testing the delta rope, following the merge rules of the
// engine's instances: text that is either owned with explicit spare room or a slice of a shared
// buffer; lists of at most 8 values; style maps whose later entries win; a from-move flag.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-delta/array_vec.hpp"
#include "zorl-delta/delta_rope.hpp"
#include "zorl-delta/delta_trait.hpp"

namespace zorl_delta::testing {

// Text counted in bytes (tests use ASCII). Owned text has `room` bytes of capacity; a copy of
// owned text has no spare room, as the engine's clone does. Joins that the merge rules forbid
// stop the test program, so an unsound merge shows up as a crash.
class TestText {
 public:
  TestText() : room_(32) {}
  static TestText owned(std::string text, std::size_t room) {
    TestText t;
    t.room_ = std::max(room, text.size());
    t.owned_ = std::move(text);
    return t;
  }
  static TestText owned(std::string text) { return owned(text, text.size()); }
  static TestText shared(std::shared_ptr<const std::string> buffer, std::size_t start,
                         std::size_t end) {
    TestText t;
    t.buffer_ = std::move(buffer);
    t.start_ = start;
    t.end_ = end;
    t.room_ = 0;
    return t;
  }

  TestText(const TestText& other)
      : buffer_(other.buffer_),
        start_(other.start_),
        end_(other.end_),
        owned_(other.owned_),
        room_(other.buffer_ ? 0 : other.owned_.size()) {}
  TestText& operator=(const TestText& other) {
    TestText copy(other);
    *this = std::move(copy);
    return *this;
  }
  TestText(TestText&&) = default;
  TestText& operator=(TestText&&) = default;

  bool is_shared() const { return buffer_ != nullptr; }
  std::size_t spare() const { return is_shared() ? 0 : room_ - owned_.size(); }
  std::string text() const { return is_shared() ? buffer_->substr(start_, end_ - start_) : owned_; }

  std::size_t rle_len() const { return is_shared() ? end_ - start_ : owned_.size(); }
  bool can_merge(const TestText& right) const {
    if (is_shared() != right.is_shared()) return false;
    if (is_shared()) return buffer_ == right.buffer_ && end_ == right.start_;
    return spare() >= right.owned_.size();
  }
  void merge_right(const TestText& right) {
    if (!can_merge(right)) zorl_common::die("TestText: merge_right without the merge test");
    if (is_shared()) {
      end_ = right.end_;
    } else {
      owned_ += right.owned_;
    }
  }
  void merge_left(const TestText& left) {
    if (!left.can_merge(*this)) zorl_common::die("TestText: merge_left without the merge test");
    if (is_shared()) {
      start_ = left.start_;
    } else {
      owned_ = left.owned_ + owned_;
      room_ = std::max(room_, owned_.size());
    }
  }
  TestText split(std::size_t pos) {
    if (pos > rle_len()) zorl_common::die("TestText: split past the end");
    TestText tail = slice(pos, rle_len());
    if (is_shared()) {
      end_ = start_ + pos;
    } else {
      owned_.resize(pos);
    }
    return tail;
  }
  TestText slice(std::size_t from, std::size_t to) const {
    if (from > to || to > rle_len()) zorl_common::die("TestText: slice out of range");
    if (is_shared()) return shared(buffer_, start_ + from, start_ + to);
    return owned(owned_.substr(from, to - from));
  }
  bool try_insert(std::size_t pos, const TestText& other) {
    if (is_shared() || spare() < other.rle_len() || pos > owned_.size()) return false;
    owned_.insert(pos, other.text());
    return true;
  }

  friend bool operator==(const TestText& a, const TestText& b) { return a.text() == b.text(); }

 private:
  std::shared_ptr<const std::string> buffer_;
  std::size_t start_ = 0, end_ = 0;
  std::string owned_;
  std::size_t room_;
};

// Text styles: key -> value, where an absent value is a null style. A later map's entries win.
struct TestMeta {
  std::map<std::string, std::optional<int>> entries;
  void compose(const TestMeta& later) {
    for (const auto& [key, value] : later.entries) entries[key] = value;
  }
  friend bool operator==(const TestMeta&, const TestMeta&) = default;
};

struct ListMeta {
  bool from_move = false;
  void compose(const ListMeta& later) { from_move = from_move || later.from_move; }
  friend bool operator==(const ListMeta&, const ListMeta&) = default;
};

using List = ArrayVec<int, 8>;
using Len = delta_rope::rle_tree::Len;
using TextRope = DeltaRope<TestText, TestMeta>;
using ListRope = DeltaRope<List, ListMeta>;

// The buffer that tests slice shared text from.
inline const auto kBuffer = std::make_shared<const std::string>("abcdefghijklmnopqrstuvwxyz");

inline TestMeta style(std::string key, std::optional<int> value) {
  return TestMeta{{{std::move(key), value}}};
}

inline std::string describe_attr(const TestMeta& meta) {
  if (meta.entries.empty()) return "";
  std::string out = " {";
  for (const auto& [key, value] : meta.entries) {
    if (out.size() > 2) out += ",";
    out += key + "=" + (value ? std::to_string(*value) : std::string("null"));
  }
  return out + "}";
}
inline std::string describe_attr(const ListMeta& meta) { return meta.from_move ? " {move}" : ""; }
inline std::string describe_attr(const delta_trait::NoAttr&) { return ""; }

inline std::string describe_value(const TestText& text) { return "'" + text.text() + "'"; }
inline std::string describe_value(const List& list) {
  std::string out = "[";
  for (int v : list) out += (out.size() > 1 ? "," : "") + std::to_string(v);
  return out + "]";
}

// A compact rendering of a rope's items: "R5 {b=1}", "I'ab' d3", "I'' d2".
template <class V, class A>
std::string describe(const DeltaRope<V, A>& rope) {
  std::string out;
  rope.for_each([&](const DeltaItem<V, A>& item) {
    if (!out.empty()) out += ", ";
    if (item.is_retain()) {
      out += "R" + std::to_string(item.as_retain().len);
    } else {
      out += "I" + describe_value(item.as_replace().value);
      if (item.as_replace().delete_len > 0)
        out += " d" + std::to_string(item.as_replace().delete_len);
    }
    out += describe_attr(item.attr());
  });
  return out;
}

// The rope's caches agree with its items.
template <class V, class A>
bool rope_sound(const DeltaRope<V, A>& rope) {
  if (rope.tree().check_invariants()) return false;
  std::size_t data = 0, delta = 0;
  rope.for_each([&](const DeltaItem<V, A>& item) {
    data += item.data_len();
    delta += item.rle_len();
  });
  return rope.len().data_len == data && rope.len().delta_len == delta;
}

}  // namespace zorl_delta::testing
