/*
 * Keeps a tree of items together with a flat list of its shown rows, and draws that list as a
 * scrolling, keyboard-driven column. The items are the source; the rows are copies derived from
 * them, rebuilt by `flatten` or patched in place by `relabel` and `splice`, and the selection is
 * an index into the rows, so a change of rows has to carry it over. Keys and clicks change the
 * state through `select` and `toggle`, which emit events and notify. Choosing a row also raises
 * `wants_scroll`, which a step deferred by `render` consumes to bring that row into view.
 */
#include "ui/kit/tree_list.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "fmt/format.h"
#include "ui/kit/clip.hpp"
#include "ui/window.hpp"

namespace ui::kit {

void TreeState::set_items(std::vector<TreeItem> items) { (void)replace_items(std::move(items)); }

std::vector<TreeItem> TreeState::replace_items(std::vector<TreeItem> items) {
  std::optional<std::string> key;
  // The key is copied out because flatten() writes over the strings in `entries_`.
  if (selected_ && *selected_ < entries_.size()) key = entries_[*selected_].key;
  // After the swap `items` holds the old tree, which is handed back.
  std::swap(items_, items);
  ++version_;
  flatten();
  // index_of searches the shown rows, so a selected item now missing or under a closed parent
  // leaves nothing selected.
  selected_ = key ? index_of(*key) : std::nullopt;
  return items;
}

// Walks the tree and the sorted labels side by side. `position` counts items, hidden ones
// included, while `row` counts shown ones. With A open, holding a closed B that holds C, and D
// after A, the positions are A 0, B 1, C 2, D 3 but the rows are A 0, B 1, D 2, so a label for
// position 3 lands in `entries_[2]`.
void TreeState::relabel(std::span<TreeLabel> labels) {
  if (labels.empty()) return;
  ++version_;
  // Depth first over an explicit stack, counting every item and every shown one, as far as
  // the last position asked for.
  struct Frame {
    std::vector<TreeItem>* items;
    std::size_t next;
    bool shown;
  };
  std::vector<Frame> stack{{&items_, 0, true}};
  std::size_t next = 0;
  std::size_t position = 0;
  std::size_t row = 0;
  while (!stack.empty() && next < labels.size()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.items->size()) {
      stack.pop_back();
      continue;
    }
    TreeItem& item = (*frame.items)[frame.next++];
    const bool shown = frame.shown;
    while (next < labels.size() && labels[next].position < position) ++next;
    // Of two labels for one position the first wins: `position` has moved on by the next item, and
    // the loop above skips the second.
    if (next < labels.size() && labels[next].position == position) {
      item.label = std::move(labels[next].label);
      if (shown && row < entries_.size()) entries_[row].label.assign(item.label);
      ++next;
    }
    ++position;
    if (shown) ++row;
    // Children of a closed item are still walked, with `shown` false, so that later positions stay
    // right.
    if (!item.children.empty()) stack.push_back({&item.children, 0, shown && item.open});
  }
}

namespace {

// The number of rows `item` shows: itself, and what its open children show.
std::size_t shown_rows(const TreeItem& item) {
  // A closed item counts 1 whatever it holds; an open one with two childless children counts 3.
  std::size_t count = 1;
  if (item.open) {
    for (const TreeItem& child : item.children) count += shown_rows(child);
  }
  return count;
}

}  // namespace

