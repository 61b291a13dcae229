/*
 * Checks the lines the ink ladder scenario prints, and that showing a ghost leaves the document as
 * it was. An ink run is a length and an ink, a block has a list of runs, and a frame's inks are
 * one such list per block behind a shared handle that may be null. The plain tests work on these
 * values directly. The last test opens the window, runs the scenario and reads its lines by
 * position, then looks at the document and the folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/the_ink_ladder.hpp"

namespace quenna_app::tour {
namespace {

namespace ladder = the_ink_ladder;
using quenna_app::testing::Scene;
using quenna_canvas::blocks::Block;
using quenna_canvas::spans::Ink;
using quenna_canvas::spans::InkRun;
using Lines = std::vector<std::string>;
using Runs = std::vector<InkRun>;

// The list is moved in and becomes const, so handles made from equal lists differ as pointers but
// not in content.
ladder::SharedInks shared(ladder::BlockInks inks) {
  return std::make_shared<const ladder::BlockInks>(std::move(inks));
}

TEST(TourInkLadder, RunsAreWrittenWithTheirInksNames) {
  EXPECT_EQ(ladder::runs_text(Runs{}), "[]");
  // Each pair is a length and an ink, and Ink::Varied is printed as Variant.
  EXPECT_EQ(ladder::runs_text(Runs{{10, Ink::Plain}, {5, Ink::Varied}, {3, Ink::Ghost}}),
            "[(10, Plain), (5, Variant), (3, Ghost)]");
}

TEST(TourInkLadder, RunsDifferByBlocksLengthsAndInks) {
  const ladder::BlockInks two = {{{4, Ink::Plain}, {6, Ink::Varied}}, {{9, Ink::Plain}}};
  const ladder::SharedInks same = shared(two);
  // Runs are compared by content, so a second handle with equal runs is no change, and a null
  // handle equals a frame with no blocks. The split counts as well as the length: 8 and 1 plain
  // cover the same nine characters as one run of 9, yet they differ.
  const struct {
    const char* what;
    ladder::SharedInks before;
    ladder::SharedInks after;
    bool differ;
  } cases[] = {
      {"the very same shared runs", same, same, false},
      {"equal runs in another handle", same, shared(two), false},
      {"no runs either side", nullptr, nullptr, false},
      {"no runs and no blocks", nullptr, shared({}), false},
      {"a block more", same, shared({two[0], two[1], {{1, Ink::Plain}}}), true},
      {"a run more", same, shared({two[0], {{8, Ink::Plain}, {1, Ink::Plain}}}), true},
      {"a longer run", same, shared({{{4, Ink::Plain}, {7, Ink::Varied}}, two[1]}), true},
      {"another ink", same, shared({{{4, Ink::Plain}, {6, Ink::Ghost}}, two[1]}), true},
      {"runs where there were none", nullptr, same, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ladder::runs_differ(c.before, c.after), c.differ) << c.what;
  }
}

TEST(TourInkLadder, TheHeadingRunsAreTheWholeFirstHeadingWithAVariant) {
  const auto block = [](bool heading) {
    Block b;
    b.heading = heading;
    return b;
  };
  // Blocks 0, 2 and 3 are headings. Block 0 has plain ink alone and block 1 has a variant but is
  // no heading, so block 2 is chosen, and its plain run comes back with the varied one.
  const std::vector<Block> blocks = {block(true), block(false), block(true), block(true)};
  const ladder::BlockInks inks = {
      {{7, Ink::Plain}},                     // a heading in plain ink only
      {{3, Ink::Varied}},                    // a paragraph with a variant
      {{10, Ink::Plain}, {5, Ink::Varied}},  // the first heading with one
      {{2, Ink::Varied}, {4, Ink::Plain}},
  };
  EXPECT_EQ(ladder::heading_runs(blocks, inks), (Runs{{10, Ink::Plain}, {5, Ink::Varied}}));
  EXPECT_EQ(ladder::heading_runs(std::vector<Block>{block(true), block(false)},
                                 {{{7, Ink::Plain}}, {{3, Ink::Varied}}}),
            std::nullopt);
  // Blocks the frame has no runs for are passed over.
  EXPECT_EQ(ladder::heading_runs(blocks, {{{7, Ink::Plain}}}), std::nullopt);
}

TEST(TourInkLadder, LinesThreeToEightWriteOptionalsAndTheTickInPlainForm) {
  ladder::Ladder l;
  l.blocks = 4;
  l.variants = 5;
  l.ticked = 1;
  l.seams = 2;
  l.inks = "3 plain \xC2\xB7 2 varied \xC2\xB7 0 ghost";
  l.heading = Runs{{10, Ink::Plain}, {5, Ink::Varied}};
  l.pointed = "overnight";
  l.offered = "the arrival";
  l.selected = 4;
  l.empty_at = 212;
  l.tick = 120.0f;
  EXPECT_EQ(
      ladder::ladder_lines(l),
      "drive: ladder 4 blocks \xC2\xB7 5 variants \xC2\xB7 1 ticked \xC2\xB7 2 seams \xC2\xB7 "
      "runs 3 plain \xC2\xB7 2 varied \xC2\xB7 0 ghost\n"
      "drive: ladder the pointer changed the quenna: false\n"
      "drive: ladder a variant inside a heading is drawn Some([(10, Plain), (5, Variant)])\n"
      "drive: ladder the pointer is on \"overnight\" \xC2\xB7 it offers Some(\"the arrival\") "
      "\xC2\xB7 4 chars selected\n"
      "drive: ladder a variant nobody named offers None\n"
      "drive: ladder the empty alternative is at byte Some(212) \xC2\xB7 its tick is at "
      "Some(120px)\n");
  // A default ladder shows the absent forms: None for an empty optional and bare quotes for no
  // pointed text. The tick 86.5 keeps its fraction, where 120 is printed without one.
  ladder::Ladder none;
  none.tick = 86.5f;
  const std::string lines = ladder::ladder_lines(none);
  EXPECT_NE(lines.find("a variant inside a heading is drawn None\n"), std::string::npos);
  EXPECT_NE(lines.find("the pointer is on \"\" \xC2\xB7 it offers None \xC2\xB7 0 chars"),
            std::string::npos);
  EXPECT_NE(lines.find("at byte None \xC2\xB7 its tick is at Some(86.5px)\n"), std::string::npos);
  // The canvas text and the document text are separate fields, so a ghost on the canvas can be
  // read beside the word the document keeps.
  EXPECT_EQ(ladder::listing_line({true, "(no ghost) silvered", "silvered", "1 plain"}),
            "drive: ladder the list is over the variant: true \xC2\xB7 the canvas reads "
            "\"(no ghost) silvered\" \xC2\xB7 the document still says \"silvered\" \xC2\xB7 runs "
            "1 plain\n");
}

class TourInkLadderScenario : public quenna_app::testing::ScenarioHarness {};

TEST_F(TourInkLadderScenario, ThePaletteShowsEveryInkAndTheGhostLeavesTheDocumentAlone) {
  open_the_window();
  const Lines got = lines(
      [](Scene s) { return ladder::the_ink_ladder(s.pace, s.shell, s.window, s.async, false); });
  // The lines below are read by index, so the count has to hold first.
  ASSERT_EQ(got.size(), 11u) << ::testing::PrintToString(got);
  EXPECT_TRUE(got[0].starts_with("drive: ladder ") &&
              got[0].find(" blocks \xC2\xB7 ") != std::string::npos)
      << got[0];
  EXPECT_EQ(got[1], "drive: ladder the pointer changed the quenna: false");
  // The second heading, "The first " and the variant "frost", whole.
  EXPECT_EQ(got[2],
            "drive: ladder a variant inside a heading is drawn Some([(10, Plain), (5, Variant)])");
  EXPECT_TRUE(got[3].starts_with(
      "drive: ladder the pointer is on \"in the night, quiet as a debt being collected\" \xC2\xB7 "
      "it offers Some("))
      << got[3];
  EXPECT_TRUE(got[3].ends_with("\xC2\xB7 4 chars selected")) << got[3];
  EXPECT_TRUE(got[4].starts_with("drive: ladder a variant nobody named offers ")) << got[4];
  EXPECT_TRUE(got[5].starts_with("drive: ladder the empty alternative is at byte Some(") &&
              got[5].find("its tick is at Some(") != std::string::npos && got[5].ends_with("px)"))
      << got[5];
  // The caret at the take's trailing edge, then at the same offset after it.
  EXPECT_TRUE(got[6].starts_with("drive: edge   offset ")) << got[6];
  EXPECT_TRUE(got[8].starts_with("drive: out    offset ")) << got[8];
  // Both prefixes, up to the space after offset, are 21 characters long, so the four characters
  // from there begin with the number in each line.
  EXPECT_EQ(got[6].substr(21, 4), got[8].substr(21, 4)) << "the same offset";
  // The offset alone does not decide the ink: the same place in the text takes the take's ink on
  // one side and the reader's on the other.
  EXPECT_NE(got[6].find("the take's ink"), std::string::npos) << got[6];
  EXPECT_NE(got[8].find("the reader's ink"), std::string::npos) << got[8];
  EXPECT_TRUE(
      got[10].starts_with("drive: ladder the list is over the variant: true \xC2\xB7 the "
                          "canvas reads \"stiff and shining\" \xC2\xB7 the document still "
                          "says \"silvered\" \xC2\xB7 runs "))
      << got[10];
  // The space before the 1 keeps a count such as 11 ghost from matching.
  EXPECT_NE(got[10].find(" 1 ghost"), std::string::npos) << got[10];
  EXPECT_TRUE(tour::shell::shown(opened->shell, *app).find("silvered") != std::string::npos);
  // The name carries the process id, which the scenario shares with this test, so the file looked
  // for is this run's own.
  EXPECT_FALSE(std::filesystem::exists(
      folder / ("quenna-palette-" + std::to_string(getpid()) + ".quenna.json")));
}

}  // namespace
}  // namespace quenna_app::tour
