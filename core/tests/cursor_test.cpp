/*
 * Checks the map from rendered text back to the tree in two ways: with hand-written tables of
 * trees, queries and expected strings, and with seeded random trees compared against plain
 * rendering and a slow linear search. A tree and a configuration, which names the take shown by an
 * alternative, go into RenderMap::build; queries then run on the map alone. In the tables, short
 * names stand for ids on the way in and out, so one Fixture has to keep the map and its Names
 * together. The last test changes an Entries list and a plain vector in step and expects them to
 * read alike.
 */
#include "core/cursor.hpp"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/render.hpp"
#include "core/tree.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::cursor {
namespace {

using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

// Builds trees whose node ids carry short names, so that query results read as text.
class Names {
 public:
  // Gives a name its id on first use and the same id after that. The size is read before the
  // insertion, so the first new name gets 1, the next 2. A name no tree uses, such as "zz" in a
  // query, also gets an id, one that no node carries.
  Ulid operator()(std::string_view name) {
    auto [it, added] = ids_.try_emplace(std::string(name), Ulid{7, ids_.size() + 1});
    if (added) names_[it->second] = name;
    return it->second;
  }
  // Turns an id back into its name. Nil comes first because the last block of a map has no closing
  // marker and carries nil. An id never named here prints in its own text form, so a wrong result
  // shows up in the failure message instead of throwing.
  std::string name(const Ulid& id) const {
    if (id == Ulid::nil()) return "nil";
    auto it = names_.find(id);
    return it == names_.end() ? id.to_string() : it->second;
  }

  Node text(std::string_view name, std::string_view content) {
    return Node::text((*this)(name), content);
  }
  Node para(std::string_view name) { return Node::marker((*this)(name), MarkerKind::para()); }
  Node section(std::string_view name, std::uint8_t level) {
    return Node::marker((*this)(name), MarkerKind::section(HeadingLevel(level)));
  }
  Node line_break(std::string_view name) {
    return Node::marker((*this)(name), MarkerKind::line_break());
  }
  Node seq(std::string_view name, std::vector<Node> children) {
    return Node::seq((*this)(name), std::move(children));
  }
  Node alt(std::string_view name, std::vector<Node> takes) {
    return Node::alt((*this)(name), std::move(takes));
  }

