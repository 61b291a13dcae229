#pragma once

// Naming the paths (branches) of a history.

#include <string_view>

#include "core/checkpoint.hpp"
#include "core/history.hpp"

namespace quenna::history::paths {

// Names the path `id` and stamps `named_at` with the clock's time. Names compare by bytes,
// so names differing only in case are different, and the empty text is a name like any
// other. `PathNameTaken` when another path has the name already (renaming a path to its own
// name is no conflict); `PathIdNotFound` for an unknown id; `Collaboration` for a name that is
// not UTF-8. Each changes nothing.
HistoryResult<void> name_path_by_id(History& history, const PathId& id, std::string_view name);

}  // namespace quenna::history::paths
