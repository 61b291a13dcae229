/*
 * Covers the tour scenarios that name, add and delete takes and delete a paragraph through the
 * outline pane, each followed by undos. The plain tests feed hand-built rows to the helpers that
 * choose a target: spare_take, takes_of, with_neighbours and block_after. The scenario tests call
 * the same helpers on the live pane before the run, build the expected report lines from the
 * answers, and compare a snapshot of pane and page taken before with one taken after. The
 * expectations must therefore be worked out first, while the pane still shows the state the
 * scenario will start from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/outline.hpp"
#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/name_and_delete.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "core/ulid.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::name_and_delete {
namespace {

using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;
using Kind = outline::rows::RowKind;

// The first part stays 9, so two ids are equal exactly when their numbers are, and the tests can
// write plain numbers for nodes.
quenna::Ulid id(std::uint64_t n) { return quenna::Ulid{9, n}; }

// The other row builders go through here; take and choice then replace the key, which keeps the
// three key prefixes apart.
Row block(Kind kind, std::string name, std::uint64_t node) {
  Row row;
  row.kind = kind;
  row.name = std::move(name);
  row.node = id(node);
  row.key = "block-" + std::to_string(node);
  return row;
}
Row heading(std::string name, std::uint64_t node) {
  return block(Kind::heading(quenna::node::HeadingLevel(1)), std::move(name), node);
}
Row paragraph(std::string name, std::uint64_t node) {
  return block(Kind::paragraph(), std::move(name), node);
}
// The choice number is the fork the take belongs to and node is the take's own id; takes_of counts
// by the first, and spare_take answers with both.
Row take(std::uint64_t choice, std::uint64_t node, bool in_use) {
  Row row = block(Kind::take(in_use, id(choice)), "take", node);
  row.key = "alternative-" + std::to_string(node);
  return row;
}
// A fork's row carries its id twice, in the kind and as its node, so take(10, ...) and choice(10)
// refer to the same fork.
Row choice(std::uint64_t node) {
  Row row = block(Kind::choice_point(id(node)), "fork", node);
  row.key = "variant-" + std::to_string(node);
  return row;
}

TEST(NameAndDelete, TheSpareTakeIsTheFirstOutOfUseAndItsForkCountsItsTakes) {
  const std::vector<Row> rows = {paragraph("p", 1),   choice(10),         take(10, 11, true),
                                 take(10, 12, false), choice(20),         take(20, 21, false),
                                 take(20, 22, true),  take(20, 23, false)};
  // Take 11 is in use and passed over, so take 12 of fork 10 answers, although take 21 of fork 20
  // is also out of use.
  EXPECT_EQ(spare_take(rows), std::make_pair(id(10), id(12)));
  EXPECT_EQ(takes_of(rows, id(10)), 2u);
  EXPECT_EQ(takes_of(rows, id(20)), 3u);
  // A fork that has no take among the rows counts zero rather than failing.
  EXPECT_EQ(takes_of(rows, id(30)), 0u);
  const std::vector<Row> all_in_use = {paragraph("p", 1), choice(10), take(10, 11, true)};
  EXPECT_EQ(spare_take(all_in_use), std::nullopt);
}

TEST(NameAndDelete, TheParagraphChosenHasABlockEitherSide) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::optional<Neighboured> chosen;
  };
  // Fork and take rows do not count as blocks: in the third case rows 10 and 11 stand between H
  // and b, yet H is still the block before b. Headings can be neighbours but are not chosen, which
  // is why the second case, whose middle block is a heading, has no answer.
  const Case cases[] = {
      {"fewer than three blocks", {paragraph("a", 1), paragraph("b", 2)}, std::nullopt},
      {"first and last are never chosen",
       {paragraph("a", 1), heading("H", 2), paragraph("c", 3)},
       std::nullopt},
      {"headings may stand either side",
       {heading("H", 1), choice(10), take(10, 11, true), paragraph("b", 2), heading("I", 3)},
       Neighboured{id(2), "b", "H", "I"}},
      {"the first run wins",
       {paragraph("a", 1), paragraph("b", 2), paragraph("c", 3), paragraph("d", 4)},
       Neighboured{id(2), "b", "a", "c"}},
      {"an empty label reads empty",
       {paragraph("", 1), paragraph("", 2), paragraph("c", 3)},
       Neighboured{id(2), "empty", "empty", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(with_neighbours(c.rows), c.chosen) << c.what;
}

TEST(NameAndDelete, TheBlockAfterALabelIsFoundByExactLabel) {
  // The label "a" stands on nodes 1 and 3. The first one answers, and the fork and take rows after
  // it are stepped over to reach the unnamed paragraph, which reads "empty".
  const std::vector<Row> rows = {paragraph("a", 1), choice(10),        take(10, 11, true),
                                 paragraph("", 2),  paragraph("a", 3), heading("H", 4),
                                 paragraph("b", 5)};
  struct Case {
    std::string label;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"a", "empty"},                            // two blocks say "a": the first answers
      {"empty", "a"},                            // an empty label is matched by "empty"
      {"", std::nullopt},                        // and not by the empty text
      {"H", "b"},          {"b", std::nullopt},  // the last block
      {"A", std::nullopt}, {"a ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(block_after(rows, c.label), c.after) << c.label;
}

class NameAndDeleteScenes : public quenna_app::testing::ScenarioHarness {
 protected:
  // What the scenarios must give back: take rows, rows, blocks and chars, and the text.
  struct Counts {
    std::size_t takes = 0;
    std::size_t rows = 0;
    std::size_t blocks = 0;
    std::string text;
    // Compares every field, the whole text included, so an undo that restores the counts but
    // leaves different words on the page still fails.
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  const outline::Outline& pane() { return opened->shell.read(*app).outline.read(*app); }
  Counts counts() {
    Counts c;
    for (const Row& row : *pane().rows) c.takes += row.kind.tag == Kind::Tag::Take ? 1 : 0;
    // The row figures come from the pane and the text from the page, so both have to return to
    // their earlier state.
    c.rows = pane().rows->size();
    c.blocks = blocks(*pane().rows).size();
    c.text = tour::shell::shown(opened->shell, *app);
    return c;
  }
  static bool has(const Lines& got, std::string_view line) {
    return std::ranges::find(got, line) != got.end();
  }
};

TEST_F(NameAndDeleteScenes, FourEditsThroughThePaneAndFourUndosPutTheOrchardBack) {
  open_the_window();
  const Counts before = counts();
  // Taken before the run, because the scenario adds and deletes takes and the pane's rows change
  // with it.
  const auto spare = spare_take(*pane().rows);
  ASSERT_TRUE(spare);
  const std::size_t takes = takes_of(*pane().rows, spare->first);
  const Lines got =
      lines([](Scene s) { return name_and_delete(s.pace, s.shell, s.window, s.async); });
  const std::string alt = transcript::decimal(spare->first);
  // The naming lines print ids in decimal, so the expected ones go through the same
  // transcript::decimal.
  EXPECT_EQ(got.at(0), "drive: name   the pane is naming Some(Alt(Ulid(" + alt + ")))");
  EXPECT_EQ(got.at(1), "drive: name   the pane is naming Some(Alternative { alt: Ulid(" + alt +
                           "), child: Ulid(" + transcript::decimal(spare->second) + ") })");
  EXPECT_TRUE(got.at(2).starts_with("drive: named  outline ")) << got.at(2);
  EXPECT_TRUE(has(got, "drive: +      the variant went " + std::to_string(takes) +
                           " \xE2\x86\x92 " + std::to_string(takes + 1) + " alternatives"))
      << ::testing::PrintToString(got);
  // The added alternative has its own row, so the count before the delete is one above the
  // starting count, and the delete brings it back to the start.
  EXPECT_TRUE(
      has(got, "drive:        the delete took a row away: " + std::to_string(before.rows + 1) +
                   " \xE2\x86\x92 " + std::to_string(before.rows)))
      << ::testing::PrintToString(got);
  // The names show in the pane while they stand.
  const auto named = std::ranges::find_if(
      got, [](const std::string& l) { return l.starts_with("drive: plus   outline "); });
  // Marks the end of the stretch in which the names must show; the two searches below stop at this
  // line, so a name appearing later would not satisfy them.
  ASSERT_NE(named, got.end());
  EXPECT_TRUE(std::any_of(got.begin(), named, [](const std::string& l) {
    return l.find("the arrival") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(got.begin(), named, [](const std::string& l) {
    return l.find("spare") != std::string::npos;
  }));
  // The four undos belong to the scenario itself; nothing here undoes anything before the
  // comparison.
  EXPECT_EQ(counts(), before);
}

TEST_F(NameAndDeleteScenes, ADeletedParagraphLeavesItsNeighboursAndOneUndoBringsItBack) {
  open_the_window();
  const Counts before = counts();
  const auto chosen = with_neighbours(*pane().rows);
  ASSERT_TRUE(chosen);
  // Counts Unicode scalars rather than bytes, to match the chars the report prints; the text's
  // size() would be larger wherever a character takes several bytes.
  const std::size_t chars = zorl_common::utf::scalar_count(before.text);
  const Lines got =
      lines([](Scene s) { return delete_a_paragraph(s.pace, s.shell, s.window, s.async); });
  // The checks below read got[0] to got[4], and got.back() is taken separately because the lines
  // in between are not pinned.
  ASSERT_GE(got.size(), 5u) << ::testing::PrintToString(got);
  const auto quoted = [](const std::string& t) { return transcript::quoted(t); };
  EXPECT_EQ(got[0], "drive: \xC2\xB6      \"Delete Paragraph\" on " + quoted(chosen->label));
  EXPECT_EQ(got[1], "drive:        the blocks either side of it say " + quoted(chosen->before) +
                        " and " + quoted(chosen->after));
  EXPECT_TRUE(got[2].starts_with("drive: \xC2\xB6      " + std::to_string(before.blocks) +
                                 " blocks \xE2\x86\x92 " + std::to_string(before.blocks - 1) +
                                 " \xC2\xB7 " + std::to_string(chars) + " \xE2\x86\x92 "))
      << got[2];
  EXPECT_TRUE(got[2].ends_with(" chars \xC2\xB7 0 issues")) << got[2];
  EXPECT_EQ(got[3], "drive:        both are still there, and Some(" + quoted(chosen->after) +
                        ") follows " + quoted(chosen->before) + " now");
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows, and the d and e of "del" would be read as part of it.
  EXPECT_TRUE(
      got[4].starts_with("drive: \xC2\xB6"
                         "del   outline "))
      << got[4];
  // After the undo the chosen label follows its old neighbour again, where got[3] had the block
  // after it in that place.
  EXPECT_EQ(got.back(), "drive: undo   the paragraph is back: " + std::to_string(before.blocks) +
                            " blocks \xC2\xB7 " + std::to_string(chars) + " chars \xC2\xB7 Some(" +
                            quoted(chosen->label) + ") follows " + quoted(chosen->before) +
                            " again");
  EXPECT_EQ(counts(), before);
}

// While the pane shows a past version nothing the scenario asks of it changes the page, yet
// its four undos still run on the page's own history: they take back the writer's edits made
// before it, up to four steps.
TEST_F(NameAndDeleteScenes, OnAPastVersionTheFourUndosTakeBackTheEditsBeforeIt) {
  open_the_window();
  const Counts before = counts();
  const ui::Entity<quenna_canvas::document::DocumentView> view = opened->shell.read(*app).canvas;
  ui::Window& window = window_of(*opened);
  // Both words go in at offset 0, so the second lands before the first and the page opens with
  // "two one ".
  for (const char* typed : {"one ", "two "}) {
    view.update(*app, [&](quenna_canvas::document::DocumentView& v,
                          ui::Context<quenna_canvas::document::DocumentView>& cx) {
      tour::canvas::type_into(v, 0, typed, window, cx);
    });
    settled(*opened);
  }
  const std::string edited = tour::shell::shown(opened->shell, *app);
  ASSERT_TRUE(edited.starts_with("two one ")) << edited.substr(0, 20);
  // A clone, so the pane can be given a document of its own to show as a reading while the session
  // keeps the live one.
  quenna::document::Document present = view.read(*app).session.document.clone();
  with_shell(*opened, [&](quenna_app::shell::Shell& s, ui::Window&,
                          ui::Context<quenna_app::shell::Shell>& cx) {
    s.show_the_reading(std::move(present), true, cx);
  });
  settled(*opened);
  // Counted again once the reading is shown, since that is the pane the scenario will work from.
  const std::size_t rows = pane().rows->size();
  const auto spare = spare_take(*pane().rows);
  ASSERT_TRUE(spare);
  const std::string takes = std::to_string(takes_of(*pane().rows, spare->first));

  const Lines got =
      lines([](Scene s) { return name_and_delete(s.pace, s.shell, s.window, s.async); });
  // The two attempts to start naming both report None, where the run on the live page names the
  // fork and then the take.
  EXPECT_EQ(std::ranges::count(got, "drive: name   the pane is naming None"), 2)
      << ::testing::PrintToString(got);
  EXPECT_TRUE(has(
      got, "drive: +      the variant went " + takes + " \xE2\x86\x92 " + takes + " alternatives"))
      << ::testing::PrintToString(got);
  // The same number stands on both sides of the arrow: nothing was added, so the delete has no
  // extra row to take away.
  EXPECT_TRUE(has(got, "drive:        the delete took a row away: " + std::to_string(rows) +
                           " \xE2\x86\x92 " + std::to_string(rows)))
      << ::testing::PrintToString(got);
  // Two typed edits are fewer than the four undos, so the page goes back to its text from before
  // the typing and not merely to the edited text.
  EXPECT_EQ(tour::shell::shown(opened->shell, *app), before.text);
}

}  // namespace
}  // namespace quenna_app::tour::name_and_delete
