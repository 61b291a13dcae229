/*
 * Checks which pieces the context bar shows for a situation, how wide it judges them, and which
 * trim level fits a given room. The three tests build on one another: the first pins the piece
 * lists literally, the second pins the widths of some of those lists, and the third takes both as
 * its yardstick for fit_pieces. All widths come from one fixed measure function passed in as an
 * argument, so no real font is involved and the expected pixel counts are exact.
 */
#include "app/context_bar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "zorl-common/utf.hpp"

namespace quenna_app::context_bar {
namespace {

using C = TakeCommand;

Piece cmd(C c, bool enabled = true) { return Piece{Piece::Command{enabled, c}}; }
Piece count(std::uint64_t place, std::uint64_t total) { return Piece{Piece::Count{place, total}}; }
const Piece kDivider{Piece::Divider{}};
const Piece kHide{Piece::Hide{}};
Piece more(std::vector<C> commands) { return Piece{Piece::More{std::move(commands)}}; }

// 7.5 px a character, rounded up as the bar's measure rounds.
std::uint32_t measure(std::string_view text) {
  // Counts Unicode scalars, not bytes, so a character of several bytes is still 7.5 px. Seven
  // characters give 52.5, which rounds up to 53; six give exactly 45.
  return static_cast<std::uint32_t>(std::ceil(7.5 * zorl_common::utf::scalar_count(text)));
}

Situation in_take(std::uint64_t place, std::uint64_t total) {
  return Situation{Situation::InTake{place, total}};
}

TEST(ContextBar, PiecesAt) {
  // The trim is the level handed to pieces_at: 0 keeps each command on the bar, and higher levels
  // move commands into the More piece. The order within expected matters, since whole vectors are
  // compared.
  struct Case {
    const char* name;
    Situation situation;
    int trim;
    std::vector<Piece> expected;
  };
  const Case cases[] = {
      {"selection that can be forked",
       Situation{Situation::Selection{true}},
       0,
       {cmd(C::AddTake), kDivider, kHide}},
      {"selection that cannot be forked",
       Situation{Situation::Selection{false}},
       0,
       {cmd(C::AddTake, false), kDivider, kHide}},
      {"stacked, keyboard in a stacked take",
       Situation{Situation::Stacked{2, 3, true}},
       0,
       {cmd(C::PreviousTake), count(2, 3), cmd(C::NextTake), kDivider, cmd(C::Select),
        cmd(C::CloseStack), kDivider, kHide}},
      {"stacked, keyboard on the page",
       Situation{Situation::Stacked{1, 4, false}},
       0,
       {cmd(C::PreviousTake), count(1, 4), cmd(C::NextTake), kDivider, cmd(C::Select, false),
        cmd(C::CloseStack), kDivider, kHide}},
      {"compared",
       Situation{Situation::Compared{3, 3}},
       0,
       {cmd(C::PreviousTake), count(3, 3), cmd(C::NextTake), kDivider, cmd(C::Select),
        cmd(C::CloseComparison), kDivider, kHide}},
      {"compared ignores the trim",
       Situation{Situation::Compared{3, 3}},
       2,
       {cmd(C::PreviousTake), count(3, 3), cmd(C::NextTake), kDivider, cmd(C::Select),
        cmd(C::CloseComparison), kDivider, kHide}},
      {"in a take, level 0",
       in_take(2, 10),
       0,
       {cmd(C::PreviousTake), count(2, 10), cmd(C::NextTake), kDivider, cmd(C::AddTake), kDivider,
        cmd(C::StackTakes), cmd(C::Compare), kDivider, cmd(C::SettleTake), cmd(C::DeleteTake),
        kDivider, kHide}},
      {"in a take, level 1: Compare moves",
       in_take(2, 10),
       1,
       {cmd(C::PreviousTake), count(2, 10), cmd(C::NextTake), kDivider, cmd(C::AddTake), kDivider,
        cmd(C::StackTakes), kDivider, cmd(C::SettleTake), cmd(C::DeleteTake), kDivider,
        more({C::Compare}), kDivider, kHide}},
      {"in a take, level 2: both move in bar order, their divider goes",
       in_take(2, 10),
       2,
       {cmd(C::PreviousTake), count(2, 10), cmd(C::NextTake), kDivider, cmd(C::AddTake), kDivider,
        cmd(C::SettleTake), cmd(C::DeleteTake), kDivider, more({C::StackTakes, C::Compare}),
        kDivider, kHide}},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the case name says which one failed.
  for (const Case& c : cases) EXPECT_EQ(pieces_at(c.situation, c.trim), c.expected) << c.name;
}

TEST(ContextBar, EstimateWidth) {
  // Add Take 60 + 16, a divider 5, Hide 24, padding 8 and two gaps of 4.
  EXPECT_EQ(estimate_width(pieces_at(Situation{Situation::Selection{true}}, 0), measure), 121);
  // The count is measured with its digits: "2 of 10" takes 53 px, "2 of 9" 45.
  EXPECT_EQ(estimate_width(pieces_at(in_take(2, 10), 0), measure), 647);
  // One digit fewer in the total takes the count from 53 to 45 px, and the whole bar drops by the
  // same 8 px, from 647 to 639.
  EXPECT_EQ(estimate_width(pieces_at(in_take(2, 9), 0), measure), 639);
  // Level 1 has 14 pieces against 13 at level 0, because More brings its own divider, yet it is 36
  // px narrower. A trim has to save width even though it adds pieces.
  EXPECT_EQ(estimate_width(pieces_at(in_take(2, 10), 1), measure), 611);
  EXPECT_EQ(estimate_width(pieces_at(in_take(2, 10), 2), measure), 499);
}

TEST(ContextBar, FitPiecesTrimsAsTheRoomDrops) {
  // The rooms sit on both sides of the widths pinned in EstimateWidth, so a change to those widths
  // must be carried over here. A bar fits when its width is at most the room: 647 holds level 0,
  // 646.5 falls to level 1, 610 to level 2, and 498 is below the 499 of level 2, so there is no
  // bar.
  struct Case {
    Situation situation;
    // An empty room means no limit and gives level 0, whereas a room of 0 is a real limit that
    // nothing fits.
    std::optional<float> room;
    std::optional<int> level;  // none: no bar
  };
  const Case cases[] = {
      {in_take(2, 10), std::nullopt, 0},
      {in_take(2, 10), 2000, 0},
      {in_take(2, 10), 647, 0},
      {in_take(2, 10), 646.5f, 1},
      {in_take(2, 10), 611, 1},
      {in_take(2, 10), 610, 2},
      {in_take(2, 10), 499, 2},
      {in_take(2, 10), 498, std::nullopt},
      {in_take(2, 10), 0, std::nullopt},
      {in_take(2, 9), 639, 0},
      {Situation{Situation::Selection{true}}, 121, 0},
      {Situation{Situation::Selection{true}}, 120, std::nullopt},
      {Situation{Situation::Stacked{2, 3, true}}, std::nullopt, 0},
      {Situation{Situation::Compared{1, 2}}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Pieces> fitted = fit_pieces(c.situation, c.room, measure);
    // The label gives the room alone, so cases of different situations with equal room share it.
    const std::string name = c.room ? std::to_string(*c.room) : "no room";
    if (!c.level) {
      EXPECT_EQ(fitted, std::nullopt) << name;
      // Without a level there is nothing to compare, and reading *c.level below would be
      // undefined.
      continue;
    }
    // Stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(fitted.has_value()) << name;
    // The expected list comes from pieces_at instead of being spelled out, so this test checks the
    // choice of level and leaves the content of each level to PiecesAt.
    const std::vector<Piece> expected = pieces_at(c.situation, *c.level);
    EXPECT_EQ(fitted->pieces, expected) << name;
    EXPECT_EQ(fitted->width, estimate_width(expected, measure)) << name;
  }
}

}  // namespace
}  // namespace quenna_app::context_bar
