// Copying the selection as a fragment and pasting fragments and plain text in a session.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/collaboration.hpp"
#include "core/fragment.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "core/tree.hpp"

namespace quenna::session {
namespace session_paste_test {

using cursor::Bias;
using cursor::Cursor;
using node::MarkerKind;
using node::Node;
using testing::id;
using testing::rendered;
using testing::shape;

// The alternative document with its second take ("zw") shown: "abzw end".
document::Document second_take_document() {
  document::Document doc = testing::alt_document();
  // The configuration maps a choice point's id to the id of the take it shows. With no entry the
  // fixture shows its first take, so the text would read "abxy end".
  doc.configuration[id(6)] = id(9);
  return doc;
}

// A step has ended cleanly: no named step running, its group closed, nothing to extend.
void expect_step_closed(const Session& session) {
  // A named step absorbs the steps begun inside it, so a flag left set here would make later edits
  // part of the finished paste.
  EXPECT_FALSE(session.in_named_step);
  EXPECT_FALSE(session.undo_state.group_open);
  EXPECT_FALSE(session.last_kind.has_value());
}

// Text without a newline takes the same way as insert. The paste extends the running typing step
// instead of opening one of its own, so two calls leave a single "typing" entry.
TEST(SessionPaste, OneLineIsTyping) {
  Session session(testing::runs_document());
  session.goto_biased(1, Bias::After);
  ASSERT_TRUE(session.insert("x"));
  ASSERT_TRUE(session.paste("yz"));
  EXPECT_EQ(rendered(session), "axyzbcd\n\nef");
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"typing"}));

  // Offsets 0 to 4 cover "axyz", so "Q" stands in its place and the caret ends at 1, just behind
  // it.
  session.select_in(std::nullopt, 0, 4, Bias::After);
  ASSERT_TRUE(session.paste("Q"));
  EXPECT_EQ(rendered(session), "Qbcd\n\nef");
  EXPECT_EQ(session.cursor_offset(), 1u);
}

// A carriage return, a newline or the two together make one line break (B), while two or more
// newlines in a row make one paragraph marker (P). If "\r\n" counted as two breaks, the first case
// would come out as a paragraph.
TEST(SessionPaste, LinesAndParagraphs) {
  struct Case {
    const char* what;
    std::string text;
    std::string shape;
  };
  const std::vector<Case> cases = {
      {"lines from another program", "one\r\ntwo", R"(("ab" "cd" P "efone" B "two"))"},
      {"a lone carriage return", "one\rtwo", R"(("ab" "cd" P "efone" B "two"))"},
      {"two paragraphs", "one\n\ntwo", R"(("ab" "cd" P "efone" P "two"))"},
      {"many newlines are one paragraph break", "one\n\n\n\ntwo",
       R"(("ab" "cd" P "efone" P "two"))"},
      {"a final newline", "one\n", R"(("ab" "cd" P "efone" B ""))"},
      {"lines in paragraphs", "a\nb\n\nc", R"(("ab" "cd" P "efa" B "b" P "c"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(testing::runs_document());
    // Offset 2 is the end of "ef", the last run. The first pasted line therefore joins that run,
    // as in "efone", and each later line gets a run of its own.
    session.set_cursor(id(5), 2);
    ASSERT_TRUE(session.paste(c.text));
    EXPECT_EQ(shape(session.document.root), c.shape);
    // The caret follows the last pasted piece, which here is the end of the document. After a
    // final newline that piece is the empty run behind the break.
    EXPECT_EQ(session.cursor_offset(), session.render_map().len);
    EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"paste"}));
    expect_step_closed(session);
  }
}

// The selection "bc" straddles the runs "ab" and "cd". It goes first, then "X" lands behind "a"
// and "Y" before "d", with the new marker between them.
TEST(SessionPaste, ParagraphsReplaceTheSelection) {
  Session session(testing::runs_document());
  session.select_in(std::nullopt, 1, 3, Bias::After);
  ASSERT_TRUE(session.paste("X\n\nY"));
  EXPECT_EQ(rendered(session), "aX\n\nYd\n\nef");
  EXPECT_FALSE(session.selection.has_value());
}

