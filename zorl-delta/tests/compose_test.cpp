/*
 * Checks that a delta rope can absorb one replacement, or a whole second rope, and still describe
 * the right edit. The first group drives _compose_replace directly, with the position passed in
 * and out by reference. The second composes whole ropes and compares their printed form, so it
 * pins item boundaries as well as effect. The randomized group compares effect alone: apply_delta
 * is a plain reference that edits a vector unit by unit, and a composed rope must turn the first
 * source into what the single deltas give in turn. Seeds are fixed, so a failing one can be
 * replayed.
 */
#include "zorl-delta/delta_rope/compose.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorl-delta/delta_rope_builder.hpp"
#include "zorl-delta/tests/test_values.hpp"

namespace zorl_delta::testing {
namespace {

// Makes text with no spare room, so a later insert does not join it. A piece cut from it keeps the
// freed room, which is why the last case of the replace table can join.
TestText owned(const char* text) { return TestText::owned(text); }

// ---- composing one replace (_compose_replace) ----

struct ReplaceCase {
  const char* name;
  // A function rather than a rope, so the case table holds only recipes and the loop builds the
  // rope when it reaches the case.
  TextRope (*rope)();
  TestText value;
  TestMeta attr;
  // Counts units of the rope's output, that is retained and inserted ones. Deleted inserted units
  // vanish, while deleted retained units, and those past the end, turn into deletes of the source.
  std::size_t delete_len;
  // A position in the rope's output, where deletes take no room: in R2, d3, R4 the last retain
  // begins at 2.
  std::size_t index;
  const char* expected;
  // The start plus the length of the inserted value; deleting does not move it. Replacing 4 units
  // at 3 with 'xy' gives 5.
  std::size_t index_after;
};

TextRope retain(std::size_t n) {
  TextRope rope;
  rope.push_retain(n, {});
  return rope;
}

TEST(ComposeReplace, Table) {
  const ReplaceCase cases[] = {
      {"nothing to do", [] { return retain(5); }, TestText(), {}, 0, 2, "R5", 2},
      {"insert inside a retain", [] { return retain(5); }, owned("x"), style("b", 1), 0, 2,
       "R2, I'x' {b=1}, R3", 3},
      {"insert lands after a pure delete at its position",
       [] {
         TextRope r;
         r.push_retain(2, {}).push_delete(3).push_retain(4, {});
         return r;
       },
       owned("x"),
       {},
       0,
       2,
       "R2, I'' d3, I'x', R4",
       3},
      {"replace inside a retain",
       [] { return retain(10); },
       owned("xy"),
       {},
       4,
       3,
       "R3, I'xy' d4, R3",
       5},
      {"delete past the end of an insert",
       [] {
         TextRope r;
         // Two of the five deletes use up 'ab', which leaves no trace; the other three reach past
         // the end and become d3.
         r.push_insert(owned("ab"), {});
         return r;
       },
       TestText(),
       {},
       5,
       0,
       "I'' d3",
       0},
      {"converted deletes stay separate",
       [] {
         TextRope r;
         // The five deletes cover 1 retained unit, the 3 of 'abc' and 1 more retained unit. Only
         // the two retained ones survive as deletes, and the last retain shrinks from 5 to 4.
         r.push_retain(3, {}).push_insert(owned("abc"), {}).push_retain(5, {});
         return r;
       },
       TestText(),
       {},
       5,
       2,
       "R2, I'' d1, I'' d1, R4",
       2},
      {"deleting an insert leaves the retains apart",
       [] {
         TextRope r;
         r.push_retain(2, {}).push_insert(owned("xy"), {}).push_retain(3, {});
         return r;
       },
       TestText(),
       {},
       2,
       2,
       "R2, R3",
       2},
      {"middle of a shared insert leaves two inserts",
       [] {
         TextRope r;
         // Cutting 'bc' out leaves slices 0 to 1 and 3 to 5 of the buffer, which do not adjoin and
         // so cannot be one value.
         r.push_insert(TestText::shared(kBuffer, 0, 5), {});
         return r;
       },
       TestText(),
       {},
       2,
       1,
       "I'a', I'de'",
       1},
      {"middle of an owned insert with room joins",
       [] {
         TextRope r;
         // With room for 16, the head 'a' can take the tail 'de' back after the cut, unlike the
         // shared slice above.
         r.push_insert(TestText::owned("abcde", 16), {});
         return r;
       },
       TestText(),
       {},
       2,
       1,
       "I'ade'",
       1},
      {"a range ending at an item boundary walks the items",
       [] {
         TextRope r;
         r.push_retain(2, {}).push_insert(owned("ab"), style("b", 1)).push_retain(3, {});
         return r;
       },
       owned("z"),
       {},
       2,
       2,
       "R2, I'z', R3",
       3},
      {"a deletion past the end reaches the position first",
       [] { return retain(2); },
       TestText(),
       {},
       3,
       5,
       "R5, I'' d3",
       5},
      {"deletes inside the range lose their attributes, those at its ends keep them",
       [] {
         // From position 1 the three deleted units are the retain of 1 and the retain of 2. The
         // delete styled b lies between them and is rebuilt plain, while those styled a and i only
         // touch the ends of the range.
         TextRope r;
         r.push_retain(1, {});
         r.push_item(TextRope::Item::replace(TestText(), style("a", 1), 1));
         r.push_retain(1, {});
         r.push_item(TextRope::Item::replace(TestText(), style("b", 1), 1));
         r.push_retain(2, {});
         r.push_item(TextRope::Item::replace(TestText(), style("i", 1), 1));
         r.push_retain(2, {});
         return r;
       },
       TestText(),
       {},
       3,
       1,
       "R1, I'' d1 {a=1}, I'' d1, I'' d1, I'' d2, I'' d1 {i=1}, R2",
       1},
      {"replace inside an insert puts the new value in its place",
       [] {
         TextRope r;
         // Removing 'bc' splits the item in three. The old deletes go with the trailing piece 'd',
         // and both outer pieces keep the style that the new value does not get.
         r.push_insert(owned("abcd"), style("b", 1)).push_delete(2);
         return r;
       },
       owned("XY"),
       {},
       2,
       1,
       "I'a' {b=1}, I'XY', I'd' d2 {b=1}",
       3},
      {"a lone trailing piece joins the next item in front",
       [] {
         TextRope r;
         r.push_insert(owned("a"), {}).push_retain(2, {});
         r.push_insert(owned("xy"), {}).push_retain(3, {});
         std::size_t at = 3;
         // Removing 'xy' at 3 gives 'a', R2, R3. The case then deletes the first unit of R2, and
         // the one unit left over joins R3 to make R4.
         r._compose_replace(TestText(), {}, 2, at);  // leaves two plain retains side by side
         return r;
       },
       TestText(), style("b", 1), 1, 1, "I'a', I'' d1 {b=1}, R4", 1},
      // The middle first joins the tail's deletes, then the head, which kept its room, joins it.
      {"replace at the end of a last insert that deletes",
       [] {
         TextRope r;
         // One of the four deletes removes 'b' and three run past the end, so they add to the 3
         // already there: d6.
         r.push_insert(owned("ab"), {}).push_delete(3);
         return r;
       },
       owned("X"),
       {},
       4,
       1,
       "I'aX' d6",
       2},
  };
  for (const ReplaceCase& c : cases) {
    // Composition edits in place, so both the rope and the index are fresh copies for this case.
    TextRope rope = c.rope();
    std::size_t index = c.index;
    rope._compose_replace(c.value, c.attr, c.delete_len, index);
    EXPECT_EQ(describe(rope), c.expected) << c.name;
    EXPECT_EQ(index, c.index_after) << c.name;
    // The printed form does not show the tree's cached lengths, so soundness is checked
    // separately.
    EXPECT_TRUE(rope_sound(rope)) << c.name;
  }
}

TEST(ComposeReplace, ChunkDeltaDeletionPastTheEnd) {
  DeltaRope<TestText, delta_trait::NoAttr> rope;
  rope.push_insert(TestText::shared(kBuffer, 0, 2), {});
  std::size_t index = 6;
  rope._compose_replace(TestText(), {}, 2, index);
  ASSERT_EQ(rope.items().size(), 3u);
  // The first length counts output, 2 inserted plus 4 retained to reach index 6; the second adds
  // the 2 deletes and gives 8.
  EXPECT_EQ(rope.len(), (Len{6, 8}));
}

// The edited retain claims 9 units while the tree still counts it as 2. Deleting 4 from index 0
// spends 1 on 'a', and the 9 then exceeds the 3 that are left.
TEST(ComposeReplace, BrokenCachesStopTheProgram) {
  // A retain longer than the deletes left cannot happen while caches agree; forcing a cache
  // disagreement by editing an element without refreshing shows the stop.
  EXPECT_DEATH(
      {
        TextRope rope;
        rope.push_insert(owned("a"), {}).push_retain(2, {}).push_insert(owned("b"), {});
        rope.push_retain(9, {});
        auto leaf = *rope.tree().next_leaf(*rope.tree().first_leaf());
        const_cast<TextRope::Tree&>(rope.tree()).elem_mut(leaf).as_retain().len = 9;
        std::size_t index = 0;
        rope._compose_replace(TestText(), {}, 4, index);
      },
      "assertion failed: \\*len <= \\*left_del_len");
}

// ---- composing ropes ----

TEST(Compose, Table) {
  struct Case {
    const char* name;
    // Fills the first operand, the earlier delta, whose output the second one edits.
    void (*a)(TextRope&);
    void (*b)(TextRope&);
    const char* expected;
  };
  // Lengths in b count units of a's output. A retain of 3 over the single unit 'a' therefore
  // leaves 2 to append, and a styled retain of 4 over 'ab' styles both letters and adds a styled
  // R2.
  const Case cases[] = {
      {"empty with anything copies it", [](TextRope&) {},
       [](TextRope& b) { b.push_retain(2, style("b", 1)).push_insert(owned("x"), {}); },
       "R2 {b=1}, I'x'"},
      {"anything with empty is unchanged",
       [](TextRope& a) { a.push_retain(3, {}).push_insert(owned("x"), {}); }, [](TextRope&) {},
       "R3, I'x'"},
      {"retain past the end extends, then the insert is appended",
       [](TextRope& a) { a.push_retain(3, {}); },
       [](TextRope& b) { b.push_retain(5, {}).push_insert(owned("x"), {}); }, "R5, I'x'"},
      {"trailing retain stays", [](TextRope& a) { a.push_insert(owned("a"), {}); },
       [](TextRope& b) { b.push_retain(3, {}); }, "I'a', R2"},
      {"styled retain cuts an insert",
       [](TextRope& a) { a.push_insert(owned("abc"), {}).push_retain(5, {}); },
       [](TextRope& b) { b.push_retain(2, style("b", 1)); }, "I'ab' {b=1}, I'c', R5"},
      {"null style overrides a true one",
       [](TextRope& a) { a.push_insert(owned("ab"), style("b", 1)); },
       [](TextRope& b) { b.push_retain(2, style("b", std::nullopt)); }, "I'ab' {b=null}"},
      {"styled retain past the end extends and styles both",
       [](TextRope& a) { a.push_insert(owned("ab"), {}); },
       [](TextRope& b) { b.push_retain(4, style("s", 1)); }, "I'ab' {s=1}, R2 {s=1}"},
      {"plain retain changes nothing",
       [](TextRope& a) { a.push_insert(owned("abc"), style("b", 1)).push_retain(4, {}); },
       [](TextRope& b) { b.push_retain(5, {}); }, "I'abc' {b=1}, R4"},
      {"a delete at the styled range's end takes the style unless last",
       [](TextRope& a) { a.push_retain(2, {}).push_delete(1).push_retain(2, {}); },
       [](TextRope& b) { b.push_retain(2, style("b", 1)); }, "R2 {b=1}, I'' d1 {b=1}, R2"},
      {"a last delete at the range's end keeps its attributes",
       [](TextRope& a) { a.push_retain(2, {}).push_delete(1); },
       [](TextRope& b) { b.push_retain(2, style("b", 1)); }, "R2 {b=1}, I'' d1"},
      {"a last insert with deletes is cut, only the value styled",
       [](TextRope& a) { a.push_insert(owned("ab"), {}).push_delete(3); },
       [](TextRope& b) { b.push_retain(2, style("b", 1)); }, "I'ab' {b=1}, I'' d3"},
      {"after the end a replace is appended whole",
       [](TextRope& a) { a.push_insert(owned("ab"), {}); },
       [](TextRope& b) {
         // Two of the four retained units cover 'ab' and two extend the rope. From there nothing
         // of a is left to edit, so the replace keeps its value and deletes in one item.
         b.push_retain(4, {}).push_insert(owned("x"), {}).push_delete(2);
         b.push_insert(owned("y"), {});
       },
       "I'ab', R2, I'x' d2, I'y'"},
      {"after the end a shared slice joins an adjoining last one",
       [](TextRope& a) { a.push_insert(TestText::shared(kBuffer, 0, 2), {}); },
       [](TextRope& b) {
         // Slice 2 to 3 continues slice 0 to 2 of the same buffer, so the values become one and
         // the delete follows into that item.
         b.push_retain(2, {}).push_insert(TestText::shared(kBuffer, 2, 3), {}).push_delete(1);
       },
       "I'abc' d1"},
  };
  for (const Case& c : cases) {
    TextRope a, b;
    c.a(a);
    c.b(b);
    // Taken before composing, to show that the argument comes out unchanged.
    std::string b_before = describe(b);
    a.compose(b);
    EXPECT_EQ(describe(a), c.expected) << c.name;
    EXPECT_EQ(describe(b), b_before) << c.name;
    EXPECT_TRUE(rope_sound(a)) << c.name;
  }
}

TEST(Compose, ListFromMove) {
  ListRope a;
  // The output has 2 + 2 + 1 = 5 units, so the plain retain of 5 covers it exactly and must not
  // cut or extend it.
  a.push_insert({1, 2}, {}).push_retain(2, {}).push_insert({3}, {});
  ListRope moved;
  // The flag covers output units 1 and 2, which are the inserted 2 and the first retained unit;
  // both items are therefore cut in two.
  moved.push_retain(1, {}).push_retain(2, {true});
  ListRope plain;
  plain.push_retain(5, {false});
  ListRope out = a;
  out.compose(plain);
  EXPECT_EQ(describe(out), describe(a));
  out.compose(moved);
  EXPECT_EQ(describe(out), "I[1], I[2] {move}, R1 {move}, R1, I[3]");
}

TEST(Compose, CopiesOwnedTextWithoutRoom) {
  TextRope a;
  a.push_retain(1, {});
  TextRope b;
  // If the copy kept this room of 32, the 'y' pushed below would join it as 'xy'.
  b.push_retain(1, {}).push_insert(TestText::owned("x", 32), {});
  a.compose(b);
  // The kept copy has no spare room, so a later insert does not join it.
  a.push_insert(owned("y"), {});
  EXPECT_EQ(describe(a), "R1, I'x', I'y'");
}

TEST(Compose, WithItself) {
  TextRope a;
  a.push_insert(owned("ab"), {});
  // Source and target are the same object, so the argument's items must count as they stood before
  // the call: 'ab' is inserted once in front of 'ab', not repeatedly as the rope grows.
  a.compose(a);
  EXPECT_EQ(describe(a), "I'ab', I'ab'");
}

// ---- randomized effect tests against applying deltas one by one ----

struct TextUnit {
  char c;
  TestMeta attr;
  friend bool operator==(const TextUnit&, const TextUnit&) = default;
};

// Reference for what a delta does. `at` walks the source: a retain copies units with the item's
// attributes composed over theirs, a replace emits its value and then skips its deletes. Source
// units after the last item are copied as they are, so a delta may stop early. With source 'abcd',
// R1, I'X' d2 gives 'aXd'.
std::vector<TextUnit> apply_delta(const std::vector<TextUnit>& source, const TextRope& delta) {
  std::vector<TextUnit> out;
  std::size_t at = 0;
  delta.for_each([&](const TextRope::Item& item) {
    if (item.is_retain()) {
      for (std::size_t i = 0; i < item.as_retain().len; ++i) {
        // The checked access throws if a retain reaches past the source, so a bad delta cannot
        // read beyond the vector.
        TextUnit unit = source.at(at++);
        // The delta's attributes go on top, so a later null replaces an earlier value for the same
        // key.
        unit.attr.compose(item.attr());
        out.push_back(unit);
      }
      return;
    }
    for (char c : item.as_replace().value.text()) out.push_back({c, item.attr()});
    at += item.as_replace().delete_len;
  });
  // Skipping deletes reads nothing, so a delete that runs too far is noticed only here.
  if (at > source.size()) ADD_FAILURE() << "delta reaches past its source";
  for (; at < source.size(); ++at) out.push_back(source[at]);
  return out;
}

struct ListUnit {
  int value;
  bool from_move;
  friend bool operator==(const ListUnit&, const ListUnit&) = default;
};

// The same walk for lists, with a move flag in place of a style map.
std::vector<ListUnit> apply_delta(const std::vector<ListUnit>& source, const ListRope& delta) {
  std::vector<ListUnit> out;
  std::size_t at = 0;
  delta.for_each([&](const ListRope::Item& item) {
    if (item.is_retain()) {
      for (std::size_t i = 0; i < item.as_retain().len; ++i) {
        ListUnit unit = source.at(at++);
        // The flag is sticky: once set, a later plain retain does not clear it.
        unit.from_move = unit.from_move || item.attr().from_move;
        out.push_back(unit);
      }
      return;
    }
    for (int v : item.as_replace().value) out.push_back({v, item.attr().from_move});
    at += item.as_replace().delete_len;
  });
  if (at > source.size()) ADD_FAILURE() << "delta reaches past its source";
  for (; at < source.size(); ++at) out.push_back(source[at]);
  return out;
}

struct TextGen {
  std::mt19937 rng;
  // Carried from one value to the next and across deltas of the same generator.
  std::size_t slice_at = 0;  // consecutive slices of the shared buffer often adjoin

