#pragma once

// A select: a field showing the chosen item (or a placeholder) that opens a list of its items
// under it, optionally with a search field. Items may draw themselves (a font in its own face);
// which items a query shows is the owner's rule, given as a function (by default a
// case-insensitive substring match on the titles). Up/Down/Enter/Space open it from the
// keyboard; in the list Enter confirms and Escape closes.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/focus.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/list.hpp"

namespace ui::kit {

struct SelectItem {
  std::string title;  // shown, and searched by the default rule
  std::string value;  // reported when chosen
  // Draws the item in the list and in the closed field; the title as text when absent.
  std::function<AnyElement(Window&, App&)> render;
};

// A confirmed choice.
struct SelectEvent {
  std::size_t index = 0;
  std::string value;
  friend bool operator==(const SelectEvent&, const SelectEvent&) = default;
};

// Which items a query shows, as indices in list order.
using SelectSearch =
    std::function<std::vector<std::size_t>(const std::vector<SelectItem>&, std::string_view)>;

// Items whose title contains the query, ignoring ASCII case; all for an empty query.
std::vector<std::size_t> search_titles(const std::vector<SelectItem>& items,
                                       std::string_view query);

class SelectState {
 public:
  SelectState(std::vector<SelectItem> items, std::optional<std::size_t> selected);

  const std::vector<SelectItem>& items() const { return items_; }
  // Replaces the items; the choice is kept when its value is still there.
  void set_items(std::vector<SelectItem> items);
  std::optional<std::size_t> selected_index() const { return selected_; }
  const SelectItem* selected_item() const;
  // Chooses an item (none clears the choice); out of range clears it too.
  void set_selected_index(std::optional<std::size_t> index);
  // Chooses the item with `value`; answers whether there was one.
  bool select_value(std::string_view value);
  const std::string& placeholder() const { return placeholder_; }
  void set_placeholder(std::string text) { placeholder_ = std::move(text); }
  bool searchable() const { return searchable_; }
  void set_searchable(bool on) { searchable_ = on; }
  // The placeholder of the search field of a searchable select.
  const std::string& search_placeholder() const { return search_placeholder_; }
  void set_search_placeholder(std::string text) { search_placeholder_ = std::move(text); }
  void set_search(SelectSearch search) { search_ = std::move(search); }
  const SelectSearch& search() const { return search_; }
  const FocusHandle& focus_handle() const { return focus_; }
  bool is_open() const { return list_.has_value(); }
  const std::optional<Entity<ListState>>& list() const { return list_; }

 private:
  friend void open_select(const Entity<SelectState>&, Window&, App&);
  friend void close_select(const Entity<SelectState>&, Window&, App&);
  std::vector<SelectItem> items_;
  std::optional<std::size_t> selected_;
  std::string placeholder_ = "Select…";
  bool searchable_ = false;
  std::string search_placeholder_ = "Search…";
  SelectSearch search_ = search_titles;
  FocusHandle focus_ = FocusHandle::create();
  std::optional<Entity<ListState>> list_;
  Subscription list_subscription_;

 public:
  // Where the press that closed the list from outside was, so that the same press on the field
  // does not open it again.
  std::optional<Point> closed_by;
};

Entity<SelectState> make_select(App& app, std::vector<SelectItem> items,
                                std::optional<std::size_t> selected = std::nullopt);
// Items of plain texts, each its own value.
std::vector<SelectItem> text_items(const std::vector<std::string>& texts);
void open_select(const Entity<SelectState>& select, Window& window, App& app);
void close_select(const Entity<SelectState>& select, Window& window, App& app);

class Select : public Component {
 public:
  Select(std::string id, Entity<SelectState> state)
      : id_(std::move(id)), state_(std::move(state)) {}
  Select disabled(bool disabled) &&;
  Select width(float pixels) &&;
  Select height(float pixels) &&;
  Select text_size(float pixels) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  Entity<SelectState> state_;
  bool disabled_ = false;
  std::optional<float> width_;
  float height_ = 32;
  float text_size_ = 14;
};

}  // namespace ui::kit
