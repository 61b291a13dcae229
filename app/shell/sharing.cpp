#include "app/shell/sharing.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/document.hpp"
#include "app/exchange.hpp"
#include "app/share.hpp"
#include "app/shell.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/telemetry/counting.hpp"
#include "core/session.hpp"
#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"

namespace quenna_app::shell {

using telemetry::counting::UsageEvent;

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
  show_session(document::OpenDocument::empty_numbered(1), quenna::session::Session::joining(),
               window, cx);
  ui::Entity<share::Link> link = share::Link::open(id, cx.app());
  cx.update(exchange, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>& ecx) {
    e.link_to(std::move(link), std::nullopt, ecx);
  });
}

}  // namespace quenna_app::shell
