// The session's construction, the resolution of flat offsets and the caret's flat offset.

#include "core/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/file.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::session {
namespace session_test {

using cursor::Bias;
using cursor::Cursor;
using cursor::RenderMap;
using node::Node;
using testing::id;

// Builds the map under the document's own configuration. Callers pass temporaries, so the returned
// map is used after its document is gone and must not depend on it.
RenderMap map_of(const document::Document& document) {
  return RenderMap::build(document.root, document.configuration);
}

TEST(SessionResolve, TheRuleAtBoundariesMarkersAndPastTheEnd) {
  // One call and its answer: a flat offset, the side to prefer at a boundary, and whether an
  // offset past the end is pulled back to it. An expected nullopt means the offset resolves to no
  // caret.
  struct Case {
    std::size_t p;
    Bias bias;
    bool clamp;
    std::optional<Cursor> expected;
  };
  const RenderMap map = map_of(testing::runs_document());
  // The flat layout is run 2 at 0 to 2, run 3 at 2 to 4, the marker's two characters at 4 to 6 and
  // run 5 at 6 to 8. Offset 2 is the only place where two runs touch, so it is the only boundary
  // where the bias changes the answer; the other difference is inside the marker, at 5.
  const std::vector<Case> cases = {
      {1, Bias::Before, true, Cursor{id(2), 1}},  // strictly inside a run
      {1, Bias::After, true, Cursor{id(2), 1}},
      {2, Bias::Before, true, Cursor{id(2), 2}},  // between two runs
      {2, Bias::After, true, Cursor{id(3), 0}},
      {4, Bias::Before, true, Cursor{id(3), 2}},  // where the marker starts: a run ends there
      {4, Bias::After, true, Cursor{id(3), 2}},
      {5, Bias::Before, true, Cursor{id(3), 2}},  // inside the marker: the run before it
      {5, Bias::After, true, Cursor{id(5), 0}},   // ... or the run after it
      {6, Bias::Before, true, Cursor{id(5), 0}},  // where the marker ends: a run starts there
      {6, Bias::After, true, Cursor{id(5), 0}},
      {8, Bias::Before, true, Cursor{id(5), 2}},  // the end
      {8, Bias::After, true, Cursor{id(5), 2}},
      {9, Bias::After, true, Cursor{id(5), 2}},  // past the end, clamped
      {9, Bias::Before, false, std::nullopt},    // past the end, unclamped
      {8, Bias::After, false, Cursor{id(5), 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "p " << c.p << (c.bias == Bias::Before ? " before" : " after")
                 << (c.clamp ? " clamped" : ""));
    EXPECT_EQ(resolve(map, c.p, c.bias, c.clamp), c.expected);
  }
}

TEST(SessionResolve, NothingOnTheBiasedSideFallsToTheUnbiasedLookup) {
  // A marker first: before offset 0 there is no run, so Before takes the run after it.
  const RenderMap leading = map_of(document::Document{
      Node::seq(id(1), {Node::marker(id(4), node::MarkerKind::para()), Node::text(id(2), "x")}),
      {},
      {}});
  // The marker takes offsets 0 to 2, so "x" starts at 2. Nothing ends at or before 0 or 1, and the
  // caret goes forward to the start of "x" in spite of the bias.
  EXPECT_EQ(resolve(leading, 0, Bias::Before), (Cursor{id(2), 0}));
  EXPECT_EQ(resolve(leading, 1, Bias::Before), (Cursor{id(2), 0}));
  // A marker last: after the end there is no run, so After takes the run before it.
  const RenderMap trailing = map_of(document::Document{
      Node::seq(id(1), {Node::text(id(2), "x"), Node::marker(id(4), node::MarkerKind::para())}),
      {},
      {}});
  // "x" covers 0 to 1 and the marker 1 to 3, so no run starts at or after 2. Both offsets fall
  // back to the end of "x".
  EXPECT_EQ(resolve(trailing, 3, Bias::After), (Cursor{id(2), 1}));
  EXPECT_EQ(resolve(trailing, 2, Bias::After), (Cursor{id(2), 1}));
  // No run at all.
  const RenderMap bare = map_of(document::Document{
      Node::seq(id(1), {Node::marker(id(4), node::MarkerKind::para())}), {}, {}});
  // With only a marker the unbiased lookup has no run to offer either, so an offset within the
  // map's length can still resolve to nothing. Callers have to handle that even when they clamp.
  EXPECT_EQ(resolve(bare, 0, Bias::After), std::nullopt);
  EXPECT_EQ(resolve(bare, 1, Bias::Before), std::nullopt);
}

// The resolution rule step by step, as a plain reading of it.
std::optional<Cursor> rule_oracle(const RenderMap& map, std::size_t p, Bias bias, bool clamp) {
  // Clamping comes before the range check, so a clamped 9 in a map of length 8 is treated as 8 and
  // goes through the boundary rules like any other offset.
  if (clamp) p = std::min(p, map.len);
  // Unclamped, an offset past the end stands nowhere, whatever a run before it offers.
  if (p > map.len) return std::nullopt;
  const cursor::Entries<cursor::RenderSpan>& spans = map.spans;
  // A cursor is local to its node, so each branch has to turn a flat position into an offset
  // within the span's node before calling this.
  auto at = [](const cursor::RenderSpan& s, std::size_t local) { return Cursor{s.node, local}; };
  for (const auto& s : spans) {
    // Both comparisons are strict, which leaves the edges to the bias rules below. For p = 3 in
    // run 3, whose span is 2 to 4 and begins at node offset 0, the local offset is 0 + 3 - 2 = 1.
    if (s.start < p && p < s.end) return at(s, s.node_start + p - s.start);
  }
  const cursor::RenderSpan* ending = nullptr;
  const cursor::RenderSpan* starting = nullptr;
  // The scan keeps the last span that ends at p and the first that starts there. A zero-length
  // span at p has equal start and end, so it can be both at once; with several empty runs at one
  // offset, this choice decides which of them gets the caret.
  for (const auto& s : spans) {
    if (s.end == p) ending = &s;
    if (s.start == p && starting == nullptr) starting = &s;
  }
  // Before prefers a run ending at p, then one starting there, and only then an earlier run. That
  // order is why offset 6, at the end of the marker, gives the start of run 5 and not the end of
  // run 3.
  if (bias == Bias::Before) {
    if (ending != nullptr) return at(*ending, ending->node_end);
    if (starting != nullptr) return at(*starting, starting->node_start);
    // Walking backwards finds the nearest earlier run first. For p = 5, inside the marker, that is
    // run 3, which ends at 4.
    for (auto s = spans.rbegin(); s != spans.rend(); ++s) {
      if (s->end < p) return at(*s, s->node_end);
    }
  } else if (ending == nullptr || starting != nullptr) {
    if (starting != nullptr) return at(*starting, starting->node_start);
    // Reached when no run touches p, so the first span beyond it is the nearest one after. For p =
    // 5 that is run 5, starting at 6.
    for (const auto& s : spans) {
      if (s.start > p) return at(s, s.node_start);
    }
  } else {
    // A run ends at p and none starts there, so After stays at that end and does not jump over the
    // marker: offset 4 gives the end of run 3.
    return at(*ending, ending->node_end);
  }
  // Reached only when no run touches p and none lies on the biased side, as before a leading
  // marker or after a trailing one.
  return map.cursor_at(p);
}

// A random sequence of runs (some empty), markers and choice points with one or two takes.
Node random_tree(std::mt19937& random, std::uint64_t& next_id, int depth) {
  std::vector<Node> children;
  // Zero to four children, so empty sequences occur too, at the root as well as inside takes.
  const int count = static_cast<int>(random() % 5);
  for (int i = 0; i < count; ++i) {
    // Choice points are the fourth pick and are offered only at depths 0 and 1. This bounds the
    // recursion: takes at depth 2 hold just runs and markers.
    const unsigned pick = random() % (depth < 2 ? 4 : 3);
    if (pick == 0) {
      // The length is 0, 1 or 2, so empty runs come up often and exercise offsets where several
      // spans meet.
      children.push_back(Node::text(id(next_id++), std::string(random() % 3, 'a')));
    } else if (pick == 1) {
      children.push_back(Node::marker(id(next_id++), node::MarkerKind::para()));
    } else if (pick == 2) {
      children.push_back(Node::marker(id(next_id++), node::MarkerKind::line_break()));
    } else {
      // The id is drawn before the takes are built, so a choice point is numbered ahead of
      // everything inside it, while a sequence gets its id after its children.
      const Ulid alt = id(next_id++);
      std::vector<Node> takes;
      // The condition draws a new random number on each check. The first take is always made, the
      // second about half the time, and a third never, since 1 + random() % 2 is at most 2.
      for (unsigned t = 0; t < 1 + random() % 2; ++t) {
        takes.push_back(random_tree(random, next_id, depth + 1));
      }
      children.push_back(Node::alt(alt, std::move(takes)));
    }
  }
  return Node::seq(id(next_id++), std::move(children));
}

// Compares the session's lookup with the oracle for each offset, bias and clamping choice on 300
// generated trees, reaching combinations the hand-written tables do not list.
TEST(SessionResolve, AgreesWithTheRuleOnRandomTrees) {
  // The seed is constant, so each run builds the same trees and a reported round can be
  // reproduced.
  const std::uint32_t seed = 20261214;
  std::mt19937 random(seed);
  for (int round = 0; round < 300; ++round) {
    std::uint64_t next_id = 1;
    const Node root = random_tree(random, next_id, 0);
    const RenderMap map = RenderMap::build(root, {});
    // Going two past the length covers offsets beyond the end, where clamped and unclamped lookups
    // take different paths.
    for (std::size_t p = 0; p <= map.len + 2; ++p) {
      for (const Bias bias : {Bias::Before, Bias::After}) {
        for (const bool clamp : {false, true}) {
          ASSERT_EQ(resolve(map, p, bias, clamp), rule_oracle(map, p, bias, clamp))
              << "seed " << seed << " round " << round << " p " << p << " clamp " << clamp
              << " bias " << static_cast<int>(bias);
        }
      }
    }
  }
}

// A span holds both of its end offsets, so offset 2 belongs to run 2 (0 to 2) and to run 3 (2 to
// 4). The preferred run settles such a tie before the bias is looked at; without a preference, or
// when that run does not reach the offset, the bias decides.
TEST(SessionResolve, APreferredRunWinsWhereOneOfItsSpansHoldsTheOffset) {
  const Session session(testing::runs_document());
  struct Case {
    std::size_t p;
    std::optional<Ulid> preferred;
    Bias bias;
    std::optional<Cursor> expected;
  };
  const std::vector<Case> cases = {
      {2, id(2), Bias::After, Cursor{id(2), 2}},   // the rule would give the start of 3
      {2, id(3), Bias::Before, Cursor{id(3), 0}},  // the rule would give the end of 2
      {2, std::nullopt, Bias::After, Cursor{id(3), 0}},
      {6, id(2), Bias::Before, Cursor{id(5), 0}},  // run 2 does not hold 6: the rule decides
      {9, id(5), Bias::Before, std::nullopt},      // past the end: no clamping here
      {9, std::nullopt, Bias::After, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p);
    EXPECT_EQ(session.resolve(c.p, c.preferred, c.bias), c.expected);
  }
}

// Offset 0 is the answer both for a caret at the very start and for one with no flat position, so
// the result alone does not tell them apart.
TEST(SessionPositions, CursorOffsetOfShownAndUnshownCarets) {
  Session session(testing::alt_document());
  struct Case {
    std::optional<Cursor> caret;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {Cursor{id(2), 1}, 1},  {Cursor{id(2), 2}, 2},  // the end of a run is inside it
      {Cursor{id(8), 1}, 3},                          // in the shown take
      {Cursor{id(10), 4}, 8},                         // the end
      {Cursor{id(9), 1}, 0},                          // in the take that is not shown
      {Cursor{id(2), 5}, 0},                          // past its run's end
      {Cursor{id(77), 0}, 0},                         // no such run
      {std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // The field is set directly, which allows carets that point nowhere, such as offset 5 in a run
    // of two characters.
    session.caret = c.caret;
    EXPECT_EQ(session.cursor_offset(), c.expected);
  }
}

TEST(SessionPositions, CursorUnderAnotherConfiguration) {
  const Session session(testing::alt_document());
  // Under this configuration the choice point 6 shows take 9, so "zw" fills offsets 2 to 4 in
  // place of run 8. The session is const: it answers for another configuration without switching
  // to it.
  const Configuration second_take = {{id(6), id(9)}};
  EXPECT_EQ(session.cursor_under(second_take, 3, Bias::After), (Cursor{id(9), 1}));
  EXPECT_EQ(session.cursor_under(second_take, 2, Bias::After), (Cursor{id(9), 0}));
  EXPECT_EQ(session.cursor_under(second_take, 2, Bias::Before), (Cursor{id(2), 2}));
  // Offsets here are clamped: 50 becomes the length, 8, which is the end of the last run.
  EXPECT_EQ(session.cursor_under(second_take, 50, Bias::Before), (Cursor{id(10), 4}));
}

TEST(SessionMaking, NewPlacesTheCaretAtTheFirstShownRun) {
  const Session session(testing::runs_document());
  EXPECT_EQ(session.caret, (Cursor{id(2), 0}));
  EXPECT_EQ(session.document.root, testing::runs_document().root);
  EXPECT_EQ(session.bias, Bias::After);
  EXPECT_FALSE(session.selection);
  EXPECT_FALSE(session.selection_configuration);
  EXPECT_FALSE(session.selection_alts);
  EXPECT_FALSE(session.last_kind);
  EXPECT_FALSE(session.in_named_step);
  EXPECT_TRUE(session.taken.empty());
  EXPECT_EQ(session.steps.count(), 0u);
  EXPECT_EQ(session.loaded_at.frontiers, session.peer.doc()->state_frontiers());

  // The first run counts even when it is empty and follows a marker: the caret goes to run 2, not
  // to the start of the document or to the first run with text.
  const Session empty_first(
      document::Document{Node::seq(id(1), {Node::marker(id(4), node::MarkerKind::para()),
                                           Node::text(id(2), ""), Node::text(id(3), "x")}),
                         {},
                         {}});
  EXPECT_EQ(empty_first.caret, (Cursor{id(2), 0}));

  // Without a run there is nowhere to put a caret, so a session may exist with none.
  const Session no_text(document::Document{
      Node::seq(id(1), {Node::marker(id(4), node::MarkerKind::para())}), {}, {}});
  EXPECT_EQ(no_text.caret, std::nullopt);
}

TEST(SessionMaking, NewReadsAFixedClock) {
  const DateTime fixed{1'700'000'000, 250'000'000};
  quenna::clock::set_fixed_clock(quenna::clock::FixedClock{7, fixed});
  const Session session(testing::runs_document());
  // The fixed clock is cleared before the check, so a match shows that the time was stored during
  // construction and not read later. Clearing it also keeps it from reaching the tests that
  // follow.
  quenna::clock::clear_fixed_clock();
  EXPECT_EQ(session.started_at, fixed);
}

// The caret is given as a flat offset and resolved with the After bias, so 2 gives the start of
// run 3, and 100 is clamped to 8, the end of run 5. The selection runs backwards, from 5 to 1, and
// has to come out in that order.
TEST(SessionMaking, OverClampsTheCaretAndKeepsTheSelection) {
  struct Case {
    std::optional<std::size_t> caret;
    std::optional<Cursor> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, Cursor{id(2), 0}},
      {3, Cursor{id(3), 1}},
      {2, Cursor{id(3), 0}},
      {100, Cursor{id(5), 2}},
  };
  for (const Case& c : cases) {
    // Each case loads again because the peer and the document are moved into the session.
    Loaded loaded = load(testing::runs_document());
    const Session session =
        Session::over(std::move(loaded.peer), std::move(loaded.document), c.caret, Selection{5, 1});
    EXPECT_EQ(session.caret, c.expected);
    EXPECT_EQ(session.selection, (Selection{5, 1}));
  }
}

TEST(SessionMaking, LoadKeepsTheNodeIds) {
  const document::Document given = testing::alt_document();
  const Loaded loaded = load(given);
  EXPECT_EQ(loaded.document.root, given.root);
  EXPECT_EQ(testing::shape(*loaded.peer.document()), testing::shape(given));
}

// Until a document arrives, the session shows one empty run that can hold a caret, while its peer
// still reports that it has no document. The two differ on purpose here, unlike in a loaded
// session.
TEST(SessionMaking, JoiningHoldsAPlaceholderOverAnEmptyEngineDocument) {
  const Session session = Session::joining();
  const auto* root = session.document.root.get_if<node::Seq>();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->children.size(), 1u);
  const auto* run = root->children[0].get_if<node::Text>();
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->content.to_string(), "");
  // The id is read from the placeholder itself, since the test does not choose it.
  EXPECT_EQ(session.caret, (Cursor{run->id, 0}));
  EXPECT_EQ(session.cursor_offset(), 0u);
  EXPECT_TRUE(session.document.configuration.empty());
  // Nothing of the placeholder went into the engine.
  const auto engine = session.peer.document();
  ASSERT_FALSE(engine.has_value());
  EXPECT_TRUE(engine.error().is<collaboration::CollaborationError::NoDocument>());
}

TEST(SessionMaking, FromSnapshotAtLatestOrAtAReachableVersion) {
  Session source(testing::runs_document());
  // The version is noted before the insertion, because the peer's state moves on with the edit.
  // The snapshot is exported afterwards and can be opened at either version.
  const collaboration::version::Version before{source.peer.doc()->state_frontiers()};
  testing::must(source.peer.insert_text(id(2), 2, "XY"));
  const auto snapshot = source.peer.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  ASSERT_TRUE(snapshot.has_value());

  // Without a version the newest state is opened and stays attached. Offset 3 falls within "abXY",
  // so the caret is in run 2.
  auto latest = Session::from_snapshot_at(*snapshot, std::nullopt, 3, std::nullopt);
  ASSERT_TRUE(latest.has_value()) << latest.error().message();
  EXPECT_EQ(testing::run_text(latest->peer, id(2)), "abXY");
  EXPECT_EQ(latest->caret, (Cursor{id(2), 3}));
  EXPECT_FALSE(latest->peer.doc()->is_detached());

  // At the earlier version "XY" is not there yet, so the length is 8 and the caret asked for at
  // 100 goes to the end of run 5. The engine document stays detached at that version.
  auto past = Session::from_snapshot_at(*snapshot, before, 100, Selection{0, 1});
  ASSERT_TRUE(past.has_value()) << past.error().message();
  EXPECT_EQ(testing::shape(past->document), "['ab' 'cd' P 'ef']");
  EXPECT_EQ(past->caret, (Cursor{id(5), 2}));
  EXPECT_EQ(past->selection, (Selection{0, 1}));
  EXPECT_TRUE(past->peer.doc()->is_detached());
  EXPECT_NE(past->peer.doc()->peer_id(), source.peer.doc()->peer_id());
}

TEST(SessionMaking, FromSnapshotAtATrimmedVersionIsRefused) {
  Session source(testing::runs_document());
  const collaboration::version::Version first{source.peer.doc()->state_frontiers()};
  // This edit makes the two versions differ. The shallow snapshot starts at the second, so the
  // first is no longer in its history and cannot be opened.
  testing::must(source.peer.insert_text(id(2), 0, "Q"));
  const collaboration::version::Version second{source.peer.doc()->state_frontiers()};
  const auto trimmed = source.peer.doc()->export_(zorl_internal::zorl::ExportMode{
      zorl_internal::zorl::ExportMode::ShallowSnapshot{second.frontiers}});
  ASSERT_TRUE(trimmed.has_value());
  auto refused = Session::from_snapshot_at(*trimmed, first, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<collaboration::CollaborationError::Unreachable>());
  // Bytes that are no snapshot come back as a failed result, the same way as an unreachable
  // version, so callers handle both through the return value.
  const std::vector<std::uint8_t> garbage = {1, 2, 3};
  EXPECT_FALSE(Session::from_snapshot_at(garbage, std::nullopt, std::nullopt, std::nullopt));
}

TEST(SessionMaking, ProjectReadsThePeerAgain) {
  Session session(testing::runs_document());
  // The edit goes straight to the peer. The session's document is a projection that keeps its old
  // text until project() is called, so code that changes the peer directly has to project
  // afterwards.
  testing::must(session.peer.insert_text(id(3), 1, "!"));
  EXPECT_EQ(testing::shape(session.document), "['ab' 'cd' P 'ef']");
  session.project();
  EXPECT_EQ(testing::shape(session.document), "['ab' 'c!d' P 'ef']");
}

// Text that is not UTF-8 is refused where it enters, by the session and by the peer beneath
// it, before any step begins: it would make every later save of the document fail.
TEST(SessionText, TextThatIsNotUtf8IsRefusedWhereItEnters) {
  // The byte 0xFF never occurs in valid UTF-8, so the whole string is invalid although the rest is
  // plain ASCII.
  const std::string bad = "bad \xFF";
  const comment::Author ada{"Ada", comment::AuthorKind::Person};
  const comment::Author bad_author{bad, comment::AuthorKind::Person};
  struct Case {
    std::string what;
    std::function<bool(Session&, const Ulid&)> refused;  // the thread's id
  };
  // Generic because the operations return different result types. The message is checked too, so a
  // call that fails for some other reason does not count as a refusal.
  auto refused = [](const auto& result) {
    return !result && result.error().message().find("is not valid UTF-8") != std::string::npos;
  };
  // The lambdas capture the names and the bad text by reference, which works because the table is
  // used only while those locals are alive.
  const std::vector<Case> cases = {
      {"take label",
       [&](Session& s, const Ulid&) { return refused(s.label_alternative(id(6), id(9), bad)); }},
      {"choice point name", [&](Session& s, const Ulid&) { return refused(s.name_alt(id(6), bad)); }},
      {"comment body",
       [&](Session& s, const Ulid&) {
         // The loop moves the caret after adding its own comment, so this case selects 0 to 2
         // afresh to give the new comment a range.
         s.select_in(std::nullopt, 0, 2, Bias::After);
         return refused(s.add_comment(ada, bad));
       }},
      {"comment author",
       [&](Session& s, const Ulid&) {
         s.select_in(std::nullopt, 0, 2, Bias::After);
         return refused(s.add_comment(bad_author, "fine"));
       }},
      {"reply body",
       [&](Session& s, const Ulid& thread) { return refused(s.reply_to_comment(thread, ada, bad)); }},
      {"reply author",
       [&](Session& s, const Ulid& thread) {
         return refused(s.reply_to_comment(thread, bad_author, "fine"));
       }},
      {"resolver",
       [&](Session& s, const Ulid& thread) { return refused(s.resolve_comment(thread, bad_author)); }},
      {"peer label",
       [&](Session& s, const Ulid&) {
         return refused(s.peer.set_alternative_label(id(6), id(9), bad));
       }},
      {"peer name", [&](Session& s, const Ulid&) { return refused(s.peer.set_alt_name(id(6), bad)); }},
      {"peer comment",
       [&](Session& s, const Ulid& thread) {
         comment::Comment held{ada, DateTime{}, "fine", {}, std::nullopt};
         // Everything else in this comment is valid; only the nested reply carries the bad text.
         // The peer therefore has to look into the replies, not just at the comment's own body and
         // author.
         held.replies.push_back(comment::Reply{id(40), ada, DateTime{}, bad});
         return refused(s.peer.add_comment(id(41), {}, held)) &&
                refused(s.peer.reply(thread, comment::Reply{id(42), bad_author, DateTime{}, "x"})) &&
                refused(s.peer.resolve(thread, comment::Resolution{bad_author, DateTime{}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(testing::alt_document());
    session.select_in(std::nullopt, 0, 2, Bias::After);
    // The thread is made with valid text, so the reply and resolve cases have a real target and
    // can fail only over their own text.
    const Ulid thread = session.add_comment(ada, "Why?").value();
    session.set_cursor(id(2), 1);
    // Both baselines are taken after the setup, whose comment may itself change them. The refused
    // call must then add no step and leave the peer's version where it was.
    const std::size_t steps = session.taken.size();
    const auto before = session.peer.doc()->state_frontiers();
    EXPECT_TRUE(c.refused(session, thread));
    EXPECT_EQ(session.taken.size(), steps);
    EXPECT_EQ(session.peer.doc()->state_frontiers(), before);
    // Projecting reads the peer again, so text that had slipped into it would reach the file here,
    // and the write would fail.
    session.project();
    file::QuennaFile saved;
    saved.document = session.document.clone();
    EXPECT_TRUE(file::write(saved).has_value());
  }
}

}  // namespace session_test
}  // namespace quenna::session
