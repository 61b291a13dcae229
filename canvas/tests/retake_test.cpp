/*
 * Checks that Retake, which reads a document with one choice point showing another take by
 * starting from a page already rendered, gives just what rendering the whole document again would.
 * One helper prepares a Retake for a choice point, asks it for each take and compares maps, text,
 * spans, blocks and offsets with a whole render. It is fed first with documents written by hand
 * for the edge cases and then with random ones. Another test covers the inputs that prepare
 * refuses.
 */
#include "canvas/spans/retake.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "canvas/spans.hpp"
#include "core/cursor.hpp"
#include "core/node.hpp"

namespace quenna_canvas::spans::retake_test {
namespace {

using quenna::Ulid;
using quenna::cursor::RenderMap;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;
using retake::Configuration;
using retake::Reading;
using retake::Retake;

Ulid id(std::uint64_t n) { return Ulid{7, n}; }
Node text(std::uint64_t n, std::string_view s) { return Node::text(id(n), s); }
Node para(std::uint64_t n) { return Node::marker(id(n), MarkerKind::para()); }

// Every choice point of `node`, in pre-order.
void choice_points(const Node& node, std::vector<const quenna::node::Alt*>& out) {
  if (const auto* alt = node.get_if<quenna::node::Alt>()) out.push_back(alt);
  for (const Node& child : node.children()) choice_points(child, out);
}

// Reads `root` under `configuration` with `alt` showing each of its takes and one id it does
// not have, both from the page and whole, and expects the two the same.
void expect_each_take_reads_as_a_whole_render(const Node& root, const Configuration& configuration,
                                              const Ulid& alt_id) {
  auto page_map = std::make_shared<const RenderMap>(RenderMap::build(root, configuration));
  auto page = std::make_shared<const Rendered>(render_with(root, configuration, *page_map));
  const std::optional<Retake> retake = Retake::prepare(root, configuration, page, page_map, alt_id);
  // A page that could not be rendered has no index to start from, so a refusal is the right answer
  // and there is nothing more to compare.
  if (!page->indexed()) {
    EXPECT_FALSE(retake.has_value());
    return;
  }
  // Leaves only this helper, not the test that called it; the random test therefore asks for
  // failures itself.
  ASSERT_TRUE(retake.has_value());
  std::vector<const quenna::node::Alt*> alts;
  choice_points(root, alts);
  // An id no document here uses. The hand-written ones stay below 100, and a random one has at
  // most 1 + 8 + 32 + 128 + 512 = 681 nodes.
  std::vector<Ulid> takes{id(999999)};
  for (const quenna::node::Alt* alt : alts) {
    if (alt->id != alt_id) continue;
    for (const Node& take : alt->children) takes.push_back(take.id());
    break;
  }
  for (const Ulid& take : takes) {
    SCOPED_TRACE("take " + take.to_string());
    Configuration with = configuration;
    with[alt_id] = take;
    const RenderMap whole_map = RenderMap::build(root, with);
    const Rendered whole = render_with(root, with, whole_map);
    // One Retake serves all the takes in turn, so a reading that changed what was prepared would
    // show up in the next.
    const Reading reading = retake->with(with);
    EXPECT_EQ(reading.alts, whole_map.alts);
    ASSERT_NE(reading.map.get(), nullptr);
    EXPECT_EQ(reading.map->spans, whole_map.spans);
    EXPECT_EQ(reading.map->markers, whole_map.markers);
    EXPECT_EQ(reading.map->alts, whole_map.alts);
    EXPECT_EQ(reading.map->len, whole_map.len);
    EXPECT_EQ(reading.rendered.text, whole.text);
    EXPECT_EQ(reading.rendered.spans, whole.spans);
    EXPECT_EQ(reading.rendered.blocks, whole.blocks);
    EXPECT_EQ(reading.rendered.offsets, whole.offsets);
  }
}

// A paragraph (a sequence) of `before`, choice point `alt` of `takes`, `after`.
Node paragraph(std::uint64_t seq, std::uint64_t alt, std::vector<Node> takes,
               std::vector<std::optional<std::string>> labels = {}) {
  // The two runs take the ids seq + 1 and seq + 2, so paragraph(10, 20) uses 10, 11, 12 and 20,
  // and callers have to keep other ids clear of these. Both runs hold characters of more than one
  // byte, which keeps byte and character offsets apart before and after the choice point.
  return Node::seq(
      id(seq), {text(seq + 1, "Before é "), Node::alt(id(alt), std::move(takes), std::move(labels)),
                text(seq + 2, " after ✓.")});
}

struct Case {
  const char* name;
  Node root;
  // What the page shows before the retake; a choice point not listed here is left to its default.
  Configuration configuration;
  Ulid alt;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Builds a new tree on each call, since every case owns its root.
  auto three_paragraphs = [] {
    return Node::seq(id(1),
                     {paragraph(10, 20, {text(21, "first"), text(22, "Erste 🍎"), text(23, "")},
                                {std::string("one"), std::nullopt, std::string(" two ")}),
                      para(2),
                      paragraph(30, 40,
                                {text(41, "middle"),
                                 Node::seq(id(42), {text(43, "a"), para(44), text(45, "b")})}),
                      Node::marker(id(3), MarkerKind::section(HeadingLevel(2))),
                      paragraph(50, 60, {text(61, "last"), text(62, "LAST ONE")})});
  };
  out.push_back({"first top-level block", three_paragraphs(), {}, id(20)});
  out.push_back({"middle, a take with a paragraph break", three_paragraphs(), {}, id(40)});
  // Starts from a page that already has the break inside the take, so going to "middle" has to
  // join two blocks into one, the reverse of the case before.
  out.push_back(
      {"middle, configured to its break", three_paragraphs(), {{id(40), id(42)}}, id(40)});
  out.push_back({"last top-level block", three_paragraphs(), {{id(60), id(62)}}, id(60)});
  // The choice point is itself a child of the root, between bare runs and markers.
  out.push_back(
      {"a choice point at the top",
       Node::seq(id(1), {text(2, "ab"),
                         Node::alt(id(30), {text(31, ""), text(32, "zz"),
                                            Node::seq(id(33), {para(34), text(35, "q")})}),
                         text(3, "cd"), para(4), text(5, "ef")}),
       {},
       id(30)});
  // Nested: the inner choice point in a take of the outer, each stacked in turn.
  auto nested = [] {
    return Node::seq(
        id(1),
        {text(2, "one "),
         Node::alt(id(10), {Node::seq(id(11), {text(12, "in "),
                                               Node::alt(id(20), {text(21, "deep"),
                                                                  text(22, "DEEP"), text(23, "")}),
                                               text(13, " out")}),
                            text(14, "flat")}),
         para(4), text(3, " two")});
  };
  out.push_back({"outer of nested", nested(), {}, id(10)});
  // The outer choice point shows its first take, which holds the inner one, so the part that
  // changes lies two levels down with text on both sides.
  out.push_back({"inner of nested", nested(), {{id(20), id(22)}}, id(20)});
  // Not shown: its outer choice point shows the other take, so no take of it changes a thing.
  out.push_back({"inner, not shown", nested(), {{id(10), id(14)}}, id(20)});
  // A take holding a choice point with nothing to show cannot be rendered.
  out.push_back(
      {"a take that cannot render",
       Node::seq(id(1),
                 {paragraph(10, 20, {text(21, "fine"), Node::seq(id(22), {Node::alt(id(24), {})})}),
                  para(2), text(3, "tail")}),
       {},
       id(20)});
  // Empty runs at the edges of the part and of its neighbours.
  out.push_back({"empty runs around an empty part",
                 Node::seq(id(1), {text(2, ""), Node::alt(id(10), {text(11, ""), text(12, "x")}),
                                   text(3, ""), para(4), text(5, "")}),
                 {},
                 id(10)});
  // Nothing stands before or after the part, and with its empty take the whole document is empty.
  out.push_back({"the only child of the root",
                 Node::seq(id(1), {Node::alt(id(10), {text(11, "solo"), text(12, "")})}),
                 {},
                 id(10)});
  return out;
}

TEST(Retake, EachTakeReadsAsTheWholeDocumentRendered) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    expect_each_take_reads_as_a_whole_render(c.root, c.configuration, c.alt);
  }
}

