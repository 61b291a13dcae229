/*
 * Takes a copy of the settings file before a scenario and restores it afterwards. A present file
 * is kept as its bytes and an absent one as an empty optional, and that difference decides whether
 * restoring writes or removes.
 */
#include "app/tour/settings_guard.hpp"

#include <algorithm>
#include <system_error>

#include "app/settings.hpp"
#include "app/small_file.hpp"
#include "app/tour/files.hpp"
#include "core/atomic_file.hpp"

namespace quenna_app::tour::settings_guard {

namespace fs = std::filesystem;

// Compares whole path elements, so "/a/bc" is not inside "/a/b", while "/a/b" counts as inside
// itself.
bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  fs::path f = folder.lexically_normal();
  // "a/b/" normalises with an empty last element, which no file path has.
  if (!f.empty() && f.filename().empty()) f = f.parent_path();
  // An empty folder would otherwise match every path, having no element to differ.
  if (f.empty()) return false;
  const auto [mismatch, rest] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return mismatch == f.end();
}

std::optional<Kept> keep(ui::App& app) {
  const std::optional<fs::path> path = settings::file_path(app);
  if (!path) return std::nullopt;
  const files::Place* place = app.try_global<files::Place>();
  if (place != nullptr && inside(*path, place->folder)) return std::nullopt;
  small_file::Contents contents = small_file::read(*path);
  switch (contents.kind) {
    case small_file::Contents::Kind::Text:
      return Kept{*path, std::move(contents.bytes)};
    case small_file::Contents::Kind::Missing:
      return Kept{*path, std::nullopt};
    default:
      return std::nullopt;
  }
}

void put_back(const Kept& kept) {
  const small_file::Contents now = small_file::read(kept.path);
  // Absent bytes mean there was no file; an empty file has bytes of length 0 and is written back.
  if (!kept.bytes) {
    std::error_code ignored;
    // Only the regular file a settings write makes is removed.
    if (now.kind == small_file::Contents::Kind::Text) fs::remove(kept.path, ignored);
    return;
  }
  if (now.kind == small_file::Contents::Kind::Text && now.bytes == *kept.bytes) return;
  (void)quenna::write_atomically(kept.path, *kept.bytes);
}

}  // namespace quenna_app::tour::settings_guard
