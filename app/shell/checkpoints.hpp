#pragma once

// A window's checkpoint history as it follows the writer: the session's steps are recorded
// into the shell's `History`; checkpoints are marked on save, on close, when a new document is
// first shown and after the writer pauses; the history map is handed the history; and a copy
// of it goes to the other windows that show the same document.
//
// The `Shell` operations are declared with the shell (app/shell.hpp: `record`, `mark`,
// `share_the_history`, `give_the_graph_the_history`, `give_the_graph_a_quenna`,
// `begin_on_a_checkpoint`, `restart_the_pause`) and defined in checkpoints.cpp.
//
// The pause: each change of the page's document restarts one task per window (a new task
// cancels the old one) that waits the shell's `pause_length` (30 s), then marks a checkpoint
// and writes the document quietly when that flagged a step or the window is still edited, so
// an unchanged file is not rewritten after a save, yet a failed write is tried again. A window
// gone by then does nothing.
//
// The hand-over: deferred to the end of the current update, holding the shell weakly; only
// with two live windows or more on the exchange. The receivers absorb the copy, give their
// map the history and repaint; they never pass it on, so nothing echoes.
//
// Runs on the UI thread.

#include "ui/app.hpp"
#include "ui/executor.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::shell::checkpoints {

// The pause task of a shell: waits `length` on the application's timer, then, when the shell
// and its window are still there, marks and writes as described above.
ui::Task<void> pause_then_checkpoint(ui::WeakEntity<Shell> shell, ui::AsyncApp app,
                                     ui::Duration length);

}  // namespace quenna_app::shell::checkpoints
