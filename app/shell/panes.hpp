#pragma once

// The panes a window holds beside its page, as the shell drives them: the outline, the
// comments pane, the find bar, the Export All pane and the history pane. Each keeps the state
// and answers the operations the shell relies on; what they draw and how they work inside is
// their own business, kept small here: the shell makes them, hands them pages and documents,
// hears their events and moves the keyboard between them.
//
// Entities of the UI toolkit; everything runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/export_pane.hpp"
#include "app/find_bar.hpp"
#include "app/history_pane.hpp"
#include "app/history_map/model.hpp"
#include "app/outline.hpp"
#include "app/outline/rows.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration/version.hpp"
#include "core/datetime.hpp"
#include "core/document.hpp"
#include "core/history/tree.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/focus.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/tree_list.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

