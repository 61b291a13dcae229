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
//                                 64 bits at most; the server numbers its updates 1, 2, 3, …
//   down  "cursor:" + who         a collaborator's caret, binary; who is not empty
//   down  "cursor_gone"           {"sender": who}
//
// A page (the join's and a fetch's reply) is the object {"max_seq", "since_seq", "to_seq"
// (non-negative integers), "more" (boolean)}; a refusal's response may carry "reason" (text).
//
// Updates are handed on in sequence: only the one after the last applied number goes to the
// exchange, so a document never misses one that a later number was sent past. A live update
// that comes ahead of its turn (during a paged catch-up, or after one the server lost) waits
// in the link while the numbers before it are fetched; one numbered far past anything the
// server has reported is refused, and the link joins again from what it has.
//
// The link is an entity: its state changes only in its updates on the UI thread, and its
// flush and fetch tasks run on the foreground executor and only wait.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/btree_map.h"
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
inline constexpr std::string_view kFarAhead =
    "the server sent an update numbered far past the rest of the quenna; joining again";

// How far past the highest number the server has reported (in a page) or the last applied one
// an update may be numbered: live updates run ahead of a page, but not by this many.
inline constexpr std::uint64_t kFarthestAhead = 1024;
// The most updates that wait for the numbers before them; later ones are left for the fetch.
inline constexpr std::size_t kMostHeld = 1024;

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
  // The exchange has taken in update `seq`. Only the number after the last applied one counts:
  // it becomes `seq`, later joins ask only for what follows it, and an update waiting for it
  // goes to the exchange next.
  void applied(std::uint64_t seq, ui::Context<Link>& cx);
  // One event of the socket.
  void heard(const phoenix::SocketEvent& event, ui::Context<Link>& cx);
  // Reports `page`; fetches what follows when it says there is more and it made progress.
  // At the end of a catch-up, updates still waiting past a gap have the gap fetched once more.
  void paged(const Page& page, ui::Context<Link>& cx);
  // Asks for the updates after `n`.
  void fetch(std::uint64_t n, ui::Context<Link>& cx);

  // The share id the link was opened with.
  const std::string& id() const { return id_; }
  // The edits not yet accepted, oldest first.
  const std::deque<Waiting>& waiting() const { return waiting_; }
  const ui::Entity<phoenix::Socket>& socket() const { return socket_; }
  // The last update number the exchange has taken in, every one before it taken in too; 0 at
  // opening.
  std::uint64_t seq() const { return seq_; }
  // The numbers of the updates that wait for ones before them, lowest first.
  std::vector<std::uint64_t> held() const;
  // A flush task is running.
  bool in_flight() const { return in_flight_; }

 private:
  // The flush task and the fetch task.
  static ui::Task<void> flushing(ui::WeakEntity<Link> self, ui::AsyncApp app);
  static ui::Task<void> fetching(
      ui::WeakEntity<Link> self, ui::AsyncApp app,
      ui::Task<std::expected<phoenix::protocol::Reply, phoenix::PushError>> reply);
  // An update numbered `n` came from the server.
  void arrived(std::uint64_t n, const zorl_common::Bytes& bytes, ui::Context<Link>& cx);
  // Asks for what follows `seq_`, for updates that wait past a gap. Not while a fetch is out
  // (its pages go on), nor while not joined (the next join asks from `seq_`); false when the
  // server was asked from `seq_` already since the join and did not fill the gap.
  bool fill_the_gap(ui::Context<Link>& cx);

  std::string id_;
  std::deque<Waiting> waiting_;
  ui::TaskHandle flushing_;
  ui::Entity<phoenix::Socket> socket_;
  std::uint64_t seq_ = 0;
  // The highest `max_seq` a page has reported.
  std::uint64_t reported_ = 0;
  // Updates past `seq_` + 1, by number, until the ones before them are taken in.
  absl::btree_map<std::uint64_t, zorl_common::Bytes> held_;
  // Fetches whose replies have not come.
  std::size_t fetches_ = 0;
  // The number the last fetch for a gap asked after, since the last join.
  std::optional<std::uint64_t> refilled_from_;
  ui::Subscription subscription_;
  bool in_flight_ = false;
};

}  // namespace quenna_app::share
