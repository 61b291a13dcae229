#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/outline.hpp"
#include "app/tests/outline_fixture.hpp"

namespace quenna_app::outline_fixture {
namespace {

using Keys = std::vector<std::string>;

class OutlineKeysTest : public ::testing::Test {
 protected:
  OutlineWindow w{book()};

  bool is_open(const std::string& key) const { return w.pane().is_open(*w.pane().row(key)); }
  std::optional<quenna::Ulid> shown_take(std::uint64_t choice) const {
    return w.read().shown_take(nid(choice));
  }
};

TEST_F(OutlineKeysTest, ArrowKeysMoveTheSelectionAndOpenAndCloseRows) {
  w.focus_the_pane();
  w.select(block(101));
  struct Step {
    const char* key;
    std::string selected;
    std::vector<std::pair<std::string, bool>> open;  // rows checked after the key
  };
  const std::vector<Step> steps = {
      {"up", block(101), {}},  // the first row: nothing
      {"down", block(103), {}},
      {"right", block(103), {{block(103), true}}},       // a closed row opens
      {"right", variant(110), {{variant(110), false}}},  // an open row: its first child
      {"right", variant(110), {{variant(110), true}}},
      {"right", take(111), {}},
      {"right", take(111), {{take(111), true}}},
      {"left", take(111), {{take(111), false}}},  // an open row closes
      {"left", variant(110), {}},                 // a closed row: its parent
      {"left", variant(110), {{variant(110), false}}},
      {"left", block(103), {}},
      {"enter", block(103), {{block(103), false}}},  // enter toggles a row with children
      {"enter", block(103), {{block(103), true}}},
      {"left", block(103), {{block(103), false}}},
      {"left", block(101), {}},
      {"left", block(101), {{block(101), false}}},
      {"left", block(101), {}},  // a top-level row stays selected
      {"down", block(151), {}},
      {"down", block(153), {}},
      {"down", block(153), {}},   // the last row: nothing
      {"right", block(153), {}},  // no children: nothing
  };
  for (const Step& step : steps) {
    w.press(step.key);
    EXPECT_EQ(w.selected(), step.selected) << step.key << " to " << step.selected;
    for (const auto& [key, open] : step.open) {
      EXPECT_EQ(is_open(key), open) << step.key << " on " << key;
    }
  }
  // None of it touched the page or the keyboard.
  EXPECT_TRUE(w.pane_has_the_keyboard());
  EXPECT_EQ(shown_take(110), nid(111));
}

TEST_F(OutlineKeysTest, WithNoSelectionUpOrDownSelectsTheFirstRow) {
  for (const char* key : {"up", "down"}) {
    w.focus_the_pane();
    w.tree.update(*w.app, [](ui::kit::TreeState& s, ui::Context<ui::kit::TreeState>&) {
      s.set_selected_index(std::nullopt);
    });
    w.press(key);
    EXPECT_EQ(w.selected(), block(101)) << key;
  }
}

TEST_F(OutlineKeysTest, EnterOnATakeChoosesItAndGivesThePageTheKeyboard) {
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.reveal(take(113), cx); });
  w.focus_the_pane();
  w.select(take(113));
  w.press("enter");
  EXPECT_EQ(shown_take(110), nid(113));
  EXPECT_NE(w.text().find("stormy"), std::string::npos);
  EXPECT_TRUE(w.page_has_the_keyboard());
  // The caret rests after the choice point.
  EXPECT_EQ(w.caret(), w.start_of(113) + std::string("stormy").size());
  ASSERT_TRUE(w.read().flash(*w.app).has_value());
  EXPECT_EQ(w.read().flash(*w.app)->first, nid(110));
}

