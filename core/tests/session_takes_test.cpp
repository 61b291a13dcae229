// Takes in the session: forks of a word or a selection, the takes of a choice point added,
// labelled, deleted and shown, cycling through them, collapsing, naming and leaving a choice
// point, and the innermost choice point at an offset.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/editor_ops.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/session/structure.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "core/tree.hpp"

namespace quenna::session {
namespace session_takes_test {

using cursor::Bias;
using cursor::Cursor;
using node::Node;
using testing::id;
using testing::rendered;
using testing::shape;
using testing::taken_kinds;

// The run sits alone at the start of the document, so an offset in run 2 is also the flat offset
// in the rendered text. An empty text is allowed and gives an empty run, which the fork case
// without a word relies on.
document::Document one_run_document(std::string_view text) {
  return document::Document{Node::seq(id(1), {Node::text(id(2), text)}), {}, {}};
}

// "ab" (2), choice point 6 with takes "xyz" (7), "w" (8) and "uv" (9), then " end" (10): the
// takes differ in length so that cycling has to clamp.
document::Document three_takes_document() {
  // The configuration is left empty, so the first take shows and the text reads "abxyz end". A
  // test that wants another take sets the entry for choice point 6 before it builds the session.
  return document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::alt(id(6), {Node::text(id(7), "xyz"), Node::text(id(8), "w"),
                                          Node::text(id(9), "uv")}),
                        Node::text(id(10), " end")}),
      {},
      {}};
}

// "ab" (2), then choice point 6 with takes "xy" (8, in sequence 7) and "zw" (9), ending the
// document.
document::Document alt_ending_document() {
  // The rendered text is "abxy", so the end of take 7 is also the end of the document and there is
  // no run after the choice point for a caret to step into.
  return document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::alt(id(6), {Node::seq(id(7), {Node::text(id(8), "xy")}),
                                          Node::text(id(9), "zw")})}),
      {},
      {}};
}

// Fails the test but still returns something usable when the node is missing or is not a choice
// point, so the checks after it can run. The result refers into the session's own tree, so look it
// up again after each edit instead of keeping it.
const node::Alt& alt_of(const Session& session, std::uint64_t n) {
  const node::Node* found = tree::find_node(session.document.root, id(n));
  if (!found || !found->is<node::Alt>()) {
    ADD_FAILURE() << "no choice point " << n;
    // Static, because the function returns a reference and a local object would be gone by the
    // time the caller reads it.
    static const node::Alt none{};
    return none;
  }
  return *found->get_if<node::Alt>();
}

// A flag answered by the session; a failure counts as a test failure.
bool answered(const Result<bool>& result) {
  if (!result) {
    ADD_FAILURE() << result.error().message();
    return false;
  }
  return *result;
}

// The innermost choice point at the caret, as the session's own questions find it.
std::optional<editor_ops::InnermostAlt> alt_at_caret(const Session& session) {
  // The caret's run is passed along with the offset because an offset at the edge of a take
  // belongs to two runs. After a fork the caret sits exactly on such an edge, so the offset alone
  // would not say which side is meant.
  return editor_ops::find_innermost_alt_in_text(
      session.document.root, session.document.configuration, session.cursor_offset(),
      session.caret ? std::optional<Ulid>(session.caret->node) : std::nullopt);
}