 private:
  std::map<std::string, Ulid, std::less<>> ids_;
  std::map<Ulid, std::string> names_;
};

// Numbering starts again at 1 in each Names, so one id can mean different names in two fixtures.
// Results have to be printed with the Names that built the map.
struct Fixture {
  Names names;
  RenderMap map;
};

// The trees the table below queries, by name.
std::map<std::string, Fixture> fixtures() {
  std::map<std::string, Fixture> out;
  // Builds in place: make fills f.names through the reference while it creates the nodes. The tree
  // and the configuration are gone when this returns, so later queries can rest only on what the
  // map holds.
  auto add = [&](const std::string& key, auto make) {
    Fixture& f = out[key];
    Configuration configuration;
    const Node root = make(f.names, configuration);
    f.map = RenderMap::build(root, configuration);
  };
  add("empty", [](Names& n, Configuration&) { return n.seq("S", {}); });
  // ab [0,2) | para [2,4) | cd [4,6)
  add("ab|cd", [](Names& n, Configuration&) {
    return n.seq("S", {n.text("ab", "ab"), n.para("P"), n.text("cd", "cd")});
  });
  // With no marker between the runs, offset 2 is both the end of ab and the start of cd, which is
  // the case the biased lookups have to decide.
  add("ab+cd", [](Names& n, Configuration&) {
    return n.seq("S", {n.text("ab", "ab"), n.text("cd", "cd")});
  });
  // xy [0,2) | A1 shows its first take T1: aa [2,4) | A2 shows d: dd [4,6) | A3's configured
  // take is not a child | A4 has no takes.
  add("alts", [](Names& n, Configuration& c) {
    Node root = n.seq(
        "S", {n.text("xy", "xy"),
              n.alt("A1", {n.seq("T1", {n.text("aa", "aa")}), n.seq("T2", {n.text("bbb", "bbb")})}),
              n.alt("A2", {n.text("c", "c"), n.text("dd", "dd")}), n.alt("A3", {n.text("e", "e")}),
              n.alt("A4", {})});
    // Entries go from an alternative's id to the id of the take to show. A1 has no entry and shows
    // its first take. A3 has an entry, but "ghost" is none of its takes, so it shows nothing and
    // covers [6,6) instead of falling back to e.
    c[n("A2")] = n("dd");
    c[n("A3")] = n("ghost");
    return root;
  });
  // p [0,1) | O [1,5) holds q [1,2), I [2,4) with rr, s [4,5) | t [5,6)
  add("nested", [](Names& n, Configuration&) {
    return n.seq("S", {n.text("p", "p"),
                       n.alt("O", {n.seq("OT", {n.text("q", "q"), n.alt("I", {n.text("rr", "rr")}),
                                                n.text("s", "s")})}),
                       n.text("t", "t")});
  });
  // m1 [0,2) | empty run e at 2 | m2 section 2 [2,7), m3 break [7,8) | x [8,9) |
  // m4 [9,11), m5 section 1 [11,16), m6 section 3 [16,21) | yz [21,23)
  add("markers", [](Names& n, Configuration&) {
    return n.seq("S", {n.para("m1"), n.text("e", ""), n.section("m2", 2), n.line_break("m3"),
                       n.text("x", "x"), n.para("m4"), n.section("m5", 1), n.section("m6", 3),
                       n.text("yz", "yz")});
  });
  // The empty run covers [0,0) before the marker at [0,2), which is enough to make a block: m[0,0)
  // is expected here, while the next fixture, with no run before its marker, has only the final
  // block.
  add("empty-run-first", [](Names& n, Configuration&) {
    return n.seq("S", {n.text("e", ""), n.para("m"), n.text("a", "a")});
  });
  add("marker-first", [](Names& n, Configuration&) {
    return n.seq("S", {n.para("m"), n.text("a", "a")});
  });
  // A section marker is five characters, so m covers [1,6) and the final block is the empty [6,6).
  // There is no run after the marker for a lookup or a move to land in.
  add("marker-last", [](Names& n, Configuration&) {
    return n.seq("S", {n.text("a", "a"), n.section("m", 4)});
  });
  // Offsets count characters, not bytes.
  add("unicode", [](Names& n, Configuration&) {
    // The first run is 2 characters in 6 bytes and the last is also 2 in 6. With the one-character
    // break between them, v covers [3,5) and the length is 5; byte counts would give 13.
    return n.seq("S", {n.text("u", "é😀"), n.line_break("b"), n.text("v", "日本")});
  });
  return out;
}

// The kind of query a row makes, with the Case fields it reads. A failure message prints it as a
// number counted from CursorAt as 0, so a new entry in the middle renumbers those after it.
enum class Op {
  CursorAt,        // a: offset
  Before,          // a: offset
  After,           // a: offset
  Within,          // a: offset, arg: listed alternatives
  VariantsAt,      // arg: cursor
  VariantsWithin,  // a, b: range; arg: given ("-" for absent)
  MarkerRuns,      // a, b: range
  Blocks,
  Left,   // arg: cursor
  Right,  // arg: cursor
  Spans,
  Alts,
};

// One row of the table. Rows are filled by position, so a row that needs arg or expected has to
// write out a and b as 0 even where its query ignores them.
struct Case {
  const char* fixture;
  Op op;
  std::size_t a = 0;
  std::size_t b = 0;
  const char* arg = "";
  const char* expected = "";
};

// Cuts text at each separator; the pieces are views into the caller's characters. Empty text gives
// no pieces rather than one empty piece, so an empty arg means an empty list. A separator at the
// very end adds no empty piece, but two in a row do give one between them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

std::vector<Ulid> ids(Names& names, std::string_view list) {
  std::vector<Ulid> out;
  for (std::string_view name : split(list, ',')) out.push_back(names(name));
  return out;
}

// Reads the form that show writes: "ab@2" is offset 2 in the node named ab. The text must hold an
// '@' followed by a number. Neither the node nor the offset is checked against the map, which lets
// rows ask about places that do not exist, such as ab@3 in a run of two characters.
Cursor parse_cursor(Names& names, std::string_view text) {
  const std::size_t at = text.find('@');
  return Cursor{names(text.substr(0, at)), std::stoul(std::string(text.substr(at + 1)))};
}

std::string show(const Names& names, const std::optional<Cursor>& c) {
  return c ? fmt::format("{}@{}", names.name(c->node), c->offset) : "none";
}

std::string show(const Names& names, const std::expected<Cursor, MoveError>& c) {
  // The optional is spelled out to choose the other overload. A bare Cursor converts equally well
  // to an optional and to an expected, so the call would be ambiguous.
  if (c) return show(names, std::optional<Cursor>(*c));
  switch (c.error()) {
    case MoveError::AtStart:
      return "AtStart";
    case MoveError::AtEnd:
      return "AtEnd";
    case MoveError::NotInMap:
      return "NotInMap";
  }
  // Reached only if the error holds a value outside the cases above; the function still has to
  // return something there.
  return "?";
}

// Makes the query of one row and writes the answer as text. Queries with a single answer return at
// once; those with a list collect parts, which are joined with ';' at the end, so an empty list
// reads as "".
std::string run(Fixture& f, const Case& c) {
  const RenderMap& map = f.map;
  Names& n = f.names;
  std::vector<std::string> parts;
  switch (c.op) {
    case Op::CursorAt:
      return show(n, map.cursor_at(c.a));
    case Op::Before:
      return show(n, map.cursor_at_biased(c.a, Bias::Before));
    case Op::After:
      return show(n, map.cursor_at_biased(c.a, Bias::After));
    case Op::Within:
      return show(n, map.cursor_at_within(c.a, ids(n, c.arg)));
    case Op::VariantsAt:
      for (const Ulid& id : map.variants_at(parse_cursor(n, c.arg))) parts.push_back(n.name(id));
      break;
    case Op::VariantsWithin: {
      const std::vector<Ulid> given = ids(n, c.arg);
      // A missing list and an empty one are different questions. Over [0,6) in "alts", no list
      // gives no alternatives, while an empty list gives A1, A2, A3 and A4. The "-" is turned into
      // an id above as well, but that list is not passed on.
      const bool absent = std::string_view(c.arg) == "-";
      for (const RenderAlt* a :
           map.variants_within(c.a, c.b, absent ? std::nullopt : std::optional(given))) {
        parts.push_back(n.name(a->alt));
      }
      break;
    }
    case Op::MarkerRuns:
      for (const RenderMarker* m : map.marker_runs_within(c.a, c.b)) {
        parts.push_back(n.name(m->node));
      }
      break;
    case Op::Blocks:
      for (const RenderBlock& b : map.blocks()) {
        // Writes the closing marker, the range, the breaks before the block and, if there is one,
        // the heading. For example, m4[8,9)b3h2 is the block x in "markers": it ends at m4, and m2
        // and m3 before it bring two line ends and one, under heading level 2.
        parts.push_back(fmt::format("{}[{},{})b{}{}", n.name(b.marker), b.start, b.end, b.breaks,
                                    b.heading ? fmt::format("h{}", *b.heading) : ""));
      }
      break;
    case Op::Left:
      return show(n, move_left(map, parse_cursor(n, c.arg)));
    case Op::Right:
      return show(n, move_right(map, parse_cursor(n, c.arg)));
    case Op::Spans:
      for (const RenderSpan& s : map.spans) {
        parts.push_back(fmt::format("{}[{},{})", n.name(s.node), s.start, s.end));
      }
      // The length goes last and is added even without spans, so an empty map reads "len0" and
      // cannot be mistaken for a query that returned nothing.
      parts.push_back(fmt::format("len{}", map.len));
      break;
    case Op::Alts:
      for (const RenderAlt& a : map.alts) {
        // An alternative inside another is written with its nearest enclosing one in front, as in
        // O>I[2,4); an outermost one has no prefix.
        parts.push_back(fmt::format("{}{}[{},{})", a.parent ? n.name(*a.parent) + ">" : "",
                                    n.name(a.alt), a.start, a.end));
      }
      break;
  }
  return fmt::format("{}", fmt::join(parts, ";"));
}

// Runs the table of hand-worked answers. A cursor is a run and an offset in it, so one place in
// the text can have two cursors: in "ab+cd", ab@2 and cd@0 are both offset 2. Moves count places
// in the text, which is why a step right from ab@2 gives cd@1, and a step left from cd@0 gives
// ab@1.
TEST(RenderMap, Queries) {
  auto fx = fixtures();
  const Case cases[] = {
      // An empty tree: no spans, no cursor, one empty block.
      {"empty", Op::Spans, 0, 0, "", "len0"},
      {"empty", Op::CursorAt, 0, 0, "", "none"},
      {"empty", Op::Blocks, 0, 0, "", "nil[0,0)b0"},
      {"empty", Op::Right, 0, 0, "ab@0", "NotInMap"},

      // A para marker between two runs.
      {"ab|cd", Op::Spans, 0, 0, "", "ab[0,2);cd[4,6);len6"},
      {"ab|cd", Op::CursorAt, 3, 0, "", "cd@0"},
      {"ab|cd", Op::Before, 3, 0, "", "ab@2"},
      {"ab|cd", Op::After, 3, 0, "", "cd@0"},
      {"ab|cd", Op::CursorAt, 2, 0, "", "ab@2"},  // no run starts at 2
      {"ab|cd", Op::CursorAt, 1, 0, "", "ab@1"},
      {"ab|cd", Op::CursorAt, 6, 0, "", "cd@2"},
      {"ab|cd", Op::CursorAt, 7, 0, "", "none"},
      {"ab|cd", Op::Before, 7, 0, "", "none"},
      {"ab|cd", Op::After, 7, 0, "", "none"},
      {"ab|cd", Op::Within, 7, 0, "P", "none"},
      {"ab|cd", Op::Right, 0, 0, "ab@2", "cd@0"},  // one move crosses the whole marker
      {"ab|cd", Op::Left, 0, 0, "cd@0", "ab@2"},
      {"ab|cd", Op::Left, 0, 0, "ab@0", "AtStart"},
      {"ab|cd", Op::Right, 0, 0, "cd@2", "AtEnd"},
      {"ab|cd", Op::Right, 0, 0, "P@0", "NotInMap"},  // a marker is no run
      {"ab|cd", Op::Left, 0, 0, "ab@3", "NotInMap"},  // past the run's end
      {"ab|cd", Op::Blocks, 0, 0, "", "P[0,2)b0;nil[4,6)b2"},

      // Adjacent runs: the boundary belongs to the following run unless biased before.
      {"ab+cd", Op::CursorAt, 2, 0, "", "cd@0"},
      {"ab+cd", Op::Before, 2, 0, "", "ab@2"},
      {"ab+cd", Op::After, 2, 0, "", "cd@0"},
      {"ab+cd", Op::Right, 0, 0, "ab@2", "cd@1"},
      {"ab+cd", Op::Left, 0, 0, "cd@0", "ab@1"},
      {"ab+cd", Op::Right, 0, 0, "cd@1", "cd@2"},
      {"ab+cd", Op::Blocks, 0, 0, "", "nil[0,4)b0"},

      // Missing, configured and foreign takes; alternatives without takes.
      {"alts", Op::Spans, 0, 0, "", "xy[0,2);aa[2,4);dd[4,6);len6"},
      {"alts", Op::Alts, 0, 0, "", "A1[2,4);A2[4,6);A3[6,6);A4[6,6)"},
      {"alts", Op::VariantsAt, 0, 0, "aa@2", "A1"},
      {"alts", Op::VariantsAt, 0, 0, "xy@1", ""},
      {"alts", Op::VariantsAt, 0, 0, "bbb@0", ""},  // an inactive take is not in the map
      {"alts", Op::VariantsAt, 0, 0, "e@0", ""},
      {"alts", Op::Within, 4, 0, "A1", "aa@2"},  // the boundary goes to the listed take
      {"alts", Op::Within, 4, 0, "A2", "dd@0"},
      {"alts", Op::Within, 4, 0, "", "dd@0"},
      {"alts", Op::Within, 2, 0, "A2", "aa@0"},  // neither side listed: plain cursor_at
      {"alts", Op::VariantsWithin, 0, 6, "-", ""},
      {"alts", Op::VariantsWithin, 0, 6, "", "A1;A2;A3;A4"},
      {"alts", Op::VariantsWithin, 2, 4, "A1", ""},
      {"alts", Op::VariantsWithin, 2, 4, "A2", "A1"},
      {"alts", Op::VariantsWithin, 3, 6, "", "A2;A3;A4"},

      // Nested choice points: the path order, the outermost wins in a range.
      {"nested", Op::Spans, 0, 0, "", "p[0,1);q[1,2);rr[2,4);s[4,5);t[5,6);len6"},
      {"nested", Op::Alts, 0, 0, "", "O[1,5);O>I[2,4)"},
      {"nested", Op::VariantsAt, 0, 0, "rr@1", "O;I"},
      {"nested", Op::VariantsAt, 0, 0, "rr@2", "O;I"},  // both ends of the run are in it
      {"nested", Op::VariantsAt, 0, 0, "rr@3", ""},
      {"nested", Op::VariantsAt, 0, 0, "s@0", "O"},
      {"nested", Op::VariantsAt, 0, 0, "zz@0", ""},
      {"nested", Op::VariantsWithin, 1, 5, "", "O"},  // I has a selected ancestor
      {"nested", Op::VariantsWithin, 1, 5, "O", "I"},
      {"nested", Op::VariantsWithin, 0, 6, "O", "O"},  // exact-cover exemption only
      {"nested", Op::VariantsWithin, 2, 4, "I", ""},
      {"nested", Op::VariantsWithin, 2, 4, "O", "I"},
      {"nested", Op::VariantsWithin, 2, 3, "", ""},
      {"nested", Op::Within, 4, 0, "I", "rr@2"},
      {"nested", Op::Within, 4, 0, "O", "s@0"},
      {"nested", Op::Within, 2, 0, "I", "rr@0"},
      {"nested", Op::Within, 2, 0, "zz", "rr@0"},

      // Marker runs: an empty run at a junction splits them.
      {"markers", Op::Spans, 0, 0, "", "e[2,2);x[8,9);yz[21,23);len23"},
      {"markers", Op::MarkerRuns, 0, 8, "", "m1;m2;m3"},
      {"markers", Op::MarkerRuns, 2, 8, "", "m2;m3"},
      {"markers", Op::MarkerRuns, 0, 7, "", "m1"},  // a run is taken whole or not at all
      {"markers", Op::MarkerRuns, 3, 30, "", "m4;m5;m6"},
      {"markers", Op::MarkerRuns, 9, 20, "", ""},
      {"markers", Op::Blocks, 0, 0, "", "m2[2,2)b2;m4[8,9)b3h2;nil[21,23)b6h1"},
      {"markers", Op::CursorAt, 0, 0, "", "e@0"},
      {"markers", Op::CursorAt, 12, 0, "", "yz@0"},
      {"markers", Op::Before, 12, 0, "", "x@1"},
      {"markers", Op::Right, 0, 0, "x@1", "yz@0"},
      {"markers", Op::Left, 0, 0, "x@0", "e@0"},
      // Only markers lie before the first run: no run to land in, though not at offset 0.
      {"markers", Op::Left, 0, 0, "e@0", "NotInMap"},
      {"markers", Op::Right, 0, 0, "yz@2", "AtEnd"},

      {"empty-run-first", Op::Blocks, 0, 0, "", "m[0,0)b0;nil[2,3)b2"},
      {"marker-first", Op::Blocks, 0, 0, "", "nil[2,3)b2"},
      {"marker-last", Op::Blocks, 0, 0, "", "m[0,1)b0;nil[6,6)b2h4"},
      {"marker-last", Op::CursorAt, 4, 0, "", "a@1"},
      {"marker-last", Op::After, 4, 0, "", "none"},
      {"marker-last", Op::Right, 0, 0, "a@1", "NotInMap"},

      {"unicode", Op::Spans, 0, 0, "", "u[0,2);v[3,5);len5"},
      {"unicode", Op::Right, 0, 0, "u@2", "v@0"},
      {"unicode", Op::CursorAt, 4, 0, "", "v@1"},
  };
  for (const Case& c : cases) {
    // Rows share their fixture. A query may add names to it but reads the map through a const
    // reference, so the order of rows does not change the answers. A misspelt fixture name throws
    // here instead of passing unnoticed.
    Fixture& f = fx.at(c.fixture);
    EXPECT_EQ(run(f, c), c.expected) << c.fixture << " op " << static_cast<int>(c.op)
                                     << " a=" << c.a << " b=" << c.b << " arg=" << c.arg;
  }
}

// Checks the fields the table does not print. The run r takes [0,1), the section marker the next
// five characters, [1,6), and the break [6,7). A therefore covers [0,6), its marker included, and
// has no parent.
TEST(RenderMap, SpanPathsAndMarkerBytes) {
  Names n;
  const Node root = n.seq(
      "S", {n.alt("A", {n.seq("T", {n.text("r", "r"), n.section("m", 3)})}), n.line_break("b")});
  const RenderMap map = RenderMap::build(root, {});
  ASSERT_EQ(map.spans.size(), 1u);
  // The path runs from the root down to the run itself and includes the alternative as well as the
  // take shown, in that order.
  EXPECT_EQ(map.spans[0].path, (RunPath{n("S"), n("A"), n("T"), n("r")}));
  EXPECT_EQ(map.spans[0].node_start, 0u);
  EXPECT_EQ(map.spans[0].node_end, 1u);
  EXPECT_EQ(map.markers, (std::vector<RenderMarker>{{n("m"), 1, 6, 1, 3}, {n("b"), 6, 7, 2, 1}}));
  EXPECT_EQ(map.alts, (std::vector<RenderAlt>{{std::nullopt, n("A"), 0, 6}}));
  // A root that is itself a run or an alternative is flattened the same way.
  const RenderMap single = RenderMap::build(n.text("solo", "solo"), {});
  EXPECT_EQ(single.len, 4u);
  EXPECT_EQ(single.spans[0].path, RunPath{n("solo")});
}

// Queries read spans generally: a span may show only part of its run.
TEST(RenderMap, PartialSpans) {
  // The map is put together by hand because this needs a span that shows less than its run:
  // characters 3 to 7 of the run stand at 10 to 14 in the text. Offset 12 is therefore 12 - 10 + 3
  // = 5 in the run.
  RenderMap map;
  const Ulid run{9, 1};
  map.spans.push_back(RenderSpan{run, 3, 7, 10, 14, {run}});
  // The text is longer than the span on both sides, so offsets 2 and 16 fall in uncovered parts
  // and go to the nearest shown end, 3 and 7.
  map.len = 20;
  EXPECT_EQ(map.cursor_at(12), (Cursor{run, 5}));
  EXPECT_EQ(map.cursor_at(10), (Cursor{run, 3}));
  EXPECT_EQ(map.cursor_at(16), (Cursor{run, 7}));
  EXPECT_EQ(map.cursor_at(2), (Cursor{run, 3}));
  EXPECT_EQ(move_right(map, Cursor{run, 3}), (Cursor{run, 4}));
  // Offset 3 is where the shown part begins, at 10 in the text. Nothing is mapped to its left, yet
  // it is not the start of the text, so the error is NotInMap and not AtStart. Offset 2 in the
  // next check belongs to the run but is not shown at all.
  EXPECT_EQ(move_left(map, Cursor{run, 3}), std::unexpected(MoveError::NotInMap));
  EXPECT_EQ(move_left(map, Cursor{run, 2}), std::unexpected(MoveError::NotInMap));
}

// ---- Property: the map agrees with plain rendering over generated trees. ----

class TreeGenerator {
 public:
  // A seed gives the same tree on each run with one standard library. The distributions are not
  // fixed by the standard, so another library may build a different tree from the same seed.
  explicit TreeGenerator(std::uint64_t seed) : rng_(seed) {}

