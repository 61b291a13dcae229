#pragma once

// The shell: the root view of one document window, which owns everything the window shows and
// edits. It holds the window's `OpenDocument`, the page (`DocumentView`) over the document's
// editing session, the panes (outline, comments, Export All, find bar, history), the three
// resizable splits, the window's checkpoint history, the past version read while the history
// pane is open, the status texts, the menu model, the subscriptions that wire the panes to the
// shell, and the window's exchange of engine updates.
//
// Here: the fields, how a shell is built (`new_shell`, `Shell::over`), how another document is
// seated in the window (`show_session`), which part of the window holds the keyboard
// (`keyboard`) and how a page is made (`canvas_on`). Following the page and the edited state
// are app/shell/following.cpp; the panes for a page app/shell/outline.cpp and
// app/shell/comments.cpp.
//
// Everything runs on the UI thread, inside updates of the application; the shell is reached
// through its entity handle. Lengths are logical pixels.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context_bar.hpp"
#include "app/document.hpp"
#include "app/exchange.hpp"
#include "app/shell/context_bar.hpp"
#include "app/shell/following.hpp"
#include "app/shell/panes.hpp"
#include "canvas/reading.hpp"
#include "canvas/spelling.hpp"
#include "core/checkpoint.hpp"
#include "core/reading.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/executor.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/panels.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna::export_ {
enum class Format : std::uint8_t;
}  // namespace quenna::export_

namespace quenna::versions::lookup {
struct Located;
}  // namespace quenna::versions::lookup

namespace quenna_app::shell::select_from_code {
struct Check;
class CodeSheet;
}  // namespace quenna_app::shell::select_from_code

namespace quenna_app::shell {

using quenna_canvas::document::DocumentView;
using SharedSpelling = std::shared_ptr<quenna_canvas::spelling::SpellChecker>;

// Why a window is closing: this window alone, or every window because the application quits
// or restarts.
enum class CloseReason : std::uint8_t { Window = 0, Quitting = 1 };

// Which part of a window holds the keyboard.
enum class KeyboardHolder : std::uint8_t {
  Page = 0,
  Outline = 1,
  History = 2,
  Comments = 3,
  ExportAll = 4,
  FindBar = 5,
  None = 6,
};

// Which pane fills a window's side slot (none is kept as an empty optional).
enum class SidePane : std::uint8_t { Comments = 0, ExportAll = 1 };

// The spell checker every page of every window is given, an application global the start-up
// sequence installs; pages spell nothing without it.
struct Spelling {
  SharedSpelling checker;
};

class Shell {
 public:
  // The constructor proper: builds the page over `session`, the panes and the splits, joins
  // the page to `exchange`, and follows the page. `new_shell` calls it with a fresh exchange;
  // another window on the same document passes its window's exchange, so both share it.
  static ui::Entity<Shell> over(document::OpenDocument document, quenna::session::Session session,
                                quenna::checkpoint::History history,
                                ui::Entity<exchange::Exchange> exchange,
                                std::optional<std::string> message, bool scripted,
                                SharedSpelling spelling, ui::Window& window, ui::App& app);

  // The window's root element, built afresh on every frame (app/shell/window.cpp).
  ui::AnyElement render(ui::Window& window, ui::Context<Shell>& cx);
  // The row between the title bar and the status bar: the outline, the canvas column and the
  // side pane; `line_height` is the page's, the spacing around the page (app/shell/window.cpp).
  ui::AnyElement row_of_panes(float line_height, ui::Window& window, ui::Context<Shell>& cx);
  // The canvas column with the side pane, and the canvas column alone.
  ui::AnyElement quenna_and_comments(float line_height, ui::Window& window, ui::Context<Shell>& cx);
  ui::AnyElement canvas_column(float line_height, ui::Window& window, ui::Context<Shell>& cx);

  // ---- the status bar (app/shell/status_bar.cpp) ----

