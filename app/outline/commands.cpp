/*
 * Carries out the outline's keys and row commands. The helpers in `commands` turn a row into its
 * menu and into character ranges of a render map; the `Outline` methods take the selected entry
 * from the tree list, find its row by key, and either change `open` and rebuild or act on the page
 * inside an update of `canvas`. Fork and the deletes work by selecting a range on the page and
 * calling the page's own operation on it. While a past version is read, changes are refused and
 * going to a node only emits its offset. The movement and activation keys do nothing while a row
 * is being named.
 */
#include "app/outline/commands.hpp"

#include <algorithm>
#include <utility>

#include "app/outline.hpp"
#include "canvas/document.hpp"
#include "ui/window.hpp"

namespace quenna_app::outline {
namespace commands {
namespace {

using rows::Row;
using Tag = rows::RowKind::Tag;

// Where the text after row `index` starts: the marker of the next heading or paragraph row
// (choice point and take rows skipped, as they lie inside the row's own text), else the end.
std::size_t end_after_block(std::span<const Row> all, std::size_t index,
                            const quenna::cursor::RenderMap& map) {
  for (std::size_t j = index + 1; j < all.size(); ++j) {
    const Tag tag = all[j].kind.tag;
    if (tag != Tag::Heading && tag != Tag::Paragraph) continue;
    // A next block with no marker, or with one that is not rendered, gives no offset to stop at,
    // so the range runs to the end of the text.
    if (!all[j].marker) return map.len;
    return start_of_marker(map, *all[j].marker).value_or(map.len);
  }
  return map.len;
}

// Where a block's own marker starts: 0 for a block before any marker; none when its marker is
// not rendered.
std::optional<std::size_t> start_of_block(const Row& row, const quenna::cursor::RenderMap& map) {
  if (!row.marker) return 0;
  return start_of_marker(map, *row.marker);
}

}  // namespace

// The visitor has no catch-all overload, so a command kind added to the variant does not compile
// until it has a label here.
std::string RowCommand::label() const {
  struct Labels {
    std::string operator()(const Select&) const { return "Select"; }
    std::string operator()(const AddTake&) const { return "Add Take"; }
    std::string operator()(const Name& name) const {
      return name.take ? "Name Take…" : "Name Takes…";
    }
    std::string operator()(const RemoveName&) const { return "Remove Name"; }
    std::string operator()(const DeleteTake&) const { return "Delete Take"; }
    std::string operator()(const Fork& fork) const {
      return fork.heading ? "Fork Heading" : "Fork Paragraph";
    }
    std::string operator()(const DeleteSection&) const { return "Delete Section"; }
    std::string operator()(const DeleteParagraph&) const { return "Delete Paragraph"; }
    std::string operator()(const MoveCursor&) const { return "Move Cursor"; }
  };
  return std::visit(Labels{}, value);
}

// A named row keeps its text in `words`, since `name` then holds the given name; an unnamed row
// has its text in `name`.
bool shows_text(const Row& row) { return !(row.named ? row.words : row.name).empty(); }

// Commands come out in the order pushed. `Name` and `RemoveName` without a take address the choice
// point itself; with `row.node` they address that one take.
std::vector<RowCommand> row_commands(const Row& row) {
  using C = RowCommand;
  std::vector<RowCommand> out;
  switch (row.kind.tag) {
    case Tag::Heading:
      // Fork is left out for a row without text; `run` also gives up on an empty range.
      if (shows_text(row)) out.push_back(C{C::Fork{true, row.node}});
      out.push_back(C{C::MoveCursor{row.node}});
      out.push_back(C{C::DeleteSection{row.node}});
      break;
    case Tag::Paragraph:
      if (shows_text(row)) out.push_back(C{C::Fork{false, row.node}});
      out.push_back(C{C::MoveCursor{row.node}});
      out.push_back(C{C::DeleteParagraph{row.node}});
      break;
    case Tag::Choice:
      out.push_back(C{C::AddTake{row.kind.choice}});
      out.push_back(C{C::Name{std::nullopt, row.kind.choice}});
      if (row.named) out.push_back(C{C::RemoveName{std::nullopt, row.kind.choice}});
      out.push_back(C{C::MoveCursor{row.kind.choice}});
      break;
    case Tag::Take:
      out.push_back(C{C::Select{row.kind.choice, row.node}});
      out.push_back(C{C::Name{row.node, row.kind.choice}});
      if (row.named) out.push_back(C{C::RemoveName{row.node, row.kind.choice}});
      out.push_back(C{C::DeleteTake{row.kind.choice, row.node}});
      break;
  }
  return out;
}

// Runs are searched before takes, and the first match in the map's order wins, so a node drawn in
// several spans resolves to the first of them.
std::optional<std::size_t> start_of_node(const quenna::cursor::RenderMap& map,
                                         const quenna::Ulid& node) {
  auto span = std::ranges::find(map.spans, node, &quenna::cursor::RenderSpan::node);
  if (span != map.spans.end()) return span->start;
  auto alt = std::ranges::find(map.alts, node, &quenna::cursor::RenderAlt::alt);
  if (alt != map.alts.end()) return alt->start;
  return std::nullopt;
}

// None means not rendered, which is different from offset 0. Callers looking for an end turn none
// into the end of the text; callers looking for a start give up.
std::optional<std::size_t> start_of_marker(const quenna::cursor::RenderMap& map,
                                           const quenna::Ulid& marker) {
  auto found = std::ranges::find(map.markers, marker, &quenna::cursor::RenderMarker::node);
  if (found == map.markers.end()) return std::nullopt;
  return found->start;
}

// Starts at the node's own text, leaving the block's marker outside the range. With a marker at
// 10, the node at 11 and the next block's marker at 25, this gives [11, 25), where
// `paragraph_range` gives [10, 25).
std::optional<Range> fork_range(std::span<const Row> all, std::size_t index,
                                const quenna::cursor::RenderMap& map) {
  if (index >= all.size()) return std::nullopt;
  auto start = start_of_node(map, all[index].node);
  if (!start) return std::nullopt;
  return Range{*start, end_after_block(all, index, map)};
}

// Starts at the block's marker, so that deleting the range takes the marker along with the text.
std::optional<Range> paragraph_range(std::span<const Row> all, std::size_t index,
                                     const quenna::cursor::RenderMap& map) {
  if (index >= all.size()) return std::nullopt;
  auto start = start_of_block(all[index], map);
  if (!start) return std::nullopt;
  return Range{*start, end_after_block(all, index, map)};
}

std::optional<Range> section_range(std::span<const Row> all, std::size_t index,
                                   const quenna::cursor::RenderMap& map) {
  if (index >= all.size()) return std::nullopt;
  auto start = start_of_block(all[index], map);
  if (!start) return std::nullopt;
  const std::size_t depth = all[index].depth;
  for (std::size_t j = index + 1; j < all.size(); ++j) {
    // Deeper rows belong to the section. With depths 1, 2, 2, 1 and `index` 0, the two rows of
    // depth 2 are passed over and the section ends at the marker of the fourth row.
    if (all[j].depth > depth) continue;
    if (!all[j].marker) return Range{*start, map.len};
    return Range{*start, start_of_marker(map, *all[j].marker).value_or(map.len)};
  }
  return Range{*start, map.len};
}

}  // namespace commands

namespace {

using commands::RowCommand;
using quenna_canvas::document::DocumentView;
using Tag = rows::RowKind::Tag;

// Only emits the notice; the caller must still return before it touches the page.
void refuse(ui::Context<Outline>& cx) {
  cx.emit(OutlineEvent{OutlineEvent::Notice{std::string(kReadOnly)}});
}

// Shows `take` on the page with the caret after its choice point, the page taking the keyboard
// when the caret could be placed there, and flashes the choice point.
void show_take(const ui::Entity<DocumentView>& canvas, const quenna::Ulid& choice,
               const quenna::Ulid& take, ui::Window& window, ui::Context<Outline>& cx) {
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    // The take is chosen before the caret is placed, so that the caret is sought on the page with
    // this take in use.
    view.choose(choice, take, vc);
    view.marked_text.reset();
    if (view.rest_caret_after(choice, window, vc)) window.focus(view.focus);
    view.flash_variant(choice, vc);
  });
}

