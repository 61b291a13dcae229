#pragma once

// The exchange: the channel through which the windows that show one document keep their
// engine documents equal, and through which the document reaches a sync server while it is
// shared. Every window (`Shell`) holds a handle to one exchange; the first window of a
// document gets a fresh one, and a window opened on the same document from another joins
// that one's. Each window keeps its own page, session and engine document: the exchange
// never shares engine state between them.
//
// It keeps the membership (which windows, with which pages, are on the document; a member
// leaves lazily, when its window or page is found gone) and runs the window road: when a
// member's page changes, every other member is sent the changes it lacks.
//
// While the document is shared through a link (`Shared`), the same change goes up to the
// server once the server is known to hold the document (`carry_up`), and the writer's caret
// goes with it; the link's events come back in: server updates taken into every page (the
// server road), collaborators' carets shown in every page, page reports and problems kept
// for the status line.
//
// An entity of the UI toolkit; every operation runs on the UI thread in an update of it.

#include <optional>
#include <string>
#include <vector>

#include "app/share.hpp"
#include "core/cursor.hpp"
#include "ui/app.hpp"
#include "zorl-internal/version.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::exchange {

using quenna_app::shell::Shell;
using quenna_canvas::document::DocumentView;

// One window on the document.
struct Member {
  // The window; a member is keyed by this handle's entity id.
  ui::WeakEntity<Shell> shell;
  // The window's page.
  ui::WeakEntity<DocumentView> canvas;
  // The exchange's subscription to the page's events; dropped with the member.
  ui::Subscription subscription;
};

// The document's sharing through a link.
struct Shared {
  // The last caret sent as a cursor; none while the link is new.
  std::optional<quenna::cursor::Cursor> caret_sent;
  // The last page report of the link; none while the link is new.
  std::optional<share::Page> page;
  ui::Entity<share::Link> link;
  // The version of the document the server is known to hold; none until the server has sent
  // the document (a window that follows a share). Nothing goes up while it is none.
  std::optional<zorl_internal::version::VersionVector> on_server;
  // The exchange's subscription to the link's events, and its watch of the link and its
  // socket, whose changes show on the status line.
  ui::Subscription subscription;
  ui::Subscription link_watch;
  ui::Subscription socket_watch;
  // The last problem reported; shown on the status line until the next page report.
  std::optional<std::string> problem;
};

// The most collaborators' carets a page holds, and the longest name (bytes) a server may give
// one: a server names them, and must not grow every page's list without bound.
inline constexpr std::size_t kMostRemoteCarets = 64;
inline constexpr std::size_t kLongestCollaboratorName = 64;

class Exchange {
 public:
  // Makes `shell`'s page `canvas` a member: subscribes to the page's events and replaces
  // the member of the same shell in its place (dropping its old subscription), or appends.
  // A page already gone joins nothing.
  void join(ui::WeakEntity<Shell> shell, ui::WeakEntity<DocumentView> canvas,
            ui::Context<Exchange>& cx);
  // The window road, run when member page `changed` emits Changed: every other live member
  // whose engine document lacks some of `changed`'s changes takes in an export of them (from
  // its own version vector). A member on the same history path as the sender is moved to the
  // sender's state; any other keeps showing its own. Failures are printed, never retried: the
  // next change exports again from the receiver's version.
  void pass_on(const ui::Entity<DocumentView>& changed, ui::Context<Exchange>& cx);
  // A member page's caret moved, or its document changed: when shared and the caret is not
  // the one sent last, it goes to the server as a cursor (anchored to the character before
  // it). Nothing when it cannot be anchored.
  void send_the_caret(const ui::Entity<DocumentView>& changed, ui::Context<Exchange>& cx);
  // Sends the changes of member page `canvas` that the server lacks to the link. Nothing when
  // not shared, while the server's copy is unknown, or when it holds them all.
  void carry_up(ui::EntityId canvas, ui::Context<Exchange>& cx);

  // Makes the document shared through `link`, the server known to hold `on_server` (none
  // when following a share); replaces any earlier sharing.
  void link_to(ui::Entity<share::Link> link,
               std::optional<zorl_internal::version::VersionVector> on_server,
               ui::Context<Exchange>& cx);
  // Shares the document through a newly opened `link`: the first live page's snapshot is the
  // server's first copy. Nothing without a live page.
  void share_start(ui::Entity<share::Link> link, ui::Context<Exchange>& cx);
  // One event of link `from`; events of any link but the present one are ignored.
  void heard(const ui::Entity<share::Link>& from, const share::LinkEvent& event,
             ui::Context<Exchange>& cx);
  // Prints "quenna: " + `message` to standard error; while shared, keeps it as the problem
  // the status line shows. Repaints.
  void report(std::string message, ui::Context<Exchange>& cx);

  // Removes every member whose shell or page is gone; their subscriptions end.
  void forget_the_closed(ui::App& app);
  // The members' shells that are still alive, in member order.
  std::vector<ui::Entity<Shell>> windows() const;
  // The members' pages that are still alive, in member order.
  std::vector<ui::Entity<DocumentView>> canvases() const;
  // The sharing status text while the document is shared: "shared as {id} · {socket state}",
  // then " · waiting for the quenna" while the server's copy is unknown, the edits waiting to
  // go up (" · 1 edit waiting to go up", " · {n} edits waiting to go up") and " · {problem}".
  // None when not shared.
  std::optional<std::string> sharing(const ui::App& app) const;

  const std::vector<Member>& members() const { return members_; }
  const std::optional<Shared>& shared() const { return shared_; }

 private:
  // The server road: the server update after the link's last applied one, taken into every
  // live page.
  void take_from_the_server(const share::LinkEvent::Update& update, ui::Context<Exchange>& cx);
  // A collaborator's caret shown in every live page, or taken away.
  void show_remote_caret(const share::LinkEvent::RemoteCursor& cursor, ui::Context<Exchange>& cx);
  void remove_remote_caret(const std::string& who, ui::Context<Exchange>& cx);
  // Asks this exchange's observers and every live member window to repaint.
  void repaint(ui::Context<Exchange>& cx);

  std::optional<Shared> shared_;
  std::vector<Member> members_;
};

}  // namespace quenna_app::exchange
