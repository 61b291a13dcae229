#include "app/exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "app/shell.hpp"
#include "canvas/document.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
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
        if (event == quenna_canvas::document::ViewEvent::Changed) self.pass_on(changed, inner);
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
      const quenna::session::SessionError error{quenna::collaboration::CollaborationError{
          quenna::collaboration::CollaborationError::Encode{std::move(bytes.error())}}};
      std::fputs(
          fmt::format("quenna: could not send an edit to another window: {}\n", error.message())
              .c_str(),
          stderr);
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
