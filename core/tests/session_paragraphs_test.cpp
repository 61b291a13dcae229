// Paragraph and line breaks at the caret, the paragraph's opening markers, headings set on a
// paragraph, and hashes typed at a paragraph's start.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::session {
namespace session_paragraphs_test {

using cursor::Bias;
using cursor::Cursor;
using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using testing::id;
using testing::rendered;
using testing::shape;

// "ab" (2), then choice point 6 with takes "xy" (8, in sequence 7) and "zw" (9) ending the
// document: "abxy".
document::Document alt_at_end_document() {
  // The choice point is the last child of the root, so offset 2 of run 8, flat 4, is the end of
  // the take and of the whole document at once.
  return document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::alt(id(6), {Node::seq(id(7), {Node::text(id(8), "xy")}),
                                          Node::text(id(9), "zw")})}),
      {},
      {}};
}

// Choice point 6 with takes "xy" (8, in sequence 7) and "zw" (9) opening the document, then
// " end" (10): "xy end".
document::Document alt_first_document() {
  // The choice point is the first child of the root, so flat 0 falls inside a take and there is no
  // top-level text before it.
  return document::Document{
      Node::seq(id(1), {Node::alt(id(6), {Node::seq(id(7), {Node::text(id(8), "xy")}),
                                          Node::text(id(9), "zw")}),
                        Node::text(id(10), " end")}),
      {},
      {}};
}

TEST(SessionParagraphs, EnterSplitsARunAndPutsTheCaretAtTheNewRun) {
  Session session(testing::runs_document());
  // Flat 1 lies between "a" and "b" in run 2, so the break has to cut that run in two before the
  // marker can go between the halves.
  session.goto_biased(1, Bias::After);
  ASSERT_TRUE(session.break_at_cursor(MarkerKind::para()));
  EXPECT_EQ(shape(session.document.root), R"(("a" P "b" "cd" P "ef"))");
  ASSERT_TRUE(session.caret.has_value());
  EXPECT_EQ(session.caret->offset, 0u);
  // Run 2 is not where the caret ends up: it moves to offset 0 of the run holding "b". Its flat
  // offset is 3, one for "a" and two for the paragraph marker.
  EXPECT_NE(session.caret->node, id(2));
  EXPECT_EQ(session.cursor_offset(), 3u);
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"paragraph"}));
  EXPECT_EQ(session.last_kind, kind::Kind(kind::StepAction::Paragraph));

  // The caret now stands at the start of "b", right after the new marker. The line break goes in
  // there and adds one newline to the marker's two, giving three in a row. It is recorded as a
  // step of its own and does not join the paragraph step.
  ASSERT_TRUE(session.break_at_cursor(MarkerKind::line_break()));
  EXPECT_EQ(rendered(session), "a\n\n\nbcd\n\nef");
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"paragraph", "line-break"}));
}

TEST(SessionParagraphs, EnterAtTheEndAppendsAMarkerAndAnEmptyRun) {
  struct Case {
    const char* what;
    document::Document (*make)();
    Cursor at;
    std::string text;
  };
  // In the second case the caret is in run 8, inside a take, yet the break is accepted because
  // nothing follows the take. The marker and the empty run are appended to the root's children,
  // not to the take.
  const std::vector<Case> cases = {
      {"at the end of the document", testing::runs_document, Cursor{id(5), 2}, "abcd\n\nef\n\n"},
      {"at the end of a take that ends the document", alt_at_end_document, Cursor{id(8), 2},
       "abxy\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(c.make());
    session.set_cursor(c.at.node, c.at.offset);
    ASSERT_TRUE(session.break_at_cursor(MarkerKind::para()));
    EXPECT_EQ(rendered(session), c.text);
    const auto& top = session.document.root.children();
    // Checked fatally because the index below subtracts 2 from an unsigned size, which would wrap
    // around on a shorter list.
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(shape(top[top.size() - 2]), "P");
    EXPECT_EQ(shape(top.back()), R"("")");
    // The empty run exists to hold the caret: a cursor names a text node and an offset in it, so a
    // marker alone at the end would leave it nowhere to stand.
    EXPECT_EQ(session.caret, (Cursor{top.back().id(), 0}));
  }
}

TEST(SessionParagraphs, BreaksInsideATakeAreRefused) {
  for (const MarkerKind kind : {MarkerKind::para(), MarkerKind::line_break()}) {
    SCOPED_TRACE(kind.name());
    Session session(testing::alt_document());
    // Offset 1 is between "x" and "y", so the break would have to fall within the take. Unlike a
    // caret at the end of a take that ends the document, this is refused for both marker kinds,
    // with no step recorded and the caret unmoved.
    session.set_cursor(id(8), 1);
    const Result<void> broken = session.break_at_cursor(kind);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(),
              "A paragraph break goes outside a variant, not inside an alternative");
    EXPECT_EQ(shape(session.document.root), R"(("ab" {("xy")|"zw"} " end"))");
    EXPECT_TRUE(session.taken.empty());
    EXPECT_EQ(session.caret, (Cursor{id(8), 1}));
  }
}

