#include "app/exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/phoenix.hpp"
#include "app/shell.hpp"
#include "canvas/document.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/text.hpp"
#include "core/collaboration/version.hpp"
#include "core/session.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna_app::exchange {

void Exchange::join(ui::WeakEntity<Shell> shell, ui::WeakEntity<DocumentView> canvas,
                    ui::Context<Exchange>& cx) {
  auto page = canvas.upgrade();
  if (!page) return;
  // Events arrive after the update that emitted them, so a receiver's own Changed, emitted
  // while it took an edit in, runs its road only once the sender's has finished: by then the
  // two hold the same changes, and nothing goes back.
  ui::Subscription subscription = cx.subscribe<quenna_canvas::document::ViewEvent>(
      *page, [](Exchange& self, const ui::Entity<DocumentView>& changed,
                const quenna_canvas::document::ViewEvent& event, ui::Context<Exchange>& inner) {
        if (event == quenna_canvas::document::ViewEvent::Changed) {
          self.pass_on(changed, inner);
        } else {
          self.send_the_caret(changed, inner);
        }
      });
  Member member{std::move(shell), std::move(canvas), std::move(subscription)};
  auto same = std::ranges::find_if(
      members_, [&](const Member& m) { return m.shell.entity_id() == member.shell.entity_id(); });
  if (same != members_.end()) {
    *same = std::move(member);
  } else {
    members_.push_back(std::move(member));
  }
}

namespace {

using quenna::collaboration::version::Version;

// A member other than the sender, in member order.
struct Receiver {
  ui::Entity<DocumentView> canvas;
  std::optional<ui::Entity<Shell>> shell;
};

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// The session error an engine export failure is reported as.
quenna::session::SessionError export_error(zorl_common::ZorlEncodeError error) {
  return quenna::session::SessionError{quenna::collaboration::CollaborationError{
      quenna::collaboration::CollaborationError::Encode{std::move(error)}}};
}

// A collaborator's name a page may hold: not too long, no control characters.
bool fit_to_show(std::string_view who) {
  if (who.size() > kLongestCollaboratorName) return false;
  return std::ranges::none_of(who, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

void Exchange::pass_on(const ui::Entity<DocumentView>& changed, ui::Context<Exchange>& cx) {
  forget_the_closed(cx.app());
  const std::shared_ptr<quenna::collaboration::EngineDoc> sender =
      cx.read(changed).session.peer.doc();
  const zorl_internal::version::VersionVector sent = sender->oplog_vv();
  const Version sender_at{sender->state_frontiers()};

  std::optional<quenna::checkpoint::PathId> path;
  std::vector<Receiver> receivers;
  for (const Member& m : members_) {
    std::optional<ui::Entity<DocumentView>> canvas = m.canvas.upgrade();
    if (!canvas) continue;
    std::optional<ui::Entity<Shell>> shell = m.shell.upgrade();
    if (canvas->entity_id() == changed.entity_id()) {
      if (shell) path = cx.read(*shell).history.on;
      continue;
    }
    receivers.push_back(Receiver{std::move(*canvas), std::move(shell)});
  }

  for (const Receiver& to : receivers) {
    const zorl_internal::version::VersionVector has = cx.read(to.canvas).session.peer.version();
    const std::partial_ordering order = has.partial_cmp(sent);
    if (order == std::partial_ordering::equivalent || order == std::partial_ordering::greater) {
      continue;
    }
    auto bytes = sender->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Updates{has}});
    if (!bytes) {
      print(fmt::format("quenna: could not send an edit to another window: {}\n",
                        export_error(std::move(bytes.error())).message()));
      continue;
    }
    // Windows on one path stand where the writer stands; a window on another path goes on
    // showing its own, the changes only joining its log. A receiver holding changes the
    // sender lacks (an edit it could not pass on) would hide them at the sender's state: it
    // takes the changes in where it stands, and its own road then brings the sender along.
    const bool same_path = path && to.shell && cx.read(*to.shell).history.on == *path;
    std::optional<Version> stay_at;
    if (!same_path) {
      stay_at = Version{cx.read(to.canvas).session.peer.doc()->state_frontiers()};
    } else if (order == std::partial_ordering::less) {
      stay_at = sender_at;
    }
    cx.update(to.canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
      auto taken = view.session.take_in(*bytes, stay_at);
      if (!taken) {
        std::fputs(fmt::format("quenna: could not take an edit from another window: {}\n",
                               taken.error().message())
                       .c_str(),
                   stderr);
        return;
      }
      view.refresh(vc);
    });
  }
  carry_up(changed.entity_id(), cx);
  send_the_caret(changed, cx);
}

