#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/outline.hpp"
#include "app/outline/render.hpp"
#include "app/tests/outline_pane_fixture.hpp"
#include "fmt/format.h"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"
#include "ui/scene.hpp"
#include "ui/view.hpp"

namespace quenna_app::outline_drawing {
namespace {

using outline_fixture::block;
using outline_fixture::take;
using outline_fixture::variant;
using outline_pane_fixture::drawing_book;
using outline_pane_fixture::OutlinePane;
using outline_pane_fixture::para_key;
using quenna_canvas::view_fixture::nid;

TEST(OutlineLooks, AlphasIconsAndIssueTexts) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const ui::kit::Theme theme = dark ? ui::kit::Theme::dark() : ui::kit::Theme::light();
    const ui::Hsla fg = theme.colors.foreground;
    auto at = [&](float alpha) { return fg.with_alpha(fg.a * alpha); };
    const auto deep = outline::render::RowColors::of(theme, 2, false);
    EXPECT_EQ(deep.text, at(dark ? 0.6f : 0.7f));
    EXPECT_EQ(deep.icon, at(dark ? 0.35f : 0.45f));
    EXPECT_EQ(deep.dim, at(dark ? 0.4f : 0.55f));
    EXPECT_EQ(deep.chevron, at(dark ? 0.3f : 0.4f));
    // The top level and the current row at any depth draw in the text colour itself.
    for (const auto& plain : {outline::render::RowColors::of(theme, 0, false),
                              outline::render::RowColors::of(theme, 3, true)}) {
      EXPECT_EQ(plain.text, fg);
      EXPECT_EQ(plain.icon, fg);
    }
  }

  const auto rows = outline::rows::rows(drawing_book());
  std::vector<std::string> icons;
  for (const auto& row : rows) icons.push_back(outline::render::kind_icon(row));
  EXPECT_EQ(icons, (std::vector<std::string>{"pilcrow", "git-branch", "circle-dot", "circle",
                                             "heading-1", "pilcrow", "heading-6"}));

  EXPECT_EQ(outline::render::issues_label(1), "⚠ 1 invariant issue");
  EXPECT_EQ(outline::render::issues_label(3), "⚠ 3 invariant issues");
  const std::vector<std::string> three{"first", "second", "third"};
  EXPECT_EQ(outline::render::issues_text(three), "first\nsecond\nthird");
}

class OutlinePaneLight : public OutlinePane {};

TEST_F(OutlinePaneLight, ATakeAtDepthTwoHasItsGuidesIconAndText) {
  open_all();
  ASSERT_EQ(shown(), (std::vector<std::string>{para_key(), variant(10), take(11), take(12),
                                               block(21), block(23), block(31)}));
  for (const std::string& id :
       std::vector<std::string>{"outline", "outline-tree", "outline-rows", "outline-scrollbar",
                                take(11), take(11) + "-name", take(11) + "-words"}) {
    EXPECT_TRUE(drawn(id)) << id;
  }
  EXPECT_FALSE(drawn("structure-issues"));

  // Entry 2 is take 11 at depth 2: guides at 20 and 44, the icon in the slot at 60.
  std::vector<float> guides;
  const ui::Hsla guide = fg().with_alpha(fg().a * 0.08f);
  for (const ui::Quad* quad : quads_in_row(2)) {
    if (quad->bounds.width == 1 && quad->background == guide) guides.push_back(quad->bounds.x);
  }
  std::sort(guides.begin(), guides.end());
  EXPECT_EQ(guides, (std::vector<float>{20, 44}));
  const auto [low, high] = icon_extent(2);
  EXPECT_GE(low, 60);
  EXPECT_LE(high, 76);
  const ui::GlyphRun* calm = run_in("calm", 2);
  ASSERT_NE(calm, nullptr);
  EXPECT_NEAR(calm->bounds.x, 84, 0.5);
  EXPECT_EQ(calm->color, fg().with_alpha(fg().a * 0.7f));

  // A labelled take: its label in italics, its words dim after it; the paragraph of spaces
  // reads "empty".
  const ui::GlyphRun* storm = run_of("storm");
  const ui::GlyphRun* stormy = run_of("stormy");
  ASSERT_NE(storm, nullptr);
  ASSERT_NE(stormy, nullptr);
  EXPECT_GE(stormy->bounds.x, storm->bounds.x + storm->bounds.width + 8 - 0.5f);
  EXPECT_EQ(stormy->color, fg().with_alpha(fg().a * 0.55f));
  ASSERT_NE(run_of("empty"), nullptr);

  // Top borders: only the top-level rows that are not first show one.
  const ui::Hsla separator = fg().with_alpha(fg().a * 0.08f);
  auto separated = [&](std::size_t entry) {
    for (const ui::Quad* quad : quads_in_row(entry)) {
      if (quad->border_widths.top == 1 && quad->border_color == separator &&
          quad->bounds.height == 33) {
        return true;
      }
    }
    return false;
  };
  std::vector<bool> tops;
  for (std::size_t i = 0; i < 7; ++i) tops.push_back(separated(i));
  // The level-6 heading nests under the level-1 one.
  EXPECT_EQ(tops, (std::vector<bool>{false, false, false, false, true, false, false}));
}

