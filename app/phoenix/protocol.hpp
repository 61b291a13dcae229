#pragma once

// The channel wire format, version 2 ("vsn=2.0.0" in the socket's URL), as the sync link
// speaks it over a websocket. Pure functions: the socket does the sending and matching.
//
// A push whose payload is binary travels as a binary frame, every other push as a text frame.
//
// Text frame (both ways): the compact JSON text of a five-element array
//   [join_ref, ref, topic, event, payload]
// where join_ref and ref are strings or null (absent), topic and event are strings and the
// payload is any JSON value. Objects keep their members in insertion order.
//
// Binary frame written by the client (a push):
//   offset 0  1 byte   kind, 0
//   offset 1  1 byte   length of join_ref in bytes (0 when absent)
//   offset 2  1 byte   length of ref
//   offset 3  1 byte   length of topic
//   offset 4  1 byte   length of event
//   offset 5           join_ref, ref, topic, event (UTF-8, the lengths above), then the
//                      payload bytes to the end of the frame.
// Each length is one unsigned byte, so a push with a text longer than 255 bytes cannot be
// written as binary; it is refused, never cut short.
//
// Binary frame sent by the server: a kind byte, then one length byte per header field, then
// the fields in order, then the payload (to the end, possibly empty):
//   kind 0 push       lengths: join_ref, topic, event            (no ref)
//   kind 1 reply      lengths: join_ref, ref, topic, status      (payload is the response)
//   kind 2 broadcast  lengths: topic, event                      (no join_ref, no ref)
// A reader refuses an empty frame, an unknown kind, a frame shorter than its header or than
// its lengths, and a header field that is not UTF-8; it never reads outside the frame.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "zorl-common/bytes.hpp"

namespace quenna_app::phoenix::protocol {

// A message's content: a JSON value (objects in insertion order) or bytes (possibly none).
using Payload = std::variant<quenna::json::Value, zorl_common::Bytes>;

inline bool is_binary(const Payload& payload) {
  return std::holds_alternative<zorl_common::Bytes>(payload);
}

// A message the client sends.
struct Push {
  std::string ref;                      // decimal digits from the socket's counter
  std::string topic;                    // the channel topic, or "phoenix" for the heartbeat
  std::string event;                    // the event name
  std::optional<std::string> join_ref;  // the join in force; absent for the heartbeat
  Payload payload;
};

// The answer to a push: "ok" means accepted.
struct Reply {
  std::string status;
  Payload response;
};

// What the transport carries: one websocket message.
struct Frame {
  struct Text {
    std::string text;  // UTF-8
  };
  struct Binary {
    zorl_common::Bytes bytes;
  };
  std::variant<Text, Binary> value;

  bool is_binary() const { return std::holds_alternative<Binary>(value); }
};

// A frame from the server after reading.
struct Incoming {
  struct Message {
    std::optional<std::string> join_ref;
    std::optional<std::string> ref;
    std::string topic;
    std::string event;
    Payload payload;
  };
  struct Reply {
    std::optional<std::string> join_ref;
    std::string ref;
    std::string topic;
    protocol::Reply reply;
  };
  std::variant<Message, Reply> value;
};

// Why a push could not be written.
enum class EncodeError : std::uint8_t {
  TextTooLong,  // a binary push with a header text over 255 bytes
};
std::string_view message(EncodeError error);

// Why a frame could not be read; `message` gives the fixed text.
enum class DecodeError : std::uint8_t {
  EmptyFrame,
  UnknownKind,
  ShorterThanHeader,
  TooFewLengths,
  ShorterThanLengths,
  FieldNotText,
  NotJson,
  NotFiveElements,
  NoTopic,
  NoEvent,
  ReplyWithoutStatus,
};
std::string_view message(DecodeError error);

// The longest text a binary push can carry in one header field, in bytes.
inline constexpr std::size_t kMaxHeaderText = 255;

// Writes a push: binary when its payload is binary, else compact JSON text.
std::expected<Frame, EncodeError> encode(const Push& push);

// Reads a frame that arrived from the server.
std::expected<Incoming, DecodeError> decode(const Frame& frame);

// The reader of a binary frame's header fields: a read position (starting right after the
// header) and the header lengths not used yet.
class Lengths {
 public:
  Lengths(zorl_common::Bytes frame, std::size_t position, std::vector<std::uint8_t> lengths)
      : frame_(std::move(frame)),
        position_(std::min(position, frame_.size())),
        lengths_(std::move(lengths)) {}

  // The next field as text: as many bytes as the next unused length says, from the read
  // position, which moves past them.
  std::expected<std::string, DecodeError> text();
  // Every byte after the read position.
  zorl_common::Bytes rest() const;

 private:
  zorl_common::Bytes frame_;
  std::size_t position_;
  std::vector<std::uint8_t> lengths_;
  std::size_t next_length_ = 0;
};

}  // namespace quenna_app::phoenix::protocol