  TestMeta attr() {
    // Half of the draws give no attributes, so plain neighbours that may join stay common; the
    // others include a null and a second value for the same key, to exercise overriding.
    switch (rng() % 6) {
      case 0:
        return style("b", 1);
      case 1:
        return style("b", std::nullopt);
      case 2:
        return TestMeta{{{"b", 2}, {"i", 1}}};
      default:
        return {};
    }
  }
  TestText value() {
    std::size_t n = 1 + rng() % 3;
    if (rng() % 2 == 0) {
      // Starts a new slice when the next one would leave the buffer, and otherwise one time in
      // four. A start of up to 19 and a length of up to 3 require a buffer of at least 22 units.
      if (slice_at + n > kBuffer->size() || rng() % 4 == 0) slice_at = rng() % 20;
      TestText t = TestText::shared(kBuffer, slice_at, slice_at + n);
      slice_at += n;
      return t;
    }
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('A' + rng() % 26);
    // Spare room varies from 0 to 5, so some later inserts can join this text and others cannot.
    return TestText::owned(text, n + rng() % 6);
  }
  // A delta over a source of `n` units.
  TextRope delta(std::size_t n) {
    TextRope rope;
    // Source units not yet used. Retains and deletes are capped by it and subtract from it, so
    // together they stay within n; inserts use none of it.
    std::size_t left = n;
    std::size_t ops = 1 + rng() % 6;
    for (std::size_t i = 0; i < ops; ++i) {
      switch (rng() % 4) {
        case 0:
        case 1: {
          // May be 0, by the draw or because the source is used up; pushing a zero length leaves
          // the rope unchanged.
          std::size_t len = std::min<std::size_t>(left, rng() % 6);
          rope.push_retain(len, attr());
          left -= len;
          break;
        }
        case 2:
          rope.push_insert(value(), attr());
          break;
        case 3: {
          std::size_t len = std::min<std::size_t>(left, 1 + rng() % 4);
          rope.push_delete(len);
          left -= len;
          break;
        }
      }
    }
    return rope;
  }
  std::vector<TextUnit> source() {
    std::vector<TextUnit> out;
    std::size_t n = 10 + rng() % 20;
    for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<char>('a' + i % 26), attr()});
    return out;
  }
};

