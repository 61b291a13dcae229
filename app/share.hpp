#pragma once

// Sharing a document through a sync server: share ids, the share global and the share link.
//
// Share ids: the name under which a document is shared through the sync server. The
// canonical text is "qzn_" followed by the 26 characters of a ULID in Crockford base 32,
// written in lower case (30 characters in all). An id is a bearer capability: whoever holds
// it can read and write the shared document, so a fresh one draws its random bits from the
// system's generator, never from a fixed clock.
//
// The link (`Link`) is the client side of one shared document. It owns a channel socket
// joined to the topic "quenna:" + share id and turns what the server sends there into
// `LinkEvent`s for the window's exchange; upward it keeps the document's own engine updates
// in a queue and pushes them one at a time, in order, each under its own ULID, until the
// server has accepted each. The channel's events:
//
//   up    "phx_join"              {"since_seq": n}  (the socket's, at every connection)
//   up    "update:push:" + ULID   the queued update's bytes, binary; the ULID upper case
//   up    "updates:fetch"         {"since_seq": n}; the reply carries a page
//   up    "cursor"                the writer's caret as anchor bytes (sent by the exchange)
//   down  "update:" + n           engine update bytes, binary; n decimal, "+" allowed,
//                                 64 bits at most
//   down  "cursor:" + who         a collaborator's caret, binary; who is not empty
//   down  "cursor_gone"           {"sender": who}
//
// A page (the join's and a fetch's reply) is the object {"max_seq", "since_seq", "to_seq"
// (non-negative integers), "more" (boolean)}; a refusal's response may carry "reason" (text).
//
// The link is an entity: its state changes only in its updates on the UI thread, and its
// flush and fetch tasks run on the foreground executor and only wait.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/phoenix.hpp"
#include "app/phoenix/protocol.hpp"
#include "core/json.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "zorl-common/bytes.hpp"

namespace quenna_app::share {

class ShareId {
 public:
  // "qzn_" + the text of `id` in lower case.
  static ShareId of(const quenna::Ulid& id);
  // A new id: the present millisecond time and 80 bits from the system's random generator,
  // whatever clock the thread holds.
  static ShareId fresh();
  // Reads an id as a writer may paste it. White space (Unicode) around it is dropped and
  // ASCII letters are taken in lower case. A text that begins with "qzn_" must be exactly a
  // canonical id once lower-cased, and is read no other way; any other text, its "-"
  // removed, must be 32 hexadecimal digits (a UUID's 128 bits, with or without dashes), read
  // as the ULID of those bits. None otherwise.
  static std::optional<ShareId> parse(std::string_view text);

  // The canonical text.
  const std::string& text() const { return text_; }

  friend bool operator==(const ShareId&, const ShareId&) = default;

 private:
  explicit ShareId(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// The sync server a run without --server shares through: a development server on this
// machine, over an unencrypted websocket.
inline constexpr std::string_view kDevelopmentServer =
    "ws://localhost:4000/quenna/websocket?vsn=2.0.0";

// The share global: where links connect and how. Start-up installs it in every run.
struct Vindle {
  // The sync server's websocket URL.
  std::string url;
  std::shared_ptr<phoenix::transport::Connector> connector;
};

// The server's report of one catch-up step.
struct Page {
  std::uint64_t max_seq = 0;    // the highest update number the server holds
  std::uint64_t since_seq = 0;  // the number the step started after
  std::uint64_t to_seq = 0;     // the last number the step covered
  bool more = false;            // the server has more after `to_seq`

  // A page from a reply's response: an object whose "max_seq", "since_seq" and "to_seq" are
  // non-negative integers and whose "more" is a boolean, other members ignored; else none.
  static std::optional<Page> read(const phoenix::protocol::Payload& response);
  friend bool operator==(const Page&, const Page&) = default;
};

// What the link tells the exchange.
struct LinkEvent {
  // A server update with its sequence number.
  struct Update {
    zorl_common::Bytes bytes;
    std::uint64_t seq = 0;
  };
  struct Paged {
    Page page;
  };
  // A collaborator's caret: its name as the server gave it, and anchor bytes.
  struct RemoteCursor {
    std::string who;
    zorl_common::Bytes bytes;
  };
  struct CursorGone {
    std::string who;
  };
  // Something went wrong; the text is for the writer.
  struct Problem {
    std::string text;
  };
  std::variant<Update, Paged, RemoteCursor, CursorGone, Problem> value;
};

// An edit not yet accepted by the server.
struct Waiting {
  quenna::Ulid id;  // given when it was queued; the same at every push of it
  zorl_common::Bytes bytes;
};

// {"since_seq": n}.
quenna::json::Value since(std::uint64_t n);
// A refusal's reason: the response's "reason" text (even empty) without its control characters
// and cut to 200 characters, else "for no reason it gave".
std::string reason(const phoenix::protocol::Payload& response);

// The texts of the problems the link reports.
inline constexpr std::string_view kUnreadablePage =
    "the server described the quenna in a way this app cannot read";
inline constexpr std::string_view kFetchFailed = "the rest of the quenna could not be fetched";

class Link {
 public:
  // Opens the link for `id`: a socket to the share global's server (a loopback development
  // server through a new websocket connector when none is installed) on "quenna:" + id,
  // joining with `since(0)`; it starts connecting at once.
  static ui::Entity<Link> open(const ShareId& id, ui::App& app);

  // Queues `bytes` under a new ULID, notifies, and flushes.
  void send(zorl_common::Bytes bytes, ui::Context<Link>& cx);
  // Starts the flush task unless one runs, nothing waits or the socket is not joined. The
  // task pushes the front edit, waits for the reply, and on "ok" drops it and goes on with
  // the next. A refusal is reported as a problem and ends the task; a push that got no reply
  // ends it silently. Either way the edit stays first and goes again, under the same ULID,
  // at the next flush.
  void flush(ui::Context<Link>& cx);
  // The exchange has taken in every update up to `seq`: a number above `seq` becomes it, and
  // later joins ask only for what follows.
  void applied(std::uint64_t seq, ui::Context<Link>& cx);
  // One event of the socket.
  void heard(const phoenix::SocketEvent& event, ui::Context<Link>& cx);
  // Reports `page`; fetches what follows when it says there is more and it made progress.
  void paged(const Page& page, ui::Context<Link>& cx);
  // Asks for the updates after `n`.
  void fetch(std::uint64_t n, ui::Context<Link>& cx);

  // The share id the link was opened with.
  const std::string& id() const { return id_; }
  // The edits not yet accepted, oldest first.
  const std::deque<Waiting>& waiting() const { return waiting_; }
  const ui::Entity<phoenix::Socket>& socket() const { return socket_; }
  // The highest update number the exchange has taken in; 0 at opening.
  std::uint64_t seq() const { return seq_; }
  // A flush task is running.
  bool in_flight() const { return in_flight_; }

 private:
  // The flush task and the fetch task.
  static ui::Task<void> flushing(ui::WeakEntity<Link> self, ui::AsyncApp app);
  static ui::Task<void> fetching(
      ui::WeakEntity<Link> self, ui::AsyncApp app,
      ui::Task<std::expected<phoenix::protocol::Reply, phoenix::PushError>> reply);

  std::string id_;
  std::deque<Waiting> waiting_;
  ui::TaskHandle flushing_;
  ui::Entity<phoenix::Socket> socket_;
  std::uint64_t seq_ = 0;
  ui::Subscription subscription_;
  bool in_flight_ = false;
};

}  // namespace quenna_app::share
