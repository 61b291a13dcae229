/*
 * Turns pushes into wire frames and received frames into messages and replies. A JSON payload
 * travels in a text frame as the last of five array elements; a payload of bytes travels in a
 * binary frame after a kind byte, one-byte lengths and the header texts. `encode` picks the form
 * by the payload's type, `decode` by the frame's. Binary fields are read through `Lengths`, a
 * cursor over one frame that must be called in header order.
 */
#include "app/phoenix/protocol.hpp"

#include <array>
#include <utility>

#include "zorl-common/utf.hpp"

namespace quenna_app::phoenix::protocol {

namespace json = quenna::json;
using zorl_common::Bytes;

std::string_view message(EncodeError error) {
  switch (error) {
    case EncodeError::TextTooLong:
      return "a header text longer than 255 bytes";
  }
  return "a header text longer than 255 bytes";
}

std::string_view message(DecodeError error) {
  switch (error) {
    case DecodeError::EmptyFrame:
      return "an empty frame";
    case DecodeError::UnknownKind:
      return "an unknown binary kind";
    case DecodeError::ShorterThanHeader:
      return "a frame shorter than its own header";
    case DecodeError::TooFewLengths:
      return "too few lengths";
    case DecodeError::ShorterThanLengths:
      return "a frame shorter than its own lengths";
    case DecodeError::FieldNotText:
      return "a header field that is not text";
    case DecodeError::NotJson:
      return "not JSON";
    case DecodeError::NotFiveElements:
      return "not a five-element array";
    case DecodeError::NoTopic:
      return "no topic";
    case DecodeError::NoEvent:
      return "no event";
    case DecodeError::ReplyWithoutStatus:
      return "a reply with no status";
  }
  return "not JSON";
}

namespace {

// With join ref "1", ref "2", topic "room", event "msg" and 3 payload bytes, the kind byte 0 is
// followed by lengths 1, 1, 4, 3, and the frame takes 5 + 9 + 3 = 17 bytes.
std::expected<Frame, EncodeError> encode_binary(const Push& push, const Bytes& payload) {
  const std::string empty;
  // A missing join ref is written with length 0, just like an empty one; a text frame writes null
  // instead.
  const std::string& join_ref = push.join_ref ? *push.join_ref : empty;
  const std::array<const std::string*, 4> texts = {&join_ref, &push.ref, &push.topic, &push.event};
  std::size_t size = 5 + payload.size();
  for (const std::string* text : texts) {
    // Each length gets a single byte, so this check keeps the cast below from cutting a size
    // short.
    if (text->size() > kMaxHeaderText) return std::unexpected(EncodeError::TextTooLong);
    size += text->size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(size);
  out.push_back(0);
  for (const std::string* text : texts) out.push_back(static_cast<std::uint8_t>(text->size()));
  for (const std::string* text : texts) out.insert(out.end(), text->begin(), text->end());
  out.insert(out.end(), payload.begin(), payload.end());
  return Frame{Frame::Binary{Bytes(std::move(out))}};
}

Frame encode_text(const Push& push, const json::Value& payload) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  if (push.join_ref) {
    writer.string(*push.join_ref);
  } else {
    writer.null();
  }
  writer.string(push.ref);
  writer.string(push.topic);
  writer.string(push.event);
  writer.value(payload);
  writer.end_array();
  return Frame{Frame::Text{std::move(out)}};
}

std::optional<std::string> string_or_none(const json::Value& value) {
  if (const std::string* text = value.as_string()) return *text;
  return std::nullopt;
}

std::expected<Incoming, DecodeError> decode_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(DecodeError::NotJson);
  json::Array* elements = parsed->as_array();
  if (elements == nullptr || elements->size() != 5) {
    return std::unexpected(DecodeError::NotFiveElements);
  }
  std::optional<std::string> join_ref = string_or_none((*elements)[0]);
  std::optional<std::string> ref = string_or_none((*elements)[1]);
  const std::string* topic = (*elements)[2].as_string();
  if (topic == nullptr) return std::unexpected(DecodeError::NoTopic);
  const std::string* event = (*elements)[3].as_string();
  if (event == nullptr) return std::unexpected(DecodeError::NoEvent);
  json::Value& payload = (*elements)[4];

