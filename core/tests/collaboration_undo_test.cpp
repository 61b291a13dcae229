/*
 * Checks that undoing a step brings back the text and also the caret that was held when the step
 * was recorded. The order is fixed: hold an anchor, record edits between group_start and
 * group_end, call undo, then pass its outcome to take. Take resolves the stored anchor against the
 * peer as it stands then, so changes imported in between shift the caret. The outcome matters: a
 * step that did nothing or failed gives no caret.
 */
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/text.hpp"
#include "core/collaboration/undo.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/undo/apply.hpp"

namespace quenna::collaboration::undo {
namespace undo_test {

using node::Node;
using testing::id;
using testing::must;

// Runs id(2) "xyz" and id(3) "abc" under a sequence.
Peer two_runs(PeerID peer = 3) {
  // With two runs, an edit in one can leave the caret's run in the other untouched.
  return must(Peer::from_document(
      peer, document::Document{
                Node::seq(id(1), {Node::text(id(2), "xyz"), Node::text(id(3), "abc")}), {}, {}}));
}

// What `second` wrote, brought to `first` as an import.
void import_from(Peer& first, const Peer& second) {
  // Just the operations `first` is missing are exported. Applied this way they are not a step of
  // its own undo, so undoing later leaves them in place.
  auto bytes = second.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Updates{first.version()}});
  ASSERT_TRUE(bytes.has_value());
  must(first.apply(*bytes));
}

// One undo group around `edit`, the caret held before it as the editing layer does.
template <typename Edit>
void step(Undo& undo, Edit&& edit) {
  // Everything `edit` does between these calls is reverted by a single undo. The caret is not set
  // here, so callers hold it first.
  must(undo.manager().group_start());
  edit();
  undo.manager().group_end();
}

// False means there was no step left to undo, which is not an error.
bool undo_once(Undo& undo) { return must(undo.manager().undo()); }

std::string text_of(const Peer& peer, const Ulid& run) {
  return must(must(peer.text(run)).to_string());
}

TEST(PeerUndo, TypingUndoneGivesTheCaretBackAcrossAnotherPeersInsert) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "with QQ imported at 0 before the undo" : "alone");
    Peer mine = two_runs();
    // The copy is taken before "abc" is typed, so its own insert at 0 goes into plain "xyz".
    Peer theirs = testing::copy_of(mine, 8);
    Undo undo(mine.doc());
    undo.hold(must(mine.anchor({id(2), 1}, true)), true);
    step(undo, [&] { must(mine.insert_text(id(2), 1, "abc")); });
    if (remote) {
      must(theirs.insert_text(id(2), 0, "QQ"));
      import_from(mine, theirs);
    }
    ASSERT_TRUE(undo_once(undo));
    EXPECT_EQ(text_of(mine, id(2)), remote ? "QQxyz" : "xyz");
    // After the import the text is "QQxabcyz", and undoing removes just "abc". The caret sat
    // before y at 1, and the two imported characters push it to 3.
    const std::size_t offset = remote ? 3 : 1;
    EXPECT_EQ(undo.take(mine, true), (Restored{cursor::Cursor{id(2), offset}, true}));
  }
}

TEST(PeerUndo, BothBiasesComeBack) {
  struct Case {
    std::size_t offset;
    bool bias;
  };
  // Both biases are tried inside the run and at an edge: a set one at the start, a clear one at
  // the end.
  for (const Case c : std::vector<Case>{{1, true}, {2, false}, {0, true}, {3, false}}) {
    SCOPED_TRACE(::testing::Message() << c.offset << (c.bias ? " bias set" : " bias clear"));
    Peer peer = two_runs();
    Undo undo(peer.doc());
    undo.hold(must(peer.anchor({id(2), c.offset}, c.bias)), c.bias);
    // The edit goes into the other run, so the caret's offset must come back unchanged.
    step(undo, [&] { must(peer.insert_text(id(3), 0, "new")); });
    ASSERT_TRUE(undo_once(undo));
    EXPECT_EQ(undo.take(peer, true), (Restored{cursor::Cursor{id(2), c.offset}, c.bias}));
  }
}

TEST(PeerUndo, NothingUndoneGivesNothingAndEmptiesThePoppedCaret) {
  Peer peer = two_runs();
  Undo undo(peer.doc());
  undo.hold(must(peer.anchor({id(2), 1}, true)), true);
  step(undo, [&] { must(peer.insert_text(id(2), 0, "a")); });
  ASSERT_TRUE(undo_once(undo));
  // The popped caret is left untaken; a step that did nothing drops it all the same.
  EXPECT_FALSE(undo_once(undo));
  EXPECT_EQ(undo.take(peer, false), std::nullopt);
  // With the stored caret dropped, even a successful outcome yields an empty cursor, and the bias
  // falls back to set.
  EXPECT_EQ(undo.take(peer, true), (Restored{std::nullopt, true}));
}

