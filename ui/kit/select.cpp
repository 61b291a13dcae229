/*
 * Runs a dropdown whose state lives in a SelectState entity. Opening builds a list over the items,
 * stores it with its event subscription in the state and gives it the keyboard; the select counts
 * as open while that list is there. Confirming a row maps it back to an item, updates the
 * selection, emits a SelectEvent and closes, while cancelling or pressing outside just closes.
 * Rows and items are numbered apart: a search changes which items the rows stand for, but
 * selections are always item indices.
 */
#include "ui/kit/select.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "ui/kit/icon.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which bytes above 127 can be as plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Used for both the rows and the closed field, so an item with its own renderer looks the same in
// each.
AnyElement item_element(const SelectItem& item, Window& window, App& app) {
  if (item.render) return item.render(window, app);
  return div().truncate().child(Text(item.title));
}

// The list's delegate: the shown items (the owner's search decides which) with a check mark on
// the chosen one.
class SelectDelegate final : public ListDelegate {
 public:
  SelectDelegate(std::vector<SelectItem> items, SelectSearch search,
                 std::optional<std::size_t> chosen)
      : items_(std::move(items)), search_(std::move(search)), chosen_(chosen) {
    // Before any search every item is shown, so row and item index agree; open_select relies on
    // this for its starting row.
    for (std::size_t i = 0; i < items_.size(); ++i) shown_.push_back(i);
  }
  std::size_t row_count() const override { return shown_.size(); }
  AnyElement render_row(std::size_t row, bool, Window& window, App& app) override {
    std::size_t index = shown_[row];
    Div d = div()
                .flex_row()
                .items(Align::Center)
                .justify(Justify::SpaceBetween)
                .gap(Length::px(8))
                .child(div()
                           .flex_1()
                           .min_w(Length::px(0))
                           .child(item_element(items_[index], window, app)));
    // Compares item indices, not rows, so the mark stays with the chosen item when a search moves
    // it.
    if (chosen_ == index) std::move(d).child(Icon("check").size(14));
    return d;
  }
  void search(std::string_view query) override {
    shown_ = search_(items_, query);
    // The search function comes from the owner and may return anything; indices past the end are
    // dropped because render_row uses them unchecked.
    std::erase_if(shown_, [&](std::size_t i) { return i >= items_.size(); });
  }
  // Turns a row of the current search result into an item index, or none when the row is past its
  // end.
  std::optional<std::size_t> item_of(std::size_t row) const {
    return row < shown_.size() ? std::optional(shown_[row]) : std::nullopt;
  }

 private:
  std::vector<SelectItem> items_;
  SelectSearch search_;
  std::optional<std::size_t> chosen_;
  std::vector<std::size_t> shown_;
};

}  // namespace

// Matches anywhere in the title, ignoring ASCII case, and keeps item order: "AN" finds "Banana".
// An empty query matches every item.
std::vector<std::size_t> search_titles(const std::vector<SelectItem>& items,
                                       std::string_view query) {
  std::string q = ascii_lower(query);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (ascii_lower(items[i].title).find(q) != std::string::npos) out.push_back(i);
  }
  return out;
}

SelectState::SelectState(std::vector<SelectItem> items, std::optional<std::size_t> selected)
    : items_(std::move(items)) {
  focus_.tab_stop(true);
  // Goes through the setter so that an index out of range becomes no selection.
  set_selected_index(selected);
}

// Keeps the selection by value, not by position: with "b" chosen at 1, new items c, a, b move it
// to 2. If the value is gone, nothing is selected.
void SelectState::set_items(std::vector<SelectItem> items) {
  std::optional<std::string> value;
  // Copied before the items are replaced, because the pointer leads into the old vector.
  if (const SelectItem* item = selected_item()) value = item->value;
  items_ = std::move(items);
  selected_.reset();
  if (value) select_value(*value);
}

// The pointer is into the item vector, so it must not be held across set_items.
const SelectItem* SelectState::selected_item() const {
  return selected_ && *selected_ < items_.size() ? &items_[*selected_] : nullptr;
}

