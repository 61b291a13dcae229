/*
 * Builds the shell of one document window, puts another document into it, and tells which part of
 * it holds the keyboard. Building runs in two stages: the panes, splits and exchange are made and
 * moved into a new shell entity, then an update of that entity subscribes to the panes, gives the
 * page the keyboard and syncs. Replacing a document makes a new page first, since the outline,
 * comments and exchange are tied to one page, and keeps the find bar, history pane, export pane
 * and splits. In both paths the document is read for what the others need before it is moved into
 * the shell.
 */
#include "app/shell.hpp"

#include <typeinfo>
#include <utility>

#include "app/appearance.hpp"
#include "app/typeface.hpp"
#include "app/view_state.hpp"
#include "canvas/document.hpp"
#include "canvas/palette.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {

namespace {

// The page keeps this much free for the context bar until the first render decides.
constexpr float kContextBarRoom = 44;

}  // namespace

// Prepares what `Shell::over` takes from the document and the application, then lets the finished
// shell begin on a checkpoint. That last step is a separate update because it needs an entity that
// already has its page, panes and subscriptions.
ui::Entity<Shell> new_shell(document::OpenDocument document, std::optional<std::string> message,
                            bool scripted, ui::Window& window, ui::App& app) {
  // Taken before the document is moved into `Shell::over`; the same holds for the history below.
  quenna::session::Session session = document.session();
  // The shell works on its own copy of the history; a document without one starts from the default
  // history.
  quenna::checkpoint::History history =
      document.history ? document.history->clone() : quenna::checkpoint::History::make_default();
  ui::Entity<exchange::Exchange> fresh = app.new_entity(exchange::Exchange{});
  // The spelling global is optional. Without it the shell carries a null checker, and `canvas_on`
  // then sets none on the page.
  const Spelling* spelling = app.try_global<Spelling>();
  ui::Entity<Shell> shell = Shell::over(std::move(document), std::move(session), std::move(history),
                                        std::move(fresh), std::move(message), scripted,
                                        spelling ? spelling->checker : nullptr, window, app);
  shell.update(app, [&](Shell& s, ui::Context<Shell>& cx) { s.begin_on_a_checkpoint(window, cx); });
  return shell;
}

