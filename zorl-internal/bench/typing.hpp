#pragma once

// Keystrokes applied straight to an open transaction, as the text handler applies them: one
// character typed, or one character backspaced, each with the event hint the handler records.
// Also the position kind the benchmarks that type through the handler count in.

#include <cstdint>
#include <string>

#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::bench {

inline constexpr auto kUnicode = handler::TextPositionKind::UnicodeChars;

// Types `c` at `pos` of the text `text`.
inline bool type_char(txn::Transaction& t, container::idx::ContainerIdx text, char c,
                      std::uint32_t pos, zorl::ZorlDoc& doc) {
  op::content::RawOpContent insert{op::content::ListOp{
      op::content::ListOp::Insert{op::content::RawStr{std::string(1, c), 1}, pos}}};
  return t.apply_local_op(text, std::move(insert), {txn::EventHint::TextInsert{pos, 1, 1, {}}}, doc)
      .has_value();
}

// Backspaces the character `element`, which stands at `pos` of the text `text`.
inline bool backspace(txn::Transaction& t, container::idx::ContainerIdx text,
                      zorl_common::ID element, std::uint32_t pos, zorl::ZorlDoc& doc) {
  using container::list::list_op::DeleteSpanWithId;
  using container::list::list_op::InnerListOp;
  op::content::RawOpContent del{
      op::content::ListOp{InnerListOp::Delete{DeleteSpanWithId{element, {pos, -1}}}}};
  return t.apply_local_op(text, std::move(del), {txn::EventHint::TextDelete{{pos, -1}, 1}}, doc)
      .has_value();
}

}  // namespace zorl_internal::bench
