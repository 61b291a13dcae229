#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/tests/outline_fixture.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "app/tour/map.hpp"
#include "canvas/document.hpp"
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

// The last word of `book`, found once on the page.
constexpr std::string_view kLastWord = "Zephyrine";

// A book of forty chapters, each a heading and twelve paragraphs of about 420 characters:
// about 200,000 characters, far more than a frame shapes, so most of the page's height is
// estimated. It ends with a paragraph whose last word is `kLastWord`.
quenna::document::Document book() {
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
  children.push_back(
      Node::text(nid(n++), "And at the very end of it all came " + std::string(kLastWord)));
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
  // The glyph run of the last frame that draws `text`, if any.
  const ui::GlyphRun* run_of(std::string_view text) {
    const auto& scene = platform.last_window()->last_scene();
    if (!scene) return nullptr;
    for (const ui::GlyphRun* run : scene->all<ui::GlyphRun>()) {
      if (run->text.find(text) != std::string::npos) return run;
    }
    return nullptr;
  }
};

// At the end of a long book, a word selected and a comment added on it: the comments pane
// opens and narrows the page, whose blocks above take new heights; the selected word stays
// where it was on screen (within a line or two, as the new width wraps it), and the new
// comment's field lies inside the window beside it.
TEST_F(ShellPanesTest, OpeningTheCommentsKeepsTheSelectionWhereItWasOnScreen) {
  window::Open open = window_over(holding(book()));
  ASSERT_FALSE(shell(open).side_pane.has_value());
  ASSERT_TRUE(act(open, keys::MoveToDocumentEnd{}));
  ASSERT_TRUE(act(open, keys::SelectWordLeft{}));
  const ui::GlyphRun* before = run_of(kLastWord);
  ASSERT_NE(before, nullptr) << "the end of the book is not drawn";
  const float was = before->bounds.y;
  const float line = page(open).read(*app).typography.line_height;
  const float width_before = page(open).read(*app).frame.get().column_width;

  ASSERT_TRUE(act(open, keys::AddComment{}));
  ui::Window& w = drawn(open);
  ASSERT_TRUE(shell(open).comments.read(*app).adding.has_value());
  // The page did narrow, so it was wrapped anew.
  EXPECT_LT(page(open).read(*app).frame.get().column_width, width_before);
  const ui::GlyphRun* after = run_of(kLastWord);
  ASSERT_NE(after, nullptr) << "the selected word went off screen";
  EXPECT_NEAR(after->bounds.y, was, 2 * line);

  const auto field = ui::kit::find(w, *app, "new-comment-input");
  ASSERT_TRUE(field.has_value());
  const ui::Size size = w.viewport_size();
  EXPECT_GE(field->bounds.y, 0);
  EXPECT_LE(field->bounds.y + field->bounds.height, size.height);
  EXPECT_NEAR(field->bounds.y, after->bounds.y, 4 * line);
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