// The page comes first because the outline, comments, export pane and exchange all attach to it.
// `document` is lent to the outline and read for its identity before the entity takes it over.
ui::Entity<Shell> Shell::over(document::OpenDocument document, quenna::session::Session session,
                              quenna::checkpoint::History history,
                              ui::Entity<exchange::Exchange> exchange,
                              std::optional<std::string> message, bool scripted,
                              SharedSpelling spelling, ui::Window& window, ui::App& app) {
  ui::Entity<DocumentView> page = canvas_on(std::move(session), spelling, window, app);
  ui::Entity<quenna_app::outline::Outline> outline = outline_for(page, document, app);
  ui::Entity<comments_pane::CommentsPane> comments = comments_for(page, window, app);
  ui::Entity<export_pane::ExportPane> export_pane =
      app.new_entity<export_pane::ExportPane>([&](ui::Context<export_pane::ExportPane>& cx) {
        export_pane::ExportPane pane =
            export_pane::ExportPane::make(export_pane::processors_online());
        pane.hear(page, cx);
        return pane;
      });

  // This callback returns the shell by value, so nothing in it can call the shell's own methods
  // yet; it only collects parts and registers callbacks. What needs the finished shell waits for
  // the update further down.
  ui::Entity<Shell> entity = app.new_entity<Shell>([&](ui::Context<Shell>& cx) {
    exchange.update(app, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>& ecx) {
      // The exchange gets weak handles to the shell and the page. The shell owns the exchange, so
      // strong ones would form a cycle that kept all three alive.
      e.join(cx.weak_entity(), page.downgrade(), ecx);
    });

    using Group = ui::kit::ResizableState;
    ui::Entity<Group> outline_split = app.new_entity(Group{});
    ui::Subscription outline_split_watch =
        cx.observe(outline_split, [](Shell& s, const ui::Entity<Group>&, ui::Context<Shell>& c) {
          s.outline_split_changed(c);
        });
    ui::Entity<Group> side_split = app.new_entity(Group{});
    ui::Subscription side_split_watch = cx.observe(
        side_split,
        [](Shell& s, const ui::Entity<Group>&, ui::Context<Shell>& c) { s.side_split_changed(c); });
    ui::Entity<Group> history_split = app.new_entity(Group{});
    ui::Subscription history_split_watch =
        cx.observe(history_split, [](Shell& s, const ui::Entity<Group>&, ui::Context<Shell>& c) {
          s.history_split_changed(c);
        });

    // Read while `document` still has its identity: it is moved into the shell below.
    std::optional<float> pane_height = view_state::read(app, document.identity()).pane_height;

    ui::Entity<find_bar::FindBar> find_bar = app.new_entity<find_bar::FindBar>(
        [](ui::Context<find_bar::FindBar>& fc) { return find_bar::FindBar::make(fc); });
    ui::Entity<history_pane::HistoryPane> history_pane =
        app.new_entity(history_pane::HistoryPane::make());

    ui::Subscription find_bar_watch = cx.subscribe<find_bar::FindEvent>(
        find_bar,
        [](Shell& s, const ui::Entity<find_bar::FindBar>&, const find_bar::FindEvent& event,
           ui::Context<Shell>& c) { s.find_on_the_page(event, c); });

    Shell shell;
    shell.canvas = page;
    shell.outline = std::move(outline);
    shell.document = std::move(document);
    shell.message = std::move(message);
    shell.outline_split = std::move(outline_split);
    shell.find_bar = std::move(find_bar);
    shell.history_pane = std::move(history_pane);
    shell.comments = std::move(comments);
    shell.export_pane = std::move(export_pane);
    shell.side_split = std::move(side_split);
    shell.history_split = std::move(history_split);
    shell.history = std::move(history);
    shell.spelling = std::move(spelling);
    shell.exchange = std::move(exchange);
    shell.outline_split_watch = std::move(outline_split_watch);
    shell.history_split_watch = std::move(history_split_watch);
    shell.side_split_watch = std::move(side_split_watch);
    shell.find_bar_watch = std::move(find_bar_watch);
    shell.pane_height = pane_height;
    shell.scripted = scripted;
    // The shell keeps a handle, not a reference to the window, so a later callback has to look the
    // window up and cope with its being gone.
    shell.window = ui::WindowHandle{window.platform_window().window_id(), typeid(Shell)};
    return shell;
  });

  // The second stage: these subscriptions take their source from the shell's own fields, which are
  // filled by now. The keyboard goes to the page before the shell follows it and syncs.
  entity.update(app, [&](Shell& s, ui::Context<Shell>& cx) {
    s.redraw_the_menus(cx);
    s.hear_the_outline(cx);
    s.band_watch = cx.subscribe<history_pane::Moved>(
        s.history_pane, [](Shell& self, const ui::Entity<history_pane::HistoryPane>&,
                           const history_pane::Moved& moved,
                           ui::Context<Shell>& c) { self.show_the_version_read(moved, c); });
    s.map_watch = cx.subscribe<history_pane::MapCommand>(
        s.history_pane, [](Shell& self, const ui::Entity<history_pane::HistoryPane>& pane,
                           const history_pane::MapCommand& command, ui::Context<Shell>& c) {
          // The pane handles its own command before the keyboard moves, so a return to the present
          // is carried out first.
          c.update(pane,
                   [&](history_pane::HistoryPane& p, ui::Context<history_pane::HistoryPane>& pc) {
                     p.handle(command, pc);
                   });
          // Back at the present, the writer writes on: the page takes the keyboard.
          if (command.byte != history_pane::kReturnToNow) return;
          // The lookup gives null when the window is no longer there, and the keyboard is then
          // left alone.
          if (ui::Window* at = ui::find_window(c.app(), self.window)) {
            self.focus_the_canvas(*at, c);
          }
        });
    s.menu_watch = cx.subscribe<history_pane::Command>(
        s.history_pane, [](Shell& self, const ui::Entity<history_pane::HistoryPane>&,
                           const history_pane::Command& command,
                           ui::Context<Shell>& c) { self.history_command(command, c); });
    s.export_watch = cx.subscribe<export_pane::ExportPaneEvent>(
        s.export_pane, [](Shell& self, const ui::Entity<export_pane::ExportPane>&,
                          const export_pane::ExportPaneEvent& event,
                          ui::Context<Shell>& c) { self.heard_the_export_pane(event, c); });
    s.give_the_graph_a_quenna(cx);
    s.focus_the_canvas(window, cx);
    s.follow_the_canvas(window, cx);
    s.sync(window, cx);
  });
  return entity;
}

// Makes a page for `session` and ties it to the window. Both a new shell and `show_session` come
// through here, so a replaced page gets the same palette, checker, bottom room and focus rules as
// the first.
ui::Entity<DocumentView> Shell::canvas_on(quenna::session::Session session,
                                          const SharedSpelling& spelling, ui::Window& window,
                                          ui::App& app) {
  quenna_canvas::typography::Typography typography = typeface::quenna::typography(app);
  // The palette follows from the writer's preference and the window's present appearance together,
  // and is set before the view is built so that the page starts in the right colours.
  typography.palette = quenna_canvas::palette::Palette::of(
      appearance::decide(appearance::preference(app), window.appearance()));
  ui::Entity<DocumentView> page = app.new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
    return DocumentView::with_session(std::move(session), std::move(typography), cx);
  });
  page.update(app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
    if (spelling) view.set_spell_checker(spelling, cx);
    // Notifies only on a real change: a view that already reserves 44 is left as it is.
    if (view.bottom_reserve != kContextBarRoom) {
      view.bottom_reserve = kContextBarRoom;
      cx.notify();
    }
  });
  // A writer's keys in the page leave the side panes' reading of each change to the next
  // frame: a burst typed faster than frames reads the document once.
  window.let_keys_wait_for_frame(page.read(app).focus);
  // What held the keyboard may go from the window (a button that hides itself, a closed sheet):
  // the keyboard comes back to the page rather than to nothing.
  window.set_default_focus(page.read(app).focus);
  return page;
}

