/*
 * Checks the list logic behind the export pane without drawing anything. Rows or a document go
 * through items() to become lines, a Checklist takes them in by reset or rebuild, set() turns
 * single takes off and on, and count() works out how many versions are left. The shared nested
 * document has eight versions, so the expected numbers can be worked out by hand from its three
 * choice points. The unchecked set carries over from one call to the next, so within a test the
 * order of the steps decides the results.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/export_pane/checklist.hpp"
#include "app/tests/export_pane_fixture.hpp"

namespace quenna_app::export_pane::checklist {
namespace {

using quenna::Natural;
using quenna::Ulid;
using namespace quenna_app::export_pane::testing;

}  // namespace

// Lines print as their key, depth and text, so a failing table reads.
void PrintTo(const Item& item, std::ostream* out) {
  *out << item.key() << " depth " << item.depth();
  // A heading is neither a choice nor a take, so it prints as key and depth alone. Of the path
  // only the length is printed: two lines whose paths differ in ids but not in length look the
  // same in a failure message.
  if (const auto* c = item.choice()) *out << " \"" << c->text << "\" path " << c->path.size();
  if (const auto* t = item.take()) *out << " \"" << t->text << "\" path " << t->path.size();
}

namespace {

// Level defaults to 1, the level of the one section heading in the nested document.
Item heading_line(std::uint64_t n, std::string label, std::uint8_t level = 1) {
  return Item{Item::Heading{block_key_of(n), std::move(label), level}};
}
// The same n gives both the row key and the node id, so a line whose key and id came from
// different nodes compares unequal. The path holds the takes around the choice point, outermost
// first, and is empty at depth 0.
Item choice_line(bool named, std::size_t depth, std::uint64_t n, std::string text,
                 std::vector<Ulid> path) {
  return Item{
      Item::Choice{named, depth, choice_key_of(n), std::move(text), std::move(path), nid(n)}};
}
// The path is that of the choice point the take belongs to. The take's own id is not in it, so
// take 12 has an empty path while everything inside it has {12}.
Item take_line(std::size_t depth, std::uint64_t n, std::string text, std::vector<Ulid> path,
               std::uint64_t choice) {
  return Item{
      Item::Take{depth, take_key_of(n), std::move(text), std::move(path), nid(n), nid(choice)}};
}

// Depth grows by two for each nesting: choice point 10 is at 0, its takes at 1, choice point 20
// inside take 12 at 2, its takes at 3. A choice point without a name reads as the first four words
// of its paragraph, so "Open a b c d e f" becomes "Open a b c…". Take 12 reads "two x" because its
// text runs on into take 21, the one shown by choice point 20.
TEST(ExportChecklist, LinesCarryDepthPathAndShortTexts) {
  const std::vector<Item> want = {
      heading_line(3, "Title"),
      choice_line(false, 0, 10, "Open a b c…", {}),
      take_line(1, 11, "one", {}, 10),
      take_line(1, 12, "two x", {}, 10),
      choice_line(false, 2, 20, "Open a b c…", {nid(12)}),
      take_line(3, 21, "x", {nid(12)}, 20),
      take_line(3, 22, "y", {nid(12)}, 20),
      take_line(1, 14, "three", {}, 10),
      choice_line(false, 0, 30, "End p", {}),
      take_line(1, 31, "p", {}, 30),
      take_line(1, 32, "q", {}, 30),
  };
  // Compares whole vectors, so order counts as well: take 14 has to come after the lines of choice
  // point 20, which sit inside take 12.
  EXPECT_EQ(items(nested_document()), want);
}

TEST(ExportChecklist, NamesLabelsAndEmptyTexts) {
  // An empty paragraph (its choice point shows an empty take) holding a choice point; a
  // named choice point whose first take is a labelled text and whose second is a choice
  // point straight inside it.
  auto document = document_of(nseq(
      1,
      {npara(2), nalt(10, {ntext(11, "a b c d e f g"), ntext(12, "")}), npara(3), ntext(4, "Lead "),
       nalt(20, {ntext(21, "first words here"), nalt(22, {ntext(23, "m"), ntext(24, "n")})},
            {"Label"}, "Ending")}));
  // Makes the empty take 12 the one shown. The paragraph then has no words at all, and its choice
  // point's line falls back to "empty"; with take 11 shown it would have text.
  document.configuration[nid(10)] = nid(12);
  const std::vector<Item> got = items(document);
  const std::vector<Item> want = {
      choice_line(false, 0, 10, "empty", {}),
      take_line(1, 11, "a b c d e…", {}, 10),
      take_line(1, 12, "empty", {}, 10),
      choice_line(true, 0, 20, "Ending", {}),
      take_line(1, 21, "first words here", {}, 20),
      take_line(1, 22, "m", {}, 20),
      choice_line(false, 2, 22, "Lead first words here", {nid(22)}),
      take_line(3, 23, "m", {nid(22)}, 22),
      take_line(3, 24, "n", {nid(22)}, 22),
  };
  // Node 22 is both a take of 20 and a choice point, so it gets two lines: a take line at depth 1
  // and a choice line at depth 2 whose path names 22 itself. Its text "Lead first words here" is
  // exactly four words and gets no ellipsis, while the seven words of take 11 are cut after five.
  // The label on take 21 does not replace its text.
  EXPECT_EQ(got, want);
}

TEST(ExportChecklist, RowsUnderUnknownOrWrongParentsMakeNoLine) {
  using quenna_app::outline::rows::Row;
  using quenna_app::outline::rows::RowKind;
  // Builds rows by hand, since the outline of a real document would not give these broken parent
  // links.
  auto row = [](RowKind kind, std::string key, std::optional<std::string> parent,
                std::uint64_t node, std::string name) {
    Row r;
    r.kind = kind;
    r.key = std::move(key);
    r.parent = std::move(parent);
    r.node = nid(node);
    r.name = std::move(name);
    return r;
  };
  const std::vector<Row> rows = {
      row(RowKind::paragraph(), block_key_of(1), std::nullopt, 1, "Lead"),
      // A choice point at the top, one under an unknown key, one straight under a choice
      // point: none makes a line, nor do the takes under them.
      row(RowKind::choice_point(nid(10)), choice_key_of(10), std::nullopt, 10, ""),
      row(RowKind::take(true, nid(10)), take_key_of(11), choice_key_of(10), 11, "a"),
      row(RowKind::choice_point(nid(20)), choice_key_of(20), "block-unknown", 20, ""),
      row(RowKind::choice_point(nid(30)), choice_key_of(30), block_key_of(1), 30, ""),
      row(RowKind::choice_point(nid(40)), choice_key_of(40), choice_key_of(30), 40, ""),
      row(RowKind::take(true, nid(40)), take_key_of(41), choice_key_of(40), 41, "b"),
      // A take straight under a paragraph.
      row(RowKind::take(true, nid(30)), take_key_of(31), block_key_of(1), 31, "c"),
      row(RowKind::take(true, nid(30)), take_key_of(32), choice_key_of(30), 32, "d"),
  };
  // Two rows pass: choice point 30, whose parent is a known paragraph, and take 32, whose parent
  // is that choice point. The choice line borrows the name of its parent row, "Lead", because its
  // own name is empty.
  EXPECT_EQ(items(rows), (std::vector<Item>{choice_line(false, 0, 30, "Lead", {}),
                                            take_line(1, 32, "d", {}, 30)}));
}

// The ellipsis appears only when words were left out: five words with n of 5 stay whole, six are
// cut. A last kept word that already ends in "…" gets no second one. Runs of white space, the
// no-break and em spaces among them, collapse to one space, and text with nothing but white space
// gives an empty string.
TEST(ExportChecklist, FirstWords) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one two three four five six", 5, "one two three four five…"},
      {"one two three four five", 5, "one two three four five"},
      {"one two three four five… six", 5, "one two three four five…"},
      {"  \t\n ", 5, ""},
      {"", 4, ""},
      {"  lead\u00a0 \u2003spaced   words  ", 4, "lead spaced words"},
      {"a b c d e", 4, "a b c d…"},
      {"caf\u00e9 \u00fcber", 1, "caf\u00e9…"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_words(c.text, c.n), c.want) << c.text;
}

// The cases share one list and run in sequence, so a case that changes something sets the scene
// for the next. Take 12 goes off first, which is what makes the case for take 21 an inside one.
TEST(ExportChecklist, SetCheckedStopsInOrder) {
  Checklist list;
  list.reset(items(nested_document()));
  ASSERT_EQ(list.set(nid(12), false, false), Mark::Changed);
  struct Case {
    std::uint64_t take;
    bool checked;
    bool running;
    Mark want;
  };
  const std::vector<Case> cases = {
      {11, false, true, Mark::Running},  // running wins over every other stop
      {12, false, true, Mark::Running},
      {11, true, false, Mark::AlreadySo},   // checked already
      {12, false, false, Mark::AlreadySo},  // unchecked already
      {99, false, false, Mark::UnknownTake},
      {21, false, false, Mark::InsideUnchecked},  // inside unchecked take 12
      {31, false, false, Mark::Changed},
      {32, false, false, Mark::LastChecked},  // 31 went off just above
      {12, true, false, Mark::Changed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.set(nid(c.take), c.checked, c.running), c.want) << c.take;
  }
  // Take 12 went off and on again and 31 stayed off. The refused calls left no trace in the set.
  EXPECT_EQ(list.unchecked, (Unchecked{nid(31)}));
}

TEST(ExportChecklist, CountsLeaveUncheckedTakesAndWhatIsInsideThem) {
  auto document = nested_document();
  Checklist list;
  list.reset(items(document));
  // Takes of one choice point add up and neighbouring choice points multiply: (1 + 2 + 1) × 2 = 8.
  EXPECT_EQ(count(document.root, list.unchecked), Natural(8));
  EXPECT_EQ(list.checked_of(nid(10)), 3u);
  ASSERT_EQ(list.set(nid(14), false, false), Mark::Changed);
  // A tally is checked takes, then all takes. Switching off 14 touches the tally of its own choice
  // point 10 and no other.
  EXPECT_EQ(list.tallies(), (Tallies{{nid(10), {2, 3}}, {nid(20), {2, 2}}, {nid(30), {2, 2}}}));
  ASSERT_EQ(list.set(nid(14), true, false), Mark::Changed);
  // 21 off: take 12 now has one version.
  ASSERT_EQ(list.set(nid(21), false, false), Mark::Changed);
  // Take 12 now counts 1 where it counted 2, so (1 + 1 + 1) × 2 = 6.
  EXPECT_EQ(count(document.root, list.unchecked), Natural(6));
  // 12 off: 21's mark is frozen, and choice point 20 multiplies nothing.
  ASSERT_EQ(list.set(nid(12), false, false), Mark::Changed);
  // Take 12 adds nothing now, which leaves takes 11 and 14: (1 + 1) × 2 = 4.
  EXPECT_EQ(count(document.root, list.unchecked), Natural(4));
  EXPECT_EQ(list.set(nid(21), true, false), Mark::InsideUnchecked);
  EXPECT_TRUE(list.dimmed(list.items[5]));
  EXPECT_FALSE(list.dimmed(list.items[3]));
  // Back on: the inner mark is as it was.
  ASSERT_EQ(list.set(nid(12), true, false), Mark::Changed);
  EXPECT_EQ(list.unchecked, (Unchecked{nid(21)}));
  EXPECT_EQ(count(document.root, list.unchecked), Natural(6));

  // Counts past every machine word: 40 choice points of 10 takes each.
  std::vector<quenna::node::Node> parts;
  // Take ids run from 1000 to 1399 and choice points from 100 to 139, so no id is used twice. The
  // product is 10 to the 40th, which needs more than 128 bits.
  for (std::uint64_t i = 0; i < 40; ++i) {
    std::vector<quenna::node::Node> takes;
    for (std::uint64_t k = 0; k < 10; ++k) takes.push_back(ntext(1000 + i * 10 + k, "t"));
    parts.push_back(nalt(100 + i, std::move(takes)));
  }
  auto big = document_of(nseq(1, std::move(parts)));
  auto huge = count(big.root, {});
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->to_decimal(), "1" + std::string(40, '0'));
  // With one take of the first choice point off the product is 9 × 10 to the 39th.
  EXPECT_EQ(count(big.root, {nid(1000)})->to_decimal(), "9" + std::string(39, '0'));

  // No choice points: one version; a choice point without takes: none to count.
  EXPECT_EQ(count(document_of(nseq(1, {ntext(2, "plain")})).root, {}), Natural(1));
  // Without takes there is no version to write, and the answer is no number at all, not zero.
  EXPECT_EQ(count(document_of(nseq(1, {nalt(2, {})})).root, {}), std::nullopt);
}

// rebuild keeps the marks that still make sense, where reset drops them all. Of the three takes
// switched off here, 14 is gone from the new document, 31 has become the sole take of its choice
// point, and 22 still has 21 checked beside it, so 22 alone stays off.
TEST(ExportChecklist, RebuildPrunesAndRechecks) {
  Checklist list;
  list.reset(items(nested_document()));
  ASSERT_EQ(list.set(nid(14), false, false), Mark::Changed);
  ASSERT_EQ(list.set(nid(31), false, false), Mark::Changed);
  ASSERT_EQ(list.set(nid(22), false, false), Mark::Changed);
  // Take 14 deleted (its id goes), take 32 deleted (30's only checked take: 31 comes back).
  auto edited = document_of(nseq(
      1, {nsection(2, 1), ntext(3, "Title"), npara(4), ntext(5, "Open a b c d e f "),
          nalt(10, {ntext(11, "one"),
                    nseq(12, {ntext(13, "two "), nalt(20, {ntext(21, "x"), ntext(22, "y")})})}),
          npara(6), ntext(7, "End "), nalt(30, {ntext(31, "p")})}));
  list.rebuild(items(edited));
  EXPECT_EQ(list.unchecked, (Unchecked{nid(22)}));
  // No take lines at all: nothing stays unchecked.
  list.rebuild(items(document_of(nseq(1, {ntext(2, "gone")}))));
  EXPECT_TRUE(list.unchecked.empty());
  EXPECT_TRUE(list.items.empty());
}

// The second reset gets the very same lines, so take 11 still exists and its mark could have been
// kept. That it is gone shows reset clears marks whatever the lines are.
TEST(ExportChecklist, ResetChecksEveryTake) {
  Checklist list;
  list.reset(items(nested_document()));
  ASSERT_EQ(list.set(nid(11), false, false), Mark::Changed);
  list.reset(items(nested_document()));
  EXPECT_TRUE(list.unchecked.empty());
  EXPECT_EQ(list.takes_of(nid(10)), 3u);
  EXPECT_EQ(list.checked_of(nid(10)), 3u);
}

}  // namespace
}  // namespace quenna_app::export_pane::checklist