void SelectState::set_selected_index(std::optional<std::size_t> index) {
  selected_ = index && *index < items_.size() ? index : std::nullopt;
}

// Picks the first of several items with the same value. When none matches, the selection stays as
// it was.
bool SelectState::select_value(std::string_view value) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].value == value) {
      selected_ = i;
      return true;
    }
  }
  return false;
}

Entity<SelectState> make_select(App& app, std::vector<SelectItem> items,
                                std::optional<std::size_t> selected) {
  return app.new_entity(SelectState(std::move(items), selected));
}

// Each text serves as both value and title, with no renderer of its own.
std::vector<SelectItem> text_items(const std::vector<std::string>& texts) {
  std::vector<SelectItem> out;
  for (const std::string& t : texts) out.push_back({t, t, {}});
  return out;
}

void open_select(const Entity<SelectState>& select, Window& window, App& app) {
  // Opening an open select does nothing, so the list and its search are not reset.
  if (select.read(app).is_open()) return;
  const SelectState& s = select.read(app);
  auto delegate = std::make_unique<SelectDelegate>(s.items(), s.search(), s.selected_index());
  // The list starts on the chosen item's row, or on the first row when nothing is chosen.
  Entity<ListState> list = make_list(app, std::move(delegate), s.selected_index().value_or(0),
                                     s.searchable(), s.search_placeholder());
  // The select stores this subscription, so a strong handle in the handler would make it keep
  // itself alive.
  WeakEntity<SelectState> weak = select.downgrade();
  Window* w = &window;
  Subscription sub = app.subscribe<ListEvent>(
      list, [weak, w](const Entity<ListState>& l, const ListEvent& e, App& a) {
        auto strong = weak.upgrade();
        if (!strong) return;
        if (e.kind == ListEventKind::Cancel) {
          close_select(*strong, *w, a);
        } else if (e.kind == ListEventKind::Confirm) {
          // The cast holds because this list was made above with a SelectDelegate.
          auto index = static_cast<const SelectDelegate&>(l.read(a).delegate()).item_of(e.row);
          if (!index) return;
          std::string value;
          strong->update(a, [&](SelectState& st, Context<SelectState>& cx) {
            // The selection is set before the event goes out, so a subscriber that reads the state
            // finds the new choice.
            st.set_selected_index(*index);
            value = st.items()[*index].value;
            cx.emit(SelectEvent{*index, value});
            cx.notify();
          });
          // Left until the update has returned, since close_select updates the same entity.
          close_select(*strong, *w, a);
        }
      });
  select.update(app, [&](SelectState& st, Context<SelectState>& cx) {
    st.list_ = list;
    st.list_subscription_ = std::move(sub);
    cx.notify();
  });
  // The list takes the keyboard so that keys go to it and not to the field.
  focus_list(window, app, list);
  window.refresh();
}

void close_select(const Entity<SelectState>& select, Window& window, App& app) {
  bool had_keyboard = false;
  if (const auto& list = select.read(app).list()) {
    // Has to be asked before the list is dropped below, as its focus handle is reached through it.
    had_keyboard = window.is_focused(list->read(app).focus_handle(app));
  }
  select.update(app, [](SelectState& st, Context<SelectState>& cx) {
    st.list_.reset();
    st.list_subscription_ = Subscription();
    cx.notify();
  });
  // The field gets the keyboard back only if the list held it, so closing does not take it from
  // something else.
  if (had_keyboard) window.focus(select.read(app).focus_handle());
  window.refresh();
}

Select Select::disabled(bool disabled) && {
  disabled_ = disabled;
  return std::move(*this);
}
Select Select::width(float pixels) && {
  width_ = pixels;
  return std::move(*this);
}
Select Select::height(float pixels) && {
  height_ = pixels;
  return std::move(*this);
}
Select Select::text_size(float pixels) && {
  text_size_ = pixels;
  return std::move(*this);
}

