/*
 * Renders small document trees and checks the resulting text, offset tables, choice-point spans,
 * blocks and ink runs. Hand-written tables pin down exact numbers, while seeded random trees are
 * compared with slower, independent readings of the same text. A full rendering is first held
 * against the plain renderer and the UTF helpers, then serves as the reference for the two
 * incremental paths, which start from an old rendering and must equal a fresh one. Those tests
 * clone the tree before editing it, because both the old and the new state are needed.
 */
#include "canvas/spans.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/cursor.hpp"
#include "core/render.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_canvas::spans {
namespace {

using quenna::Ulid;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

// Ids made here carry 7 in their first part and the generated trees use 1, so nodes added to a
// random tree by hand cannot collide with its own.
Ulid id(std::uint64_t n) { return Ulid{7, n}; }
Node para(std::uint64_t n) { return Node::marker(id(n), MarkerKind::para()); }

// Characters of one to four bytes are mixed. In "aé日😀b" the widths 1, 2, 3, 4, 1 give byte starts
// 0, 1, 3, 6, 10 and the end 11. In UTF-16 the emoji takes two units, so the offsets run 0, 1, 2,
// 3, 5, 6.
TEST(RenderWith, OffsetTables) {
  struct Case {
    const char* text;
    // Both tables hold one entry more than the text has characters: the last is the end of the
    // text, so even the empty text has the entry 0.
    std::vector<std::size_t> chars, utf16;
  };
  const Case cases[] = {
      {"", {0}, {0}},
      {"😀", {0, 4}, {0, 2}},
      {"aé日😀b", {0, 1, 3, 6, 10, 11}, {0, 1, 2, 3, 5, 6}},
  };
  for (const Case& c : cases) {
    const Rendered r = render_with(Node::seq(id(1), {Node::text(id(2), c.text)}), {});
    EXPECT_EQ(r.text, c.text);
    ASSERT_EQ(r.characters() + 1, c.chars.size()) << c.text;
    for (std::size_t k = 0; k < c.chars.size(); ++k) {
      EXPECT_EQ(r.byte_of(k), c.chars[k]) << c.text << " " << k;
      EXPECT_EQ(r.utf16_of(k), c.utf16[k]) << c.text << " " << k;
    }
    // The first value is the character count itself, whose offset is the end of the text. Anything
    // larger must clamp to that end, and SIZE_MAX catches arithmetic that would wrap round.
    for (std::size_t past : {c.chars.size() - 1, c.chars.size() + 3, SIZE_MAX}) {
      EXPECT_EQ(r.byte_of(past), std::string_view(c.text).size());
      EXPECT_EQ(r.utf16_of(past), c.utf16.back());
    }
  }
}

// The offsets keep one place per stride of characters and count the rest from it: every
// question must agree with a table of every start, in ASCII stretches, in stretches of wider
// characters, and across the strides' edges.
TEST(RenderWith, OffsetsAgreeWithATableOfEveryStart) {
  namespace utf = zorl_common::utf;
  // The pieces are characters of one, two, three and four bytes, and a space.
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", " "};
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937_64 random(seed);
    Rendered r;
    // Runs of one piece, so that some strides are all ASCII and others hold none.
    const std::size_t length = random() % 400;
    // The target is a lower bound: the last run may overshoot it by up to 88 characters. A target
    // of 0 leaves the text empty, and a run of length 0 merely goes round again.
    while (utf::scalar_count(r.text) < length) {
      const std::string& piece = pieces[random() % std::size(pieces)];
      for (std::size_t n = random() % 90; n > 0; --n) r.text += piece;
    }
    // The text was appended to directly, so the offsets must be built from it before any question
    // is asked.
    r.index();

    std::vector<std::size_t> bytes;
    std::vector<std::size_t> units;
    // Here c counts bytes. It goes up to and including the size, so that the end of the text gets
    // an entry as well.
    for (std::size_t c = 0, unit = 0; c <= r.text.size(); ++c) {
      // Bytes of the form 10xxxxxx continue a character and start none. The bound is tested first
      // because the end has no byte to look at.
      if (c < r.text.size() && (static_cast<unsigned char>(r.text[c]) & 0xC0) == 0x80) continue;
      bytes.push_back(c);
      units.push_back(unit);
      // A lead byte of 0xF0 or more opens a four-byte character, which UTF-16 writes as a
      // surrogate pair of two units.
      if (c < r.text.size()) unit += static_cast<unsigned char>(r.text[c]) >= 0xF0 ? 2 : 1;
    }
    ASSERT_EQ(r.characters() + 1, bytes.size());
    // Two questions beyond the end are asked too, and both must be answered with the last entry.
    for (std::size_t c = 0; c < bytes.size() + 2; ++c) {
      ASSERT_EQ(r.byte_of(c), bytes[std::min(c, bytes.size() - 1)]) << c;
      ASSERT_EQ(r.utf16_of(c), units[std::min(c, units.size() - 1)]) << c;
    }
    auto index = [](const std::vector<std::size_t>& v, auto at) {
      return static_cast<std::size_t>(at - v.begin());
    };
    // One lookup rounds down and the other up. With a two-byte character at the start, byte 1 lies
    // inside it, so char_of_byte gives 0 and char_from_byte gives 1. Past the end, the first stays
    // at the character count and the second gives one more than that.
    for (std::size_t b = 0; b < r.text.size() + 3; ++b) {
      const std::size_t above = index(bytes, std::upper_bound(bytes.begin(), bytes.end(), b));
      ASSERT_EQ(r.char_of_byte(b), above - 1) << b;
      ASSERT_EQ(r.char_from_byte(b), index(bytes, std::lower_bound(bytes.begin(), bytes.end(), b)))
          << b;
      // The end of the text counts as a start, since it is in the table; offsets beyond it do not.
      ASSERT_EQ(r.starts_character(b), std::binary_search(bytes.begin(), bytes.end(), b)) << b;
    }
    // A unit in the middle of a surrogate pair belongs to the character that the pair encodes, so
    // this lookup rounds down.
    for (std::size_t u = 0; u < units.back() + 3; ++u) {
      const std::size_t above = index(units, std::upper_bound(units.begin(), units.end(), u));
      ASSERT_EQ(r.char_of_utf16(u), above - 1) << u;
    }
  }
}

