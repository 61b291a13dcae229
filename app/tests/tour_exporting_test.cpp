/*
 * Checks the tour that exports a document from the window in three formats and then through the
 * export pane. The line, take and folder helpers are tested on hand-made values first. The run
 * tests then compare the tour's 18 report lines by index, so both the order and the number of
 * steps are fixed here. Paths and times differ between runs, and are replaced by placeholders
 * before the comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/exporting.hpp"
#include "canvas/fixture.hpp"

namespace quenna_app::tour {
namespace {

namespace fs = std::filesystem;
using export_pane::checklist::Item;
using quenna::Ulid;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

TEST(TourExporting, ThePaneLineSaysWhatThePaneReads) {
  using exporting::PaneReading;
  using quenna::export_::Format;
  struct Case {
    std::string label;
    PaneReading pane;
    std::string line;
  };
  // The pane's values are positional, and the first two cases carry opposite flags so that
  // swapping shown and comments would show. Labels are padded to six columns: "all" gets three
  // extra spaces. The last count is two to the 64th, one more than an unsigned 64-bit integer
  // holds, and must print in full.
  const Case cases[] = {
      {"opened",
       {true, false, 7, 5, 0, Format::Text, quenna::Natural(6), "/tmp/a b/Orchard"},
       "drive: opened export pane shown true \u00b7 comments shown false \u00b7 7 rows, 5 "
       "takes, 0 unchecked \u00b7 Text \u00b7 6 files \u00b7 into /tmp/a b/Orchard\n"},
      // A longer label widens its field; versions that cannot be numbered make "no" files.
      {"uncheck",
       {false, true, 0, 0, 1, Format::Word, std::nullopt, "x"},
       "drive: uncheck export pane shown false \u00b7 comments shown true \u00b7 0 rows, 0 "
       "takes, 1 unchecked \u00b7 Word \u00b7 no files \u00b7 into x\n"},
      {"all",
       {false, false, 1, 1, 0, Format::Markdown, *quenna::Natural::from_hex("10000000000000000"),
        ""},
       "drive: all    export pane shown false \u00b7 comments shown false \u00b7 1 rows, 1 "
       "takes, 0 unchecked \u00b7 Markdown \u00b7 18446744073709551616 files \u00b7 into \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(exporting::pane_line(c.label, c.pane), c.line);
}

TEST(TourExporting, TheFirstTakeLineIsFoundPastHeadingsAndChoicePoints) {
  const Ulid choice = Ulid::from_parts(1, 0, 1);
  const Ulid first = Ulid::from_parts(1, 0, 2);
  const Ulid second = Ulid::from_parts(1, 0, 3);
  // Both takes also carry the choice's id, so the result has to be the take's own id. The first
  // two items alone hold no take, which is the nullopt case below.
  const std::vector<Item> items = {
      Item{Item::Heading{"h", "One", 1}},
      Item{Item::Choice{false, 0, "c", "a choice", {}, choice}},
      Item{Item::Take{1, "t1", "first", {}, first, choice}},
      Item{Item::Take{1, "t2", "second", {}, second, choice}},
  };
  EXPECT_EQ(exporting::first_take(items), first);
  EXPECT_EQ(exporting::first_take(std::span(items).first(2)), std::nullopt);
  EXPECT_EQ(exporting::first_take({}), std::nullopt);
}

TEST(TourExporting, EveryEntryOfTheFolderCounts) {
  // Not const, because mkdtemp writes the chosen name over the X's in place.
  std::string made = (fs::temp_directory_path() / "quenna-entries-XXXXXX").string();
  ASSERT_NE(mkdtemp(made.data()), nullptr);
  const fs::path folder = made;
  EXPECT_EQ(exporting::entries_in(folder), 0u);
  std::ofstream(folder / "a.md") << "a";
  fs::create_directory(folder / "inner");
  std::ofstream(folder / "inner" / "b.md") << "b";
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  // a.md, inner and dangling make three: inner/b.md is not counted, as the folder is not descended
  // into, and the link counts although its target does not exist.
  EXPECT_EQ(exporting::entries_in(folder), 3u);
  EXPECT_EQ(exporting::entries_in(folder / "missing"), 0u);
  EXPECT_EQ(exporting::entries_in(folder / "a.md"), 0u) << "a file is no folder";
  fs::remove_all(folder);
}

class TourExportingRun : public quenna_app::testing::ScenarioHarness {
 protected:
  // Has to spell the folder as the tour does, process id included, since run() searches the lines
  // for it and the tests check that it is gone at the end.
  fs::path exports() const {
    return folder / ("quenna-drive-" + std::to_string(getpid()) + "-exports");
  }
  Lines run() {
    Lines got = lines([](Scene s) {
      return exporting::exporting(s.pace, s.shell, s.window, s.async, s.screenshot);
    });
    for (std::string& line : got) {
      const std::string where = exports().string();
      // Each pass takes one path out and the placeholder does not contain it, so the loop ends.
      for (std::size_t at; (at = line.find(where)) != std::string::npos;) {
        line.replace(at, where.size(), "<exports>");
      }
      line = std::regex_replace(line, std::regex("[0-9a-f]{12}-"), "<time>-");
    }
    return got;
  }
};

// The number before " files" in a pane line.
std::string files_of(const std::string& line) {
  std::smatch found;
  EXPECT_TRUE(std::regex_search(line, found, std::regex("\u00b7 ([0-9]+|no) files \u00b7")))
      << line;
  // A failed EXPECT does not stop the function, so an unmatched line has to yield an empty string
  // here.
  return found.size() > 1 ? found[1].str() : "";
}

TEST_F(TourExportingRun, TheOrchardLandsInEveryFormatAndEveryVersionInTheExportsFolder) {
  const Lines got = run();
  ASSERT_EQ(got.size(), 18u) << ::testing::PrintToString(got);
  const std::string extensions[] = {"md", "txt", "docx"};
  for (int i = 0; i < 3; ++i) {
    const std::regex landed("drive: export to \"orchard <time>-[0-9a-f]+\\." + extensions[i] +
                            "\" landed true \u00b7 ([0-9]+) bytes");
    std::smatch found;
    ASSERT_TRUE(std::regex_match(got[i], found, landed)) << got[i];
    EXPECT_GT(std::stoul(found[1].str()), 0u) << got[i];
  }
  EXPECT_EQ(got[3], "drive: export modified before false, after false");
  EXPECT_TRUE(got[4].starts_with("drive: export title ")) << got[4];
  EXPECT_EQ(got[6], "drive: Export All To \u25b8 Text\u2026");
  EXPECT_TRUE(
      got[7].starts_with("drive: opened export pane shown true \u00b7 comments shown "
                         "false \u00b7 "))
      << got[7];
  // The space before the 0 keeps a count such as 10 from matching.
  EXPECT_TRUE(got[7].find(" 0 unchecked \u00b7 Text \u00b7 ") != std::string::npos) << got[7];
  EXPECT_EQ(got[8], "drive: opened keyboard Export All");
  EXPECT_EQ(got[9], "drive: cmd-2  keyboard the quenna");
  EXPECT_EQ(got[10], "drive: cmd-5  keyboard Export All");
  EXPECT_EQ(got[11], "drive: esc    the pane is still shown: true");
  EXPECT_TRUE(got[12].find(" 1 unchecked \u00b7 Text \u00b7 ") != std::string::npos) << got[12];
  EXPECT_TRUE(got[12].ends_with(" files \u00b7 into <exports>/orchard")) << got[12];
  // Every version the checked takes make, in the folder the pane named.
  const std::string files = files_of(got[12]);
  EXPECT_EQ(got[13], "drive: export all wrote " + files + " files into <exports>/orchard");
  // Rules out an agreement between two counts of zero.
  EXPECT_NE(files, "0");
  EXPECT_TRUE(got[14].starts_with("drive: all    title ")) << got[14];
  EXPECT_TRUE(got[16].starts_with("drive: after  export pane shown true")) << got[16];
  EXPECT_EQ(got[17], "drive: hide   the pane is shown: false");
  EXPECT_FALSE(fs::exists(exports()));
}

// With no takes there is nothing to uncheck, so got[12] reads 0 unchecked where the orchard's
// reads 1. The steps still report their 18 lines, and the document still makes one file.
TEST_F(TourExportingRun, AChecklistWithoutTakesStillExportsIntoTheExportsFolder) {
  open_the_window(quenna_canvas::fixture::plain("The frost came overnight."));
  const Lines got = run();
  ASSERT_EQ(got.size(), 18u) << ::testing::PrintToString(got);
  EXPECT_TRUE(got[12].find(" 0 takes, 0 unchecked \u00b7 Text \u00b7 1 files \u00b7 into "
                           "<exports>/") != std::string::npos)
      << got[12];
  EXPECT_TRUE(got[13].starts_with("drive: export all wrote 1 files into <exports>/")) << got[13];
  EXPECT_EQ(got[17], "drive: hide   the pane is shown: false");
  EXPECT_FALSE(fs::exists(exports()));
}

}  // namespace
}  // namespace quenna_app::tour