TEST(SessionPaste, UndoRemovesAWholeMultiParagraphPaste) {
  Session session(testing::runs_document());
  // The caret stands between "e" and "f". The typed "!" is a step before the paste, so a single
  // undo must take all the pasted lines and markers but leave the "!".
  session.set_cursor(id(5), 1);
  ASSERT_TRUE(session.insert("!"));
  ASSERT_TRUE(session.paste("one\ntwo\n\nthree"));
  EXPECT_EQ(rendered(session), "abcd\n\ne!one\ntwo\n\nthreef");
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(rendered(session), "abcd\n\ne!f");
}

// Breaks are refused for plain text and for fragments alike, with the same message. The refusal
// comes before a step begins: no kind is taken, and the document and the caret stay as they were.
TEST(SessionPaste, NothingWithBreaksGoesIntoATake) {
  Session session(testing::alt_document());
  session.set_cursor(id(8), 1);
  const Result<void> lines = session.paste("a\nb");
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message(),
            "A paragraph break goes outside a variant, not inside an alternative");

  fragment::Fragment marked;
  marked.nodes = {Node::text(id(20), "p"), Node::marker(id(21), MarkerKind::para()),
                  Node::text(id(22), "q")};
  const Result<void> pasted = session.paste_fragment(marked);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().message(), lines.error().message());

  EXPECT_EQ(shape(session.document.root), R"(("ab" {("xy")|"zw"} " end"))");
  EXPECT_TRUE(session.taken.empty());
  EXPECT_EQ(session.caret, (Cursor{id(8), 1}));

  // Runs alone go in.
  fragment::Fragment plain;
  plain.nodes = {Node::text(id(20), "pq")};
  ASSERT_TRUE(session.paste_fragment(plain));
  EXPECT_EQ(rendered(session), "abxpqy end");
  // The caret is still inside the choice point after the paste, so the runs went into the take and
  // not beside it.
  EXPECT_EQ(session.alts_of_cursor(), (std::vector<Ulid>{id(6)}));
}

TEST(SessionPaste, ACopiedFragmentPastesWithFreshIdsEachTime) {
  Session session(second_take_document());
  // Offsets 1 to 5 of "abzw end" cut both outer runs. The copy holds "b", the whole choice point
  // showing "zw", and " ", which makes three nodes.
  session.select_in(std::nullopt, 1, 5, Bias::After);
  const std::optional<fragment::Fragment> copied = session.selected_fragment();
  ASSERT_TRUE(copied.has_value());
  ASSERT_EQ(copied->nodes.size(), 3u);

  // Offset 4 is the end of " end". Each paste leaves the caret behind what it added, so the second
  // "bzw " follows the first.
  session.set_cursor(id(10), 4);
  ASSERT_TRUE(session.paste_fragment(*copied));
  ASSERT_TRUE(session.paste_fragment(*copied));
  EXPECT_EQ(rendered(session), "abzw endbzw bzw ");
  EXPECT_EQ(session.cursor_offset(), session.render_map().len);
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"paste", "paste"}));
  expect_step_closed(session);

  // Three choice points now, each showing its second take, none sharing an id.
  const auto& alts = session.render_map().alts;
  ASSERT_EQ(alts.size(), 3u);
  EXPECT_NE(alts[1].alt, alts[0].alt);
  EXPECT_NE(alts[2].alt, alts[1].alt);
  for (const cursor::RenderAlt& alt : alts) {
    const node::Node* found = tree::find_node(session.document.root, alt.alt);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->children().size(), 2u);
    // The copy must carry which take was shown, and the paste must translate it to the new ids. An
    // entry still naming the old take would match no child of the new choice point.
    EXPECT_EQ(session.document.configuration.at(alt.alt), found->children()[1].id());
  }
}

TEST(SessionPaste, AFragmentWithoutCaretOrSelectionGoesToTheStart) {
  Session session(testing::runs_document());
  // With neither caret nor selection there is no place to paste at, so the fragment goes in at
  // offset 0. The caret ends behind the pasted marker, at the start of "ab".
  session.caret.reset();
  fragment::Fragment marked;
  marked.nodes = {Node::text(id(20), "p"), Node::marker(id(21), MarkerKind::para())};
  ASSERT_TRUE(session.paste_fragment(marked));
  EXPECT_EQ(rendered(session), "p\n\nabcd\n\nef");
  EXPECT_EQ(session.caret, (Cursor{id(2), 0}));
}

