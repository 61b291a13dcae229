/*
 * Runs the outline's row commands against a book document in a test window and checks what they
 * leave behind. The first tests read only: which commands a row offers, and which stretch of
 * rendered text a fork or deletion covers, worked out from the pane's rows and a render map. The
 * later ones send commands through Outline::run and look at the page's text, the rows, the caret
 * and the keyboard focus. The last puts the outline at a past version, where edits must be refused
 * with a notice while moving the cursor still scrolls.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/outline.hpp"
#include "app/outline/commands.hpp"
#include "app/tests/outline_fixture.hpp"

namespace quenna_app::outline_fixture {
namespace {

using outline::commands::Range;
using outline::commands::RowCommand;
using C = RowCommand;

class OutlineCommandsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so edits made to this book never carry
  // over into another test.
  OutlineWindow w{book()};

  void run(const RowCommand& command) {
    w.act([&](Outline& o, ui::Window& win, ui::Context<Outline>& cx) { o.run(command, win, cx); });
  }
  // The key must name an existing row, since the looked-up pointer is dereferenced unchecked. The
  // row need not be visible: rows under closed parents are found too.
  std::vector<std::string> labels(const std::string& key) const {
    std::vector<std::string> out;
    for (const RowCommand& c : outline::commands::row_commands(*w.pane().row(key))) {
      out.push_back(c.label());
    }
    return out;
  }
  std::size_t index(const std::string& key) const { return *w.pane().position(key); }
  bool has(std::string_view text) const { return w.text().find(text) != std::string::npos; }
};

TEST_F(OutlineCommandsTest, EachRowKindOffersItsCommands) {
  using L = std::vector<std::string>;
  struct Case {
    std::string key;
    L labels;
  };
  const std::vector<Case> cases = {
      {block(101), {"Fork Heading", "Move Cursor", "Delete Section"}},
      {block(103), {"Fork Paragraph", "Move Cursor", "Delete Paragraph"}},
      {variant(110), {"Add Take", "Name Takes…", "Remove Name", "Move Cursor"}},  // named
      {variant(120), {"Add Take", "Name Takes…", "Move Cursor"}},
      {take(113), {"Select", "Name Take…", "Remove Name", "Delete Take"}},  // labelled
      {take(121), {"Select", "Name Take…", "Delete Take"}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(c.key), c.labels) << c.key;
  // Equal labels would not show a wrong target, so the ids are compared as well: the choice point
  // comes first, then the take.
  EXPECT_EQ(outline::commands::row_commands(*w.pane().row(take(113)))[0],
            (C{C::Select{nid(110), nid(113)}}));
  EXPECT_EQ(outline::commands::row_commands(*w.pane().row(variant(120))).back(),
            (C{C::MoveCursor{nid(120)}}));

  // A paragraph that shows no text offers no fork.
  OutlineWindow blank{quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "   "), paragraph(3), Node::text(nid(4), "x")}),
      {},
      {}}};
  EXPECT_EQ(outline::commands::row_commands((*blank.pane().rows)[0]),
            (std::vector<RowCommand>{C{C::MoveCursor{nid(2)}}, C{C::DeleteParagraph{nid(2)}}}));
}

TEST_F(OutlineCommandsTest, RangesInTheRenderedText) {
  const quenna::cursor::RenderMap map = w.pane().render_map(*w.app);
  // The range functions take a position in this list, so the list and index() must come from the
  // same state of the pane, with no command run between them.
  const auto& all = *w.pane().rows;
  struct Case {
    const char* what;
    std::optional<Range> got;
    Range want;
  };
  // Node 102 is the marker in front of paragraph 103, and 130 the one in front of heading 131. A
  // fork of 103 therefore starts after its marker while a deletion includes it, though both end at
  // 130. With no later row to stop at, a range runs to map.len.
  const std::vector<Case> cases = {
      // Fork: from the row's node to the next heading or paragraph's marker.
      {"fork paragraph",
       outline::commands::fork_range(all, index(block(103)), map),
       {w.start_of(103), w.start_of(130)}},
      {"fork last",
       outline::commands::fork_range(all, index(block(153)), map),
       {w.start_of(153), map.len}},
      // Paragraph: from the row's marker.
      {"paragraph",
       outline::commands::paragraph_range(all, index(block(103)), map),
       {w.start_of(102), w.start_of(130)}},
      // Section: to the next row no deeper than the heading.
      {"section h1",
       outline::commands::section_range(all, index(block(101)), map),
       {0, w.start_of(150)}},
      {"section h2",
       outline::commands::section_range(all, index(block(131)), map),
       {w.start_of(130), w.start_of(150)}},
      {"section h3",
       outline::commands::section_range(all, index(block(141)), map),
       {w.start_of(140), w.start_of(150)}},
      {"section last",
       outline::commands::section_range(all, index(block(151)), map),
       {w.start_of(150), map.len}},
  };
  for (const Case& c : cases) {
    // Stops the test on an empty result, because the next line dereferences it.
    ASSERT_TRUE(c.got.has_value()) << c.what;
    EXPECT_EQ(*c.got, c.want) << c.what;
  }
  // A node the map lacks has no start.
  EXPECT_EQ(outline::commands::start_of_node(map, nid(999)), std::nullopt);
}

TEST_F(OutlineCommandsTest, TakeCommandsChangeTheDocumentThroughThePage) {
  run(C{C::DeleteTake{nid(120), nid(122)}});
  // The pane's rows include those under closed parents, so a null here means the take is gone, not
  // merely hidden.
  EXPECT_EQ(w.pane().row(take(122)), nullptr);
  EXPECT_TRUE(has("calm deep"));

  run(C{C::Select{nid(110), nid(113)}});
  EXPECT_TRUE(has("stormy"));
  EXPECT_FALSE(has("calm"));
  // Selecting a take leaves the caret at its end: "stormy" is six bytes long.
  EXPECT_EQ(w.caret(), w.start_of(113) + 6);
  EXPECT_TRUE(w.page_has_the_keyboard());

  // Add Take on a closed choice point opens it, and the new take's row shows.
  ASSERT_FALSE(w.pane().is_open(*w.pane().row(variant(110))));
  // The choice point sits under paragraph 103, whose row is closed at first. Unless that is opened
  // too, the take rows stay out of shown() even with the choice point open.
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>&) { o.open[block(103)] = true; });
  run(C{C::AddTake{nid(110)}});
  // Choice point 110 starts with takes 111 and 113, so one more makes three.
  EXPECT_EQ(w.pane().row(variant(110))->children, 3u);
  EXPECT_TRUE(w.pane().is_open(*w.pane().row(variant(110))));
  std::size_t takes_shown = 0;
  for (const auto& key : w.shown()) takes_shown += key.starts_with("alternative-") ? 1 : 0;
  EXPECT_EQ(takes_shown, 3u);

  // With a take id the command clears that take's name; with nullopt, as below, it clears the name
  // of the choice point itself.
  run(C{C::RemoveName{nid(113), nid(110)}});
  EXPECT_FALSE(w.pane().row(take(113))->named);
  run(C{C::RemoveName{std::nullopt, nid(110)}});
  EXPECT_FALSE(w.pane().row(variant(110))->named);
}

TEST_F(OutlineCommandsTest, DeletingSectionsAndParagraphs) {
  struct Case {
    RowCommand command;
    std::vector<std::string_view> gone;
    std::vector<std::string_view> kept;
  };
  // The kept texts guard against a range that reaches too far. Deleting section 141, for example,
  // must stop before "Coda", and deleting paragraph 103 takes the choice points inside it, hence
  // "calm".
  const std::vector<Case> cases = {
      // A level-2 section takes the level-3 heading under it, up to the next level-1 heading.
      {C{C::DeleteSection{nid(131)}},
       {"Part", "Second paragraph", "Deep", "Third."},
       {"Book", "Opening", "Coda", "Last."}},
      {C{C::DeleteSection{nid(141)}}, {"Deep", "Third."}, {"Part", "Second paragraph", "Coda"}},
      {C{C::DeleteParagraph{nid(133)}}, {"Second paragraph"}, {"Part", "Deep", "Third."}},
      {C{C::DeleteParagraph{nid(103)}}, {"Opening", "calm"}, {"Book", "Part"}},
  };
  for (const Case& c : cases) {
    // Each case deletes from a whole book of its own, which also leaves `w` untouched for the
    // check at the end of this test.
    OutlineWindow fresh{book()};
    fresh.act(
        [&](Outline& o, ui::Window& win, ui::Context<Outline>& cx) { o.run(c.command, win, cx); });
    for (auto text : c.gone) {
      EXPECT_EQ(fresh.text().find(text), std::string::npos) << c.command.label() << ": " << text;
    }
    for (auto text : c.kept) {
      EXPECT_NE(fresh.text().find(text), std::string::npos) << c.command.label() << ": " << text;
    }
  }

  // A document that begins without a marker: its first paragraph is deleted from offset 0.
  OutlineWindow bare{quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "First"), paragraph(3), Node::text(nid(4), "Second")}),
      {},
      {}}};
  bare.act([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    o.run(C{C::DeleteParagraph{nid(2)}}, win, cx);
  });
  EXPECT_EQ(bare.text().find("First"), std::string::npos);
  EXPECT_NE(bare.text().find("Second"), std::string::npos);

  // A node with no row any more does nothing.
  const std::string before = w.text();
  run(C{C::DeleteSection{nid(999)}});
  run(C{C::Fork{false, nid(999)}});
  EXPECT_EQ(w.text(), before);
}

TEST_F(OutlineCommandsTest, ForkAndMoveCursor) {
  run(C{C::Fork{false, nid(133)}});
  // The paragraph's text is now a choice point of its own, under the paragraph's row (whose
  // key follows its new first node, the choice point).
  EXPECT_EQ(w.pane().row(block(133)), nullptr);
  const auto& all = *w.pane().rows;
  // The fork creates the choice point's id, so the test cannot name it in advance. It searches by
  // shape instead: a choice row whose parent's key is built from the choice's own node.
  auto choice = std::ranges::find_if(all, [&](const outline::rows::Row& r) {
    return r.kind.tag == outline::rows::RowKind::Tag::Choice &&
           r.parent == "block-" + r.node.to_string();
  });
  ASSERT_NE(choice, all.end());
  EXPECT_EQ(w.pane().row(*choice->parent)->children, 1u);
  EXPECT_TRUE(w.page_has_the_keyboard());
  EXPECT_NE(w.text().find(kLongParagraph), std::string::npos);

  // The fork left the keyboard with the page. Moving it to the pane first makes the later check
  // prove that MoveCursor itself hands it back.
  w.focus_the_pane();
  run(C{C::MoveCursor{nid(151)}});
  EXPECT_EQ(w.caret(), w.start_of(151));
  EXPECT_TRUE(w.page_has_the_keyboard());
}

TEST_F(OutlineCommandsTest, APastVersionIsReadOnlyAndMoveCursorScrollsTheReading) {
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.read_from(book(), cx); });
  const std::string before = w.text();
  const std::vector<RowCommand> edits = {
      C{C::Select{nid(110), nid(113)}},
      C{C::AddTake{nid(110)}},
      C{C::RemoveName{std::nullopt, nid(110)}},
      C{C::DeleteTake{nid(110), nid(113)}},
      C{C::Fork{false, nid(133)}},
      C{C::DeleteSection{nid(131)}},
      C{C::DeleteParagraph{nid(133)}},
  };
  for (const RowCommand& command : edits) {
    // Cleared for each command, so the comparison below demands exactly one notice per refusal and
    // not one left from the command before.
    w.notices.clear();
    run(command);
    EXPECT_EQ(w.text(), before) << command.label();
    EXPECT_EQ(w.notices, std::vector<std::string>{"the quenna at a past version is read only"})
        << command.label();
  }
  // Activating a take row and showing one in place are refused too.
  w.notices.clear();
  w.act([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    o.activate_row(take(113), win, cx);
  });
  EXPECT_EQ(w.notices.size(), 1u);

  // While reading, MoveCursor reports an offset to scroll to instead of moving the caret. The
  // three calls yield two offsets, for 151 and 130, and the document's caret must stay where it
  // was.
  const std::size_t caret = w.caret();
  run(C{C::MoveCursor{nid(151)}});
  run(C{C::MoveCursor{nid(130)}});  // a marker
  run(C{C::MoveCursor{nid(110)}});  // a choice point: nothing while reading
  EXPECT_EQ(w.reading_at, (std::vector<std::size_t>{w.start_of(151), w.start_of(130)}));
  EXPECT_EQ(w.caret(), caret);
}

}  // namespace
}  // namespace quenna_app::outline_fixture
