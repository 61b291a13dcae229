#pragma once

// The stored form of list-like operations (text, list and movable list), as the change log
// keeps them once the shared arena has taken their values and text.

#include <cstdint>
#include <string>
#include <variant>

#include "zorl-common/box.hpp"
#include "zorl-common/debug_format.hpp"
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
// at `pos`, `pos` - 1, ... (Backspace); its absolute value is the number deleted. A run of one
// has no direction yet; a run of zero counts as backward.
struct DeleteSpan {
  enum class Direction : std::uint8_t { Forward, Backward };

  std::int64_t pos = 0;
  std::int64_t signed_len = 0;

  // Number of deleted positions.
  std::uint64_t atom_len() const;
  // Forward when `signed_len` > 0, else backward; meaningful for runs longer than one.
  Direction direction() const { return signed_len > 0 ? Direction::Forward : Direction::Backward; }
  // Where a deletion continuing this run happens.
  std::int64_t next_pos() const { return signed_len > 0 ? pos : pos + signed_len; }
  // Where a deletion just before this run happened.
  std::int64_t prev_pos() const { return signed_len > 0 ? pos : pos + 1; }
  // Joins `next` onto this run by position alone. The caller has tested the pair; a pair that
  // does not continue stops the program.
  void merge(const DeleteSpan& next);

  friend bool operator==(const DeleteSpan&, const DeleteSpan&) = default;
};

// Debug: DeleteSpan { pos: 5, signed_len: -2 }.
void fmt_debug(std::string& out, const DeleteSpan& v, bool alternate);

// A run of deletions and the id of its deleted elements. The elements carry the counters
// `id_start.counter` .. + |signed_len| - 1 of `id_start.peer`: a forward run deletes them lowest
// first, a backward run highest first.
struct DeleteSpanWithId {
  zorl_common::ID id_start;
  DeleteSpan span;

  // Whether `next` continues this run, element ids included.
  bool is_mergable(const DeleteSpanWithId& next) const;
  // Joins `next` onto this run; the caller has had `true` from `is_mergable`.
  void merge(const DeleteSpanWithId& next);
  // The deletions `from` .. `to` of this run, in its own order.
  DeleteSpanWithId slice(std::uint64_t from, std::uint64_t to) const;

  friend bool operator==(const DeleteSpanWithId&, const DeleteSpanWithId&) = default;
};

// Debug: DeleteSpanWithId { id_start: 7@1, span: DeleteSpan { … } }.
void fmt_debug(std::string& out, const DeleteSpanWithId& v, bool alternate);

struct InnerListOp {
  // Values `slice` of the value arena inserted at list position `pos`.
  struct Insert {
    SliceRange slice;
    std::uint64_t pos = 0;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  // Text of the text arena inserted at entity position `pos`; `unicode_start` is where the text
  // begins in the arena, in Unicode scalars.
  struct InsertText {
    utils::append_only_bytes::SharedByteSlice slice;
    std::uint32_t unicode_start = 0;
    std::uint32_t unicode_len = 0;
    std::uint32_t pos = 0;
    // Whether `next` continues this insert: placed right after it, with the arena text right
    // after its text. Inline: every typed character asks it.
    bool continued_by(const InsertText& next) const {
      return static_cast<std::uint64_t>(next.pos) ==
                 static_cast<std::uint64_t>(pos) + unicode_len &&
             slice.can_merge(next.slice) &&
             static_cast<std::uint64_t>(unicode_start) + unicode_len == next.unicode_start;
    }
    // Takes in `next`, which continues this insert.
    void extend(const InsertText& next);
    friend bool operator==(const InsertText&, const InsertText&) = default;
  };
  struct Delete {
    DeleteSpanWithId span;
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  // Movable list: moves element `elem_id` from position `from` to `to`.
  struct Move {
    std::uint32_t from = 0;
    zorl_common::IdLp elem_id;
    std::uint32_t to = 0;
    friend bool operator==(const Move&, const Move&) = default;
  };
  // Movable list: replaces the value of element `elem_id`. Sets and marks are rare: their
  // values sit in boxes, which keeps every op small.
  struct Set {
    zorl_common::IdLp elem_id;
    zorl_common::Box<zorl_common::ZorlValue> value;
    friend bool operator==(const Set&, const Set&) = default;
  };
  // Opens a mark over entities [start, end); `info` is the mark's expand-flag byte.
  struct StyleStart {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    zorl_common::Box<zorl_common::InternalString> key;
    zorl_common::Box<zorl_common::ZorlValue> value;
    std::uint8_t info = 0;
    friend bool operator==(const StyleStart&, const StyleStart&) = default;
  };
  // Closes the mark opened by the preceding `StyleStart`.
  struct StyleEnd {
    friend bool operator==(const StyleEnd&, const StyleEnd&) = default;
  };

  std::variant<Insert, InsertText, Delete, Move, Set, StyleStart, StyleEnd> v;

  // Number of op ids the op covers: inserted values or scalars, deleted positions, else 1.
  std::uint64_t atom_len() const;
  // Whether `next`, the following op of the same container with following op ids, can be
  // joined onto this one: continuing inserts of one kind, or continuing deletions.
  bool is_mergable(const InnerListOp& next) const;
  // Joins `next` onto this op; the caller has had `true` from `is_mergable`, and any other
  // pair stops the program.
  void merge(const InnerListOp& next);
  // A new op covering atoms `from` .. `to` (0 <= from <= to <= atom_len). Moves, sets and
  // marks are atomic: only 0 .. 1 is allowed. Out-of-range slices stop the program.
  InnerListOp slice(std::uint64_t from, std::uint64_t to) const;

  friend bool operator==(const InnerListOp&, const InnerListOp&) = default;
};

// Debug: the variant's name and fields, "Insert { slice: SliceRange(0..3), pos: 0 }",
// "InsertText { slice: \"ab\", unicode_start: 0, unicode_len: 2, pos: 0 }", "Delete(…)",
// "Move { from, elem_id, to }", "Set { elem_id, value }", "StyleStart { start, end, key, value,
// info }", "StyleEnd".
void fmt_debug(std::string& out, const InnerListOp& v, bool alternate);

}  // namespace zorl_internal::container::list::list_op