void Exchange::send_the_caret(const ui::Entity<DocumentView>& changed, ui::Context<Exchange>& cx) {
  if (!shared_) return;
  const quenna::session::Session& session = cx.read(changed).session;
  if (!session.caret || shared_->caret_sent == session.caret) return;
  // Tied to the character before it, the caret stays after what its writer typed.
  auto anchor = session.peer.anchor(*session.caret, false);
  if (!anchor) return;
  shared_->caret_sent = session.caret;
  zorl_common::Bytes bytes(anchor->encode());
  cx.update(cx.read(shared_->link).socket(),
            [&](phoenix::Socket& socket, ui::Context<phoenix::Socket>&) {
              socket.cast("cursor", phoenix::protocol::Payload(std::move(bytes)));
            });
}

void Exchange::carry_up(ui::EntityId canvas, ui::Context<Exchange>& cx) {
  if (!shared_ || !shared_->on_server) return;
  std::optional<ui::Entity<DocumentView>> page;
  for (const Member& m : members_) {
    if (m.canvas.entity_id() != canvas) continue;
    page = m.canvas.upgrade();
    break;
  }
  if (!page) return;
  const std::shared_ptr<quenna::collaboration::EngineDoc> doc = cx.read(*page).session.peer.doc();
  zorl_internal::version::VersionVector now = cx.read(*page).session.peer.version();
  const std::partial_ordering order = shared_->on_server->partial_cmp(now);
  if (order == std::partial_ordering::equivalent || order == std::partial_ordering::greater) {
    return;
  }
  auto bytes = doc->export_(zorl_internal::zorl::ExportMode{
      zorl_internal::zorl::ExportMode::Updates{*shared_->on_server}});
  if (!bytes) {
    report("an edit could not be sent to the server: " +
               export_error(std::move(bytes.error())).message(),
           cx);
    return;
  }
  shared_->on_server = std::move(now);
  cx.update(shared_->link, [&](share::Link& link, ui::Context<share::Link>& lc) {
    link.send(zorl_common::Bytes(std::move(*bytes)), lc);
  });
}

void Exchange::link_to(ui::Entity<share::Link> link,
                       std::optional<zorl_internal::version::VersionVector> on_server,
                       ui::Context<Exchange>& cx) {
  Shared shared;
  shared.subscription = cx.subscribe<share::LinkEvent>(
      link, [](Exchange& self, const ui::Entity<share::Link>& from, const share::LinkEvent& event,
               ui::Context<Exchange>& inner) { self.heard(from, event, inner); });
  shared.link_watch = cx.observe(link, [](Exchange& self, const ui::Entity<share::Link>&,
                                          ui::Context<Exchange>& inner) { self.repaint(inner); });
  shared.socket_watch =
      cx.observe(cx.read(link).socket(), [](Exchange& self, const ui::Entity<phoenix::Socket>&,
                                            ui::Context<Exchange>& inner) { self.repaint(inner); });
  shared.link = std::move(link);
  shared.on_server = std::move(on_server);
  // The earlier sharing's collaborators are not this one's, and its link will never say they
  // left: their carets go now.
  if (shared_) {
    forget_the_closed(cx.app());
    for (const ui::Entity<DocumentView>& page : canvases()) {
      cx.update(page, [](DocumentView& view, ui::Context<DocumentView>& vc) {
        if (view.remote_anchors.empty()) return;
        view.remote_anchors.clear();
        vc.notify();
      });
    }
  }
  // The earlier sharing's subscriptions end with it.
  shared_ = std::move(shared);
  repaint(cx);
}

void Exchange::share_start(ui::Entity<share::Link> link, ui::Context<Exchange>& cx) {
  std::vector<ui::Entity<DocumentView>> pages = canvases();
  if (pages.empty()) return;
  const quenna::session::Session& session = cx.read(pages.front()).session;
  zorl_internal::version::VersionVector version = session.peer.version();
  auto snapshot = session.peer.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  link_to(link, std::move(version), cx);
  if (!snapshot) {
    report("an edit could not be sent to the server", cx);
    return;
  }
  cx.update(link, [&](share::Link& l, ui::Context<share::Link>& lc) {
    l.send(zorl_common::Bytes(std::move(*snapshot)), lc);
  });
}

void Exchange::heard(const ui::Entity<share::Link>& from, const share::LinkEvent& event,
                     ui::Context<Exchange>& cx) {
  // A link replaced or dropped may still have events on their way.
  if (!shared_ || shared_->link.entity_id() != from.entity_id()) return;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, share::LinkEvent::Update>) {
          take_from_the_server(e, cx);
        } else if constexpr (std::is_same_v<E, share::LinkEvent::Paged>) {
          shared_->page = e.page;
          shared_->problem.reset();
          repaint(cx);
        } else if constexpr (std::is_same_v<E, share::LinkEvent::RemoteCursor>) {
          show_remote_caret(e, cx);
        } else if constexpr (std::is_same_v<E, share::LinkEvent::CursorGone>) {
          remove_remote_caret(e.who, cx);
        } else {
          report(e.text, cx);
        }
      },
      event.value);
}