TEST(ComposeProperty, TextSequencesMatchApplyingOneByOne) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    TextGen gen{std::mt19937(seed)};
    std::vector<TextUnit> source = gen.source();
    std::vector<TextUnit> stepwise = source;
    TextRope composed;
    for (int step = 0; step < 6; ++step) {
      // Sized by the current document, not by the source, because this delta follows all the
      // earlier ones.
      TextRope delta = gen.delta(stepwise.size());
      stepwise = apply_delta(stepwise, delta);
      composed.compose(delta);
      ASSERT_TRUE(rope_sound(composed)) << "seed " << seed << " step " << step;
      // Checked after each step, so a failure names the first delta that broke the composition.
      ASSERT_EQ(apply_delta(source, composed), stepwise)
          << "seed " << seed << " step " << step << ": " << describe(composed);
    }
  }
}

TEST(ComposeProperty, TextCompositionIsAssociative) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    // The multiplied seeds start at 7919, so none repeats a seed from 1 to 300 used above.
    TextGen gen{std::mt19937(seed * 7919u)};
    std::vector<TextUnit> source = gen.source();
    TextRope a = gen.delta(source.size());
    std::vector<TextUnit> after_a = apply_delta(source, a);
    TextRope b = gen.delta(after_a.size());
    // The third delta must fit the document after both a and b, or the two groupings would not be
    // edits of the same source.
    TextRope c = gen.delta(apply_delta(after_a, b).size());
    TextRope left = a;
    left.compose(b);
    left.compose(c);
    TextRope bc = b;
    bc.compose(c);
    TextRope right = a;
    right.compose(bc);
    // Compares effect rather than items, since the order of grouping may leave different item
    // boundaries.
    ASSERT_EQ(apply_delta(source, left), apply_delta(source, right))
        << "seed " << seed << ": " << describe(left) << " vs " << describe(right);
  }
}