// The configuration asks choice point 10 for take 99, which it does not have. The failure must
// leave no partial text such as the "a" before it, and the lookups then answer 0 or false instead
// of reading tables that were not built.
TEST(RenderWith, FailureLeavesEverythingEmpty) {
  const Node root = Node::seq(
      id(1), {Node::text(id(2), "a"), Node::alt(id(10), {Node::text(id(11), "x")}), para(3)});
  const Rendered failed = render_with(root, {{id(10), id(99)}});
  EXPECT_EQ(failed, Rendered{});
  EXPECT_FALSE(failed.indexed());
  EXPECT_EQ(failed.char_of_byte(3), 0u);
  EXPECT_EQ(failed.char_from_byte(3), 0u);
  EXPECT_FALSE(failed.starts_character(0));
  EXPECT_EQ(failed.byte_of(0), 0u);
  EXPECT_EQ(failed.utf16_of(5), 0u);
  // A choice point without takes has nothing to show, which fails the rendering even with an empty
  // configuration.
  EXPECT_EQ(render_with(Node::seq(id(1), {Node::alt(id(10), {})}), {}), Rendered{});
}

TEST(RenderWith, SpansLabelsAndActiveTakes) {
  // The takes get the ids base + 1 and base + 2, so with base 10 a configuration of 10 to 12 shows
  // the second. The labels may be fewer than the takes.
  auto choice = [](std::uint64_t base, std::optional<std::string> name,
                   std::vector<std::optional<std::string>> labels) {
    return Node::alt(id(base), {Node::text(id(base + 1), "one"), Node::text(id(base + 2), "twö")},
                     std::move(labels), std::move(name));
  };
  struct Case {
    const char* name;
    Node alt;
    Configuration configuration;
    std::size_t active;
    // The trimmed name wins. If it is missing or blank, the trimmed label of the shown take is
    // used, and if that is missing or blank too, there is no label.
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"name trimmed", choice(10, "  word \t", {"a", "b"}), {}, 0, "word"},
      {"blank name gives the shown take's label",
       choice(10, "   ", {" first ", " second "}),
       {{id(10), id(12)}},
       1,
       "second"},
      {"no name, no label",
       choice(10, std::nullopt, {"first"}),
       {{id(10), id(12)}},
       1,
       std::nullopt},
      {"blank label", choice(10, std::nullopt, {" "}), {}, 0, std::nullopt},
      // White space is Unicode's: an ideographic or no-break space is blank too.
      {"name of an ideographic space gives the take's label",
       choice(10, "\u3000", {"\u00A0first\u2003", "second"}),
       {},
       0,
       "first"},
      {"no-break spaces around a name", choice(10, "\u00A0word\u202F", {"a", "b"}), {}, 0, "word"},
      {"label of line separators", choice(10, std::nullopt, {"\u2028\u2029"}), {}, 0, std::nullopt},
      {"a zero-width space is no white space", choice(10, "\u200B", {"a", "b"}), {}, 0, "\u200B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered r =
        render_with(Node::seq(id(1), {Node::text(id(2), "é "), c.alt}), c.configuration);
    // This has to stop the test on failure, because the next line reads the first span.
    ASSERT_EQ(r.spans.size(), 1u);
    const VariantSpan& span = r.spans[0];
    EXPECT_EQ(span.alt, id(10));
    // Spans are measured in bytes: "é " is two characters but three bytes.
    EXPECT_EQ(span.start, 3u);
    EXPECT_EQ(span.end, r.text.size());
    EXPECT_EQ(span.active, c.active);
    EXPECT_EQ(span.label, c.label);
    // The span lists the ids of both takes in tree order, whichever one is shown, and the active
    // index points into this list.
    EXPECT_EQ(span.takes, (std::vector<Ulid>{id(11), id(12)}));
  }
}

