#pragma once

// A list with a delegate, optionally searchable. The delegate owns the rows: how many there are,
// how each is drawn, and which rows a query shows (the list filters nothing itself). The list
// keeps the highlighted row in view, moves it with Up/Down/Page Up/Page Down/Home/End, confirms
// it with Enter or a click, and cancels with Escape; each of these is an event to the owner.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/input.hpp"

namespace ui::kit {

// 0: the highlight moved to `row`; 1: `row` was confirmed; 2: the list was cancelled.
enum class ListEventKind { Highlight = 0, Confirm = 1, Cancel = 2 };

struct ListEvent {
  ListEventKind kind = ListEventKind::Highlight;
  std::size_t row = 0;
  friend bool operator==(const ListEvent&, const ListEvent&) = default;
};

class ListDelegate {
 public:
  virtual ~ListDelegate() = default;
  virtual std::size_t row_count() const = 0;
  // The element of `row` (its own id inside); `highlighted` when it is the highlighted row.
  virtual AnyElement render_row(std::size_t row, bool highlighted, Window& window, App& app) = 0;
  // The query changed; the delegate decides which rows it shows from now on.
  virtual void search(std::string_view query) { (void)query; }
};

class ListState {
 public:
  ListState(std::unique_ptr<ListDelegate> delegate, std::optional<std::size_t> highlighted);

  ListDelegate& delegate() { return *delegate_; }
  const ListDelegate& delegate() const { return *delegate_; }
  std::size_t row_count() const { return delegate_->row_count(); }
  std::optional<std::size_t> highlighted() const { return highlighted_; }
  // Moves the highlight (clamped to the rows; none without rows) and asks to bring it into view.
  void set_highlighted(std::optional<std::size_t> row);
  const ScrollHandle& scroll_handle() const { return scroll_; }
  // The keyboard's place: the search field's when searchable, else the list's own.
  FocusHandle focus_handle(const App& app) const;
  const std::optional<Entity<InputState>>& query() const { return query_; }
  bool wants_scroll = false;

 private:
  friend Entity<ListState> make_list(App&, std::unique_ptr<ListDelegate>,
                                     std::optional<std::size_t>, bool, std::string);
  std::unique_ptr<ListDelegate> delegate_;
  std::optional<std::size_t> highlighted_;
  ScrollHandle scroll_;
  FocusHandle focus_ = FocusHandle::create();
  std::optional<Entity<InputState>> query_;
  Subscription query_subscription_;
};

// Makes a list; a searchable one has a search field with `placeholder` whose changes reach the
// delegate's `search` (the highlight then goes to the first row).
Entity<ListState> make_list(App& app, std::unique_ptr<ListDelegate> delegate,
                            std::optional<std::size_t> highlighted, bool searchable = false,
                            std::string placeholder = "Search…");
// The list's operations, as the keys and the pointer use them; each emits its `ListEvent`.
void highlight_row(const Entity<ListState>& list, App& app, std::size_t row);
void move_highlight(const Entity<ListState>& list, App& app, long delta);
void confirm_row(const Entity<ListState>& list, App& app);
void cancel_list(const Entity<ListState>& list, App& app);
void focus_list(Window& window, App& app, const Entity<ListState>& list);

class List : public Component {
 public:
  List(std::string id, Entity<ListState> state) : id_(std::move(id)), state_(std::move(state)) {}
  // The most the rows take before they scroll (pixels).
  List max_height(float pixels) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  Entity<ListState> state_;
  std::optional<float> max_height_;
};

}  // namespace ui::kit