TEST_F(OutlineKeysTest, SpaceActsOnThePageAndKeepsTheKeyboardInThePane) {
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.reveal(take(122), cx); });
  w.focus_the_pane();
  const std::size_t caret = w.caret();

  // The take in use: nothing at all.
  w.select(take(121));
  w.press("space");
  EXPECT_FALSE(w.read().flash(*w.app).has_value());
  EXPECT_EQ(w.caret(), caret);

  // Another take: shown and flashed; caret and keyboard stay.
  w.select(take(122));
  w.press("space");
  EXPECT_EQ(shown_take(120), nid(122));
  ASSERT_TRUE(w.read().flash(*w.app).has_value());
  EXPECT_EQ(w.read().flash(*w.app)->first, nid(120));
  EXPECT_EQ(w.caret(), caret);
  EXPECT_TRUE(w.pane_has_the_keyboard());

  // A paragraph and a choice point: the caret goes there, the keyboard stays.
  w.select(block(133));
  w.press("space");
  EXPECT_EQ(w.caret(), w.start_of(133));
  EXPECT_TRUE(w.pane_has_the_keyboard());
  w.select(variant(120));
  w.press("space");
  EXPECT_EQ(w.caret(), w.start_of(120));
  EXPECT_TRUE(w.pane_has_the_keyboard());
}

TEST_F(OutlineKeysTest, CollapseAllSparesTopLevelHeadingsAndMovesTheSelectionOut) {
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.expand_all(cx); });
  // Every row with children is open, choice points and takes included.
  EXPECT_EQ(w.shown().size(), w.pane().rows->size());
  for (const auto& row : *w.pane().rows) {
    if (row.children > 0) {
      EXPECT_TRUE(is_open(row.key)) << row.key;
    }
  }

  w.focus_the_pane();
  w.select(take(121));
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) {
    o.open[block(151)] = false;  // a top-level heading the writer closed stays closed
    o.collapse_all(cx);
  });
  EXPECT_EQ(w.shown(), (Keys{block(101), block(103), block(131), block(151)}));
  EXPECT_TRUE(is_open(block(101)));
  EXPECT_EQ(w.selected(), block(103));
}

TEST_F(OutlineKeysTest, KeysDoNothingWhileARowIsNamedAndSpaceReachesTheField) {
  w.focus_the_pane();
  w.select(block(101));
  w.act([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    o.begin_naming({nid(110), nid(113)}, win, cx);
  });
  ASSERT_TRUE(w.pane().naming);
  const auto input = w.pane().naming->input;
  ASSERT_TRUE(w.window->is_focused(input.read(*w.app).focus_handle()));
  w.press("down");
  w.press("enter");  // the field's own Enter ends the naming
  EXPECT_EQ(w.selected(), block(101));

  w.act([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    o.begin_naming({nid(110), nid(113)}, win, cx);
  });
  const auto field = w.pane().naming->input;
  // The field opens with "storm" selected whole: the space typed replaces it.
  w.press("space", " ");
  EXPECT_EQ(field.read(*w.app).text(), " ");
  EXPECT_EQ(shown_take(110), nid(111));
}

TEST(OutlineActionsTest, TheEightActionsAreRegisteredWithTheirDescriptions) {
  ui::ActionRegistry registry;
  outline::register_actions(registry);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"quenna_app::SelectUp", "Move the selection one row up."},
      {"quenna_app::SelectDown", "Move the selection one row down."},
      {"quenna_app::SelectLeft", "Close the selected row; on a closed row, go to its parent."},
      {"quenna_app::SelectRight", "Open the selected row; on an open row, go to its first child."},
      {"quenna_app::ActivateRow", "Do what the selected row is for, and go there."},
      {"quenna_app::ActivateInPlace", "Do what the selected row is for, and stay in the pane."},
      {"quenna_app::CollapseAll", "Close every row with children but the top-level headings."},
      {"quenna_app::ExpandAll", "Open every row with children, alts included."},
  };
  EXPECT_EQ(registry.size(), expected.size());
  for (const auto& [name, description] : expected) {
    const ui::ActionRegistration* found = registry.find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->documentation, description) << name;
    EXPECT_TRUE(registry.build(name, nullptr).has_value()) << name;
  }
}

}  // namespace
}  // namespace quenna_app::outline_fixture