TEST(PeerUndo, WithoutAHeldCaretTheCaretComesBackEmptyWithBiasSet) {
  Peer peer = two_runs();
  Undo undo(peer.doc());
  // The clear bias passed without an anchor is not kept; it comes back set.
  undo.hold(std::nullopt, false);
  step(undo, [&] { must(peer.insert_text(id(2), 0, "a")); });
  ASSERT_TRUE(undo_once(undo));
  EXPECT_EQ(undo.take(peer, true), (Restored{std::nullopt, true}));
}

TEST(PeerUndo, ACaretInADeletedRunComesBackEmptyWithItsBias) {
  Peer mine = two_runs();
  Undo undo(mine.doc());
  undo.hold(must(mine.anchor({id(3), 1}, false)), false);
  step(undo, [&] { must(mine.insert_text(id(2), 0, "a")); });
  // Another window deletes the run the caret was in.
  Peer theirs = testing::copy_of(mine, 8);
  // The deletion goes straight to the tree instead of through a text edit, and is committed before
  // it is exported.
  must(theirs.tree().delete_(*theirs.tree_id(id(3))));
  theirs.commit();
  import_from(mine, theirs);
  ASSERT_TRUE(undo_once(undo));
  EXPECT_EQ(text_of(mine, id(2)), "xyz");
  // Here an anchor was held, so its clear bias survives although its run is gone and no cursor can
  // be given.
  EXPECT_EQ(undo.take(mine, true), (Restored{std::nullopt, false}));
}

TEST(PeerUndo, ItemsAfterOneHoldShareItsCaretAndRedoCarriesOne) {
  Peer peer = two_runs();
  Undo undo(peer.doc());
  undo.hold(must(peer.anchor({id(2), 1}, true)), true);
  step(undo, [&] { must(peer.insert_text(id(2), 3, "abc")); });
  step(undo, [&] { must(peer.insert_text(id(3), 0, "def")); });
  ASSERT_TRUE(undo_once(undo));
  // This undo reverted "def" in id(3), yet the caret is the one held in id(2), since nothing new
  // was held between the two steps.
  EXPECT_EQ(undo.take(peer, true), (Restored{cursor::Cursor{id(2), 1}, true}));
  ASSERT_TRUE(undo_once(undo));
  EXPECT_EQ(undo.take(peer, true), (Restored{cursor::Cursor{id(2), 1}, true}));
  EXPECT_EQ(text_of(peer, id(2)), "xyz");
  EXPECT_EQ(text_of(peer, id(3)), "abc");
  // The redo item was recorded with the same caret held.
  ASSERT_TRUE(must(undo.manager().redo()));
  const std::optional<Restored> redone = undo.take(peer, true);
  ASSERT_TRUE(redone.has_value());
  // Redo puts "abc" back into id(2). Just the presence of a caret is required, not its offset.
  EXPECT_TRUE(redone->cursor.has_value());
}

TEST(PeerUndo, AStepTheEngineCouldNotApplyGivesNoCaretAndIsDropped) {
  Peer peer = two_runs();
  Undo undo(peer.doc());
  undo.hold(must(peer.anchor({id(3), 1}, true)), true);
  step(undo, [&] { must(peer.insert_text(id(3), 1, "-")); });
  // Each step gets a caret in its own run, so the caret returned later shows which step was
  // undone.
  undo.hold(must(peer.anchor({id(2), 1}, true)), true);
  step(undo, [&] { must(peer.insert_text(id(2), 1, "abc")); });
  // The injected error hits the next undo and no later one.
  zorl_internal::undo::inject_apply_failure_for_testing(
      zorl_common::ZorlError::Unknown{"could not apply"});
  const std::expected<bool, zorl_common::ZorlError> failed = undo.manager().undo();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(zorl_internal::undo::is_step_dropped(failed.error()));
  // Take accepts the whole result of undo, so a failure can be passed on without unpacking it.
  EXPECT_EQ(undo.take(peer, failed), std::nullopt);
  EXPECT_EQ(text_of(peer, id(2)), "xabcyz");
  // The step is gone; the one before it is undone next, with its own caret.
  const std::expected<bool, zorl_common::ZorlError> again = undo.manager().undo();
  EXPECT_EQ(undo.take(peer, again), (Restored{cursor::Cursor{id(3), 1}, true}));
  EXPECT_EQ(text_of(peer, id(3)), "abc");
  // The dropped step's text stays: "abc" can no longer be undone, while the "-" typed before it
  // is.
  EXPECT_EQ(text_of(peer, id(2)), "xabcyz");
}

}  // namespace undo_test
}  // namespace quenna::collaboration::undo