  // Returns the tree and adds the chosen takes to the caller's configuration, which is held by
  // pointer and has to outlive the call. Entries already in it are kept.
  Node generate(Configuration& configuration) {
    configuration_ = &configuration;
    return seq(0);
  }

 private:
  // A number from 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest size.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // The counter is not reset between calls, so ids stay unique and a search by id can find only
  // the node that was meant.
  Ulid next_id() { return Ulid{1, ++counter_}; }

  std::string text() {
    // The pieces mix characters of one to four bytes, so counting bytes instead of characters
    // gives wrong offsets. The newline also occurs in marker text, so runs and markers cannot be
    // told apart by their characters.
    static constexpr std::string_view kPieces[] = {"a", "bc", " ", "é", "日本", "😀", "xyz", "\n"};
    std::string out;
    const std::size_t pieces = pick(4);  // zero pieces makes an empty run
    for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(std::size(kPieces))];
    return out;
  }

  // Rolls 3 and 4 both give text, so two leaves in five are runs and the rest are markers. Heading
  // levels go from 0 to 6.
  Node leaf() {
    switch (pick(5)) {
      case 0:
        return Node::marker(next_id(), MarkerKind::para());
      case 1:
        return Node::marker(next_id(), MarkerKind::section(HeadingLevel(pick(7))));
      case 2:
        return Node::marker(next_id(), MarkerKind::line_break());
      default:
        return Node::text(next_id(), text());
    }
  }

