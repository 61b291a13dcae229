#include "zorl-internal/op.hpp"

#include "zorl-common/debug_format.hpp"
#include "zorl-common/die.hpp"

namespace zorl_internal::op {

std::size_t SliceWithId::rle_len() const {
  if (const auto* range = std::get_if<SliceRange>(&values)) return range->len();
  return 1;
}

bool SliceWithId::try_merge(const SliceWithId& next) {
  auto* range = std::get_if<SliceRange>(&values);
  const auto* next_range = std::get_if<SliceRange>(&next.values);
  if (range == nullptr || next_range == nullptr) return false;
  const auto len = static_cast<std::int64_t>(rle_len());
  if (next.id.peer != id.peer || static_cast<std::int64_t>(next.id.lamport) != id.lamport + len ||
      static_cast<std::int64_t>(next.id.counter) != id.counter + len ||
      next_range->start != range->end) {
    return false;
  }
  range->end = next_range->end;
  return true;
}

SliceWithId SliceWithId::take_front(std::size_t n) {
  auto* range = std::get_if<SliceRange>(&values);
  if (range == nullptr) zorl_common::die("not implemented");
  const auto count = static_cast<std::uint32_t>(n);
  SliceWithId front{SliceRange{range->start, range->start + count}, std::nullopt, id};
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