  // The word tally of what the canvas shows ("1 of 1,234 words"); none without words.
  std::optional<std::string> word_count(ui::App& app) const;
  // The status message and the sharing state joined by " · "; empty with neither.
  std::string status(ui::App& app) const;
  // The key hints for what holds the keyboard; none when there are none to show.
  std::optional<std::string> hint(ui::Window& window, ui::App& app) const;
  // The notice of a faulty settings.json; none without a problem.
  std::optional<ui::AnyElement> settings_in_the_bar(ui::App& app) const;
  // The update checker's notice; none without a checker or a notice.
  std::optional<ui::AnyElement> update_in_the_bar(ui::App& app) const;

  // ---- the context bar (app/shell/context_bar.cpp) ----

  // The context bar's pieces fitted to the canvas column, with their width; none when the bar
  // is switched off, a past version shows, a find field holds the keyboard, nothing applies
  // or nothing fits.
  std::optional<quenna_app::context_bar::Pieces> context_bar(ui::Window& window,
                                                             ui::App& app) const;

  // A new page over `session`, spelled with `spelling`: the current typography in the
  // palette of the current appearance, with 44 px kept free above its first line.
  static ui::Entity<DocumentView> canvas_on(quenna::session::Session session,
                                            const SharedSpelling& spelling, ui::Window& window,
                                            ui::App& app);

  // Seats another document in this window: a new page, outline and comments pane, a fresh
  // exchange, the new document's history and view-state height; no reading, status message
  // or failed-write note. The find bar, history and Export All panes, the splits, the menus,
  // `seen` and the flags stay.
  void show_session(document::OpenDocument new_document, quenna::session::Session session,
                    ui::Window& window, ui::Context<Shell>& cx);

  // Which part of the window holds the keyboard: the first that does of the find bar (open,
  // and no past version shown), the history pane, the comments pane, the Export All pane, the
  // page (its own handle focused, not an element inside it) and the outline.
  KeyboardHolder keyboard(const ui::Window& window, const ui::App& app) const;

  // Gives the keyboard to the page. Nothing is repainted.
  void focus_the_canvas(ui::Window& window, ui::Context<Shell>& cx);

  // ---- pane toggles and keyboard focus (app/shell/focus.cpp) ----
  // Showing a pane that shows already changes nothing; every other change of a shown pane
  // counts its opening, rebuilds the menus and repaints. A pane hidden here never keeps the
  // keyboard.

  // Shows the outline pane; the keyboard stays where it is.
  void show_the_outline(ui::Context<Shell>& cx);
  // Hides the outline (the keyboard inside it goes to the page), or shows it.
  void toggle_outline(ui::Window& window, ui::Context<Shell>& cx);
  // Puts the comments pane in the side slot, in place of the Export All pane.
  void show_the_comments(ui::Context<Shell>& cx);
  // Hides the comments pane (the keyboard inside it goes to the page), or focuses it.
  void toggle_comments(ui::Window& window, ui::Context<Shell>& cx);
  // Shows the comments pane and gives it the keyboard.
  void focus_comments(ui::Window& window, ui::Context<Shell>& cx);
  // Shows the history pane and gives it the keyboard. Only when it was hidden: counts, hands
  // the history map the history, opens the reading at the present version and resets the
  // pane's placement of the view it shows.
  void focus_history(ui::Window& window, ui::Context<Shell>& cx);
  // Hides the history pane, ending the reading of a past version, and in every case gives the
  // keyboard to the page.
  void focus_quenna(ui::Window& window, ui::Context<Shell>& cx);

  // ---- find in the window (app/shell/finding.cpp) ----