// The page's caret at the start of `node` (a choice point: its first piece on the page); true
// when the page shows it.
bool place_at_node(const ui::Entity<DocumentView>& canvas, const quenna::Ulid& node,
                   ui::Window& window, ui::Context<Outline>& cx) {
  // Moves the caret and leaves the keyboard alone. Callers that want the page to have the keyboard
  // focus it when this answers true; `activate_in_place` ignores the answer and so keeps it in the
  // pane.
  return cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    return view.go_to_node_in_place(node, window, vc);
  });
}

void focus_the_page(const ui::Entity<DocumentView>& canvas, ui::Window& window,
                    ui::Context<Outline>& cx) {
  window.focus(cx.read(canvas).focus);
}

// Selects [start, end) on the page from a caret placed at `start`, as the page's own commands
// select; false when no caret could be placed there.
bool select_on_page(DocumentView& view, const commands::Range& range, ui::Window& window,
                    ui::Context<DocumentView>& vc) {
  if (!view.put_caret(range.start, /*after=*/true)) return false;
  // Read while the caret is still at the start of the range, because the next call moves it to the
  // end.
  view.selection_start_alternatives = view.alts_of_cursor();
  view.place_reaching(range.end, /*after=*/true, /*extend=*/true, /*free=*/false, window, vc);
  return true;
}

}  // namespace

