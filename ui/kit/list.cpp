/*
 * Runs a list whose rows come from a delegate, with an optional search field that filters them.
 * Keys and clicks go through the free functions here, which change the highlight in the state
 * entity and emit `ListEvent`s for the owner to act on. Each highlight change also asks for a
 * scroll. Rendering records where the rows landed, and a deferred step then uses those bounds to
 * bring the highlighted row into view.
 */
#include "ui/kit/list.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "ui/kit/scrollbar.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

ListState::ListState(std::unique_ptr<ListDelegate> delegate, std::optional<std::size_t> highlighted)
    : delegate_(std::move(delegate)) {
  focus_.tab_stop(true);
  set_highlighted(highlighted);
}

// A row past the end becomes the last one: 9 in a list of 5 gives 4. The empty list is handled
// first because `n - 1` would wrap around at zero. The scroll is requested even when the highlight
// stays the same, so setting it again brings the row back into view.
void ListState::set_highlighted(std::optional<std::size_t> row) {
  std::size_t n = row_count();
  if (n == 0) {
    highlighted_.reset();
  } else if (row) {
    highlighted_ = std::min(*row, n - 1);
  } else {
    highlighted_.reset();
  }
  wants_scroll = true;
}

// With a search field the keyboard belongs to that field, and the list gets its keys by capturing
// them on the way there.
FocusHandle ListState::focus_handle(const App& app) const {
  return query_ ? query_->read(app).focus_handle() : focus_;
}

Entity<ListState> make_list(App& app, std::unique_ptr<ListDelegate> delegate,
                            std::optional<std::size_t> highlighted, bool searchable,
                            std::string placeholder) {
  Entity<ListState> list = app.new_entity(ListState(std::move(delegate), highlighted));
  if (searchable) {
    Entity<InputState> query = make_input(app, std::move(placeholder));
    // The list owns the subscription, so its callback holds the list weakly; a strong handle would
    // make a cycle that keeps the list alive.
    WeakEntity<ListState> weak = list.downgrade();
    Subscription sub = app.subscribe<TextInputEvent>(
        query, [weak](const Entity<InputState>& input, const TextInputEvent& e, App& a) {
          if (e.kind != InputEventKind::Change) return;
          std::string text = input.read(a).text();
          (void)weak.update(a, [&](ListState& s, Context<ListState>& cx) {
            s.delegate().search(text);
            // After a search the old index may stand for another item, so the highlight returns to
            // the first row. The event is sent even if the index was already 0, as row 0 may now
            // be something else.
            s.set_highlighted(s.row_count() > 0 ? std::optional<std::size_t>(0) : std::nullopt);
            if (s.highlighted()) cx.emit(ListEvent{ListEventKind::Highlight, *s.highlighted()});
            cx.notify();
          });
        });
    list.update(app, [&](ListState& s, Context<ListState>&) {
      s.query_ = query;
      s.query_subscription_ = std::move(sub);
    });
  }
  return list;
}

// A row out of range is ignored here, not clamped. The event is sent only when the index changes,
// but the scroll request and redraw happen either way.
void highlight_row(const Entity<ListState>& list, App& app, std::size_t row) {
  list.update(app, [&](ListState& s, Context<ListState>& cx) {
    if (row >= s.row_count()) return;
    bool moved = s.highlighted() != row;
    s.set_highlighted(row);
    if (moved) cx.emit(ListEvent{ListEventKind::Highlight, row});
    cx.notify();
  });
}

void move_highlight(const Entity<ListState>& list, App& app, long delta) {
  std::size_t n = list.read(app).row_count();
  if (n == 0) return;
  auto current = list.read(app).highlighted();
  // Signed arithmetic lets the step pass either end before it is clamped: in 10 rows, 3 plus 8 is
  // 11 and lands on 9. There is no wrapping round. With nothing highlighted, a step down starts at
  // the first row and a step up at the last.
  long next = current ? static_cast<long>(*current) + delta : (delta > 0 ? 0 : long(n) - 1);
  next = std::clamp(next, 0L, static_cast<long>(n) - 1);
  highlight_row(list, app, static_cast<std::size_t>(next));
}

void confirm_row(const Entity<ListState>& list, App& app) {
  list.update(app, [&](ListState& s, Context<ListState>& cx) {
    if (s.highlighted()) cx.emit(ListEvent{ListEventKind::Confirm, *s.highlighted()});
  });
}

void cancel_list(const Entity<ListState>& list, App& app) {
  list.update(app, [&](ListState&, Context<ListState>& cx) {
    // The 0 only fills the row field; it does not say which row was highlighted.
    cx.emit(ListEvent{ListEventKind::Cancel, 0});
  });
}

void focus_list(Window& window, App& app, const Entity<ListState>& list) {
  window.focus(list.read(app).focus_handle(app));
}

List List::max_height(float pixels) && {
  max_height_ = pixels;
  return std::move(*this);
}