TEST(Retake, RefusesARootThatIsNoSequenceAndAPageThatCouldNotRender) {
  const Node alt = Node::alt(id(10), {text(11, "a"), text(12, "b")});
  auto map = std::make_shared<const RenderMap>(RenderMap::build(alt, {}));
  auto page = std::make_shared<const Rendered>(render_with(alt, {}, *map));
  // The root is the choice point itself, which renders but is no sequence.
  EXPECT_FALSE(Retake::prepare(alt, {}, page, map, id(10)).has_value());

  // Choice point 20 has no takes, so the page as a whole cannot render, although choice point 10,
  // the one asked for, is in order.
  const Node broken = Node::seq(id(1), {Node::alt(id(10), {text(11, "a")}), Node::alt(id(20), {})});
  map = std::make_shared<const RenderMap>(RenderMap::build(broken, {}));
  page = std::make_shared<const Rendered>(render_with(broken, {}, *map));
  EXPECT_FALSE(Retake::prepare(broken, {}, page, map, id(10)).has_value());
}

// Random documents: runs (some empty, some not ASCII), markers, sequences and choice points
// nested a few levels, with random shown takes.
class RandomDocument {
 public:
  explicit RandomDocument(std::uint32_t seed) : random_(seed) {}

  Node root() {
    std::vector<Node> children;
    const int n = pick(1, 8);
    // Nodes are made before the root takes its own id. Making them also fills configuration, so
    // callers have to read that after root() has run.
    for (int i = 0; i < n; ++i) children.push_back(node(0));
    return Node::seq(next(), std::move(children));
  }
  Configuration configuration;

