/*
 * Checks versions as values, then a peer moving between them. A version wraps the engine's
 * frontiers, a set of operation ids made of peer and counter, and can be sorted, written as JSON,
 * read back and compared. The peer tests note the head of the log, edit, and move back and forth.
 * Going back detaches the document and gives it a new peer id, so edits made there form a branch,
 * and moving to the head of the log attaches it again with both branches merged.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/undo.hpp"
#include "core/collaboration/version.hpp"
#include "core/json.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::collaboration::version {
namespace version_test {

using node::Node;
using testing::failure;
using testing::id;
using testing::must;
using zorl_common::ID;

// Builds a version straight from ids, so tests can name operations that no document holds.
Version of(std::vector<ID> ids) { return Version{Frontiers(ids)}; }

TEST(Version, OperationsAreSortedAndWrittenWithThePeerAsText) {
  EXPECT_TRUE(Version{}.operations().empty());
  EXPECT_EQ(json::write(Version{}.to_json()), "[]");
  // The ids are given with peer 7 first; both the list and the JSON come out in peer order.
  const Version two = of({{7, 3}, {2, 9}});
  EXPECT_EQ(two.operations(), (std::vector<Operation>{{2, 9}, {7, 3}}));
  EXPECT_EQ(json::write(two.to_json()), R"([{"peer":"2","counter":9},{"peer":"7","counter":3}])");
  // The largest 64-bit peer id shows why peers are written as text: JSON readers that keep numbers
  // as doubles lose precision above 2^53. Counters are signed and stay numbers.
  const Version extreme = of({{~std::uint64_t{0}, -1}});
  EXPECT_EQ(json::write(extreme.to_json()), R"([{"peer":"18446744073709551615","counter":-1}])");
  for (const Version& v : {Version{}, two, extreme}) {
    EXPECT_EQ(Version::from_json(v.to_json()), v);
  }
}

TEST(Version, ReadingTakesBothFormsAndRefusesBadOperations) {
  struct Case {
    std::string text;
    std::variant<Version, std::string> expected;  // the version, or the error's message
  };
  // An operation may be an object or a two-element array, and one list can mix them. Unknown
  // members are ignored and a leading plus is accepted, but repeated members are refused. The
  // limits are exact: 18446744073709551615 is the last peer that fits and 18446744073709551616 is
  // refused, and counter 2147483648 is one past the signed 32-bit maximum.
  const std::vector<Case> cases = {
      {"[]", Version{}},
      {R"([{"counter": 3, "peer": "7", "note": 1}])", of({{7, 3}})},
      {R"([["7", 3]])", of({{7, 3}})},
      {R"([{"peer": "+7", "counter": 3}, ["2", 9]])", of({{7, 3}, {2, 9}})},
      {R"([{"peer": "18446744073709551615", "counter": -2147483648}])",
       of({{~std::uint64_t{0}, -2147483648}})},
      {R"([{"peer": 7, "counter": 3}])", "\"peer\" must be a string"},
      {R"([[7, 3]])", "\"peer\" must be a string"},
      {R"([{"peer": "-7", "counter": 3}])", "invalid digit found in string"},
      {R"([{"peer": "+", "counter": 3}])", "invalid digit found in string"},
      {R"([{"peer": "7 ", "counter": 3}])", "invalid digit found in string"},
      {R"([{"peer": "", "counter": 3}])", "cannot parse integer from empty string"},
      {R"([{"peer": "18446744073709551616", "counter": 3}])",
       "number too large to fit in target type"},
      {R"([{"counter": 3}])", "missing field `peer`"},
      {R"([{"peer": "7"}])", "missing field `counter`"},
      {R"([["7"]])", "missing field `counter`"},
      {R"([[]])", "missing field `peer`"},
      {R"([{"peer": "7", "counter": 3, "counter": 4}])", "duplicate field `counter`"},
      {R"([{"peer": "7", "peer": "8", "counter": 3}])", "duplicate field `peer`"},
      {R"([{"peer": "7", "counter": 2147483648}])", "\"counter\" must be a signed 32-bit integer"},
      {R"([{"peer": "7", "counter": 1.5}])", "\"counter\" must be a signed 32-bit integer"},
      {R"([{"peer": "7", "counter": "3"}])", "\"counter\" must be a signed 32-bit integer"},
      {R"([["7", 3, 4]])", "an operation holds two values, its peer and its counter"},
      {R"({"peer": "7", "counter": 3})", "\"version\" must be an array"},
      {R"(["7"])", "\"operation\" must be an object or an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    // Even the rows with repeated members must parse, so it is from_json that has to notice the
    // repeat.
    ASSERT_TRUE(value.has_value());
    auto read = Version::from_json(*value);
    if (const Version* want = std::get_if<Version>(&c.expected)) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, *want);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message(), std::get<std::string>(c.expected));
    }
  }
}

TEST(Version, PassesComparesCountersPerPeer) {
  struct Case {
    Version self;
    Version other;
    bool passes;
  };
  // To pass, a version must reach the other's counters and go further somewhere. Equal versions do
  // not pass each other, and neither does {1: 5} pass {2: 0}, as it has nothing from peer 2. An
  // extra peer is enough: {1: 5, 2: 3} passes {1: 5}.
  const std::vector<Case> cases = {
      {of({{1, 5}}), of({{1, 4}}), true},
      {of({{1, 5}}), of({{1, 5}}), false},
      {of({{1, 5}}), of({{1, 6}}), false},
      {of({{1, 5}}), of({{2, 0}}), false},
      {of({{1, 5}, {2, 3}}), of({{1, 5}}), true},
      {of({{1, 5}}), Version{}, true},
      {Version{}, Version{}, false},
      {Version{}, of({{1, 0}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::write(c.self.to_json()) + " over " + json::write(c.other.to_json()));
    EXPECT_EQ(c.self.passes(c.other), c.passes);
  }
}

Peer one_run() {
  return must(Peer::from_document(
      3, document::Document{Node::seq(id(1), {Node::text(id(2), "xyz")}), {}, {}}));
}

std::string run_text(const Peer& peer) { return must(must(peer.text(id(2))).to_string()); }

// Reads the head of the log, not of the shown state; after a move back the two differ.
Version latest(const Peer& peer) { return Version{peer.doc()->oplog_frontiers()}; }

TEST(PeerVersion, MovingToTheLatestOnAnAttachedDocumentDoesNothing) {
  Peer peer = one_run();
  const PeerID before = peer.doc()->peer_id();
  testing::CommitCounter commits(peer);
  must(peer.move_to(latest(peer)));
  // A real move back would have detached the document and changed its peer id, so these checks
  // show that no checkout took place.
  EXPECT_EQ(*commits.count, 0);
  EXPECT_EQ(peer.doc()->peer_id(), before);
  EXPECT_FALSE(peer.doc()->is_detached());
}

TEST(PeerVersion, GoingBackShowsThePastAndEditsThereBranch) {
  Peer peer = one_run();
  const Version past = latest(peer);
  must(peer.insert_text(id(2), 3, "abc"));
  const Version newest = latest(peer);
  const PeerID before = peer.doc()->peer_id();

  ASSERT_EQ(must(peer.document()).root, (Node::seq(id(1), {Node::text(id(2), "xyzabc")})));
  must(peer.move_to(past));
  EXPECT_EQ(must(peer.document()).root, (Node::seq(id(1), {Node::text(id(2), "xyz")})));
  EXPECT_TRUE(peer.doc()->is_detached());
  const PeerID branch = peer.doc()->peer_id();
  // Operation ids are peer plus counter. The old peer's next counters are already used by "abc",
  // so edits made from here need another peer id.
  EXPECT_NE(branch, before);

  // Already there: nothing moves, no new peer id.
  must(peer.move_to(past));
  EXPECT_EQ(peer.doc()->peer_id(), branch);
  EXPECT_EQ(run_text(peer), "xyz");

  // The edit applies to the past text, so "abc" stays hidden from the state.
  must(peer.insert_text(id(2), 0, "Q"));
  EXPECT_EQ(run_text(peer), "Qxyz");
  // The undone-looking changes are still in the log.
  EXPECT_TRUE(Version{peer.doc()->oplog_frontiers()}.passes(newest));

  must(peer.move_to(latest(peer)));
  EXPECT_FALSE(peer.doc()->is_detached());
  // Both branches meet: "Q" at the front from the past, "abc" at the end from the first line of
  // edits.
  EXPECT_EQ(must(peer.document()).root, (Node::seq(id(1), {Node::text(id(2), "Qxyzabc")})));
}

TEST(PeerVersion, AnUnseenPeerIsUnreachableAndLeavesTheStateAlone) {
  Peer peer = one_run();
  const auto state = peer.doc()->state_frontiers();
  const PeerID before = peer.doc()->peer_id();
  // These are a peer never seen, a counter far beyond what peer 3 has written, and a known
  // operation paired with an unknown one. A single unknown operation makes the whole version
  // unreachable.
  for (const Version& v : {of({{12345, 0}}), of({{3, 1000000}}), of({{3, 0}, {12345, 0}})}) {
    SCOPED_TRACE(json::write(v.to_json()));
    EXPECT_FALSE(peer.reachable(v).has_value());
    EXPECT_TRUE(failure(peer.move_to(v)).is<CollaborationError::Unreachable>());
    // A refused move must change neither the state, the peer id nor the attachment.
    EXPECT_EQ(peer.doc()->state_frontiers(), state);
    EXPECT_EQ(peer.doc()->peer_id(), before);
    EXPECT_FALSE(peer.doc()->is_detached());
  }
  EXPECT_EQ(failure(peer.move_to(of({{12345, 0}}))).message(),
            "the quenna at that version is no longer kept");
  // A checkout the engine refuses is its error.
  EXPECT_TRUE(failure(peer.checkout(Frontiers(ID{12345, 0}))).is<CollaborationError::Zorl>());
  EXPECT_EQ(peer.doc()->state_frontiers(), state);
}

TEST(PeerVersion, VersionsBeforeATrimmedHistoryAreUnreachable) {
  Peer source = one_run();
  const Version first = latest(source);
  must(source.insert_text(id(2), 3, "a"));
  const Version second = latest(source);
  must(source.insert_text(id(2), 4, "b"));
  // The snapshot keeps history from `second` onward, so "a" is part of its starting state and "b"
  // is a change after it.
  auto bytes = source.doc()->export_(zorl_internal::zorl::ExportMode{
      zorl_internal::zorl::ExportMode::ShallowSnapshot{second.frontiers}});
  ASSERT_TRUE(bytes.has_value());
  Peer trimmed(9);
  must(trimmed.apply(*bytes));
  ASSERT_TRUE(trimmed.doc()->is_shallow());
  EXPECT_FALSE(trimmed.reachable(first).has_value());
  EXPECT_TRUE(failure(trimmed.move_to(first)).is<CollaborationError::Unreachable>());
  // The point where the kept history starts can itself still be reached; just what lies before it
  // cannot.
  EXPECT_EQ(trimmed.reachable(second), second.frontiers);
  must(trimmed.move_to(second));
  // Moving there hides the later "b".
  EXPECT_EQ(run_text(trimmed), "xyza");
}

TEST(PeerVersion, KeepDetachedAfterAnUndoOnACheckedOutDocument) {
  Peer peer = one_run();
  // The undo manager is made before the move back changes the peer id, and must still undo what is
  // typed afterwards.
  undo::Undo undo(peer.doc());
  const Version past = latest(peer);
  must(peer.insert_text(id(2), 3, "abc"));

  // At the latest it does nothing.
  testing::CommitCounter commits(peer);
  peer.keep_detached();
  EXPECT_EQ(*commits.count, 0);
  EXPECT_FALSE(peer.doc()->is_detached());

  must(peer.move_to(past));
  must(undo.manager().group_start());
  must(peer.insert_text(id(2), 0, "Q"));
  undo.manager().group_end();
  ASSERT_TRUE(must(undo.manager().undo()));
  EXPECT_EQ(run_text(peer), "xyz");
  // The undo took away "Q", but "abc" is still in the log and not in the state, so the document is
  // not at its latest.
  EXPECT_NE(peer.doc()->state_frontiers(), peer.doc()->oplog_frontiers());

  peer.keep_detached();
  EXPECT_TRUE(peer.doc()->is_detached());
  // Still editable there, as after a checkout.
  must(peer.insert_text(id(2), 3, "!"));
  // The "!" lands behind the past text "xyz", which shows that the edit did not pull "abc" back
  // in.
  EXPECT_EQ(run_text(peer), "xyz!");
}

TEST(PeerVersion, ADuplicateEqualsItsSourceAndIsIndependent) {
  Peer source = one_run();
  must(source.insert_text(id(2), 3, "abc"));
  Peer copy = must(source.duplicate());
  const document::Document copied = must(copy.document());
  const document::Document original = must(source.document());
  EXPECT_EQ(copied.root, original.root);
  EXPECT_EQ(copied.configuration, original.configuration);
  EXPECT_EQ(copied.comments, original.comments);
  // With a shared peer id, separate edits in the two documents could produce different operations
  // under the same id.
  EXPECT_NE(copy.doc()->peer_id(), source.doc()->peer_id());
  must(copy.insert_text(id(2), 0, "Q"));
  EXPECT_EQ(run_text(source), "xyzabc");
  EXPECT_EQ(run_text(copy), "Qxyzabc");
}

}  // namespace version_test
}  // namespace quenna::collaboration::version