  // Opens the find bar, for finding only (`find_only`: an opening hides the replace row) or
  // with the replace row; seeds it with the page's selected text, searches and gives the
  // needle the keyboard. "find.opened" counts an opening of a closed bar.
  void open_the_find_bar(bool find_only, ui::Window& window, ui::Context<Shell>& cx);
  // Searches the page for the bar's needle with its options (an empty needle clears the
  // find); the current match, if any, is brought into view.
  void search_for_what_the_bar_shows(ui::Context<Shell>& cx);
  // Makes the next (`forward`) or previous match current, wrapping around. With the bar closed
  // the last search runs again first and its arrival becomes the selection, no highlights
  // left. An empty needle: "nothing to find" and nothing else.
  void step_the_search(bool forward, ui::Window& window, ui::Context<Shell>& cx);
  // Puts the page's selected text into the needle: searched at once with the bar open, kept
  // for the next search with it closed. Nothing without selected text.
  void use_selection_for_find(ui::Window& window, ui::Context<Shell>& cx);

  // ---- Export All in the window (app/shell/export_all.cpp) ----

  // Shows and focuses the Export All pane with `format` chosen.
  void export_all(quenna::export_::Format format, ui::Window& window, ui::Context<Shell>& cx);
  // Puts the Export All pane in the side slot (only when it is not there: counts, hands it the
  // folder and stem, rebuilds the menus) and gives it the keyboard.
  void focus_export_all(ui::Window& window, ui::Context<Shell>& cx);
  // With the Export All pane shown, presses its close: a running job is cancelled and the pane
  // stays, else the pane closes. Otherwise `focus_export_all`.
  void toggle_export_all(ui::Window& window, ui::Context<Shell>& cx);

  // ---- following the page (app/shell/following.cpp) ----

  // Subscribes to the current page, replacing the previous page's two subscriptions: an
  // observation that catches up after every notification of the page, and the listener
  // that counts the page's deeds. The page's state as it stands counts as seen: opening is no
  // change, so it starts no pause.
  void follow_the_canvas(ui::Window& window, ui::Context<Shell>& cx);
  // The edited flag and the window title, brought up to date; cheap when the page's engine
  // state has not changed since the last answer.
  void sync(ui::Window& window, ui::Context<Shell>& cx);
  // What the observation of the page runs on every notification of it.
  void canvas_notified(ui::Window& window, ui::Context<Shell>& cx);

  // ---- the panes for a page (app/shell/outline.cpp, app/shell/comments.cpp) ----

  // A new outline of `document`'s document, following `page`.
  static ui::Entity<quenna_app::outline::Outline> outline_for(
      const ui::Entity<DocumentView>& page, const document::OpenDocument& document, ui::App& app);
  // A new comments pane on `page`, marking the thread the page reads.
  static ui::Entity<comments_pane::CommentsPane> comments_for(const ui::Entity<DocumentView>& page,
                                                              ui::Window& window, ui::App& app);
  // Subscribes to the current outline's events, replacing the previous subscription.
  void hear_the_outline(ui::Context<Shell>& cx);

  // ---- what the shell does when its panes and splits speak ----

  // A split changed: its panels keep their sizes.
  void outline_split_changed(ui::Context<Shell>& cx);
  void side_split_changed(ui::Context<Shell>& cx);
  void history_split_changed(ui::Context<Shell>& cx);
  // The find bar's event, carried out on the page.
  void find_on_the_page(const find_bar::FindEvent& event, ui::Context<Shell>& cx);
  // The outline's message or place to go to.
  void heard_the_outline(const quenna_app::outline::OutlineEvent& event, ui::Context<Shell>& cx);
  // The history pane's marker moved.
  void show_the_version_read(const history_pane::Moved& moved, ui::Context<Shell>& cx);
  // The history map's menu commands.
  void history_command(const history_pane::Command& command, ui::Context<Shell>& cx);
  // Continues writing from `step` on a new path, reporting "Continuing from {label}" (the
  // step's own label when none is given); a history error becomes the status message.
  void continue_from_step(const quenna::checkpoint::StepId& step, std::optional<std::string> label,
                          ui::Window& window, ui::Context<Shell>& cx);
  // Names (or, with none, unnames) the checkpoint of `step`, flagging it when it was not.
  // False, changing nothing, for a step the history does not hold.
  bool name_checkpoint(const quenna::checkpoint::StepId& step, std::optional<std::string> name,
                       ui::Context<Shell>& cx);
  // Names the path `path`. False, with the history's error as the status message, when the
  // name is taken or the path unknown.
  bool name_path(const quenna::checkpoint::PathId& path, const std::string& name,
                 ui::Context<Shell>& cx);
  // The Export All pane's event: a request to write at the current step, a message (passing)
  // or its closing (app/shell/export_all.cpp).
  void heard_the_export_pane(const export_pane::ExportPaneEvent& event, ui::Context<Shell>& cx);

