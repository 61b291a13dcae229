#pragma once

// The one way the program writes a file: readers of the target see either the old bytes
// or the new ones, never a mix, and a crash leaves no half-written target.
//
// The bytes go to a fresh temporary file beside the target, named "." + the target's file
// name + "." + a random ULID + ".saving", created exclusively and never through a symbolic
// link (O_CREAT|O_EXCL|O_NOFOLLOW). It is written whole, flushed to stable storage, closed
// and renamed onto the target; then the folder itself is flushed so that the rename lasts.
// On any failure the temporary file is removed and the target is left as it was.
//
// A save killed between creating its temporary file and renaming it leaves that file behind.
// The next successful write of the same target removes such leftovers: files of exactly that
// name pattern, for that target only, last changed before this process started (so never a
// temporary file another running save may still be writing).
//
// A target that is a symbolic link keeps its link: the file the link leads to is the one
// replaced. A target that already exists keeps its permission bits; a new one gets 0666
// less the process's file-creation mask.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

namespace quenna {

// The system calls an atomic write makes. Tests replace one of them to make that step fail;
// each has the signature and errno behaviour of the POSIX call it stands for.
struct FileCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;

  // The real system calls.
  static const FileCalls& system();
};

// The error of a write that stopped making progress (write(2) answered 0).
std::error_code short_write_error();

// Makes a write past the process's file-size limit (RLIMIT_FSIZE) fail with EFBIG, which a
// save reports, rather than raise SIGXFSZ, whose default action ends the process and leaves
// the temporary file behind. The signal's disposition is process-wide: call it once, at
// start-up.
void ignore_file_size_signal();

// Writes `bytes` to `target` atomically (see above); gives the first system error on failure.
std::expected<void, std::error_code> write_atomically(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes);
std::expected<void, std::error_code> write_atomically(const std::filesystem::path& target,
                                                      std::string_view bytes);
// The same through the given calls.
std::expected<void, std::error_code> write_atomically(const std::filesystem::path& target,
                                                      std::string_view bytes,
                                                      const FileCalls& calls);

}  // namespace quenna