// Puts `new_document` in place of the one shown, inside the same window and shell entity. The new
// page must exist before anything that attaches to it, and `new_document` must be moved only after
// the outline, history and pane height have been taken from it.
void Shell::show_session(document::OpenDocument new_document, quenna::session::Session session,
                         ui::Window& window, ui::Context<Shell>& cx) {
  ui::App& app = cx.app();
  // From here on `canvas` is the new page, and every later step that reads the field works on it.
  canvas = canvas_on(std::move(session), spelling, window, app);
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    // Spelling marks switch on or off and the page repaints.
    view.spell_check = spellcheck;
    vc.notify();
  });
  outline = outline_for(canvas, new_document, app);
  // The earlier subscription was to the replaced outline, so it has to be made again for this one.
  hear_the_outline(cx);
  comments = comments_for(canvas, window, app);
  cx.update(export_pane, [&](export_pane::ExportPane& pane,
                             ui::Context<export_pane::ExportPane>& ec) { pane.hear(canvas, ec); });
  // The old exchange was joined to the replaced page, so a new one is made and joined to this
  // page.
  exchange = app.new_entity(exchange::Exchange{});
  cx.update(exchange, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>& ecx) {
    e.join(cx.weak_entity(), canvas.downgrade(), ecx);
  });
  // Must stay above the move of `new_document`, which would take its history away.
  history = new_document.history ? new_document.history->clone()
                                 : quenna::checkpoint::History::make_default();
  reading.reset();
  // A past version of the previous document must not stand over the new one.
  reading_prose.reset();
  reading_scroll = 0;
  pane_height = view_state::read(app, new_document.identity()).pane_height;
  document = std::move(new_document);
  // The message and the failed write concerned the previous document.
  message.reset();
  failed_write.reset();
  // The reading was cleared above, so a history pane left showing opens one again, now from the
  // new document and history.
  if (history_shown) open_the_reading(window, cx);
  focus_the_canvas(window, cx);
  follow_the_canvas(window, cx);
  give_the_graph_a_quenna(cx);
  sync(window, cx);
  cx.notify();
}

// Tests from the most specific holder to the least and returns the first that matches. A pane
// counts only while it is shown, and the find bar does not count while a past version is being
// read. `None` means the focus is in none of these places.
KeyboardHolder Shell::keyboard(const ui::Window& window, const ui::App& app) const {
  if (find_bar_open && !reading_prose && app.read(find_bar).has_the_keyboard(window, app)) {
    return KeyboardHolder::FindBar;
  }
  if (history_shown && window.contains_focused(app.read(history_pane).focus)) {
    return KeyboardHolder::History;
  }
  if (side_pane == SidePane::Comments && window.contains_focused(app.read(comments).focus)) {
    return KeyboardHolder::Comments;
  }
  if (side_pane == SidePane::ExportAll && window.contains_focused(app.read(export_pane).focus)) {
    return KeyboardHolder::ExportAll;
  }
  // The page itself, not an element inside it (a stack row or the comparison has its own).
  if (window.is_focused(app.read(canvas).focus)) return KeyboardHolder::Page;
  // Unlike the side panes, the outline is tested without asking whether it is shown.
  if (window.contains_focused(app.read(outline).focus)) return KeyboardHolder::Outline;
  return KeyboardHolder::None;
}

void Shell::focus_the_canvas(ui::Window& window, ui::Context<Shell>& cx) {
  window.focus(cx.read(canvas).focus);
}

// ---- what the shell does when its panes and splits speak ----

void Shell::hear_the_outline(ui::Context<Shell>& cx) {
  // Assigning to `outline_watch` replaces the subscription held before, so the shell keeps one for
  // its current outline. Call this again whenever `outline` is replaced.
  outline_watch = cx.subscribe<quenna_app::outline::OutlineEvent>(
      outline, [](Shell& self, const ui::Entity<quenna_app::outline::Outline>&,
                  const quenna_app::outline::OutlineEvent& event,
                  ui::Context<Shell>& c) { self.heard_the_outline(event, c); });
}

}  // namespace quenna_app::shell
