// The GTK tests run on a virtual X display of their own: each test process starts Xvfb (which
// picks a free display number and reports it), so tests never open windows on a user's desktop
// and can run in parallel. Without Xvfb they use $DISPLAY; without any display they skip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/gtk/tests/fixture.hpp"

namespace {

pid_t start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                "-screen",   "0",          "1280x800x24",
                                "-nolisten", "tcp",        "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The server ends with this process even when a test crashes, and holds none of its
    // output, so the test runner never waits on it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  int spawned = pid > 0 ? 0 : -1;
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return 0;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  // The single-instance test starts this program again as a second launch of the
  // application; it shares the test's display and session bus.
  if (const char* id = std::getenv("QUENNA_GTK_TEST_SECOND_LAUNCH")) {
    return ui::gtk::testing::second_launch(id, argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  pid_t xvfb = 0;
  std::string home;
  if (!GTEST_FLAG_GET(list_tests)) {
    // The Cairo renderer needs no GPU; the rest keeps GTK from reaching for desktop services
    // a test machine lacks.
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    // GTK keeps recent files and caches under the user's folders: give it a folder of its own.
    char folder[] = "/tmp/quenna-gtk-tests-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
      home = folder;
      for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        setenv(name, folder, 1);
      }
    }
    xvfb = start_xvfb();
  }
  int result = RUN_ALL_TESTS();
  if (xvfb != 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  if (!home.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  return result;
}