// ---- keys ----

const rows::Row* Outline::showing_row(std::size_t index, const ui::App& app) const {
  const auto& entries = tree.read(app).entries();
  // The bounds check lets callers ask for the entry after the last one. The pointer reaches into
  // `rows`, which a later reading may replace or write over, so it must not be kept across one.
  if (index >= entries.size()) return nullptr;
  return row(entries[index].key);
}

const rows::Row* Outline::selected_row(const ui::App& app) const {
  auto index = tree.read(app).selected_index();
  return index ? showing_row(*index, app) : nullptr;
}

void Outline::select(std::size_t index, ui::Context<Outline>& cx) {
  cx.update(tree, [&](ui::kit::TreeState& state, ui::Context<ui::kit::TreeState>& tc) {
    state.set_selected_index(index);
    tc.notify();
  });
  cx.notify();
}

void Outline::select_up(ui::Context<Outline>& cx) {
  if (naming) return;
  auto index = tree.read(cx.app()).selected_index();
  // Entry 3 goes to 2 and entry 0 stays; with nothing selected, the first entry is taken.
  if (index && *index == 0) return;
  select(index ? *index - 1 : 0, cx);
}

void Outline::select_down(ui::Context<Outline>& cx) {
  if (naming) return;
  const ui::kit::TreeState& state = tree.read(cx.app());
  auto index = state.selected_index();
  // With five entries, index 4 is the last and stays.
  if (index && *index + 1 >= state.entries().size()) return;
  select(index ? *index + 1 : 0, cx);
}

void Outline::select_left(ui::Context<Outline>& cx) {
  if (naming) return;
  const Row* selected = selected_row(cx.app());
  if (!selected) return;
  // The first press closes an open row and a second one moves to its parent. A row without
  // children is never open, so it goes to the parent at once.
  if (is_open(*selected)) {
    // Stored as false rather than erased: a heading with no entry counts as open and would open
    // again.
    open[selected->key] = false;
    rebuild(cx);
    return;
  }
  if (!selected->parent) return;
  if (auto parent = tree.read(cx.app()).index_of(*selected->parent)) select(*parent, cx);
}

void Outline::select_right(ui::Context<Outline>& cx) {
  if (naming) return;
  auto index = tree.read(cx.app()).selected_index();
  if (!index) return;
  const Row* selected = showing_row(*index, cx.app());
  if (!selected || selected->children == 0) return;
  if (!is_open(*selected)) {
    open[selected->key] = true;
    rebuild(cx);
    return;
  }
  // The entry after an open row is its first child when it lies deeper, for example depth 2 after
  // depth 1.
  const Row* next = showing_row(*index + 1, cx.app());
  if (next && next->depth > selected->depth) select(*index + 1, cx);
}

void Outline::activate_selected(ui::Window& window, ui::Context<Outline>& cx) {
  if (naming) return;
  const Row* selected = selected_row(cx.app());
  if (!selected) return;
  if (selected->kind.tag == Tag::Take) {
    // The key is copied because `activate_row` takes a view, and the row that owns the string may
    // be written over while the page changes.
    activate_row(std::string(selected->key), window, cx);
  } else if (selected->children > 0) {
    // The right side of an assignment is evaluated first, so `is_open` sees the map before
    // `operator[]` inserts a false entry. An untouched heading therefore reads as open and is
    // stored as closed.
    open[selected->key] = !is_open(*selected);
    rebuild(cx);
  }
}

