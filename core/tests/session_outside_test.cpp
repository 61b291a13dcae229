// Taking in engine updates made outside the session, and going back through the history: the
// caret, the selection and the step record kept sound.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/history.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/tests/history_fixture.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "core/versions/lookup.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::session {
namespace session_outside_test {

using collaboration::Peer;
using collaboration::version::Version;
using cursor::Bias;
using cursor::Cursor;
using node::Node;
using testing::id;
using testing::must;
using testing::session_must;

// "abcdef" (2), a paragraph marker (3), "xy" (4): flat 0-6, the marker 6-8, "xy" 8-10.
document::Document outside_document() {
  return document::Document{
      Node::seq(id(1), {Node::text(id(2), "abcdef"), Node::marker(id(3), node::MarkerKind::para()),
                        Node::text(id(4), "xy")}),
      {},
      {}};
}

// Another window on the session's document: a copy under its own peer id.
Peer other_window(const Session& session) { return must(session.peer.duplicate()); }

// What `other` holds that `session`'s peer lacks.
std::vector<std::uint8_t> updates_for(const Session& session, const Peer& other) {
  auto bytes = other.doc()->export_(zorl_internal::zorl::ExportMode{
      zorl_internal::zorl::ExportMode::Updates{session.peer.version()}});
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

using shape_configuration = versions::shape::Configuration;

Version state_of(const Peer& peer) { return Version{peer.doc()->state_frontiers()}; }

TEST(SessionTakeIn, TextInsertedBeforeTheCaretKeepsItAtItsCharacter) {
  Session session(outside_document());
  session.goto_biased(4, Bias::After);  // between "abcd" and "ef"
  Peer other = other_window(session);
  must(other.insert_text(id(2), 1, "XYZ"));
  must(other.insert_text(id(4), 0, "!"));

  session_must(session.take_in(updates_for(session, other), std::nullopt));
  EXPECT_EQ(testing::rendered(session), "aXYZbcdef\n\n!xy");
  EXPECT_EQ(session.caret, (Cursor{id(2), 7}));
  EXPECT_EQ(session.cursor_offset(), 7U);
}

TEST(SessionTakeIn, ACaretWhoseRunIsDeletedFallsBackToItsFlatOffsetClamped) {
  for (const Bias bias : {Bias::Before, Bias::After}) {
    SCOPED_TRACE(bias == Bias::After ? "after" : "before");
    Session session(outside_document());
    session.goto_biased(5, bias);
    ASSERT_EQ(session.caret, (Cursor{id(2), 5}));
    Peer other = other_window(session);
    must(other.delete_node(id(2)));

    session_must(session.take_in(updates_for(session, other), std::nullopt));
    // Flat 5 is past the marker and "xy" (4 characters): clamped to the end.
    EXPECT_EQ(session.caret, (Cursor{id(4), 2}));
    EXPECT_EQ(session.bias, bias);
  }
}

TEST(SessionTakeIn, TheSelectionFollowsItsTextAndFallsBackWhenItsRunGoes) {
  {
    // Anchor in "abcdef", head in "xy": text arriving before both moves both.
    Session session(outside_document());
    session.select_in(std::nullopt, 2, 9, Bias::After);
    Peer other = other_window(session);
    must(other.insert_text(id(2), 0, "123"));
    session_must(session.take_in(updates_for(session, other), std::nullopt));
    EXPECT_EQ(session.selection, (Selection{5, 12}));
    EXPECT_EQ(session.selected_text(), "cdef\n\nx");
  }
  {
    // A backward selection: anchor at the end of "xy", head in "abcdef"; the anchor's run
    // is deleted, so the anchor goes to its former flat offset, clamped to 8, resolved before
    // it: the end of "abcdef", the nearest run on that side of the marker.
    Session session(outside_document());
    session.select_in(std::nullopt, 10, 1, Bias::Before);
    Peer other = other_window(session);
    must(other.delete_node(id(4)));
    session_must(session.take_in(updates_for(session, other), std::nullopt));
    EXPECT_EQ(session.selection, (Selection{6, 1}));
  }
  {
    // No text left to place anything in: the caret goes and the selection collapses.
    Session session(outside_document());
    session.select_in(std::nullopt, 1, 9, Bias::After);
    Peer other = other_window(session);
    must(other.delete_node(id(2)));
    must(other.delete_node(id(4)));
    session_must(session.take_in(updates_for(session, other), std::nullopt));
    EXPECT_EQ(session.caret, std::nullopt);
    EXPECT_EQ(session.selection, (Selection{0, 0}));
  }
}

TEST(SessionTakeIn, ClosesTheRunningStepAndEndsTheUndoGroup) {
  Session session(outside_document());
  session_must(session.insert("Q"));
  ASSERT_TRUE(session.undo_state.group_open);
  ASSERT_TRUE(session.last_kind.has_value());
  const Version typed = state_of(session.peer);
  Peer other = other_window(session);
  must(other.insert_text(id(4), 2, "z"));

  session_must(session.take_in(updates_for(session, other), std::nullopt));
  ASSERT_FALSE(session.taken.empty());
  EXPECT_FALSE(session.taken.back().live);
  EXPECT_EQ(session.taken.back().version, typed);
  EXPECT_FALSE(session.undo_state.group_open);
  EXPECT_FALSE(session.last_kind.has_value());
  // The next edit starts a step of its own.
  session_must(session.insert("R"));
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"typing", "typing"}));
}

