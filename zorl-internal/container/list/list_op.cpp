/*
 * Joins, cuts, measures and prints the stored operations of text, lists and movable lists, so that
 * a run of typing or deleting can be kept as one op. A caller asks is_mergable first and then
 * calls merge, which relies on that answer and rechecks only part of it. InnerListOp acts on the
 * variant it holds; deletions go down to DeleteSpanWithId, which matches element ids, and then to
 * DeleteSpan, which works on positions alone. slice undoes what merge builds and counts in atoms,
 * the unit atom_len returns.
 */
#include "zorl-internal/container/list/list_op.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/die.hpp"

namespace zorl_internal::container::list::list_op {

namespace {

using zorl_common::Counter;

constexpr std::string_view kUnreachable = "internal error: entered unreachable code";

// Counter arithmetic saturates at the 32-bit limits instead of wrapping, so a run near the top
// of the counter range never appears to continue one at the bottom.
Counter saturate(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<Counter>::min();
  constexpr std::int64_t hi = std::numeric_limits<Counter>::max();
  return static_cast<Counter>(std::clamp(v, lo, hi));
}

// The sum is formed in 64 bits, so 2147483647 + 1 is first 2147483648 and then clamped back to
// 2147483647, where a 32-bit sum would overflow.
Counter counter_plus(Counter c, std::int64_t n) {
  return saturate(static_cast<std::int64_t>(c) + n);
}

// Both signs count because a run of one has no direction: slicing one atom out of a backward run
// leaves -1, out of a forward run 1.
bool is_single(const DeleteSpan& span) { return span.signed_len == 1 || span.signed_len == -1; }

std::int64_t abs_len(const DeleteSpan& span) {
  return span.signed_len < 0 ? -span.signed_len : span.signed_len;
}

// Byte offset of scalar `index` inside UTF-8 `text`; `index` == `unicode_len` is the end.
std::size_t scalar_to_byte(std::string_view text, std::uint32_t unicode_len, std::uint64_t index) {
  // A scalar takes at least one byte, so equal counts mean one byte each, and the index is already
  // the byte offset.
  if (text.size() == unicode_len) return static_cast<std::size_t>(index);
  if (index == unicode_len) return text.size();
  std::size_t byte = 0;
  for (std::uint64_t i = 0; i < index; ++i) {
    if (byte >= text.size()) zorl_common::die("unicode index should be valid");
    const auto lead = static_cast<std::uint8_t>(text[byte]);
    // The lead byte alone gives the sequence length, so the walk needs valid UTF-8 that starts on
    // a scalar boundary. In "aé漢" index 2 passes 1 and 2 bytes and gives offset 3.
    byte += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  if (byte > text.size()) zorl_common::die("unicode index should be valid");
  return byte;
}

}  // namespace

void fmt_debug(std::string& out, const SliceRange& v, bool) {
  fmt::format_to(std::back_inserter(out), "SliceRange({}..{})", v.start, v.end);
}

// Negated in unsigned arithmetic: the most negative length has no signed magnitude.
std::uint64_t DeleteSpan::atom_len() const {
  return signed_len < 0 ? static_cast<std::uint64_t>(-(signed_len + 1)) + 1
                        : static_cast<std::uint64_t>(signed_len);
}

void DeleteSpan::merge(const DeleteSpan& next) {
  const bool single = is_single(*this);
  const bool next_single = is_single(next);
  // Two single deletions settle the direction by their positions, whatever sign each had: 5 then 5
  // gives 2, 5 then 4 gives -2.
  if (single && next_single) {
    if (next.pos == pos) {
      signed_len = 2;
    } else if (pos == next.pos + 1) {
      signed_len = -2;
    } else {
      zorl_common::die(kUnreachable);
    }
  } else if (single) {
    // The direction comes from next here. A deletion at 5 followed by {4, -2} fits because
    // prev_pos is 5, and gives {5, -3}: positions 5, 4, 3.
    if (pos != next.prev_pos()) zorl_common::die("assertion failed: self.pos == other.prev_pos()");
    signed_len = next.direction() == Direction::Forward ? next.signed_len + 1 : next.signed_len - 1;
  } else if (next_single) {
    if (next_pos() != next.pos) {
      zorl_common::die("assertion failed: self.next_pos() == other.pos");
    }
    signed_len = direction() == Direction::Forward ? signed_len + 1 : signed_len - 1;
  } else {
    if (next_pos() != next.pos || direction() != next.direction()) {
      zorl_common::die(
          "assertion failed: self.next_pos() == other.pos && self.direction() == "
          "other.direction()");
    }
    signed_len += next.signed_len;
  }
}

void fmt_debug(std::string& out, const DeleteSpan& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "DeleteSpan", alternate)
      .field("pos", v.pos)
      .field("signed_len", v.signed_len)
      .finish();
}

// Tests positions and element counters together, because DeleteSpan::merge sees positions only. In
// a forward run next must hold the counters just above this run's; in a backward run those just
// below, so the comparison turns round and uses the length of next.
bool DeleteSpanWithId::is_mergable(const DeleteSpanWithId& next) const {
  if (id_start.peer != next.id_start.peer) return false;
  const DeleteSpan& a = span;
  const DeleteSpan& b = next.span;
  const Counter ac = id_start.counter;
  const Counter bc = next.id_start.counter;
  const bool a_single = is_single(a);
  const bool b_single = is_single(b);
  const bool a_forward = a.direction() == DeleteSpan::Direction::Forward;
  const bool b_forward = b.direction() == DeleteSpan::Direction::Forward;
  if (a_single && b_single) {
    // Delete key: the same position again, the next element. Backspace: one position back,
    // the previous element. Forward is tried first.
    if (b.pos == a.pos && bc == counter_plus(ac, 1)) return true;
    return a.pos == b.pos + 1 && ac == counter_plus(bc, 1);
  }
  if (a_single) {
    if (b_forward) return a.pos == b.pos && bc == counter_plus(ac, 1);
    // id_start is the lowest counter of b, so a has to sit right above b's highest: b at 4 with
    // counters 7 and 8 follows a at 5 with counter 9, as 9 = 7 + 2.
    return a.pos == b.pos + 1 && ac == counter_plus(bc, abs_len(b));
  }
  if (b_single) {
    if (a_forward) return b.pos == a.pos && bc == counter_plus(ac, a.signed_len);
    return b.pos == a.pos + a.signed_len && ac == counter_plus(bc, 1);
  }
  // Longer runs have a fixed direction, and one signed length cannot describe a run that changes
  // it.
  if (a_forward != b_forward) return false;
  if (a_forward) return b.pos == a.pos && bc == counter_plus(ac, a.signed_len);
  return b.pos == a.pos + a.signed_len && ac == counter_plus(bc, abs_len(b));
}

void DeleteSpanWithId::merge(const DeleteSpanWithId& next) {
  // The lower start is right in both directions: a forward run keeps its own, a backward run takes
  // that of next, whose elements have lower counters.
  id_start.counter = std::min(id_start.counter, next.id_start.counter);
  span.merge(next.span);
}

DeleteSpanWithId DeleteSpanWithId::slice(std::uint64_t from, std::uint64_t to) const {
  const auto n = static_cast<std::int64_t>(to - from);
  if (span.signed_len > 0) {
    return {{id_start.peer, counter_plus(id_start.counter, static_cast<std::int64_t>(from))},
            {span.pos, n}};
  }
  // A backward run's first element holds its highest counter, so the atoms from..to hold the
  // counters counting down from there.
  const Counter counter =
      counter_plus(id_start.counter, abs_len(span) - static_cast<std::int64_t>(to));
  // With position 5, length -4 and counters 10 to 13, atoms 1..3 removed counters 12 and 11 at
  // positions 4 and 3: the counter is 10 + 4 - 3 = 11, the position 4 and the length -2.
  return {{id_start.peer, counter}, {span.pos - static_cast<std::int64_t>(from), -n}};
}

void fmt_debug(std::string& out, const DeleteSpanWithId& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "DeleteSpanWithId", alternate)
      .field("id_start", v.id_start)
      .field("span", v.span)
      .finish();
}

