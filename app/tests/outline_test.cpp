#include "app/outline.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/tests/outline_fixture.hpp"
#include "core/session.hpp"

namespace quenna_app::outline_fixture {
namespace {

using Keys = std::vector<std::string>;

class OutlineStateTest : public ::testing::Test {
 protected:
  OutlineWindow w{book()};

  // Edits the page's session with `f(Session&)` and refreshes it, as a page command does.
  template <class F>
  void edit(F&& f) {
    w.update([&](DocumentView& view, ui::Context<DocumentView>& cx) {
      f(view.session);
      view.refresh(cx);
    });
    w.app->run_until_parked();
  }
  void open(const std::string& key, bool value) {
    w.act([&](Outline& o, ui::Window&, ui::Context<Outline>& cx) {
      o.open[key] = value;
      o.rebuild(cx);
    });
  }
  std::string caret_key() const {
    const auto& caret_row = w.pane().caret_row;
    return caret_row ? (*w.pane().rows)[*caret_row].key : "none";
  }
  std::size_t position(const std::string& key) const { return *w.pane().position(key); }
};

TEST_F(OutlineStateTest, HeadingsStartOpenAndEverythingElseClosed) {
  EXPECT_EQ(w.shown(), (Keys{block(101), block(103), block(131), block(133), block(141), block(143),
                             block(151), block(153)}));
  struct Case {
    std::string key;
    bool open;
  };
  const std::vector<Case> cases = {
      {block(101), true},   // a heading with rows under it
      {block(141), true},   // a level-3 heading too
      {block(103), false},  // a paragraph holding a choice point
      {variant(110), false}, {take(111), false}, {block(133), false},  // nothing under it
      {take(113), false},
  };
  for (const Case& c : cases) EXPECT_EQ(w.pane().is_open(*w.pane().row(c.key)), c.open) << c.key;

  // The writer's choice wins over the heading rule; a row without children stays closed.
  open(block(101), false);
  open(block(133), true);
  EXPECT_FALSE(w.pane().is_open(*w.pane().row(block(101))));
  EXPECT_FALSE(w.pane().is_open(*w.pane().row(block(133))));
  EXPECT_EQ(w.shown(), (Keys{block(101), block(151), block(153)}));
  // Descriptions are the rows' spoken forms.
  EXPECT_EQ(w.pane().drawn(*w.app)[0].second, "Heading 1: Book");
}

TEST_F(OutlineStateTest, OnScreenFromIsTheOutermostClosedAncestor) {
  const std::size_t deep = position(take(121));
  EXPECT_EQ(w.pane().on_screen_from(deep), block(103));
  EXPECT_FALSE(w.pane().is_shown(*w.pane().row(take(121))));
  open(block(103), true);
  EXPECT_EQ(w.pane().on_screen_from(deep), variant(110));
  open(variant(110), true);
  open(take(111), true);
  EXPECT_EQ(w.pane().on_screen_from(deep), variant(120));
  // Closing an outer row hides the inner ones again, whatever they hold.
  open(block(101), false);
  EXPECT_EQ(w.pane().on_screen_from(deep), block(101));
  EXPECT_EQ(w.pane().on_screen_from(position(block(151))), block(151));

  // Reveal opens every ancestor, not the row itself.
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.reveal(take(121), cx); });
  EXPECT_TRUE(w.pane().is_shown(*w.pane().row(take(121))));
  EXPECT_EQ(w.pane().on_screen_from(deep), take(121));
  EXPECT_FALSE(w.pane().open.contains(take(121)));
  EXPECT_EQ(w.shown(), (Keys{block(101), block(103), variant(110), take(111), variant(120),
                             take(121), take(122), take(113), block(131), block(133), block(141),
                             block(143), block(151), block(153)}));

  // An unknown key and a top-level row open nothing.
  const auto before = w.pane().open;
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) {
    o.reveal("block-nothing", cx);
    o.reveal(block(151), cx);
  });
  EXPECT_EQ(w.pane().open, before);
}