  // ---- the reading of a past version (app/shell/reading.cpp) ----

  // Makes the read-only duplicate when there is none and shows the present version.
  void open_the_reading(ui::Window& window, ui::Context<Shell>& cx);
  // Shows `document` in the outline and, with `show`, laid out read-only in place of the page;
  // without, the live page comes back.
  void show_the_reading(quenna::document::Document document, bool show, ui::Context<Shell>& cx);
  // Scrolls the read-only page so that the passage at character `offset` of the shown
  // version stands at the top, never past the end of the content.
  void scroll_the_reading_to(std::size_t offset, ui::Context<Shell>& cx);

  // ---- checkpoints and the history hand-over (app/shell/checkpoints.cpp) ----

  // Records the session's steps into the window's history and hands it to the other windows.
  void record(ui::Context<Shell>& cx);
  // Records, then flags the step at the document's present version as a checkpoint. The
  // flagged step; none when that step was a checkpoint already (nothing else happens then).
  std::optional<quenna::checkpoint::Step> mark(ui::Context<Shell>& cx);
  // Hands a copy of the window's history to the other live windows of `exchange` once the
  // current update has finished; they absorb it and show it, passing nothing on.
  void share_the_history(const ui::Entity<exchange::Exchange>& exchange, ui::Context<Shell>& cx);
  // Gives the history map the window's history, keeping the map's place.
  void give_the_graph_the_history(ui::Context<Shell>& cx);
  // Records, then gives the history map the history of a newly shown document as its first.
  void give_the_graph_a_quenna(ui::Context<Shell>& cx);
  // A new or imported document (no file, no history) begins with a checkpoint.
  void begin_on_a_checkpoint(ui::Window& window, ui::Context<Shell>& cx);
  // Starts the wait after which a checkpoint is taken, cancelling the previous one.
  void restart_the_pause(ui::Context<Shell>& cx);
  // Writes the document quietly to its file, when it has one.
  void write_without_asking(ui::Window& window, ui::Context<Shell>& cx);
  // Rebuilds the nine menus from the shell's state for the in-window menu (`menus`,
  // `menus_version`) and hands them to the platform with the keymap; a scripted window hands
  // the platform nothing (app/shell/handlers.cpp).
  void redraw_the_menus(ui::Context<Shell>& cx);
  // Opens the in-window menu bar on its first menu, with the keyboard in it.
  void open_the_menu_bar(ui::Window& window, ui::Context<Shell>& cx);
  // Closes the in-window menu bar and gives the keyboard back to what held it before.
  void close_the_menu_bar(ui::Window& window, ui::Context<Shell>& cx);
  // Check Spelling While Typing: flips `spellcheck`, counts "spelling.toggled", switches the
  // page's spelling and redraws the menus so that the check mark follows.
  void toggle_spellcheck(ui::Window& window, ui::Context<Shell>& cx);

  // ---- saving (app/shell/saving.cpp) ----