void fmt_debug(std::string& out, const InnerListOp& v, bool alternate) {
  using zorl_common::debug_format::DebugStruct;
  using zorl_common::debug_format::DebugTuple;
  if (const auto* insert = std::get_if<InnerListOp::Insert>(&v.v)) {
    DebugStruct(out, "Insert", alternate)
        .field("slice", insert->slice)
        .field("pos", insert->pos)
        .finish();
  } else if (const auto* text = std::get_if<InnerListOp::InsertText>(&v.v)) {
    DebugStruct(out, "InsertText", alternate)
        .field_text("slice", zorl_common::debug_format::quote(text->slice.as_str()))
        .field("unicode_start", text->unicode_start)
        .field("unicode_len", text->unicode_len)
        .field("pos", text->pos)
        .finish();
  } else if (const auto* del = std::get_if<InnerListOp::Delete>(&v.v)) {
    DebugTuple(out, "Delete", alternate).field(del->span).finish();
  } else if (const auto* move = std::get_if<InnerListOp::Move>(&v.v)) {
    DebugStruct(out, "Move", alternate)
        .field("from", move->from)
        .field("elem_id", move->elem_id)
        .field("to", move->to)
        .finish();
  } else if (const auto* set = std::get_if<InnerListOp::Set>(&v.v)) {
    DebugStruct(out, "Set", alternate)
        .field("elem_id", set->elem_id)
        .field("value", set->value)
        .finish();
  } else if (const auto* style = std::get_if<InnerListOp::StyleStart>(&v.v)) {
    DebugStruct(out, "StyleStart", alternate)
        .field("start", style->start)
        .field("end", style->end)
        .field("key", style->key)
        .field("value", style->value)
        .field("info", style->info)
        .finish();
  } else {
    out += "StyleEnd";
  }
}