// Each case places a caret or a selection and then forks. A refused fork must leave the document,
// the caret and the step list as they were. A successful one must keep the rendered text, clear
// the selection and be undone by a single undo.
TEST(SessionTakes, ForkCases) {
  struct Case {
    std::string name;
    document::Document document;
    // Runs on the fresh session before the snapshots are taken, so the checks compare against the
    // state after placing.
    std::function<void(Session&)> place;
    std::string error;      // empty: the fork succeeds
    std::string forked;     // the text the new choice point shows
    std::size_t caret = 0;  // the caret's flat offset afterwards
  };
  // Word cases give only a caret and let the fork find the word. In "say don't go" offset 6 lies
  // between "o" and "n", and the word found is 4-9, apostrophe included, so the caret ends at 9.
  // In "a  b" offset 2 lies between the two spaces and touches no word. A selection of 2-2 counts
  // as nothing to fork, even though it lies inside "word".
  const std::vector<Case> cases{
      {"apostrophe word", one_run_document("say don't go"),
       [](Session& s) { s.goto_biased(6, Bias::After); }, "", "don't", 9},
      {"word just before the caret", one_run_document("one two"),
       [](Session& s) { s.goto_biased(3, Bias::After); }, "", "one", 3},
      {"selection in one run", one_run_document("one two"),
       [](Session& s) { s.select_in(std::nullopt, 1, 5, Bias::After); }, "", "ne t", 5},
      {"two paragraphs", testing::runs_document(),
       [](Session& s) { s.select_in(std::nullopt, 1, 7, Bias::After); }, "", "bcd\n\ne", 7},
      {"no word", one_run_document(""), [](Session&) {},
       "Nothing to fork: no selection and no word at the cursor", "", 0},
      {"only spaces", one_run_document("a  b"), [](Session& s) { s.goto_biased(2, Bias::After); },
       "Nothing to fork: no selection and no word at the cursor", "", 0},
      {"empty selection", one_run_document("word"),
       [](Session& s) { s.select_in(std::nullopt, 2, 2, Bias::After); },
       "Nothing to fork: no selection and no word at the cursor", "", 0},
      {"selection leaving a take", testing::alt_document(),
       [](Session& s) { s.select_in(std::nullopt, 3, 6, Bias::After); },
       "Cannot fork: the selection crosses an alternative's boundary", "", 0},
      {"selection over a marker only", testing::markers_document(),
       [](Session& s) { s.select_in(std::nullopt, 3, 8, Bias::After); },
       "Cannot fork: No text in selection range", "", 0},
      {"caret in a hidden take", testing::alt_document(),
       [](Session& s) { s.set_cursor(id(9), 1); },
       "Nothing to fork: no selection and no word at the cursor", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(c.document);
    c.place(session);
    // Text, tree and caret are copied before the fork. The text is compared after a success, the
    // caret after a refusal, and the tree after a refusal or after the undo.
    const std::string before = rendered(session);
    const node::Node root = session.document.root;
    const std::optional<Cursor> caret = session.caret;

    auto forked = session.fork();
    if (!c.error.empty()) {
      ASSERT_FALSE(forked);
      EXPECT_EQ(forked.error().message(), c.error);
      // The message prefix also tells the error type: refusals that begin with "Cannot fork" come
      // from the editor operation, the others mean that no selection or word was found.
      if (c.error.starts_with("Cannot fork")) {
        EXPECT_TRUE(forked.error().is<SessionError::EditorOp>());
      } else {
        EXPECT_TRUE(forked.error().is<SessionError::NothingToFork>());
      }
      EXPECT_EQ(session.document.root, root);
      EXPECT_EQ(session.caret, caret);
      EXPECT_TRUE(session.taken.empty());
      // A refused case ends here, because the checks below need a new choice point.
      continue;
    }
    ASSERT_TRUE(forked) << forked.error().message();
    // Forking changes the structure and not what is shown, since the new choice point shows the
    // same text that was forked.
    EXPECT_EQ(rendered(session), before);
    EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"fork"}));
    EXPECT_FALSE(session.selection.has_value());
    EXPECT_EQ(session.cursor_offset(), c.caret);
    // The caret ends the forked text inside the new choice point's shown take.
    const std::optional<editor_ops::InnermostAlt> alt = alt_at_caret(session);
    ASSERT_TRUE(alt.has_value());
    // Two takes, because the forked text becomes one and the fork adds a second beside it.
    EXPECT_EQ(alt->takes.size(), 2u);
    // Asks the session for the choice points around the caret as a second route to the answer. It
    // must include the one found by offset.
    const std::vector<Ulid> enclosing = session.alts_of_cursor();
    EXPECT_NE(std::find(enclosing.begin(), enclosing.end(), alt->alt), enclosing.end());
    // The extent is the choice point's range in the rendered text. For "one two" with 1-5 selected
    // it is 1-5, so the caret must be at 5 and the text cut out must be "ne t".
    const structure::Extent extent = structure::extent_of(session.render_map().spans, alt->alt);
    EXPECT_EQ(extent.end, c.caret);
    EXPECT_EQ(rendered(session).substr(extent.start, extent.end - extent.start), c.forked);
    // One undo puts the text back as it was.
    EXPECT_TRUE(session.undo());
    EXPECT_EQ(session.document.root, root);
  }
}