  // One child in ten is a sequence and one in ten an alternative. At depth 4 those rolls give a
  // leaf instead, which is what ends the recursion.
  Node child(int depth) {
    const std::size_t roll = pick(10);
    if (depth < 4 && roll == 0) return seq(depth + 1);
    if (depth < 4 && roll == 1) return alt(depth + 1);
    return leaf();
  }

  // The root gets 0 to 11 children and deeper sequences 0 to 4, so empty sequences, and now and
  // then an empty tree, are among the cases.
  Node seq(int depth) {
    const Ulid id = next_id();
    std::vector<Node> children;
    const std::size_t count = pick(depth == 0 ? 12 : 5);
    for (std::size_t i = 0; i < count; ++i) children.push_back(child(depth));
    return Node::seq(id, std::move(children));
  }

  // Always at least one take, so that every configuration stays valid for `render`.
  Node alt(int depth) {
    const Ulid id = next_id();
    std::vector<Node> takes;
    const std::size_t count = 1 + pick(3);
    // The depth is passed on unchanged because child already added one on the way in. A take that
    // is a sequence therefore still counts towards the limit of 4.
    for (std::size_t i = 0; i < count; ++i) takes.push_back(pick(2) ? seq(depth) : leaf());
    // About half of the alternatives get an entry, and it names one of their own takes. The others
    // test the fallback to the first take.
    if (pick(2)) (*configuration_)[id] = takes[pick(count)].id();
    return Node::alt(id, std::move(takes));
  }

