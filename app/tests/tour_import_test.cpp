/*
 * Checks the scripted run's Markdown import from three sides: its report line as a pure formatter,
 * the sample text it writes, and the whole scenario in a window. Made-up blocks settle heading
 * order and path quoting without a window; the scenario then shows the same line coming out of a
 * real import.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/import_a_markdown_file.hpp"

namespace quenna_app::tour {
namespace {

namespace fs = std::filesystem;
using quenna_app::testing::Scene;
using quenna_canvas::blocks::Block;
using Lines = std::vector<std::string>;

Block block(bool heading, std::uint8_t level) {
  Block b;
  b.heading = heading;
  b.level = level;
  return b;
}

TEST(TourImport, TheTitledLineListsHeadingLevelsInBlockOrder) {
  struct Case {
    std::vector<Block> blocks;
    std::optional<fs::path> path;
    bool modified;
    std::string line;
  };
  // The first case sets level 3 on a block that is no heading, and it must not be listed. The
  // second keeps block order, 2, 1, 6, without sorting, and expects the quotes inside the path to
  // be escaped.
  const Case cases[] = {
      {{block(false, 0), block(false, 3)},
       std::nullopt,
       false,
       "drive: import titled \"Road \u2014 Quenna\" \u00b7 2 blocks \u00b7 headings none \u00b7 "
       "path None \u00b7 modified false\n"},
      {{block(true, 2), block(false, 0), block(true, 1), block(true, 6)},
       fs::path("/tmp/a \"b\".quenna"),
       true,
       "drive: import titled \"Road \u2014 Quenna\" \u00b7 4 blocks \u00b7 headings 2, 1, 6 "
       "\u00b7 path Some(\"/tmp/a \\\"b\\\".quenna\") \u00b7 modified true\n"},
      {{},
       std::nullopt,
       false,
       "drive: import titled \"Road \u2014 Quenna\" \u00b7 0 blocks \u00b7 headings none \u00b7 "
       "path None \u00b7 modified false\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        import_a_markdown_file::titled_line("Road \u2014 Quenna", c.blocks, c.path, c.modified),
        c.line);
  }
}

TEST(TourImport, TheFileIsTheNinetySixBytesOfThreeHeadings) {
  EXPECT_EQ(import_a_markdown_file::kMarkdown.size(), 96u);
  EXPECT_TRUE(import_a_markdown_file::kMarkdown.ends_with("Then it stopped.\n"));
  // The text searched for is a backslash right before a newline, which is a hard line break in
  // Markdown.
  EXPECT_NE(import_a_markdown_file::kMarkdown.find("A line\\\nand"), std::string_view::npos);
}

class TourImportRun : public quenna_app::testing::ScenarioHarness {};

TEST_F(TourImportRun, TheMarkdownComesInWithItsHeadingsAndNoPath) {
  const Lines got = lines([](Scene s) {
    return import_a_markdown_file::import_a_markdown_file(s.pace, s.shell, s.window, s.async);
  });
  const fs::path file = folder / ("quenna-drive-" + std::to_string(getpid()) + "-import.md");
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "drive: importing " + file.string());
  // The title is the file's name without its extension. The path stays None and the document
  // counts as modified, so it is not tied to the Markdown file it came from.
  EXPECT_EQ(got[1],
            "drive: import titled \"quenna-drive-" + std::to_string(getpid()) +
                "-import \u2014 Quenna\" \u00b7 7 blocks \u00b7 headings 1, 2, 3 \u00b7 path None "
                "\u00b7 modified true");
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace quenna_app::tour