TEST_F(OutlinePaneLight, TheIssuesStripCountsTheIssues) {
  for (const auto& [issues, label] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"one"}, "⚠ 1 invariant issue"}, {{"a", "b", "c"}, "⚠ 3 invariant issues"}}) {
    act([&, list = issues](outline::Outline& o, ui::Window&, ui::Context<outline::Outline>& cx) {
      o.issues = std::make_shared<const std::vector<std::string>>(list);
      cx.notify();
    });
    settle();
    EXPECT_TRUE(drawn("structure-issues"));
    const ui::GlyphRun* strip = run_of(label);
    ASSERT_NE(strip, nullptr) << label;
    EXPECT_EQ(strip->color, ui::kit::theme(*app).colors.warning);
  }
}

TEST_F(OutlinePaneLight, HoverShowsAddTakeOnChoicePointsOnly) {
  open_all();
  const std::string add = "add-" + nid(10).to_string();
  hover(middle_of(1));
  EXPECT_EQ(pane().hovered, variant(10));
  EXPECT_TRUE(drawn(add));
  hover(middle_of(4));  // a heading
  EXPECT_EQ(pane().hovered, block(21));
  EXPECT_FALSE(drawn(add));
  hover(middle_of(2));  // a take
  EXPECT_FALSE(drawn(add));
  hover({600, 300});  // over the page
  EXPECT_EQ(pane().hovered, std::nullopt);
}

TEST_F(OutlinePaneLight, PressesActivateClosedRowsAndNameTakesOnDoubleClick) {
  // A closed paragraph with a choice point: the press activates it, the page taking the
  // keyboard at the paragraph.
  click(middle_of(0));
  ASSERT_TRUE(pane().pressed.has_value());
  EXPECT_EQ(pane().pressed->key, para_key());
  EXPECT_EQ(selected(), para_key());
  EXPECT_TRUE(page_has_the_keyboard());

  // An open one: nothing beyond the press, and the pane holds the keyboard.
  open_all();
  const auto caret = read().session.caret;
  click(middle_of(0));
  EXPECT_TRUE(pane_has_the_keyboard());
  EXPECT_EQ(read().session.caret, caret);
  // Its focus outline shows while the pane holds the keyboard.
  EXPECT_TRUE(drawn("outline-focus"));

  // A double click on a take names it in its row instead of activating it.
  click(middle_of(3), 2);
  ASSERT_TRUE(pane().naming.has_value());
  EXPECT_EQ(pane().naming->key, take(12));
  EXPECT_TRUE(drawn("outline-name"));
  EXPECT_FALSE(drawn(take(12) + "-name"));
}