// Finds the child list, swaps the items in it, then patches the matching stretch of `entries_`
// without flattening the whole tree. Both failure returns come before the first change. After the
// search `row` is where the parent's first child row belongs, and the rows of the skipped children
// are added later. With duplicate keys the parent is the first match in depth-first order.
std::optional<std::vector<TreeItem>> TreeState::splice(std::optional<std::string_view> parent,
                                                       std::size_t first, std::size_t removed,
                                                       std::vector<TreeItem> items) {
  // The list holding the children, whether its rows are shown, and where the first would be.
  std::vector<TreeItem>* children = &items_;
  bool shown = true;
  std::optional<std::size_t> parent_row;
  std::size_t row = 0;
  std::size_t depth = 0;
  if (parent) {
    // Depth first over an explicit stack, counting the shown rows on the way.
    struct Frame {
      std::vector<TreeItem>* items;
      std::size_t next;
      bool shown;
      std::size_t depth;
    };
    std::vector<Frame> stack{{&items_, 0, true, 0}};
    children = nullptr;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next >= frame.items->size()) {
        stack.pop_back();
        continue;
      }
      TreeItem& item = (*frame.items)[frame.next++];
      // Copied from the frame, since the push below may reallocate the stack and leave `frame`
      // dangling.
      const bool item_shown = frame.shown;
      const std::size_t item_depth = frame.depth;
      if (item.key == *parent) {
        children = &item.children;
        shown = item_shown && item.open;
        // Set even when the parent is shown but closed: its own row still carries a child count to
        // update.
        if (item_shown) parent_row = row;
        depth = item_depth + 1;
        row += item_shown ? 1 : 0;
        break;
      }
      row += item_shown ? 1 : 0;
      if (!item.children.empty()) {
        stack.push_back({&item.children, 0, item_shown && item.open, item_depth + 1});
      }
    }
    if (children == nullptr) return std::nullopt;
  }
  // Subtracting after the first test avoids the overflow that `first + removed` could run into.
  if (first > children->size() || removed > children->size() - first) return std::nullopt;

  ++version_;
  std::optional<std::string> selected_key;
  // Read before the rows change, as the old index may later point at another item.
  if (selected_ && *selected_ < entries_.size()) selected_key = entries_[*selected_].key;
  const auto at = children->begin() + static_cast<std::ptrdiff_t>(first);
  std::vector<TreeItem> replaced(
      std::make_move_iterator(at),
      std::make_move_iterator(at + static_cast<std::ptrdiff_t>(removed)));
  const std::size_t added = items.size();
  children->erase(at, at + static_cast<std::ptrdiff_t>(removed));
  // The position is computed anew because the erase invalidated `at`.
  children->insert(children->begin() + static_cast<std::ptrdiff_t>(first),
                   std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  if (parent_row) entries_[*parent_row].child_count = children->size();
  // Hidden children have no rows, so the row list and the selected index stay as they are.
  if (!shown) return replaced;

  // The rows of the children before, then those replaced, give way to the new ones.
  for (std::size_t i = 0; i < first; ++i) row += shown_rows((*children)[i]);
  std::size_t gone = 0;
  for (const TreeItem& item : replaced) gone += shown_rows(item);
  std::vector<TreeEntry> fresh;
  // `row` is passed as the base, so parent indices inside the new rows already refer to the whole
  // list.
  flatten_into(std::span<const TreeItem>(children->data() + first, added), depth, parent_row, row,
               fresh);
  const std::size_t made = fresh.size();
  const auto entry_at = entries_.begin() + static_cast<std::ptrdiff_t>(row);
  entries_.erase(entry_at, entry_at + static_cast<std::ptrdiff_t>(gone));
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(row),
                  std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  // Rows after the splice may have parents that moved too. With row 2, 3 rows gone and 1 made, a
  // parent at row 6 becomes 6 + 1 - 3 = 4; parents before row 2 keep their index. Adding before
  // subtracting keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = row + made; i < entries_.size(); ++i) {
    std::optional<std::size_t>& up = entries_[i].parent;
    if (up && *up >= row + gone) *up = *up + made - gone;
  }
  // A selection before the splice stays, one after it shifts like the parents, and one on a
  // replaced row is looked up again by key, which needs the new rows in place.
  if (selected_ && *selected_ >= row) {
    if (*selected_ >= row + gone) {
      selected_ = *selected_ + made - gone;
    } else {
      selected_ = selected_key ? index_of(*selected_key) : std::nullopt;
    }
  }
  return replaced;
}