TEST(RenderWith, NestedAndSplitSpans) {
  // alt 10 [ seq [ "ab", alt 20 [ "cd" ], "e", "f", para, "g" ] ], "h", alt 30 [ "" ]: the
  // inner choice point splits the outer one, adjacent runs merge, a marker splits, and an
  // empty take keeps its zero-length span.
  const Node root = Node::seq(
      id(1),
      {Node::alt(id(10), {Node::seq(id(11), {Node::text(id(12), "ab"),
                                             Node::alt(id(20), {Node::text(id(21), "cd")}),
                                             Node::text(id(13), "e"), Node::text(id(14), "f"),
                                             para(15), Node::text(id(16), "g")})}),
       Node::text(id(2), "h"), Node::alt(id(30), {Node::text(id(31), "")})});
  const Rendered r = render_with(root, {});
  ASSERT_EQ(r.text, "abcdef\n\ngh");
  struct Expected {
    Ulid alt;
    std::size_t start, end;
  };
  // Choice point 10 appears three times, so an alt id does not identify a single span. The
  // paragraph marker's two newlines, bytes 6 and 7, lie in no span, which is why the outer one
  // stops at 6 and resumes at 8.
  const Expected expected[] = {
      {id(10), 0, 2}, {id(20), 2, 4}, {id(10), 4, 6}, {id(10), 8, 9}, {id(30), 10, 10},
  };
  ASSERT_EQ(r.spans.size(), std::size(expected));
  for (std::size_t i = 0; i < r.spans.size(); ++i) {
    EXPECT_EQ(r.spans[i].alt, expected[i].alt) << i;
    EXPECT_EQ(r.spans[i].start, expected[i].start) << i;
    EXPECT_EQ(r.spans[i].end, expected[i].end) << i;
  }
}

// Blocks cover the text between markers and leave out what the markers write. The section marker
// puts "---" and two newlines at bytes 6 to 10, so "c" ends its block at 6 and the heading starts
// at 11.
TEST(RenderWith, BlocksAndSpaceBefore) {
  const Node root = Node::seq(
      id(1), {Node::text(id(2), "a"), para(3), Node::text(id(4), "b"),
              Node::marker(id(5), MarkerKind::line_break()), Node::text(id(6), "c"),
              Node::marker(id(7), MarkerKind::section(HeadingLevel(2))), Node::text(id(8), "H")});
  const Rendered r = render_with(root, {});
  ASSERT_EQ(r.text, "a\n\nb\nc---\n\nH");
  struct Expected {
    std::size_t start, end;
    // The space depends on the marker before the block: 16 after a paragraph marker, none after a
    // line break, 40 for this level 2 heading, and none for the first block.
    float space;
    bool heading;
    std::uint8_t level;
  };
  const Expected expected[] = {
      {0, 1, 0, false, 0}, {3, 4, 16, false, 0}, {5, 6, 0, false, 0}, {11, 12, 40, true, 2}};
  ASSERT_EQ(r.blocks.size(), std::size(expected));
  for (std::size_t i = 0; i < r.blocks.size(); ++i) {
    EXPECT_EQ(r.blocks[i].start, expected[i].start) << i;
    EXPECT_EQ(r.blocks[i].end, expected[i].end) << i;
    EXPECT_EQ(r.blocks[i].space_before, expected[i].space) << i;
    EXPECT_EQ(r.blocks[i].heading, expected[i].heading) << i;
    EXPECT_EQ(r.blocks[i].level, expected[i].level) << i;
  }
  // The first block has no marker before it and takes its key from the paragraph marker that ends
  // it.
  EXPECT_EQ(r.blocks[0].key, id(3));
}