AnyElement Select::render(Window& window, App& app) {
  const Theme& t = theme(app);
  // The handlers capture this entity handle, which lets them reach the state after this Select is
  // gone.
  Entity<SelectState> state = state_;
  const SelectState& s = state.read(app);
  FocusHandle focus = s.focus_handle();
  bool focused = window.is_focused(focus);

  Div field = div()
                  .id("field")
                  .flex_row()
                  .items(Align::Center)
                  .justify(Justify::SpaceBetween)
                  .gap(Length::px(4))
                  .h(Length::px(height_))
                  .px(Length::px(8))
                  .text_size(text_size_)
                  .rounded(t.radius)
                  .bg(t.colors.background)
                  .border(Edges::all(1), focused ? t.colors.ring : t.colors.input);
  if (const SelectItem* item = s.selected_item()) {
    // The zero minimum width lets a long title shrink and be cut off instead of pushing the arrow
    // out of the field.
    std::move(field).child(
        div().flex_1().min_w(Length::px(0)).truncate().child(item_element(*item, window, app)));
  } else {
    std::move(field).child(div()
                               .flex_1()
                               .min_w(Length::px(0))
                               .truncate()
                               .text_color(t.colors.muted_foreground)
                               .child(Text(s.placeholder())));
  }
  std::move(field).child(Icon("chevron-down").size(14).color(t.colors.muted_foreground));
  // A disabled field is dimmed and gets neither focus tracking nor handlers, so the user cannot
  // open it.
  if (disabled_) {
    std::move(field).text_color(with_alpha_factor(t.colors.foreground, 0.5f));
  } else {
    std::move(field)
        .track_focus(focus)
        .cursor(CursorStyle::PointingHand)
        // Opens on the release, after the press has given the field the keyboard.
        .on_click([state](const ClickEvent& e, Window& w, App& a) {
          bool reopened_by_closing_press =
              state.update(a, [&](SelectState& st, Context<SelectState>&) {
                // The press that closed the popup from outside may have been on this field; its
                // click has the same down position and must not open it again. The exchange
                // forgets the point, so a later click works as usual.
                return std::exchange(st.closed_by, std::nullopt) == e.down.position;
              });
          if (reopened_by_closing_press) return;
          if (state.read(a).is_open()) {
            close_select(state, w, a);
          } else {
            open_select(state, w, a);
          }
        })
        .on_key_down([state](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
          const Keystroke& k = e.keystroke;
          if (k.modifiers.any()) return;
          if (k.key != "down" && k.key != "up" && k.key != "enter" && k.key != "space") return;
          cx.stop_propagation();
          // Keys only open from here; once the popup is up, the list handles them.
          open_select(state, w, cx.app());
        });
  }
  // Positioned relative so that the popup's top of 100% falls at the field's lower edge.
  Div root = div().id(id_).relative().flex_col();
  if (width_) {
    std::move(root).w(Length::px(*width_)).flex_none();
  }
  std::move(root).child(std::move(field));
  if (s.list()) {
    auto close = [state](Window& w, App& a) {
      // The position is stored first, for the field's click handler to recognise the same press
      // when the button is released.
      state.update(
          a, [&](SelectState& st, Context<SelectState>&) { st.closed_by = w.mouse_position(); });
      close_select(state, w, a);
    };
    // The popup is at least 200 wide: a field of 120 or one without a set width gets 200, a field
    // of 320 gets 320. The listener is a child of the surface, so presses on the list count as
    // inside.
    std::move(root).child(overlay(surface(app)
                                      .id("popup")
                                      .absolute()
                                      .top(Length::fraction(1))
                                      .left(Length::px(0))
                                      .w(Length::px(std::max(width_.value_or(0.0f), 200.0f)))
                                      .p(Length::px(4))
                                      .text_size(text_size_)
                                      .child(List(id_ + "-list", *s.list()).max_height(240))
                                      .child(press_outside_listener(close))));
  }
  Record r;
  r.id = id_;
  r.kind = "select";
  // With nothing chosen the record carries the placeholder as its label and sets no value.
  if (const SelectItem* item = s.selected_item()) {
    r.value = item->value;
    r.label = item->title;
  } else {
    r.label = s.placeholder();
  }
  r.selected = s.is_open();
  r.disabled = disabled_;
  r.focused = focused;
  report(std::move(r));
  return root;
}

}  // namespace ui::kit
