// One process per user, and a scripted run that never takes the keyboard.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/gtk/tests/fixture.hpp"

namespace ui::gtk::testing {

int second_launch(const char* application_id, int argc, char** argv) {
  GtkPlatformOptions options;
  options.application_id = application_id;
  options.unique = true;
  // Drops the path of the test binary. What the test below spawns with that path, quenna and
  // draft.quenna is handed over as the last two.
  options.arguments.assign(argv + 1, argv + argc);
  auto platform = GtkPlatform::create(std::move(options));
  // The status tells the failures apart: 2 when no platform could be created, 3 when this process
  // became the running instance itself.
  if (!platform) return 2;
  bool launched = false;
  platform->run([&] {
    launched = true;
    platform->quit();
  });
  // Having launched here means no running instance took the command line.
  return launched ? 3 : 0;
}

namespace {

// A private session bus for this test process; it ends with the process.
class SessionBus {
 public:
  static std::optional<SessionBus> start() {
    int fds[2];
    // The daemon prints its address into this pipe, whose write end it inherits under the same
    // descriptor number.
    if (pipe(fds) != 0) return std::nullopt;
    const std::string fd = std::to_string(fds[1]);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      // Ends the daemon when the test process dies, even by a crash that runs no destructor. The
      // parent check that follows covers a parent that died before this call took effect.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 2);
      }
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
             ("--print-address=" + fd).c_str(), static_cast<char*>(nullptr));
      // Reached only when the daemon could not be executed. Leaving with _exit keeps the child
      // from running the exit handlers copied from the test process.
      _exit(127);
    }
    // With the parent's copy of the write end open, a daemon that failed to start would never show
    // as end of file in the loop below.
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return std::nullopt;
    }
    std::string address;
    pollfd p{fds[0], POLLIN, 0};
    // Reads byte by byte up to the newline, waiting at most ten seconds for each byte. End of file
    // or a timeout also ends the loop.
    while (poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      address += c;
    }
    close(fds[0]);
    SessionBus bus;
    // The bus owns the process before the address is checked, so the early return below still
    // stops and reaps it.
    bus.pid_ = pid;
    if (address.empty()) return std::nullopt;  // the destructor ends the daemon
    bus.address_ = address;
    return bus;
  }
  // Leaves the source with process id 0, so that its destructor does not stop the daemon that now
  // belongs to the new object.
  SessionBus(SessionBus&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)), address_(std::move(other.address_)) {}
  SessionBus& operator=(SessionBus&&) = delete;
  ~SessionBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  SessionBus() = default;
  pid_t pid_ = 0;
  std::string address_;
};

// Sets an environment variable for the scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copies the old value, because the pointer from getenv may become invalid once setenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using InstanceTest = GtkTest;