// Makes a span with just a place and an owner; the other fields keep their defaults, since these
// cases turn on the range and the alt alone.
VariantSpan span(std::uint64_t alt, std::size_t start, std::size_t end) {
  VariantSpan out;
  out.alt = id(alt);
  out.start = start;
  out.end = end;
  return out;
}

TEST(Inks, Cases) {
  // The list is sorted and holds two touching spans, an empty one at 9, and alt 1 twice, so that a
  // key has to match in two places.
  const std::vector<VariantSpan> spans = {
      span(1, 2, 5),
      span(2, 5, 7),
      span(3, 9, 9),
      span(1, 10, 20),
  };
  using enum Ink;
  struct Case {
    std::size_t lo, hi;
    std::optional<Ulid> key;
    InkRuns runs;
  };
  // Over 0 to 12 the touching spans give separate runs of 3 and 2 although their ink is the same,
  // and the empty span at 9 does not break the plain run from 7 to 10. An empty range gives one
  // plain run of length 0, even inside a span. With a key, the spans of that alt turn to Ghost and
  // the others stay Varied.
  const Case cases[] = {
      {4, 4, std::nullopt, {{0, Plain}}},
      {0, 2, std::nullopt, {{2, Plain}}},
      {0, 12, std::nullopt, {{2, Plain}, {3, Varied}, {2, Varied}, {3, Plain}, {2, Varied}}},
      {3, 12, id(1), {{2, Ghost}, {2, Varied}, {3, Plain}, {2, Ghost}}},
      {11, 15, id(1), {{4, Ghost}}},
      {11, 15, id(2), {{4, Varied}}},
      {7, 10, std::nullopt, {{3, Plain}}},
  };
  for (const Case& c : cases) EXPECT_EQ(inks(c.lo, c.hi, spans, c.key), c.runs) << c.lo;
}

// Small random trees of runs, markers, sequences and choice points (each with a take).
class Trees {
 public:
  explicit Trees(std::uint64_t seed) : rng_(seed) {}
  // Choices are written into the caller's map while the tree is built, so the map must outlive
  // this call. The tree and its map belong together.
  Node make(Configuration& configuration) {
    configuration_ = &configuration;
    return seq(0);
  }

 private:
  // Gives an index from 0 to n - 1. n must be at least 1, because 0 would wrap the upper bound.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // Numbers run upwards from 1 in the order nodes are begun, so the root sequence is 1 and a
  // parent has a lower number than its children.
  Ulid next() { return Ulid{1, ++counter_}; }
  Node leaf() {
    static constexpr std::string_view kPieces[] = {"a", " ", "é", "日本", "😀", "xy"};
    // Three of the six rolls fall through to the default, so about half of the leaves are text.
    switch (pick(6)) {
      case 0:
        return Node::marker(next(), MarkerKind::para());
      case 1:
        return Node::marker(next(), MarkerKind::section(HeadingLevel(pick(7))));
      case 2:
        return Node::marker(next(), MarkerKind::line_break());
      default: {
        std::string text;
        // Up to three pieces are joined; none at all gives an empty run, which is a case worth
        // having.
        for (std::size_t i = pick(4); i > 0; --i) text += kPieces[pick(std::size(kPieces))];
        return Node::text(next(), text);
      }
    }
  }
  Node seq(int depth) {
    const Ulid seq_id = next();
    std::vector<Node> children;
    // The root gets 0 to 13 children and deeper sequences 0 to 4, so a wholly empty tree can turn
    // up.
    for (std::size_t i = pick(depth == 0 ? 14 : 5); i > 0; --i) {
      const std::size_t roll = pick(8);
      // Nesting ends at depth 4, where just leaves are made; this is what bounds the recursion.
      // Above that, a child is a sequence or a choice point one time in eight each.
      children.push_back(depth < 4 && roll == 0   ? seq(depth + 1)
                         : depth < 4 && roll == 1 ? alt(depth + 1)
                                                  : leaf());
    }
    return Node::seq(seq_id, std::move(children));
  }
  Node alt(int depth) {
    const Ulid alt_id = next();
    std::vector<Node> takes;
    // At least one take is needed, since a choice point without any makes the rendering fail.
    const std::size_t count = 1 + pick(3);
    // The depth is passed on unchanged because the caller has already raised it for this choice
    // point.
    for (std::size_t i = 0; i < count; ++i) takes.push_back(pick(2) ? seq(depth) : leaf());
    // Half of the choice points get an entry and the rest rely on the default take. The id has to
    // be read before the takes are moved into the node below.
    if (pick(2)) (*configuration_)[alt_id] = takes[pick(count)].id();
    return Node::alt(alt_id, std::move(takes), {},
                     pick(2) ? std::optional<std::string>(" n ") : std::nullopt);
  }

