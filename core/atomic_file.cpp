#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/ulid.hpp"

namespace quenna {
namespace {

namespace fs = std::filesystem;

// Symbolic links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinks = 40;
// File names are at most 255 bytes; the temporary name adds 35 to the target's.
constexpr std::size_t kMaxTempStem = 200;
constexpr std::string_view kTempSuffix = ".saving";
constexpr std::size_t kUlidLength = 26;

// A little before this process started (its libraries were set up then). A temporary file
// last changed before then belongs to no save of this process, and no save still running
// elsewhere has left it untouched since. The margin covers the file system's coarser clock:
// a file written just after start can carry a time stamp a few milliseconds before it.
constexpr time_t kStartMarginSeconds = 10;
const timespec kProcessStart = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= kStartMarginSeconds;
  return now;
}();

class AtomicFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "atomic_file"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Where the bytes really go: the target itself, or the file at the end of its chain of
// symbolic links. `mode` is the permission bits of the file found there, if there is one.
struct Resolved {
  fs::path path;
  std::optional<mode_t> mode;
};

std::expected<Resolved, std::error_code> resolve(const fs::path& target) {
  fs::path path = target;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return Resolved{path, std::nullopt};
      return std::unexpected(last_error());
    }
    if (!S_ISLNK(st.st_mode)) return Resolved{path, st.st_mode & 07777};
    std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return std::unexpected(last_error());
    link.resize(static_cast<std::size_t>(length));
    fs::path next(link);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(std::error_code(ELOOP, std::generic_category()));
}

fs::path temporary_path(const fs::path& file) {
  std::string stem = file.filename().string();
  if (stem.size() > kMaxTempStem) stem.resize(kMaxTempStem);
  std::string name = "." + stem + "." + clock::random_ulid().to_string() + ".saving";
  return file.has_parent_path() ? file.parent_path() / name : fs::path(name);
}

// Whether `name` is a temporary file name `temporary_path` gives for a target named `stem`:
// "." + stem + "." + an upper-case ULID + ".saving", nothing more and nothing less.
bool is_temporary_of(std::string_view name, std::string_view stem) {
  if (name.size() != 1 + stem.size() + 1 + kUlidLength + kTempSuffix.size()) return false;
  if (name[0] != '.' || name.substr(1, stem.size()) != stem || name[1 + stem.size()] != '.') {
    return false;
  }
  if (!name.ends_with(kTempSuffix)) return false;
  const std::string_view id = name.substr(2 + stem.size(), kUlidLength);
  const std::optional<Ulid> parsed = Ulid::parse(id);
  return parsed && parsed->to_string() == id;
}

bool before_process_start(const timespec& at) {
  if (at.tv_sec != kProcessStart.tv_sec) return at.tv_sec < kProcessStart.tv_sec;
  return at.tv_nsec < kProcessStart.tv_nsec;
}

// Removes the temporary files of earlier saves of `file` that were cut short (killed, or
// the machine stopped) and so never renamed. A target whose name was cut to make its
// temporary name shares that name with others: its leftovers cannot be told apart and stay.
// Whatever cannot be read or removed stays too: the save itself has succeeded.
void remove_stale_temporaries(const fs::path& file) {
  const std::string stem = file.filename().string();
  if (stem.empty() || stem.size() > kMaxTempStem) return;
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (!is_temporary_of(path.filename().native(), stem)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (before_process_start(st.st_mtim)) ::unlink(path.c_str());
  }
}

template <class F>
int retry_interrupted(F&& call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result;
}

std::expected<void, std::error_code> write_all(const FileCalls& calls, int fd,
                                               std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = calls.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(short_write_error());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the rename itself durable. Some file systems refuse to flush a folder; the new
// bytes are in place by then, so such a refusal is not a failure of the write.
void flush_folder(const fs::path& file) {
  fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  retry_interrupted([&] { return ::fsync(fd); });
  ::close(fd);
}

// Writes, flushes, closes and renames the open temporary file; closes it whatever happens.
std::expected<void, std::error_code> finish(const FileCalls& calls, int fd, const fs::path& temp,
                                            const Resolved& resolved, std::string_view bytes) {
  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    if (fd >= 0) calls.close(fd);
    return std::unexpected(error);
  };
  // A file the user made private stays private, whatever the creation mask says.
  if (resolved.mode && ::fchmod(fd, *resolved.mode) != 0) return fail(last_error());
  if (auto written = write_all(calls, fd, bytes); !written) return fail(written.error());
  if (retry_interrupted([&] { return calls.fsync(fd); }) != 0) return fail(last_error());
  int closing = fd;
  fd = -1;
  if (calls.close(closing) != 0) return fail(last_error());
  if (calls.rename(temp.c_str(), resolved.path.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace

const FileCalls& FileCalls::system() {
  static const FileCalls calls{
      [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](int fd) { return ::close(fd); },
      [](const char* from, const char* to) { return ::rename(from, to); },
  };
  return calls;
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

std::error_code short_write_error() {
  static const AtomicFileCategory category;
  return std::error_code(1, category);
}

std::expected<void, std::error_code> write_atomically(const fs::path& target,
                                                      std::string_view bytes,
                                                      const FileCalls& calls) {
  auto resolved = resolve(target);
  if (!resolved) return std::unexpected(resolved.error());
  fs::path temp = temporary_path(resolved->path);
  int fd = calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  auto finished = finish(calls, fd, temp, *resolved, bytes);
  if (!finished) {
    ::unlink(temp.c_str());
    return finished;
  }
  flush_folder(resolved->path);
  remove_stale_temporaries(resolved->path);
  return {};
}

std::expected<void, std::error_code> write_atomically(const fs::path& target,
                                                      std::string_view bytes) {
  return write_atomically(target, bytes, FileCalls::system());
}

std::expected<void, std::error_code> write_atomically(const fs::path& target,
                                                      std::span<const std::uint8_t> bytes) {
  return write_atomically(
      target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      FileCalls::system());
}

}  // namespace quenna
