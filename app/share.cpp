#include "app/share.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/phoenix/transport.hpp"
#include "core/clock.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::share {

namespace {

constexpr std::string_view kPrefix = "qzn_";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// The 128 bits of exactly 32 lower-case hexadecimal digits; none for anything else.
std::optional<quenna::Ulid> from_hex(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  quenna::Ulid id;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::optional<int> digit = hex_digit(digits[i]);
    if (!digit) return std::nullopt;
    std::uint64_t& half = i < 16 ? id.hi : id.lo;
    half = (half << 4) | static_cast<std::uint64_t>(*digit);
  }
  return id;
}

}  // namespace

ShareId ShareId::of(const quenna::Ulid& id) {
  std::string text(kPrefix);
  for (char c : id.to_string()) text.push_back(ascii_lower(c));
  return ShareId(std::move(text));
}

ShareId ShareId::fresh() { return of(quenna::clock::random_ulid()); }

std::optional<ShareId> ShareId::parse(std::string_view text) {
  std::string lowered;
  for (char c : zorl_common::utf::trim_white_space(text)) lowered.push_back(ascii_lower(c));
  if (lowered.starts_with(kPrefix)) {
    std::string rest;
    for (char c : std::string_view(lowered).substr(kPrefix.size())) rest.push_back(ascii_upper(c));
    const std::optional<quenna::Ulid> id = quenna::Ulid::parse(rest);
    if (!id) return std::nullopt;
    ShareId read = of(*id);
    // Only the canonical spelling is an id: the same bits written another way are not.
    if (read.text() != lowered) return std::nullopt;
    return read;
  }
  std::string digits;
  for (char c : lowered) {
    if (c != '-') digits.push_back(c);
  }
  const std::optional<quenna::Ulid> id = from_hex(digits);
  if (!id) return std::nullopt;
  return of(*id);
}

namespace {

namespace json = quenna::json;
using phoenix::PushError;
using phoenix::SocketEvent;
using phoenix::protocol::Payload;
using phoenix::protocol::Reply;

// The sequence number after "update:": decimal digits, optionally after "+", within 64 bits.
std::optional<std::uint64_t> sequence_number(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

const json::Object* object_of(const Payload& payload) {
  const auto* value = std::get_if<json::Value>(&payload);
  return value ? value->as_object() : nullptr;
}

void problem(std::string text, ui::Context<Link>& cx) {
  cx.emit(LinkEvent{LinkEvent::Problem{std::move(text)}});
}

// The most characters of a server's reason the status line takes.
constexpr std::size_t kLongestReason = 200;

// The server's `text` as a status line may show it: well-formed, without control characters
// (which could break or rewrite the line), and at most `kLongestReason` characters.
std::string shown(std::string_view text) {
  const std::string whole = zorl_common::utf::sanitize_utf8(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < whole.size() && kept < kLongestReason;) {
    std::size_t length = 0;
    const char32_t c = zorl_common::utf::decode_at(whole, at, &length);
    at += length;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    zorl_common::utf::append_utf8(out, c);
    ++kept;
  }
  return out;
}

}  // namespace

std::optional<Page> Page::read(const Payload& response) {
  const json::Object* object = object_of(response);
  if (!object) return std::nullopt;
  const auto number = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const json::Value* member = json::find(*object, key);
    return member ? member->as_u64() : std::nullopt;
  };
  const std::optional<std::uint64_t> max_seq = number("max_seq");
  const std::optional<std::uint64_t> since_seq = number("since_seq");
  const std::optional<std::uint64_t> to_seq = number("to_seq");
  const json::Value* more = json::find(*object, "more");
  const std::optional<bool> more_flag = more ? more->as_bool() : std::nullopt;
  if (!max_seq || !since_seq || !to_seq || !more_flag) return std::nullopt;
  return Page{*max_seq, *since_seq, *to_seq, *more_flag};
}

json::Value since(std::uint64_t n) {
  return json::Value(json::Object{{"since_seq", json::Value(n)}});
}

std::string reason(const Payload& response) {
  if (const json::Object* object = object_of(response)) {
    if (const json::Value* member = json::find(*object, "reason")) {
      if (const std::string* text = member->as_string()) return shown(*text);
    }
  }
  return "for no reason it gave";
}