  std::mt19937_64 rng_;
  std::uint64_t counter_ = 0;
  Configuration* configuration_ = nullptr;
};

// The runs of [lo, hi) found one byte at a time, merging equal neighbours within one span.
InkRuns inks_by_byte(std::size_t lo, std::size_t hi, const std::vector<VariantSpan>& spans,
                     Ulid key) {
  // Serves as the slow reference for inks. An empty span matches no byte, because b cannot be both
  // at or after its start and before its equal end.
  InkRuns runs;
  const VariantSpan* previous = nullptr;
  for (std::size_t b = lo; b < hi; ++b) {
    const auto it = std::ranges::find_if(
        spans, [&](const VariantSpan& s) { return s.start <= b && b < s.end; });
    const VariantSpan* span = it == spans.end() ? nullptr : &*it;
    const Ink ink = !span ? Ink::Plain : span->alt == key ? Ink::Ghost : Ink::Varied;
    // Neighbours merge by span and not by ink, so two touching spans stay apart. The check for an
    // empty list matters because previous starts as null, which is also what a plain first byte
    // yields.
    if (!runs.empty() && span == previous) {
      ++runs.back().len;
    } else {
      runs.push_back({1, ink});
    }
    previous = span;
  }
  // An empty range never enters the loop but still has to give one plain run of length 0, as inks
  // does.
  if (runs.empty()) runs.push_back({0, Ink::Plain});
  return runs;
}

TEST(RenderWith, AgreesWithRenderOverGeneratedTrees) {
  namespace utf = zorl_common::utf;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Configuration configuration;
    const Node root = Trees(seed).make(configuration);
    const Rendered r = render_with(root, configuration);
    // Taking the value is justified because generated choice points have a take and the
    // configuration names takes that exist.
    ASSERT_EQ(r.text, quenna::render::render(root, configuration).value());

    const std::size_t chars = utf::scalar_count(r.text);
    ASSERT_EQ(r.characters(), chars);
    for (std::size_t c = 0; c <= chars; ++c) {
      ASSERT_EQ(r.byte_of(c), utf::byte_offset_of_scalar(r.text, c)) << c;
      ASSERT_EQ(r.utf16_of(c), utf::utf16_offset_of_scalar(r.text, c)) << c;
    }

    const auto map = quenna::cursor::RenderMap::build(root, configuration);
    for (std::size_t i = 0; i < r.spans.size(); ++i) {
      const VariantSpan& span = r.spans[i];
      // The map counts in characters and the spans in bytes, hence the conversion. A span need
      // only lie within its alt's range, because a nested choice point splits the outer one into
      // several spans.
      const bool inside = std::ranges::any_of(map.alts, [&](const auto& alt) {
        return alt.alt == span.alt && r.byte_of(alt.start) <= span.start &&
               span.end <= r.byte_of(alt.end);
      });
      ASSERT_TRUE(inside) << i;
      ASSERT_LE(span.start, span.end);
      ASSERT_LE(span.end, r.text.size());
      // Spans come in text order and may touch but not overlap.
      if (i > 0) {
        ASSERT_LE(r.spans[i - 1].end, span.start);
      }
      ASSERT_LT(span.active, span.takes.size());
      // Generated names are " n " or absent and there are no labels, so a label can only be the
      // trimmed name.
      if (span.label) {
        ASSERT_EQ(*span.label, "n");
      }
    }

    for (const auto& block : r.blocks) {
      ASSERT_LE(block.start, block.end);
      ASSERT_LE(block.end, r.text.size());
      // Tries no key at all and the id of the third node generated, which may or may not be a
      // choice point.
      for (const std::optional<Ulid> key : {std::optional<Ulid>(), std::optional(Ulid{1, 3})}) {
        // The runs must fill the block exactly, with neither gap nor overlap in length.
        std::size_t covered = 0;
        for (const InkRun& run : inks(block.start, block.end, r.spans, key)) covered += run.len;
        ASSERT_EQ(covered, block.end - block.start);
      }
    }

    // inks skips to the spans near its range: ranges between any two span edges (where a
    // skip could go wrong) must match a byte-by-byte reading.
    std::vector<std::size_t> edges = {0, r.text.size()};
    for (const VariantSpan& span : r.spans) {
      for (std::size_t edge : {span.start, span.end}) {
        edges.push_back(edge);
        edges.push_back(edge + 1);
      }
    }
    // The last span's alt is used as the key so that Ghost runs occur whenever there are spans.
    const Ulid key = r.spans.empty() ? Ulid{1, 3} : r.spans.back().alt;
    // Sorting comes first because unique drops only equal neighbours.
    std::ranges::sort(edges);
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (std::size_t lo : edges) {
      for (std::size_t hi : edges) {
        // Stepping one past an edge can leave the text, so such ends are skipped along with
        // reversed pairs.
        if (lo > hi || hi > r.text.size()) continue;
        ASSERT_EQ(inks(lo, hi, r.spans, key), inks_by_byte(lo, hi, r.spans, key))
            << lo << ".." << hi;
      }
    }
  }
}

