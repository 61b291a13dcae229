#pragma once

// Free names for exported folders. Candidates are `folder`/`name`, then `folder`/`name 2`,
// `name 3` and so on, the number after the whole name. A name made from document text
// cannot leave its folder: "/" and NUL become "-", and an empty, "." or ".." name gets a
// leading "-".

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quenna::export_::files {

// The first candidate that nothing on disk answers to (asking for its metadata fails).
// Creates nothing; another process may take the name before the caller uses it.
std::filesystem::path free_folder(const std::filesystem::path& folder, std::string_view name);

// Creates the first candidate that does not exist yet (one level, mode 0777 less the
// process's mask) and gives its path; a candidate that exists, as a file or a folder, moves
// on to the next. Any other failure (a missing parent, no permission) is returned at once.
std::expected<std::filesystem::path, std::error_code> create_folder(
    const std::filesystem::path& folder, std::string_view name);

// `name` as a single path component, by the rule above.
std::string safe_name(std::string_view name);

}  // namespace quenna::export_::files