// Checks how a flat selection is turned into runs and offsets within them, without making the
// fork. Low and high are flat offsets in the rendered text, while start and end count from the
// beginning of the first and last run.
TEST(SessionTakes, ForkPlanReadsTheSelectionUnderItsConfiguration) {
  Session session(testing::alt_document());
  // Under its own configuration the second take ("zw") shows at 2-4.
  const Configuration second{{id(6), id(9)}};
  // The session itself shows the first take, but the selection carries a configuration that shows
  // the second, where the text reads "abzw end". Flat 2-3 is then "z" in run 9, so start is 2 - 2
  // = 0 and end is 3 - 2 = 1. Read under the session's own configuration the same range would fall
  // on "x" in run 8.
  session.select_in(second, 2, 3, Bias::After);
  auto plan = session.fork_plan();
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->configuration, std::optional<Configuration>(second));
  EXPECT_EQ(plan->first, id(9));
  EXPECT_EQ(plan->last, id(9));
  EXPECT_EQ(plan->low, 2u);
  EXPECT_EQ(plan->high, 3u);
  EXPECT_EQ(plan->start, 0u);
  EXPECT_EQ(plan->end, 1u);
  EXPECT_TRUE(plan->single);

  // Across runs of one sequence: "b" of run 2 to "c" of run 3.
  Session runs(testing::runs_document());
  // Run 2 covers flat 0-2 and run 3 begins at 2. Start is therefore 1 in run 2 and end is 3 - 2 =
  // 1 in run 3, and the plan is not single because it touches two runs.
  runs.select_in(std::nullopt, 1, 3, Bias::After);
  plan = runs.fork_plan();
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->first, id(2));
  EXPECT_EQ(plan->last, id(3));
  EXPECT_EQ(plan->start, 1u);
  EXPECT_EQ(plan->end, 1u);
  EXPECT_FALSE(plan->single);
}

// Only the sign of the step counts: a negative step goes back one take, and zero or more goes
// forward one, wrapping at both ends. The caret keeps its flat offset where the new take is long
// enough and otherwise stops at that take's end.
TEST(SessionTakes, SwitchCycles) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> shown;  // the configured take; none: the first
    Cursor caret;
    std::int64_t step;
    std::uint64_t now_shown;
    std::size_t caret_at;  // flat offset afterwards
  };
  // Takes 7 "xyz" (2-5), 8 "w" (2-3), 9 "uv" (2-4).
  const std::vector<Case> cases{
      {"forward", std::nullopt, {id(7), 1}, 1, 8, 3},
      {"zero counts as forward", std::nullopt, {id(7), 1}, 0, 8, 3},
      {"a large step is one step", std::nullopt, {id(7), 1}, 5, 8, 3},
      {"forward from the last wraps", 9, {id(9), 1}, 1, 7, 3},
      {"backward from the first wraps", std::nullopt, {id(7), 0}, -3, 9, 2},
      {"backward", 9, {id(9), 2}, -1, 8, 3},
      {"caret kept inside the new take", std::nullopt, {id(7), 1}, -1, 9, 3},
      {"caret clamped to the new take's end", std::nullopt, {id(7), 3}, 1, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    document::Document document = three_takes_document();
    // Set before the session is built, so the session starts with this take shown and a caret in
    // it counts as visible.
    if (c.shown) document.configuration[id(6)] = id(*c.shown);
    Session session(document);
    session.set_cursor(c.caret.node, c.caret.offset);
    EXPECT_TRUE(answered(session.switch_by(c.step)));
    EXPECT_EQ(session.active_alternative(id(6)).value(), id(c.now_shown));
    EXPECT_EQ(session.cursor_offset(), c.caret_at);
    ASSERT_TRUE(session.caret.has_value());
    // The flat offset alone is not enough here. Offset 3 at the end of "w" is also the start of "
    // end", and offset 2 is also the end of "ab", so the node shows that the caret stayed in the
    // take.
    EXPECT_EQ(session.caret->node, id(c.now_shown));
    EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"switch"}));
  }
}

