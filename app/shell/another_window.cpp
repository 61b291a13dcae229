/*
 * Builds a second window from the current one. The history is brought up to date, the engine
 * document is exported as a snapshot, and a new session is made from that snapshot. Copies of the
 * document and the history then go with the session into the shell built for the new window. If
 * either the session or the window cannot be made, the current window reports it and the operation
 * ends there.
 */
#include "app/shell/another_window.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/document.hpp"
#include "app/exchange.hpp"
#include "app/shell.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna_app::shell {

namespace another_window {

std::expected<quenna::session::Session, std::string> session_at(
    std::span<const std::uint8_t> snapshot,
    const std::optional<quenna::collaboration::version::Version>& version, std::size_t caret) {
  auto made = quenna::session::Session::from_snapshot_at(snapshot, version, caret, std::nullopt);
  if (!made) return std::unexpected(fmt::format("{}: {}", kCouldNotOpen, made.error().message()));
  return std::move(*made);
}

std::expected<quenna::session::Session, std::string> session_beside(
    const quenna::session::Session& session) {
  const std::shared_ptr<quenna::collaboration::EngineDoc>& doc = session.peer.doc();
  auto snapshot =
      doc->export_(zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  if (!snapshot) return std::unexpected(std::string(kCouldNotOpen));
  // The latest state needs no version: the new peer imports it as it stands.
  std::optional<quenna::collaboration::version::Version> version;
  // A detached engine document stands at a past version, while the snapshot is a full one. Without
  // these frontiers the new window would show the latest text beside a window showing an older
  // one.
  if (doc->is_detached()) version = quenna::collaboration::version::Version{doc->state_frontiers()};
  return session_at(*snapshot, version, session.cursor_offset());
}

}  // namespace another_window

void Shell::another_window(ui::Window&, ui::Context<Shell>& cx) {
  // Steps the session still holds must reach `history` before it is cloned below, or the new
  // window would start without them.
  record(cx);
  std::expected<quenna::session::Session, std::string> session =
      another_window::session_beside(cx.read(canvas).session);
  if (!session) {
    subscriptions::report(*this, std::move(session.error()), cx);
    return;
  }
  // A copy shares the cell of a resumed peer, which the first session has emptied already.
  document::OpenDocument copied = document;
  quenna::checkpoint::History copied_history = history.clone();
  const ui::Entity<exchange::Exchange> shared = exchange;
  const SharedSpelling shared_spelling = spelling;
  const bool run_scripted = scripted;
  // The callback moves the session and the copies out of these locals, so it can serve one call
  // only.
  std::optional<window::Open> opened =
      window::open(cx.app(), run_scripted, [&](ui::Window& w, ui::App& a) {
        return Shell::over(std::move(copied), std::move(*session), std::move(copied_history),
                           shared, std::nullopt, run_scripted, shared_spelling, w, a);
      });
  if (!opened) {
    subscriptions::report(*this, std::string(another_window::kCouldNotOpen), cx);
    return;
  }
  // Both failures return above, so an earlier message is cleared only once a window has opened.
  message.reset();
  cx.notify();
}

}  // namespace quenna_app::shell