void Exchange::take_from_the_server(const share::LinkEvent::Update& update,
                                    ui::Context<Exchange>& cx) {
  // Only the update after the last one taken in: one past a gap waits in the link.
  const std::uint64_t last = cx.read(shared_->link).seq();
  if (update.seq <= last || update.seq - last != 1) return;
  // This document's own unsent changes go up before the server's are mixed in.
  if (std::vector<ui::Entity<DocumentView>> pages = canvases(); !pages.empty()) {
    carry_up(pages.front().entity_id(), cx);
  }
  forget_the_closed(cx.app());
  std::vector<ui::Entity<DocumentView>> pages = canvases();
  bool every_page_took_it = !pages.empty();
  for (const ui::Entity<DocumentView>& page : pages) {
    cx.update(page, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
      auto taken = view.session.take_in(update.bytes.span(), std::nullopt);
      if (!taken) {
        print(fmt::format("quenna: could not take an edit from the server: {}\n",
                          taken.error().message()));
        every_page_took_it = false;
        return;
      }
      view.refresh(vc);
    });
  }
  // Not taken in everywhere, the update counts as not applied: the next join asks for it
  // again, and nothing goes up over a copy the server may not match.
  if (!every_page_took_it || !shared_) return;
  shared_->on_server = cx.read(pages.front()).session.peer.version();
  cx.update(shared_->link,
            [&](share::Link& link, ui::Context<share::Link>& lc) { link.applied(update.seq, lc); });
}

void Exchange::show_remote_caret(const share::LinkEvent::RemoteCursor& cursor,
                                 ui::Context<Exchange>& cx) {
  if (!fit_to_show(cursor.who)) return;
  std::optional<quenna::collaboration::text::TextAnchor> anchor =
      quenna::collaboration::text::TextAnchor::decode(cursor.bytes.span());
  if (!anchor) return;
  forget_the_closed(cx.app());
  for (const ui::Entity<DocumentView>& page : canvases()) {
    cx.update(page, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
      const bool known = view.remote_anchors.contains(cursor.who);
      if (!known && view.remote_anchors.size() >= kMostRemoteCarets) return;
      view.remote_caret(cursor.who, *anchor, vc);
    });
  }
}

void Exchange::remove_remote_caret(const std::string& who, ui::Context<Exchange>& cx) {
  for (const ui::Entity<DocumentView>& page : canvases()) {
    cx.update(page, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
      view.remote_caret_gone(who, vc);
    });
  }
}

void Exchange::report(std::string message, ui::Context<Exchange>& cx) {
  print(fmt::format("quenna: {}\n", message));
  if (shared_) shared_->problem = std::move(message);
  repaint(cx);
}

void Exchange::repaint(ui::Context<Exchange>& cx) {
  cx.notify();
  // The status line is drawn by the windows, which do not watch the exchange.
  for (const Member& m : members_) {
    if (std::optional<ui::Entity<Shell>> shell = m.shell.upgrade()) {
      cx.app().notify(shell->entity_id());
    }
  }
}

std::optional<std::string> Exchange::sharing(const ui::App& app) const {
  if (!shared_) return std::nullopt;
  const share::Link& link = app.read(shared_->link);
  std::string text = fmt::format("shared as {} \u00b7 {}", link.id(),
                                 phoenix::words(app.read(link.socket()).state()));
  if (!shared_->on_server) text += " \u00b7 waiting for the quenna";
  const std::size_t waiting = link.waiting().size();
  if (waiting == 1) {
    text += " \u00b7 1 edit waiting to go up";
  } else if (waiting > 1) {
    text += fmt::format(" \u00b7 {} edits waiting to go up", waiting);
  }
  if (shared_->problem) text += " \u00b7 " + *shared_->problem;
  return text;
}

void Exchange::forget_the_closed(ui::App&) {
  // A handle that no longer upgrades names an entity whose last strong handle is gone, even
  // while its release is still pending.
  std::erase_if(members_,
                [](const Member& m) { return !m.shell.upgrade() || !m.canvas.upgrade(); });
}

std::vector<ui::Entity<Shell>> Exchange::windows() const {
  std::vector<ui::Entity<Shell>> out;
  for (const Member& m : members_) {
    if (auto shell = m.shell.upgrade()) out.push_back(std::move(*shell));
  }
  return out;
}

std::vector<ui::Entity<DocumentView>> Exchange::canvases() const {
  std::vector<ui::Entity<DocumentView>> out;
  for (const Member& m : members_) {
    if (auto canvas = m.canvas.upgrade()) out.push_back(std::move(*canvas));
  }
  return out;
}

}  // namespace quenna_app::exchange
