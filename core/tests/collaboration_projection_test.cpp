// A large tree's first reading is cut into parts read on threads side by side; every reading
// must equal one made in one go on the calling thread, faults included. Later readings patch
// the last one from the engine's change events, after edits and after imports alike, and must
// equal a fresh reading.
#include <gtest/gtest.h>

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/nodes.hpp"
#include "core/collaboration/projection.hpp"
#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/parallel.hpp"
#include "core/session.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::collaboration {
namespace {

using document::Document;
using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using testing::failure;
using testing::id;
using testing::Meta;
using testing::must;
using testing::raw_node;
using zorl_internal::delta::tree::TreeParentId;

// Enough paragraphs at the root for several parts: each a sequence of a run, and for every
// fifth a named choice point of two labelled takes (the second configured); a marker after each
// and a section heading every 100. Runs are ids 10n, their paragraphs 10n + 1.
Document book_in_parts(std::uint64_t paragraphs) {
  Document doc;
  std::vector<Node> children;
  for (std::uint64_t p = 1; p <= paragraphs; ++p) {
    const std::uint64_t n = 10 * p;
    if (p % 100 == 0) {
      children.push_back(Node::marker(id(n + 2), MarkerKind::section(HeadingLevel(2))));
    }
    std::vector<Node> parts = {Node::text(id(n), "run " + std::to_string(p))};
    if (p % 5 == 0) {
      parts.push_back(Node::alt(id(n + 3),
                                {Node::seq(id(n + 4), {Node::text(id(n + 5), "one")}),
                                 Node::seq(id(n + 6), {Node::text(id(n + 7), "two")})},
                                {"first", "second"}, "takes"));
      doc.configuration[id(n + 3)] = id(n + 6);
    }
    children.push_back(Node::seq(id(n + 1), std::move(parts)));
    children.push_back(Node::marker(id(n + 8), MarkerKind::para()));
  }
  doc.root = Node::seq(id(1), std::move(children));
  return doc;
}

// The whole tree read in one go on this thread with nothing kept, and the comment ranges of
// its runs.
struct OneGo {
  Node root;
  Configuration configuration;
  comment::Comments comments;
};
OneGo read_in_one_go(const Peer& peer) {
  OneGo out;
  const TreeID root = must(peer.tree().children(TreeParentId::root())).value().at(0);
  out.root = must(nodes::read_node(peer.tree(), root, out.configuration, &out.comments));
  return out;
}

TEST(Parallel, RunsEveryTaskOnceAndReturnsWhenAllAreDone) {
  for (const std::size_t count : {0u, 1u, 2u, 9u}) {
    std::vector<std::atomic<int>> runs(count);
    parallel::run(count, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " " << i;
  }
  // A part that throws: the others still run to the end before the first exception comes
  // back, thrown on this thread or another.
  for (const std::size_t thrower : {0u, 2u}) {
    std::vector<std::atomic<int>> runs(5);
    EXPECT_THROW(parallel::run(5,
                               [&](std::size_t i) {
                                 ++runs[i];
                                 if (i == thrower) throw std::runtime_error("part");
                               }),
                 std::runtime_error);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << thrower;
  }
  EXPECT_GE(parallel::parts(), 1u);
  EXPECT_LE(parallel::parts(), 8u);
}

TEST(Projection, ReadingInPartsEqualsReadingInOneGo) {
  // 1,500 paragraphs: over 3,000 children at the root and 6,000 containers, several parts on
  // any machine with more than one thread.
  Peer peer = must(Peer::from_document(3, book_in_parts(1500)));
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const Document doc = must(peer.document());
    const OneGo want = read_in_one_go(peer);
    EXPECT_EQ(doc.root, want.root);
    EXPECT_EQ(doc.configuration, want.configuration);
    EXPECT_EQ(doc.comments.ranges, want.comments.ranges);
    // Read for the first time from the engine's bytes, as a file that was just opened.
    const Document loaded = must(testing::copy_of(peer, 10).document());
    EXPECT_EQ(loaded.root, want.root);
    EXPECT_EQ(loaded.configuration, want.configuration);
    EXPECT_EQ(loaded.comments, doc.comments);
  };
  check("first");
  // Typing patches the run in place by its path, noted in the part that read it.
  must(peer.insert_text(id(14'000), 0, "late "));
  must(peer.insert_text(id(10), 3, "early "));
  check("after typing in the first and a late part");
  const comment::Comment note{{"Ann", comment::AuthorKind::Person}, DateTime{1, 0}, "n", {}, {}};
  must(peer.add_comment(id(90'001), std::vector<RunRange>{{id(12'000), 0, 2}}, note));
  check("after a comment on a late run");
  must(peer.insert_text(id(12'000), 1, "x"));
  check("after typing inside the comment");
  // A structural change: the tables keep what did not change, and the parts read the new
  // records from the engine.
  must(peer.split_text(id(9'000), 2, MarkerKind::para()));
  check("after a split in a late paragraph");
  must(nodes::set_string(must(peer.alt_meta(id(13'003))), "active", id(13'004).to_string()));
  peer.commit();
  check("after switching a late take");
  must(peer.delete_node(id(14'990)));
  check("after deleting the last run");
}

// Nodes written by hand at the root, each a paragraph marker; `damaged` maps an index to the
// metadata that node gets instead.
void write_markers(const Peer& peer, std::size_t count,
                   const std::vector<std::pair<std::size_t, std::vector<Meta>>>& damaged) {
  const TreeHandler tree = peer.tree();
  const TreeID seq =
      raw_node(tree, TreeParentId::root(), {{"ulid", id(1).to_string()}, {"kind", "seq"}});
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<Meta> meta = {
        {"ulid", id(10 + i).to_string()}, {"kind", "marker"}, {"marker", "para"}};
    for (const auto& [at, instead] : damaged) {
      if (at == i) meta = instead;
    }
    raw_node(tree, TreeParentId::node(seq), meta);
  }
}

TEST(Projection, TheFirstFaultInTreeOrderFailsAReadingInParts) {
  const std::vector<Meta> no_ulid = {{"kind", "marker"}};
  const std::vector<Meta> no_kind = {{"ulid", id(5).to_string()}};
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, std::vector<Meta>>> damaged;
    std::string part;
  };
  const std::vector<Case> cases = {
      {"early and late faults", {{300, no_ulid}, {2'000, no_kind}}, "ulid"},
      {"a late fault alone", {{2'000, no_kind}}, "kind"},
      {"the last child", {{2'499, no_ulid}}, "ulid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(5);
    write_markers(peer, 2'500, c.damaged);
    // Committed: writes still in the open transaction are read afresh in one go.
    peer.commit();
    const CollaborationError error = failure(peer.document());
    ASSERT_TRUE(error.is<CollaborationError::Malformed>()) << error.debug();
    EXPECT_EQ(error.get_if<CollaborationError::Malformed>()->part, c.part);
  }
  // Without faults the same nodes read whole.
  Peer peer(5);
  write_markers(peer, 2'500, {});
  peer.commit();
  const Document doc = must(peer.document());
  ASSERT_EQ(doc.root.children().size(), 2'500u);
  EXPECT_EQ(doc.root.children()[2'499].id(), id(2'509));
}

// Edits through the session change a few subtrees, which the projection reads again into the
// document it kept; after every edit, undo and redo the document must equal a reading of the
// whole tree with nothing kept.
// One edit of the kinds a writer makes, at a place `pick` chooses (`pick(n)` gives 0 to n);
// gives the kind made, for the failure's message.
template <class Pick>
std::size_t edit_at_random(session::Session& session, Pick&& pick) {
  const std::size_t len = session.render_map().len;
  session.goto_biased(pick(len), pick(1) == 0 ? cursor::Bias::Before : cursor::Bias::After);
  const std::size_t what = pick(11);
  switch (what) {
    case 0:
    case 1:
      (void)session.insert("ab c");
      break;
    case 2:
      (void)session.backspace(1 + pick(3));
      break;
    case 3:
      (void)session.delete_forward(1 + pick(3));
      break;
    case 4:
      (void)session.break_at_cursor(pick(1) == 0 ? MarkerKind::para() : MarkerKind::line_break());
      break;
    case 5:
      (void)session.fork();
      break;
    case 6:
      (void)session.switch_by(1);
      break;
    case 7:
      (void)session.undo();
      break;
    case 8:
      (void)session.redo();
      break;
    case 9:
      (void)session.set_paragraph_marker(MarkerKind::section(HeadingLevel(2)), HeadingLevel(2));
      break;
    case 10: {
      const std::vector<Ulid> around = session.alts_of_cursor();
      if (!around.empty()) (void)session.add_alternative(around.back());
      break;
    }
    default: {
      const std::size_t at = pick(len);
      session.select_in(std::nullopt, at, std::min(len, at + pick(40)), cursor::Bias::After);
      (void)session.backspace(1);
      break;
    }
  }
  return what;
}

TEST(Projection, SubtreesReadAgainEqualAWholeReading) {
  constexpr std::uint32_t kSeed = 20261216;
  std::mt19937 random(kSeed);
  session::Session session(book_in_parts(60));
  const auto pick = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound)(random);
  };
  const comment::Author author{"Ada", comment::AuthorKind::Person};
  std::size_t spliced = 0;
  for (int step = 0; step < 400; ++step) {
    // Now and then another reader takes a reading between two edits: the session's document is
    // then no longer the last one handed out, and is replaced whole rather than patched.
    if (pick(8) == 0) (void)must(session.peer.document());
    const std::size_t what = edit_at_random(session, pick);
    if (session.peer.top_change()) ++spliced;
    const OneGo want = read_in_one_go(session.peer);
    ASSERT_EQ(session.document.root, want.root)
        << "seed " << kSeed << " step " << step << " edit " << what;
    ASSERT_EQ(session.document.configuration, want.configuration)
        << "seed " << kSeed << " step " << step << " edit " << what;
    // The map spliced from the one before (children kept copied, the rest built) equals the
    // map built whole.
    const std::shared_ptr<const cursor::RenderMap> map = session.shown_map();
    const cursor::RenderMap built = cursor::RenderMap::build(want.root, want.configuration);
    ASSERT_EQ(map->spans, built.spans) << "seed " << kSeed << " step " << step << " edit " << what;
    ASSERT_EQ(map->markers, built.markers)
        << "seed " << kSeed << " step " << step << " edit " << what;
    ASSERT_EQ(map->alts, built.alts) << "seed " << kSeed << " step " << step << " edit " << what;
    ASSERT_EQ(map->len, built.len) << "seed " << kSeed << " step " << step << " edit " << what;
    // From half-way on the book carries comments, whose ranges follow the runs read again.
    if (step == 200 || (step > 200 && pick(30) == 0)) {
      const std::size_t len = session.render_map().len;
      const std::size_t at = pick(len);
      session.select_in(std::nullopt, at, std::min(len, at + 1 + pick(20)), cursor::Bias::After);
      (void)session.add_comment(author, "a note");
    }
    // Replies and resolutions change a thread's record alone, never the tree.
    if (step > 200 && !session.document.comments.threads.empty() && pick(20) == 0) {
      const Ulid thread = session.document.comments.threads.begin()->first;
      if (pick(1) == 0) {
        (void)session.reply_to_comment(thread, author, "a reply");
      } else {
        (void)session.resolve_comment(thread, author);
      }
    }
    if (step >= 200) {
      Peer fresh = must(session.peer.duplicate());
      ASSERT_EQ(session.document.comments, must(fresh.document()).comments)
          << "seed " << kSeed << " step " << step << " edit " << what;
    }
  }
  // Changes of structure were spliced into the document kept often enough that the road of
  // reading some children again was taken, not only the whole reading.
  EXPECT_GT(spliced, 40u) << spliced;
}

// The root's children moved about in the engine's tree, several in one commit: to other places
// among the root's children, into a paragraph and out again, deleted, and made by splits. The
// document brought along in place after each commit equals a whole reading, and the road of
// reading only the children that moved is taken.
TEST(Projection, ChildrenMovedAboutTheRootEqualAWholeReading) {
  constexpr std::uint32_t kSeed = 20261218;
  std::mt19937 random(kSeed);
  const auto pick = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound)(random);
  };
  Peer peer = must(Peer::from_document(7, book_in_parts(400)));
  const TreeHandler tree = peer.tree();
  const TreeID root = must(tree.children(TreeParentId::root())).value().at(0);
  const TreeParentId under_root = TreeParentId::node(root);
  Document held;
  std::uint64_t handed = 0;
  must(peer.document_into(held, handed));
  std::size_t spliced = 0;
  for (int step = 0; step < 300; ++step) {
    const std::vector<TreeID> tops = must(tree.children(under_root)).value();
    const auto any_top = [&] { return tops[pick(tops.size() - 1)]; };
    const std::size_t edits = 1 + pick(3);
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t count = must(tree.children_num(under_root)).value();
      switch (pick(5)) {
        case 0:
        case 1:
          // Near where it was, as dragging a paragraph does, or anywhere.
          (void)tree.move_to(any_top(), under_root, pick(count - 1));
          break;
        case 2: {
          // Into a paragraph, at its end, and (at a later step) out again.
          const TreeID into = any_top();
          const TreeID moved = any_top();
          if (into != moved && must(tree.children_num(TreeParentId::node(into))).has_value()) {
            (void)tree.mov(moved, TreeParentId::node(into));
          }
          break;
        }
        case 3:
          if (count > 100) (void)tree.delete_(any_top());
          break;
        case 4: {
          const std::vector<TreeID> kids =
              must(tree.children(TreeParentId::node(any_top()))).value_or(std::vector<TreeID>{});
          if (!kids.empty()) (void)tree.move_to(kids.back(), under_root, pick(count));
          break;
        }
        default:
          (void)peer.split_text(id(10 * (1 + pick(399))), 1, MarkerKind::para());
          break;
      }
    }
    peer.commit();
    const std::string where = "seed " + std::to_string(kSeed) + " step " + std::to_string(step);
    must(peer.document_into(held, handed));
    if (peer.top_change()) ++spliced;
    const OneGo want = read_in_one_go(peer);
    ASSERT_EQ(held.root, want.root) << where;
    ASSERT_EQ(held.configuration, want.configuration) << where;
  }
  EXPECT_GT(spliced, 200u) << spliced;
}

// Two windows on one book, each editing and now and then taking in what the other did, the
// two sometimes writing at once: after every take-in the receiver's document, comments and
// render map equal a fresh reading of its engine document, whether patched from the import's
// changes or read whole.
TEST(Projection, ImportedChangesPatchedEqualAFreshReading) {
  constexpr std::uint32_t kSeed = 20261217;
  std::mt19937 random(kSeed);
  const auto pick = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound)(random);
  };
  session::Session first(book_in_parts(60));
  Peer copy = must(first.peer.duplicate());
  auto projected = must(copy.document());
  session::Session second = session::Session::over(std::move(copy), std::move(projected), 0, {});
  const comment::Author author{"Ada", comment::AuthorKind::Person};
  std::size_t patched = 0;
  for (int step = 0; step < 500; ++step) {
    // Mostly the first window writes; every fourth step the second, so that changes cross.
    const bool by_second = step % 4 == 3;
    session::Session& writer = by_second ? second : first;
    std::size_t what = 11;
    if (pick(24) == 0) {
      const std::size_t len = writer.render_map().len;
      const std::size_t at = pick(len);
      writer.select_in(std::nullopt, at, std::min(len, at + 1 + pick(20)), cursor::Bias::After);
      (void)writer.add_comment(author, "a note");
    } else {
      what = edit_at_random(writer, pick);
    }
    if (pick(2) == 0) continue;
    for (session::Session* to : {&second, &first}) {
      session::Session& from = to == &second ? first : second;
      const auto order = to->peer.version().partial_cmp(from.peer.version());
      if (order == std::partial_ordering::equivalent || order == std::partial_ordering::greater) {
        continue;
      }
      auto bytes = from.peer.doc()->export_(zorl_internal::zorl::ExportMode{
          zorl_internal::zorl::ExportMode::Updates{to->peer.version()}});
      ASSERT_TRUE(bytes.has_value());
      const auto taken = to->take_in(*bytes, std::nullopt);
      ASSERT_TRUE(taken.has_value()) << taken.error().message();
      const std::shared_ptr<const cursor::RenderMap> map = to->shown_map();
      if (to->map_patch()) ++patched;
      const std::string where = "seed " + std::to_string(kSeed) + " step " + std::to_string(step) +
                                " edit " + std::to_string(what);
      Peer fresh = must(to->peer.duplicate());
      const document::Document want = must(fresh.document());
      ASSERT_EQ(to->document.root, want.root) << where;
      ASSERT_EQ(to->document.configuration, want.configuration) << where;
      ASSERT_EQ(to->document.comments, want.comments) << where;
      const cursor::RenderMap built = cursor::RenderMap::build(want.root, want.configuration);
      ASSERT_EQ(map->spans, built.spans) << where;
      ASSERT_EQ(map->markers, built.markers) << where;
      ASSERT_EQ(map->alts, built.alts) << where;
      ASSERT_EQ(map->len, built.len) << where;
    }
    ASSERT_EQ(first.document.root, second.document.root) << "step " << step;
  }
  // Typing crossed over often enough that the patched road was taken, not only the whole one.
  EXPECT_GT(patched, 20u) << patched;
}

}  // namespace
}  // namespace quenna::collaboration
