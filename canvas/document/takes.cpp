/*
 * Decides whether the page's rendering can still be trusted to match the document, and reads the
 * document under other takes from it when it can. A reader settles this once, when it is
 * constructed, and without a current page it builds a map and a rendering from scratch on each
 * read. The rest answers which take of a choice point is shown and where a take stands among its
 * siblings.
 */
#include "canvas/document/takes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "core/node.hpp"
#include "core/tree.hpp"

namespace quenna_canvas::document {

void takes::report_failure(std::string_view prefix, const quenna::session::SessionError& error) {
  std::fputs(fmt::format("{}{}\n", prefix, error.message()).c_str(), stderr);
}

bool takes::shows_caret(const quenna::cursor::RenderMap& map, const quenna::cursor::Cursor& caret) {
  return std::any_of(map.spans.begin(), map.spans.end(), [&](const quenna::cursor::RenderSpan& s) {
    return s.node == caret.node && s.node_start <= caret.offset && caret.offset <= s.node_end;
  });
}

std::optional<takes::Page> takes::current_page(const DocumentView& view) {
  // Two null renderings would compare equal, so `view.rendered` is also tested by itself. The maps
  // are compared as pointers: a rebuilt map counts as a different one even if its content is the
  // same.
  if (!view.rendered_from || view.rendered_from->rendered != view.rendered || !view.rendered ||
      view.rendered_from->map != view.session.shown_map()) {
    return std::nullopt;
  }
  return Page{view.rendered_from->rendered, view.rendered_from->map};
}

// Keeps a pointer to the view, which must outlive the reader. The retake is prepared from the
// document as it stands here, so a reader should not be kept across an edit.
takes::TakeReader::TakeReader(const DocumentView& view, const quenna::Ulid& alt) : view_(&view) {
  if (std::optional<Page> page = current_page(view)) {
    retake_ = spans::retake::Retake::prepare(view.session.document.root,
                                             view.session.document.configuration,
                                             std::move(page->rendered), std::move(page->map), alt);
  }
}

spans::retake::Reading takes::TakeReader::read(
    const spans::retake::Configuration& configuration) const {
  if (retake_) return retake_->with(configuration);
  const quenna::node::Node& root = view_->session.document.root;
  auto map = std::make_shared<const quenna::cursor::RenderMap>(
      quenna::cursor::RenderMap::build(root, configuration));
  spans::Rendered rendered = spans::render_with(root, configuration, *map);
  // Taken before the map is moved into the result, as `map` is null after that.
  quenna::cursor::Entries<quenna::cursor::RenderAlt> alts = map->alts;
  return {std::move(rendered), std::move(map), std::move(alts)};
}

// A configured take wins; without an entry the first child is the shown one. The node is checked
// first, so an entry for something that is not a choice point gives none.
std::optional<quenna::Ulid> DocumentView::shown_take(const quenna::Ulid& alt) const {
  const quenna::node::Node* node = quenna::tree::find_node(session.document.root, alt);
  if (node == nullptr || !node->is<quenna::node::Alt>() || node->children().empty()) {
    return std::nullopt;
  }
  const auto configured = session.document.configuration.find(alt);
  if (configured != session.document.configuration.end()) return configured->second;
  return node->children().front().id();
}

std::optional<std::pair<std::size_t, std::size_t>> DocumentView::take_place(
    const quenna::Ulid& alt, const quenna::Ulid& take) const {
  const quenna::node::Node* node = quenna::tree::find_node(session.document.root, alt);
  if (node == nullptr || !node->is<quenna::node::Alt>()) return std::nullopt;
  const auto takes = node->children();
  const auto found = std::find_if(takes.begin(), takes.end(),
                                  [&](const quenna::node::Node& t) { return t.id() == take; });
  if (found == takes.end()) return std::nullopt;
  // Counted from one: the second of three takes gives {2, 3}.
  return std::pair{static_cast<std::size_t>(found - takes.begin()) + 1, takes.size()};
}

// Works out the plan and drops it, leaving the document unforked.
bool DocumentView::can_fork() const { return session.fork_plan().has_value(); }

}  // namespace quenna_canvas::document
