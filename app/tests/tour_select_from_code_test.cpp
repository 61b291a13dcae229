// GCC 12 at -O2 takes a default step's version, copied into the history, for uninitialized.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/shell/select_from_code.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/select_from_code.hpp"
#include "canvas/fixture.hpp"
#include "core/node.hpp"

namespace quenna_app::tour {
namespace {

using quenna::Ulid;
using quenna::checkpoint::History;
using quenna::node::Node;
using quenna_app::testing::Scene;
using select_from_code::VersionCode;
using Lines = std::vector<std::string>;

// Puts a zero between the two parts, so ids with the same `millis` differ in `low` alone: id(5, 1)
// and id(5, 2) are distinct, while id(5) is the same as id(5, 0).
Ulid id(std::uint64_t millis, std::uint64_t low = 0) { return Ulid::from_parts(millis, 0, low); }

// Takes share the time 100 and carry their number in the low part, so take(12) is found again as
// id(100, 12) in the expected values and does not collide with a choice point such as id(12).
Node take(std::uint64_t n) { return Node::text(id(100, n), "take"); }

// A root of one sequence holding `children`.
Node root(std::vector<Node> children) { return Node::seq(id(1), std::move(children)); }

TEST(TourSelectFromCode, TheExportShowsEverySecondTakeWhereThereIsOne) {
  // Two takes, one take, three takes, and a choice point inside the second take of another.
  const Node inner = Node::alt(id(20), {take(21), take(22)});
  const Node tree = root({
      Node::alt(id(10), {take(11), take(12)}),
      Node::alt(id(13), {take(14)}),
      Node::alt(id(15), {take(16), take(17), take(18)}),
      Node::alt(id(19), {take(23), Node::seq(id(24), {inner})}),
  });
  const quenna::versions::shape::Configuration got = select_from_code::exported_configuration(tree);
  // The choice point id(13) has no entry because it has a single take. Of the three takes of
  // id(15) the second is expected, not the last. id(20) is listed as well, since it sits inside
  // id(24), the take chosen at id(19).
  const quenna::versions::shape::Configuration want = {
      {id(10), id(100, 12)}, {id(15), id(100, 17)}, {id(19), id(24)}, {id(20), id(100, 22)}};
  EXPECT_EQ(got, want);
  // Nothing with two takes: every choice point counts as its first.
  EXPECT_TRUE(
      select_from_code::exported_configuration(root({Node::alt(id(10), {take(11)})})).empty());
}

TEST(TourSelectFromCode, TheExportIsAtTheCurrentStepOrThereIsNone) {
  History history = History::make_default();
  const Node two =
      root({Node::alt(id(10), {take(11), take(12)}), Node::alt(id(13), {take(14), take(15)})});
  // The default history has no step, so there is nothing to take the code's time from, and the
  // result is empty although the tree itself could be numbered.
  EXPECT_FALSE(select_from_code::export_at(history, two)) << "no current step";

  quenna::checkpoint::Step step;
  step.id = Ulid::from_parts(0x0199c3a4e7f2, 7, 9);
  // The step is put on the path being written on. It is then entered in both `steps` and `times`
  // before export_at is asked again with the same tree.
  step.path = history.on;
  history.steps.push_back(step);
  history.times.add(0, step.id);
  const auto exported = select_from_code::export_at(history, two);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->step, step.id);
  // Second takes of both: 1 + 2 × 1.
  EXPECT_EQ(exported->code, (VersionCode{0x0199c3a4e7f2, quenna::Natural(3)}));
  EXPECT_EQ(select_from_code::exported_name(exported->code), "The Night Ferry 0199c3a4e7f2-3.docx");