// Having no choice point around the caret is an answer of false and not an error. Both calls must
// then leave the tree and the configuration alone and record no step.
TEST(SessionTakes, SwitchAndCollapseOutsideEveryTakeDoNothing) {
  struct Case {
    std::string name;
    std::function<void(Session&)> place;
  };
  // The text is "abxy end" and the choice point covers 2-4, so offsets 1 and 6 lie clearly on
  // either side of it and not on an edge. In the last case the caret's node is inside the choice
  // point but in take 9, which is not shown.
  const std::vector<Case> cases{
      {"caret before the choice point", [](Session& s) { s.goto_biased(1, Bias::After); }},
      {"caret after it", [](Session& s) { s.goto_biased(6, Bias::After); }},
      {"caret in a take that is not shown", [](Session& s) { s.set_cursor(id(9), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(testing::alt_document());
    c.place(session);
    const document::Document before = session.document.clone();
    EXPECT_FALSE(answered(session.switch_by(1)));
    EXPECT_FALSE(answered(session.collapse()));
    EXPECT_EQ(session.document.root, before.root);
    EXPECT_EQ(session.document.configuration, before.configuration);
    EXPECT_TRUE(session.taken.empty());
  }
}

// Shows the third take first, so that keeping the first take by default would fail. The remaining
// take replaces the choice point, the text stays "abuv end" and the caret keeps flat offset 2 + 1
// = 3.
TEST(SessionTakes, CollapseKeepsTheShownTake) {
  document::Document document = three_takes_document();
  document.configuration[id(6)] = id(9);
  Session session(document);
  session.set_cursor(id(9), 1);
  EXPECT_TRUE(answered(session.collapse()));
  EXPECT_EQ(shape(session.document.root), R"(("ab" "uv" " end"))");
  EXPECT_EQ(session.cursor_offset(), 3u);
  EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"collapse"}));
  EXPECT_EQ(session.last_kind, kind::Kind(kind::StepAction::Collapse));
}