TEST_F(OutlineStateTest, CaretRowIsTheRowHoldingTheCaretsNode) {
  struct Case {
    std::uint64_t node;
    std::string row;
    std::string on_screen;
  };
  const std::vector<Case> cases = {
      {121, take(121), block(103)},  // inside a take of a closed choice point
      {112, take(111), block(103)},  {104, block(103), block(103)},
      {143, block(143), block(143)}, {153, block(153), block(153)},
  };
  for (const Case& c : cases) {
    w.caret_to(w.start_of(c.node) + 1);
    EXPECT_EQ(caret_key(), c.row) << c.node;
    EXPECT_EQ(w.pane().on_screen_from(*w.pane().caret_row), c.on_screen) << c.node;
  }
  // The pane takes the keyboard on the caret's row as shown.
  w.caret_to(w.start_of(121) + 1);
  w.focus_the_pane();
  EXPECT_EQ(w.selected(), block(103));
  EXPECT_TRUE(w.pane_has_the_keyboard());

  // While a past version is read there is no caret row; back at the present it returns.
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.read_from(book(), cx); });
  EXPECT_EQ(caret_key(), "none");
  w.caret_to(w.start_of(143) + 1);
  EXPECT_EQ(caret_key(), "none");
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.read_from(std::nullopt, cx); });
  EXPECT_EQ(caret_key(), block(143));
}

TEST_F(OutlineStateTest, AnEditThatChangesNothingShownGivesTheTreeNoNewItems) {
  // The tree closes a heading behind the pane's back: only new items would undo that.
  auto close_behind = [&] {
    w.tree.update(*w.app, [](ui::kit::TreeState& s, ui::Context<ui::kit::TreeState>&) {
      s.set_open(block(141), false);
    });
  };
  close_behind();
  ASSERT_EQ(w.shown().size(), 7u);
  const std::size_t reads = w.pane().reads;
  edit([](quenna::session::Session& s) {
    s.goto_biased(s.render_map().len, quenna::cursor::Bias::Before);
    ASSERT_TRUE(s.insert("!"));
  });
  ASSERT_GT(w.pane().reads, reads);
  // Last row edited: "Last.!" — a row's words changed, so the tree is given items again.
  EXPECT_EQ(w.shown().size(), 8u);

  close_behind();
  const auto rows_before = w.pane().rows;
  const std::size_t end = w.start_of(133) + kLongParagraph.size();
  edit([&](quenna::session::Session& s) { ASSERT_TRUE(s.replace_range(end - 1, end, "!")); });
  EXPECT_NE(w.pane().rows, rows_before);  // the rows were read again
  EXPECT_EQ(w.shown().size(), 7u);        // but the tree kept its items
}

TEST_F(OutlineStateTest, OpenStateOutlivesRebuildsAndFollowsTheTreesOwnToggles) {
  open(block(131), false);
  edit([](quenna::session::Session& s) {
    s.goto_biased(s.render_map().len, quenna::cursor::Bias::Before);
    ASSERT_TRUE(s.insert(" More."));
  });
  EXPECT_FALSE(w.pane().is_open(*w.pane().row(block(131))));

  // The tree opens a row by its own keys: the pane remembers it without a rebuild.
  w.tree.update(*w.app, [](ui::kit::TreeState& s, ui::Context<ui::kit::TreeState>& cx) {
    s.set_open(block(103), true);
    cx.emit(ui::kit::TreeToggleEvent{block(103), true});
  });
  w.app->run_until_parked();
  EXPECT_EQ(w.pane().open.at(block(103)), true);
  auto given = std::ranges::find(w.pane().given, block(103), &outline::Given::key);
  ASSERT_NE(given, w.pane().given.end());
  EXPECT_TRUE(given->open);
  EXPECT_EQ(w.shown()[2], variant(110));
}