void TreeState::flatten_into(std::span<const TreeItem> items, std::size_t depth,
                             std::optional<std::size_t> parent, std::size_t base,
                             std::vector<TreeEntry>& out) {
  // Depth first over an explicit stack: trees can be deep.
  struct Frame {
    std::span<const TreeItem> items;
    std::size_t next;
    std::size_t depth;
    std::optional<std::size_t> parent;
  };
  std::vector<Frame> stack{{items, 0, depth, parent}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.items.size()) {
      stack.pop_back();
      continue;
    }
    const TreeItem& item = f.items[f.next++];
    const std::size_t item_depth = f.depth;
    out.push_back({item.key, item.label, item_depth, item.children.size(), item.open, f.parent});
    if (item.open && !item.children.empty()) {
      // The row just appended is the children's parent: with base 5 and three rows in `out`, that
      // is row 7.
      stack.push_back({item.children, 0, item_depth + 1, base + out.size() - 1});
    }
  }
}

// An index past the rows clears the selection. The scroll request is raised here alone;
// replace_items, splice and set_open write `selected_` directly and so leave the scroll position
// be.
void TreeState::set_selected_index(std::optional<std::size_t> index) {
  selected_ = index && *index < entries_.size() ? index : std::nullopt;
  wants_scroll = true;
}

// A linear search over the shown rows, giving the first match; items under a closed parent are not
// found.
std::optional<std::size_t> TreeState::index_of(std::string_view key) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key == key) return i;
  }
  return std::nullopt;
}

bool TreeState::select_key(std::string_view key) {
  auto index = index_of(key);
  if (!index) return false;
  set_selected_index(index);
  return true;
}

// Searches the items and not the rows, so an item hidden under a closed parent can be opened as
// well. The rows are then rebuilt, and the version rises even if the flag already had this value.
bool TreeState::set_open(std::string_view key, bool open) {
  std::optional<std::string> selected_key;
  if (selected_ && *selected_ < entries_.size()) selected_key = entries_[*selected_].key;
  // Depth-first over an explicit stack: trees can be deep.
  std::vector<std::vector<TreeItem>*> stack{&items_};
  bool found = false;
  while (!stack.empty() && !found) {
    std::vector<TreeItem>* level = stack.back();
    stack.pop_back();
    for (TreeItem& item : *level) {
      if (item.key == key) {
        item.open = open;
        found = true;
        break;
      }
      // A level is scanned to its end before its children are searched, so with duplicate keys the
      // match need not be the topmost row.
      stack.push_back(&item.children);
    }
  }
  if (!found) return false;
  ++version_;
  flatten();
  // Closing a parent of the selected row hides that row, which clears the selection.
  selected_ = selected_key ? index_of(*selected_key) : std::nullopt;
  return true;
}

void TreeState::flatten() {
  // The entries are written over in place: their strings keep their room, so that flattening
  // a large tree again allocates little.
  std::size_t count = 0;
  struct Frame {
    const std::vector<TreeItem>* items;
    std::size_t next;
    std::size_t depth;
    std::optional<std::size_t> parent;
  };
  std::vector<Frame> stack{{&items_, 0, 0, std::nullopt}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.items->size()) {
      stack.pop_back();
      continue;
    }
    const TreeItem& item = (*f.items)[f.next++];
    // Copied out before the push below can reallocate the stack under `f`.
    std::size_t depth = f.depth;
    std::optional<std::size_t> parent = f.parent;
    if (count == entries_.size()) {
      entries_.push_back({item.key, item.label, depth, item.children.size(), item.open, parent});
    } else {
      TreeEntry& entry = entries_[count];
      entry.key.assign(item.key);
      entry.label.assign(item.label);
      entry.depth = depth;
      entry.child_count = item.children.size();
      entry.open = item.open;
      entry.parent = parent;
    }
    ++count;
    if (item.open && !item.children.empty()) {
      // `count` was already raised, so `count - 1` is the row just written.
      stack.push_back({&item.children, 0, depth + 1, count - 1});
    }
  }
  // Drops the rows left over from a longer earlier list.
  entries_.resize(count);
}