ui::Entity<Link> Link::open(const ShareId& id, ui::App& app) {
  std::string url(kDevelopmentServer);
  std::shared_ptr<phoenix::transport::Connector> connector;
  if (const Vindle* global = app.try_global<Vindle>()) {
    url = global->url;
    connector = global->connector;
  }
  if (!connector) connector = std::make_shared<phoenix::transport::WebSocket>();
  ui::Entity<phoenix::Socket> socket = phoenix::Socket::over(
      app, std::move(url), "quenna:" + id.text(), std::move(connector), Payload(since(0)));
  return app.new_entity<Link>([&](ui::Context<Link>& cx) {
    Link link;
    link.id_ = id.text();
    link.subscription_ = cx.subscribe<SocketEvent>(
        socket, [](Link& self, const ui::Entity<phoenix::Socket>&, const SocketEvent& event,
                   ui::Context<Link>& inner) { self.heard(event, inner); });
    link.socket_ = std::move(socket);
    return link;
  });
}

void Link::send(zorl_common::Bytes bytes, ui::Context<Link>& cx) {
  waiting_.push_back(Waiting{quenna::clock::ulid(), std::move(bytes)});
  cx.notify();
  flush(cx);
}

void Link::flush(ui::Context<Link>& cx) {
  if (in_flight_ || waiting_.empty()) return;
  if (cx.read(socket_).state() != phoenix::SocketState::Joined) return;
  in_flight_ = true;
  flushing_ = cx.app().foreground().spawn(flushing(cx.weak_entity(), cx.app().to_async()));
}

ui::Task<void> Link::flushing(ui::WeakEntity<Link> self, ui::AsyncApp app) {
  using Pushed = ui::Task<std::expected<Reply, PushError>>;
  for (;;) {
    auto next = app.update(self, [](Link& link, ui::Context<Link>& cx) -> std::optional<Pushed> {
      if (link.waiting_.empty()) {
        link.in_flight_ = false;
        return std::nullopt;
      }
      const Waiting& front = link.waiting_.front();
      std::string event = "update:push:" + front.id.to_string();
      return cx.update(link.socket_, [&](phoenix::Socket& socket, ui::Context<phoenix::Socket>&) {
        return socket.push(std::move(event), Payload(front.bytes));
      });
    });
    if (!next || !*next) co_return;
    const std::expected<Reply, PushError> result = co_await std::move(**next);
    auto go_on = app.update(self, [&result](Link& link, ui::Context<Link>& cx) {
      if (result && result->status == "ok") {
        link.waiting_.pop_front();
        cx.notify();
        return true;
      }
      // A push that got no reply says nothing: the socket is reconnecting, and the next
      // join flushes again.
      if (result) problem("the server would not take an edit: " + reason(result->response), cx);
      link.in_flight_ = false;
      return false;
    });
    if (!go_on || !*go_on) co_return;
  }
}

void Link::applied(std::uint64_t seq, ui::Context<Link>& cx) {
  // Only a contiguous run moves the number: past a gap, a join would never ask for it.
  if (seq <= seq_ || seq - seq_ != 1) return;
  seq_ = seq;
  held_.erase(held_.begin(), held_.upper_bound(seq_));
  cx.update(socket_, [&](phoenix::Socket& socket, ui::Context<phoenix::Socket>&) {
    socket.set_join_payload(Payload(since(seq)));
  });
  cx.notify();
  if (held_.empty() || held_.begin()->first - seq_ != 1) return;
  auto next = held_.extract(held_.begin());
  cx.emit(LinkEvent{LinkEvent::Update{std::move(next.mapped()), next.key()}});
}

std::vector<std::uint64_t> Link::held() const {
  std::vector<std::uint64_t> out;
  for (const auto& [n, bytes] : held_) out.push_back(n);
  return out;
}

void Link::arrived(std::uint64_t n, const zorl_common::Bytes& bytes, ui::Context<Link>& cx) {
  if (n <= seq_) return;
  if (n - seq_ == 1) {
    cx.emit(LinkEvent{LinkEvent::Update{bytes, n}});
    return;
  }
  // Live updates may run a little ahead of what a page reported; a number far beyond is no
  // update this server holds, and waiting for the ones before it would wait for ever.
  const std::uint64_t known = std::max(seq_, reported_);
  if (n > known && n - known > kFarthestAhead) {
    problem(std::string(kFarAhead), cx);
    cx.update(socket_,
              [](phoenix::Socket& socket, ui::Context<phoenix::Socket>& sc) { socket.closed(sc); });
    return;
  }
  // When full, the update is dropped: the fetch for the gap brings it again.
  if (held_.size() < kMostHeld || held_.contains(n)) held_.insert_or_assign(n, bytes);
  (void)fill_the_gap(cx);
}

