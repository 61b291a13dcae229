#pragma once

// The outline pane: the document of a window's page as a tree of headings, paragraphs, choice
// points and takes (app/outline/rows.hpp), kept in step with the page. It reads the document
// again after every change, follows the caret, keeps which rows the writer opened or closed by
// row key, and changes the document only through the page's own operations, so that every
// change is a step of the page's session and comes back as a `ViewEvent::Changed`.
//
// While the window reads a past version the pane shows that version, read only: every change
// is refused with the notice "the quenna at a past version is read only", and going to a row
// asks the window to scroll its reading there.
//
// The state and its upkeep are app/outline.cpp; the keys and the row commands
// app/outline/commands.cpp; naming in place app/outline/naming.cpp; the scripted run's steps
// app/outline/drive.cpp; its drawing and pointer app/outline/render.cpp; dragging rows
// app/outline/drag.cpp. Everything runs on the UI thread inside updates of the entity.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/outline/commands.hpp"
#include "app/outline/drag.hpp"
#include "app/outline/naming.hpp"
#include "app/outline/rows.hpp"
#include "core/cursor.hpp"
#include "core/document.hpp"
#include "core/ulid.hpp"
#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/kit/tree_list.hpp"

namespace ui {
class Window;
}  // namespace ui

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_app::outline {

// The notice of every change refused while a past version is read.
inline constexpr std::string_view kReadOnly = "the quenna at a past version is read only";

// The outline's event to its window.
struct OutlineEvent {
  // A status message (the window also prints it as "quenna: {}").
  struct Notice {
    std::string text;
  };
  // A character offset of the past version's rendered text, to scroll the reading to.
  struct ReadingAt {
    std::size_t offset = 0;
  };
  std::variant<Notice, ReadingAt> value;
};

// One entry of what the tree list was given: a row's key, description, depth and open flag.
struct Given {
  std::string key;
  std::string description;
  std::size_t depth = 0;
  bool open = false;
  friend bool operator==(const Given&, const Given&) = default;
};

// The outline's actions. The six with keys are bound in the key context "Outline"; the
// window hands the last two to the pane.
UI_UNIT_ACTION(SelectUp, "quenna_app::SelectUp");
UI_UNIT_ACTION(SelectDown, "quenna_app::SelectDown");
UI_UNIT_ACTION(SelectLeft, "quenna_app::SelectLeft");
UI_UNIT_ACTION(SelectRight, "quenna_app::SelectRight");
UI_UNIT_ACTION(ActivateRow, "quenna_app::ActivateRow");
UI_UNIT_ACTION(ActivateInPlace, "quenna_app::ActivateInPlace");
UI_UNIT_ACTION(CollapseAll, "quenna_app::CollapseAll");
UI_UNIT_ACTION(ExpandAll, "quenna_app::ExpandAll");

// Adds the eight actions, each with its description, to `registry`.
void register_actions(ui::ActionRegistry& registry);

struct Outline {
  using Row = rows::Row;
  using DocumentView = quenna_canvas::document::DocumentView;

  // A pane following `canvas`, showing `tree`, listing `issues` (the document's structure
  // problems); subscribed to the page's events and to the tree's own opening and closing.
  // It has read nothing yet: the maker calls `read_the_document` next.
  static Outline make(ui::Entity<DocumentView> canvas, ui::Entity<ui::kit::TreeState> tree,
                      std::vector<std::string> issues, ui::Context<Outline>& cx);

  // ---- state (app/outline.cpp) ----

  // Reads the document shown (the reading, else the page's) into rows, then rebuilds the tree
  // and follows the caret; a naming whose row is gone ends unstored.
  void read_the_document(ui::Context<Outline>& cx);
  // After a change of the page: reads the document when the application next catches up
  // (`ui::App::catch_up_later`), once for however many changes come before, or, off screen,
  // when next drawn; meanwhile the pane is `behind` and does not follow the caret.
  void read_later(ui::Context<Outline>& cx);
  // Reads the document now if a change is still waiting for it.
  void keep_up(ui::Context<Outline>& cx);
  // The same when `source` differs from the document last read only inside blocks whose rows
  // keep their keys and kinds, and nothing but the pane holds the rows: those rows are written
  // over in place and the tree is given only their descriptions. False, having changed
  // nothing, otherwise.
  // With `typed`, the paths (ids from the root down) to the runs whose texts alone changed
  // since the last reading: only the blocks holding them are visited, when they are found as
  // they were read, and the whole document is compared otherwise.
  bool read_the_change(const quenna::document::Document& source, ui::Context<Outline>& cx,
                       std::span<const std::span<const quenna::Ulid>> typed = {},
                       bool texts_alone = false);
  // The same when `source` differs from the document last read in one run of nodes, and the
  // rows around it can be read again alone (`rows::read_spliced`): those rows are replaced in
  // place, and the tree given only theirs when no heading came or went among them. False,
  // having changed nothing, otherwise.
  bool read_the_splice(const quenna::document::Document& source, ui::Context<Outline>& cx);
  // Finds the row holding the page's caret (none while reading); repaints when it changed.
  void follow_the_caret(ui::Context<Outline>& cx);
  // Shows a past version (a document), or the page's document again (none; nothing when no
  // past version is shown). Ends naming.
  void read_from(std::optional<quenna::document::Document> source, ui::Context<Outline>& cx);
  // Gives the tree list new items when what it shows changed; else only repaints.
  // `rewritten`: positions (increasing) of rows written over in place since the tree was
  // given them, whose descriptions are made again.
  void rebuild(ui::Context<Outline>& cx, std::span<const std::size_t> rewritten = {});
  // The same when only the rows at `positions` (increasing) can differ from what the tree was
  // given: a description that changed is written over its item, the rest left be. Rebuilds
  // when the tree or the open rows changed otherwise since.
  void rebuild_rows(std::span<const std::size_t> positions, ui::Context<Outline>& cx);
  // Gives the tree list the rows `spliced` replaced in place, when `given` and the tree held
  // the rows before it and no heading came or went; false otherwise, having changed nothing.
  bool splice_the_tree(const rows::Spliced& spliced, ui::Context<Outline>& cx);
  // The tree items of the entries `given[from, to)`, whose top level has depth `depth`, with
  // strings written over `spare_strings`.
  std::vector<ui::kit::TreeItem> items_of(std::size_t from, std::size_t to, std::size_t depth);
  // Opens every ancestor of the row `key`, then rebuilds; nothing for an unknown key.
  void reveal(std::string_view key, ui::Context<Outline>& cx);
  // Whether every ancestor of `row` is open.
  bool is_shown(const Row& row) const;
  // The key of the row that stands on screen for the row at `position`: its outermost closed
  // ancestor, else itself.
  std::string on_screen_from(std::size_t position) const;
  // Whether `row` is open: it has children, and the writer opened it, or left it alone and it
  // is a heading.
  bool is_open(const Row& row) const;
  // The row with `key`, or null; its position, or none.
  const Row* row(std::string_view key) const;
  std::optional<std::size_t> position(std::string_view key) const;
  // The tree list's visible entries, as (key, description).
  std::vector<std::pair<std::string, std::string>> drawn(const ui::App& app) const;
  // Selects the caret's row as shown (else the first row) and gives the pane the keyboard.
  void take_the_keyboard(ui::Window& window, ui::Context<Outline>& cx);

  // ---- keys (app/outline/commands.cpp) ----

  void select_up(ui::Context<Outline>& cx);
  void select_down(ui::Context<Outline>& cx);
  void select_left(ui::Context<Outline>& cx);
  void select_right(ui::Context<Outline>& cx);
  // Enter: uses a take row, toggles any other row with children.
  void activate_selected(ui::Window& window, ui::Context<Outline>& cx);
  // Space: goes to the row on the page, or shows a take, the keyboard staying in the pane.
  // False while a row is being named: the keystroke is the name field's.
  bool activate_in_place(ui::Window& window, ui::Context<Outline>& cx);
  // Closes every row with children but the top-level headings; the selection moves to the row
  // that now stands for it.
  void collapse_all(ui::Context<Outline>& cx);
  // Opens every row with children.
  void expand_all(ui::Context<Outline>& cx);

  // The row of the selected entry, or null.
  const Row* selected_row(const ui::App& app) const;
  // The row of visible entry `index`, or null.
  const Row* showing_row(std::size_t index, const ui::App& app) const;
  // Moves the selection to visible entry `index` and repaints.
  void select(std::size_t index, ui::Context<Outline>& cx);

  // ---- row commands (app/outline/commands.cpp) ----

  void run(const commands::RowCommand& command, ui::Window& window, ui::Context<Outline>& cx);
  // Does what the row `key` is for and goes there; nothing for an unknown key.
  void activate_row(std::string_view key, ui::Window& window, ui::Context<Outline>& cx);
  // Shows `node`: the reading scrolled to it, else the caret there and the keyboard on the
  // page.
  void go_to_node(const quenna::Ulid& node, ui::Window& window, ui::Context<Outline>& cx);
  // Adds a take to the choice point and opens its row.
  void add_alternative(const quenna::Ulid& choice, ui::Context<Outline>& cx);
  // While reading: asks the window to scroll the reading to `node` and answers true. Else
  // false.
  bool went_to(const quenna::Ulid& node, ui::Context<Outline>& cx);
  // The render map of the document shown.
  quenna::cursor::RenderMap render_map(const ui::App& app) const;

  // ---- naming in place (app/outline/naming.cpp) ----

  // Starts naming `target`: the row revealed, a new input holding its name focused. Refused
  // while reading. Drops an earlier naming unstored.
  void begin_naming(const naming::Target& target, ui::Window& window, ui::Context<Outline>& cx);
  // Ends the naming, storing `name` (none: removing it); nothing without a naming.
  void name(std::optional<std::string> name, ui::Context<Outline>& cx);
  // Stores `name` for `target` on the page (none removes it); refused while reading.
  void set_name(const naming::Target& target, std::optional<std::string> name,
                ui::Context<Outline>& cx);
  // The target being named, if any.
  std::optional<naming::Target> naming_target() const;

  // ---- drawing and pointer (app/outline/render.cpp) ----

  // The pane's element: the issues strip, then the tree of rows with the drop line and a
  // scrollbar.
  ui::AnyElement render(ui::Window& window, ui::Context<Outline>& cx);
  // The element of one tree entry: its row, or an empty box when no row has the entry's key.
  ui::AnyElement render_tree(const ui::kit::TreeEntry& entry, bool selected, bool focused,
                             ui::WeakEntity<Outline> self, ui::Window& window, ui::App& app) const;
  // The tooltip of the issues strip: every issue, one a line.
  ui::AnyElement render_issues() const;
  // The pointer entered (true) or left a row; repaints when `hovered` changed.
  void hover_row(std::string_view key, bool entered, ui::Context<Outline>& cx);
  // A left press on a row, clicked `clicks` times: records it, gives the pane the keyboard,
  // then names a take (double click), leaves an open row be, or activates the row.
  void press_row(std::string_view key, bool drawn_open, int clicks, ui::Window& window,
                 ui::Context<Outline>& cx);

  // ---- dragging rows (app/outline/drag.cpp) ----

  // Lifts the row `key` as its drag starts; false (no lift) while reading, for choice points
  // and takes, and for a block the document cannot move.
  bool lift_row(std::string_view key, ui::Context<Outline>& cx);
  // The drop slots for the row `key`; none for choice points, takes and unknown keys.
  std::vector<drag::Slot> slots(std::string_view key) const;
  // The keys of the tree's visible entries, in order.
  std::vector<std::string> drawn_rows(const ui::App& app) const;
  // The pointer at window height `y` during a drag, over a tree area whose top is `area_top`:
  // chooses the slot and places the drop line; repaints only when either changed.
  void drag_over(float y, float area_top, ui::Context<Outline>& cx);
  // The carried row released over the tree area: moves its block to the chosen slot.
  void drop(ui::Window& window, ui::Context<Outline>& cx);
  // The carried row released elsewhere: puts it back.
  void release_outside(ui::Context<Outline>& cx);
  // Ends `lifted`: its open entry as before the press, its rows shown again.
  void put_the_row_back(const drag::Lift& lifted, ui::Context<Outline>& cx);
  // Selects the first visible entry with `key` and repaints; nothing when none is visible.
  void select_row(std::string_view key, ui::Context<Outline>& cx);

  // ---- fields ----

  // The page whose document and caret the pane follows.
  ui::Entity<DocumentView> canvas;
  // The kit's tree list that shows the rows.
  ui::Entity<ui::kit::TreeState> tree;
  ui::FocusHandle focus = ui::FocusHandle::create();
  // Every row of the document shown: replaced on each read, or written over in place when
  // only some blocks changed and nothing but the pane holds them.
  std::shared_ptr<const std::vector<Row>> rows = std::make_shared<const std::vector<Row>>();
  // The rows last read, writable, and the rows read before them once nothing else holds them:
  // the next read writes over those rather than making every row again.
  std::shared_ptr<std::vector<Row>> rows_read;
  std::vector<Row> spare_rows;
  // What the last whole reading kept, for reading only the blocks that change.
  rows::Reading rows_reading;
  // Row position by key. The keys are the map's own, so that a splice of the rows moves only
  // the positions after it.
  absl::flat_hash_map<std::string, std::size_t> by_key;
  // The row standing for each node (a later row wins).
  absl::flat_hash_map<quenna::Ulid, std::size_t> node_rows;
  // What the writer or the pane chose for each row key; never pruned, so a key that comes
  // back finds its state.
  absl::flat_hash_map<std::string, bool> open;
  // The row holding the caret's node.
  std::optional<std::size_t> caret_row;
  // What the tree list was last given, and the rows it was made from (whose descriptions an
  // unchanged row reuses).
  std::vector<Given> given;
  std::shared_ptr<const std::vector<Row>> given_rows;
  // The tree list's version once it held exactly what `given` says.
  std::uint64_t tree_version = 0;
  // The strings of the items the tree last handed back, for the next items to write over.
  std::vector<std::string> spare_strings;
  // A past version shown read only instead of the page's document.
  std::shared_ptr<const quenna::document::Document> reading;
  // A row being named in place.
  std::optional<naming::Naming> naming;
  // The document's structure problems, one text each, filled by the window's shell.
  std::shared_ptr<const std::vector<std::string>> issues =
      std::make_shared<const std::vector<std::string>>();
  // The row under the pointer.
  std::optional<std::string> hovered;
  // The row the last left press landed on, with its open entry then.
  std::optional<drag::Pressed> pressed;
  // The row being dragged.
  std::optional<drag::Lift> lift;
  // The page's render map when the pane last read the page's document (none after reading a
  // past version): when the page's map now was patched from it, only texts of runs changed.
  // Weak, so that the pane keeps no map of its own alive.
  std::weak_ptr<const quenna::cursor::RenderMap> read_map;
  // How many markers that map showed.
  std::optional<std::size_t> markers_read;
  // A change of the page the pane has not read yet.
  bool behind = false;
  // Alive while the last frame drawn holds the pane; none until a frame draws it, and a pane
  // never drawn counts as on screen. A pane off screen leaves the page's changes unread until
  // it is drawn again or a command of its own reads its rows (`keep_up`).
  std::optional<std::weak_ptr<void>> drawn_frame;
  bool on_screen() const { return !drawn_frame || !drawn_frame->expired(); }
  // How many times the pane read the document and followed the caret.
  std::size_t reads = 0;
  std::size_t follows = 0;
  std::vector<ui::Subscription> subscriptions;
};

// `pane` hearing the six keyed actions for `outline` (the element carrying the key context
// "Outline").
ui::Div listen_for_keys(ui::Div pane, ui::WeakEntity<Outline> outline);

}  // namespace quenna_app::outline
