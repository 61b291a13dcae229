// One whole scripted run of the built program under a private X server, its transcript read
// back with what varies from run to run masked: the lines of the opening, choosing, forking and
// cycling sections and of the audition, against a golden copy. Skipped where no X server starts.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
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

TEST(TourGolden, TheRunsSectionsReadAsTheGoldenCopy) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
  const std::string command = std::string("xvfb-run -a -s '-screen 0 1400x900x24' '") +
                              QUENNA_BINARY + "' --drive 2>/dev/null";
  FILE* run = ::popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, run)) > 0;) out.append(buffer, n);
  const int status = ::pclose(run);
  if (out.find("drive: window open") == std::string::npos) {
    GTEST_SKIP() << "no X server started (status " << status << ")";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::istringstream lines(out);
  std::string got;
  for (std::string line; std::getline(lines, line);) {
    if (a_section_line(line)) got += masked(line) + "\n";
  }
  const char* data = std::getenv("QUENNA_TEST_DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(got, read_file(fs::path(data) / "tour_golden.txt")) << got;
}

}  // namespace