  // A choice point without takes cannot be numbered.
  EXPECT_FALSE(select_from_code::export_at(history, root({Node::alt(id(10), {})})));
}

TEST(TourSelectFromCode, TheExportedNameCarriesTheWholeCode) {
  // Pairs a code with the whole file name expected for it.
  struct Case {
    VersionCode code;
    std::string name;
  };
  // The time is padded to twelve hex digits, as 0xabc shows, and the number follows in hex without
  // padding: 49 is 3 × 16 + 1, hence 31. The last number is longer than sixteen hex digits, so it
  // would not fit in 64 bits and has to stay a Natural all the way into the name.
  const Case cases[] = {
      {{1, quenna::Natural(0)}, std::string(select_from_code::kUnknownName)},
      {{0xffffffffffff, quenna::Natural(49)}, "The Night Ferry ffffffffffff-31.docx"},
      {{0xabc, *quenna::Natural::from_hex("1000000000000000000000")},
       "The Night Ferry 000000000abc-1000000000000000000000.docx"},
  };
  for (const Case& c : cases) EXPECT_EQ(select_from_code::exported_name(c.code), c.name);
}

// A history of a trunk with two steps, a branch forked from the second with no steps of its
// own, and a branch forked from a step the history does not hold.
struct Branches {
  History history = History::make_default();
  Ulid first = id(1000);
  Ulid second = id(2000);
  // The two branches share a time and differ in the low part, so a lookup has to compare whole ids
  // to tell them apart.
  Ulid empty_branch = id(5, 1);
  Ulid lost_branch = id(5, 2);

  Branches() {
    // The order matters: `second` is pushed last, which makes it the trunk's last step and so the
    // head the tests expect.
    for (const Ulid& step_id : {first, second}) {
      quenna::checkpoint::Step step;
      step.id = step_id;
      step.path = history.on;
      // `step` is made anew on each pass, so `first` keeps an empty parent and `second` points
      // back to it.
      if (step_id == second) step.parent = first;
      history.steps.push_back(step);
    }
    // The third value is the step the path forked from. No step is pushed for this path, so its
    // head has to come from that value.
    history.paths.push_back({empty_branch, std::nullopt, second, std::nullopt, std::nullopt});
    // id(9999) is not among the pushed steps, so following the fork leads nowhere.
    history.paths.push_back({lost_branch, std::nullopt, id(9999), std::nullopt, std::nullopt});
  }
};

TEST(TourSelectFromCode, AHeadIsTheLastStepElseWhereThePathBranchedFrom) {
  const Branches b;
  struct Case {
    Ulid path;
    std::optional<Ulid> head;
  };
  // The first two cases end at the same step by different ways: the trunk through its own last
  // step, the empty branch through its fork. The last two give no head instead of falling back to
  // the trunk's.
  const Case cases[] = {
      {b.history.on, b.second},       // steps of its own
      {b.empty_branch, b.second},     // none: where it forked
      {b.lost_branch, std::nullopt},  // forked from a step that is not there
      {id(777), std::nullopt},        // no such path
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_from_code::head_of(b.history, c.path), c.head) << c.path.to_string();
  }
  // A trunk without steps has no head.
  EXPECT_EQ(select_from_code::head_of(History::make_default(), History::make_default().on),
            std::nullopt);
}

TEST(TourSelectFromCode, OnABranchFromTheExportAsksThePathWrittenOn) {
  Branches b;
  // `second` is the trunk's own head, but that is not enough: the path written on must itself have
  // forked from the step.
  EXPECT_FALSE(select_from_code::on_a_branch_from(b.history, b.second)) << "the trunk";
  b.history.on = b.empty_branch;
  EXPECT_TRUE(select_from_code::on_a_branch_from(b.history, b.second));
  // `first` is the parent of the step the branch forked from. An earlier ancestor does not count,
  // just the fork itself.
  EXPECT_FALSE(select_from_code::on_a_branch_from(b.history, b.first));
  b.history.on = id(777);
  EXPECT_FALSE(select_from_code::on_a_branch_from(b.history, b.second)) << "an unknown path";
}