// What the random edit tests pick from: an index below `n`, and texts of a few pieces, wide
// characters among them.
struct Picker {
  // The empty piece is included so that an edit can leave a run with nothing in it.
  static constexpr std::string_view kPieces[] = {"", "a", " ", "é", "日本", "😀", "xy z"};
  explicit Picker(std::uint64_t seed) : random(static_cast<std::uint32_t>(seed)) {}
  // As in the tree generator, n must be at least 1.
  std::size_t operator()(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }
  std::string_view piece() { return kPieces[(*this)(std::size(kPieces))]; }
  std::mt19937 random;
};

// Edits of one run (typing, deleting) and of several (pasting over runs): the spans of one
// run's edit are moved rather than laid again, and must come out the same.
TEST(RenderWith, PatchedAfterEditsOfTextsEqualsRenderingAgain) {
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    // Seeds up to 200 make one to three edits, which may hit the same run twice; the later ones
    // make exactly one.
    const bool one_run = seed > 200;
    SCOPED_TRACE(fmt::format("seed {}{}", seed, one_run ? ", one run" : ""));
    Picker pick(seed);
    Configuration configuration;
    Node root = Trees(seed).make(configuration);
    // The copy is taken before the edits, which write through pointers into the root.
    const Node was = root.clone();
    // These pointers stay valid because the edits replace the contents of runs and never add or
    // remove children.
    std::vector<quenna::node::Text*> runs;
    std::vector<Node*> pending{&root};
    while (!pending.empty()) {
      Node* node = pending.back();
      pending.pop_back();
      if (auto* text = node->get_if<quenna::node::Text>()) runs.push_back(text);
      if (std::vector<Node>* children = node->mutable_children()) {
        for (Node& child : *children) pending.push_back(&child);
      }
    }
    if (runs.empty()) continue;
    // Shown or hidden, emptied or filled: what typing, deleting and pasting leave.
    std::vector<Ulid> changed;
    for (std::size_t n = one_run ? 1 : 1 + pick(3); n > 0; --n) {
      quenna::node::Text* run = runs[pick(runs.size())];
      std::string text;
      for (std::size_t i = pick(4); i > 0; --i) text += pick.piece();
      run->content = quenna::rope::Rope(text);
      // The list may name a run twice, or one that is not shown, and patching has to cope with
      // both.
      changed.push_back(run->id);
    }
    const Rendered before = render_with(was, configuration);
    const auto before_map = quenna::cursor::RenderMap::build(was, configuration);
    const auto map = quenna::cursor::RenderMap::build(root, configuration);
    // The patch is told which runs changed. Since the tree keeps its shape and the list is
    // complete, a refusal here is an error.
    const std::optional<Patched> patch = patched(before, before_map, map, changed, root);
    ASSERT_TRUE(patch.has_value());
    const Rendered& after = patch->rendered;
    EXPECT_EQ(after, render_with(root, configuration));
    // Only the stretch it names differs.
    ASSERT_LE(patch->start, patch->before_end);
    ASSERT_LE(patch->start, patch->after_end);
    // Text before the start is shared, and so is the text after the two ends, which lie in the old
    // and the new text respectively.
    EXPECT_EQ(after.text.substr(0, patch->start), before.text.substr(0, patch->start));
    EXPECT_EQ(after.text.substr(patch->after_end), before.text.substr(patch->before_end));
  }
}