// Runs the test named `name` again in a process of its own with `env` added; its exit status
// (-1 when it did not end within a minute).
int run_alone(const std::string& name,
              const std::vector<std::pair<const char*, std::string>>& env) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + name;
  std::string brief = "--gtest_brief=1";
  std::vector<char*> argv{self.data(), filter.data(), brief.data(), nullptr};
  // This is a copy of the environment, so the additions reach the child and not this process. Each
  // g_environ_setenv may move the list, hence the reassignment.
  char** environment = g_get_environ();
  for (const auto& [key, value] : env) {
    environment = g_environ_setenv(environment, key, value.c_str(), TRUE);
  }
  GPid pid = 0;
  // The flag leaves the child to be reaped here. Without it waitpid could not collect the exit
  // status.
  const bool spawned = g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DO_NOT_REAP_CHILD,
                                     nullptr, nullptr, &pid, nullptr);
  g_strfreev(environment);
  if (!spawned) return -1;
  int status = 0;
  // 600 rounds of 100 ms make up the minute. A child that ends by a signal also gives -1.
  for (int i = 0; i < 600; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    g_usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST_F(InstanceTest, SecondLaunchHandsItsCommandLineToTheRunningInstance) {
  // GLib keeps one session bus connection per process: the test runs in a process of its
  // own, on a bus of its own, so that neither outlives it into other tests.
  const char* own_bus = std::getenv("QUENNA_GTK_TEST_SESSION_BUS");
  // On the first pass the variable is unset: the test starts a bus and runs itself again with the
  // variable set. The second process skips this branch and does the actual work, and its exit
  // status decides the result here.
  if (own_bus == nullptr) {
    auto bus = SessionBus::start();
    if (!bus) GTEST_SKIP() << "no session bus could be started";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    EXPECT_EQ(run_alone(std::string(test->test_suite_name()) + "." + test->name(),
                        {{"QUENNA_GTK_TEST_SESSION_BUS", bus->address()}}),
              0);
    return;
  }
  // Has to be in place before the unique platform below is created, so that it registers on the
  // private bus.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", own_bus);

  const std::string id = "app.QuennaTest" + std::to_string(getpid());
  auto folder =
      std::filesystem::temp_directory_path() / ("quenna-gtk-instance-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  struct Run {
    std::unique_ptr<GtkPlatform> platform;
    std::optional<std::pair<std::vector<std::string>, std::filesystem::path>> handed;
    std::optional<int> second_status;
    bool timed_out = false;
    // The command line and the exit status of the second launch can arrive in either order, so the
    // loop ends only when both are there.
    void done() {
      if (handed && second_status) platform->quit();
    }
  } run;
  GtkPlatformOptions options;
  options.application_id = id;
  options.unique = true;
  options.arguments = {"quenna"};
  options.on_command_line = [&](std::vector<std::string> arguments, std::filesystem::path cwd) {
    run.handed.emplace(std::move(arguments), std::move(cwd));
    run.done();
  };
  run.platform = GtkPlatform::create(std::move(options));
  ASSERT_NE(run.platform, nullptr);

  GPid child = 0;
  guint watch = 0, timeout = 0;
  bool launched = false;
  run.platform->run([&] {
    launched = true;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv{self.data(), const_cast<char*>("quenna"),
                            const_cast<char*>("draft.quenna"), nullptr};
    char** env =
        g_environ_setenv(g_get_environ(), "QUENNA_GTK_TEST_SECOND_LAUNCH", id.c_str(), TRUE);
    GError* error = nullptr;
    // The child starts in the test folder, and that is the working directory the running instance
    // must be told.
    if (g_spawn_async(folder.c_str(), argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                      &child, &error)) {
      watch = g_child_watch_add(
          child,
          [](GPid, int status, gpointer data) {
            auto* run = static_cast<Run*>(data);
            run->second_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run->done();
          },
          &run);
    } else {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      run.platform->quit();
    }
    g_strfreev(env);
    // A second launch that never hands over would keep this test waiting for ever.
    timeout = g_timeout_add_seconds(
        20,
        [](gpointer data) {
          auto* run = static_cast<Run*>(data);
          run->timed_out = true;
          run->platform->quit();
          return G_SOURCE_REMOVE;
        },
        &run);
  });
  EXPECT_TRUE(launched);
  // Without a status the child may still be running. The watch goes first, so that it does not
  // compete with waitpid for the exit status, and a child id of 0 means that nothing was spawned.
  if (!run.second_status && child > 0) {
    g_source_remove(watch);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  // A timeout that fired has already removed its own source, and removing it again would make GLib
  // complain.
  if (!run.timed_out) g_source_remove(timeout);
  run.platform.reset();
  std::filesystem::remove_all(folder);

  const auto& handed = run.handed;
  ASSERT_TRUE(handed.has_value()) << "the running instance heard no second launch";
  EXPECT_EQ(handed->first, (std::vector<std::string>{"quenna", "draft.quenna"}));
  // The temporary directory may be reached through a symbolic link, so both paths are resolved
  // before they are compared.
  EXPECT_EQ(std::filesystem::weakly_canonical(handed->second),
            std::filesystem::weakly_canonical(folder));
  EXPECT_EQ(run.second_status, 0) << "the second launch did not end after handing over";
}

TEST_F(InstanceTest, ScriptedRunNeverTakesTheKeyboard) {
  auto user = platform->open_window(WindowOptions{{0, 0, 200, 100}, "the user's", true});
  // The test means something only if this window really has the keyboard, so a display that never
  // gives it away skips the test.
  if (!wait([&] { return user->is_active(); }, 2s)) {
    GTEST_SKIP() << "the display gives no window the keyboard";
  }
  EXPECT_TRUE(platform->forbid_activation());
  // Opened with the same flag as the user's window and then activated explicitly, so both ways of
  // taking the keyboard are tried. The pauses give a wrong change of focus time to arrive before
  // the checks.
  auto scripted = platform->open_window(WindowOptions{{220, 0, 200, 100}, "scripted", true});
  settle(200ms);
  scripted->activate();
  settle(200ms);
  EXPECT_TRUE(user->is_active());
  EXPECT_FALSE(scripted->is_active());
}

}  // namespace
}  // namespace ui::gtk::testing