  // Writes to the saved path; without one, asks where first.
  void save(ui::Window& window, ui::Context<Shell>& cx);
  // Asks where to write, saved path or not.
  void save_as(ui::Window& window, ui::Context<Shell>& cx);
  // Opens the save panel; a path chosen is written, then the window closes when `reason` is
  // given. A panel that gives no path gives up a restart under way for `Quitting`.
  void ask_where_to_save(std::optional<CloseReason> reason, ui::Window& window,
                         ui::Context<Shell>& cx);
  // The folder panels open in: the saved, else the imported-from path's folder; else the
  // working directory, else ".".
  std::filesystem::path where_a_dialog_opens() const;
  // Marks a checkpoint when edited, then writes to `target`; counts "document.saved" unless an
  // unedited document went to its own file. True when written.
  bool save_to(const std::filesystem::path& target, ui::Window& window, ui::Context<Shell>& cx);
  // `write`, with its failure printed and shown, its success clearing the status message.
  bool write_to(const std::filesystem::path& target, ui::Window& window, ui::Context<Shell>& cx);
  // Writes the page's document, its snapshot and its history to `target`: none on success,
  // else "could not save {name}: {error}".
  std::optional<std::string> write(const std::filesystem::path& target, ui::Window& window,
                                   ui::Context<Shell>& cx);

  // ---- closing (app/shell/closing.cpp) ----

  // Closes the window when `should_close_for` lets it.
  void close_window(ui::Window& window, ui::Context<Shell>& cx);
  // Whether the window may close now: closing already, another live window on the document,
  // written quietly, or unedited. Otherwise asks the writer and answers false.
  bool should_close_for(CloseReason reason, ui::Window& window, ui::Context<Shell>& cx);
  // The keep / save / delete prompt, its answer handled later.
  void ask_before_closing(CloseReason reason, ui::Window& window, ui::Context<Shell>& cx);
  // Marks a checkpoint, sets the closing flag and removes the window; for `Quitting`, then
  // goes on with the next window still open, and at the end restarts or quits.
  void close(CloseReason reason, ui::Window& window, ui::Context<Shell>& cx);

  // ---- opening (app/shell/opening.cpp) ----

  // Opens a new numbered untitled document in a window of its own, after this update.
  void new_quenna(ui::Window& window, ui::Context<Shell>& cx);
  // The open panel; its first path goes to `open_a_quenna`.
  void open(ui::Window& window, ui::Context<Shell>& cx);
  // Opens `path` in the right window: nothing for this window's own file, raises the window
  // showing it, replaces an untouched new document, else opens a new window.
  void open_a_quenna(const std::filesystem::path& path, ui::Window& window, ui::Context<Shell>& cx);
  // Replaces this window's document with the one at `path`.
  void open_path(const std::filesystem::path& path, ui::Window& window, ui::Context<Shell>& cx);

  // ---- sharing (app/shell/sharing.cpp) ----

  // Open Shared: follows the share whose id the clipboard's text holds, counting
  // "document.opened_shared"; without one, reports "the clipboard holds no quenna id to open".
  void open_shared(ui::Window& window, ui::Context<Shell>& cx);
  // Share: shares the document under a new share id, counting "document.shared".
  void share(ui::Window& window, ui::Context<Shell>& cx);
  // Shares the document under `id`: opens a link and starts the sharing in the exchange (the
  // page's snapshot goes up first), puts the id's text on the clipboard and says so.
  void share_as(const share::ShareId& id, ui::Window& window, ui::Context<Shell>& cx);
  // Has a new numbered empty document on a joining session follow the share `id` over a new
  // link; the document arrives from the server. It takes this window only when the window is
  // untouched (no file, no edits, no share); otherwise it opens in a window of its own.
  void follow(const share::ShareId& id, ui::Window& window, ui::Context<Shell>& cx);

  // ---- another window (app/shell/another_window.cpp) ----

  // Opens a second window on this document, after recording: its own session from a snapshot
  // of the page's engine document, at the same version and caret, sharing the exchange; then
  // clears the status message. A failure becomes the status message and opens nothing.
  void another_window(ui::Window& window, ui::Context<Shell>& cx);

  // ---- exporting one version (app/shell/exporting.cpp) ----

