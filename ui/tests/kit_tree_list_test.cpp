#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "ui/kit/clip.hpp"
#include "ui/kit/tree_list.hpp"
#include "ui/scene.hpp"
#include "ui/tests/kit_fixture.hpp"

namespace ui::kit {
namespace {

using testing::KitFixture;

TreeItem item(std::string key, std::vector<TreeItem> children = {}, bool open = false) {
  return TreeItem{key, "label " + key, std::move(children), open};
}

std::vector<std::string> keys(const TreeState& s) {
  std::vector<std::string> out;
  for (const TreeEntry& e : s.entries()) out.push_back(e.key);
  return out;
}

// Every field of every entry, the parent's row as -1 when none.
std::vector<std::string> entry_fields(const TreeState& s) {
  std::vector<std::string> out;
  for (const TreeEntry& e : s.entries()) {
    out.push_back(fmt::format("{} {} {} {} {} {}", e.key, e.label, e.depth, e.child_count, e.open,
                              e.parent ? static_cast<long>(*e.parent) : -1L));
  }
  return out;
}

struct KitTree : KitFixture {
  Entity<TreeState> tree = app->new_entity(TreeState());
  std::vector<std::string> log;
  Subscription selections =
      app->subscribe<TreeEvent>(tree, [this](const Entity<TreeState>&, const TreeEvent& e, App&) {
        log.push_back(fmt::format("select {} {}", e.index, e.key));
      });
  Subscription toggles = app->subscribe<TreeToggleEvent>(
      tree, [this](const Entity<TreeState>&, const TreeToggleEvent& e, App&) {
        log.push_back(fmt::format("{} {}", e.open ? "open" : "close", e.key));
      });

  // The tree in a 200 × `height` box; each row 20 px high, which a `clipped` tree is told.
  void show_tree(std::vector<TreeItem> items, float height = 200, bool clipped = false) {
    tree.update(*app, [&](TreeState& s, Context<TreeState>&) { s.set_items(std::move(items)); });
    show([this, height, clipped](Window&, App&) {
      Tree shown("outline-tree", tree, [](const TreeEntry& e, bool selected, Window&, App&) {
        return AnyElement(div()
                              .h(Length::px(20))
                              .pl(Length::px(12 * static_cast<float>(e.depth)))
                              .child(Text((selected ? "> " : "") + e.label)));
      });
      if (clipped) shown = std::move(shown).row_height(20);
      return AnyElement(div().w(Length::px(200)).h(Length::px(height)).child(std::move(shown)));
    });
  }
  // The glyph runs painted, by text.
  std::map<std::string, Bounds> painted() const {
    std::map<std::string, Bounds> out;
    for (const GlyphRun* run : window->scene().all<GlyphRun>()) out[run->text] = run->bounds;
    return out;
  }
  const TreeState& state() { return tree.read(*app); }
  void focus_tree() {
    window->focus(state().focus_handle());
    settle();
  }
};

TEST_F(KitTree, KeysWalkOpenAndCloseTheTree) {
  // a (open) ─ a1, a2 ─ a2x; b
  show_tree({item("a", {item("a1"), item("a2", {item("a2x")})}, true), item("b")});
  EXPECT_EQ(keys(state()), (std::vector<std::string>{"a", "a1", "a2", "b"}));
  EXPECT_EQ(state().entries()[2].parent, 0u);
  EXPECT_EQ(state().entries()[2].child_count, 1u);
  EXPECT_FALSE(state().selected_index());
  focus_tree();

  struct Step {
    const char* key;
    const char* selected;
    std::vector<std::string> shown;
  };
  const std::vector<std::string> closed_a2{"a", "a1", "a2", "b"};
  const std::vector<std::string> open_a2{"a", "a1", "a2", "a2x", "b"};
  for (const Step& step : {
           Step{"down", "a", closed_a2},    // from no selection to the first row
           Step{"right", "a1", closed_a2},  // an open row steps into its first child
           Step{"down", "a2", closed_a2}, Step{"right", "a2", open_a2},   // a closed row opens
           Step{"right", "a2x", open_a2}, Step{"right", "a2x", open_a2},  // a leaf stays
           Step{"left", "a2", open_a2},    // a leaf steps out to its parent
           Step{"left", "a2", closed_a2},  // an open row closes
           Step{"down", "b", closed_a2}, Step{"down", "b", closed_a2},  // the last row stays
           Step{"up", "a2", closed_a2}, Step{"left", "a", closed_a2}, Step{"left", "a", {"a", "b"}},
           Step{"up", "a", {"a", "b"}},  // the first row stays
       }) {
    press(step.key);
    auto sel = state().selected_index();
    ASSERT_TRUE(sel.has_value()) << step.key;
    EXPECT_EQ(state().entries()[*sel].key, step.selected) << "after " << step.key;
    EXPECT_EQ(keys(state()), step.shown) << "after " << step.key;
    EXPECT_EQ(rec("outline-tree")->value, step.selected);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"select 0 a", "select 1 a1", "select 2 a2", "open a2",
                                           "select 3 a2x", "select 2 a2", "close a2", "select 3 b",
                                           "select 3 b", "select 2 a2", "select 0 a", "close a",
                                           "select 0 a"}));
  // Keys with modifiers are left to the owner.
  press("cmd-down");
  EXPECT_EQ(state().entries()[*state().selected_index()].key, "a");
}