TEST_F(OutlinePaneLight, RightClickMenusCarryTheCommandsOfEachKind) {
  open_all();
  struct Case {
    std::size_t entry;
    std::string labels;
  };
  for (const Case& c : {Case{0, "Fork Paragraph · Move Cursor · Delete Paragraph"},
                        Case{1, "Add Take · Name Takes… · Move Cursor"},
                        Case{3, "Select · Name Take… · Remove Name · Delete Take"},
                        Case{4, "Fork Heading · Move Cursor · Delete Section"}}) {
    SCOPED_TRACE(c.entry);
    window->dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse("escape"), false});
    settle();
    click(middle_of(c.entry), 1, ui::MouseButton::Right);
    std::optional<std::string> found;
    for (const ui::kit::Record& record : ui::kit::records(*window, *app)) {
      if (record.kind == "menu") found = record.label;
    }
    EXPECT_EQ(found, c.labels);
  }
}

TEST_F(OutlinePaneLight, TheArrowsReachThePaneAfterAClick) {
  open_all();
  click(middle_of(1));  // an open choice point: the press alone
  ASSERT_TRUE(pane_has_the_keyboard());
  press("down");
  EXPECT_EQ(selected(), take(11));
  press("left");  // a take without children: to its parent
  EXPECT_EQ(selected(), variant(10));
}

// A heading "Top" over `count` paragraphs "Line {i}.": the paragraphs are rows 1 to `count`,
// at depth 1, keyed by their text nodes 2001 + 2i.
quenna::document::Document long_book(std::size_t count) {
  std::vector<quenna::node::Node> nodes{outline_fixture::section(1000, 1),
                                        quenna::node::Node::text(nid(1000 + 1), "Top")};
  for (std::size_t i = 0; i < count; ++i) {
    nodes.push_back(outline_fixture::paragraph(2000 + 2 * i));
    nodes.push_back(quenna::node::Node::text(nid(2001 + 2 * i), fmt::format("Line {}.", i)));
  }
  return quenna::document::Document{quenna::node::Node::seq(nid(1), std::move(nodes)), {}, {}};
}

constexpr std::size_t kLongRows = 3000;

class OutlinePaneLong : public OutlinePane {
 protected:
  OutlinePaneLong() : OutlinePane(false, long_book(kLongRows)) {}
  // The runs of the pane whose text starts "Line ", by text.
  std::map<std::string, ui::Bounds> lines() const {
    std::map<std::string, ui::Bounds> out;
    for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
      if (run->bounds.x < 300 && run->text.starts_with("Line ")) out[run->text] = run->bounds;
    }
    return out;
  }
  ui::ScrollHandle scroll() const { return tree.read(*app).scroll_handle(); }
  void scroll_to(float y) {
    scroll().set_offset({0, y});
    window->refresh();
    settle();
  }
};

TEST_F(OutlinePaneLong, ALongBookPaintsAboutAScreenfulOfRows) {
  // The pane is 600 px high: 18 rows show, and only those and a margin are painted.
  std::map<std::string, ui::Bounds> painted = lines();
  EXPECT_GE(painted.size(), 17u);
  EXPECT_LE(painted.size(), 40u);
  for (std::size_t i = 0; i < 17; ++i) {
    const std::string text = fmt::format("Line {}.", i);
    ASSERT_TRUE(painted.contains(text)) << text;
    EXPECT_GE(painted[text].y, 33.0f * static_cast<float>(i + 1)) << text;
    EXPECT_LT(painted[text].y, 33.0f * static_cast<float>(i + 2)) << text;
  }
  // The scroll range is every row's: the heading and the paragraphs, 33 px each.
  EXPECT_FLOAT_EQ(scroll().content_size().height, 33.0f * (kLongRows + 1));

  // Scrolled to the end: the last row sits at the pane's bottom, the rows before it above.
  scroll_to(-scroll().max_offset().y);
  painted = lines();
  EXPECT_LE(painted.size(), 40u);
  for (std::size_t back = 0; back < 17; ++back) {
    const std::string text = fmt::format("Line {}.", kLongRows - 1 - back);
    ASSERT_TRUE(painted.contains(text)) << text;
    EXPECT_GE(painted[text].y, 600 - 33.0f * static_cast<float>(back + 1)) << text;
    EXPECT_LT(painted[text].y, 600 - 33.0f * static_cast<float>(back)) << text;
  }
  EXPECT_FALSE(painted.contains("Line 0."));

  // A click there presses the row drawn under it: the page goes to that paragraph.
  click({150, 600 - 33 + 16});
  ASSERT_TRUE(pane().pressed.has_value());
  EXPECT_EQ(pane().pressed->key, outline_fixture::block(2001 + 2 * (kLongRows - 1)));
  EXPECT_TRUE(page_has_the_keyboard());
}

