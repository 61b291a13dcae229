#pragma once

// Reading the small files kept beside the documents (settings.json, view-state.json) so that
// an odd file never holds the program: only a regular file is read (a symbolic link counts as
// what it leads to), it is opened without waiting (a named pipe with no writer would
// otherwise block the opening thread until one comes), its type is checked on the open file
// before any byte is read, and reading stops past a size cap (a link to /dev/zero would
// otherwise read until memory runs out).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quenna_app::small_file {

// The largest file read: 16 MiB, far more than any of these files holds.
inline constexpr std::size_t kMaxSize = std::size_t{16} << 20;
// The cap as people read it, for sentences.
inline constexpr std::string_view kMaxSizeText = "16 MiB";

struct Contents {
  enum class Kind {
    Text,        // `bytes` holds the whole file
    Missing,     // nothing at the path (ENOENT)
    NotRegular,  // a named pipe, a device or a socket (or a link to one): nothing was read
    TooLarge,    // a regular file longer than the cap: nothing is kept
    Failed,      // `error` tells why; a folder fails as EISDIR
  };
  Kind kind = Kind::Failed;
  std::string bytes;
  std::error_code error;
};

// The whole file at `path` when it is a regular file of at most `cap` bytes.
Contents read(const std::filesystem::path& path, std::size_t cap = kMaxSize);

}  // namespace quenna_app::small_file