namespace {

// Keeps the highlighted row inside the scrolling box after the frame that drew it.
void scroll_into_view(const Entity<ListState>& list,
                      const std::shared_ptr<std::vector<Bounds>>& rows, Window& window, App& app) {
  // Reading the request also clears it, so one highlight change scrolls once and later frames
  // leave the user's own scrolling alone.
  bool wanted = list.update(app, [](ListState& ls, Context<ListState>&) {
    return std::exchange(ls.wants_scroll, false);
  });
  if (!wanted) return;
  const ListState& s = list.read(app);
  auto row = s.highlighted();
  // The highlight may have moved since these bounds were recorded, so the index is checked against
  // them.
  if (!row || *row >= rows->size()) return;
  Bounds view = s.scroll_handle().bounds();
  Bounds r = (*rows)[*row];
  Point offset = s.scroll_handle().offset();
  // Offsets run from 0 at the top down to `-max.y`. With a view from 100 to 300 and a row from 310
  // to 334, the shift is -34, just enough to show the row's bottom edge. A row already fully in
  // view gives 0 and nothing moves.
  float shift = 0;
  if (r.y < view.y) shift = view.y - r.y;
  if (r.bottom() > view.bottom()) shift = -(r.bottom() - view.bottom());
  if (shift == 0) return;
  Point max = s.scroll_handle().max_offset();
  ScrollHandle handle = s.scroll_handle();
  handle.set_offset({offset.x, std::clamp(offset.y + shift, -max.y, 0.0f)});
  window.refresh();
}

}  // namespace

AnyElement List::render(Window& window, App& app) {
  const Theme& t = theme(app);
  Entity<ListState> state = state_;
  const ListState& s = state.read(app);
  FocusHandle focus = s.focus_handle(app);
  Div root = div().id(id_).key_context("List").flex_col().min_h(Length::px(0));
  if (!s.query()) std::move(root).track_focus(focus);
  // Captured so that the list sees these keys before a focused search field does. Keys it doesn't
  // use return without stopping and reach the field as typing.
  std::move(root).capture_key_down([state](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
    const Keystroke& k = e.keystroke;
    if (k.modifiers.any()) return;
    App& a = cx.app();
    long page = 8;
    if (k.key == "up") {
      move_highlight(state, a, -1);
    } else if (k.key == "down") {
      move_highlight(state, a, 1);
    } else if (k.key == "pageup") {
      move_highlight(state, a, -page);
    } else if (k.key == "pagedown") {
      move_highlight(state, a, page);
    } else if (k.key == "enter") {
      confirm_row(state, a);
    } else if (k.key == "escape") {
      // With a search field, Home and End are left to move its caret.
      cancel_list(state, a);
    } else if ((k.key == "home" || k.key == "end") && !state.read(a).query()) {
      // A step far larger than ordinary lists, which `move_highlight` clamps to the first or last
      // row.
      move_highlight(state, a, k.key == "home" ? -1000000 : 1000000);
    } else {
      return;
    }
    cx.stop_propagation();
    w.refresh();
  });
  if (s.query()) {
    std::move(root).child(div()
                              .px(Length::px(8))
                              .border(Edges{0, 0, 1, 0}, t.colors.border)
                              .child(TextInput(id_ + "-search", *s.query()).bare().height(30)));
  }
  Div rows = div()
                 .id("rows")
                 .flex_col()
                 .overflow_y_scroll()
                 .track_scroll(s.scroll_handle())
                 .min_h(Length::px(0));
  if (max_height_) std::move(rows).max_h(Length::px(*max_height_));
  std::size_t n = s.row_count();
  // Shared because the canvases that fill it and the deferred scroll both run after this function
  // returns. It has one slot per row from the start, so each canvas can write to its own index.
  auto bounds = std::make_shared<std::vector<Bounds>>(n);
  std::vector<AnyElement> row_elements = state.update(app, [&](ListState& ls, Context<ListState>&) {
    std::vector<AnyElement> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(ls.delegate().render_row(i, ls.highlighted() == i, window, app));
    }
    return out;
  });
  for (std::size_t i = 0; i < n; ++i) {
    bool highlighted = s.highlighted() == i;
    Div row =
        div()
            .id(fmt::format("row-{}", i))
            .relative()
            .flex_none()
            .px(Length::px(8))
            .py(Length::px(4))
            .rounded(4)
            .cursor(CursorStyle::PointingHand)
            .on_click([state, i](const ClickEvent&, Window& w, App& a) {
              // The highlight must move first, since `confirm_row` reports whichever row is
              // highlighted.
              highlight_row(state, a, i);
              confirm_row(state, a);
              w.refresh();
            })
            .child(std::move(row_elements[i]))
            .child(Canvas([bounds, i](Bounds b, Window&, App&) { (*bounds)[i] = b; },
                          [](Bounds, Window&, App&) {})
                       .layout([] {
                         LayoutStyle ls;
                         ls.position = Position::Absolute;
                         ls.inset = {Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
                         return ls;
                       }()));
    // The highlighted row gets no hover style, so its accent stays visible under the pointer.
    if (highlighted) {
      std::move(row).bg(t.colors.accent);
    } else {
      Hsla hover = t.colors.list_hover;
      std::move(row).hover([hover](Style& st) { st.background = hover; });
    }
    std::move(rows).child(std::move(row));
  }
  if (n == 0) {
    std::move(rows).child(div()
                              .px(Length::px(8))
                              .py(Length::px(6))
                              .text_color(t.colors.muted_foreground)
                              .child(Text("No matches")));
  }
  // The scrollbar is laid over the rows' box, which scrolls beneath it.
  std::move(root).child(div()
                            .relative()
                            .flex_col()
                            .min_h(Length::px(0))
                            .child(std::move(rows))
                            .child(Scrollbar(id_ + "-scrollbar", s.scroll_handle())));
  // Deferred because the row bounds are still unset at this point and are filled in only once the
  // frame is laid out.
  window.defer([state, bounds](Window& w, App& a) { scroll_into_view(state, bounds, w, a); });

  Record r;
  r.id = id_;
  r.kind = "list";
  if (s.highlighted()) r.value = std::to_string(*s.highlighted());
  if (s.query()) r.label = s.query()->read(app).text();
  r.focused = window.is_focused(focus);
  report(std::move(r));
  return root;
}

}  // namespace ui::kit
