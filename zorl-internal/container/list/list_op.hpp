#pragma once

// The stored form of list-like operations (text, list and movable list), as the change log
// keeps them once the shared arena has taken their values and text.

#include <cstdint>
#include <string>
#include <variant>

#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::container::list::list_op {

// A half-open range [start, end) of indices into the shared arena's value list. A start of
// 0x7FFFFFFF marks values that are not known; such a range still has end - start elements.
struct SliceRange {
  static constexpr std::uint32_t kUnknownStart = 0x7FFFFFFF;

  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint32_t len() const { return end > start ? end - start : 0; }
  friend bool operator==(const SliceRange&, const SliceRange&) = default;
};

// Debug: SliceRange(0..3).
void fmt_debug(std::string& out, const SliceRange& v, bool alternate);

// A run of deletions: `signed_len` > 0 deletes at `pos` again and again (Delete), < 0 deletes
// at `pos`, `pos` - 1, ... (Backspace); its absolute value is the number deleted.
struct DeleteSpan {
  std::int64_t pos = 0;
  std::int64_t signed_len = 0;
  friend bool operator==(const DeleteSpan&, const DeleteSpan&) = default;
};

// A run of deletions and the op id of its first deleted element.
struct DeleteSpanWithId {
  zorl_common::ID id_start;
  DeleteSpan span;
  friend bool operator==(const DeleteSpanWithId&, const DeleteSpanWithId&) = default;
};

struct InnerListOp {
  // Values `slice` of the value arena inserted at list position `pos`.
  struct Insert {
    SliceRange slice;
    std::uint64_t pos = 0;
  };
  // Text of the text arena inserted at entity position `pos`; `unicode_start` is where the text
  // begins in the arena, in Unicode scalars.
  struct InsertText {
    utils::append_only_bytes::SharedByteSlice slice;
    std::uint32_t unicode_start = 0;
    std::uint32_t unicode_len = 0;
    std::uint32_t pos = 0;
  };
  struct Delete {
    DeleteSpanWithId span;
  };
  // Movable list: moves element `elem_id` from position `from` to `to`.
  struct Move {
    std::uint32_t from = 0;
    zorl_common::IdLp elem_id;
    std::uint32_t to = 0;
  };
  // Movable list: replaces the value of element `elem_id`.
  struct Set {
    zorl_common::IdLp elem_id;
    zorl_common::ZorlValue value;
  };
  // Opens a mark over entities [start, end); `info` is the mark's expand-flag byte.
  struct StyleStart {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    zorl_common::InternalString key;
    zorl_common::ZorlValue value;
    std::uint8_t info = 0;
  };
  // Closes the mark opened by the preceding `StyleStart`.
  struct StyleEnd {};

  std::variant<Insert, InsertText, Delete, Move, Set, StyleStart, StyleEnd> v;
};

}  // namespace zorl_internal::container::list::list_op