TEST(SessionPaste, AFragmentReplacesTheSelection) {
  Session session(testing::runs_document());
  // Offsets 1 to 7 run from behind "a" to behind "e", across the paragraph marker, which counts
  // for two offsets. Deleting them joins the paragraphs to "af" before "PQ" goes in.
  session.select_in(std::nullopt, 1, 7, Bias::After);
  fragment::Fragment plain;
  plain.nodes = {Node::text(id(20), "PQ")};
  ASSERT_TRUE(session.paste_fragment(plain));
  EXPECT_EQ(rendered(session), "aPQf");
  EXPECT_FALSE(session.selection.has_value());
  EXPECT_FALSE(session.selection_alts.has_value());
}

// An empty fragment counts as success, yet it must not leave a paste step behind.
TEST(SessionPaste, AnEmptyFragmentTakesNoStep) {
  Session session(testing::runs_document());
  ASSERT_TRUE(session.paste_fragment(fragment::Fragment{}));
  EXPECT_TRUE(session.taken.empty());
}

TEST(SessionPaste, AFailedPasteStillEndsItsStep) {
  Session session(testing::runs_document());
  // No run has this id, so the paste fails after its step has begun. The step stays in the list
  // although the text is unchanged, and it must be closed all the same.
  session.set_cursor(id(77), 0);
  fragment::Fragment plain;
  plain.nodes = {Node::text(id(20), "pq")};
  const Result<void> pasted = session.paste_fragment(plain);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"paste"}));
  expect_step_closed(session);
  EXPECT_EQ(rendered(session), "abcd\n\nef");
}

// The selection is deleted, then the engine refuses the fragment as too deep for the place. The
// caret's run no longer reaches the caret's offset: it goes to its former flat offset, clamped,
// and the keys work on the text that is there.
TEST(SessionPaste, AFragmentRefusedAfterTheSelectionWentLeavesACaretThatWorks) {
  Session session(document::Document{Node::seq(id(1), {Node::text(id(2), "hello world")}), {}, {}});
  session.select_in(std::nullopt, 3, 8, Bias::After);
  ASSERT_EQ(session.caret, (Cursor{id(2), 8}));
  Node deep = Node::text(id(1000), "deep");
  // The run is the first level and the loop adds kMaxDepth - 1 sequences around it. The fragment
  // has kMaxDepth levels of its own, so placing it under the root goes one too deep.
  for (std::size_t i = 1; i < collaboration::kMaxDepth; ++i) {
    deep = Node::seq(id(1000 + i), {std::move(deep)});
  }
  fragment::Fragment too_deep;
  too_deep.nodes.push_back(std::move(deep));

  const Result<void> pasted = session.paste_fragment(too_deep);
  ASSERT_FALSE(pasted);
  EXPECT_TRUE(pasted.error().is<SessionError::Collaboration>());
  expect_step_closed(session);
  // The deletion is kept although the paste failed, so the session's document must be read again
  // from the peer. Otherwise it would still show "hello world".
  auto projected = session.peer.document();
  ASSERT_TRUE(projected);
  EXPECT_EQ(session.document.root, projected->root);
  EXPECT_EQ(rendered(session), "helrld");
  // The caret was at 8, but "helrld" has only six characters, so it is clamped to 6.
  EXPECT_EQ(session.caret, (Cursor{id(2), 6}));

  const Result<bool> backspaced = session.backspace(1);
  // The result tells whether the call succeeded, and the value inside it whether anything was
  // deleted. Both are checked, since a caret out of range could give a success that does nothing.
  ASSERT_TRUE(backspaced);
  EXPECT_TRUE(*backspaced);
  ASSERT_TRUE(session.insert("x"));
  EXPECT_EQ(rendered(session), "helrlx");
}

}  // namespace session_paste_test
}  // namespace quenna::session
