/*
 * Checks edits inside text runs and the caret anchors that follow them, all through a Peer. Every
 * test starts from the same small document. Where a second writer is needed, it is a copy under
 * another peer id whose updates are exported and applied back. An anchor is made from a cursor and
 * a bias, resolved to a cursor again by locate, and can be stored as bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/text.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::collaboration {
namespace {

using node::Node;
using testing::failure;
using testing::id;
using testing::must;
using text::TextAnchor;

Peer abc_peer() {
  return must(Peer::from_document(
      3, document::Document{
             Node::seq(id(1), {Node::text(id(2), "abc"), Node::text(id(3), "")}), {}, {}}));
}

// What `second` typed, brought to `first`.
void bring(Peer& first, const Peer& second) {
  // Starting the export at the version `first` already has sends just the operations it lacks.
  auto bytes = second.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Updates{first.version()}});
  // A failed assertion here returns from this helper alone; the calling test carries on.
  ASSERT_TRUE(bytes.has_value());
  must(first.apply(*bytes));
}

TEST(Text, InsertAndDeleteAtTheEdges) {
  Peer peer = abc_peer();
  // Offsets and lengths count whole characters. After this insert the emoji stands at 4, and a
  // delete of length 1 removes all of it, though it takes four bytes in UTF-8.
  must(peer.insert_text(id(2), 3, "d😀"));
  must(peer.delete_text(id(2), 4, 1));
  must(peer.insert_text(id(3), 0, "𝄞"));
  EXPECT_EQ(must(peer.text(id(2))->to_string()), "abcd");
  const auto version = peer.version();
  // "abcd" ends at 4, so inserting at 5 is out of range, and so is deleting 3 characters from 2.
  EXPECT_TRUE(failure(peer.insert_text(id(2), 5, "x")).is<CollaborationError::Zorl>());
  EXPECT_TRUE(failure(peer.delete_text(id(2), 2, 3)).is<CollaborationError::Zorl>());
  // Committing turns anything a refused edit left pending into operations, which would move the
  // version.
  peer.commit();
  EXPECT_EQ(peer.version(), version);
  const auto wrong = failure(peer.text(id(1)));
  EXPECT_EQ(wrong.message(), fmt::format("node {} is a seq node, not a text", id(1)));
}

TEST(Text, AnchorsFollowAnotherPeersInsert) {
  struct Case {
    std::string name;
    std::size_t offset;
    bool bias;
    std::size_t remote_at;  // where the other peer types "x"
    std::size_t before;
    std::size_t after;
  };
  // A clear bias holds on to the character before the caret, a set one to the character after it.
  // With "x" typed at 2 the text is "abxc": a caret at 2 stays at 2 behind b, or moves to 3 in
  // front of c.
  const std::vector<Case> cases = {
      {"start, bias clear acts as set", 0, false, 0, 0, 1},
      {"end, bias clear", 3, false, 2, 3, 4},
      {"end, bias set", 3, true, 2, 3, 4},
      {"middle, bias clear: stays after b", 2, false, 2, 2, 2},
      {"middle, bias set: stays before c", 2, true, 2, 2, 3},
      {"typing after the caret changes nothing", 1, true, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer mine = abc_peer();
    Peer theirs = testing::copy_of(mine, 8);
    const TextAnchor anchor = must(mine.anchor({id(2), c.offset}, c.bias));
    EXPECT_EQ(must(mine.locate(anchor)), (cursor::Cursor{id(2), c.before}));
    must(theirs.insert_text(id(2), c.remote_at, "x"));
    bring(mine, theirs);
    EXPECT_EQ(must(mine.locate(anchor)), (cursor::Cursor{id(2), c.after}));
  }
}

TEST(Text, AnchorsOfEmptyAndShortenedRuns) {
  Peer peer = abc_peer();
  const TextAnchor empty = must(peer.anchor({id(3), 0}, false));
  EXPECT_EQ(must(peer.locate(empty)), (cursor::Cursor{id(3), 0}));
  must(peer.insert_text(id(3), 0, "new"));
  // An empty run has no character to hold on to, so after typing just the run is checked, not the
  // offset.
  EXPECT_EQ(must(peer.locate(empty)).node, id(3));

  const TextAnchor end = must(peer.anchor({id(2), 3}, false));
  must(peer.delete_text(id(2), 1, 2));
  // Deleting "bc" removes the character the end caret held, and the caret falls back to the end of
  // "a".
  EXPECT_EQ(must(peer.locate(end)), (cursor::Cursor{id(2), 1}));
  EXPECT_TRUE(failure(peer.anchor({id(9), 0}, false)).is<CollaborationError::NoSuchNode>());
}

TEST(Text, AnAnchorTheEngineCannotPlaceFails) {
  Peer peer = abc_peer();
  TextAnchor lost = must(peer.anchor({id(2), 1}, true));
  // This points the engine's cursor at a container the document does not have, while the anchor's
  // run stays as it was.
  lost.cursor.container = zorl_common::ContainerID::Normal{77, 5, zorl_common::ContainerType::Text};
  const auto error = failure(peer.locate(lost));
  ASSERT_TRUE(error.is<CollaborationError::Anchor>()) << error.debug();
  EXPECT_EQ(error.message(),
            zorl_internal::cursor::message(error.get_if<CollaborationError::Anchor>()->reason));
}

TEST(Text, EncodedAnchorsStartWithTheRunAndDecodeBack) {
  const Peer peer = abc_peer();
  // The parts are 48, 16 and 64 bits wide and all their bytes differ, so a swapped part or byte
  // order would show in the head.
  const Ulid run = Ulid::from_parts(0x0123'4567'89AB, 0xCDEF, 0x0011'2233'4455'6677);
  TextAnchor anchor = must(peer.anchor({id(2), 1}, true));
  anchor.run = run;
  const std::vector<std::uint8_t> bytes = anchor.encode();
  const std::vector<std::uint8_t> head = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                          0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  ASSERT_GT(bytes.size(), 16u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16), head);
  EXPECT_EQ(TextAnchor::decode(bytes), anchor);
  // Short messages and cursor bytes the engine refuses are no anchors.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const auto decoded = TextAnchor::decode(std::span(bytes).first(cut));
    // Sixteen bytes of run id need at least one cursor byte after them. Longer cuts are decoded
    // too, with no result demanded.
    if (cut < 17) {
      EXPECT_EQ(decoded, std::nullopt) << cut;
    }
  }
  // Seventeen bytes pass the length rule, so here the refusal comes from the cursor byte.
  std::vector<std::uint8_t> bad = head;
  bad.push_back(9);
  EXPECT_EQ(TextAnchor::decode(bad), std::nullopt);
}

}  // namespace
}  // namespace quenna::collaboration