TEST_F(OutlinePaneLong, RowsOffScreenAreRevealedAndFolded) {
  // The caret far down the book: the pane taking the keyboard selects its row, scrolls to it
  // and paints it.
  const std::size_t far = 2500;
  caret_to(start_of(2001 + 2 * far));
  focus_the_pane();
  settle();
  const std::string key = outline_fixture::block(2001 + 2 * far);
  EXPECT_EQ(selected(), key);
  std::map<std::string, ui::Bounds> painted = lines();
  const std::string text = fmt::format("Line {}.", far);
  ASSERT_TRUE(painted.contains(text));
  EXPECT_GE(painted[text].y, 0);
  EXPECT_LT(painted[text].y, 600);
  EXPECT_FALSE(painted.contains("Line 0."));
  // The arrows walk on from there, painting each row they reach.
  press("down");
  EXPECT_EQ(selected(), outline_fixture::block(2001 + 2 * (far + 1)));
  EXPECT_TRUE(lines().contains(fmt::format("Line {}.", far + 1)));

  // Back at the top, the heading folds its thousands of rows away and opens them again.
  scroll_to(0);
  click(middle_of(0));  // an open heading: the press alone
  ASSERT_TRUE(pane_has_the_keyboard());
  press("left");
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_TRUE(lines().empty());
  EXPECT_FLOAT_EQ(scroll().max_offset().y, 0);
  press("right");
  EXPECT_EQ(shown().size(), kLongRows + 1);
  painted = lines();
  EXPECT_TRUE(painted.contains("Line 0."));
  EXPECT_LE(painted.size(), 40u);
}

class OutlinePaneShots : public OutlinePane {
 protected:
  explicit OutlinePaneShots(bool dark) : OutlinePane(dark) {}
  void shoot(const char* mode) {
    open_all();
    act([](outline::Outline& o, ui::Window&, ui::Context<outline::Outline>& cx) {
      o.issues = std::make_shared<const std::vector<std::string>>(
          std::vector<std::string>{"a heading sits inside a take"});
      cx.notify();
    });
    hover(middle_of(2));
    const char* wanted = std::getenv("QUENNA_SHOT_DIR");
    const std::filesystem::path shots =
        wanted ? std::filesystem::path(wanted) : std::filesystem::temp_directory_path();
    const std::filesystem::path png = shots / (std::string("outline-pane-") + mode + ".png");
    ASSERT_TRUE(
        platform.last_window()->write_png(png, ui::kit::theme(*app).colors.background).has_value());
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
  }
};
class OutlinePaneLightShot : public OutlinePaneShots {
 protected:
  OutlinePaneLightShot() : OutlinePaneShots(false) {}
};
class OutlinePaneDarkShot : public OutlinePaneShots {
 protected:
  OutlinePaneDarkShot() : OutlinePaneShots(true) {}
};
TEST_F(OutlinePaneLightShot, Png) { shoot("light"); }
TEST_F(OutlinePaneDarkShot, Png) { shoot("dark"); }

}  // namespace
}  // namespace quenna_app::outline_drawing
