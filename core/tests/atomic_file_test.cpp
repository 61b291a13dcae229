#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quenna {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesNewFileAndReplacesOldOneLeavingNothingBeside) {
  fs::path target = dir_ / "book.quenna";
  ASSERT_TRUE(write_atomically(target, std::string_view("first")));
  EXPECT_EQ(read(target), "first");
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(target), 0666 & ~mask);

  std::string big(1 << 20, 'x');
  ASSERT_TRUE(write_atomically(target, big));
  EXPECT_EQ(read(target), big);
  ASSERT_TRUE(write_atomically(target, std::string_view()));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"book.quenna"});
}

TEST_F(AtomicFileTest, KeepsPermissionsOfTheFileReplaced) {
  fs::path target = dir_ / "private.json";
  put(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_atomically(target, std::string_view("new")));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(AtomicFileTest, SymbolicLinkKeepsItsLinkAndItsFileIsReplaced) {
  fs::create_directory(dir_ / "real");
  fs::path real = dir_ / "real" / "settings.json";
  put(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // A relative link, itself reached through a second link.
  fs::create_symlink("real/settings.json", dir_ / "link1");
  fs::create_symlink(dir_ / "link1", dir_ / "link2");

  ASSERT_TRUE(write_atomically(dir_ / "link2", std::string_view("new")));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link1"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2"));
  EXPECT_EQ(read(real), "new");
  EXPECT_EQ(mode_of(real), 0640u);
  EXPECT_EQ(fs::directory_iterator(dir_ / "real")->path().filename(), "settings.json");

  // A dangling link gets its file made where it points.
  fs::create_symlink("real/new.json", dir_ / "dangling");
  ASSERT_TRUE(write_atomically(dir_ / "dangling", std::string_view("made")));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(read(dir_ / "real" / "new.json"), "made");
}

TEST_F(AtomicFileTest, LinkLoopAndMissingFolderAreErrors) {
  fs::create_symlink(dir_ / "b", dir_ / "a");
  fs::create_symlink(dir_ / "a", dir_ / "b");
  auto looped = write_atomically(dir_ / "a", std::string_view("x"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), std::errc::too_many_symbolic_link_levels);

  auto missing = write_atomically(dir_ / "no" / "such.json", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(AtomicFileTest, VeryLongNameStillGetsATemporaryFile) {
  fs::path target = dir_ / std::string(250, 'n');
  ASSERT_TRUE(write_atomically(target, std::string_view("long")));
  EXPECT_EQ(read(target), "long");
  EXPECT_EQ(entries().size(), 1u);
}

// Each step failing in turn: the old file stays whole and no temporary file is left.
TEST_F(AtomicFileTest, FaultAtAnyStepKeepsTheOldFileWhole) {
  struct Case {
    const char* name;
    void (*break_it)(FileCalls&);
    std::error_code expected;
  };
  const std::vector<Case> cases = {
      {"open",
       [](FileCalls& c) {
         c.open = [](const char*, int, mode_t) {
           errno = EACCES;
           return -1;
         };
       },
       std::make_error_code(std::errc::permission_denied)},
      {"write fails midway",
       [](FileCalls& c) {
         auto calls = std::make_shared<int>(0);
         c.write = [calls](int fd, const void* data, std::size_t size) -> ssize_t {
           if ((*calls)++ == 0) return ::write(fd, data, size < 3 ? size : 3);
           errno = ENOSPC;
           return -1;
         };
       },
       std::make_error_code(std::errc::no_space_on_device)},
      {"write makes no progress",
       [](FileCalls& c) { c.write = [](int, const void*, std::size_t) -> ssize_t { return 0; }; },
       short_write_error()},
      {"fsync",
       [](FileCalls& c) {
         c.fsync = [](int) {
           errno = EIO;
           return -1;
         };
       },
       std::make_error_code(std::errc::io_error)},
      {"close",
       [](FileCalls& c) {
         c.close = [](int fd) {
           ::close(fd);
           errno = EIO;
           return -1;
         };
       },
       std::make_error_code(std::errc::io_error)},
      {"rename",
       [](FileCalls& c) {
         c.rename = [](const char*, const char*) {
           errno = EXDEV;
           return -1;
         };
       },
       std::make_error_code(std::errc::cross_device_link)},
  };
  fs::path target = dir_ / "book.quenna.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(target, "the old text");
    FileCalls calls = FileCalls::system();
    c.break_it(calls);
    auto result = write_atomically(target, std::string_view("the new text, longer"), calls);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(read(target), "the old text");
    EXPECT_EQ(entries(), std::vector<std::string>{"book.quenna.json"});
  }
  EXPECT_EQ(short_write_error().message(), "failed to write whole buffer");
}

TEST_F(AtomicFileTest, InterruptedCallsAreRetried) {
  FileCalls calls = FileCalls::system();
  auto writes = std::make_shared<int>(0);
  calls.write = [writes](int fd, const void* data, std::size_t size) -> ssize_t {
    if ((*writes)++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, size < 2 ? size : 2);
  };
  auto syncs = std::make_shared<int>(0);
  calls.fsync = [syncs](int fd) {
    if ((*syncs)++ == 0) {
      errno = EINTR;
      return -1;
    }
    return ::fsync(fd);
  };
  fs::path target = dir_ / "a.json";
  ASSERT_TRUE(write_atomically(target, std::string_view("hello"), calls));
  EXPECT_EQ(read(target), "hello");
  EXPECT_EQ(*syncs, 2);
}

}  // namespace
}  // namespace quenna