 private:
  // The standard leaves the distribution's method open, so one seed can give different documents
  // under different standard libraries.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  Ulid next() { return id(++ids_); }

  Node node(int depth) {
    // From depth 3 on only runs and markers are made, which ends the recursion. Above that, two of
    // five numbers give a sequence, so sequences come up twice as often as choice points.
    switch (pick(0, depth >= 3 ? 1 : 4)) {
      case 0: {
        static const char* const kTexts[] = {"", "a", "word ", "Zoë ", "🍐🍐", "long line here"};
        return Node::text(next(), kTexts[pick(0, 5)]);
      }
      case 1: {
        static const MarkerKind kKinds[] = {MarkerKind::para(), MarkerKind::line_break(),
                                            MarkerKind::section(HeadingLevel(1))};
        return Node::marker(next(), kKinds[pick(0, 2)]);
      }
      case 2:
      case 3: {
        const Ulid seq = next();
        std::vector<Node> children;
        // A sequence may be empty, while a choice point below gets at least one take and so has
        // something to show.
        const int n = pick(0, 4);
        for (int i = 0; i < n; ++i) children.push_back(node(depth + 1));
        return Node::seq(seq, std::move(children));
      }
      default: {
        const Ulid alt = next();
        std::vector<Node> takes;
        const int n = pick(1, 3);
        for (int i = 0; i < n; ++i) takes.push_back(node(depth + 1));
        // About half of the choice points get a listed take; the rest test the default. The id has
        // to be read before the takes are moved away on the next line.
        if (pick(0, 1) == 1) configuration[alt] = takes[pick(0, n - 1)].id();
        return Node::alt(alt, std::move(takes));
      }
    }
  }

  std::mt19937 random_;
  std::uint64_t ids_ = 0;
};

TEST(Retake, RandomDocumentsReadAsWholeRenders) {
  const std::uint32_t seed = 20261216;
  std::mt19937 seeds(seed);
  int tried = 0;
  for (int i = 0; i < 300; ++i) {
    // Each document gets a seed of its own, printed on failure, so it can be made again without
    // the ones before it.
    const std::uint32_t s = seeds();
    SCOPED_TRACE("seed " + std::to_string(s) + " of " + std::to_string(seed));
    RandomDocument made(s);
    const Node root = made.root();
    std::vector<const quenna::node::Alt*> alts;
    choice_points(root, alts);
    // Includes choice points inside hidden takes, where no take should change the page.
    for (const quenna::node::Alt* alt : alts) {
      SCOPED_TRACE("choice point " + alt->id.to_string());
      expect_each_take_reads_as_a_whole_render(root, made.configuration, alt->id);
      ++tried;
      // Stops at the first bad document, as later ones would bury its report.
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Guards against a generator that makes hardly any choice points, with which the loop above
  // would pass without testing much.
  EXPECT_GT(tried, 300);
}

}  // namespace
}  // namespace quenna_canvas::spans::retake_test
