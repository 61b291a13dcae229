#pragma once

// A tree list: nested items with open flags, shown as the rows of the open part of the tree,
// one selected row, scrolling through a shared scroll handle. The owner draws each row from its
// entry (key, depth, number of children, open) and whether it is the selected one. Up/Down move
// the selection, Right opens (or steps into) a row, Left closes it (or steps out to its
// parent); a click selects. Opening or closing by those keys is told to the owner. A tree whose
// rows share one height builds only the rows in view (ui/kit/clip.hpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

struct TreeItem {
  std::string key;
  std::string label;  // what the row says (for read-backs)
  std::vector<TreeItem> children;
  bool open = false;
};

// A new label for the item at `position` among all items in depth-first order (children
// of closed items counted too).
struct TreeLabel {
  std::size_t position = 0;
  std::string label;
};

// One visible row.
struct TreeEntry {
  std::string key;
  std::string label;
  std::size_t depth = 0;
  std::size_t child_count = 0;
  bool open = false;
  std::optional<std::size_t> parent;  // the parent's row
};

// The selection moved to the row `index` with `key`.
struct TreeEvent {
  std::size_t index = 0;
  std::string key;
};

// The tree opened (`open`) or closed the item `key` by its own keys.
struct TreeToggleEvent {
  std::string key;
  bool open = false;
};

class TreeState {
 public:
  TreeState() { focus_.tab_stop(true); }
  // Replaces the items; the selection follows its key when it is still shown.
  void set_items(std::vector<TreeItem> items);
  // The same, handing back the items replaced, whose room the caller may reuse.
  std::vector<TreeItem> replace_items(std::vector<TreeItem> items);
  // Writes new labels over the items in place, and over the rows showing them; `labels` in
  // increasing position order, their strings moved in. Positions past the items are ignored.
  // Everything else stays: the items, the open flags, the rows and the selection.
  void relabel(std::span<TreeLabel> labels);
  // Replaces `removed` children of the item `parent` (none: the top-level items) from child
  // `first` on with `items`, and the rows showing them; every other item and row stays, and
  // the selection follows its key. Hands back the items replaced; none, changing nothing, for
  // an unknown parent or children it does not have.
  std::optional<std::vector<TreeItem>> splice(std::optional<std::string_view> parent,
                                              std::size_t first, std::size_t removed,
                                              std::vector<TreeItem> items);
  // Changes with every change of the items, their open flags or labels, so that an owner can
  // tell whether the items are still the ones it gave.
  std::uint64_t version() const { return version_; }
  const std::vector<TreeItem>& items() const { return items_; }
  // The rows of the open part of the tree, in order.
  const std::vector<TreeEntry>& entries() const { return entries_; }
  std::optional<std::size_t> selected_index() const { return selected_; }
  void set_selected_index(std::optional<std::size_t> index);
  std::optional<std::size_t> index_of(std::string_view key) const;
  // Selects the first shown row with `key`; answers whether there was one (else nothing
  // changes).
  bool select_key(std::string_view key);
  // Opens or closes the item `key`; answers whether it exists.
  bool set_open(std::string_view key, bool open);
  const ScrollHandle& scroll_handle() const { return scroll_; }
  const FocusHandle& focus_handle() const { return focus_; }
  bool wants_scroll = false;

 private:
  void flatten();
  // Appends the rows of `items`, shown at `depth` under the row `parent`, to `out`, whose
  // first row is row `base` of the whole list.
  static void flatten_into(std::span<const TreeItem> items, std::size_t depth,
                           std::optional<std::size_t> parent, std::size_t base,
                           std::vector<TreeEntry>& out);
  std::vector<TreeItem> items_;
  std::vector<TreeEntry> entries_;
  std::optional<std::size_t> selected_;
  std::uint64_t version_ = 0;
  ScrollHandle scroll_;
  FocusHandle focus_ = FocusHandle::create();
};

using TreeRenderer =
    std::function<AnyElement(const TreeEntry& entry, bool selected, Window&, App&)>;

class Tree : public Component {
 public:
  Tree(std::string id, Entity<TreeState> state, TreeRenderer render_entry)
      : id_(std::move(id)), state_(std::move(state)), render_entry_(std::move(render_entry)) {}
  // Every row is `pixels` high: a frame builds the rows in view and a margin of rows either
  // side, and boxes as high as the rest stand in for them. Without it every row is built.
  Tree row_height(float pixels) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  Entity<TreeState> state_;
  TreeRenderer render_entry_;
  std::optional<float> row_height_;
};

}  // namespace ui::kit