bool Outline::activate_in_place(ui::Window& window, ui::Context<Outline>& cx) {
  if (naming) return false;
  const Row* selected = selected_row(cx.app());
  if (!selected) return true;
  // A copy, so that the updates of the page below cannot leave a reference into rows that were
  // read again.
  const Row chosen = *selected;
  switch (chosen.kind.tag) {
    case Tag::Heading:
    case Tag::Paragraph:
      if (!went_to(chosen.node, cx)) place_at_node(canvas, chosen.node, window, cx);
      break;
    case Tag::Choice:
      if (!went_to(chosen.kind.choice, cx)) place_at_node(canvas, chosen.kind.choice, window, cx);
      break;
    case Tag::Take:
      // A take already in use needs no change, so this comes before the check for reading and
      // gives no notice.
      if (chosen.kind.in_use) break;
      if (reading) {
        refuse(cx);
        break;
      }
      // Unlike `show_take`, this neither places the caret nor focuses the page.
      cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
        view.choose(chosen.kind.choice, chosen.node, vc);
        view.flash_variant(chosen.kind.choice, vc);
      });
      break;
  }
  return true;
}

void Outline::collapse_all(ui::Context<Outline>& cx) {
  // Changes of the page may still be unread; without this, the loop would miss rows that came with
  // them.
  keep_up(cx);
  for (const Row& each : *rows) {
    if (each.children == 0) continue;
    // Top-level headings are skipped, not opened: one the writer closed stays closed.
    if (each.kind.tag == Tag::Heading && !each.parent) continue;
    open[each.key] = false;
  }
  std::optional<std::string> remembered;
  if (const Row* selected = selected_row(cx.app())) {
    // Taken after the flags change but before the rebuild: the tree still has the old selection,
    // while `on_screen_from` already sees the new flags. A selected take inside a paragraph of an
    // open top-level heading gives that paragraph's key. A key is kept because the rebuild shifts
    // indices.
    remembered = on_screen_from(*position(selected->key));
  }
  rebuild(cx);
  if (!remembered) return;
  cx.update(tree, [&](ui::kit::TreeState& state, ui::Context<ui::kit::TreeState>& tc) {
    state.select_key(*remembered);
    tc.notify();
  });
}

void Outline::expand_all(ui::Context<Outline>& cx) {
  keep_up(cx);
  for (const Row& each : *rows) {
    if (each.children > 0) open[each.key] = true;
  }
  rebuild(cx);
}

// ---- row commands ----