TEST(SessionTakeIn, StayingAtAVersionKeepsShowingItWhileTheLogGrows) {
  {
    // At the present version: detached before the import.
    Session session(outside_document());
    const Version present = state_of(session.peer);
    Peer other = other_window(session);
    must(other.insert_text(id(2), 0, "new "));
    session_must(session.take_in(updates_for(session, other), present));
    EXPECT_EQ(testing::rendered(session), "abcdef\n\nxy");
    EXPECT_TRUE(session.peer.doc()->is_detached());
    EXPECT_EQ(Version{session.peer.doc()->oplog_frontiers()}.operations(),
              state_of(other).operations());
    // Writing goes on at the version shown.
    session_must(session.insert("k"));
    EXPECT_EQ(testing::rendered(session), "kabcdef\n\nxy");
  }
  {
    // At an older version: moved back to it after the import.
    Session session(outside_document());
    const Version loaded = state_of(session.peer);
    session_must(session.insert("Q"));
    Peer other = other_window(session);
    must(other.insert_text(id(4), 2, "z"));
    session_must(session.take_in(updates_for(session, other), loaded));
    EXPECT_EQ(testing::rendered(session), "abcdef\n\nxy");
    EXPECT_EQ(state_of(session.peer).operations(), loaded.operations());
  }
}

TEST(SessionTakeIn, AVersionThatCannotBeReachedIsAnsweredAfterTheImport) {
  Session session(outside_document());
  session.goto_biased(3, Bias::After);
  Peer other = other_window(session);
  must(other.insert_text(id(2), 0, "new "));
  const Version unknown{
      zorl_internal::version::Frontiers(std::vector<zorl_common::ID>{zorl_common::ID{12345, 99}})};
  const Result<void> taken = session.take_in(updates_for(session, other), unknown);
  ASSERT_FALSE(taken.has_value());
  ASSERT_TRUE(taken.error().is<SessionError::Collaboration>());
  EXPECT_TRUE(taken.error()
                  .get_if<SessionError::Collaboration>()
                  ->error.is<collaboration::CollaborationError::Unreachable>());
  // Re-projected with the caret kept all the same.
  EXPECT_EQ(testing::rendered(session), "new abcdef\n\nxy");
  EXPECT_EQ(session.caret, (Cursor{id(2), 7}));
}

TEST(SessionTakeIn, MalformedBytesChangeNothingShown) {
  Session session(outside_document());
  session.select_in(std::nullopt, 1, 4, Bias::After);
  const std::optional<Cursor> caret = session.caret;
  const std::vector<std::uint8_t> junk = {0x6c, 0x6f, 0x72, 0x6f, 1, 2, 3, 4, 5};
  const Result<void> taken = session.take_in(junk, std::nullopt);
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().is<SessionError::Collaboration>());
  EXPECT_EQ(testing::rendered(session), "abcdef\n\nxy");
  EXPECT_EQ(session.caret, caret);
  EXPECT_EQ(session.selection, (Selection{1, 4}));
}

