#pragma once

// The generated book as a Markdown file in a benchmark's own temporary folder, shared by the
// benchmarks that open and save it as a window does.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/bench/book.hpp"
#include "core/markdown.hpp"

namespace quenna::bench {

// A folder of its own under the system's temporary folder, removed at exit.
inline const std::filesystem::path& bench_folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      path = std::filesystem::temp_directory_path() /
             ("quenna-book-bench-" + std::to_string(::getpid()));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder held;
  return held.path;
}

// The generated book as Markdown, written to a file as the writer would have it.
inline const std::filesystem::path& markdown_book() {
  static const std::filesystem::path path = [] {
    const Book book = make_book();
    auto text =
        markdown::range_to_markdown(book.root, book.configuration, 0, static_cast<std::size_t>(-1));
    std::filesystem::path out = bench_folder() / "book.md";
    if (text) (void)write_atomically(out, std::string_view(*text));
    return out;
  }();
  return path;
}

}  // namespace quenna::bench