std::uint64_t InnerListOp::atom_len() const {
  if (const auto* insert = std::get_if<Insert>(&v)) return insert->slice.len();
  if (const auto* text = std::get_if<InsertText>(&v)) return text->unicode_len;
  if (const auto* del = std::get_if<Delete>(&v)) return del->span.span.atom_len();
  return 1;
}

void InnerListOp::InsertText::extend(const InsertText& next) {
  slice.merge(next.slice);
  unicode_len += next.unicode_len;
}

bool InnerListOp::is_mergable(const InnerListOp& next) const {
  if (const auto* a = std::get_if<Insert>(&v)) {
    const auto* b = std::get_if<Insert>(&next.v);
    if (b == nullptr || b->pos != a->pos + a->slice.len()) return false;
    // Unknown ranges start at the same marker, so the end of one does not meet the start of the
    // next, and position alone decides.
    const bool both_unknown =
        a->slice.start == SliceRange::kUnknownStart && b->slice.start == SliceRange::kUnknownStart;
    return both_unknown || a->slice.end == b->slice.start;
  }
  if (const auto* a = std::get_if<InsertText>(&v)) {
    const auto* b = std::get_if<InsertText>(&next.v);
    return b != nullptr && a->continued_by(*b);
  }
  if (const auto* a = std::get_if<Delete>(&v)) {
    const auto* b = std::get_if<Delete>(&next.v);
    return b != nullptr && a->span.is_mergable(b->span);
  }
  return false;
}

void InnerListOp::merge(const InnerListOp& next) {
  if (auto* a = std::get_if<Insert>(&v)) {
    const auto* b = std::get_if<Insert>(&next.v);
    if (b == nullptr) zorl_common::die(kUnreachable);
    // An unknown range keeps the marker as its start and grows by length; a known one takes over
    // the end of next, which is_mergable has found to touch it.
    if (a->slice.start == SliceRange::kUnknownStart) {
      a->slice.end += b->slice.len();
    } else {
      a->slice.end = b->slice.end;
    }
    return;
  }
  if (auto* a = std::get_if<InsertText>(&v)) {
    const auto* b = std::get_if<InsertText>(&next.v);
    if (b == nullptr) zorl_common::die(kUnreachable);
    a->extend(*b);
    return;
  }
  if (auto* a = std::get_if<Delete>(&v)) {
    const auto* b = std::get_if<Delete>(&next.v);
    if (b == nullptr) zorl_common::die(kUnreachable);
    a->span.merge(b->span);
    return;
  }
  zorl_common::die(kUnreachable);
}

InnerListOp InnerListOp::slice(std::uint64_t from, std::uint64_t to) const {
  if (const auto* insert = std::get_if<Insert>(&v)) {
    const auto f = static_cast<std::uint32_t>(from);
    const auto t = static_cast<std::uint32_t>(to);
    // A slice of unknown values is unknown too, so it starts at the marker again and keeps just
    // its length; shifting the start would turn it into a range that looks known.
    SliceRange range =
        insert->slice.start == SliceRange::kUnknownStart
            ? SliceRange{SliceRange::kUnknownStart, SliceRange::kUnknownStart + t - f}
            : SliceRange{insert->slice.start + f, insert->slice.start + t};
    return {Insert{range, insert->pos + from}};
  }
  if (const auto* text = std::get_if<InsertText>(&v)) {
    const std::string_view bytes = text->slice.as_str();
    // The shared slice is cut by bytes while from and to count scalars, so both ends are converted
    // first; the arena start and the position advance by from scalars.
    const std::size_t byte_from = scalar_to_byte(bytes, text->unicode_len, from);
    const std::size_t byte_to = scalar_to_byte(bytes, text->unicode_len, to);
    return {InsertText{text->slice.slice(byte_from, byte_to),
                       text->unicode_start + static_cast<std::uint32_t>(from),
                       static_cast<std::uint32_t>(to - from),
                       text->pos + static_cast<std::uint32_t>(from)}};
  }
  if (const auto* del = std::get_if<Delete>(&v)) return {Delete{del->span.slice(from, to)}};
  // The remaining ops cover one op id and cannot be cut, so even an empty slice is refused.
  if (from != 0 || to != 1) zorl_common::die("assertion failed: from == 0 && to == 1");
  return *this;
}

}  // namespace zorl_internal::container::list::list_op
