#include "app/exchange.hpp"

#include <algorithm>
#include <utility>

#include "canvas/document.hpp"

namespace quenna_app::exchange {

void Exchange::join(ui::WeakEntity<Shell> shell, ui::WeakEntity<DocumentView> canvas,
                    ui::Context<Exchange>& cx) {
  auto page = canvas.upgrade();
  if (!page) return;
  // The page's edits travel to the other members once the window road is built; until then
  // a change only lets the exchange notice members that have gone.
  ui::Subscription subscription = cx.subscribe<quenna_canvas::document::ViewEvent>(
      *page,
      [](Exchange& self, const ui::Entity<DocumentView>&, const quenna_canvas::document::ViewEvent&,
         ui::Context<Exchange>& inner) { self.forget_the_closed(inner.app()); });
  Member member{std::move(shell), std::move(canvas), std::move(subscription)};
  auto same = std::ranges::find_if(
      members_, [&](const Member& m) { return m.shell.entity_id() == member.shell.entity_id(); });
  if (same != members_.end()) {
    *same = std::move(member);
  } else {
    members_.push_back(std::move(member));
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