// The caret starts at 0, outside the choice point, so its final place shows whether the deletion
// moved it. Deleting the shown take moves it to 2, where the choice point begins, and deleting a
// hidden one leaves it at 0.
TEST(SessionTakes, DeletingTakes) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> shown;
    std::function<document::Document()> document;
    std::uint64_t deleted;
    std::string shape;  // empty: refused
    // Empty both for refused cases and where the choice point dissolves, as there is then no
    // active take to ask for.
    std::optional<std::uint64_t> now_shown;
    std::size_t caret_at = 0;
  };
  // When the last take is deleted while shown, the next one wraps round to the first. When one of
  // two goes, the other takes the choice point's place just as it is, so take 7 stays a nested
  // sequence, ("xy"), while take 9 stays a plain run.
  const std::vector<Case> cases{
      {"the shown take shows the next", std::nullopt, three_takes_document, 7,
       R"(("ab" {"w"|"uv"} " end"))", 8, 2},
      {"the shown last take shows the first", 9, three_takes_document, 9,
       R"(("ab" {"xyz"|"w"} " end"))", 7, 2},
      {"a take that is not shown", std::nullopt, three_takes_document, 8,
       R"(("ab" {"xyz"|"uv"} " end"))", 7, 0},
      {"one of two dissolves the choice point", std::nullopt, testing::alt_document, 9,
       R"(("ab" ("xy") " end"))", std::nullopt, 0},
      {"the shown one of two", std::nullopt, testing::alt_document, 7, R"(("ab" "zw" " end"))",
       std::nullopt, 2},
      {"the only take is refused", std::nullopt,
       [] {
         // A choice point with a single take. Deleting it would leave a choice point with nothing
         // to show, so the session refuses.
         return document::Document{Node::seq(id(1), {Node::text(id(2), "ab"),
                                                     Node::alt(id(6), {Node::text(id(7), "x")})}),
                                   {},
                                   {}};
       },
       7, "", std::nullopt},
      {"a node that is no take is refused", std::nullopt, three_takes_document, 10, "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    document::Document document = c.document();
    if (c.shown) document.configuration[id(6)] = id(*c.shown);
    Session session(document);
    session.goto_biased(0, Bias::After);
    const node::Node root = session.document.root;
    auto deleted = session.delete_alternative(id(6), id(c.deleted));
    // An empty shape marks a refusal. The error names the choice point and not the take, and it is
    // the same for an only take and for a node that is no take of it.
    if (c.shape.empty()) {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error().message(),
                fmt::format("No alt {} with alternatives to change", id(6)));
      EXPECT_TRUE(deleted.error().is<SessionError::NoAlternatives>());
      EXPECT_EQ(session.document.root, root);
      EXPECT_TRUE(session.taken.empty());
      continue;
    }
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_EQ(shape(session.document.root), c.shape);
    if (c.now_shown) {
      EXPECT_EQ(session.active_alternative(id(6)).value(), id(*c.now_shown));
    }
    EXPECT_EQ(session.cursor_offset(), c.caret_at);
    EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"take-deleted"}));
    // One undo must restore the whole tree, including a choice point that was dissolved.
    EXPECT_TRUE(session.undo());
    EXPECT_EQ(session.document.root, root);
  }
}

// Here the caret is inside the take that goes. {7, 2} is flat 4, and clamping it to "w" would give
// {8, 1}, but a deletion goes to the start of the next take instead, unlike a switch.
TEST(SessionTakes, DeletingTheShownTakePutsTheCaretAtTheStartOfTheNext) {
  Session session(three_takes_document());
  session.set_cursor(id(7), 2);
  ASSERT_TRUE(session.delete_alternative(id(6), id(7)));
  EXPECT_EQ(session.caret, (Cursor{id(8), 0}));
}

// The new take is a copy of the shown one, appended after the others and shown at once. Selecting
// its text means that the range 2-4 covers the copied "xy", with the caret at its end.
TEST(SessionTakes, AddedTakeShowsWithItsTextSelected) {
  Session session(testing::alt_document());
  session.set_cursor(id(8), 1);
  ASSERT_TRUE(session.add_alternative(id(6)));
  const node::Alt& alt = alt_of(session, 6);
  ASSERT_EQ(alt.children.size(), 3u);
  // The id of the added take is made by the session, so it is read from the tree. It is the last
  // child because new takes are appended.
  const Ulid added = alt.children.back().id();
  EXPECT_EQ(session.active_alternative(id(6)).value(), added);
  EXPECT_EQ(shape(session.document.root), R"(("ab" {("xy")|"zw"|("xy")} " end"))");
  EXPECT_EQ(session.selection, (Selection{2, 4}));
  EXPECT_EQ(session.selected_text(), "xy");
  EXPECT_EQ(session.cursor_offset(), 4u);
  EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"take-added"}));
  // Its caret placement closed the step.
  EXPECT_FALSE(session.last_kind.has_value());

  // Node 99 does not exist and node 2 is a text run. Both are refused in the same way, and the
  // step list checked after the loop shows that neither attempt was recorded.
  for (const std::uint64_t missing : {99u, 2u}) {
    auto refused = session.add_alternative(id(missing));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<SessionError::NoAlternatives>());
  }
  EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"take-added"}));
}