// Any edit of the tree (runs, markers and choice points added, taken away or moved; texts
// replaced; a choice point renamed, or shown another take): the text made again only where the
// two readings differ equals a rendering of the whole, and so do its spans and blocks.
// From seed 301 the random tree stands between paragraphs, headings and line breaks of a
// longer page, so that blocks lie before and after what the edits change.
TEST(RenderWith, SplicedAfterAnyEditEqualsRenderingAgain) {
  std::size_t spliced_count = 0;
  for (std::uint64_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Picker pick(seed);
    Configuration configuration;
    Node root = Trees(seed).make(configuration);
    if (seed > 300) {
      // Framing nodes count from 2,000,001, the new root is 1,999,999 and inserted nodes count
      // from 1,000,001, so their ids stay distinct.
      std::uint64_t framing = 2'000'000;
      auto some_blocks = [&] {
        std::vector<Node> out;
        for (std::size_t i = 1 + pick(6); i > 0; --i) {
          out.push_back(Node::text(id(++framing), "Words é" + std::string(pick(3), 'x')));
          switch (pick(4)) {
            case 0:
              out.push_back(
                  Node::marker(id(++framing), MarkerKind::section(HeadingLevel(1 + pick(3)))));
              break;
            case 1:
              out.push_back(Node::marker(id(++framing), MarkerKind::line_break()));
              break;
            default:
              out.push_back(para(++framing));
              break;
          }
          // Now and then an empty run between two markers, which keeps them apart.
          if (pick(5) == 0) {
            out.push_back(Node::text(id(++framing), ""));
            out.push_back(para(++framing));
          }
        }
        return out;
      };
      std::vector<Node> children = some_blocks();
      children.push_back(std::move(root));
      for (Node& after : some_blocks()) children.push_back(std::move(after));
      root = Node::seq(id(1'999'999), std::move(children));
    }
    const Node was = root.clone();
    // The choices are copied as well, because an edit may switch a take without touching the tree.
    const Configuration was_configuration = configuration;
    std::uint64_t fresh = 1'000'000;
    for (std::size_t n = 1 + pick(3); n > 0; --n) {
      // The nodes are gathered afresh for each edit, since inserting or erasing children can
      // invalidate pointers from the round before.
      std::vector<Node*> nodes;
      std::vector<Node*> pending{&root};
      while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        nodes.push_back(node);
        if (std::vector<Node>* children = node->mutable_children()) {
          for (Node& child : *children) pending.push_back(&child);
        }
      }
      Node* node = nodes[pick(nodes.size())];
      // Children are added to and erased from sequences alone, so no choice point loses its takes.
      std::vector<Node>* children =
          node->is<quenna::node::Seq>() ? node->mutable_children() : nullptr;
      // An edit that does not suit the node drawn does nothing, so some seeds compare a tree with
      // an unchanged one.
      switch (pick(6)) {
        case 0:
        case 1:
          if (children != nullptr) {
            std::string text;
            for (std::size_t i = pick(3); i > 0; --i) text += pick.piece();
            Node added = pick(2) == 0 ? Node::text(id(++fresh), text) : para(++fresh);
            // The position may equal the number of children, which appends; erasing below picks
            // strictly under that number.
            children->insert(
                children->begin() + static_cast<std::ptrdiff_t>(pick(children->size() + 1)),
                std::move(added));
          }
          break;
        case 2:
          if (children != nullptr && !children->empty()) {
            children->erase(children->begin() +
                            static_cast<std::ptrdiff_t>(pick(children->size())));
          }
          break;
        case 3:
          if (auto* run = node->get_if<quenna::node::Text>()) {
            run->content = quenna::rope::Rope(std::string(pick.piece()));
          }
          break;
        case 4:
          // A new name changes the labels of spans and leaves the text alone, so equal text does
          // not mean there is nothing to update.
          if (auto* alt = node->get_if<quenna::node::Alt>()) alt->name = "renamed";
          break;
        default:
          if (auto* alt = node->get_if<quenna::node::Alt>(); alt && !alt->children.empty()) {
            configuration[alt->id] = alt->children[pick(alt->children.size())].id();
          }
          break;
      }
    }
    const Rendered before = render_with(was, was_configuration);
    const auto before_map = quenna::cursor::RenderMap::build(was, was_configuration);
    const ShownRuns before_runs = shown_runs(was, was_configuration);
    const auto map = quenna::cursor::RenderMap::build(root, configuration);
    const Rendered whole = render_with(root, configuration);
    // Unlike patched, this gets no list of changes: it must find them by comparing the maps and
    // shown runs of both states.
    const std::optional<Patched> patch = spliced(before, before_map, before_runs.runs, map,
                                                 shown_runs(root, configuration), configuration);
    // If either state failed to render, there is no old text to reuse or no new one to produce, so
    // no patch may come back.
    if (!before.indexed() || !whole.indexed()) {
      EXPECT_FALSE(patch.has_value());
      continue;
    }
    ASSERT_TRUE(patch.has_value());
    ++spliced_count;
    const Rendered& after = patch->rendered;
    EXPECT_EQ(after, whole);
    ASSERT_LE(patch->start, patch->before_end);
    ASSERT_LE(patch->start, patch->after_end);
    EXPECT_EQ(after.text.substr(0, patch->start), before.text.substr(0, patch->start));
    EXPECT_EQ(after.text.substr(patch->after_end), before.text.substr(patch->before_end));
  }
  // Guards against the loop passing merely because most seeds took the early exit above.
  EXPECT_GT(spliced_count, 150u);
}

