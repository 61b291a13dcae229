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
// An entity of the UI toolkit; every operation runs on the UI thread in an update of it.

#include <optional>
#include <string>
#include <vector>

#include "ui/app.hpp"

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
  // Removes every member whose shell or page is gone; their subscriptions end.
  void forget_the_closed(ui::App& app);
  // The members' shells that are still alive, in member order.
  std::vector<ui::Entity<Shell>> windows() const;
  // The members' pages that are still alive, in member order.
  std::vector<ui::Entity<DocumentView>> canvases() const;
  // The sharing status text while the document is shared; none otherwise.
  std::optional<std::string> sharing() const { return std::nullopt; }

  const std::vector<Member>& members() const { return members_; }

 private:
  std::vector<Member> members_;
};

}  // namespace quenna_app::exchange