// An empty string and no value at all both remove a label, and an empty string removes a name.
// Labels are read by the take's position, so take 7 is label 0 and take 9 is label 1. Neither
// change moves the caret.
TEST(SessionTakes, LabelsAndNamesSetAndRemoved) {
  Session session(testing::alt_document());
  session.set_cursor(id(8), 1);
  ASSERT_TRUE(session.label_alternative(id(6), id(9), "second"));
  ASSERT_TRUE(session.name_alt(id(6), "opening"));
  EXPECT_EQ(alt_of(session, 6).label(1), std::optional<std::string_view>("second"));
  EXPECT_EQ(alt_of(session, 6).name, std::optional<std::string>("opening"));
  EXPECT_EQ(session.caret, (Cursor{id(8), 1}));
  EXPECT_EQ(session.last_kind, kind::Kind(kind::StepAction::AltNamed));

  // Removing is a step of its own under the same kind as setting, which is why the six successful
  // calls in this test give six entries in the step list.
  ASSERT_TRUE(session.label_alternative(id(6), id(9), std::string()));
  ASSERT_TRUE(session.name_alt(id(6), std::string()));
  EXPECT_EQ(alt_of(session, 6).label(1), std::nullopt);
  EXPECT_EQ(alt_of(session, 6).name, std::nullopt);
  ASSERT_TRUE(session.label_alternative(id(6), id(7), "first"));
  ASSERT_TRUE(session.label_alternative(id(6), id(7), std::nullopt));
  EXPECT_EQ(alt_of(session, 6).label(0), std::nullopt);
  EXPECT_EQ(taken_kinds(session),
            (std::vector<std::string>{"take-labelled", "alt-named", "take-labelled", "alt-named",
                                      "take-labelled", "take-labelled"}));

  // The refusals below cover a node that is no take of the choice point (10) and a node that is no
  // choice point (2). The count must not grow, as a refused call records nothing.
  const std::size_t steps = session.taken.size();
  EXPECT_TRUE(
      session.label_alternative(id(6), id(10), "x").error().is<SessionError::NoAlternatives>());
  EXPECT_TRUE(
      session.label_alternative(id(2), id(9), "x").error().is<SessionError::NoAlternatives>());
  EXPECT_TRUE(session.name_alt(id(2), "x").error().is<SessionError::NoAlternatives>());
  EXPECT_EQ(session.taken.size(), steps);
}

// Unlike a switch by step, this names the take directly, so the ids are checked first and each
// kind of mismatch has its own message.
TEST(SessionTakes, SelectAlternativeChecksAndKeepsTheOffset) {
  Session session(testing::alt_document());
  session.set_cursor(id(8), 1);
  struct Refusal {
    std::uint64_t alt;
    std::uint64_t take;
    std::string message;
  };
  // In the last case node 8 does lie inside choice point 6, but within take 7. Only a direct child
  // counts as a take.
  const std::vector<Refusal> refusals{
      {99, 9, fmt::format("Alt not found: {}", id(99))},
      {7, 8, fmt::format("Node {} is not an Alt", id(7))},
      {6, 8, fmt::format("Child {} not found in Alt {}", id(8), id(6))},
  };
  for (const Refusal& r : refusals) {
    auto refused = session.select_alternative(id(r.alt), id(r.take));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), r.message);
    EXPECT_TRUE(refused.error().is<SessionError::Select>());
  }
  EXPECT_TRUE(session.taken.empty());

  ASSERT_TRUE(session.select_alternative(id(6), id(9)));
  EXPECT_EQ(session.active_alternative(id(6)).value(), id(9));
  // The caret was at {8, 1}, flat 3. Take 9 starts at flat 2 as well, so the same flat offset
  // becomes {9, 1}.
  EXPECT_EQ(session.caret, (Cursor{id(9), 1}));
  EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"switch"}));
}