// Another window's bytes holding a node this program cannot read (no "ulid", no "kind") are
// refused, the document going back to where it stood; the program goes on.
TEST(SessionTakeIn, AnUpdateWhoseDocumentCannotBeReadIsRefused) {
  Session session(outside_document());
  session.goto_biased(2, Bias::After);
  const Version before = state_of(session.peer);
  Peer other = other_window(session);
  testing::raw_node(other.tree(), testing::TreeParentId::node(*other.tree_id(id(1))), {});
  other.commit();

  const Result<void> taken = session.take_in(updates_for(session, other), std::nullopt);
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().is<SessionError::Collaboration>());
  EXPECT_EQ(state_of(session.peer).operations(), before.operations());
  EXPECT_EQ(testing::rendered(session), "abcdef\n\nxy");
  EXPECT_EQ(session.caret, (Cursor{id(2), 2}));
  // The session can still be written in.
  session_must(session.insert("k"));
  EXPECT_EQ(testing::rendered(session), "abkcdef\n\nxy");
}

// Damaged bytes from another window: every truncation and a flipped bit in every byte of a
// real update are taken in or refused, never stopping the program; a refusal shows what was
// shown before.
TEST(SessionTakeIn, DamagedUpdatesAreTakenInOrRefused) {
  const Session source(outside_document());
  Peer other = other_window(source);
  must(other.insert_text(id(2), 3, "mid"));
  must(other.delete_node(id(4)));
  const std::vector<std::uint8_t> update = updates_for(source, other);
  ASSERT_FALSE(update.empty());

  std::vector<std::vector<std::uint8_t>> damaged;
  for (std::size_t n = 0; n < update.size(); ++n) {
    damaged.emplace_back(update.begin(), update.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::uint8_t> flipped = update;
    flipped[n] ^= static_cast<std::uint8_t>(1U << (n % 8));
    damaged.push_back(std::move(flipped));
  }
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    Session session(outside_document());
    session.goto_biased(4, Bias::After);
    if (session.take_in(damaged[i], std::nullopt)) continue;
    ASSERT_EQ(testing::rendered(session), "abcdef\n\nxy");
    ASSERT_EQ(session.caret, (Cursor{id(2), 4}));
  }
}

// A window joining a document: its first bytes bring the document in; bytes it cannot read
// leave its placeholder in place.
TEST(SessionTakeIn, AJoiningSessionTakesItsFirstDocumentIn) {
  const Peer source = must(Peer::from_document(collaboration::fresh_peer_id(), outside_document()));
  const auto snapshot = *source.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  Session joined = Session::joining();
  // Whatever is tried on the placeholder before the document arrives is refused and leaves it
  // as it was: the engine holds nothing to write into yet.
  EXPECT_FALSE(joined.insert("early").has_value());
  EXPECT_FALSE(joined.break_at_cursor(node::MarkerKind::para()).has_value());
  EXPECT_FALSE(joined.backspace(1).value_or(false));
  EXPECT_FALSE(joined.fork().has_value());
  EXPECT_FALSE(joined.undo());
  EXPECT_EQ(testing::rendered(joined), "");
  EXPECT_TRUE(joined.peer.doc()->oplog_vv().empty());
  session_must(joined.take_in(snapshot, std::nullopt));
  EXPECT_EQ(testing::rendered(joined), "abcdef\n\nxy");

  Peer unreadable(collaboration::fresh_peer_id());
  testing::raw_node(unreadable.tree(), testing::TreeParentId::root(), {});
  unreadable.commit();
  const auto bad = *unreadable.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  Session waiting = Session::joining();
  const Result<void> refused = waiting.take_in(bad, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<SessionError::Collaboration>());
  EXPECT_EQ(testing::rendered(waiting), "");
  EXPECT_TRUE(waiting.caret.has_value());
}

// A session over `alt_document` (choice point 6: takes 7 "xy" and 9 "zw") with its history:
// the load step, then take 9 shown, then "Q" typed before "ab".
struct WalkedBack {
  Session session{testing::alt_document()};
  checkpoint::History history = checkpoint::History::make_default();

  WalkedBack() {
    session.record(history);
    session_must(session.select_alternative(id(6), id(9)));
    session_must(session.insert("Q"));
    session.record(history);
  }
  const checkpoint::Step& load_step() const { return history.steps.front(); }
  versions::lookup::Located at_load(shape_configuration configuration) const {
    return versions::lookup::Located{load_step(), std::move(configuration)};
  }
};