  std::mt19937_64 rng_;
  std::uint64_t counter_ = 0;
  Configuration* configuration_ = nullptr;
};

// The take an alternative shows under a valid configuration.
const Node& shown_take(const node::Alt& alt, const Configuration& configuration) {
  if (auto it = configuration.find(alt.id); it != configuration.end()) {
    for (const Node& take : alt.children) {
      if (take.id() == it->second) return take;
    }
  }
  return alt.children.front();
}

// The rendered text of a marker by its kind: 0 is a para, 1 a section, 2 a line break. Their
// lengths of 2, 5 and 1 are the widths seen in the fixture offsets. The kind must be below 3.
std::string_view marker_text(std::uint8_t kind) {
  static constexpr std::string_view kTexts[] = {"\n\n", "---\n\n", "\n"};
  return kTexts[kind];
}

TEST(RenderMap, AgreesWithRender) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    TreeGenerator generator(seed);
    Configuration configuration;
    const Node root = generator.generate(configuration);
    const auto text = render::render(root, configuration);
    ASSERT_TRUE(text.has_value()) << text.error().debug();
    const RenderMap map = RenderMap::build(root, configuration);

    // Checked first because the slices below use offsets from the map, and those only make sense
    // if both sides agree on the length in characters.
    ASSERT_EQ(map.len, zorl_common::utf::scalar_count(*text));
    auto at = [&](std::size_t start, std::size_t end) {
      return zorl_common::utf::scalar_slice(*text, start, end);
    };
    // Adds up the widths of spans and markers. A gap would leave the sum short of the length and
    // an overlap would push it over.
    std::size_t covered = 0;
    for (const RenderSpan& s : map.spans) {
      const Node* run = tree::find_node(root, s.node);
      ASSERT_NE(run, nullptr);
      EXPECT_EQ(at(s.start, s.end), run->get_if<node::Text>()->content.to_string());
      ASSERT_FALSE(s.path.empty());
      EXPECT_EQ(s.path.front(), root.id());
      EXPECT_EQ(s.path.back(), s.node);
      // Starts at 1 because the root, at index 0, has no parent. Each later id must be a direct
      // child of the one before it, so a path that skips a level fails.
      for (std::size_t i = 1; i < s.path.size(); ++i) {
        auto parent = tree::find_parent_recursive(root, s.path[i]);
        ASSERT_TRUE(parent.has_value());
        EXPECT_EQ(parent->first, s.path[i - 1]);
      }
      covered += s.end - s.start;
    }
    for (const RenderMarker& m : map.markers) {
      EXPECT_EQ(at(m.start, m.end), marker_text(m.kind));
      covered += m.end - m.start;
    }
    EXPECT_EQ(covered, map.len);  // runs and markers tile the text
    for (auto it = map.alts.begin(); it != map.alts.end(); ++it) {
      const RenderAlt& a = *it;
      const Node* alt = tree::find_node(root, a.alt);
      ASSERT_NE(alt, nullptr);
      // Renders the shown take alone, under the full configuration so that alternatives inside it
      // resolve as they do in the whole text. The result must equal the slice the map gives to the
      // alternative.
      const auto take =
          render::render(shown_take(*alt->get_if<node::Alt>(), configuration), configuration);
      ASSERT_TRUE(take.has_value());
      EXPECT_EQ(at(a.start, a.end), *take);
      if (a.parent) {
        auto enclosing = std::find_if(map.alts.begin(), map.alts.end(),
                                      [&](const RenderAlt& e) { return e.alt == *a.parent; });
        ASSERT_NE(enclosing, map.alts.end());
        EXPECT_LT(enclosing, it);  // pre-order
        EXPECT_LE(enclosing->start, a.start);
        EXPECT_GE(enclosing->end, a.end);
      }
    }
    // Blocks lie between marker runs, in order, and the last one closes the text.
    const std::vector<RenderBlock> blocks = map.blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().marker, Ulid::nil());
    EXPECT_EQ(blocks.back().end, map.len);
    std::size_t previous_end = 0;
    for (const RenderBlock& b : blocks) {
      EXPECT_LE(previous_end, b.start);
      EXPECT_LE(b.start, b.end);
      previous_end = b.end;
      for (const RenderMarker& m : map.markers) {
        // Each marker has to end before the block or begin after it. This also holds empty blocks
        // to account: one at offset 4 fails if a marker covers [2,7).
        EXPECT_TRUE(m.end <= b.start || m.start >= b.end) << b.start;
      }
    }
    // Walking right from the first run visits every rendered run in order.
    if (!map.spans.empty()) {
      std::expected<Cursor, MoveError> c = *map.cursor_at(0);
      std::size_t steps = 0;
      // The walk has to end in an error, and the cap of len + 2 moves turns a cursor that stops
      // advancing into a failed check instead of an endless loop.
      while (c && steps <= map.len + 1) {
        c = move_right(map, *c);
        ++steps;
      }
      EXPECT_FALSE(c.has_value());
    }
  }
}