// The answer comes from the configuration when it names an existing take and from the first take
// otherwise. An id that is missing or is no choice point gives an error instead of a default.
TEST(SessionTakes, ActiveAlternative) {
  Session session(testing::alt_document());
  EXPECT_EQ(session.active_alternative(id(6)).value(), id(7));
  ASSERT_TRUE(session.select_alternative(id(6), id(9)));
  EXPECT_EQ(session.active_alternative(id(6)).value(), id(9));
  // A configured take that was deleted elsewhere gives way to the first.
  session.document.configuration[id(6)] = id(99);
  EXPECT_EQ(session.active_alternative(id(6)).value(), id(7));
  for (const std::uint64_t n : {99u, 2u}) {
    EXPECT_EQ(session.active_alternative(id(n)).error().message(),
              fmt::format("No alt {} with alternatives to change", id(n)));
  }
}

// Leaving puts the caret after the choice point. If text follows, that is only a caret move and no
// step is recorded. If nothing follows, a run has to be added, and that is recorded.
TEST(SessionTakes, LeavingAChoicePoint) {
  // Text follows: the caret steps over and nothing changes.
  Session session(testing::alt_document());
  session.set_cursor(id(8), 1);
  // Sets a selection and the opposite bias first, so the checks below show that leaving clears the
  // one and changes the other.
  session.select_in(std::nullopt, 3, 4, Bias::Before);
  const node::Node root = session.document.root;
  EXPECT_TRUE(session.leave_alt());
  // Flat offset 4 is both the end of "xy" and the start of " end". The caret must name run 10, and
  // with bias After, or it would still count as inside the take.
  EXPECT_EQ(session.caret, (Cursor{id(10), 0}));
  EXPECT_EQ(session.bias, Bias::After);
  EXPECT_FALSE(session.selection.has_value());
  EXPECT_FALSE(session.selection_alts.has_value());
  EXPECT_EQ(session.document.root, root);
  EXPECT_TRUE(session.taken.empty());
  // Out of it now: nothing more to leave.
  EXPECT_FALSE(session.leave_alt());

  // The choice point ends the document: an empty run is added after it.
  Session ending(alt_ending_document());
  ending.set_cursor(id(8), 2);
  EXPECT_TRUE(ending.leave_alt());
  EXPECT_EQ(shape(ending.document.root), R"(("ab" {("xy")|"zw"} ""))");
  ASSERT_TRUE(ending.caret.has_value());
  EXPECT_EQ(ending.caret->offset, 0u);
  // The flat offset is 4 before and after leaving, and the new run is empty, so only the caret's
  // node tells that it is out of the choice point.
  EXPECT_TRUE(ending.alts_of_cursor().empty());
  EXPECT_EQ(ending.cursor_offset(), 4u);
  EXPECT_EQ(taken_kinds(ending), (std::vector<std::string>{"escape"}));
  EXPECT_FALSE(ending.last_kind.has_value());
  // Typing now writes after the choice point.
  ASSERT_TRUE(ending.insert("!"));
  EXPECT_EQ(rendered(ending), "abxy!");

  Session outside(testing::alt_document());
  outside.goto_biased(6, Bias::After);
  EXPECT_FALSE(outside.leave_alt());
}