TEST(SessionGoBack, ShowsTheCodedTakesInOneSwitchStepOnlyWhenSomeAreHidden) {
  {
    WalkedBack walked;
    ASSERT_EQ(testing::rendered(walked.session), "Qabzw end");
    const std::optional<Cursor> caret = walked.session.caret;
    ASSERT_TRUE(walked.session.go_back_to(walked.history, walked.at_load({{id(6), id(7)}})));
    EXPECT_EQ(testing::rendered(walked.session), "abxy end");
    EXPECT_TRUE(walked.session.taken.empty());
    EXPECT_EQ(walked.session.caret, caret);
    EXPECT_FALSE(walked.session.undo_state.group_open);
    EXPECT_FALSE(walked.session.last_kind.has_value());
  }
  {
    WalkedBack walked;
    ASSERT_TRUE(walked.session.go_back_to(walked.history, walked.at_load({{id(6), id(9)}})));
    EXPECT_EQ(testing::rendered(walked.session), "abzw end");
    EXPECT_EQ(testing::taken_kinds(walked.session), (std::vector<std::string>{"switch"}));
    EXPECT_EQ(testing::last_stamp(walked.session.peer).message->substr(0, 10), "qz1 switch");
  }
}

// The pairs are selected in order of their choice point ids; the first that fails ends the
// loop, what was selected before it staying, and the document is projected either way.
TEST(SessionGoBack, TheFirstFailingSelectEndsTheSwitching) {
  const struct {
    std::uint64_t missing;
    const char* shown;
  } cases[] = {{5, "abxy end"}, {50, "abzw end"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    WalkedBack walked;
    const auto back = walked.session.go_back_to(
        walked.history, walked.at_load({{id(c.missing), id(c.missing + 1)}, {id(6), id(9)}}));
    ASSERT_FALSE(back.has_value());
    ASSERT_TRUE(back.error().is<history::HistoryError::Collaboration>());
    EXPECT_TRUE(back.error()
                    .get_if<history::HistoryError::Collaboration>()
                    ->error.is<collaboration::CollaborationError::NoSuchNode>());
    EXPECT_EQ(testing::rendered(walked.session), c.shown);
  }
}

TEST(SessionGoBack, AStepNotInTheHistoryChangesNothing) {
  WalkedBack walked;
  checkpoint::Step unknown = walked.load_step();
  unknown.id = id(77);
  const auto back = walked.session.go_back_to(walked.history, {unknown, {}});
  ASSERT_FALSE(back.has_value());
  EXPECT_TRUE(back.error().is<history::HistoryError::CheckpointNotFound>());
  EXPECT_EQ(testing::rendered(walked.session), "Qabzw end");
}

TEST(SessionContinueFrom, ContinuesOnceFromAStepAndRefusesASecondTime) {
  WalkedBack walked;
  const checkpoint::StepId from = walked.load_step().id;
  const auto continued = walked.session.continue_from(walked.history, from);
  ASSERT_TRUE(continued.has_value()) << continued.error().message();
  EXPECT_EQ(continued->step.id, from);
  EXPECT_EQ(testing::rendered(walked.session), "abxy end");
  EXPECT_TRUE(walked.session.taken.empty());
  EXPECT_FALSE(walked.session.undo_state.group_open);

  const auto again = walked.session.continue_from(walked.history, from);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<history::HistoryError::PathBegun>());
  EXPECT_EQ(again.error().message(),
            "A path from here has been begun already. Write on it, or go somewhere else and "
            "continue from there.");
  EXPECT_EQ(testing::rendered(walked.session), "abxy end");

  // What is written next is recorded on the new path.
  session_must(walked.session.insert("N"));
  walked.session.record(walked.history);
  EXPECT_EQ(walked.history.steps.back().path, walked.history.on);
  EXPECT_EQ(walked.history.steps.back().parent, std::optional<checkpoint::StepId>(from));
}