void Outline::run(const RowCommand& command, ui::Window& window, ui::Context<Outline>& cx) {
  using C = RowCommand;
  // Commands that go through another method, such as `AddTake`, `Name` and `RemoveName`, are
  // refused there while reading; the others check here. `MoveCursor` is allowed, as it then only
  // scrolls the reading.
  if (const auto* select = std::get_if<C::Select>(&command.value)) {
    if (reading) return refuse(cx);
    show_take(canvas, select->choice, select->take, window, cx);
  } else if (const auto* add = std::get_if<C::AddTake>(&command.value)) {
    add_alternative(add->choice, cx);
  } else if (const auto* name = std::get_if<C::Name>(&command.value)) {
    begin_naming(naming::Target{name->choice, name->take}, window, cx);
  } else if (const auto* remove = std::get_if<C::RemoveName>(&command.value)) {
    set_name(naming::Target{remove->choice, remove->take}, std::nullopt, cx);
    cx.notify();
  } else if (const auto* discard = std::get_if<C::DeleteTake>(&command.value)) {
    if (reading) return refuse(cx);
    cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
      view.discard(discard->choice, discard->take, vc);
    });
  } else if (const auto* fork = std::get_if<C::Fork>(&command.value)) {
    if (reading) return refuse(cx);
    auto found = node_rows.find(fork->node);
    if (found == node_rows.end()) return;
    // The row's position and the offsets are worked out before the page is touched, since both
    // describe the document as it is now.
    auto range = commands::fork_range(*rows, found->second, render_map(cx.app()));
    if (!range || range->start >= range->end) return;
    cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
      view.marked_text.reset();
      view.goal_x.reset();
      view.edited_column = quenna_canvas::document::frame::ColumnId::page();
      view.place_reaching(range->start, /*after=*/true, /*extend=*/false, /*free=*/false, window,
                          vc);
      window.focus(view.focus);
      // Fork runs only on a selection that was made; otherwise it would act on the bare caret
      // placed above.
      if (select_on_page(view, *range, window, vc)) view.fork(window, vc);
    });
  } else if (std::holds_alternative<C::DeleteSection>(command.value) ||
             std::holds_alternative<C::DeleteParagraph>(command.value)) {
    if (reading) return refuse(cx);
    const auto* section = std::get_if<C::DeleteSection>(&command.value);
    // Both deletes share this path and differ only in the range: a section reaches over its deeper
    // rows, a paragraph stops at the next heading or paragraph.
    const quenna::Ulid node =
        section ? section->node : std::get<C::DeleteParagraph>(command.value).node;
    auto found = node_rows.find(node);
    if (found == node_rows.end()) return;
    const quenna::cursor::RenderMap map = render_map(cx.app());
    auto range = section ? commands::section_range(*rows, found->second, map)
                         : commands::paragraph_range(*rows, found->second, map);
    if (!range || range->start >= range->end) return;
    cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
      // The selected range is what gets deleted. Unlike Fork, this branch does not focus the page.
      if (select_on_page(view, *range, window, vc)) view.delete_forward(vc);
    });
  } else if (const auto* move = std::get_if<C::MoveCursor>(&command.value)) {
    go_to_node(move->node, window, cx);
  }
}

void Outline::activate_row(std::string_view key, ui::Window& window, ui::Context<Outline>& cx) {
  const Row* found = row(key);
  if (!found) return;
  const Row chosen = *found;
  switch (chosen.kind.tag) {
    case Tag::Heading:
    case Tag::Paragraph:
      go_to_node(chosen.node, window, cx);
      break;
    case Tag::Choice:
      if (went_to(chosen.kind.choice, cx)) break;
      // A choice point is looked up by `kind.choice`, and the page takes the keyboard only if it
      // shows it.
      if (place_at_node(canvas, chosen.kind.choice, window, cx)) focus_the_page(canvas, window, cx);
      break;
    case Tag::Take:
      if (reading) return refuse(cx);
      show_take(canvas, chosen.kind.choice, chosen.node, window, cx);
      break;
  }
}

void Outline::go_to_node(const quenna::Ulid& node, ui::Window& window, ui::Context<Outline>& cx) {
  if (went_to(node, cx)) return;
  if (place_at_node(canvas, node, window, cx)) focus_the_page(canvas, window, cx);
}

void Outline::add_alternative(const quenna::Ulid& choice, ui::Context<Outline>& cx) {
  if (reading) return refuse(cx);
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    view.add_alternative(choice, vc);
  });
  // This must be the same key the choice point's row carries, or the entry opens nothing. The
  // rebuild uses the rows already read; the new take's row appears once the page's change is read,
  // and the entry is still there for it.
  open["variant-" + choice.to_string()] = true;
  rebuild(cx);
}

bool Outline::went_to(const quenna::Ulid& node, ui::Context<Outline>& cx) {
  if (!reading) return false;
  const quenna::cursor::RenderMap map = render_map(cx.app());
  auto span = std::ranges::find(map.spans, node, &quenna::cursor::RenderSpan::node);
  if (span != map.spans.end()) {
    cx.emit(OutlineEvent{OutlineEvent::ReadingAt{span->start}});
  } else if (auto marker = commands::start_of_marker(map, node)) {
    cx.emit(OutlineEvent{OutlineEvent::ReadingAt{*marker}});
  }
  // True even when the node was found in neither list and no event went out, so that callers never
  // move the page's caret while a past version is shown.
  return true;
}

quenna::cursor::RenderMap Outline::render_map(const ui::App& app) const {
  const quenna::document::Document& shown = reading ? *reading : canvas.read(app).session.document;
  // Built anew on each call from the shown document and its own configuration, so the offsets hold
  // only until that document changes.
  return quenna::cursor::RenderMap::build(shown.root, shown.configuration);
}

}  // namespace quenna_app::outline
