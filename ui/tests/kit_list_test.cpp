/*
 * Drives lists, selects, menus and popovers through a headless window and checks what they report
 * and where they are drawn. A test builds a view with show, sends keys or pointer events, lets the
 * window settle, then compares three things: the state read from the entity, the record that rec
 * finds by element id, and the events gathered by a subscription. Records belong to a drawn frame,
 * so raw input sent through headless is followed by settle before anything is read. Positions are
 * worked out by hand from the 8 px padding and 24 px rows, so a change to those sizes has to be
 * carried into the expected numbers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "ui/kit/button.hpp"
#include "ui/kit/list.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/select.hpp"
#include "ui/tests/kit_fixture.hpp"

namespace ui::kit {
namespace {

using testing::KitFixture;

// Rows "row 0" … "row n-1", each 24 px high; a query keeps the rows whose text contains it.
class Rows final : public ListDelegate {
 public:
  explicit Rows(int n) {
    for (int i = 0; i < n; ++i) all_.push_back(fmt::format("row {}", i));
    shown_ = all_;
  }
  // Counts the rows left by the last search, not the full set, so row numbers in events and
  // highlights count within the filtered rows.
  std::size_t row_count() const override { return shown_.size(); }
  // The row number indexes shown_, so it must be below row_count(). The id comes from the text
  // rather than the number, so a row keeps its id when a search moves it. The 16 px set here plus
  // the list's own padding make the 24 px used in the tests' sums.
  AnyElement render_row(std::size_t row, bool, Window&, App&) override {
    return div().id(fmt::format("item-{}", shown_[row])).h(Length::px(16)).child(Text(shown_[row]));
  }
  // Filters from all_ and not from the previous result, so deleting a character can bring rows
  // back. An empty query is found at position 0 of any string and therefore keeps the whole set.
  // Matching is case-sensitive.
  void search(std::string_view q) override {
    shown_.clear();
    for (auto& r : all_) {
      if (r.find(q) != std::string::npos) shown_.push_back(r);
    }
  }

 private:
  // all_ stays unchanged after construction; shown_ is a subset of it in the same order.
  std::vector<std::string> all_, shown_;
};

// The subscription's callback writes to events through this. Members are destroyed in reverse
// order, so with sub declared last the subscription goes before the list and the vector it fills.
struct KitList : KitFixture {
  std::vector<ListEvent> events;
  Entity<ListState> list;
  Subscription sub;
  // Can be called twice in one test: the new list and subscription replace the earlier ones, but
  // events keeps what it had gathered. The list is focused after show has put it in the window,
  // because the tests' key presses are meant for it.
  void make(int rows, bool searchable, std::size_t selected = 0) {
    list = make_list(*app, std::make_unique<Rows>(rows), selected, searchable);
    sub = app->subscribe<ListEvent>(
        list, [this](const Entity<ListState>&, const ListEvent& e, App&) { events.push_back(e); });
    show([this](Window&, App&) {
      return AnyElement(div()
                            .p(Length::px(8))
                            .w(Length::px(200))
                            .child(List("alternatives", list).max_height(100)));
    });
    focus_list(*window, *app, list);
    settle();
  }
  // Top of the scrolling box in window coordinates. It is the box that stays put, not the first
  // row, which moves up with the scroll offset.
  float rows_top() { return list.read(*app).scroll_handle().bounds().y; }
};

TEST_F(KitList, KeysMoveTheHighlightAndKeepItInView) {
  make(20, false, 3);
  // The record's value is the highlighted row number as text. Starting at row 3 adds no event, as
  // the comparison below finds just the two key presses.
  EXPECT_EQ(rec("alternatives")->value, "3");
  press("down");
  press("down");
  EXPECT_EQ(events,
            (std::vector<ListEvent>{{ListEventKind::Highlight, 4}, {ListEventKind::Highlight, 5}}));
  // Each row is 24 px (16 + padding); 100 px show four: row 5 needs a scroll.
  for (int i = 0; i < 10; ++i) press("down");
  // Two presses took the highlight from 3 to 5, and ten more take it to 15.
  EXPECT_EQ(list.read(*app).highlighted(), 15u);
  const ScrollHandle& h = list.read(*app).scroll_handle();
  EXPECT_LT(h.offset().y, 0);
  auto row = rec("alternatives");
  // The highlighted row lies inside the scrolling box.
  float top = 8 + 15 * 24 + h.offset().y;
  // Row 15 starts at 8 + 360 = 368 before scrolling, so with the box at y = 8 the offset must lie
  // between about -360 and -284 for the whole row to show. Half a pixel is allowed for rounding.
  EXPECT_GE(top, rows_top() - 0.5);
  EXPECT_LE(top + 24, rows_top() + 100 + 0.5);
  press("end");
  EXPECT_EQ(list.read(*app).highlighted(), 19u);
  press("home");
  EXPECT_EQ(list.read(*app).highlighted(), 0u);
  EXPECT_EQ(list.read(*app).scroll_handle().offset().y, 0);
  // Drops the Highlight events of the moves above, so that the comparison sees only Enter and
  // Escape.
  events.clear();
  press("enter");
  press("escape");
  EXPECT_EQ(events,
            (std::vector<ListEvent>{{ListEventKind::Confirm, 0}, {ListEventKind::Cancel, 0}}));
}

// Twenty rows in 100 px: a scrollbar shows a thumb over the rows' box, which moves as the wheel
// scrolls them; four rows that fit show none.
TEST_F(KitList, ALongListShowsAScrollbarThatFollowsTheWheel) {
  make(20, false);
  // A copy of the record, so it still holds the thumb from before the scroll when the two are
  // compared below. The record exists whether or not there is a thumb; only its value is empty
  // without one.
  const auto bar = rec("alternatives-scrollbar");
  ASSERT_TRUE(bar.has_value());
  ASSERT_TRUE(bar->value.has_value()) << "no thumb";
  const ScrollHandle& h = list.read(*app).scroll_handle();
  EXPECT_EQ(bar->bounds, h.bounds());
  // A negative wheel delta moves towards the end of the list, here by 48 px or two rows, and the
  // offset becomes negative.
  headless.simulate_scroll(centre("alternatives"), {0, -48});
  settle();
  EXPECT_LT(h.offset().y, 0);
  const auto moved = rec("alternatives-scrollbar");
  ASSERT_TRUE(moved.has_value() && moved->value.has_value());
  EXPECT_NE(moved->value, bar->value);

  // Four rows take 96 px of the 100 allowed. This replaces the list that h was taken from, so h is
  // not used from here on.
  make(4, false);
  const auto none = rec("alternatives-scrollbar");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->value.has_value());
}

TEST_F(KitList, ClicksConfirmAndSearchIsTheDelegates) {
  make(12, true);
  type("1");
  // The delegate's rule: rows containing "1": 1, 10, 11.
  EXPECT_EQ(list.read(*app).row_count(), 3u);
  // The highlight is on the first row that matched, so Enter would confirm a match straight after
  // typing.
  EXPECT_EQ(list.read(*app).highlighted(), 0u);
  EXPECT_EQ(rec("alternatives")->label, "1");
  // Moves the highlight to row 1, so the click on row 2 has to report a change of highlight before
  // it confirms. The event of this key press is cleared, as it isn't under test.
  press("down");
  events.clear();
  // Rows are 24 px high from the top of the scrolling box.
  float top = list.read(*app).scroll_handle().bounds().y;
  // Aims at the middle of the third visible row: two full rows of 24 px plus half of one. Its
  // number is 2 among the matches, although its text is "row 11". The top is read from the box
  // because the search field may take space above it.
  headless.simulate_click({60, top + 2 * 24 + 12});
  settle();
  EXPECT_EQ(events,
            (std::vector<ListEvent>{{ListEventKind::Highlight, 2}, {ListEventKind::Confirm, 2}}));
  // Empties the query, which brings back the full set of 12. It also shows that the click on a row
  // left the keyboard with the search field.
  press("backspace");
  EXPECT_EQ(list.read(*app).row_count(), 12u);
}

// The initialisers use app from the base class, which is built first, and sub uses select, so
// select must stay declared above it. The select starts on item 0, "Markdown".
struct KitSelect : KitFixture {
  Entity<SelectState> select =
      make_select(*app, text_items({"Markdown", "Text", "Word (.docx)"}), 0);
  std::vector<SelectEvent> chosen;
  Subscription sub = app->subscribe<SelectEvent>(
      select,
      [this](const Entity<SelectState>&, const SelectEvent& e, App&) { chosen.push_back(e); });
  void show_select() {
    show([this](Window&, App&) {
      return AnyElement(div().p(Length::px(8)).child(Select("export-format", select).width(160)));
    });
  }
};

TEST_F(KitSelect, OpensChoosesByKeyboardAndPointerAndCloses) {
  show_select();
  EXPECT_EQ(rec("export-format")->value, "Markdown");
  click("export-format");
  EXPECT_TRUE(select.read(*app).is_open());
  ASSERT_TRUE(rec("export-format-list").has_value());
  // The list opens under the field.
  EXPECT_GE(rec("export-format-list")->bounds.y, rec("export-format")->bounds.bottom());
  // The open list starts at the chosen item, 0, so one step down reaches item 1, "Text". The event
  // carries both the index and the value.
  press("down");
  press("enter");
  EXPECT_FALSE(select.read(*app).is_open());
  EXPECT_EQ(chosen, (std::vector<SelectEvent>{{1, "Text"}}));
  EXPECT_EQ(rec("export-format")->value, "Text");
  // The keyboard came back to the field: Space opens, Escape closes without choosing.
  EXPECT_TRUE(rec("export-format")->focused);
  press("space");
  EXPECT_TRUE(select.read(*app).is_open());
  press("escape");
  EXPECT_FALSE(select.read(*app).is_open());
  EXPECT_EQ(chosen.size(), 1u);
  // A press outside closes it too; a press on the field while open closes it.
  click("export-format");
  // The field starts at x = 8 and is 160 px wide, so a press at x = 400 is well outside it.
  headless.simulate_click({400, 300});
  settle();
  EXPECT_FALSE(select.read(*app).is_open());
  click("export-format");
  // This press lands outside the open list but on the field. It must close the list once, not
  // close it as an outside press and then open it again as a press on the field.
  click("export-format");
  EXPECT_FALSE(select.read(*app).is_open());
}

TEST_F(KitSelect, SearchFollowsTheOwnersRuleAndItemsCanBeReplaced) {
  // Changes the state before the first frame is drawn. With no item selected the record has no
  // value and its label falls back to the placeholder.
  select.update(*app, [](SelectState& s, Context<SelectState>&) {
    s.set_searchable(true);
    s.set_placeholder("Composer typeface");
    s.set_items(text_items({"DejaVu Sans Mono", "Liberation Mono", "Courier"}));
    s.set_selected_index(std::nullopt);
  });
  show_select();
  EXPECT_EQ(rec("export-format")->label, "Composer typeface");
  EXPECT_FALSE(rec("export-format")->value.has_value());
  click("export-format");
  type("MONO");  // the default rule ignores case
  // The result of list() is dereferenced unchecked, so this has to come after the click that
  // opened the select.
  auto list = *select.read(*app).list();
  EXPECT_EQ(list.read(*app).row_count(), 2u);
  // The two matches are "DejaVu Sans Mono" and "Liberation Mono"; one step down from the first
  // picks the second.
  press("down");
  press("enter");
  EXPECT_EQ(chosen.back().value, "Liberation Mono");
  // Replacing the items keeps the choice by value.
  select.update(*app, [](SelectState& s, Context<SelectState>&) {
    s.set_items(text_items({"Courier", "Liberation Mono"}));
  });
  EXPECT_EQ(select.read(*app).selected_index(), 1u);
  // The result holds item indices. The space in the query counts as a character, so "ab" does not
  // match "a b".
  EXPECT_EQ(search_titles(text_items({"a b", "ab"}), "a b"), std::vector<std::size_t>{0});
}

UI_UNIT_ACTION(Paste, "kit_test::Paste");
UI_UNIT_ACTION(SelectAll, "kit_test::SelectAll");

TEST_F(KitFixture, PopupMenusSkipStraySeparatorsAndDispatchFromTheirContext) {
  PopupMenu m;
  m.separator()
      .item("Paste", std::make_shared<Paste>())
      .separator()
      .separator()
      .disabled("No Guesses Found");
  // Five calls leave three entries: Paste, one separator and the disabled one. The leading
  // separator is dropped and the two in a row become one. This is an ASSERT because the next check
  // indexes the entries.
  ASSERT_EQ(m.items().size(), 3u);
  EXPECT_EQ(m.items()[1].kind, MenuItem::Kind::Separator);

  app->bind_keys({KeyBinding::make("secondary-v", Paste(), "Page")});
  FocusHandle page = FocusHandle::create();
  std::vector<std::string> heard;
  show([&](Window&, App&) {
    return AnyElement(ContextMenu("context-menu-page",
                                  div()
                                      .id("page")
                                      .size_full()
                                      .key_context("Page")
                                      .track_focus(page)
                                      .on_action<Paste>([&](const Paste&, Window&, App&) {
                                        heard.push_back("paste");
                                      })
                                      .on_action<SelectAll>([&](const SelectAll&, Window&, App&) {
                                        heard.push_back("all");
                                      }))
                          .menu([&](Window&, App&) {
                            PopupMenu menu;
                            // The action context ties the menu to the page: a chosen action
                            // reaches the page's handlers although the keyboard is in the menu,
                            // and the shortcut texts come from bindings in the "Page" context.
                            menu.item("Paste", std::make_shared<Paste>())
                                .separator()
                                .disabled("Nothing")
                                .item("Select All", std::make_shared<SelectAll>())
                                .action_context(page);
                            return menu;
                          }));
  });
  // The page holds the focus before the menu opens, which is what the last check needs: closing
  // the menu must give it back.
  window->focus(page);
  headless.simulate_input(MouseDownEvent{MouseButton::Right, {100, 100}, {}, 1});
  headless.simulate_input(MouseUpEvent{MouseButton::Right, {100, 100}, {}, 1});
  settle();
  auto menu = rec("context-menu");
  ASSERT_TRUE(menu.has_value());
  // A separator appears as a dash in the label and takes up an index like other entries: Paste is
  // 0, the separator 1, Nothing 2 and Select All 3.
  EXPECT_EQ(menu->label, "Paste · — · Nothing · Select All");
  EXPECT_NEAR(menu->bounds.x, 100 + 5, 1.5);  // at the pointer, inside the surface's padding
  // The keys shown are those of the page's context.
  std::vector<std::string> texts;
  for (const GlyphRun* run : window->scene().all<GlyphRun>()) texts.push_back(run->text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Ctrl+V"), texts.end());
  // Down skips the separator and the disabled entry.
  press("down");
  press("down");
  // The first press highlights entry 0, the second goes past 1 and 2 to 3.
  EXPECT_EQ(rec("context-menu")->value, "3");
  press("enter");
  EXPECT_EQ(heard, std::vector<std::string>{"all"});
  EXPECT_FALSE(rec("context-menu").has_value());
  EXPECT_TRUE(window->is_focused(page));
}

TEST_F(KitFixture, PopoverOpensUnderItsTriggerAndClosesOnAPressOutsideOrEscape) {
  int closed = 0;
  show([&](Window&, App&) {
    return AnyElement(
        div()
            .p(Length::px(8))
            .child(Popover("menu-popover-0")
                       .trigger(Button("menu-trigger-0").label("File").ghost().xsmall())
                       .content([](Window&, App&) {
                         return AnyElement(div().id("inside").w(Length::px(120)).h(Length::px(40)));
                       })
                       .on_close([&](Window&, App&) { ++closed; })));
  });
  click("menu-trigger-0");
  // For a popover, selected in the record means that it is open.
  EXPECT_TRUE(rec("menu-popover-0")->selected);
  press("escape");
  EXPECT_FALSE(rec("menu-popover-0")->selected);
  // The counter rises by one per closing, so the later checks for 2 and 3 also catch a callback
  // that runs twice.
  EXPECT_EQ(closed, 1);
  // Escape gave the keyboard back to the trigger: Enter opens it again, Escape closes it.
  EXPECT_TRUE(rec("menu-trigger-0")->focused);
  press("enter");
  EXPECT_TRUE(rec("menu-popover-0")->selected);
  press("escape");
  EXPECT_FALSE(rec("menu-popover-0")->selected);
  EXPECT_EQ(closed, 2);
  click("menu-trigger-0");
  headless.simulate_click({400, 300});
  settle();
  EXPECT_FALSE(rec("menu-popover-0")->selected);
  EXPECT_EQ(closed, 3);
  // A box that would leave the window is moved inside it, or flipped above its anchor.
  EXPECT_EQ(anchored_position({10, 10, 50, 20}, {100, 50}, {480, 360}), (Point{10, 34}));
  // Below, the box would end at 354 + 50 = 404, past 360, so it goes above: 330 - 4 - 50 = 276. To
  // the right it would end at 550, so it moves back to 480 - 8 - 100 = 372, 8 px from the edge.
  EXPECT_EQ(anchored_position({450, 330, 20, 20}, {100, 50}, {480, 360}), (Point{372, 276}));
  // A box of 400 px fits neither below nor above in a window of 360, so it starts at the 8 px
  // margin and runs past the bottom.
  EXPECT_EQ(anchored_position({0, 5, 10, 10}, {100, 400}, {480, 360}), (Point{8, 8}));
}

}  // namespace
}  // namespace ui::kit