// After another window's update was refused, every road the writer takes on answers or shows
// the document as it is, and never stops the program: later updates, going back, continuing
// from a step, recording, and writing.
TEST(SessionTakeIn, EveryPathAfterARefusedUpdateAnswersOrShows) {
  struct Refused {
    WalkedBack walked;
    Peer other = other_window(walked.session);
    std::optional<collaboration::TreeID> bad;
    Refused() {
      bad = testing::raw_node(other.tree(), testing::TreeParentId::node(*other.tree_id(id(1))), {});
      other.commit();
      const Result<void> taken = walked.session.take_in(updates_for(walked.session, other),
                                                       std::nullopt);
      EXPECT_FALSE(taken.has_value());
      EXPECT_EQ(testing::rendered(walked.session), "Qabzw end");
    }
  };
  {
    SCOPED_TRACE("a later update while the unreadable node stays is refused as well");
    Refused r;
    must(r.other.insert_text(id(10), 0, "!"));
    EXPECT_FALSE(r.walked.session.take_in(updates_for(r.walked.session, r.other), std::nullopt));
    EXPECT_EQ(testing::rendered(r.walked.session), "Qabzw end");
  }
  {
    SCOPED_TRACE("a later update that takes the unreadable node away is shown");
    Refused r;
    must(r.other.insert_text(id(10), 0, "!"));
    ASSERT_TRUE(r.other.tree().delete_(*r.bad).has_value());
    r.other.commit();
    session_must(r.walked.session.take_in(updates_for(r.walked.session, r.other), std::nullopt));
    EXPECT_EQ(testing::rendered(r.walked.session), "Qabzw! end");
    session_must(r.walked.session.insert("k"));
    EXPECT_EQ(testing::rendered(r.walked.session), "Qkabzw! end");
  }
  {
    SCOPED_TRACE("recording, then going back and coming forward again");
    Refused r;
    r.walked.session.record(r.walked.history);
    ASSERT_TRUE(r.walked.session.go_back_to(r.walked.history, r.walked.at_load({})));
    EXPECT_EQ(testing::rendered(r.walked.session), "abxy end");
    const checkpoint::Step latest = r.walked.history.steps.back();
    const auto forward = r.walked.session.go_back_to(r.walked.history, {latest, {}});
    if (forward) {
      EXPECT_EQ(testing::rendered(r.walked.session), "Qabzw end");
    }
  }
  {
    SCOPED_TRACE("continuing from a step");
    Refused r;
    const auto continued =
        r.walked.session.continue_from(r.walked.history, r.walked.load_step().id);
    ASSERT_TRUE(continued.has_value()) << continued.error().message();
    EXPECT_EQ(testing::rendered(r.walked.session), "abxy end");
    r.walked.session.goto_biased(0, Bias::After);
    session_must(r.walked.session.insert("N"));
    EXPECT_EQ(testing::rendered(r.walked.session), "Nabxy end");
  }
  {
    SCOPED_TRACE("a step at a version that cannot be read is refused, going back or on");
    Refused r;
    r.walked.session.record(r.walked.history);
    checkpoint::Step unreadable = r.walked.history.steps.back();
    unreadable.id = testing::timed_id(900'000, 5);
    unreadable.parent = r.walked.history.steps.back().id;
    unreadable.version = Version{r.walked.session.peer.doc()->oplog_frontiers()};
    r.walked.history.steps.push_back(unreadable);
    r.walked.history.times.add(r.walked.history.steps.size() - 1, unreadable.id);
    const checkpoint::History before = r.walked.history.clone();
    const auto back = r.walked.session.go_back_to(r.walked.history, {unreadable, {}});
    ASSERT_FALSE(back.has_value());
    EXPECT_TRUE(back.error().is<history::HistoryError::Collaboration>());
    EXPECT_EQ(testing::rendered(r.walked.session), "Qabzw end");
    EXPECT_EQ(r.walked.history, before);
    const auto on = r.walked.session.continue_from(r.walked.history, unreadable.id);
    ASSERT_FALSE(on.has_value());
    EXPECT_TRUE(on.error().is<history::HistoryError::Collaboration>());
    EXPECT_EQ(testing::rendered(r.walked.session), "Qabzw end");
    session_must(r.walked.session.insert("k"));
    EXPECT_EQ(testing::rendered(r.walked.session), "Qkabzw end");
  }
  {
    SCOPED_TRACE("writing, undoing and recording at the version shown");
    Refused r;
    session_must(r.walked.session.insert("k"));
    EXPECT_EQ(testing::rendered(r.walked.session), "Qkabzw end");
    EXPECT_TRUE(r.walked.session.undo());
    EXPECT_EQ(testing::rendered(r.walked.session), "Qabzw end");
    r.walked.session.record(r.walked.history);
    EXPECT_EQ(testing::rendered(r.walked.session), "Qabzw end");
  }
}

}  // namespace session_outside_test
}  // namespace quenna::session
