#include "zorl-internal/handler/text.hpp"

#include <limits>

#include "zorl-common/utf.hpp"
#include "zorl-internal/container/richtext/richtext_state.hpp"
#include "zorl-internal/handler.hpp"

namespace zorl_internal::handler {

namespace utf = zorl_common::utf;

TextHandler TextHandler::new_detached() {
  return TextHandler(MaybeDetached<DetachedText>::new_detached(
      DetachedText{std::make_shared<container::richtext::richtext_state::RichtextState>()}));
}

ContainerID TextHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::Text);
}

std::expected<ZorlValue, ZorlError> TextHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_value(*a);
  return ZorlValue((*inner_.detached())->lock()->value.state->to_string());
}

std::expected<Handler, ZorlError> TextHandler::attach(txn::Transaction& /*txn*/,
                                                      const BasicHandler& parent,
                                                      const ContainerID& new_id) const {
  if (new_id.container_type() != ContainerType::Text) {
    zorl_common::die("a child is attached as its own kind");
  }
  // An empty text needs no ops: the new child is the attached handler itself. Copying text
  // and marks comes with the text handler's editing.
  if (const BasicHandler* self = inner_.attached()) {
    auto value = get_value();
    if (!value) return std::unexpected(std::move(value.error()));
    const auto* text = value->get_if<zorl_common::ZorlStringValue>();
    if (text != nullptr && text->as_str().empty()) {
      return Handler::new_attached(new_id, self->doc);
    }
    return std::unexpected(ZorlError::NotImplemented{"attaching a text"});
  }
  auto guard = (*inner_.detached())->lock();
  if (!guard->value.state->to_string().empty()) {
    return std::unexpected(ZorlError::NotImplemented{"attaching a text"});
  }
  Handler created = Handler::new_attached(new_id, parent.doc);
  guard->attached = *created.attached();
  return created;
}

Handler TextHandler::to_handler() const { return *this; }

std::optional<std::size_t> text_pos_to_unicode(std::string_view text, std::size_t pos,
                                               TextPositionKind kind) {
  switch (kind) {
    case TextPositionKind::Utf8Bytes:
      if (pos > text.size()) return std::nullopt;
      return utf::scalar_offset_of_byte(text, pos);
    case TextPositionKind::Utf16Units:
      if (pos == 0) return 0;
      if (pos > utf::utf16_count(text)) return std::nullopt;
      return utf::scalar_offset_of_utf16(text, pos);
    case TextPositionKind::UnicodeChars:
    case TextPositionKind::EventIndex:
    case TextPositionKind::EntityIndex:
      break;
  }
  if (pos > utf::scalar_count(text)) return std::nullopt;
  return pos;
}

std::optional<std::size_t> unicode_to_text_pos(std::string_view text, std::size_t pos,
                                               TextPositionKind kind) {
  if (pos == 0) return 0;
  if (pos > utf::scalar_count(text)) return std::nullopt;
  switch (kind) {
    case TextPositionKind::Utf8Bytes:
      return utf::byte_offset_of_scalar(text, pos);
    case TextPositionKind::Utf16Units:
      return utf::utf16_offset_of_scalar(text, pos);
    case TextPositionKind::UnicodeChars:
    case TextPositionKind::EventIndex:
    case TextPositionKind::EntityIndex:
      break;
  }
  return pos;
}

std::expected<std::size_t, ZorlError> checked_delta_index_end(std::size_t index, std::size_t len,
                                                              std::source_location location) {
  if (len > std::numeric_limits<std::size_t>::max() - index) {
    return std::unexpected(ZorlError::OutOfBound{std::numeric_limits<std::size_t>::max(), len,
                                                 position_info(location)});
  }
  return index + len;
}

}  // namespace zorl_internal::handler
