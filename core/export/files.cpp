/*
 * Turns a name taken from a document into a path under a folder that is still free. Both searches
 * clean the name once, then try numbered candidates, one by lookup alone and the other by making
 * the folder, so only the latter claims what it returns.
 */
#include "core/export/files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace quenna::export_::files {

namespace {

// Candidate `number` (1 is the bare name).
std::filesystem::path candidate(const std::filesystem::path& folder, const std::string& name,
                                std::uint64_t number) {
  return folder / (number == 1 ? name : fmt::format("{} {}", name, number));
}

}  // namespace

std::string safe_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == '\0') c = '-';
  }
  // Tested after the replacement above, so "/" is already "-" here, while ".." becomes "-..".
  if (out.empty() || out == "." || out == "..") out.insert(0, 1, '-');
  return out;
}

std::filesystem::path free_folder(const std::filesystem::path& folder, std::string_view name) {
  const std::string safe = safe_name(name);
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path path = candidate(folder, safe, n);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return path;
  }
}

std::expected<std::filesystem::path, std::error_code> create_folder(
    const std::filesystem::path& folder, std::string_view name) {
  const std::string safe = safe_name(name);
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path path = candidate(folder, safe, n);
    // One call both tests and takes the name, leaving no gap for another process.
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

}  // namespace quenna::export_::files
