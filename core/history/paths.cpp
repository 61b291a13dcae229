/*
 * Gives a path its name, making every check before the first write so that a refusal leaves the
 * history as it was.
 */
#include "core/history/paths.hpp"

#include <algorithm>
#include <string>

#include "core/clock.hpp"
#include "core/collaboration/entered.hpp"

namespace quenna::history::paths {

HistoryResult<void> name_path_by_id(History& history, const PathId& id, std::string_view name) {
  // A name no file can carry would make the saved history unreadable.
  if (auto text = collaboration::check_text(name, "path's name"); !text) {
    return std::unexpected(HistoryError::Collaboration{std::move(text.error())});
  }
  // Runs before the id is looked up, so an unknown id with a name already in use gives
  // `PathNameTaken`, not `PathIdNotFound`.
  for (const checkpoint::Path& path : history.paths) {
    if (path.id != id && path.name && *path.name == name) {
      return std::unexpected(HistoryError::PathNameTaken{std::string(name)});
    }
  }
  const auto path = std::find_if(history.paths.begin(), history.paths.end(),
                                 [&](const checkpoint::Path& p) { return p.id == id; });
  if (path == history.paths.end()) return std::unexpected(HistoryError::PathIdNotFound{id});
  path->name = std::string(name);
  // Renewed even when the path is given the name it already has.
  path->named_at = clock::now();
  return {};
}

}  // namespace quenna::history::paths