bool Link::fill_the_gap(ui::Context<Link>& cx) {
  if (fetches_ > 0) return true;
  if (cx.read(socket_).state() != phoenix::SocketState::Joined) return true;
  if (refilled_from_ == seq_) return false;
  refilled_from_ = seq_;
  fetch(seq_, cx);
  return true;
}

void Link::heard(const SocketEvent& event, ui::Context<Link>& cx) {
  if (const auto* join = std::get_if<SocketEvent::JoinReply>(&event.value)) {
    if (join->reply.status != "ok") {
      problem("the server would not open this quenna: " + reason(join->reply.response), cx);
      return;
    }
    // The server is asked afresh on this connection.
    refilled_from_.reset();
    if (std::optional<Page> page = Page::read(join->reply.response)) {
      paged(*page, cx);
    } else {
      problem(std::string(kUnreadablePage), cx);
    }
    // The edits that waited for the join go up now, whatever the page said.
    flush(cx);
    return;
  }
  const auto& message = std::get<SocketEvent::Message>(event.value);
  if (const auto* bytes = std::get_if<zorl_common::Bytes>(&message.payload)) {
    const std::string_view name = message.event;
    if (name.starts_with("update:")) {
      if (std::optional<std::uint64_t> seq = sequence_number(name.substr(7))) {
        arrived(*seq, *bytes, cx);
        return;
      }
    }
    if (name.starts_with("cursor:") && name.size() > 7) {
      cx.emit(LinkEvent{LinkEvent::RemoteCursor{std::string(name.substr(7)), *bytes}});
    }
    return;
  }
  if (message.event != "cursor_gone") return;
  const json::Object* object = object_of(message.payload);
  if (!object) return;
  const json::Value* sender = json::find(*object, "sender");
  if (const std::string* who = sender ? sender->as_string() : nullptr) {
    cx.emit(LinkEvent{LinkEvent::CursorGone{*who}});
  }
}

void Link::paged(const Page& page, ui::Context<Link>& cx) {
  reported_ = std::max(reported_, page.max_seq);
  cx.emit(LinkEvent{LinkEvent::Paged{page}});
  // A page that reports more but no progress is not followed: it would ask for the same
  // again and again. What has been taken in already past the page is not asked for again.
  if (page.more && page.to_seq > page.since_seq) {
    fetch(std::max(page.to_seq, seq_), cx);
    return;
  }
  // The catch-up is over; an update still waiting past a gap means the server's pages missed
  // some (a lost page), which are asked for once more.
  if (!held_.empty() && !fill_the_gap(cx)) problem(std::string(kFetchFailed), cx);
}

void Link::fetch(std::uint64_t n, ui::Context<Link>& cx) {
  ++fetches_;
  auto reply = cx.update(socket_, [&](phoenix::Socket& socket, ui::Context<phoenix::Socket>&) {
    return socket.push("updates:fetch", Payload(since(n)));
  });
  // Left to run on its own: a link dropped meanwhile makes its end a no-op.
  cx.app()
      .foreground()
      .spawn(fetching(cx.weak_entity(), cx.app().to_async(), std::move(reply)))
      .detach();
}

ui::Task<void> Link::fetching(ui::WeakEntity<Link> self, ui::AsyncApp app,
                              ui::Task<std::expected<Reply, PushError>> reply) {
  const std::expected<Reply, PushError> result = co_await std::move(reply);
  (void)app.update(self, [&result](Link& link, ui::Context<Link>& cx) {
    if (link.fetches_ > 0) --link.fetches_;
    if (!result || result->status != "ok") {
      problem(std::string(kFetchFailed), cx);
      return;
    }
    if (std::optional<Page> page = Page::read(result->response)) {
      link.paged(*page, cx);
    } else {
      problem(std::string(kUnreadablePage), cx);
    }
  });
}

}  // namespace quenna_app::share
