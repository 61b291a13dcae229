// One whole scripted run of the built program under a private X server, its transcript read
// back with what varies from run to run masked: the lines of the opening, choosing, forking and
// cycling sections and of the audition against one golden copy, the lines of the close (the
// pointer and movement keys, the row menus, the reread) against another. Skipped where no X
// server starts.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The lines the sections print themselves; the kit's probes depend on the machine's faces.
bool a_section_line(const std::string& line) {
  static const std::regex kept(
      "^drive: (opening |saving to |Save from the menu|bundling to |bundle [0-9]|reopen same|"
      "Copy as Markdown|copy   [0-9]|copy   the|click  |       the (text changed|caret moved)|"
      "\xE2\x8C\xAB      (the|[0-9])|undo   (the (text|last|quenna is)|back)|space  (row|[0-9])|"
      "typed  the|\xE2\x8C\x98"
      "A |\xE2\x87\xA7\xE2\x8C\x98"
      "E |"
      "\xE2\x8C\x98\xE2\x8C\xA5\xE2\x87\xA7"
      "E |\xE2\x8C\x98X |\xE2\x8C\x98V |\xE2\x8C\xA6      \"|"
      "\xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92   the|cycle  |done)");
  return std::regex_search(line, kept);
}

std::string masked(std::string line) {
  line = std::regex_replace(line, std::regex("/[^ ]*"), "<path>");
  line = std::regex_replace(line, std::regex("[0-9]+ bytes"), "<n> bytes");
  line = std::regex_replace(line, std::regex("Some\\([0-9]+\\.[0-9]+\\)"), "Some(<f>)");
  line = std::regex_replace(line, std::regex("[0-9A-HJKMNP-TV-Z]{26}"), "<id>");
  return line;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The transcript of one run, shared by the tests; its temporary folder is a fresh one of its
// own, so that what the run leaves behind can be seen.
struct DriveRun {
  bool started = false;
  int status = 0;
  std::string out;
  // Whatever was left in the run's temporary folder.
  std::vector<std::string> left;
};

const DriveRun& the_run() {
  static const DriveRun run = [] {
    DriveRun r;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) return r;
    std::string temp = (fs::temp_directory_path() / "quenna-golden-XXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr) return r;
    const std::string command = std::string("xvfb-run -a -s '-screen 0 1400x900x24' env 'TMPDIR=") +
                                temp + "' '" + QUENNA_BINARY + "' --drive 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
    r.status = ::pclose(pipe);
    r.started = r.out.find("drive: window open") != std::string::npos;
    for (const auto& entry : fs::recursive_directory_iterator(temp)) {
      r.left.push_back(entry.path().string());
    }
    fs::remove_all(temp);
    return r;
  }();
  return run;
}

std::vector<std::string> transcript_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TourGolden, TheRunsSectionsReadAsTheGoldenCopy) {
  const DriveRun& run = the_run();
  if (!run.started) GTEST_SKIP() << "no X server started (status " << run.status << ")";
  const int status = run.status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.out;
  std::string got;
  for (const std::string& line : transcript_lines(run.out)) {
    if (a_section_line(line)) got += masked(line) + "\n";
  }
  const char* data = std::getenv("QUENNA_TEST_DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(got, read_file(fs::path(data) / "tour_golden.txt")) << got;
}

// The close: every line of the pointer and movement keys (from the select line to the shaped
// line), with what depends on the window's geometry and the faces' wrapping masked, then the
// row menus, the reread and the end.
std::string close_lines(const std::vector<std::string>& lines) {
  // Caret labels whose offset depends on where the rows wrap.
  static const std::regex wrapped(
      "^drive: (pgdn|pgup|\xE2\x8C\x83"
      "A|\xE2\x8C\x83"
      "E|bottom|wheel) ");
  static const std::regex later(
      "^drive: (rclick (an alternative|a variant|a paragraph) |reread |menus installed|done)");
  std::string got;
  bool inside = false;
  bool drop_continuation = false;
  for (std::string line : lines) {
    if (line.starts_with("drive: select ")) inside = true;
    if (!inside) {
      if (std::regex_search(line, later)) got += line + "\n";
      continue;
    }
    if (line.starts_with("drive:        p") && std::exchange(drop_continuation, false)) continue;
    if (const std::size_t offset = line.find(" offset ");
        offset != std::string::npos && std::regex_search(line, wrapped)) {
      line = line.substr(0, offset) + " <caret where the rows wrap>";
      drop_continuation = true;
    }
    line = std::regex_replace(line, std::regex("drawn .* \xC2\xB7 caret "),
                              "<geometry> \xC2\xB7 caret ");
    line = std::regex_replace(line, std::regex("row [0-9?]+ \xC2\xB7 x +[-0-9?]+ y +[-0-9?]+"),
                              "row <r> \xC2\xB7 x <x> y <y>");
    line = std::regex_replace(line, std::regex("selected [0-9]+\\.\\."), "selected <n>..");
    line =
        std::regex_replace(line, std::regex("^drive: down   ([2-9]|[1-9][0-9]|1[0-9][0-9]|200) "),
                           "drive: down   <n> ");
    line = std::regex_replace(line, std::regex("moved -?[1-9][0-9]*px"), "moved <n>px");
    line = std::regex_replace(line, std::regex("^drive: shaped [0-9]+ "), "drive: shaped <n> ");
    got += line + "\n";
    if (line.starts_with("drive: shaped ")) inside = false;
  }
  return got;
}

TEST(TourGolden, TheCloseReadsAsItsGoldenCopyAndLeavesNoFileBehind) {
  const DriveRun& run = the_run();
  if (!run.started) GTEST_SKIP() << "no X server started (status " << run.status << ")";
  const std::string got = close_lines(transcript_lines(run.out));
  const char* data = std::getenv("QUENNA_TEST_DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(got, read_file(fs::path(data) / "tour_golden_close.txt")) << got;
  EXPECT_TRUE(run.out.ends_with("drive: done\n")) << run.out;
  EXPECT_TRUE(run.left.empty()) << ::testing::PrintToString(run.left);
}

}  // namespace
