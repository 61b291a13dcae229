#pragma once

// `TextHandler`, the handle on a text container, and the conversions of text positions between
// the units callers may count them in (`TextPositionKind`).
//
// A detached text holds a private rich-text state, empty when created.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>

#include "zorl-common/error.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/container/richtext/text_chunk.hpp"
#include "zorl-internal/handler/basic.hpp"

namespace zorl_internal::container::richtext::richtext_state {
class RichtextState;
}  // namespace zorl_internal::container::richtext::richtext_state

namespace zorl_internal::txn {
class Transaction;
}  // namespace zorl_internal::txn

namespace zorl_internal::handler {

class Handler;
using container::richtext::text_chunk::TextPositionKind;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;
// The private value of a detached text: its rich-text state, kept behind a pointer so that the
// handler headers need not see the rich text's definition.
struct DetachedText {
  std::shared_ptr<container::richtext::richtext_state::RichtextState> state;
};

class TextHandler {
 public:
  explicit TextHandler(MaybeDetached<DetachedText> inner) : inner_(std::move(inner)) {}
  // A new detached, empty text.
  static TextHandler new_detached();

  const MaybeDetached<DetachedText>& inner() const { return inner_; }
  bool is_attached() const { return inner_.is_attached(); }
  ContainerID id() const;

  // The text as a String value: the private text's characters, or the document's text.
  std::expected<ZorlValue, ZorlError> get_value() const;
  // A text has no children: its value.
  std::expected<ZorlValue, ZorlError> get_deep_value() const { return get_value(); }

  // Creates the text `new_id` under `parent` through `txn` holding this text's content.
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

 private:
  MaybeDetached<DetachedText> inner_;
};

// The Unicode scalar index of position `pos`, counted in `kind`, in `text`. A UTF-8 or UTF-16
// position inside a character gives that character's index. The event and entity kinds count
// scalars over a plain string. None when `pos` lies past the end.
std::optional<std::size_t> text_pos_to_unicode(std::string_view text, std::size_t pos,
                                               TextPositionKind kind);

// The position, counted in `kind`, of the boundary before scalar `pos` of `text`. None when the
// text has fewer than `pos` scalars.
std::optional<std::size_t> unicode_to_text_pos(std::string_view text, std::size_t pos,
                                               TextPositionKind kind);

// `index + len`, or `OutOfBound` (pos the largest value, that len) when the sum overflows.
std::expected<std::size_t, ZorlError> checked_delta_index_end(
    std::size_t index, std::size_t len,
    std::source_location location = std::source_location::current());

}  // namespace zorl_internal::handler