TEST(TourSelectFromCode, TheCheckLineSaysWhatTheSheetSays) {
  using quenna_app::shell::select_from_code::Check;
  struct Case {
    Check check;
    std::string line;
  };
  // Select is enabled for Found alone. A problem's message is quoted with its quotes and line
  // break escaped, so it cannot split the line in two. The newline at the end belongs to the
  // result.
  const Case cases[] = {
      {Check{Check::Empty{}}, "drive: code   blank \u00b7 Select enabled: false \u00b7 None\n"},
      {Check{Check::Problem{"No \"step\"\nthere"}},
       "drive: code   blank \u00b7 Select enabled: false \u00b7 Some(\"No "
       "\\\"step\\\"\\nthere\")\n"},
      {Check{Check::Found{"Version of 7 Mar", {}}},
       "drive: code   blank \u00b7 Select enabled: true \u00b7 Some(\"Version of 7 Mar\")\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(select_from_code::check_line("blank", c.check), c.line);
  EXPECT_EQ(select_from_code::sheet_line("escape", false),
            "drive: code   escape \u00b7 the sheet is open: false\n");
}

// What varies from run to run: code times, ids and the sheet's times.
std::string times_and_ids_masked(std::string line) {
  // The number after the dash is left as it is, so the run can still be held to the exact number
  // in the name.
  line = std::regex_replace(line, std::regex("[0-9a-f]{12}-"), "<time>-");
  line = std::regex_replace(line, std::regex("Ulid\\([0-9]+\\)"), "Ulid(<id>)");
  // The expression works on bytes, and the middle dot is two of them in UTF-8. The bracket stops
  // at either byte, so the match ends at the first dot and the text after it, such as the count of
  // choice points, stays to be compared.
  line = std::regex_replace(line, std::regex("Version of [^\u00b7]*\u00b7"),
                            "Version of <when> \u00b7");
  return line;
}

// Adds nothing to the harness; it gives the run a suite name of its own.
class TourSelectFromCodeRun : public quenna_app::testing::ScenarioHarness {};

TEST_F(TourSelectFromCodeRun, TheExportedNameBringsThePageBackOnABranch) {
  Lines got = lines([](Scene s) {
    return select_from_code::select_from_code(s.pace, s.shell, s.window, s.async, s.screenshot);
  });
  // Masking comes before the comparisons, which are written with the placeholders in them.
  for (std::string& line : got) line = times_and_ids_masked(line);
  // An ASSERT, since the checks below index up to got[8] and must not run on a shorter list.
  ASSERT_EQ(got.size(), 9u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0],
            "drive: code   exported \"The Night Ferry <time>-3.docx\" \u00b7 showing \"The frost "
            "came overnight. Then the ferry.\"");
  EXPECT_EQ(got[1],
            "drive: code   wrote on \u00b7 \"The frost came overnight. Then the ferry. Nobody "
            "spoke.\" \u00b7 head Some(StepId(Ulid(<id>)))");
  EXPECT_EQ(got[2], "drive: code   action \u00b7 the sheet is open: true");
  EXPECT_EQ(got[3], "drive: code   escape \u00b7 the sheet is open: false");
  EXPECT_TRUE(
      got[4].starts_with("drive: code   unknown \u00b7 Select enabled: false \u00b7 Some(\""))
      << got[4];
  EXPECT_EQ(got[5], "drive: code   return \u00b7 the sheet is open: true");
  EXPECT_EQ(got[6],
            "drive: code   pasted \u00b7 Select enabled: true \u00b7 Some(\"Version of <when> "
            "\u00b7 2 choice points\")");
  // Selecting moves the page to the exported version while the head stays where it was. A later
  // step written from here would otherwise continue the line that held "Nobody spoke."
  EXPECT_EQ(got[7],
            "drive: code   select \u00b7 the sheet is open: false \u00b7 \"Frost arrived in the "
            "night. Then the ferry.\" \u00b7 head unchanged: true \u00b7 on a branch from the "
            "export: true");
  EXPECT_TRUE(
      got[8].starts_with("drive: code   typed \u00b7 \"Frost arrived in the night. Then "
                         "the ferry. She waited.\" \u00b7 head unchanged: true \u00b7 "
                         "steps on the branch: "))
      << got[8];
  // The fixture's file is gone; the window stays on the document.
  EXPECT_FALSE(std::filesystem::exists(
      folder / ("quenna-code-" + std::to_string(getpid()) + ".quenna.json")));
}

}  // namespace
}  // namespace quenna_app::tour
