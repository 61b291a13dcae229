// Feeds arbitrary bytes to the frame reader, as a text frame when the first byte is even and
// as a binary frame otherwise: the answer is a message or one of the reader's refusals, and a
// message read from a binary frame keeps its payload inside the frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "app/phoenix/protocol.hpp"
#include "zorl-common/die.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace protocol = quenna_app::phoenix::protocol;
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const std::uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  protocol::Frame frame =
      binary
          ? protocol::Frame{protocol::Frame::Binary{zorl_common::Bytes::copy_from({body, length})}}
          : protocol::Frame{
                protocol::Frame::Text{std::string(reinterpret_cast<const char*>(body), length)}};
  auto read = protocol::decode(frame);
  if (!read) {
    if (protocol::message(read.error()).empty()) zorl_common::die("a refusal without its text");
    return 0;
  }
  if (!binary) return 0;
  const auto* message = std::get_if<protocol::Incoming::Message>(&read->value);
  const auto* reply = std::get_if<protocol::Incoming::Reply>(&read->value);
  const protocol::Payload& payload = message ? message->payload : reply->reply.response;
  const auto* bytes = std::get_if<zorl_common::Bytes>(&payload);
  if (bytes == nullptr || bytes->size() >= length) zorl_common::die("a payload outside its frame");
  return 0;
}