TEST(ComposeProperty, ListSequencesWithMovesMatchApplyingOneByOne) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    // Grows across the deltas of a seed, so inserted values differ from one another and from the
    // source values, which stay below 100; a misplaced element is then visible.
    int next_value = 100;
    auto delta = [&](std::size_t n) {
      DeltaRopeBuilder<List, ListMeta> builder;
      std::size_t left = n;
      for (std::size_t i = 0, ops = 1 + rng() % 6; i < ops; ++i) {
        switch (rng() % 4) {
          case 0:
          case 1: {
            std::size_t len = std::min<std::size_t>(left, rng() % 6);
            builder.retain(len, ListMeta{rng() % 3 == 0});
            left -= len;
            break;
          }
          case 2: {
            List values;
            // Between 1 and 8 values, which is as many as one list item holds.
            for (std::size_t k = 0, m = 1 + rng() % 8; k < m; ++k) values.push_back(next_value++);
            builder.insert(values, ListMeta{rng() % 4 == 0});
            break;
          }
          case 3: {
            std::size_t len = std::min<std::size_t>(left, 1 + rng() % 4);
            builder.del(len);
            left -= len;
            break;
          }
        }
      }
      return builder.build();
    };
    std::vector<ListUnit> source;
    for (int i = 0; i < 15 + static_cast<int>(rng() % 15); ++i) source.push_back({i, false});
    std::vector<ListUnit> stepwise = source;
    ListRope composed;
    // Kept for regrouping below. Each delta was made for the document left by the ones before it,
    // so they compose only in this order.
    std::vector<ListRope> deltas;
    for (int step = 0; step < 6; ++step) {
      ListRope d = delta(stepwise.size());
      stepwise = apply_delta(stepwise, d);
      composed.compose(d);
      deltas.push_back(d);
      ASSERT_TRUE(rope_sound(composed)) << "seed " << seed << " step " << step;
      ASSERT_EQ(apply_delta(source, composed), stepwise) << "seed " << seed << " step " << step;
    }
    // (d0∘d1)∘d2 and d0∘(d1∘d2) have equal effect.
    ListRope left = deltas[0];
    left.compose(deltas[1]);
    left.compose(deltas[2]);
    ListRope tail = deltas[1];
    tail.compose(deltas[2]);
    ListRope right = deltas[0];
    right.compose(tail);
    ASSERT_EQ(apply_delta(source, left), apply_delta(source, right)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zorl_delta::testing
