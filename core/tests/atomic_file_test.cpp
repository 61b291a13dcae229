/*
 * Checks write_atomically on real files in a temporary directory made for each test: the bytes and
 * permissions that result, symbolic links, long names, failures and the removal of leftovers.
 * Faults are produced by starting from FileCalls::system() and replacing single calls, while the
 * file-size limit is set for real in a child process. Many tests also list the directory
 * afterwards, since a temporary file left behind shows up there and not in the target's content.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ulid.hpp"

namespace quenna {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, so it needs a mutable buffer,
    // and dir_ can be set only afterwards.
    std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A missing file also reads as an empty string, so a comparison with "" does not show by itself
  // that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The stream is a temporary: it is flushed and closed at the end of the statement, before the
  // test goes on.
  static void put(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so names are sorted before comparison. Hidden
    // names are listed too, which lets leading-dot temporaries be seen.
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Drops the file type and keeps the permission, set-id and sticky bits. The check above is
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesNewFileAndReplacesOldOneLeavingNothingBeside) {
  fs::path target = dir_ / "book.quenna";
  ASSERT_TRUE(write_atomically(target, std::string_view("first")));
  EXPECT_EQ(read(target), "first");
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the new
  // file must have mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(target), 0666 & ~mask);

  std::string big(1 << 20, 'x');
  ASSERT_TRUE(write_atomically(target, big));
  EXPECT_EQ(read(target), big);
  // Writing nothing must still replace the old megabyte by an empty file; the listing below
  // confirms that the file is there.
  ASSERT_TRUE(write_atomically(target, std::string_view()));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"book.quenna"});
}

// The mode has to come from the old file: under a mask of 022 a freshly created one would have
// 0644 rather than 0600.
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
  // The chain is link2 to link1 to real/settings.json. The last step is relative and has to be
  // resolved against the folder holding link1, not the working directory.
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

// Two links that point at each other never lead to a file, and a missing parent folder is reported
// rather than created.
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
  // A name of 250 characters fits the usual limit of 255 bytes, but the temporary pattern seen in
  // the tests below would add a dot, a dot, 26 characters of id and ".saving", giving 285.
  fs::path target = dir_ / std::string(250, 'n');
  ASSERT_TRUE(write_atomically(target, std::string_view("long")));
  EXPECT_EQ(read(target), "long");
  EXPECT_EQ(entries().size(), 1u);
}

// Each step failing in turn: the old file stays whole and no temporary file is left.
TEST_F(AtomicFileTest, FaultAtAnyStepKeepsTheOldFileWhole) {
  // One fault: break_it alters a fresh set of calls, and expected is the error the save must then
  // report.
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
         // The counter is shared because break_it has returned by the time write is called, when a
         // local variable would no longer exist.
         auto calls = std::make_shared<int>(0);
         c.write = [calls](int fd, const void* data, std::size_t size) -> ssize_t {
           // The first call really writes 3 of the 20 bytes and the second fails, so a partly
           // written temporary file exists when the error comes.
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
         // Closes the descriptor for real before reporting failure, so that the test itself leaks
         // none.
         c.close = [](int fd) {
           ::close(fd);
           errno = EIO;
           return -1;
         };
       },
       std::make_error_code(std::errc::io_error)},
      {"rename",
       [](FileCalls& c) {
         // By this step the new text is completely written; the old file must survive and the
         // finished temporary must still be removed.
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
    // Target and calls are set up again in each round, so faults do not add up and no case depends
    // on the one before.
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

// Interruption and short writes together: the save must repeat a call that gave EINTR and go on
// from the bytes already taken.
TEST_F(AtomicFileTest, InterruptedCallsAreRetried) {
  FileCalls calls = FileCalls::system();
  auto writes = std::make_shared<int>(0);
  calls.write = [writes](int fd, const void* data, std::size_t size) -> ssize_t {
    // Every other call is interrupted and the rest take at most 2 bytes. "hello" thus needs six
    // calls: the first, third and fifth fail, and the others write 2, 2 and 1 bytes.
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
  // One interrupted call and one that succeeds; giving up after the first would leave 1.
  EXPECT_EQ(*syncs, 2);
}

// Under a file-size limit, the write past it fails and is reported instead of ending the
// process. The limit and the signal's disposition are the whole process's, so a child takes
// them on.
TEST_F(AtomicFileTest, FileSizeLimitFailsTheSaveAndKeepsTheOldFile) {
  const fs::path target = dir_ / "book.quenna";
  put(target, "the old text");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path. Returning from the test would run TearDown in
  // the child and delete the directory the parent still examines.
  if (child == 0) {
    // By default SIGXFSZ ends the process; once it is ignored, a write past the limit fails with
    // EFBIG instead.
    ignore_file_size_signal();
    const rlimit limit{4096, RLIM_INFINITY};
    // Exit code 3 means that the limit could not be set, so the save was not tried. The limit is
    // 4096 bytes and the save writes 65536.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    const auto written = write_atomically(target, std::string(1 << 16, 'x'));
    if (written) ::_exit(1);
    ::_exit(written.error() == std::errc::file_too_large ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  // 1: the save said it succeeded; 2: another error than the file being too large.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(target), "the old text");
  EXPECT_EQ(entries(), std::vector<std::string>{"book.quenna"});
}

// A save removes what earlier saves of the same file left when they were cut short, and
// nothing else: not another file's temporaries, not one changed since this process started
// (another save may be writing it), not names that only look alike.
TEST_F(AtomicFileTest, SaveRemovesOnlyItsOwnStaleTemporaries) {
  const std::string id = Ulid::from_parts(1700000000000, 0x1234, 0x0123456789abcdef).to_string();
  const std::string id2 = Ulid::from_parts(1700000000001, 0x4321, 0xfedcba9876543210).to_string();
  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // old asks for a modification time before this process started; removed is what the next
  // successful save is expected to do with the file.
  struct Planted {
    std::string name;
    bool old;
    bool removed;
  };
  // To be removed, a file must be named by a dot, the target's full name, a dot, a whole
  // upper-case id and ".saving", and must also be old. The third entry has the right form but was
  // just written, so it stays: its low id does not count as age. The others differ in one part of
  // the name, such as an id one character short or a name that belongs to book.quenna.json.
  const std::vector<Planted> planted = {
      {".book.quenna." + id + ".saving", true, true},
      {".book.quenna." + id2 + ".saving", true, true},
      {".book.quenna." + Ulid::from_parts(1, 2, 3).to_string() + ".saving", false, false},
      {".other.quenna." + id + ".saving", true, false},
      {".book.quenna.json." + id + ".saving", true, false},
      {".book." + id + ".saving", true, false},
      {".ook.quenna." + id + ".saving", true, false},
      {"book.quenna." + id + ".saving", true, false},
      {".book.quenna." + id + ".saving.kept", true, false},
      {".book.quenna." + id + ".savinG", true, false},
      {".book.quenna." + id.substr(1) + ".saving", true, false},
      {".book.quenna." + lower + ".saving", true, false},
      {".book.quenna.x" + id + ".saving", true, false},
  };
  // A day before this process started.
  const timespec long_ago[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
  for (const Planted& p : planted) {
    put(dir_ / p.name, "a save cut short");
    if (p.old) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / p.name).c_str(), long_ago, 0), 0) << p.name;
    }
  }
  // A folder by a temporary file's name is no file a save left.
  const std::string folder = ".book.quenna." + Ulid::from_parts(7, 8, 9).to_string() + ".saving";
  fs::create_directory(dir_ / folder);
  // The folder has a matching name and an old time, so only its being a folder keeps it.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / folder).c_str(), long_ago, 0), 0);
  put(dir_ / "book.quenna", "the old text");

  ASSERT_TRUE(write_atomically(dir_ / "book.quenna", std::string_view("the new text")));
  EXPECT_EQ(read(dir_ / "book.quenna"), "the new text");
  for (const Planted& p : planted) {
    EXPECT_EQ(fs::exists(dir_ / p.name), !p.removed) << p.name;
    if (!p.removed) {
      // Files that stay must also keep their content, not merely their name.
      EXPECT_EQ(read(dir_ / p.name), "a save cut short") << p.name;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_ / folder));

  // A failed save removes nothing of the others'.
  put(dir_ / planted[0].name, "a save cut short");
  // The save above removed this file, so it is planted again and made old: it would be removed if
  // the coming save succeeded.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / planted[0].name).c_str(), long_ago, 0), 0);
  FileCalls calls = FileCalls::system();
  // Failing at the rename shows that leftovers are not cleared before the new file is in place.
  calls.rename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  ASSERT_FALSE(write_atomically(dir_ / "book.quenna", std::string_view("lost"), calls));
  EXPECT_TRUE(fs::exists(dir_ / planted[0].name));
  EXPECT_EQ(read(dir_ / "book.quenna"), "the new text");
}

// Through a symbolic link, the leftovers beside the file really written are the ones removed.
TEST_F(AtomicFileTest, StaleTemporariesAreThoseOfTheFileTheLinkLeadsTo) {
  fs::create_directory(dir_ / "real");
  put(dir_ / "real" / "book.quenna", "old");
  fs::create_symlink("real/book.quenna", dir_ / "book.quenna");
  const std::string stale =
      ".book.quenna." + Ulid::from_parts(1700000000000, 1, 2).to_string() + ".saving";
  const timespec long_ago[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
  // The same stale name is put beside the real file and beside the link. Both would match by name
  // and age, so only the folder decides which one goes.
  for (const fs::path& at : {dir_ / "real" / stale, dir_ / stale}) {
    put(at, "cut short");
    ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), long_ago, 0), 0);
  }
  ASSERT_TRUE(write_atomically(dir_ / "book.quenna", std::string_view("new")));
  EXPECT_FALSE(fs::exists(dir_ / "real" / stale));
  EXPECT_TRUE(fs::exists(dir_ / stale));
}

}  // namespace
}  // namespace quenna