  // The name Export To offers for `format`: "{stem} {code}.{extension}", the code that of the
  // current step (recorded first when there is none) and of the takes the page shows. Else
  // why there is none: "the quenna stands at no step of its history" or the numbering error.
  std::expected<std::string, std::string> export_name(quenna::export_::Format format,
                                                      ui::Context<Shell>& cx);
  // The page's document, under the takes it shows, as the bytes of one file in `format`; else
  // the export error's text.
  std::expected<std::vector<std::uint8_t>, std::string> export_bytes(quenna::export_::Format format,
                                                                     ui::Context<Shell>& cx) const;
  // Export To: makes the name and the bytes, then offers the name in the save panel; a path
  // chosen gets those bytes and, written, counts the format's export. A name or bytes that
  // cannot be made are reported and no panel opens.
  void export_to(quenna::export_::Format format, ui::Window& window, ui::Context<Shell>& cx);
  // Writes the page's document in `format` to `path` now (`export_bytes`, `write_export`);
  // true when written. Counts nothing.
  bool export_to_path(quenna::export_::Format format, const std::filesystem::path& path,
                      ui::Context<Shell>& cx);
  // Writes `bytes` to `path` atomically. Written: "Exported {name}", passing. Not: "could not
  // export {name}: {error}" printed and shown; an open window's saved file is never written
  // over ("an open quenna is saved in it"). True when written.
  bool write_export(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                    ui::Context<Shell>& cx);
  // Copy as Markdown: the selection (in the arrangement it was made in), else the whole
  // document with one line feed added unless empty, on the clipboard as one plain text; the
  // status message goes and "export.copied" is counted. An export error is reported instead.
  void copy_markdown(ui::Window& window, ui::Context<Shell>& cx);
  // The scripted run's export to `folder` without a panel: the line it prints, "drive: export
  // to {name} landed {written} · {size} bytes" or "drive: export no code: {why}". Counts
  // nothing.
  std::string export_in_drive(quenna::export_::Format format, const std::filesystem::path& folder,
                              ui::Context<Shell>& cx);

  // ---- selecting takes from a code (app/shell/select_from_code.cpp) ----

  // What `text` (a code, or an exported file's name or path) names in this window's document.
  select_from_code::Check check_code(std::string_view text, const ui::App& app) const;
  // Opens the code sheet over `window`, filled from the clipboard when it holds a code, and
  // gives its field the keyboard. The sheet, for the scripted run.
  ui::Entity<select_from_code::CodeSheet> open_code_sheet(ui::Window& window,
                                                          ui::Context<Shell>& cx);
  // Puts the page back on `located`'s step with its takes showing, as one step. Done: counts,
  // shares the history, writes quietly, focuses the page, refreshes the history pane and the
  // reading. Failed: the history error reported. True when done.
  bool select_located(const quenna::versions::lookup::Located& located, ui::Window& window,
                      ui::Context<Shell>& cx);

  // ---- fields ----