// Where an offset puts the caret, found by looking at every span in turn, as the lookups are
// defined: inside a span strictly around it, then (in the bias's order) the first span starting
// at it or the last ending at it, then the nearest span after or before it.
std::optional<Cursor> walked(const RenderMap& map, std::size_t p, std::optional<Bias> bias) {
  // The end of the text, p == len, is still a valid place; only offsets past it have no cursor.
  if (map.spans.empty() || p > map.len) return std::nullopt;
  const std::vector<RenderSpan> spans = map.spans.to_vector();
  for (const RenderSpan& s : spans) {
    // Both comparisons are strict, so offsets on a boundary fall through to the ordered choices
    // below, and an empty span never matches here.
    if (s.start < p && p < s.end) return Cursor{s.node, p - s.start + s.node_start};
  }
  const auto starting = [&]() -> std::optional<Cursor> {
    for (const RenderSpan& s : spans) {
      if (s.start == p) return Cursor{s.node, s.node_start};
    }
    return std::nullopt;
  };
  // Walks backwards, so among several spans that end at p the last one wins. The forward walk
  // above makes the first one win among those that start there. This matters where empty runs
  // share an offset.
  const auto ending = [&]() -> std::optional<Cursor> {
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      if (it->end == p) return Cursor{it->node, it->node_end};
    }
    return std::nullopt;
  };
  const auto after = [&]() -> std::optional<Cursor> {
    for (const RenderSpan& s : spans) {
      if (s.start > p) return Cursor{s.node, s.node_start};
    }
    return std::nullopt;
  };
  const auto before = [&]() -> std::optional<Cursor> {
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      if (it->end < p) return Cursor{it->node, it->node_end};
    }
    return std::nullopt;
  };
  // The candidates are worked out before the call, so their order in the list decides only which
  // one is preferred.
  const auto first = [](std::initializer_list<std::optional<Cursor>> found) {
    for (const auto& c : found) {
      if (c) return c;
    }
    return std::optional<Cursor>{};
  };
  // Without a bias the search falls back to both sides; with one, it stays on its own side. In
  // "marker-last", offset 4 lies in the marker: the plain lookup reaches back to a@1, while After
  // finds no later span and gives nothing.
  if (!bias) return first({starting(), ending(), after(), before()});
  if (*bias == Bias::After) return first({starting(), ending(), after()});
  return first({ending(), starting(), before()});
}

