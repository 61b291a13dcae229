// The session's shown map after edits: patched where only texts changed, spliced from the map
// before where a change of structure re-read some children of the root, it must equal the map
// built whole from the document, whatever the edits and however many come between two reads.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/cursor.hpp"
#include "core/session.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::session {
namespace {

using cursor::Bias;
using cursor::RenderMap;
using node::Node;
using testing::id;

// The map's parts, each compared on its own so that a failure names the part.
void expect_same(const RenderMap& got, const RenderMap& built) {
  EXPECT_EQ(got.len, built.len);
  EXPECT_TRUE(got.spans == built.spans) << "spans";
  EXPECT_TRUE(got.markers == built.markers) << "markers";
  EXPECT_TRUE(got.alts == built.alts) << "choice points";
}

// Runs, markers, an empty run, a choice point with a nested one, and a take that shows nothing
// next to a run: every place where offsets meet.
document::Document busy_document() {
  return document::Document{
      Node::seq(id(1),
                {Node::text(id(2), "first run"), Node::marker(id(3), node::MarkerKind::para()),
                 Node::alt(id(4), {Node::seq(id(5), {Node::text(id(6), "take one"),
                                                     Node::alt(id(7), {Node::text(id(8), "inner"),
                                                                       Node::text(id(9), "other")}),
                                                     Node::text(id(10), " tail")}),
                                   Node::text(id(11), "take two")}),
                 Node::text(id(12), ""),
                 Node::alt(id(13), {Node::seq(id(14), {}), Node::text(id(15), "hidden")}),
                 Node::text(id(16), "after \u00e9t\u00e9"),
                 Node::marker(id(17), node::MarkerKind::section(node::HeadingLevel(2))),
                 Node::text(id(18), "\u65e5\u672c last")}),
      {},
      {}};
}

TEST(SessionShownMap, PatchedMapsEqualTheMapBuiltWhole) {
  const std::vector<std::string> texts = {"a", "xyz", "\u00e9", "\u65e5\u672c", " ", "\U0001F600"};
  std::size_t patched = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Session session(busy_document());
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    for (int step = 0; step < 40; ++step) {
      // Several edits may come between two reads of the map.
      const std::size_t edits = 1 + pick(2);
      for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t len =
            RenderMap::build(session.document.root, session.document.configuration).len;
        session.goto_biased(pick(len), pick(1) == 0 ? Bias::Before : Bias::After);
        switch (pick(5)) {
          case 0:
          case 1:
            (void)session.insert(texts[pick(texts.size() - 1)]);
            break;
          case 2:
            (void)session.backspace(1 + pick(2));
            break;
          case 3:
            (void)session.delete_forward(1 + pick(2));
            break;
          case 4: {
            const std::size_t at = pick(len);
            (void)session.replace_range(at, std::min(len, at + pick(4)),
                                        texts[pick(texts.size() - 1)]);
            break;
          }
          default:
            // Now and then a change of structure, after which the map is built whole again.
            (void)session.break_at_cursor(node::MarkerKind::para());
            break;
        }
      }
      const std::shared_ptr<const RenderMap> shown = session.shown_map();
      if (session.map_patch()) ++patched;
      SCOPED_TRACE(step);
      expect_same(*shown, RenderMap::build(session.document.root, session.document.configuration));
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The patch is what is being tested: most reads after typing must have taken it.
  EXPECT_GT(patched, 400U);
}

// Paragraphs as a book lays them out: sequences of runs at the top, some with a choice point
// (one with an empty take, one nested), separated by paragraph markers, and a chapter heading.
document::Document paragraphs_document(int count = 8) {
  std::vector<Node> top;
  std::uint64_t next = 100;
  const auto fresh = [&] { return id(next++); };
  Configuration configuration;
  for (int p = 0; p < count; ++p) {
    if (p == 4) {
      top.push_back(Node::text(fresh(), "Chapter"));
      top.push_back(Node::marker(fresh(), node::MarkerKind::section(node::HeadingLevel(1))));
    }
    std::vector<Node> parts{Node::text(fresh(), "words of paragraph " + std::to_string(p))};
    if (p % 3 == 1) {
      const Ulid alt = fresh();
      std::vector<Node> takes;
      takes.push_back(Node::seq(fresh(), {Node::text(fresh(), "one take")}));
      takes.push_back(Node::seq(fresh(), {}));
      takes.push_back(Node::seq(
          fresh(), {Node::text(fresh(), "nested "),
                    Node::alt(fresh(), {Node::text(fresh(), "in"), Node::text(fresh(), "out")})}));
      if (p == 4) configuration[alt] = takes[2].id();
      if (p == 7) configuration[alt] = takes[1].id();
      parts.push_back(Node::alt(alt, std::move(takes)));
    }
    parts.push_back(Node::text(fresh(), " and the rest of it."));
    top.push_back(Node::seq(fresh(), std::move(parts)));
    top.push_back(Node::marker(fresh(), node::MarkerKind::para()));
  }
  return document::Document{Node::seq(id(99), std::move(top)), std::move(configuration), {}};
}

TEST(SessionShownMap, MapsAfterChangesOfStructureEqualTheMapBuiltWhole) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Session session(paragraphs_document());
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    for (int step = 0; step < 60; ++step) {
      const std::size_t edits = 1 + pick(2);
      for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t len = session.shown_map()->len;
        session.goto_biased(pick(len), pick(1) == 0 ? Bias::Before : Bias::After);
        switch (pick(11)) {
          case 0:
            (void)session.insert("typed");
            break;
          case 1:
          case 2:
            (void)session.break_at_cursor(node::MarkerKind::para());
            break;
          case 3:
            (void)session.break_at_cursor(node::MarkerKind::line_break());
            break;
          case 4:
            (void)session.backspace(1 + pick(3));
            break;
          case 5:
            (void)session.fork();
            break;
          case 6:
            (void)session.switch_by(pick(1) == 0 ? 1 : -1);
            break;
          case 7:
            (void)session.collapse();
            break;
          case 8:
          case 9:
            (void)session.undo();
            break;
          case 10:
            (void)session.redo();
            break;
          default: {
            const std::size_t at = pick(len);
            (void)session.delete_selection(at, std::min(len, at + pick(30)), std::nullopt,
                                           std::nullopt);
            break;
          }
        }
      }
      const std::shared_ptr<const RenderMap> shown = session.shown_map();
      SCOPED_TRACE(step);
      expect_same(*shown, RenderMap::build(session.document.root, session.document.configuration));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The plain lists of a map, kept apart from the pieces it shares with later maps.
struct Copied {
  std::vector<cursor::RenderSpan> spans;
  std::vector<cursor::RenderMarker> markers;
  std::vector<cursor::RenderAlt> alts;
  std::size_t len = 0;
};
Copied copied(const RenderMap& map) {
  return Copied{map.spans.to_vector(), map.markers.to_vector(), map.alts.to_vector(), map.len};
}

// A document long enough that each list of its map lies in many pieces: each map after an edit
// shares the pieces the edit left alone with the map before it. The kept map must equal the
// one built whole, and every earlier map still held (as the page holds the one it painted)
// must read as it did when it was made.
TEST(SessionShownMap, MapsSharingPiecesEqualTheMapBuiltWholeAndLeaveEarlierMapsAlone) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Session session(paragraphs_document(240));
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    std::vector<std::pair<std::shared_ptr<const RenderMap>, Copied>> held;
    for (int step = 0; step < 40; ++step) {
      const std::size_t edits = 1 + pick(3);
      for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t len = session.shown_map()->len;
        session.goto_biased(pick(len), pick(1) == 0 ? Bias::Before : Bias::After);
        switch (pick(9)) {
          case 0:
          case 1:
          case 2:
            (void)session.insert(pick(1) == 0 ? "k" : "typed \u00e9");
            break;
          case 3:
            (void)session.backspace(1 + pick(3));
            break;
          case 4:
            (void)session.break_at_cursor(node::MarkerKind::para());
            break;
          case 5:
            (void)session.join_paragraph(pick(1) == 0);
            break;
          case 6:
            (void)session.fork();
            break;
          case 7:
            (void)session.switch_by(1);
            break;
          case 8:
            (void)session.undo();
            break;
          default:
            (void)session.redo();
            break;
        }
      }
      const std::shared_ptr<const RenderMap> shown = session.shown_map();
      SCOPED_TRACE(step);
      expect_same(*shown, RenderMap::build(session.document.root, session.document.configuration));
      held.emplace_back(shown, copied(*shown));
      for (std::size_t k = 0; k < held.size(); ++k) {
        const Copied now = copied(*held[k].first);
        const Copied& then = held[k].second;
        EXPECT_EQ(now.len, then.len) << "map " << k;
        EXPECT_TRUE(now.spans == then.spans) << "spans of map " << k;
        EXPECT_TRUE(now.markers == then.markers) << "markers of map " << k;
        EXPECT_TRUE(now.alts == then.alts) << "choice points of map " << k;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A choice point whose id two paragraphs share (as a peer may send): showing another take in one
// re-reads only that paragraph, yet both show the take the shared configuration names.
TEST(SessionShownMap, AChoicePointSharedByTwoParagraphsShowsTheSameTakeInBoth) {
  const auto paragraph = [](std::uint64_t seq) {
    return Node::seq(
        id(seq), {Node::text(id(seq + 1), "before "),
                  Node::alt(id(50), {Node::text(id(51), "one"), Node::text(id(52), "the other")})});
  };
  Session session(document::Document{
      Node::seq(id(1),
                {paragraph(10), Node::marker(id(20), node::MarkerKind::para()), paragraph(30)}),
      {},
      {}});
  // A map of a projection, which the one after the switch can be brought along from.
  ASSERT_TRUE(session.insert("x"));
  (void)session.shown_map();
  ASSERT_TRUE(session.select_alternative(id(50), id(52)));
  expect_same(*session.shown_map(),
              RenderMap::build(session.document.root, session.document.configuration));
}

// Where a flat offset falls with a preferred run, read the slow way: the first span of that run
// holding the offset, ends included; else the resolution rule without clamping.
std::optional<cursor::Cursor> resolved_by_scan(const RenderMap& map, std::size_t p,
                                               const std::optional<Ulid>& preferred, Bias bias) {
  for (const cursor::RenderSpan& span : map.spans) {
    if (preferred && span.node == *preferred && span.start <= p && p <= span.end) {
      return cursor::Cursor{span.node, span.node_start + (p - span.start)};
    }
  }
  return resolve(map, p, bias, false);
}

// Every offset (one past the end too) with every run preferred, and none: runs meeting at an
// offset, an empty run between markers and a take showing nothing all stand at shared offsets.
TEST(SessionShownMap, ResolvingWithAPreferredRunAgreesWithAScanOfEverySpan) {
  for (const document::Document& document : {busy_document(), paragraphs_document()}) {
    Session session(document);
    const RenderMap& map = *session.shown_map();
    std::vector<std::optional<Ulid>> preferred{std::nullopt};
    for (const cursor::RenderSpan& span : map.spans) preferred.emplace_back(span.node);
    for (std::size_t p = 0; p <= map.len + 1; ++p) {
      for (const std::optional<Ulid>& run : preferred) {
        for (const Bias bias : {Bias::Before, Bias::After}) {
          SCOPED_TRACE(::testing::Message() << "offset " << p);
          EXPECT_EQ(session.resolve(p, run, bias), resolved_by_scan(map, p, run, bias));
        }
      }
    }
  }
}

TEST(SessionShownMap, AChangeOfStructureOrTakeBuildsTheMapWhole) {
  Session session(testing::alt_document());
  session.goto_biased(1, Bias::After);
  ASSERT_TRUE(session.insert("q"));
  (void)session.shown_map();
  EXPECT_TRUE(session.map_patch().has_value()) << "typing patches";
  ASSERT_TRUE(session.select_alternative(id(6), id(9)));
  const std::shared_ptr<const RenderMap> shown = session.shown_map();
  EXPECT_FALSE(session.map_patch().has_value()) << "another take shown builds";
  expect_same(*shown, RenderMap::build(session.document.root, session.document.configuration));
  ASSERT_TRUE(session.break_at_cursor(node::MarkerKind::para()));
  expect_same(*session.shown_map(),
              RenderMap::build(session.document.root, session.document.configuration));
  EXPECT_FALSE(session.map_patch().has_value());
}

}  // namespace
}  // namespace quenna::session