TEST_F(OutlineStateTest, ReadingAPastVersionAndComingBack) {
  // Naming ends when the pane switches documents.
  w.act([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    o.begin_naming({nid(110), std::nullopt}, win, cx);
  });
  ASSERT_TRUE(w.pane().naming);
  quenna::document::Document past{
      Node::seq(nid(1), {section(100, 1), Node::text(nid(101), "Old")}), {}, {}};
  w.act([&](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.read_from(past.clone(), cx); });
  EXPECT_FALSE(w.pane().naming);
  EXPECT_EQ(w.shown(), (Keys{block(101)}));
  EXPECT_EQ(w.pane().drawn(*w.app)[0].second, "Heading 1: Old");

  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.read_from(std::nullopt, cx); });
  EXPECT_FALSE(w.pane().reading);
  // The paragraph that naming its choice point revealed is still open.
  EXPECT_EQ(w.shown().size(), 9u);

  // With no past version shown, going back to the present touches nothing.
  w.act([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    o.begin_naming({nid(110), std::nullopt}, win, cx);
  });
  const std::size_t reads = w.pane().reads;
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.read_from(std::nullopt, cx); });
  EXPECT_EQ(w.pane().reads, reads);
  EXPECT_TRUE(w.pane().naming);
}

TEST_F(OutlineStateTest, NodeRowsTakeTheLaterRowAndNamingEndsWhenItsRowGoes) {
  // Each node maps to the last row whose ids hold it.
  const auto& all = *w.pane().rows;
  std::size_t mapped = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const quenna::Ulid& id : all[i].ids) {
      std::size_t last = i;
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        if (std::ranges::find(all[j].ids, id) != all[j].ids.end()) last = j;
      }
      EXPECT_EQ(w.pane().node_rows.at(id), last) << id.to_string();
      ++mapped;
    }
  }
  EXPECT_LE(w.pane().node_rows.size(), mapped);
  EXPECT_EQ(w.pane().node_rows.at(nid(121)), position(take(121)));

  w.act([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    o.begin_naming({nid(120), nid(122)}, win, cx);
  });
  ASSERT_TRUE(w.pane().naming);
  w.update([](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.discard(nid(120), nid(122), cx);
  });
  w.app->run_until_parked();
  EXPECT_EQ(w.pane().row(take(122)), nullptr);
  EXPECT_FALSE(w.pane().naming);
}

TEST(OutlineEmptyTest, TakingTheKeyboardOnAnEmptyDocumentSelectsNothing) {
  OutlineWindow w{quenna::document::Document{Node::seq(nid(1), {}), {}, {}}};
  w.focus_the_pane();
  EXPECT_TRUE(w.shown().empty());
  EXPECT_EQ(w.pane().tree.read(*w.app).selected_index(), std::nullopt);
  EXPECT_TRUE(w.pane_has_the_keyboard());
}

// A tree's items, depth first, as (depth, key, label, open).
std::vector<std::tuple<std::size_t, std::string, std::string, bool>> tree_items(
    const std::vector<ui::kit::TreeItem>& items) {
  std::vector<std::tuple<std::size_t, std::string, std::string, bool>> out;
  std::vector<std::pair<const ui::kit::TreeItem*, std::size_t>> stack;
  for (auto it = items.rbegin(); it != items.rend(); ++it) stack.emplace_back(&*it, 0);
  while (!stack.empty()) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    out.emplace_back(depth, item->key, item->label, item->open);
    for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) {
      stack.emplace_back(&*it, depth + 1);
    }
  }
  return out;
}

// A second pane over `w`'s page, reading it whole, with the same open rows, and its tree.
std::pair<ui::Entity<ui::kit::TreeState>, ui::Entity<Outline>> whole_reading(OutlineWindow& w) {
  auto tree = w.app->new_entity(ui::kit::TreeState{});
  auto whole = w.app->new_entity<Outline>([&](ui::Context<Outline>& cx) {
    Outline made = Outline::make(w.view, tree, {}, cx);
    made.open = w.pane().open;
    return made;
  });
  whole.update(*w.app, [](Outline& o, ui::Context<Outline>& cx) { o.read_the_document(cx); });
  return {tree, whole};
}

