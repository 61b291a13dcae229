/*
 * Types, composes, deletes and breaks text through the view as a keyboard or an input method
 * would, and checks the text, the marked range, the caret and the recorded deeds. `Editing` adds a
 * record of deeds to the shared window fixture and draws frames first, because line deletions and
 * point lookups need a laid-out page. The input method speaks in UTF-16 units while carets count
 * characters, and several tests exist to hold the two apart. Others put the caret in a take that
 * the page hides and render the document with that take chosen, to show that the edit landed there
 * and that the page stayed as it was.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/stack.hpp"
#include "canvas/spans.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/cursor.hpp"
#include "core/node.hpp"
#include "core/session.hpp"

namespace quenna_canvas::document::editing_test {
namespace {

using quenna::node::Node;
using view_fixture::nid;
using view_fixture::para;
using view_fixture::ViewWindow;

// The whole text is one node with id 2 and there is no choice point, so offsets on the page equal
// offsets in the node.
quenna::document::Document one_run(const std::string& text) {
  return quenna::document::Document{Node::seq(nid(1), {Node::text(nid(2), text)}), {}, {}};
}

// "one " (2), choice point 10 with the shown take 11 "in" and take 12 "IN", then " two" (3).
quenna::document::Document with_choice() {
  // The shown text is "one in two": "one " is [0, 4), the take is [4, 6) and " two" is [6, 10).
  // Both takes have two characters, so these offsets hold whichever is chosen. The configuration
  // names take 11 outright.
  return quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "one "),
                         Node::alt(nid(10), {Node::text(nid(11), "in"), Node::text(nid(12), "IN")}),
                         Node::text(nid(3), " two")}),
      {{nid(10), nid(11)}},
      {}};
}

std::string long_paragraph() {
  std::string text = "First";
  while (text.size() < 200) text += " words go on";
  return text;
}

// The window with its deeds written down.
struct Editing : ViewWindow {
  explicit Editing(const quenna::document::Document& document) : ViewWindow(document) {
    // The callback captures `this`, so the subscription is held in a member that lives as long as
    // `deeds`.
    deeds_heard = app->subscribe<Deed>(
        view, [this](const ui::Entity<DocumentView>&, const Deed& d, ui::App&) {
          deeds.push_back(d);
        });
    // Draws before the test starts, so that geometry and points on the page can be asked for at
    // once.
    frames();
  }
  // The derived part goes before the base, so the subscription is dropped here, before
  // `ViewWindow` takes down the view it listens to.
  ~Editing() { deeds_heard = {}; }

  template <typename F>
  void act(F&& f) {
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) { f(v, cx); });
  }
  std::string text() const { return read().rendered->text; }
  // Sets the bias along with the offset, because at a wrapped row's edge one offset has two
  // places: false puts the caret at the end of the upper row, true at the start of the lower one.
  void caret_at(std::size_t offset, bool after = true) {
    update([&](DocumentView& v, ui::Context<DocumentView>&) {
      v.put_caret(offset, after);
      v.caret_bias = after;
    });
  }

  std::vector<Deed> deeds;
  ui::Subscription deeds_heard;
};

TEST(EditingInputMethod, Utf16TablesSnapToWholeCharacters) {
  // "a", U+1F600 (two units), "e" with a combining acute (two characters), "z".
  Editing w(one_run("a\xF0\x9F\x98\x80" "e\xCC\x81z"));
  // An end that falls inside the pair moves back to the pair's start: [2, 3) becomes [1, 3), and
  // [0, 2) becomes [0, 1). The accent may be split from its letter, since the steps are code
  // points and not what a reader sees as one letter.
  const struct {
    const char* name;
    ui::Utf16Range asked;
    ui::Utf16Range adjusted;
    std::string text;
  } cases[] = {
      {"start inside the pair", {2, 3}, {1, 3}, "\xF0\x9F\x98\x80"},
      {"both ends inside the pair", {2, 2}, {1, 1}, ""},
      {"end inside the pair", {0, 2}, {0, 1}, "a"},
      {"a combining mark is its own character", {3, 5}, {3, 5}, "e\xCC\x81"},
      {"reversed ends give an empty range", {4, 1}, {4, 4}, ""},
      {"past the end is clamped", {5, 99}, {5, 6}, "z"},
  };
  for (const auto& c : cases) {
    // Starts from a range that no case expects, so an output left unwritten would fail.
    ui::Utf16Range adjusted{99, 99};
    const std::string text = w.read().text_for_range(c.asked, adjusted);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(adjusted, c.adjusted) << c.name;
  }
  // The caret is reported, not the selection, and in UTF-16 units.
  w.act([](DocumentView& v, auto&) {
    v.session.select_in(std::nullopt, 1, 4, quenna::cursor::Bias::After);
  });
  // The selection runs from character 1 to 4 and the caret is at its head, 4. In UTF-16 that is 1
  // + 2 + 1 + 1 = 5, and the range is empty because the caret alone is reported.
  EXPECT_EQ(w.read().selected_text_range(), (ui::Utf16Range{5, 5}));
  EXPECT_FALSE(w.read().marked_text_range().has_value());
  // Geometry: a rectangle at least one pixel wide; points map to UTF-16 offsets.
  const std::optional<ui::Bounds> bounds = w.read().bounds_for_range({1, 3});
  ASSERT_TRUE(bounds.has_value());
  EXPECT_GE(bounds->width, 1.0F);
  // Byte 5 of the text is where "e" begins, after one byte for "a" and four for the emoji. In
  // UTF-16 units the same place is 1 + 2 = 3.
  EXPECT_EQ(w.read().character_index_for_point(w.page_point(5)), std::optional<std::size_t>(3));
}

TEST(EditingInputMethod, CompositionCommitAndTypingRules) {
  Editing w(one_run("ab"));
  w.caret_at(1);
  // With no range given and nothing marked, the text goes in at the caret and becomes the marked
  // text.
  w.act([](DocumentView& v, auto& cx) { v.replace_and_mark_text_in_range(std::nullopt, "k", {}, cx); });
  EXPECT_EQ(w.text(), "akb");
  EXPECT_EQ(w.read().marked_text_range(), (ui::Utf16Range{1, 2}));
  // A mark now exists, so the same call without a range replaces it: "k" gives way to the two kana
  // instead of staying in front of them. The range passed along counts from the start of the new
  // text, so its end 1 puts the caret at 1 + 1 = 2.
  w.act([](DocumentView& v, auto& cx) {
    v.replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B\xE3\x81\xAA", ui::Utf16Range{0, 1},
                                     cx);
  });
  EXPECT_EQ(w.text(), "a\xE3\x81\x8B\xE3\x81\xAA" "b");
  EXPECT_EQ(w.read().marked_text_range(), (ui::Utf16Range{1, 3}));
  EXPECT_EQ(w.caret(), 2u);  // the selected range's end inside the new text
  // The commit also takes the place of the mark and then clears it. One character replaces two,
  // and the caret stands after it at 2.
  w.act([](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, "\xE5\x8F\xAF", cx); });
  EXPECT_EQ(w.text(), "a\xE5\x8F\xAF" "b");
  EXPECT_FALSE(w.read().marked_text.has_value());
  EXPECT_EQ(w.caret(), 2u);
  // Two preedits and one commit give three deeds, so composing counts as typing from its first
  // step.
  EXPECT_EQ(w.deeds, std::vector<Deed>(3, Deed::Typed));

  // A committed line break types a space; the word being typed follows word characters only.
  w.act([](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, "x\ny", cx); });
  EXPECT_EQ(w.text(), "a\xE5\x8F\xAF" "x yb");
  ASSERT_TRUE(w.read().word_being_typed.has_value());
  // A lone carriage return counts as a line break too and becomes a space. A space is no word
  // character, so the word "y" that was being typed ends here.
  w.act([](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, "\r", cx); });
  EXPECT_EQ(w.text(), "a\xE5\x8F\xAF" "x y b");
  EXPECT_FALSE(w.read().word_being_typed.has_value());
}

TEST(EditingInputMethod, TheWindowsHandlerReachesTheView) {
  Editing w(one_run("ab"));
  // A click gives the page the keyboard; its next frame registers the handler.
  w.press(w.page_point(2));
  w.release(w.page_point(2));
  w.caret_at(2);
  // The caret was moved after the click, so one more frame is drawn before the handler is taken
  // from the window.
  w.frames(1);
  const std::shared_ptr<ui::InputHandler> handler = w.window->input_handler();
  ASSERT_NE(handler, nullptr);
  // Goes through the handler with the window and the application, as a platform would, and not
  // through the view. The following calls must see the mark that this one leaves, which shows that
  // they reach the same view.
  handler->replace_and_mark_text_in_range(std::nullopt, "c", std::nullopt, *w.window, *w.app);
  EXPECT_EQ(handler->marked_text_range(*w.window, *w.app), (ui::Utf16Range{2, 3}));
  handler->replace_text_in_range(std::nullopt, "d", *w.window, *w.app);
  EXPECT_EQ(w.text(), "abd");
  EXPECT_FALSE(handler->marked_text_range(*w.window, *w.app).has_value());
  std::optional<ui::Utf16Range> adjusted;
  // The asked end 9 lies past the text, so the handler reports the range it really used, [0, 3).
  EXPECT_EQ(handler->text_for_range({0, 9}, adjusted, *w.window, *w.app), "abd");
  EXPECT_EQ(adjusted, (ui::Utf16Range{0, 3}));
  const std::optional<ui::Utf16Selection> selected =
      handler->selected_text_range(false, *w.window, *w.app);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->range, (ui::Utf16Range{3, 3}));
  EXPECT_FALSE(selected->reversed);
}

TEST(EditingInputMethod, HashesAndASpaceMakeAHeadingOnlyAtAParagraphStart) {
  Editing w(quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "Title"), para(3), Node::text(nid(4), "Body")}), {},
      {}});
  // Elsewhere a space after hashes is only a space.
  w.caret_at(w.text().size());
  // The keys are sent one at a time because the rule acts when the space arrives and looks at what
  // stands before it.
  for (const char* typed : {"#", "#", " "}) {
    w.act([&](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, typed, cx); });
  }
  EXPECT_TRUE(w.text().ends_with("Body## "));
  w.caret_at(0);
  for (const char* typed : {"#", "#", " "}) {
    w.act([&](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, typed, cx); });
  }
  // The hashes are gone and a section marker opens the paragraph.
  EXPECT_EQ(w.text(), "---\n\nTitle\n\nBody## ");
  const std::vector<quenna::cursor::RenderMarker> opening = w.read().session.paragraph_opening();
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_EQ(opening[0].kind, 1);
  // Two hashes were typed, hence level 2.
  EXPECT_EQ(opening[0].level, 2);
}

TEST(EditingDeletion, LineDeletionsAtAWrappedRowsEdgesTakeOneCharacter) {
  const std::string text = long_paragraph();
  Editing w(one_run(text));
  const frame::Frame f = w.read().frame.get();
  ASSERT_GE(f.page->blocks[0].geometry.rows.size(), 2u);
  // The row's bounds are read from the layout and not written as numbers, because where the line
  // wraps depends on the font and the width.
  const std::size_t row_end = f.page->blocks[0].geometry.rows[0].end;
  const std::size_t lower = f.page->blocks[0].geometry.rows[1].start;

  // The bias keeps the caret on the upper row, at its end, so nothing is left to delete on that
  // row. The command then takes the next character instead of doing nothing.
  w.caret_at(row_end, false);
  w.act([](DocumentView& v, auto& cx) { v.delete_to_line_end(cx); });
  EXPECT_EQ(w.text().size(), text.size() - 1);
  EXPECT_EQ(w.deeds, (std::vector<Deed>{Deed::Typed}));

  // The text has just become shorter, so the rows must be laid out again before their bounds are
  // read; the old frame still describes the longer text.
  w.frames(1);
  const std::string before = w.text();
  const std::size_t start = w.read().frame.get().page->blocks[0].geometry.rows[1].start;
  ASSERT_GT(start, 0u);
  // The same edge from the other side: the caret stands at the start of the lower row, with
  // nothing before it on that row. The character removed is the one at `start - 1`, the last of
  // the row above.
  w.caret_at(start, true);
  w.act([](DocumentView& v, auto& cx) { v.delete_to_line_start(cx); });
  EXPECT_EQ(w.text().size(), before.size() - 1);
  EXPECT_EQ(w.text(), before.substr(0, start - 1) + before.substr(start));
  (void)lower;

  // Inside a row both reach its edge.
  w.frames(1);
  w.caret_at(3);
  w.act([](DocumentView& v, auto& cx) { v.delete_to_line_start(cx); });
  // Deleting from offset 3 back to the start of the first row leaves "st words ...". Five
  // characters are compared because the earlier deletions took place further on, at the row's end,
  // and do not reach them.
  EXPECT_TRUE(text.substr(3).starts_with(w.text().substr(0, 5)));
}

TEST(EditingDeletion, DeletionsClearTheMarkAndBackspaceJoinsParagraphs) {
  Editing w(quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "one two"), para(3), Node::text(nid(4), "three")}),
      {},
      {}});
  w.caret_at(7);
  // The mark must exist before the deletion, or the check that backspace clears it would hold for
  // nothing. The text is "one twox" for the moment, and the backspace takes away the "x".
  w.act([](DocumentView& v, auto& cx) { v.replace_and_mark_text_in_range(std::nullopt, "x", {}, cx); });
  ASSERT_TRUE(w.read().marked_text.has_value());
  w.act([](DocumentView& v, auto& cx) { v.backspace(cx); });
  EXPECT_FALSE(w.read().marked_text.has_value());
  EXPECT_EQ(w.text().substr(0, 7), "one two");
  w.act([](DocumentView& v, auto& cx) { v.backspace_word(cx); });
  EXPECT_EQ(w.text().substr(0, 4), "one ");
  // Backspace at a paragraph's start joins it to the one before.
  const std::size_t second = w.read().rendered->blocks.at(1).start;
  w.caret_at(second);
  // Earlier edits in this test recorded deeds of their own; clearing them leaves the join as the
  // one deed to be counted.
  w.deeds.clear();
  w.act([](DocumentView& v, auto& cx) { v.backspace(cx); });
  EXPECT_EQ(w.read().rendered->blocks.size(), 1u);
  EXPECT_EQ(w.deeds, (std::vector<Deed>{Deed::Typed}));
}

TEST(EditingBreaks, ABreakInsideATakeChangesAndPrintsNothing) {
  Editing w(with_choice());
  w.frames();
  // Offset 5 is between "i" and "n", inside the shown take [4, 6). The next line makes sure that
  // the caret really stands in a choice point, because elsewhere the break would be made.
  w.caret_at(5);
  ASSERT_FALSE(w.read().alts_of_cursor().empty());
  const std::string before = w.text();
  w.events.clear();
  // One capture spans both kinds of break, so a message from either would show. A refused break is
  // no failure to report: it leaves no text, no event and no deed.
  testing::internal::CaptureStderr();
  w.act([](DocumentView& v, auto& cx) { v.paragraph_break(cx); });
  w.act([](DocumentView& v, auto& cx) { v.line_break(cx); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(w.text(), before);
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.deeds.empty());
  // Outside the take the break is made.
  w.caret_at(2);
  // Offset 2 lies in "one ", before the choice point, and here the same command splits the
  // paragraph in two.
  w.act([](DocumentView& v, auto& cx) { v.paragraph_break(cx); });
  EXPECT_EQ(w.read().rendered->blocks.size(), 2u);
  EXPECT_EQ(w.deeds, (std::vector<Deed>{Deed::Typed}));
}

TEST(EditingBreaks, FailuresPrintTheirLines) {
  Editing w(one_run("ab"));
  // Any error would do here. Its own message is put into the expected lines, so the test fixes the
  // words around it and not the message itself.
  const quenna::session::SessionError error = quenna::session::SessionError(
      quenna::session::SessionError::NoCursor{});
  const struct {
    std::string what;
    std::string line;
  } cases[] = {
      {"split", "canvas: split failed: " + error.message() + "\n"},
      {"line break", "canvas: line break failed: " + error.message() + "\n"},
      {"paste", "canvas: paste failed: " + error.message() + "\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    // The failure is handed straight to `broke`, so no real edit has to fail. The label becomes
    // part of the line, and a failed result must not be recorded as a deed.
    w.act([&](DocumentView& v, auto& cx) { v.broke(std::unexpected(error), c.what, cx); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  EXPECT_TRUE(w.deeds.empty());
}

// The stack of choice point 10 of `with_choice`, its rows over characters [4, 6).
stack::Stack choice_stack(const DocumentView& v) {
  // Each row gets a copy of the document's configuration with its own take put in for choice point
  // 10, and the map and the rendering are both built from that copy. They must come from the same
  // configuration, or offsets in the row's text would lead to the wrong nodes.
  stack::Stack out{nid(10), {}};
  for (std::uint64_t take : {11, 12}) {
    stack::StackRow row;
    row.take = nid(take);
    row.configuration = v.session.document.configuration;
    row.configuration[nid(10)] = nid(take);
    row.map = std::make_shared<const quenna::cursor::RenderMap>(
        quenna::cursor::RenderMap::build(v.session.document.root, row.configuration));
    row.rendered = std::make_shared<const spans::Rendered>(
        spans::render_with(v.session.document.root, row.configuration));
    // These bounds are constants that fit the document before any edit, so the stack has to be
    // built first.
    row.start = 4;
    row.end = 6;
    out.rows.push_back(std::move(row));
  }
  return out;
}

TEST(EditingInputMethod, ACompositionInAHiddenTakesStackRowChangesOnlyThatTake) {
  Editing w(with_choice());
  w.act([](DocumentView& v, auto&) {
    v.stack = choice_stack(v);
    // Giving the row the keyboard comes before placing the caret, since the offset is read in the
    // edited column: 5 in the row of take 12 is after the "I", whereas on the page it would fall
    // in take 11.
    v.edited_column = frame::ColumnId::row(nid(12));
    v.put_caret(5, true);
  });
  ASSERT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(12), 1}));
  // The first preedit makes "IkN", the second replaces the mark and makes "IkaN", and the commit
  // makes "IxN". The page keeps showing take 11 and must not change.
  w.act([](DocumentView& v, auto& cx) { v.replace_and_mark_text_in_range(std::nullopt, "k", {}, cx); });
  w.act([](DocumentView& v, auto& cx) { v.replace_and_mark_text_in_range(std::nullopt, "ka", {}, cx); });
  w.act([](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, "x", cx); });
  EXPECT_EQ(w.text(), "one in two");
  const auto& d = w.read().session.document;
  EXPECT_EQ(spans::render_with(d.root, {{nid(10), nid(12)}}).text, "one IxN two");
  EXPECT_FALSE(w.read().marked_text.has_value());
  // A range the input method names is read in the row's characters too.
  w.act([](DocumentView& v, auto& cx) {
    // In the row's text "one IxN two" the range [4, 5) is the "I". Read on the page it would be
    // the "i" of "in", and the wrong take would be changed.
    v.replace_text_in_range(ui::Utf16Range{4, 5}, "y", cx);
  });
  EXPECT_EQ(spans::render_with(w.read().session.document.root, {{nid(10), nid(12)}}).text,
            "one yxN two");
  EXPECT_EQ(w.text(), "one in two");
}

}  // namespace
}  // namespace quenna_canvas::document::editing_test

namespace quenna_canvas::document::editing_test {
namespace {

// On the page, with the caret in take 12 that the page hides: composing goes into that take,
// where typing goes, and never replaces the document's first characters.
TEST(EditingInputMethod, ACompositionAtACaretThePageHidesChangesOnlyThatTake) {
  Editing w(with_choice());
  // The caret is set by node, since no offset on the page leads into a hidden take. The keyboard
  // stays with the page, which the next line confirms.
  w.act([](DocumentView& v, auto&) { v.session.set_cursor(nid(12), 1); });
  ASSERT_EQ(w.read().edited_column.kind, frame::ColumnKind::Page);
  w.act([](DocumentView& v, auto& cx) { v.replace_and_mark_text_in_range(std::nullopt, "k", {}, cx); });
  // The offsets are those of the text as it would read with take 12 chosen, "one IkN two": the
  // mark begins at 4 + 1 = 5, and the caret after it is at 6.
  EXPECT_EQ(w.read().marked_text_range(), (ui::Utf16Range{5, 6}));
  EXPECT_EQ(w.read().selected_text_range(), (ui::Utf16Range{6, 6}));
  // Nothing is drawn for it on the page, and the input method is told of no place there.
  EXPECT_FALSE(w.read().bounds_for_range({5, 6}).has_value());
  w.act([](DocumentView& v, auto& cx) { v.replace_and_mark_text_in_range(std::nullopt, "ka", {}, cx); });
  w.act([](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, "x", cx); });
  EXPECT_EQ(w.text(), "one in two");
  EXPECT_EQ(spans::render_with(w.read().session.document.root, {{nid(10), nid(12)}}).text,
            "one IxN two");
  EXPECT_FALSE(w.read().marked_text.has_value());
  // The take is now "IxN", and the caret stands after the "x", at 2 within the node.
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(12), 2}));
  // A selection within the composition moves the caret within the hidden take.
  w.act([](DocumentView& v, auto& cx) {
    // Composes again at offset 2 of the take. Position 1 inside "yz" gives 2 + 1 = 3, between the
    // two letters.
    v.replace_and_mark_text_in_range(std::nullopt, "yz", ui::Utf16Range{1, 1}, cx);
  });
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(12), 3}));
  // An empty commit cancels the composition: "yz" is removed and the take is "IxN" once more.
  w.act([](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, "", cx); });
  EXPECT_EQ(spans::render_with(w.read().session.document.root, {{nid(10), nid(12)}}).text,
            "one IxN two");
  EXPECT_EQ(w.text(), "one in two");
}

}  // namespace
}  // namespace quenna_canvas::document::editing_test

namespace quenna_canvas::document::editing_test {
namespace {

// A run the page shows but the engine never had: every change the session asks of the engine
// for it fails, and the view prints the failure under its own prefix, on one line.
TEST(EditingDeletion, EngineFailuresPrintTheirLines) {
  const struct {
    const char* prefix;
    // A plain function pointer is enough, because the lambdas capture nothing and so convert to
    // it, with `auto` settled by the parameter type.
    void (*act)(DocumentView&, ui::Context<DocumentView>&);
  } cases[] = {
      {"canvas: delete failed: ", [](DocumentView& v, auto& cx) { v.delete_forward(cx); }},
      {"canvas: backspace failed: ", [](DocumentView& v, auto& cx) { v.backspace(cx); }},
      {"canvas: delete by word failed: ", [](DocumentView& v, auto& cx) { v.delete_word(cx); }},
      {"canvas: backspace by word failed: ",
       [](DocumentView& v, auto& cx) { v.backspace_word(cx); }},
      {"canvas: delete to line end failed: ",
       [](DocumentView& v, auto& cx) { v.delete_to_line_end(cx); }},
      {"canvas: delete to line start failed: ",
       [](DocumentView& v, auto& cx) { v.delete_to_line_start(cx); }},
      {"canvas: insert failed: ",
       [](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, "q", cx); }},
  };
  for (const auto& c : cases) {
    // A new window for every case, so that a failure in one cannot leave state behind for the
    // next.
    Editing w(one_run("ab cd"));
    w.act([](DocumentView& v, auto& cx) {
      // The root is replaced directly instead of through an edit, so node 99 is in the document
      // that the view renders but was never created by the session. The refresh then brings it
      // onto the page.
      v.session.document.root = Node::seq(nid(1), {Node::text(nid(99), "ab cd")});
      v.refresh(cx);
      // Offset 3 is between "ab " and "cd", with text on both sides. Every command in the table
      // therefore has something to act on and gets as far as the change that fails.
      v.session.set_cursor(nid(99), 3);
    });
    w.deeds.clear();
    testing::internal::CaptureStderr();
    w.act(c.act);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with(c.prefix)) << printed;
    // The first newline must also be the last character, so exactly one line is printed.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
  }
}

}  // namespace
}  // namespace quenna_canvas::document::editing_test

namespace quenna_canvas::document::editing_test {
namespace {

// A composition over a selection replaces it from its start, whichever way it was made, and
// every later preedit and the commit or cancel work on what it wrote.
TEST(EditingInputMethod, ACompositionReplacesTheSelectionFromItsStart) {
  // The anchor is where the selection began and the head is where the caret ends up, so an anchor
  // greater than the head means a selection made from right to left.
  struct Case {
    const char* name;
    std::size_t anchor;
    std::size_t head;
    std::vector<std::string> preedits;
    std::optional<std::string> commit;  // none: cancelled (an empty commit)
    std::string text;
  };
  const std::vector<Case> cases = {
      {"left to right", 0, 5, {"k", "ka"}, "K", "K red world"},
      {"right to left", 5, 0, {"k", "ka"}, "K", "K red world"},
      {"in the middle, right to left", 9, 6, {"b", "bl", "blu"}, "blue", "Hello blue world"},
      {"one preedit", 6, 9, {"x"}, "xy", "Hello xy world"},
      {"cancelled", 0, 5, {"k", "ka"}, std::nullopt, " red world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editing w(one_run("Hello red world"));
    w.act([&](DocumentView& v, auto&) {
      v.session.select_in(std::nullopt, c.anchor, c.head, quenna::cursor::Bias::After);
    });
    // The composition must begin at the lower end whichever way the selection was made. For anchor
    // 9 and head 6 that is 6, so the preedits of "blue" are marked [6, 7), [6, 8) and [6, 9).
    const std::size_t start = std::min(c.anchor, c.head);
    for (const std::string& preedit : c.preedits) {
      w.act([&](DocumentView& v, auto& cx) {
        v.replace_and_mark_text_in_range(std::nullopt, preedit, {}, cx);
      });
      // The preedits are ASCII, so their size in bytes equals their length in UTF-16 units. The
      // start stays the same each time because a preedit takes the place of the one before.
      EXPECT_EQ(w.read().marked_text_range(),
                (ui::Utf16Range{start, start + preedit.size()}));
    }
    w.act([&](DocumentView& v, auto& cx) {
      v.replace_text_in_range(std::nullopt, c.commit.value_or(""), cx);
    });
    EXPECT_EQ(w.text(), c.text);
    EXPECT_FALSE(w.read().marked_text.has_value());
    // The caret ends after the committed text, for "blue" at 6 + 4 = 10, and at the start itself
    // when the composition was cancelled.
    EXPECT_EQ(w.caret(), start + c.commit.value_or("").size());
  }
}

// Composing over a selection in a stack row of a take the page hides stays in that take.
TEST(EditingInputMethod, ACompositionOverASelectionInAHiddenTakeStaysInIt) {
  Editing w(with_choice());
  w.act([](DocumentView& v, auto&) {
    v.stack = choice_stack(v);
    v.edited_column = frame::ColumnId::row(nid(12));
    v.put_caret(5, true);
    // The offsets of the selection have to be read with take 12 chosen. With the document's own
    // configuration, 5 and 4 would select the "i" of take 11.
    quenna::session::Configuration shown = v.session.document.configuration;
    shown[nid(10)] = nid(12);
    // Selects the "I" from right to left. The preedits replace it, giving "oN" and then "onN", and
    // the commit gives "ONN"; the "N" that was not selected stays throughout.
    v.session.select_in(shown, 5, 4, quenna::cursor::Bias::Before);
  });
  w.act([](DocumentView& v, auto& cx) { v.replace_and_mark_text_in_range(std::nullopt, "o", {}, cx); });
  w.act([](DocumentView& v, auto& cx) { v.replace_and_mark_text_in_range(std::nullopt, "on", {}, cx); });
  EXPECT_EQ(spans::render_with(w.read().session.document.root, {{nid(10), nid(12)}}).text,
            "one onN two");
  w.act([](DocumentView& v, auto& cx) { v.replace_text_in_range(std::nullopt, "ON", cx); });
  EXPECT_EQ(w.text(), "one in two");
  EXPECT_EQ(spans::render_with(w.read().session.document.root, {{nid(10), nid(12)}}).text,
            "one ONN two");
}

// Deleting in a stack row of a take the page hides, and in the comparison column, deletes in
// that take, as typing there does, never past its ends; a deletion that deletes nothing is no
// edit: no refresh, no deed.
TEST(EditingDeleting, DeletionsActInTheTakeTheCaretStandsIn) {
  struct Case {
    const char* name;
    std::size_t caret;  // in the row's characters; take 12 "IN" is [4, 6)
    std::function<void(DocumentView&, ui::Context<DocumentView>&)> act;
    std::string take;  // take 12 afterwards
  };
  // The last two cases stand at the take's ends, 4 and 6, where the neighbouring character belongs
  // to the text around the choice point and must survive. The two deletions by word each start at
  // one end and take the whole of "IN", stopping at the other.
  const std::vector<Case> cases = {
      {"backspace", 5, [](DocumentView& v, auto& cx) { v.backspace(cx); }, "N"},
      {"delete", 5, [](DocumentView& v, auto& cx) { v.delete_forward(cx); }, "I"},
      {"backspace by word", 6, [](DocumentView& v, auto& cx) { v.backspace_word(cx); }, ""},
      {"delete by word", 4, [](DocumentView& v, auto& cx) { v.delete_word(cx); }, ""},
      {"backspace at the take's start", 4, [](DocumentView& v, auto& cx) { v.backspace(cx); },
       "IN"},
      {"delete at the take's end", 6, [](DocumentView& v, auto& cx) { v.delete_forward(cx); },
       "IN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editing w(with_choice());
    w.act([&](DocumentView& v, auto&) {
      v.stack = choice_stack(v);
      v.edited_column = frame::ColumnId::row(nid(12));
      v.put_caret(c.caret, true);
    });
    // Drops anything recorded while the caret was being placed, so that what is left belongs to
    // the deletion.
    w.deeds.clear();
    w.act(c.act);
    EXPECT_EQ(w.text(), "one in two");
    EXPECT_EQ(spans::render_with(w.read().session.document.root, {{nid(10), nid(12)}}).text,
              "one " + c.take + " two");
    // Ties the deed to the effect: nothing is recorded exactly when the take is still "IN", and a
    // deed is recorded in the other cases.
    EXPECT_EQ(w.deeds.empty(), c.take == "IN");
  }
}

// At the very start of the page, backspace deletes nothing, and is no edit.
TEST(EditingDeleting, ADeletionThatDeletesNothingIsNoEdit) {
  Editing w(one_run("ab"));
  w.caret_at(0);
  w.deeds.clear();
  w.act([](DocumentView& v, auto& cx) { v.backspace(cx); });
  w.act([](DocumentView& v, auto& cx) { v.backspace_word(cx); });
  EXPECT_EQ(w.text(), "ab");
  EXPECT_TRUE(w.deeds.empty());
  // The counterpart of the two calls above: from the same caret a deletion that does remove a
  // character is recorded. The empty list before it is therefore not the result of a recorder that
  // hears nothing.
  w.act([](DocumentView& v, auto& cx) { v.delete_forward(cx); });
  EXPECT_EQ(w.text(), "b");
  EXPECT_EQ(w.deeds, std::vector<Deed>{Deed::Typed});
}

}  // namespace
}  // namespace quenna_canvas::document::editing_test