  // The page of the current session.
  ui::Entity<DocumentView> canvas;
  ui::Entity<quenna_app::outline::Outline> outline;
  // The document the window holds.
  document::OpenDocument document;
  // The window title last set.
  std::string title;
  // The status message.
  std::optional<std::string> message;
  // The message of the last failed write to the saved path.
  std::optional<std::string> failed_write;
  // The split of the outline pane and the rest.
  ui::Entity<ui::kit::ResizableState> outline_split;
  // The in-window application menu, built from `menus`.
  std::vector<std::pair<std::string, ui::Entity<ui::kit::PopupMenu>>> menu_popups;
  std::vector<ui::Menu> menus;
  ui::Entity<find_bar::FindBar> find_bar;
  ui::Entity<history_pane::HistoryPane> history_pane;
  ui::Entity<comments_pane::CommentsPane> comments;
  ui::Entity<export_pane::ExportPane> export_pane;
  // The split of the canvas column and the side pane.
  ui::Entity<ui::kit::ResizableState> side_split;
  // The split of the panes row and the history pane.
  ui::Entity<ui::kit::ResizableState> history_split;
  // The window's checkpoint history.
  quenna::checkpoint::History history;
  // The read-only duplicate of the document, kept while the history pane is open.
  std::optional<quenna::reading::Reading> reading;
  // The past version shown read-only in place of the page.
  std::shared_ptr<const quenna_canvas::reading::Prose> reading_prose;
  // What the read-only page last painted; written by the reading element as it paints.
  quenna_canvas::document::cell::Cell<quenna_canvas::reading::ReadingFrame> reading_frame;
  // The read-only page's shaped lines, kept from frame to frame.
  quenna_canvas::document::cell::Cell<quenna_canvas::reading::ShapeCache> reading_cache;
  // Given to every page the window makes.
  SharedSpelling spelling;
  // The window's exchange of engine updates.
  ui::Entity<exchange::Exchange> exchange;
  // The two subscriptions to the current page: its notifications and its deeds.
  std::vector<ui::Subscription> canvas_watch;
  ui::Subscription outline_split_watch;
  ui::Subscription history_split_watch;
  ui::Subscription side_split_watch;
  ui::Subscription find_bar_watch;
  ui::Subscription outline_watch;
  ui::Subscription map_watch;
  ui::Subscription band_watch;
  ui::Subscription menu_watch;
  ui::Subscription export_watch;
  // The pending pause-checkpoint task.
  std::optional<ui::TaskHandle> pause;
  // The canvas column's width last measured, shared with its measuring canvas.
  context_bar::ColumnWidth context_bar_memory;
  // Quiet writes asked for (`write_without_asking`), each one counted.
  std::size_t writes_without_asking = 0;
  // The last write went without the engine snapshot, so the history was not saved.
  bool history_left_out = false;
  // A hand-over of the history is deferred already; it copies the history when it runs.
  bool share_deferred = false;
  // The context-bar pieces the last render computed.
  std::optional<quenna_app::context_bar::Pieces> context_bar_pieces;
  // The engine state the page observer last handled.
  std::optional<following::State> seen;
  // The words of the text the status bar counted last: the bar asks on every frame, and a
  // book takes milliseconds to count. Keyed by the rendered text, which is never changed in
  // place (a new text is a new object).
  struct CountedWords {
    std::shared_ptr<const void> text;
    std::uint64_t words = 0;
  };
  mutable std::optional<CountedWords> counted_words;

  // Which menu of the in-window application menu is open.
  std::optional<std::size_t> open_menu;
  // How it was opened: by keys (its first item highlighted), or by a press on its title (a
  // second press there closes it).
  bool menu_by_keys = false;
  bool menu_by_press = false;
  // What held the keyboard when the menu bar opened; it gets it back when the bar closes.
  std::optional<ui::FocusId> menu_return_focus;
  // The wait after the last change before the pause checkpoint.
  ui::Duration pause_length = std::chrono::seconds(30);
  // The remembered height of the history pane.
  std::optional<float> pane_height;
  // The version `menu_popups` were built from, and that of `menus`.
  std::uint64_t menus_built = 0;
  std::uint64_t menus_version = 0;
  float outline_width = 280;
  float outline_row_seen = 0;
  float history_row_seen = 0;
  float side_width = 280;
  float side_row_seen = 0;
  // The scroll offset of the read-only page.
  float reading_scroll = 0;
  // The document has changes that are not in its file.
  bool edited = false;
  // Set once the window has agreed to close.
  bool closing = false;
  bool outline_shown = true;
  bool find_bar_open = false;
  bool history_shown = false;
  // The status message goes at the next change of the document.
  bool passing = false;
  // Spell checking is on for the window's page.
  bool spellcheck = true;
  // The window belongs to a scripted run; passed on to the windows opened from this one.
  bool scripted = false;
  // Which pane fills the side slot; none for neither.
  std::optional<SidePane> side_pane;
  // The window this shell is the root of.
  ui::WindowHandle window;
};

// `Shell::new`: the shell of a window being opened on `document`, `message` its first status
// message: the document's session and a copy of its history (else an empty one) over a fresh
// exchange, spelled with the `Spelling` global; then it begins on a checkpoint.
ui::Entity<Shell> new_shell(document::OpenDocument document, std::optional<std::string> message,
                            bool scripted, ui::Window& window, ui::App& app);

}  // namespace quenna_app::shell