  // A "phx_reply" whose ref is not a string cannot be matched to a push, so it is passed on as a
  // message.
  if (*event != "phx_reply" || !ref) {
    return Incoming{
        Incoming::Message{std::move(join_ref), std::move(ref), *topic, *event, std::move(payload)}};
  }
  const json::Object* members = payload.as_object();
  const json::Value* status = members ? json::find(*members, "status") : nullptr;
  // A payload that is not an object fails here too, so `members` is not null below.
  if (status == nullptr || !status->is_string()) {
    return std::unexpected(DecodeError::ReplyWithoutStatus);
  }
  const json::Value* response = json::find(*members, "response");
  // A reply without a response carries an empty object.
  Reply reply{*status->as_string(), response ? *response : json::Value(json::Object{})};
  return Incoming{Incoming::Reply{std::move(join_ref), std::move(*ref), *topic, std::move(reply)}};
}

std::expected<Incoming, DecodeError> decode_binary(const Bytes& bytes) {
  if (bytes.empty()) return std::unexpected(DecodeError::EmptyFrame);
  const std::uint8_t kind = bytes[0];
  std::size_t fields = 0;
  switch (kind) {
    case 0:
      // `encode_binary` writes four texts under kind 0, a ref among them, so the two layouts are
      // not interchangeable.
      fields = 3;
      break;
    case 1:
      fields = 4;
      break;
    case 2:
      fields = 2;
      break;
    default:
      return std::unexpected(DecodeError::UnknownKind);
  }
  const std::size_t header = 1 + fields;
  if (bytes.size() < header) return std::unexpected(DecodeError::ShorterThanHeader);
  // The texts start right after the lengths. For kind 2 with lengths 1 and 3, the topic is byte 3,
  // the event bytes 4 to 6, and the payload starts at byte 7.
  Lengths reader(bytes, header,
                 std::vector<std::uint8_t>(bytes.begin() + 1, bytes.begin() + header));

  // Fields are read in header order, each failure ending the read at once.
  std::array<std::string, 4> texts;
  for (std::size_t i = 0; i < fields; ++i) {
    auto text = reader.text();
    if (!text) return std::unexpected(text.error());
    texts[i] = std::move(*text);
  }
  switch (kind) {
    case 0:
      // The join ref is set even when its length was 0, giving an empty string rather than none.
      return Incoming{Incoming::Message{std::move(texts[0]), std::nullopt, std::move(texts[1]),
                                        std::move(texts[2]), reader.rest()}};
    case 1:
      return Incoming{Incoming::Reply{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]),
                                      Reply{std::move(texts[3]), reader.rest()}}};
    default:
      return Incoming{Incoming::Message{std::nullopt, std::nullopt, std::move(texts[0]),
                                        std::move(texts[1]), reader.rest()}};
  }
}

}  // namespace

std::expected<Frame, EncodeError> encode(const Push& push) {
  if (const Bytes* bytes = std::get_if<Bytes>(&push.payload)) return encode_binary(push, *bytes);
  return encode_text(push, std::get<json::Value>(push.payload));
}

std::expected<Incoming, DecodeError> decode(const Frame& frame) {
  if (const auto* text = std::get_if<Frame::Text>(&frame.value)) return decode_text(text->text);
  return decode_binary(std::get<Frame::Binary>(frame.value).bytes);
}

std::expected<std::string, DecodeError> Lengths::text() {
  if (next_length_ >= lengths_.size()) return std::unexpected(DecodeError::TooFewLengths);
  const std::size_t length = lengths_[next_length_++];
  // Subtracting cannot wrap, because `position_` stays within the frame: `decode_binary` checks
  // the header's size first, and each field advances it only after this test.
  if (length > frame_.size() - position_) {
    return std::unexpected(DecodeError::ShorterThanLengths);
  }
  std::string_view field = frame_.as_string_view().substr(position_, length);
  if (!zorl_common::utf::is_valid_utf8(field)) return std::unexpected(DecodeError::FieldNotText);
  // A failed read has used up its length without moving the position, so reading must stop at the
  // first error.
  position_ += length;
  return std::string(field);
}

// The payload is whatever follows the last text read, possibly nothing, so every text must be
// taken first.
Bytes Lengths::rest() const { return frame_.slice_from(position_); }

}  // namespace quenna_app::phoenix::protocol