TEST(RenderMap, OffsetsFindTheSpansAWalkOverEverySpanFinds) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    TreeGenerator generator(seed);
    Configuration configuration;
    const RenderMap map = RenderMap::build(generator.generate(configuration), configuration);
    // Goes one past the length so that the refusal of offsets beyond the end is compared too.
    for (std::size_t p = 0; p <= map.len + 1; ++p) {
      SCOPED_TRACE(fmt::format("offset {}", p));
      EXPECT_EQ(map.cursor_at(p), walked(map, p, std::nullopt));
      EXPECT_EQ(map.cursor_at_biased(p, Bias::Before), walked(map, p, Bias::Before));
      EXPECT_EQ(map.cursor_at_biased(p, Bias::After), walked(map, p, Bias::After));
    }
  }
}

// The pieced lists against a plain vector: a list copied, then changed, shifted and spliced the
// ways a derived map is, must read as the vector changed alike, searches included, and the list
// it was copied from must read as before.
TEST(RenderMapEntries, PiecedListsReadAsAPlainListChangedAlike) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Unlike the generator's pick, this one includes n, so pick(3) has four outcomes and pick(size
    // - 1) gives a valid index.
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    // Markers two characters wide, one after another, with ids that repeat now and then.
    Entries<RenderMarker> list;
    std::vector<RenderMarker> plain;
    const std::size_t count = 300 + pick(900);
    for (std::size_t i = 0; i < count; ++i) {
      // There are count entries but only count / 2 + 1 possible ids, so some ids must repeat and
      // the key search below has several entries to find.
      const RenderMarker m{Ulid{0, 1 + pick(count / 2)}, 2 * i, 2 * i + 2, 0, 1};
      list.push_back(m);
      plain.push_back(m);
    }
    for (int step = 0; step < 30; ++step) {
      // Copied before the change and compared after it. If the two lists share storage, a write
      // that reaches the shared part shows up in this copy.
      const Entries<RenderMarker> earlier = list;
      const std::vector<RenderMarker> earlier_plain = plain;
      // The list is never empty here: it starts with at least 300 entries, and a splice, the only
      // step that drops entries, also adds a fresh one.
      const std::size_t at = pick(plain.size() - 1);
      switch (pick(3)) {
        case 0: {
          // A shift from -3 to 3. The cast comes before the subtraction because an unsigned result
          // below zero would wrap.
          const auto delta = static_cast<std::ptrdiff_t>(pick(6)) - 3;
          list.shift_from(at, delta);
          for (std::size_t k = at; k < plain.size(); ++k) move_offsets(plain[k], delta);
          break;
        }
        case 1:
          // New levels run from 2 to 7, while entries start at level 1, so the first edit of an
          // entry does change it.
          list.edit(at).level = static_cast<std::uint8_t>(2 + pick(5));
          plain[at].level = list[at].level;
          break;
        case 2: {
          // Keeps [0, at) and [past, size) and puts fresh entries between, moved apart.
          const std::size_t past = std::min(plain.size(), at + pick(600));
          const auto delta = static_cast<std::ptrdiff_t>(pick(10));
          Entries<RenderMarker> next;
          std::vector<RenderMarker> next_plain;
          next.append_from(list, 0, at, 0);
          next_plain.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at));
          // Id 9999 lies above the largest random one, 601 for 1200 entries, so searches never
          // look for it. Its end of 0 can break the order of ends when it lands behind other
          // entries.
          const RenderMarker fresh{Ulid{0, 9999}, 0, 0, 2, 1};
          next.push_back(fresh);
          next_plain.push_back(fresh);
          next.append_from(list, past, plain.size(), delta);
          for (std::size_t k = past; k < plain.size(); ++k) {
            RenderMarker m = plain[k];
            move_offsets(m, delta);
            next_plain.push_back(m);
          }
          list = std::move(next);
          plain = std::move(next_plain);
          break;
        }
        default:
          list = Entries<RenderMarker>(plain);
          break;
      }
      SCOPED_TRACE(step);
      ASSERT_TRUE(list == plain);
      ASSERT_TRUE(earlier == earlier_plain) << "the list copied from changed";
      // Raw reads plus what each piece owes, searches by key and by offset.
      for (std::size_t k = 0; k < plain.size(); ++k) {
        // A raw read gives the stored entry and the shift its piece still owes; only their sum is
        // the real offset. The sum is signed because the shift can be negative.
        const auto [entry, owed] = list.raw(k);
        ASSERT_EQ(static_cast<std::ptrdiff_t>(entry.start) + owed,
                  static_cast<std::ptrdiff_t>(plain[k].start));
      }
      const Ulid key{0, 1 + pick(count / 2)};
      std::vector<std::size_t> found;
      // Each search resumes one past the last hit, so the loop gathers the entries with this key
      // in ascending order. A key that no entry has gives an empty list on both sides.
      for (std::optional<std::size_t> k = list.find_key(key); k; k = list.find_key(key, *k + 1)) {
        found.push_back(*k);
      }
      std::vector<std::size_t> expected;
      for (std::size_t k = 0; k < plain.size(); ++k) {
        if (plain[k].node == key) expected.push_back(k);
      }
      EXPECT_EQ(found, expected);
      // Searches by offset need the ends in order, which a shift back may have undone.
      const bool ordered = std::is_sorted(
          plain.begin(), plain.end(),
          [](const RenderMarker& a, const RenderMarker& b) { return a.end < b.end; });
      // Only the offset search is skipped. The comparisons above have already run for this step.
      if (!ordered) continue;
      const std::size_t offset = pick(2 * plain.size());
      const std::size_t first =
          list.partition_index([&](const RenderMarker& m, std::ptrdiff_t owed) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.end) + owed) <= offset;
          });
      const auto oracle = std::partition_point(
          plain.begin(), plain.end(), [&](const RenderMarker& m) { return m.end <= offset; });
      EXPECT_EQ(first, static_cast<std::size_t>(oracle - plain.begin()));
    }
  }
}

}  // namespace
}  // namespace quenna::cursor
