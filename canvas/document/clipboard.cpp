// Copy, cut and paste. A paste prefers the fragment a copy of this program attached; anything
// else is pasted as plain text: several lines as paragraphs, one line as typed text.

#include "canvas/document/clipboard.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "core/clock.hpp"
#include "core/cursor.hpp"
#include "core/node_json.hpp"
#include "core/session.hpp"
#include "core/ulid.hpp"
#include "core/validate.hpp"

namespace quenna_canvas::document {

namespace clipboard {

namespace {

// Levels of `node` and everything below it (a node alone is one).
std::size_t depth_of(const quenna::node::Node& node) {
  std::size_t below = 0;
  for (const quenna::node::Node& child : node.children()) below = std::max(below, depth_of(child));
  return below + 1;
}

// The levels from the top of `node` down to the node `id` (the top counts as one), or none.
std::optional<std::size_t> level_of(const quenna::node::Node& node, const quenna::Ulid& id) {
  if (node.id() == id) return 1;
  for (const quenna::node::Node& child : node.children()) {
    if (auto found = level_of(child, id)) return *found + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<quenna::fragment::Fragment> fragment_of(const ui::ClipboardItem& item) {
  if (item.entries.size() != 1 || !item.entries.front().metadata) return std::nullopt;
  auto read = quenna::fragment::Fragment::from_json(*item.entries.front().metadata);
  if (!read) return std::nullopt;
  return std::move(*read);
}

bool fits(const quenna::fragment::Fragment& fragment, std::size_t levels_above) {
  // A fragment that reads can still hold an empty choice point or a take the configuration
  // does not know: checked as a document of its own before it reaches the page.
  quenna::fragment::Fragment copy = fragment.minted();
  std::size_t own = 0;
  for (const quenna::node::Node& node : copy.nodes) own = std::max(own, depth_of(node));
  if (levels_above + own > quenna::node::kMaxNodeDepth) return false;
  const quenna::node::Node root =
      quenna::node::Node::seq(quenna::clock::ulid(), std::move(copy.nodes));
  return quenna::validate::validate(root, copy.configuration).has_value();
}

}  // namespace clipboard

bool DocumentView::copy_selection(ui::Platform& board) {
  std::string text = session.selected_text();
  if (text.empty()) return false;
  std::optional<std::string> metadata;
  if (const std::optional<quenna::fragment::Fragment> fragment = session.selected_fragment()) {
    metadata = fragment->to_json();
  }
  board.write_to_clipboard(ui::ClipboardItem{{ui::ClipboardEntry{std::move(text), metadata}}});
  return true;
}

void DocumentView::paste(ui::Platform& board, ui::Context<DocumentView>& cx) {
  const std::optional<ui::ClipboardItem> item = board.read_from_clipboard();
  if (!item) return;
  paste_item(*item, cx);
}

void DocumentView::paste_item(const ui::ClipboardItem& item, ui::Context<DocumentView>& cx) {
  if (std::optional<quenna::fragment::Fragment> fragment = clipboard::fragment_of(item)) {
    // The run the pasted nodes land beside: the caret's, or the selection's lower end's.
    std::optional<quenna::cursor::Cursor> beside = session.caret;
    if (session.selection) {
      const quenna::cursor::RenderMap map = session.render_map();
      beside = quenna::session::resolve(
          map, std::min(session.selection->anchor, session.selection->head),
          quenna::cursor::Bias::After);
    }
    std::size_t above = 1;
    if (beside) {
      const std::optional<std::size_t> level =
          clipboard::level_of(session.document.root, beside->node);
      if (level) above = *level - 1;
    }
    if (clipboard::fits(*fragment, above)) {
      marked_text.reset();
      broke(session.paste_fragment(*fragment), "paste", cx);
      return;
    }
  }
  std::string text;
  for (const ui::ClipboardEntry& entry : item.entries) text += entry.text;
  if (text.empty()) return;
  if (text.find_first_of("\r\n") != std::string::npos) {
    marked_text.reset();
    broke(session.paste(text), "paste", cx);
    return;
  }
  replace_text_in_range(std::nullopt, text, cx);
}

}  // namespace quenna_canvas::document