namespace {

void select(const Entity<TreeState>& state, App& app, std::size_t index) {
  state.update(app, [&](TreeState& s, Context<TreeState>& cx) {
    // A click handler carries the index from the frame that built it; the rows may have shrunk
    // since.
    if (index >= s.entries().size()) return;
    s.set_selected_index(index);
    cx.emit(TreeEvent{index, s.entries()[index].key});
    cx.notify();
  });
}

void toggle(const Entity<TreeState>& state, App& app, const std::string& key, bool open) {
  state.update(app, [&](TreeState& s, Context<TreeState>& cx) {
    s.set_open(key, open);
    cx.emit(TreeToggleEvent{key, open});
    cx.notify();
  });
}

// Answers whether the key was used; the caller lets other keys travel on. An empty tree uses none,
// and Left and Right are used only with a selection.
bool handle_key(const std::string& key, const Entity<TreeState>& state, App& app) {
  const TreeState& s = state.read(app);
  std::size_t n = s.entries().size();
  if (n == 0) return false;
  auto sel = s.selected_index();
  if (key == "down") {
    // Down stops at the last row: with 5 rows, row 4 gives min(5, 4) = 4. With nothing selected,
    // Down starts at the first row and Up at the last.
    select(state, app, sel ? std::min(*sel + 1, n - 1) : 0);
  } else if (key == "up") {
    select(state, app, sel ? (*sel == 0 ? 0 : *sel - 1) : n - 1);
  } else if ((key == "right" || key == "left") && sel) {
    // A copy, because toggle() takes the key by reference and flattening writes over the row it
    // would point into.
    TreeEntry e = s.entries()[*sel];
    if (key == "right") {
      // Right on a childless row does nothing but still counts as used.
      if (e.child_count == 0) return true;
      if (!e.open) {
        toggle(state, app, e.key, true);
      } else {
        // The first child of an open row is the row right below it.
        select(state, app, *sel + 1);
      }
    } else if (e.open && e.child_count > 0) {
      toggle(state, app, e.key, false);
    } else if (e.parent) {
      select(state, app, *e.parent);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

Tree Tree::row_height(float pixels) && {
  row_height_ = pixels;
  return std::move(*this);
}

namespace {

// A box standing in for `rows` rows left out, so that the content keeps its height.
AnyElement spacer(std::size_t rows, float row_height) {
  return div().flex_none().w(Length::full()).h(Length::px(row_height * static_cast<float>(rows)));
}

// The shift that brings `row` into `view`: 0 when it is inside already.
float shift_into(Bounds row, Bounds view) {
  // The shift is added to the scroll offset. For a view from 100 to 300, a row from 310 to 330
  // gives 300 - 330 = -30, moving the content up by 30.
  if (row.y < view.y) return view.y - row.y;
  if (row.bottom() > view.bottom()) return view.bottom() - row.bottom();
  return 0;
}

}  // namespace

// Builds the scrolling column from the current rows, with a spacer on either side when rows are
// left out, and defers the scroll correction until the view's bounds can be read. Without a fixed
// row height the rows are all built and measured.
AnyElement Tree::render(Window& window, App& app) {
  Entity<TreeState> state = state_;
  const TreeState& s = state.read(app);
  Div root = div()
                 .id(id_)
                 .size_full()
                 .flex_col()
                 .overflow_y_scroll()
                 .track_scroll(s.scroll_handle())
                 .track_focus(s.focus_handle())
                 .on_key_down([state](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
                   // Keys pressed with a modifier are left to other handlers.
                   if (e.keystroke.modifiers.any()) return;
                   if (!handle_key(e.keystroke.key, state, cx.app())) return;
                   cx.stop_propagation();
                   w.refresh();
                 });
  const std::vector<TreeEntry>& entries = s.entries();
  // The band in view: last frame's box, and never less than the window's height, as a box
  // grown since its last frame shows no more than the window does.
  const ScrollHandle& handle = s.scroll_handle();
  const float extent = std::max(handle.bounds().height, window.viewport_size().height);
  // The offset is 0 at the top and negative once scrolled, so its negation is the distance
  // scrolled: -240 with rows of 24 puts row 10 at the top. Without a height the span covers the
  // whole list, so neither spacer reads the empty `row_height_`.
  const RowSpan span = row_height_
                           ? rows_in_view(entries.size(), *row_height_, -handle.offset().y, extent)
                           : RowSpan{0, entries.size()};
  // Rows of unknown height report where they were placed; rows of one height need not.
  auto rows = std::make_shared<std::vector<Bounds>>(row_height_ ? 0 : entries.size());
  if (span.first > 0) std::move(root).child(spacer(span.first, *row_height_));
  for (std::size_t i = span.first; i < span.last; ++i) {
    bool selected = s.selected_index() == i;
    Div row = div()
                  .id(fmt::format("entry-{}", i))
                  .relative()
                  .flex_none()
                  .on_mouse_down(MouseButton::Left,
                                 [state, i](const MouseDownEvent&, Window& w, App& a) {
                                   select(state, a, i);
                                   w.refresh();
                                 })
                  .child(render_entry_(entries[i], selected, window, app));
    if (row_height_) {
      // The row's place is known without laying it out.
      std::move(row).h(Length::px(*row_height_));
    } else {
      // An absolute canvas with zero insets fills the row without affecting its layout, and
      // records the row's bounds for the deferred step.
      std::move(row).child(
          Canvas([rows, i](Bounds b, Window&, App&) { (*rows)[i] = b; },
                 [](Bounds, Window&, App&) {})
              .layout([] {
                LayoutStyle ls;
                ls.position = Position::Absolute;
                ls.inset = {Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
                return ls;
              }()));
    }
    std::move(root).child(std::move(row));
  }
  if (span.last < entries.size()) {
    std::move(root).child(spacer(entries.size() - span.last, *row_height_));
  }
  // Brings the selected row into view after a frame that moved it; a row left out is placed
  // by its height.
  window.defer([state, rows, height = row_height_](Window& w, App& a) {
    // The request is cleared as it is read, so one selection change scrolls once and later
    // scrolling by hand is not pulled back.
    bool wanted = state.update(a, [](TreeState& st, Context<TreeState>&) {
      return std::exchange(st.wants_scroll, false);
    });
    const TreeState& st = state.read(a);
    auto sel = st.selected_index();
    if (!wanted || !sel || *sel >= st.entries().size()) return;
    // `rows` was sized when the frame was built; a selection beyond it has no measured bounds.
    if (!height && *sel >= rows->size()) return;
    ScrollHandle h = st.scroll_handle();
    Bounds view = h.bounds();
    Point o = h.offset();
    // With the view at y 50, offset -240, height 24 and row 9 selected, the row's top is 50 - 240
    // + 216 = 26. The shift is then 24 and the new offset -216, which puts row 9 at the top.
    Bounds r = height ? Bounds{view.x, view.y + o.y + *height * static_cast<float>(*sel),
                               view.width, *height}
                      : (*rows)[*sel];
    const float shift = shift_into(r, view);
    // A row already in view asks for no further frame.
    if (shift == 0) return;
    // The clamp keeps the offset between the end of the content and its top.
    h.set_offset({o.x, std::clamp(o.y + shift, -h.max_offset().y, 0.0f)});
    w.refresh();
  });
  Record r;
  r.id = id_;
  r.kind = "tree";
  // Indexing is in range because the methods of TreeState keep `selected_` below the number of
  // rows or empty.
  if (auto sel = s.selected_index()) r.value = entries[*sel].key;
  r.focused = window.is_focused(s.focus_handle());
  report(std::move(r));
  return root;
}

}  // namespace ui::kit