// Without a preferred run, both edges of the take, 2 and 4 in "abxy end", count as inside the
// choice point. A preferred run that touches the edge from outside, 2 or 10, makes the answer
// none.
TEST(SessionTakes, InnermostAltAtAnOffset) {
  const document::Document document = testing::alt_document();
  const Configuration second{{id(6), id(9)}};
  struct Case {
    std::string name;
    const Configuration* configuration;
    std::size_t p;
    std::optional<std::uint64_t> preferred;
    std::optional<std::uint64_t> alt;
    // Counted from one: 1 is the first take and 2 the second.
    std::size_t shown = 1;
  };
  const std::vector<Case> cases{
      {"in the plain text before", &document.configuration, 1, std::nullopt, std::nullopt},
      {"at the take's start", &document.configuration, 2, std::nullopt, 6},
      {"at the take's start, the run before preferred", &document.configuration, 2, 2,
       std::nullopt},
      {"at the take's end", &document.configuration, 4, std::nullopt, 6},
      {"at the take's end, the run after preferred", &document.configuration, 4, 10, std::nullopt},
      {"inside the second take", &second, 3, std::nullopt, 6, 2},
      {"at offset 0", &document.configuration, 0, std::nullopt, std::nullopt},
      {"past the end", &document.configuration, 20, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = editor_ops::find_innermost_alt_in_text(
        document.root, *c.configuration, c.p,
        c.preferred ? std::optional<Ulid>(id(*c.preferred)) : std::nullopt);
    ASSERT_EQ(found.has_value(), c.alt.has_value());
    // The lookup correctly found nothing, so there are no takes to check.
    if (!found) continue;
    EXPECT_EQ(found->alt, id(*c.alt));
    // All takes are listed in order, whichever one the configuration shows.
    EXPECT_EQ(found->takes, (std::vector<Ulid>{id(7), id(9)}));
    EXPECT_EQ(found->shown, c.shown);
  }
}

// Both choice points touch offset 2, so the preferred run has to decide between them.
TEST(SessionTakes, InnermostAltBetweenTwoChoicePoints) {
  // Choice point 20 showing "ab" (21) right before choice point 22 showing "cd" (23).
  const Node root = Node::seq(id(1), {Node::alt(id(20), {Node::text(id(21), "ab")}),
                                      Node::alt(id(22), {Node::text(id(23), "cd")})});
  struct Case {
    std::size_t p;
    std::optional<std::uint64_t> preferred;
    std::uint64_t alt;
  };
  // At the boundary the run ending there wins unless the caret's run says otherwise.
  const std::vector<Case> cases{
      {2, std::nullopt, 20}, {2, 21, 20}, {2, 23, 22}, {3, std::nullopt, 22}, {1, 23, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    const auto found = editor_ops::find_innermost_alt_in_text(
        root, {}, c.p, c.preferred ? std::optional<Ulid>(id(*c.preferred)) : std::nullopt);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->alt, id(c.alt));
  }
}

TEST(SessionTakes, AltsInTreeOrderAndNodeExtents) {
  // The rendered text is "acde": "a" from the nested choice point 7 at 0-1, "cd" at 1-3 and "e" at
  // 3-4. Take 9 is not shown, since 5 shows its first take.
  const Node root = Node::seq(
      id(1), {Node::alt(id(5), {Node::seq(id(6), {Node::alt(id(7), {Node::text(id(8), "a")})}),
                                Node::text(id(9), "b")}),
              Node::text(id(2), "cd"), Node::alt(id(3), {Node::text(id(4), "e")})});
  // An outer choice point comes before the ones nested in it, and those come before its later
  // siblings.
  EXPECT_EQ(alts(root), (std::vector<Ulid>{id(5), id(7), id(3)}));

  const cursor::RenderMap map = cursor::RenderMap::build(root, {});
  // Choice point 5 has no text of its own, so its extent comes from run 8, two levels further
  // down.
  EXPECT_EQ(structure::extent_of(map.spans, id(5)), (structure::Extent{0, 1}));
  EXPECT_EQ(structure::extent_of(map.spans, id(1)), (structure::Extent{0, 4}));
  // Choice point 3 covers 3-4, and the value expected here is 3, where it starts.
  EXPECT_EQ(structure::node_extent(map.spans, id(3)), 3u);
  // Not shown, or not there: 0..0.
  EXPECT_EQ(structure::extent_of(map.spans, id(9)), (structure::Extent{0, 0}));
  EXPECT_EQ(structure::node_extent(map.spans, id(99)), 0u);
}

}  // namespace session_takes_test
}  // namespace quenna::session
