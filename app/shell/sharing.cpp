#include "app/shell/sharing.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/document.hpp"
#include "app/exchange.hpp"
#include "app/share.hpp"
#include "app/shell.hpp"
#include "app/shell/opening.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/telemetry/counting.hpp"
#include "app/window.hpp"
#include "core/session.hpp"
#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"

namespace quenna_app::shell {

using telemetry::counting::UsageEvent;

namespace {

// Has `exchange` follow the share `id` over a new link.
void link_to_the_share(const ui::Entity<exchange::Exchange>& exchange, const share::ShareId& id,
                       ui::App& app) {
  ui::Entity<share::Link> link = share::Link::open(id, app);
  exchange.update(app, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>& ecx) {
    e.link_to(std::move(link), std::nullopt, ecx);
  });
}

// Opens a window of its own on a new numbered empty document that follows the share `id`;
// reports to the asking shell when no window opens.
void follow_in_a_new_window(const share::ShareId& id, bool scripted, ui::Context<Shell>& cx) {
  ui::WeakEntity<Shell> asking = cx.weak_entity();
  cx.defer([asking, id, scripted](ui::App& app) {
    document::OpenDocument fresh =
        document::OpenDocument::empty_numbered(opening::number_for_a_new_quenna(app));
    auto opened = window::open(app, scripted, [&](ui::Window& w, ui::App& a) {
      const Spelling* spelling = a.try_global<Spelling>();
      ui::Entity<exchange::Exchange> following = a.new_entity(exchange::Exchange{});
      ui::Entity<Shell> made = Shell::over(
          std::move(fresh), quenna::session::Session::joining(),
          quenna::checkpoint::History::make_default(), following, std::nullopt, scripted,
          spelling ? spelling->checker : nullptr, w, a);
      link_to_the_share(following, id, a);
      return made;
    });
    if (opened) return;
    if (std::optional<ui::Entity<Shell>> shell = asking.upgrade()) {
      shell->update(app, [](Shell& s, ui::Context<Shell>& scx) {
        subscriptions::report(s, "could not open a window for the shared quenna", scx);
      });
    }
  });
}

}  // namespace

void Shell::open_shared(ui::Window& window, ui::Context<Shell>& cx) {
  std::optional<share::ShareId> id;
  if (ui::Platform* board = ui::kit::platform(cx.app())) {
    if (std::optional<ui::ClipboardItem> item = board->read_from_clipboard()) {
      if (!item->entries.empty()) id = share::ShareId::parse(item->text());
    }
  }
  if (!id) {
    subscriptions::report(*this, std::string(sharing::kNoIdToOpen), cx);
    return;
  }
  follow(*id, window, cx);
  telemetry::counting::count(cx.app(), UsageEvent::DocumentOpenedShared);
}

void Shell::share(ui::Window& window, ui::Context<Shell>& cx) {
  // The id is all a reader needs to reach the document: its random bits come from the
  // system's generator, never from a clock a test or a scripted run may have fixed.
  share_as(share::ShareId::fresh(), window, cx);
  telemetry::counting::count(cx.app(), UsageEvent::DocumentShared);
}

void Shell::share_as(const share::ShareId& id, ui::Window&, ui::Context<Shell>& cx) {
  ui::Entity<share::Link> link = share::Link::open(id, cx.app());
  // The snapshot goes up as the server's first copy, so later edits have a version to go up
  // from; attaching the link alone would leave that unknown and send nothing ever.
  cx.update(exchange, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>& ecx) {
    e.share_start(std::move(link), ecx);
  });
  if (ui::Platform* board = ui::kit::platform(cx.app())) {
    board->write_to_clipboard(ui::ClipboardItem{{ui::ClipboardEntry{id.text(), {}}}});
  }
  message = std::string(sharing::kIdOnTheClipboard);
  cx.notify();
}

void Shell::follow(const share::ShareId& id, ui::Window& window, ui::Context<Shell>& cx) {
  // Only an untouched window gives way to the share, as opening a file does: a document with
  // a file, edits of its own or a share of its own stays, and the share opens in a new window.
  if (edited || document.path || cx.read(exchange).shared()) {
    follow_in_a_new_window(id, scripted, cx);
    return;
  }
  show_session(document::OpenDocument::empty_numbered(1), quenna::session::Session::joining(),
               window, cx);
  link_to_the_share(exchange, id, cx.app());
}

}  // namespace quenna_app::shell