TEST(OutlineReadInPart, AnEditLeavesThePaneAsAWholeReadingWould) {
  using quenna::session::Session;
  // Where the nodes start in the page's text before the edit.
  struct Starts {
    std::map<std::uint64_t, std::size_t> of;
    std::size_t at(std::uint64_t n) const { return of.at(n); }
  };
  struct Case {
    std::string what;
    std::function<void(Session&, const Starts&)> edit;
    bool in_part;  // the rows written over in place
  };
  const std::vector<Case> cases = {
      {"a paragraph's end",
       [](Session& s, const Starts& w) {
         s.goto_biased(w.at(143) + 6, quenna::cursor::Bias::Before);
         ASSERT_TRUE(s.insert(" More"));
       },
       true},
      {"a paragraph's start",
       [](Session& s, const Starts& w) {
         s.goto_biased(w.at(143), quenna::cursor::Bias::After);
         ASSERT_TRUE(s.insert("The "));
       },
       true},
      {"a take's words",
       [](Session& s, const Starts& w) {
         s.goto_biased(w.at(121) + 4, quenna::cursor::Bias::Before);
         ASSERT_TRUE(s.insert("er"));
       },
       true},
      {"a heading's level",
       [](Session& s, const Starts& w) {
         s.goto_biased(w.at(141) + 1, quenna::cursor::Bias::After);
         ASSERT_TRUE(s.set_paragraph_marker(
             quenna::node::MarkerKind::section(quenna::node::HeadingLevel(1)),
             quenna::node::HeadingLevel(1)));
       },
       false},
      {"a new take", [](Session& s, const Starts&) { ASSERT_TRUE(s.add_alternative(nid(120))); },
       false},
      {"a deleted block",
       [](Session& s, const Starts& w) {
         s.goto_biased(w.at(153), quenna::cursor::Bias::After);
         ASSERT_TRUE(s.backspace(1));
       },
       false},
      {"a moved block",
       [](Session& s, const Starts&) {
         ASSERT_TRUE(s.move_extent(nid(143), false, nid(133)).has_value());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutlineWindow w{book()};
    // Rows open and closed by the writer, so that hidden rows are written too.
    w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) {
      o.open[block(103)] = true;
      o.open[variant(110)] = true;
      o.open[block(141)] = false;
      o.rebuild(cx);
    });
    Starts starts;
    for (std::uint64_t n : {121, 141, 143, 153}) starts.of[n] = w.start_of(n);
    const auto* rows_before = w.pane().rows.get();
    w.update([&](DocumentView& view, ui::Context<DocumentView>& cx) {
      c.edit(view.session, starts);
      view.refresh(cx);
    });
    w.app->run_until_parked();
    EXPECT_EQ(w.pane().rows.get() == rows_before, c.in_part);

    auto [tree, whole] = whole_reading(w);
    const Outline& pane = w.pane();
    const Outline& want = whole.read(*w.app);
    EXPECT_TRUE(*pane.rows == *want.rows);
    EXPECT_EQ(pane.given, want.given);
    EXPECT_EQ(pane.node_rows, want.node_rows);
    EXPECT_EQ(pane.by_key, want.by_key);
    EXPECT_EQ(pane.caret_row, want.caret_row);
    EXPECT_EQ(tree_items(w.tree.read(*w.app).items()), tree_items(tree.read(*w.app).items()));
    EXPECT_EQ(pane.drawn(*w.app), want.drawn(*w.app));
  }
}