TEST_F(KitTree, ClickSelectsAndFocusesAndNewItemsKeepTheSelectionByKey) {
  show_tree({item("a"), item("b"), item("c")});
  EXPECT_FALSE(rec("outline-tree")->focused);
  headless.simulate_click({50, 2 * 20 + 10});
  settle();
  EXPECT_EQ(state().selected_index(), 2u);
  EXPECT_TRUE(rec("outline-tree")->focused);
  EXPECT_EQ(log, std::vector<std::string>{"select 2 c"});

  // A new row in front: the selection follows "c" to its new index.
  tree.update(*app, [](TreeState& s, Context<TreeState>&) {
    s.set_items({item("z"), item("a"), item("b"), item("c")});
  });
  EXPECT_EQ(state().selected_index(), 3u);
  // The owner selects by key; an unknown key changes nothing.
  tree.update(*app, [](TreeState& s, Context<TreeState>&) {
    EXPECT_TRUE(s.select_key("b"));
    EXPECT_FALSE(s.select_key("nope"));
  });
  EXPECT_EQ(state().selected_index(), 2u);
  tree.update(*app, [](TreeState& s, Context<TreeState>&) { s.select_key("c"); });
  // "c" gone: no selection.
  tree.update(*app, [](TreeState& s, Context<TreeState>&) { s.set_items({item("a"), item("b")}); });
  EXPECT_FALSE(state().selected_index());
  // Opening an unknown key answers false; an index past the end selects nothing.
  tree.update(*app, [](TreeState& s, Context<TreeState>&) {
    EXPECT_FALSE(s.set_open("nope", true));
    s.set_selected_index(7);
  });
  EXPECT_FALSE(state().selected_index());
}

TEST(KitTreeEntries, NewItemsGiveTheEntriesOfAFreshTree) {
  // Each tree given after each other one flattens as it does in a tree that never held any.
  const std::vector<std::vector<TreeItem>> trees = {
      {},
      {item("a", {item("b", {item("c")}, true), item("d")}, true), item("e")},
      {item("a", {item("b")}), item("long key of the second row", {item("x")}, true)},
      {item("z", {item("y", {item("x", {item("w")}, true)}, true)}, true)},
  };
  for (std::size_t from = 0; from < trees.size(); ++from) {
    for (std::size_t to = 0; to < trees.size(); ++to) {
      SCOPED_TRACE(::testing::Message() << "from " << from << " to " << to);
      TreeState reused;
      reused.set_items(trees[from]);
      reused.set_items(trees[to]);
      TreeState fresh;
      fresh.set_items(trees[to]);
      EXPECT_EQ(entry_fields(reused), entry_fields(fresh));
    }
  }
}

