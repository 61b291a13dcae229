// The scripted run's last inline steps: the outline rows' menus, the reread of the file saved at
// the start with the menus line, and the cleanup of the run's files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/outline/rows.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/files.hpp"
#include "app/tour/sections/closing.hpp"
#include "app/tour/sections/state.hpp"
#include "canvas/fixture.hpp"
#include "core/file.hpp"
#include "core/node.hpp"
#include "core/render.hpp"

namespace quenna_app::tour {
namespace {

namespace fs = std::filesystem;
namespace fixture = quenna_canvas::fixture;
namespace closing = sections::closing;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// The text a page of `doc` should show, rendered straight from the document so that the
// expectation does not depend on the window. A document that fails to render stops the test at
// `value()`.
std::string text_of(const quenna::document::Document& doc) {
  return quenna::render::render(doc.root, doc.configuration).value();
}

void saved_as(const fs::path& path, const quenna::document::Document& doc) {
  quenna::file::QuennaFile file;
  file.document = doc;
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is whole before a test reads it back.
  std::ofstream(path, std::ios::binary) << quenna::file::write(file).value();
}

TEST(TourClosing, EachKindOfRowOffersItsCommandsInMenuOrder) {
  // Unnamed takes and choice points, in a paragraph before any marker.
  EXPECT_EQ(closing::row_menu_lines(outline::rows::rows(fixture::with_prefix("The frost came "))),
            "drive: rclick an alternative offers Select \xC2\xB7 Name Take\xE2\x80\xA6 \xC2\xB7 "
            "Delete Take\n"
            "drive: rclick a variant      offers Add Take \xC2\xB7 Name Takes\xE2\x80\xA6 \xC2\xB7 "
            "Move Cursor\n"
            "drive: rclick a paragraph    offers Fork Paragraph \xC2\xB7 Move Cursor \xC2\xB7 "
            "Delete Paragraph\n");
  // A heading's row is not a paragraph's.
  const std::string named = closing::row_menu_lines(outline::rows::rows(fixture::palette()));
  // The palette page gives rows of other kinds too; a heading's command in these lines would mean
  // that its row had been taken for a paragraph's.
  EXPECT_EQ(named.find("Fork Heading"), std::string::npos) << named;
}

// A kind with no row still gets its line, so the output has three lines whatever the document
// holds, even for an empty list of rows.
TEST(TourClosing, ADocumentWithoutTakesHasNoRowOfThoseKinds) {
  EXPECT_EQ(closing::row_menu_lines(outline::rows::rows(fixture::plain("The frost came."))),
            "drive: rclick an alternative offers no row of that kind\n"
            "drive: rclick a variant      offers no row of that kind\n"
            "drive: rclick a paragraph    offers Fork Paragraph \xC2\xB7 Move Cursor \xC2\xB7 "
            "Delete Paragraph\n");
  EXPECT_EQ(closing::row_menu_lines({}),
            "drive: rclick an alternative offers no row of that kind\n"
            "drive: rclick a variant      offers no row of that kind\n"
            "drive: rclick a paragraph    offers no row of that kind\n");
}

class TourClosingRun : public quenna_app::testing::ScenarioHarness {
 protected:
  // Runs `step` as the script would, with `save` as the run's save path.
  Lines step(ui::Task<bool> (*section)(run::steps::State&), std::optional<fs::path> save) {
    return lines([section, save](Scene s) -> ui::Task<void> {
      // The state is a local of this coroutine, so it outlives the section that holds a reference
      // to it while being awaited. The section's bool is dropped: the tests judge a step by its
      // printed lines and by the files it leaves.
      run::steps::State state{s.async,
                              run::Drive{s.window, s.shell, s.pace, false, save, std::nullopt, {}},
                              std::nullopt, std::nullopt};
      (void)co_await section(state);
    });
  }
};

TEST_F(TourClosingRun, TheRereadComparesTheSavedFileWithThePageAndDeletesIt) {
  const auto doc = fixture::with_prefix("The frost came ");
  open_the_window(doc);
  const std::string text = text_of(doc);
  // Kept without a newline so that it serves both checks: `reread_line` ends its line with one,
  // while the harness returns lines without theirs.
  const std::string same =
      "drive: reread same text: true (" + std::to_string(run::steps::characters(text)) + " chars)";
  const fs::path save = folder / "saved.quenna.json";
  saved_as(save, doc);
  EXPECT_EQ(closing::reread_line(save, text), same + "\n");
  // The page's text is one character longer here, yet the expected count is that of `text`: the
  // number printed is the length of the saved file's text, not of the page's.
  EXPECT_EQ(closing::reread_line(save, text + "x"),
            "drive: reread same text: false (" + std::to_string(run::steps::characters(text)) +
                " chars)\n");

  // The step reads the page itself, prints the menus line after, and deletes the file.
  EXPECT_EQ(step(closing::reread, save), (Lines{same, "drive: menus installed: 9"}));
  EXPECT_FALSE(fs::exists(save));
}

// Two ways to fail, a path where no file was written and no path at all. Each gives its own
// reason, and neither keeps the step from going on to the menus line.
TEST_F(TourClosingRun, AMissingOrBrokenSaveFileFailsTheRereadAndTheMenusLineStillComes) {
  open_the_window(fixture::plain("The frost came."));
  const fs::path save = folder / "never-saved.quenna.json";
  const Lines got = step(closing::reread, save);
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
  // The path is left out of the comparison because it lies in the harness's folder.
  EXPECT_TRUE(got[0].starts_with("drive: reread failed: could not read ")) << got[0];
  EXPECT_EQ(got[1], "drive: menus installed: 9");
  EXPECT_EQ(
      step(closing::reread, std::nullopt),
      (Lines{"drive: reread failed: the run has no private folder", "drive: menus installed: 9"}));
}

TEST_F(TourClosingRun, TheCleanupRemovesTheCopiesFolderAndNothingElse) {
  open_the_window(fixture::plain("The frost came."));
  const fs::path copies = *files::copies(*app);
  // A file in a nested folder makes the removal recursive: deleting just an empty directory would
  // not pass. The file kept in `folder` shows that the cleanup does not reach beyond the copies.
  fs::create_directories(copies / "inside");
  std::ofstream(copies / "inside" / "orchard.quenna.json") << "{}";
  std::ofstream(folder / "kept.txt") << "kept";
  EXPECT_EQ(step(closing::cleanup, std::nullopt), Lines{});
  EXPECT_FALSE(fs::exists(copies));
  EXPECT_TRUE(fs::exists(folder / "kept.txt"));
  // Again, with no folder to remove: nothing said.
  EXPECT_EQ(step(closing::cleanup, std::nullopt), Lines{});
}

}  // namespace
}  // namespace quenna_app::tour
