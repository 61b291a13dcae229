/*
 * Checks a reading, a duplicate of a live peer that can be moved to past versions while the
 * original goes on being edited. The tests take a reading with Reading::of, move it with at() or
 * bring in newer changes with catch_up(), then compare the text shown, reading.version and the
 * state of the duplicate's own peer. These three must stay in step, and a version to return to has
 * to be recorded before the live document is edited past it.
 */
#include "core/reading.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/collaboration.hpp"
#include "core/collaboration/version.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::reading {
namespace reading_test {

using collaboration::CollaborationError;
using node::Node;
using testing::failure;
using testing::id;
using testing::must;

// The document is one sequence holding a single run with id 2, which is why the edits in these
// tests address id(2).
Peer live_run(std::string_view text) {
  return must(Peer::from_document(
      5, document::Document{Node::seq(id(1), {Node::text(id(2), std::string(text))}), {}, {}}));
}

// Reads where the document's state stands, which follows a peer moved back in its history. The
// tests use peer.version() separately, to see whether a peer has gained any changes.
Version state_of(const Peer& peer) { return Version{peer.doc()->state_frontiers()}; }

// The text a reading shows: its one run's content.
std::string shown(const Reading& reading) { return testing::shape(reading.document); }

TEST(PastReading, OfAFreshDocumentShowsItsPresentTextAtItsVersion) {
  Peer live = live_run("draft");
  const auto before = live.version();
  Reading reading = must(Reading::of(live));
  EXPECT_EQ(shown(reading), "['draft']");
  EXPECT_EQ(reading.version, state_of(live));
  // The duplicate needs its own peer id, since operations in the engine are identified partly by
  // the peer that made them.
  EXPECT_NE(reading.peer.doc()->peer_id(), live.doc()->peer_id());
  EXPECT_EQ(live.version(), before);
}

TEST(PastReading, KeepsItsPastVersionWhileTheLiveDocumentIsEdited) {
  Peer live = live_run("one");
  const Version first = state_of(live);
  // Positions continue from the text so far: "one" has 3 characters, and "one two" has 7, where
  // the next insert goes.
  must(live.insert_text(id(2), 3, " two"));
  const Version second = state_of(live);

  Reading reading = must(Reading::of(live));
  EXPECT_EQ(shown(reading), "['one two']");
  must(reading.at(first));
  EXPECT_EQ(shown(reading), "['one']");
  EXPECT_EQ(reading.version, first);

  must(live.insert_text(id(2), 7, " three"));
  const auto live_version = live.version();
  must(reading.catch_up(live));
  // Nothing is projected again, and the duplicate still stands at the version shown.
  EXPECT_EQ(shown(reading), "['one']");
  EXPECT_EQ(state_of(reading.peer), first);
  must(reading.at(first));
  EXPECT_EQ(shown(reading), "['one']");
  // The newer changes did come in.
  must(reading.at(state_of(live)));
  EXPECT_EQ(shown(reading), "['one two three']");
  must(reading.at(second));
  EXPECT_EQ(shown(reading), "['one two']");

  // The live document was only read.
  EXPECT_EQ(live.version(), live_version);
  // Moving the duplicate to a past version must not detach the live document, or its later edits
  // would be affected.
  EXPECT_FALSE(live.doc()->is_detached());
  EXPECT_EQ(must(must(live.text(id(2))).to_string()), "one two three");
}

TEST(PastReading, CatchingUpAnAttachedReadingKeepsItsVersion) {
  Peer live = live_run("one");
  Reading reading = must(Reading::of(live));
  const Version shown_version = reading.version;
  // Confirms the starting condition: this reading was never moved with at(), unlike the one in the
  // test above, so catch_up meets a peer that still follows its newest changes.
  ASSERT_FALSE(reading.peer.doc()->is_detached());
  must(live.insert_text(id(2), 0, ">"));
  must(reading.catch_up(live));
  EXPECT_EQ(state_of(reading.peer), shown_version);
  EXPECT_EQ(reading.version, shown_version);
  EXPECT_EQ(shown(reading), "['one']");
  must(reading.at(reading.version));
  EXPECT_EQ(shown(reading), "['one']");
}

TEST(PastReading, CatchingUpWithNothingNewChangesNothingVisible) {
  Peer live = live_run("same");
  const Version first = state_of(live);
  must(live.insert_text(id(2), 4, "!"));
  // Taken after the edit, so the duplicate already holds "same!" before it moves back, and
  // catching up has nothing to bring in.
  Reading reading = must(Reading::of(live));
  must(reading.at(first));
  const auto reading_log = reading.peer.version();
  must(reading.catch_up(live));
  EXPECT_EQ(shown(reading), "['same']");
  EXPECT_EQ(reading.version, first);
  EXPECT_EQ(state_of(reading.peer), first);
  EXPECT_EQ(reading.peer.version(), reading_log);
}

TEST(PastReading, AFailedMoveKeepsTheOldView) {
  Peer source = live_run("a");
  const Version first = state_of(source);
  must(source.insert_text(id(2), 1, "b"));
  const Version second = state_of(source);
  must(source.insert_text(id(2), 2, "c"));
  // A live document whose history was trimmed to start at the second version.
  auto bytes = source.doc()->export_(zorl_internal::zorl::ExportMode{
      // History before the second version is dropped, so "ab" is the oldest text still reachable
      // and the version showing "a" is not.
      zorl_internal::zorl::ExportMode::ShallowSnapshot{second.frontiers}});
  ASSERT_TRUE(bytes.has_value());
  Peer live(9);
  must(live.apply(*bytes));

  Reading reading = must(Reading::of(live));
  must(reading.at(second));
  EXPECT_EQ(shown(reading), "['ab']");
  // Names an operation of a peer that wrote nothing here, so this target is unknown rather than
  // trimmed away. Both must give the same error.
  const Version never_held{zorl_internal::version::Frontiers(zorl_common::ID{424242, 0})};
  for (const Version& target : {first, never_held}) {
    const CollaborationError error = failure(reading.at(target));
    EXPECT_TRUE(error.is<CollaborationError::Unreachable>());
    EXPECT_EQ(error.message(), "the quenna at that version is no longer kept");
    EXPECT_EQ(shown(reading), "['ab']");
    EXPECT_EQ(reading.version, second);
    // The peer's state is checked besides the document, because a failed move could leave the view
    // intact and the engine elsewhere.
    EXPECT_EQ(state_of(reading.peer), second);
  }
}

}  // namespace reading_test
}  // namespace quenna::reading
