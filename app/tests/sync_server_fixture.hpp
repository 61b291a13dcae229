#pragma once

// A sync server in the test's hands: a `Connector` whose connections the test reads and
// answers frame by frame. What the client wrote is read back as pushes; the server's side
// speaks through replies, broadcasts and closing the connection.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/phoenix/protocol.hpp"
#include "app/phoenix/transport.hpp"
#include "core/json.hpp"
#include "ui/channel.hpp"
#include "ui/executor.hpp"
#include "zorl-common/bytes.hpp"

namespace quenna_app::testing {

// A push the client wrote, read back.
struct ClientPush {
  std::optional<std::string> join_ref;
  std::string ref;
  std::string topic;
  std::string event;
  phoenix::protocol::Payload payload;

  const zorl_common::Bytes& bytes() const { return std::get<zorl_common::Bytes>(payload); }
  const quenna::json::Value& json() const { return std::get<quenna::json::Value>(payload); }
};

// Reads a frame as the client writes it: the five-element JSON array, or the binary push
// with four length bytes. Fails the test on anything else.
inline ClientPush read_client_push(const phoenix::protocol::Frame& frame) {
  ClientPush out;
  if (const auto* text = std::get_if<phoenix::protocol::Frame::Text>(&frame.value)) {
    auto value = quenna::json::parse(text->text);
    EXPECT_TRUE(value.has_value()) << text->text;
    if (!value || !value->as_array() || value->as_array()->size() != 5) return out;
    const quenna::json::Array& a = *value->as_array();
    if (const std::string* s = a[0].as_string()) out.join_ref = *s;
    if (const std::string* s = a[1].as_string()) out.ref = *s;
    if (const std::string* s = a[2].as_string()) out.topic = *s;
    if (const std::string* s = a[3].as_string()) out.event = *s;
    out.payload = a[4];
    return out;
  }
  const zorl_common::Bytes& b = std::get<phoenix::protocol::Frame::Binary>(frame.value).bytes;
  EXPECT_GE(b.size(), 5u);
  if (b.size() < 5 || b[0] != 0) return out;
  std::size_t at = 5;
  const auto field = [&](std::size_t length) {
    std::string s(b.as_string_view().substr(at, length));
    at += length;
    return s;
  };
  if (b[1] > 0) {
    out.join_ref = field(b[1]);
  }
  out.ref = field(b[2]);
  out.topic = field(b[3]);
  out.event = field(b[4]);
  out.payload = b.slice_from(at);
  return out;
}

// One connection, as the server sees it.
struct ServerSide {
  std::vector<phoenix::protocol::Frame> written;  // what the client wrote, in order
  ui::Sender<std::expected<phoenix::protocol::Frame, phoenix::transport::TransportError>> to_client;
  // The channel's topic; when empty, the topic of the client's first push (its join).
  std::string topic;

  std::string channel() const {
    if (!topic.empty() || written.empty()) return topic;
    return read_client_push(written.front()).topic;
  }

  std::vector<ClientPush> pushes() const {
    std::vector<ClientPush> out;
    for (const auto& frame : written) out.push_back(read_client_push(frame));
    return out;
  }
  // The pushes with `event` (or, with `prefix`, an event beginning with it).
  std::vector<ClientPush> pushes_of(std::string_view event, bool prefix = false) const {
    std::vector<ClientPush> out;
    for (ClientPush& push : pushes()) {
      if (prefix ? push.event.starts_with(event) : push.event == event) {
        out.push_back(std::move(push));
      }
    }
    return out;
  }
  void send(phoenix::protocol::Frame frame) { to_client.send(std::move(frame)); }
  // Replies to the push with `ref`: `status`, and the JSON text `response` when given.
  void reply(const std::string& ref, std::string_view status,
             std::optional<std::string_view> response = std::nullopt) {
    std::string payload = "{\"status\":\"" + std::string(status) + "\"";
    if (response) payload += ",\"response\":" + std::string(*response);
    payload += "}";
    send(phoenix::protocol::Frame{phoenix::protocol::Frame::Text{
        "[null,\"" + ref + "\",\"" + channel() + "\",\"phx_reply\"," + payload + "]"}});
  }
  // A broadcast on the topic with binary content.
  void broadcast(std::string_view event, std::span<const std::uint8_t> payload) {
    const std::string on = channel();
    std::vector<std::uint8_t> frame{2, static_cast<std::uint8_t>(on.size()),
                                    static_cast<std::uint8_t>(event.size())};
    frame.insert(frame.end(), on.begin(), on.end());
    frame.insert(frame.end(), event.begin(), event.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    send(phoenix::protocol::Frame{
        phoenix::protocol::Frame::Binary{zorl_common::Bytes(std::move(frame))}});
  }
  // A message on the topic with the JSON text `payload`.
  void say(std::string_view event, std::string_view payload) {
    send(phoenix::protocol::Frame{
        phoenix::protocol::Frame::Text{"[null,null,\"" + channel() + "\",\"" + std::string(event) +
                                       "\"," + std::string(payload) + "]"}});
  }
  // Ends the connection from the server's side.
  void hang_up() { to_client = {}; }
};

// Connects at once to a fresh `ServerSide` on `topic` (empty: whatever the client joins).
class SyncServer final : public phoenix::transport::Connector {
 public:
  explicit SyncServer(std::string topic = {}) : topic_(std::move(topic)) {}

  ui::Task<std::expected<phoenix::transport::Connection, phoenix::transport::TransportError>>
  connect(std::string url) override;

  ServerSide& at(std::size_t i) { return *sides.at(i); }
  ServerSide& last() { return *sides.back(); }

  std::vector<std::string> urls;
  std::vector<std::shared_ptr<ServerSide>> sides;

 private:
  class Sink;
  class Stream;
  std::string topic_;
};

class SyncServer::Sink final : public phoenix::transport::Sink {
 public:
  explicit Sink(std::shared_ptr<ServerSide> side) : side_(std::move(side)) {}
  ui::Task<std::expected<void, phoenix::transport::TransportError>> write(
      phoenix::protocol::Frame frame) override {
    side_->written.push_back(std::move(frame));
    co_return std::expected<void, phoenix::transport::TransportError>();
  }

 private:
  std::shared_ptr<ServerSide> side_;
};

class SyncServer::Stream final : public phoenix::transport::Stream {
 public:
  using Item = std::expected<phoenix::protocol::Frame, phoenix::transport::TransportError>;
  explicit Stream(ui::Receiver<Item> from) : from_(std::move(from)) {}
  ui::Task<std::optional<Item>> next() override { co_return co_await from_.next(); }

 private:
  ui::Receiver<Item> from_;
};

inline ui::Task<std::expected<phoenix::transport::Connection, phoenix::transport::TransportError>>
SyncServer::connect(std::string url) {
  urls.push_back(url);
  auto side = std::make_shared<ServerSide>();
  side->topic = topic_;
  auto [to_client, from_server] = ui::unbounded<Stream::Item>();
  side->to_client = std::move(to_client);
  sides.push_back(side);
  co_return phoenix::transport::Connection{std::make_unique<Sink>(side),
                                           std::make_unique<Stream>(std::move(from_server))};
}

}  // namespace quenna_app::testing