TEST(OutlineReadInPart, RowsChosenOpenWithoutARebuildAreGivenAtTheNextTyping) {
  // A row opened, another closed and a third chosen as it already was, none rebuilt: typing
  // after that is read in place, and the tree then shows the choices as a whole reading does.
  struct Case {
    std::string what;
    std::map<std::string, bool> chosen;
  };
  const std::vector<Case> cases = {
      {"a paragraph opened", {{block(103), true}}},
      {"a heading closed", {{block(141), false}}},
      {"a choice point opened beside one left as it was",
       {{variant(110), true}, {block(101), true}}},
      {"nothing chosen anew", {{block(101), true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutlineWindow w{book()};
    w.act([&](Outline& o, ui::Window&, ui::Context<Outline>&) {
      for (const auto& [key, open] : c.chosen) o.open[key] = open;
    });
    const std::size_t at = w.start_of(143) + 2;
    const auto* rows_before = w.pane().rows.get();
    w.update([&](DocumentView& view, ui::Context<DocumentView>& cx) {
      view.session.goto_biased(at, quenna::cursor::Bias::After);
      ASSERT_TRUE(view.session.insert("x"));
      view.refresh(cx);
    });
    w.app->run_until_parked();
    EXPECT_EQ(w.pane().rows.get(), rows_before) << "read in place";

    auto [tree, whole] = whole_reading(w);
    EXPECT_EQ(w.pane().given, whole.read(*w.app).given);
    EXPECT_EQ(tree_items(w.tree.read(*w.app).items()), tree_items(tree.read(*w.app).items()));
    EXPECT_EQ(w.pane().drawn(*w.app), whole.read(*w.app).drawn(*w.app));
  }
}

TEST(OutlineReadInPart, RowsThatShiftKeepTheirOwnKeys) {
  // Two paragraphs that read alike: removing the first moves the second into its place.
  const auto document = [](bool first) {
    std::vector<Node> nodes;
    if (first) nodes = {Node::text(nid(3), "Same"), quenna_canvas::view_fixture::para(4)};
    for (Node node : {Node::text(nid(5), "Same"), quenna_canvas::view_fixture::para(6),
                      Node::text(nid(7), "End")}) {
      nodes.push_back(std::move(node));
    }
    return quenna::document::Document{Node::seq(nid(1), std::move(nodes)), {}, {}};
  };
  OutlineWindow w{document(true)};
  w.update([&](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.session = quenna::session::Session(document(false));
    view.refresh(cx);
  });
  w.app->run_until_parked();
  std::vector<std::string> keys;
  for (const auto& entry : w.pane().given) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{block(5), block(7)}));
  std::vector<std::string> items;
  for (const auto& item : tree_items(w.tree.read(*w.app).items()))
    items.push_back(std::get<1>(item));
  EXPECT_EQ(items, keys);
}

TEST(OutlineReadInPart, RandomEditsLeaveThePaneAsAWholeReadingWould) {
  // Breaks, joins, typing, forks, cycled takes, undo and redo at random places, each read as
  // the pane reads it (in place, spliced or whole): the rows, what the tree was given, its
  // items and its entries always equal those of a pane reading the document whole.
  using quenna::session::Session;
  for (const unsigned seed : {1U, 2U, 3U}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto below = [&random](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    OutlineWindow w{book()};
    w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) {
      o.open[block(103)] = true;
      o.open[block(141)] = false;
      o.rebuild(cx);
    });
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(step);
      const std::size_t choice = below(8);
      w.update([&](DocumentView& view, ui::Context<DocumentView>& cx) {
        Session& s = view.session;
        s.goto_biased(below(s.render_map().len + 1), quenna::cursor::Bias::Before);
        switch (choice) {
          case 0:
          case 1:
            (void)s.insert_marker(quenna::node::MarkerKind::para());
            break;
          case 2:
            (void)s.backspace(1);
            break;
          case 3:
            (void)s.insert("w");
            break;
          case 4:
            (void)s.fork();
            break;
          case 5:
            (void)s.switch_by(1);
            break;
          case 6:
            (void)s.undo();
            break;
          default:
            (void)s.redo();
            break;
        }
        view.refresh(cx);
      });
      w.app->run_until_parked();

      auto [tree, whole] = whole_reading(w);
      const Outline& pane = w.pane();
      const Outline& want = whole.read(*w.app);
      ASSERT_TRUE(*pane.rows == *want.rows);
      ASSERT_EQ(pane.given, want.given);
      ASSERT_EQ(pane.node_rows, want.node_rows);
      ASSERT_EQ(pane.caret_row, want.caret_row);
      for (const auto& [key, at] : want.by_key) {
        ASSERT_EQ(pane.position(std::string_view(key.data(), key.size())), at);
      }
      ASSERT_EQ(tree_items(w.tree.read(*w.app).items()), tree_items(tree.read(*w.app).items()));
      const auto& entries = w.tree.read(*w.app).entries();
      const auto& wanted = tree.read(*w.app).entries();
      ASSERT_EQ(entries.size(), wanted.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(std::tie(entries[i].key, entries[i].label, entries[i].depth,
                           entries[i].child_count, entries[i].open, entries[i].parent),
                  std::tie(wanted[i].key, wanted[i].label, wanted[i].depth, wanted[i].child_count,
                           wanted[i].open, wanted[i].parent))
            << "entry " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quenna_app::outline_fixture
