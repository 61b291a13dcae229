/*
 * Joins, cuts and prints operations in units of atoms, so that a run of consecutive edits can live
 * as one op and be read back in part. Joining an `Op` takes two calls: `is_mergable` compares
 * container, counters and content, and `merge` then only grows the content, so it must follow a
 * `true` for the same pair. `RichOp::op` narrows an op to its range through `Op::slice`.
 * `SliceWithId` does the like for raw list inserts, but `try_merge` tests and joins in one call
 * and `take_front` shortens the insert in place.
 */
#include "zorl-internal/op.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <variant>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/die.hpp"

namespace zorl_internal::op {

// A long transaction's op list and every parsed change block hold ops by the hundred thousand:
// the rare kinds keep their keys and values in boxes so that no op grows past this.
static_assert(sizeof(Op) <= 64);

bool Op::is_mergable(const Op& next) const {
  if (container != next.container) return false;
  const auto* list = std::get_if<content::InnerListOp>(&content.v);
  const auto* next_list = std::get_if<content::InnerListOp>(&next.content.v);
  if (list == nullptr || next_list == nullptr) return false;
  // Every typed character asks this: text continuing text is answered here, without the
  // general walks over both kinds.
  using InsertText = content::InnerListOp::InsertText;
  const auto* text = std::get_if<InsertText>(&list->v);
  if (text == nullptr) return ctr_end() == next.counter && list->is_mergable(*next_list);
  const auto* next_text = std::get_if<InsertText>(&next_list->v);
  return next_text != nullptr && text_continued_by(next.container, next.counter, *next_text);
}

bool Op::text_continued_by(container::idx::ContainerIdx next_container,
                           zorl_common::Counter next_counter,
                           const content::InnerListOp::InsertText& next) const {
  if (container != next_container) return false;
  const auto* list = std::get_if<content::InnerListOp>(&content.v);
  const auto* text =
      list == nullptr ? nullptr : std::get_if<content::InnerListOp::InsertText>(&list->v);
  // The sum is taken in 64 bits so that a counter near the 32-bit limit cannot overflow. A text of
  // 3 characters at counter 10 is continued only by an insert at counter 13.
  return text != nullptr &&
         static_cast<std::int64_t>(counter) + text->unicode_len == std::int64_t{next_counter} &&
         text->continued_by(next);
}

void Op::merge(const Op& next) {
  auto* list = std::get_if<content::InnerListOp>(&content.v);
  const auto* next_list = std::get_if<content::InnerListOp>(&next.content.v);
  if (list == nullptr || next_list == nullptr) {
    zorl_common::die("internal error: entered unreachable code");
  }
  // Counter and container stay as they are: the op still starts at the same id, and its longer
  // content moves `ctr_end()` forward.
  list->merge(*next_list);
}

Op Op::slice(std::uint64_t from, std::uint64_t to) const {
  // An empty cut is refused too, so a slice covers at least one op id. Cutting an op at counter 10
  // to atoms 2 .. 5 gives counter 12 and ids 12 to 14.
  if (to <= from) zorl_common::die(fmt::format("{} should be greater than {}", to, from));
  if (to > atom_len()) zorl_common::die("assertion failed: to <= self.atom_len()");
  const auto counter_start = static_cast<std::int64_t>(counter) + static_cast<std::int64_t>(from);
  if (counter_start > std::numeric_limits<zorl_common::Counter>::max()) {
    zorl_common::die("assertion failed: counter fits in i32");
  }
  return {static_cast<zorl_common::Counter>(counter_start), container, content.slice(from, to)};
}

RichOp RichOp::owned(Op op, zorl_common::PeerID peer, zorl_common::Lamport lamport,
                     std::int64_t timestamp, std::uint64_t start, std::uint64_t end) {
  RichOp out;
  // `borrowed_` stays null, which is how `raw_op` knows to read `owned_`. Copies of the rich op
  // share this one op.
  out.owned_ = std::make_shared<const Op>(std::move(op));
  out.peer_ = peer;
  out.lamport_ = lamport;
  out.timestamp_ = timestamp;
  out.start_ = start;
  out.end_ = end;
  return out;
}

Op RichOp::op() const {
  const Op& whole = raw_op();
  if (start_ == 0 && end_ == whole.atom_len()) return whole;
  return whole.slice(start_, end_);
}

std::size_t SliceWithId::rle_len() const {
  if (const auto* range = std::get_if<SliceRange>(&values)) return range->len();
  return 1;
}

bool SliceWithId::try_merge(const SliceWithId& next) {
  auto* range = std::get_if<SliceRange>(&values);
  const auto* next_range = std::get_if<SliceRange>(&next.values);
  if (range == nullptr || next_range == nullptr) return false;
  const auto len = static_cast<std::int64_t>(rle_len());
  // Value i has the id advanced by i, so `next` must start exactly `len` further in both counter
  // and lamport: after 3 values from counter 5, lamport 9, it needs counter 8, lamport 12.
  if (next.id.peer != id.peer || static_cast<std::int64_t>(next.id.lamport) != id.lamport + len ||
      static_cast<std::int64_t>(next.id.counter) != id.counter + len ||
      next_range->start != range->end) {
    return false;
  }
  range->end = next_range->end;
  return true;
}

// `n` must not exceed `rle_len()`. Taking 2 from the range 4 .. 10 returns 4 .. 6 under the old id
// and leaves 6 .. 10; `front` is therefore built before the range and id change.
SliceWithId SliceWithId::take_front(std::size_t n) {
  auto* range = std::get_if<SliceRange>(&values);
  if (range == nullptr) zorl_common::die("not implemented");
  const auto count = static_cast<std::uint32_t>(n);
  SliceWithId front{SliceRange{range->start, range->start + count}, std::nullopt, id};
  // The start value itself marks a placeholder, so moving it would make the rest look like a real
  // range of the arena.
  if (range->start == SliceRange::kUnknownStart) {
    // A placeholder keeps its start; only its length shrinks.
    range->end = range->start + (range->len() - count);
  } else {
    range->start += count;
  }
  id = id.inc(static_cast<zorl_common::Counter>(count));
  return front;
}

void fmt_debug(std::string& out, const SliceWithId& v, bool alternate) {
  std::string values;
  if (const auto* range = std::get_if<SliceRange>(&v.values)) {
    zorl_common::debug_format::append_debug(values, *range, alternate);
  } else {
    zorl_common::debug_format::append_debug(values, std::get<zorl_common::ZorlValue>(v.values),
                                            alternate);
  }
  zorl_common::debug_format::DebugStruct(out, "SliceWithId", alternate)
      .field_text("values", values)
      .field("elem_id", v.elem_id)
      .field("id", v.id)
      .finish();
}

}  // namespace zorl_internal::op
