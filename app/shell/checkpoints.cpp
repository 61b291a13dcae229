/*
 * Moves the session's steps into the shell's history, flags checkpoints there, and passes the
 * result to the history map and to the other windows on the exchange. `record` is the base step:
 * marking and refilling the map with a quenna both run it first, and it also asks for a hand-over
 * to the other windows. Those requests collapse into one deferred copy through `share_deferred`.
 * The pause task comes in from the side, marking and writing once the writer has stopped.
 */
#include "app/shell/checkpoints.hpp"

#include <utility>
#include <vector>

#include "app/shell.hpp"
#include "canvas/document.hpp"
#include "core/history.hpp"
#include "core/history/tree.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell::checkpoints {

// The parameters are taken by value because the coroutine outlives its caller's scope: they must
// still be there after the wait. The weak handle keeps a closed shell from being held alive
// meanwhile.
ui::Task<void> pause_then_checkpoint(ui::WeakEntity<Shell> shell, ui::AsyncApp app,
                                     ui::Duration length) {
  co_await app.timer(length);
  (void)app.update(shell, [](Shell& s, ui::Context<Shell>& cx) {
    ui::Window* window = ui::find_window(cx.app(), s.window);
    if (!window) return;
    // Marking stands apart from the test so that it runs whether or not the window is edited, and
    // before the write.
    bool flagged = s.mark(cx).has_value();
    if (flagged || s.edited) s.write_without_asking(*window, cx);
  });
}

}  // namespace quenna_app::shell::checkpoints

namespace quenna_app::shell {

void Shell::record(ui::Context<Shell>& cx) {
  cx.update(canvas,
            [&](DocumentView& view, ui::Context<DocumentView>&) { view.session.record(history); });
  share_the_history(exchange, cx);
}

std::optional<quenna::checkpoint::Step> Shell::mark(ui::Context<Shell>& cx) {
  record(cx);
  std::optional<quenna::checkpoint::Step> flagged =
      quenna::history::mark(cx.read(canvas).session.peer, history);
  if (!flagged) return std::nullopt;
  // When `record` has already scheduled a hand-over, this call returns at the flag. The copy is
  // made later, so it still carries the new checkpoint.
  share_the_history(exchange, cx);
  give_the_graph_the_history(cx);
  cx.notify();
  return flagged;
}

void Shell::begin_on_a_checkpoint(ui::Window&, ui::Context<Shell>& cx) {
  if (document.path || document.history) return;
  mark(cx);
}

void Shell::share_the_history(const ui::Entity<exchange::Exchange>& with, ui::Context<Shell>& cx) {
  if (cx.read(with).windows().size() < 2) return;
  // One hand-over per update is enough: it copies the history as it stands when it runs.
  if (share_deferred) return;
  share_deferred = true;
  ui::WeakEntity<Shell> self = cx.weak_entity();
  ui::Entity<exchange::Exchange> target = with;
  cx.defer([self, target](ui::App& app) {
    std::optional<ui::Entity<Shell>> sender = self.upgrade();
    if (!sender) return;
    quenna::checkpoint::History copy = sender->update(app, [](Shell& s, ui::Context<Shell>&) {
      // Cleared in the same update that takes the copy, so any change after it can schedule a
      // hand-over of its own.
      s.share_deferred = false;
      return s.history.clone();
    });
    std::vector<ui::Entity<Shell>> windows =
        target.update(app, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>&) {
          e.forget_the_closed(app);
          return e.windows();
        });
    for (const ui::Entity<Shell>& other : windows) {
      if (other.entity_id() == sender->entity_id()) continue;
      other.update(app, [&](Shell& s, ui::Context<Shell>& ocx) {
        s.history.absorb(copy);
        s.give_the_graph_the_history(ocx);
        ocx.notify();
      });
    }
  });
}

// Does not record first: a receiving window calls this after absorbing, and `record` would start a
// hand-over back to the sender.
void Shell::give_the_graph_the_history(ui::Context<Shell>& cx) {
  quenna::history::tree::Source source = quenna::history::tree::build_history_tree(history);
  cx.update(history_pane,
            [&](history_pane::HistoryPane& pane, ui::Context<history_pane::HistoryPane>& pc) {
              pane.show(std::move(source), false, pc);
            });
}

void Shell::give_the_graph_a_quenna(ui::Context<Shell>& cx) {
  record(cx);
  quenna::history::tree::Source source = quenna::history::tree::build_history_tree(history);
  cx.update(history_pane,
            [&](history_pane::HistoryPane& pane, ui::Context<history_pane::HistoryPane>& pc) {
              pane.show(std::move(source), true, pc);
            });
}

void Shell::restart_the_pause(ui::Context<Shell>& cx) {
  // Assigning drops the previous task, so the wait counts from the last change: with a length of
  // 30 s and changes at 0 s and 20 s, the checkpoint comes at 50 s, not 30 s.
  pause = cx.app().foreground().spawn(
      checkpoints::pause_then_checkpoint(cx.weak_entity(), cx.app().to_async(), pause_length));
}

}  // namespace quenna_app::shell