TEST(SessionParagraphs, EnterWithASelectionBreaksAtItsLowerEnd) {
  Session session(testing::runs_document());
  // A backward selection, with its anchor at 3 and its head at 1. It covers "bc", which is
  // deleted, and the marker goes in at flat 1, the lower end, whichever way the selection was
  // made.
  session.select_in(std::nullopt, 3, 1, Bias::Before);
  ASSERT_TRUE(session.break_at_cursor(MarkerKind::para()));
  EXPECT_EQ(rendered(session), "a\n\nd\n\nef");
  EXPECT_EQ(session.cursor_offset(), 3u);
  EXPECT_FALSE(session.selection.has_value());
  // Deleting the selected text and breaking the paragraph make one step, not two.
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"paragraph"}));
}

TEST(SessionParagraphs, InsertMarkerWithoutCaretIsNoCursor) {
  Session session(testing::runs_document());
  session.caret.reset();
  const Result<void> marked = session.insert_marker(MarkerKind::para());
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message(), "No cursor to edit at");
  EXPECT_TRUE(session.taken.empty());
}

TEST(SessionParagraphs, ParagraphOpening) {
  Session session(testing::markers_document());
  // A new session has its caret in the first paragraph, which has no marker before it, so the list
  // is empty.
  EXPECT_TRUE(session.paragraph_opening().empty());
  session.goto_biased(10, Bias::After);
  std::vector<Ulid> opening;
  for (const cursor::RenderMarker& marker : session.paragraph_opening()) {
    opening.push_back(marker.node);
  }
  // Both markers in front of "cd" open its paragraph. The vectors are compared element by element,
  // so the order counts too.
  EXPECT_EQ(opening, (std::vector<Ulid>{id(3), id(4)}));

  // An empty run between two markers: only the marker after it opens the paragraph.
  Session split(testing::split_markers_document());
  // The empty run ends the search backwards, so the marker on its far side is not counted.
  split.goto_biased(7, Bias::After);
  ASSERT_EQ(split.paragraph_opening().size(), 1u);
  EXPECT_EQ(split.paragraph_opening()[0].node, id(5));
}

TEST(SessionParagraphs, SetParagraphMarker) {
  struct Case {
    const char* what;
    document::Document (*make)();
    std::size_t at;
    MarkerKind kind;
    std::string shape;
  };
  // With no marker to replace, as in the first paragraph, a new one is put in front of the text.
  // Otherwise the opening markers are replaced by a single one, so two markers before "cd" become
  // one P or one S5.
  const std::vector<Case> cases = {
      {"a heading in the first paragraph", testing::runs_document, 1,
       MarkerKind::section(HeadingLevel(3)), R"((S3 "ab" "cd" P "ef"))"},
      {"a heading after a paragraph marker", testing::runs_document, 7,
       MarkerKind::section(HeadingLevel(1)), R"(("ab" "cd" S1 "ef"))"},
      {"a run of markers becomes one", testing::markers_document, 10, MarkerKind::para(),
       R"(("ab" P "cd"))"},
      {"a run of markers becomes one heading", testing::markers_document, 10,
       MarkerKind::section(HeadingLevel(5)), R"(("ab" S5 "cd"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(c.make());
    session.goto_biased(c.at, Bias::After);
    const std::optional<Cursor> before = session.caret;
    ASSERT_TRUE(session.set_paragraph_marker(c.kind, c.kind.level));
    EXPECT_EQ(shape(session.document.root), c.shape);
    // The caret is kept as a node and an offset, so it stays equal even where a marker added in
    // front shifts its flat offset.
    EXPECT_EQ(session.caret, before);
    // The step is named "heading" even when the marker set is a plain paragraph.
    EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"heading"}));
  }
}