TEST(KitTreeEntries, SpliceGivesTheEntriesOfTheSplicedItems) {
  // Children replaced under a shown, a closed or a hidden parent, or at the top level, leave
  // the items and entries as the spliced items given whole would; the selection keeps its key.
  auto base = [] {
    return std::vector<TreeItem>{
        item("a", {item("b", {item("c")}, true), item("d"), item("f", {item("g")}, false)}, true),
        item("e", {item("h")}, false), item("i", {item("j", {item("k")}, true)}, true)};
  };
  struct Case {
    std::string what;
    std::optional<std::string> parent;
    std::size_t first;
    std::size_t removed;
    std::vector<TreeItem> added;
    std::string selected;
    std::function<void(std::vector<TreeItem>&)> whole;
  };
  const std::vector<Case> cases = {
      {"one child made two",
       "a",
       1,
       1,
       {item("d"), item("n", {item("o")}, true)},
       "i",
       [](auto& t) {
         t[0].children.insert(t[0].children.begin() + 2, item("n", {item("o")}, true));
       }},
      {"two children made one",
       "a",
       0,
       2,
       {item("m")},
       "j",
       [](auto& t) {
         t[0].children.erase(t[0].children.begin(), t[0].children.begin() + 2);
         t[0].children.insert(t[0].children.begin(), item("m"));
       }},
      {"the selected child replaced",
       "a",
       1,
       1,
       {item("d2")},
       "d",
       [](auto& t) { t[0].children[1] = item("d2"); }},
      {"under a closed parent",
       "e",
       0,
       1,
       {item("h"), item("h2")},
       "i",
       [](auto& t) { t[1].children.push_back(item("h2")); }},
      {"under a hidden parent",
       "h",
       0,
       0,
       {item("z")},
       "k",
       [](auto& t) { t[1].children[0].children.push_back(item("z")); }},
      {"every child of a shown parent",
       "b",
       0,
       1,
       {},
       "k",
       [](auto& t) { t[0].children[0].children.clear(); }},
      {"a parent's first children",
       "e",
       1,
       0,
       {item("p", {item("q")}, true)},
       "e",
       [](auto& t) { t[1].children.push_back(item("p", {item("q")}, true)); }},
      {"at the top level",
       std::nullopt,
       1,
       1,
       {item("r"), item("s", {item("t")}, true)},
       "k",
       [](auto& t) {
         t[1] = item("r");
         t.insert(t.begin() + 2, item("s", {item("t")}, true));
       }},
      {"nothing at the end",
       std::nullopt,
       3,
       0,
       {item("u")},
       "c",
       [](auto& t) { t.push_back(item("u")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeState tree;
    tree.set_items(base());
    ASSERT_TRUE(tree.select_key(c.selected));
    const auto version = tree.version();
    std::optional<std::string_view> parent;
    if (c.parent) parent = *c.parent;
    const auto replaced = tree.splice(parent, c.first, c.removed, c.added);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->size(), c.removed);
    EXPECT_NE(tree.version(), version);
    std::vector<TreeItem> whole = base();
    c.whole(whole);
    TreeState fresh;
    fresh.set_items(whole);
    EXPECT_EQ(entry_fields(tree), entry_fields(fresh));
    TreeState again;
    again.set_items(tree.items());
    EXPECT_EQ(entry_fields(again), entry_fields(fresh));
    EXPECT_EQ(tree.selected_index(), fresh.index_of(c.selected));
  }
  TreeState tree;
  tree.set_items(base());
  const auto version = tree.version();
  EXPECT_FALSE(tree.splice("nobody", 0, 0, {}).has_value());
  EXPECT_FALSE(tree.splice("a", 2, 2, {}).has_value());
  EXPECT_EQ(tree.version(), version);
}

TEST(KitTreeEntries, RelabelWritesLabelsAsNewItemsWould) {
  // Labels given in place, to shown and hidden items alike, leave the tree as items with those
  // labels would, the selection staying; every change of the items moves the version on.
  auto labelled = [](std::string a, std::string c, std::string e) {
    std::vector<TreeItem> items = {item("a", {item("b", {item("c")}, false), item("d")}, true),
                                   item("e")};
    items[0].label = std::move(a);
    items[0].children[0].children[0].label = std::move(c);
    items[1].label = std::move(e);
    return items;
  };
  auto all_fields = [](const TreeState& s) {
    std::vector<std::string> out;
    for (const TreeEntry& e : s.entries()) {
      out.push_back(fmt::format("{} {} {} {} {}", e.key, e.label, e.depth, e.child_count, e.open));
    }
    return out;
  };
  TreeState tree;
  tree.set_items(labelled("label a", "label c", "label e"));
  ASSERT_TRUE(tree.select_key("d"));
  const auto version = tree.version();
  // Positions depth first: a 0, b 1, c 2 (hidden under the closed b), d 3, e 4.
  std::vector<TreeLabel> labels = {{0, "A"}, {2, "C"}, {4, "E"}, {9, "past the end"}};
  tree.relabel(labels);
  EXPECT_NE(tree.version(), version);
  TreeState fresh;
  fresh.set_items(labelled("A", "C", "E"));
  EXPECT_EQ(all_fields(tree), all_fields(fresh));
  EXPECT_EQ(tree.items()[0].children[0].children[0].label, "C");
  EXPECT_EQ(tree.selected_index(), fresh.index_of("d"));

  const auto relabelled = tree.version();
  tree.set_open("b", true);
  EXPECT_NE(tree.version(), relabelled);
  EXPECT_EQ(tree.entries()[2].label, "C");
}

TEST_F(KitTree, TheSelectedRowIsScrolledIntoView) {
  std::vector<TreeItem> items;
  for (int i = 0; i < 30; ++i) items.push_back(item(fmt::format("r{}", i)));
  show_tree(std::move(items), 100);  // five rows show
  focus_tree();
  for (int i = 0; i < 12; ++i) press("down");
  ASSERT_EQ(state().selected_index(), 11u);
  const ScrollHandle& h = state().scroll_handle();
  // Row 11 spans 220–240 of the content; its bottom meets the box's bottom.
  EXPECT_FLOAT_EQ(h.offset().y, -140);
  for (int i = 0; i < 9; ++i) press("up");
  ASSERT_EQ(state().selected_index(), 2u);
  EXPECT_FLOAT_EQ(h.offset().y, -40);
  // Deep trees are walked without recursion.
  TreeItem deep = item("d0");
  for (int i = 1; i < 600; ++i) deep = item(fmt::format("d{}", i), {std::move(deep)}, true);
  tree.update(*app, [&](TreeState& s, Context<TreeState>&) { s.set_items({std::move(deep)}); });
  EXPECT_EQ(state().entries().size(), 600u);
  EXPECT_EQ(state().entries().back().depth, 599u);
}

TEST_F(KitTree, ARowHeightBuildsOnlyTheRowsInView) {
  std::vector<TreeItem> items;
  for (int i = 0; i < 5000; ++i) items.push_back(item(fmt::format("r{}", i)));
  show_tree(std::move(items), 200, true);  // ten rows show
  focus_tree();
  // The window is 360 px high: at most its 18 rows and the margin below are built, yet the
  // content is as high as every row.
  std::map<std::string, Bounds> runs = painted();
  EXPECT_LE(runs.size(), 18u + kClipMargin);
  EXPECT_GE(runs.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const std::string label = fmt::format("label r{}", i);
    ASSERT_TRUE(runs.contains(label)) << label;
    EXPECT_NEAR(runs[label].y, 20.0f * static_cast<float>(i), 20) << label;
  }
  EXPECT_FALSE(runs.contains("label r40"));
  const ScrollHandle& h = state().scroll_handle();
  EXPECT_FLOAT_EQ(h.content_size().height, 100000);
  EXPECT_FLOAT_EQ(h.max_offset().y, 99800);

  // Scrolled to the end: the last ten rows fill the box, in order, the last at its bottom.
  ScrollHandle(h).set_offset({0, -99800});
  window->refresh();
  settle();
  runs = painted();
  EXPECT_LE(runs.size(), 18u + 2 * kClipMargin);
  for (int i = 4990; i < 5000; ++i) {
    const std::string label = fmt::format("label r{}", i);
    ASSERT_TRUE(runs.contains(label)) << label;
    EXPECT_NEAR(runs[label].y, 20.0f * static_cast<float>(i - 4990), 20) << label;
  }
  EXPECT_FALSE(runs.contains("label r0"));

  // A click there selects the row drawn under it.
  headless.simulate_click({50, 2 * 20 + 10});
  settle();
  EXPECT_EQ(state().selected_index(), 4992u);
  EXPECT_EQ(log, std::vector<std::string>{"select 4992 r4992"});
  press("down");
  EXPECT_EQ(state().selected_index(), 4993u);
  EXPECT_TRUE(painted().contains("> label r4993"));

  // A row far off screen selected by its owner is scrolled to, then built: row 3 at the top.
  tree.update(*app, [](TreeState& s, Context<TreeState>&) { s.set_selected_index(3); });
  window->refresh();
  settle();
  EXPECT_FLOAT_EQ(h.offset().y, -60);
  runs = painted();
  ASSERT_TRUE(runs.contains("> label r3"));
  EXPECT_NEAR(runs["> label r3"].y, 0, 20);
  EXPECT_FALSE(runs.contains("label r4990"));

  // Closing rows shortens the content, and a kept offset past its end shows the end.
  ScrollHandle(h).set_offset({0, -99800});
  tree.update(*app, [](TreeState& s, Context<TreeState>&) {
    s.set_items({item("a"), item("b"), item("c")});
  });
  window->refresh();
  settle();
  runs = painted();
  EXPECT_TRUE(runs.contains("label a"));
  EXPECT_TRUE(runs.contains("label c"));
  EXPECT_FLOAT_EQ(h.offset().y, 0);
}

}  // namespace
}  // namespace ui::kit
