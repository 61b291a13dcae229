/*
 * Decides whether a window may close, asks the writer when it may not, and carries the closing
 * out. `should_close_for` either agrees at once or puts up the prompt and refuses; the answer
 * arrives later and calls `close` itself. When quitting, `close` starts `close_every_window`
 * again, which takes the next open window, so the sequence moves on only when a window really
 * closes. The `closing` flag ties these together: it settles the decision for its own window and
 * takes that window out of account for the others.
 */
#include "app/shell/closing.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/restart.hpp"
#include "app/shell.hpp"
#include "app/shell/saving.hpp"
#include "app/window.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {

namespace closing {

// `saved` means that the document has a path, not that its changes are on disk: with a path, the
// prompt appears only after a quiet write has failed.
std::string prompt_message(const std::string& name, bool saved) {
  if (saved) return fmt::format("The document \u201c{}\u201d could not be saved.", name);
  return fmt::format("Do you want to keep this new document \u201c{}\u201d?", name);
}

std::string prompt_detail(bool saved) {
  if (saved) {
    return "The file does not hold your latest changes. You can try saving them again, or "
           "delete them. You can\u2019t undo this action.";
  }
  return "You can choose to save your changes, or delete this document immediately. You "
         "can\u2019t undo this action.";
}

void close_every_window(ui::App& app) {
  // Deferred so that the list is read after the current update. `close` queues its own window's
  // closing before it calls this.
  app.defer([](ui::App& a) {
    std::vector<window::Open> open = window::still_open(a);
    if (open.empty()) {
      if (restart::is_restarting(a)) {
        restart::abandon(a);
        (void)a.restart();
      } else {
        a.quit();
      }
      return;
    }
    // One window per pass: with three windows that all agree, three passes close them and a fourth
    // finds none and quits or restarts.
    const window::Open& first = open.front();
    ui::Window* found = ui::find_window(a, first.window);
    if (found == nullptr) return;
    first.shell.update(a, [&](Shell& s, ui::Context<Shell>& cx) {
      if (s.should_close_for(CloseReason::Quitting, *found, cx)) {
        s.close(CloseReason::Quitting, *found, cx);
      }
    });
  });
}

}  // namespace closing

void Shell::close_window(ui::Window& window, ui::Context<Shell>& cx) {
  if (should_close_for(CloseReason::Window, window, cx)) close(CloseReason::Window, window, cx);
}

bool Shell::should_close_for(CloseReason reason, ui::Window& window, ui::Context<Shell>& cx) {
  if (closing) return true;
  const ui::EntityId self = cx.entity_id();
  for (const ui::Entity<Shell>& other : cx.read(exchange).windows()) {
    if (other.entity_id() == self) continue;
    // The document stays open in the other window, so nothing needs saving here. Windows already
    // closing do not count: when two edited windows quit, the first closes freely, and the second,
    // finding the first closing, must save or ask.
    if (!cx.read(other).closing) return true;
  }
  // After a failed write the quiet attempt is skipped and the writer is asked directly.
  if (edited && document.path && !failed_write) {
    (void)mark(cx);
    write_without_asking(window, cx);
    // The quiet write reports through `edited`: still set means that the changes did not reach the
    // file, and the prompt follows.
    if (!edited) return true;
  } else if (!edited) {
    return true;
  }
  ask_before_closing(reason, window, cx);
  return false;
}

void Shell::ask_before_closing(CloseReason reason, ui::Window&, ui::Context<Shell>& cx) {
  const bool saved = document.path.has_value();
  ui::PromptOptions options;
  options.level = ui::PromptLevel::Warning;
  options.message = closing::prompt_message(document.name(), saved);
  options.detail = closing::prompt_detail(saved);
  options.answers = {"Save", "Cancel", "Delete"};
  options.default_answer = closing::kSave;
  options.cancel_answer = closing::kCancel;

  // The prompt can outlast the window, so only a weak shell and a window handle are kept, and both
  // are looked up again when the answer comes.
  ui::WeakEntity<Shell> weak = cx.weak_entity();
  ui::WindowHandle handle = window;
  ui::AsyncApp async = cx.app().to_async();
  panels::ask(cx.app(), handle, options,
              [weak, handle, reason, async](std::optional<std::size_t> answer) {
                if (!answer) return;
                (void)async.update([&](ui::App& app) {
                  app.defer([weak, handle, reason, index = *answer](ui::App& a) {
                    std::optional<ui::Entity<Shell>> shell = weak.upgrade();
                    ui::Window* found = ui::find_window(a, handle);
                    if (!shell || found == nullptr) return;
                    shell->update(a, [&](Shell& s, ui::Context<Shell>& scx) {
                      if (index == closing::kDelete) {
                        s.close(reason, *found, scx);
                        return;
                      }
                      if (index == closing::kSave) {
                        if (!s.document.path) {
                          // The reason goes along because the closing is still pending while the
                          // writer picks a path.
                          s.ask_where_to_save(reason, *found, scx);
                          return;
                        }
                        const std::filesystem::path target = *s.document.path;
                        if (s.save_to(target, *found, scx)) {
                          s.close(reason, *found, scx);
                          return;
                        }
                      }
                      // Cancel and a failed save both arrive here with the window still open. A
                      // restart mark left in place would turn a later quit into a restart.
                      if (reason == CloseReason::Quitting) restart::abandon(scx.app());
                    });
                  });
                });
              });
}

void Shell::close(CloseReason reason, ui::Window&, ui::Context<Shell>& cx) {
  (void)mark(cx);
  // Set at once, although the window itself goes only after this update, so that other windows
  // deciding in between no longer rely on this one.
  closing = true;
  cx.notify();
  const ui::WindowHandle handle = window;
  cx.defer([handle](ui::App& app) {
    if (ui::Window* found = ui::find_window(app, handle)) found->close();
  });
  if (reason == CloseReason::Quitting) closing::close_every_window(cx.app());
}

}  // namespace quenna_app::shell