TEST(SessionParagraphs, SetParagraphMarkerRefusals) {
  Session hidden(testing::alt_document());
  // Run 9 is the take that is not shown. A caret there has no place in the visible text, so the
  // call answers as if there were no caret.
  hidden.set_cursor(id(9), 1);
  const Result<void> no_caret = hidden.set_paragraph_marker(MarkerKind::para(), HeadingLevel());
  ASSERT_FALSE(no_caret);
  EXPECT_EQ(no_caret.error().message(), "No cursor to edit at");
  EXPECT_EQ(shape(hidden.document.root), R"(("ab" {("xy")|"zw"} " end"))");

  // The paragraph opens with a marker inside a take.
  Session inside(document::Document{
      Node::seq(id(1),
                {Node::text(id(2), "ab"),
                 Node::alt(id(6), {Node::seq(id(7), {Node::text(id(8), "x"),
                                                     Node::marker(id(11), MarkerKind::para()),
                                                     Node::text(id(12), "y")})})}),
      {},
      {}});
  // The caret is in "y", whose opening marker 11 sits inside take 7. Setting a heading would
  // change a marker within an alternative, so it is refused with the same message as a break
  // there.
  inside.set_cursor(id(12), 1);
  const Result<void> refused =
      inside.set_paragraph_marker(MarkerKind::section(HeadingLevel(2)), HeadingLevel(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "A paragraph break goes outside a variant, not inside an alternative");
  EXPECT_TRUE(inside.taken.empty());
}

// Types `text` one character at a time, as the document view does.
void type(Session& session, std::string_view text) {
  // Goes byte by byte, so the text must be ASCII. A failed assertion here returns from this helper
  // alone; the calling test carries on.
  for (char c : text) ASSERT_TRUE(session.insert(std::string(1, c)));
}

TEST(SessionParagraphs, HashesTypedAtAParagraphsStart) {
  struct Case {
    const char* what;
    document::Document (*make)();
    std::size_t at;
    std::string typed;
    bool heading;
    std::string text;
  };
  // A heading needs one to six hashes and then a space, starting right at the paragraph's
  // beginning and outside a take. When made, the hashes and the space go and the section marker,
  // rendered as "---" and two newlines, takes the place of the paragraph marker or is put in front
  // of the first paragraph.
  const std::vector<Case> cases = {
      {"two hashes after a marker", testing::runs_document, 6, "## ", true, "abcd---\n\nef"},
      {"one hash in the first paragraph", testing::runs_document, 0, "# ", true,
       "---\n\nabcd\n\nef"},
      {"six hashes", testing::runs_document, 6, "###### ", true, "abcd---\n\nef"},
      {"seven hashes", testing::runs_document, 6, "####### ", false, "abcd\n\n####### ef"},
      {"a hash and a letter", testing::runs_document, 6, "#a ", false, "abcd\n\n#a ef"},
      {"no space", testing::runs_document, 6, "##", false, "abcd\n\n##ef"},
      {"after other text", testing::runs_document, 7, "## ", false, "abcd\n\ne## f"},
      {"inside a take", alt_first_document, 0, "# ", false, "# xy end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(c.make());
    session.goto_biased(c.at, Bias::After);
    type(session, c.typed);
    // Finding no heading to make is a success holding false, not an error, so the result and its
    // value are checked apart.
    const Result<bool> made = session.heading_from_hashes();
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, c.heading);
    EXPECT_EQ(rendered(session), c.text);
  }
}

TEST(SessionParagraphs, HashesMakeOneHeadingStepUndoneAtOnce) {
  Session session(testing::runs_document());
  session.goto_biased(6, Bias::After);
  type(session, "## ");
  ASSERT_TRUE(session.heading_from_hashes());
  EXPECT_EQ(shape(session.document.root), R"(("ab" "cd" S2 "ef"))");
  // Four characters of "abcd" and five of the section marker put the caret at 9, just before "ef".
  EXPECT_EQ(session.cursor_offset(), 9u);
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"typing", "heading"}));
  // The running kind is cleared and the undo group closed, so text typed next does not merge into
  // the heading step.
  EXPECT_FALSE(session.last_kind.has_value());
  EXPECT_FALSE(session.undo_state.group_open);

  // The first undo takes back the heading alone, bringing back the paragraph marker and the typed
  // hashes together; the second removes the typing.
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(rendered(session), "abcd\n\n## ef");
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(rendered(session), "abcd\n\nef");
}

TEST(SessionParagraphs, HashesAfterAnotherStepDoNothing) {
  Session session(testing::runs_document());
  session.goto_biased(6, Bias::After);
  type(session, "## ");
  // Flat 9 is 4 for "abcd", 2 for the marker and 3 for what was typed, so the caret is already
  // there. The explicit move alone is enough for the hashes to stay as text.
  session.goto_biased(9, Bias::After);
  const Result<bool> made = session.heading_from_hashes();
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made);
  EXPECT_EQ(rendered(session), "abcd\n\n## ef");
}

// A run that is a take at the deepest level: the engine cuts its tail, then refuses to wrap it in
// a sequence for the marker. The session shows what the engine holds, the caret where it was.
TEST(SessionParagraphs, ABreakTheEngineRefusesAfterCuttingIsProjected) {
  // Built from the inside out: the loop wraps the choice point in 510 sequences, with ids 510 down
  // to 1, so id 1 ends up as the root. With the choice point and its run that makes 512 nested
  // levels.
  Node inner = Node::alt(id(511), {Node::text(id(512), "deep")});
  for (std::uint64_t level = 510; level >= 1; --level) {
    inner = Node::seq(id(level), {std::move(inner)});
  }
  Session session(document::Document{std::move(inner), {}, {}});
  session.set_cursor(id(512), 2);
  const Result<void> broken = session.insert_marker(MarkerKind::para());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<SessionError::Collaboration>());
  // Compared with a fresh projection of the peer, since the failed call has already changed the
  // engine's document: "deep" was cut to "de" and the tail is not put back.
  auto projected = session.peer.document();
  ASSERT_TRUE(projected);
  EXPECT_EQ(session.document.root, projected->root);
  EXPECT_EQ(rendered(session), "de");
  EXPECT_EQ(session.caret, (Cursor{id(512), 2}));
  // Writing still works at the kept caret, which is now at the end of the shortened run.
  ASSERT_TRUE(session.insert("w"));
  EXPECT_EQ(rendered(session), "dew");
}

}  // namespace session_paragraphs_test
}  // namespace quenna::session
