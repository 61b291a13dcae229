/*
 * Appends debug text for the movable list delta types to `out`, handing each field to the shared
 * builders in declaration order.
 */
#include "zorl-internal/delta/movable_list.hpp"

#include "zorl-common/debug_format.hpp"

namespace zorl_internal::delta::movable_list {

using zorl_common::debug_format::DebugSeq;
using zorl_common::debug_format::DebugStruct;

void fmt_debug(std::string& out, const ListItemIds& v, bool alternate) {
  zorl_common::debug_format::DebugTuple(out, "ListItemIds", alternate).field(v.ids).finish();
}

void fmt_debug(std::string& out, const ElementDelta& v, bool alternate) {
  DebugStruct(out, "ElementDelta", alternate)
      .field("pos", v.pos)
      .field("value", v.value)
      .field("value_updated", v.value_updated)
      .field("value_id", v.value_id)
      .finish();
}

void fmt_debug(std::string& out, const MovableListInnerDelta& v, bool alternate) {
  // The map is rendered into its own string with braces for delimiters, then passed on as finished
  // text. Entries follow the map's iteration order; nothing sorts them here.
  std::string elements;
  DebugSeq seq(elements, alternate, '{', '}');
  for (const auto& [id, element] : v.elements) seq.entry(id, element);
  // Must come before `elements` is handed to the struct below.
  seq.finish();
  DebugStruct(out, "MovableListInnerDelta", alternate)
      .field("list", v.list)
      .field_text("elements", elements)
      .finish();
}

}  // namespace zorl_internal::delta::movable_list
