#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/tests/outline_fixture.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "app/tour/map.hpp"
#include "canvas/document.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/document/keys.hpp"
#include "core/checkpoint.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "ui/headless.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"
#include "ui/scene.hpp"

namespace quenna_app::testing {
namespace {

namespace keys = quenna_canvas::document::keys;
using outline_fixture::nid;
using quenna::node::Node;

// A book of forty chapters, each a heading and twelve paragraphs of about 420 characters:
// about 200,000 characters, far more than a frame shapes, so most of the page's height is
// estimated and every estimate changes with the width.
quenna::document::Document long_book() {
  const std::string sentence =
      "The orchard kept its own counsel through the winter, and the frost lay long on the "
      "grass. ";
  std::string paragraph;
  while (paragraph.size() < 420) paragraph += sentence;
  std::vector<Node> children;
  std::uint64_t n = 1000;
  for (int chapter = 1; chapter <= 40; ++chapter) {
    children.push_back(outline_fixture::section(n++, 1));
    children.push_back(Node::text(nid(n++), "Chapter " + std::to_string(chapter)));
    for (int i = 0; i < 12; ++i) {
      children.push_back(outline_fixture::paragraph(n++));
      children.push_back(Node::text(nid(n++), paragraph));
    }
  }
  children.push_back(outline_fixture::paragraph(n++));
  children.push_back(Node::text(nid(n++), "And at the very end of it all came Zephyrine"));
  return quenna::document::Document{Node::seq(nid(1), std::move(children)), {}, {}};
}

class ShellPanesTest : public ShellPanesFixture {
 protected:
  // Types `character` on the page, as the desktop delivers a key.
  void type(const window::Open& open, std::string_view character) {
    with_shell(open,
               [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) { s.focus_the_canvas(w, cx); });
    drawn(open);
    auto k = ui::Keystroke::parse(character);
    ASSERT_TRUE(k.has_value()) << character;
    k->key_char = std::string(character);
    platform.last_window()->simulate_input(ui::KeyDownEvent{*k, false});
    app->run_until_parked();
    drawn(open);
  }
  // Whether the last frame drew a run of exactly `text`.
  bool drew_exactly(std::string_view text) {
    const auto& scene = platform.last_window()->last_scene();
    if (!scene) return false;
    for (const ui::GlyphRun* run : scene->all<ui::GlyphRun>()) {
      if (run->text == text) return true;
    }
    return false;
  }
  std::string page_text(const window::Open& open) { return page(open).read(*app).rendered->text; }
  // What the page last painted.
  quenna_canvas::document::frame::Frame frame_of(const window::Open& open) {
    return page(open).read(*app).frame.get();
  }
  // The first page block whose bottom is below the top of the visible part, and its top in
  // the window, as the page last painted them.
  std::pair<std::size_t, float> first_visible_block(const window::Open& open) {
    const quenna_canvas::document::frame::Frame frame = frame_of(open);
    const auto& blocks = frame.page->blocks;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const float top = frame.page_origin.y + blocks[i].top;
      if (top + blocks[i].height() > frame.visible.y) return {i, top};
    }
    return {blocks.size(), 0};
  }
};

// At the end of a long book, a word selected: opening a pane beside the page narrows it, and
// every block above takes a new height. The caret's row stays where it was on screen (within
// a line or two, as the new width wraps it). A comment added there opens the comments pane
// with the new comment's field beside the selection, inside the pane.
TEST_F(ShellPanesTest, OpeningAPaneBesideThePageKeepsTheCaretsRowWhereItWasOnScreen) {
  struct Case {
    const char* what;
    std::shared_ptr<const ui::Action> action;
  };
  const Case cases[] = {
      {"a comment added", std::make_shared<keys::AddComment>()},
      {"the comments pane", std::make_shared<quenna_app::menus::ToggleComments>()},
      {"the Export All pane", std::make_shared<quenna_app::menus::ToggleExportAll>()},
  };
  for (const Case& c : cases) {
    window::Open open = window_over(holding(long_book()));
    ASSERT_FALSE(shell(open).side_pane.has_value()) << c.what;
    ASSERT_TRUE(act(open, keys::MoveToDocumentEnd{})) << c.what;
    ASSERT_TRUE(act(open, keys::SelectWordLeft{})) << c.what;
    const float line = page(open).read(*app).typography.line_height;
    const float width_before = frame_of(open).column_width;
    ASSERT_TRUE(frame_of(open).caret.has_value()) << c.what;
    const float was = frame_of(open).caret->y;
    ASSERT_GE(was, frame_of(open).visible.y) << c.what << ": the end of the book is not shown";

    ASSERT_TRUE(act(open, *c.action)) << c.what;
    ui::Window& w = drawn(open);
    ASSERT_TRUE(shell(open).side_pane.has_value()) << c.what;
    // The page did narrow, so it was wrapped anew.
    EXPECT_LT(frame_of(open).column_width, width_before) << c.what;
    const quenna_canvas::document::frame::Frame frame = frame_of(open);
    ASSERT_TRUE(frame.caret.has_value()) << c.what;
    EXPECT_NEAR(frame.caret->y, was, 2 * line) << c.what;
    EXPECT_GE(frame.caret->y, frame.visible.y) << c.what;
    EXPECT_LE(frame.caret->y + frame.caret->height, frame.visible.y + frame.visible.height)
        << c.what;
    ASSERT_FALSE(frame.selection.empty()) << c.what;
    EXPECT_NEAR(frame.selection.front().y, was, 2 * line) << c.what;

    if (!shell(open).comments.read(*app).adding.has_value()) continue;
    // The comments pane stands right of the page's visible part, over the same rows, up to the
    // window's edge: the field is drawn inside that and level with the selection.
    const auto field = ui::kit::find(w, *app, "new-comment-input");
    ASSERT_TRUE(field.has_value()) << c.what;
    const ui::Bounds& f = field->bounds;
    EXPECT_GE(f.x, frame.visible.x + frame.visible.width) << c.what;
    EXPECT_LE(f.x + f.width, w.viewport_size().width) << c.what;
    EXPECT_GE(f.y, frame.visible.y) << c.what;
    EXPECT_LE(f.y + f.height, frame.visible.y + frame.visible.height) << c.what;
    EXPECT_NEAR(f.y, frame.caret->y, 4 * line) << c.what;
  }
}

// Reading in the middle of a long book, far from the caret: a pane opening beside the page
// keeps the passage at the top of the view there, and the caret is not brought back.
TEST_F(ShellPanesTest, OpeningAPaneAwayFromTheCaretKeepsTheTopOfTheView) {
  window::Open open = window_over(holding(long_book()));
  page(open).update(*app, [](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.scroll.set_offset({0, -60000});
    cx.notify();
  });
  drawn(open);
  const float line = page(open).read(*app).typography.line_height;
  const float width_before = frame_of(open).column_width;
  const auto [block, was] = first_visible_block(open);
  ASSERT_GT(block, 100u) << "the view is not in the middle of the book";

  ASSERT_TRUE(act(open, quenna_app::menus::ToggleComments{}));
  ASSERT_TRUE(shell(open).side_pane.has_value());
  EXPECT_LT(frame_of(open).column_width, width_before);
  const auto [now_block, now] = first_visible_block(open);
  EXPECT_EQ(now_block, block);
  EXPECT_NEAR(now, was, line);
}

// The history pane open on a document with no history: the page is live, and says so to the
// run's probes, until the marker stands on a past version; back at the present it takes typing
// again with the pane still open.
TEST_F(ShellPanesTest, WithTheHistoryOpenThePageIsReadOnlyOnlyWhileAPastVersionShows) {
  window::Open open = window_over(document::OpenDocument::empty_numbered(1));
  ASSERT_TRUE(act(open, quenna_app::menus::ToggleHistory{}));
  ASSERT_TRUE(shell(open).history_shown);
  struct Step {
    const char* what;
    bool past;              // a past version is shown
    const char* typed;      // a key pressed on the page
    const char* page_says;  // the page's text after it
  };
  const Step steps[] = {
      {"opened", false, "a", "a"},
      {"a past version", true, "b", "a"},
      {"the present", false, "c", "ac"},
  };
  for (const Step& step : steps) {
    if (step.past) {
      with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
        s.show_the_reading(cx.read(s.canvas).session.document.clone(), true, cx);
      });
    } else if (shell(open).reading_prose) {
      const auto now =
          quenna::checkpoint::Version{page(open).read(*app).session.peer.doc()->state_frontiers()};
      from_the_history_pane(open, history_pane::Moved{now, true});
    }
    EXPECT_EQ(shell(open).reading_prose != nullptr, step.past) << step.what;
    // The probes read the page unless a past version stands in its place.
    EXPECT_EQ(tour::map::reading_text(shell(open)).has_value(), step.past) << step.what;
    type(open, step.typed);
    EXPECT_EQ(page_text(open), step.page_says) << step.what;
    if (!step.past) {
      EXPECT_TRUE(drew_exactly(step.page_says)) << step.what;
    }
  }
}

}  // namespace
}  // namespace quenna_app::testing