// Patching needs the same sequence of nodes in both maps and relies on the caller to name each run
// that changed. It must decline when either condition is broken, so that the caller can render
// anew.
TEST(RenderWith, PatchedRefusesMapsOfAnotherShape) {
  Configuration configuration;
  const Node root = Node::seq(id(1), {Node::text(id(2), "ab"), para(3), Node::text(id(4), "cd")});
  const Node longer =
      Node::seq(id(1), {Node::text(id(2), "ab"), para(3), Node::text(id(4), "cd"), para(5)});
  const Rendered before = render_with(root, configuration);
  const auto map = quenna::cursor::RenderMap::build(root, configuration);
  const auto other = quenna::cursor::RenderMap::build(longer, configuration);
  const std::vector<Ulid> none;
  EXPECT_FALSE(patched(before, map, other, none, longer).has_value()) << "a marker more";
  const Node renamed =
      Node::seq(id(1), {Node::text(id(2), "abc"), para(3), Node::text(id(4), "cd")});
  // Run 2 grows from "ab" to "abc" under the same id while the list of changes is empty, so the
  // lengths in the two maps disagree.
  const auto grown = quenna::cursor::RenderMap::build(renamed, configuration);
  EXPECT_FALSE(patched(before, map, grown, none, renamed).has_value())
      << "a run that changed length without being named";
}

// A take switched in the middle of a book of paragraphs: every marker reads alike before and
// after, and only the switched run lies between them. The stretch named as changed is that run
// alone, not the rest of the book (which the word tally and the spelling sweep go over again).
TEST(RenderWith, SplicedNamesOnlyTheStretchThatChanged) {
  struct Case {
    const char* name;
    const char* now;  // what the middle run reads after the edit
  };
  for (const Case c : {Case{"as long", "xyz"}, Case{"longer", "a longer take"},
                       Case{"shorter", "q"}, Case{"emptied", ""}}) {
    SCOPED_TRACE(c.name);
    std::vector<Node> children;
    for (std::uint64_t p = 0; p < 5; ++p) {
      // The other runs hold the same prose, which does not contain "abc", so the search below
      // finds the middle run.
      children.push_back(Node::text(id(100 + p), p == 2 ? "abc" : "some prose here"));
      children.push_back(para(200 + p));
    }
    const Node was = Node::seq(id(1), children);
    // Each paragraph adds a run and a marker, so child 4 is the run of paragraph 2.
    Node root = was.clone();
    (*root.mutable_children())[4].get_if<quenna::node::Text>()->content =
        quenna::rope::Rope(std::string(c.now));
    const Configuration configuration;
    const Rendered before = render_with(was, configuration);
    const std::optional<Patched> patch = spliced(
        before, quenna::cursor::RenderMap::build(was, configuration),
        shown_runs(was, configuration).runs, quenna::cursor::RenderMap::build(root, configuration),
        shown_runs(root, configuration), configuration);
    ASSERT_TRUE(patch.has_value());
    EXPECT_EQ(patch->rendered, render_with(root, configuration));
    // Two paragraphs of 15 bytes with a 2-byte marker each put the run at 34 and its old end at
    // 37. "a longer take" then ends at 47 and the emptied run at 34. The start stays at 34 even
    // though that longer text also begins with "a": the whole run is named, not just its differing
    // bytes.
    const std::size_t start = before.text.find("abc");
    EXPECT_EQ(patch->start, start);
    EXPECT_EQ(patch->before_end, start + 3);
    EXPECT_EQ(patch->after_end, start + std::string_view(c.now).size());
  }
}

}  // namespace
}  // namespace quenna_canvas::spans
