#include "app/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quenna_app::small_file {
namespace {

std::error_code error_of(int number) { return std::error_code(number, std::generic_category()); }

Contents failed(int number) { return Contents{Contents::Kind::Failed, {}, error_of(number)}; }

// Closes the descriptor when the read ends, whichever way.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

Contents read(const std::filesystem::path& path, std::size_t cap) {
  // O_NONBLOCK: opening a named pipe for reading otherwise waits for a writer. O_NOCTTY: a
  // terminal at the path never becomes the process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Contents{Contents::Kind::Missing, {}, error_of(ENOENT)};
    return failed(errno);
  }
  const Descriptor held{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return Contents{Contents::Kind::NotRegular, {}, {}};

  // The size the file reports is only a hint (files of /proc report 0, a file may grow while
  // it is read): the cap is checked on the bytes actually read.
  Contents out{Contents::Kind::Text, {}, {}};
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    if (out.bytes.size() + static_cast<std::size_t>(n) > cap) {
      return Contents{Contents::Kind::TooLarge, {}, {}};
    }
    out.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace quenna_app::small_file
