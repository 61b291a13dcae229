#pragma once

// `Undo`: the engine's undo manager over a `Peer`'s engine document, carrying the writer's caret
// through undo and redo. Before a group begins the editing layer hands over the caret (`hold`);
// every item the manager records stores it as a stable cursor, which the engine moves along
// with later edits, local or imported; when the item is undone or redone the cursor comes back
// and `take` turns it into a caret of the plain model.
//
// Item data (`UndoItemMeta`): with a caret held, one `CursorWithPos` (the held cursor with its
// own recorded position and side) and the boolean value NOT bias; without one, null and no
// cursors. Only the first cursor of a popped item is read.
//
// Lock ("carried caret"): guards the `Carried` shared with the manager's callbacks. Those run
// inside the engine's commit and undo paths, so it is held only while copying a caret in or
// out, and nothing is committed or asked of the manager under it. Runs on the UI thread.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "core/collaboration.hpp"
#include "core/collaboration/text.hpp"
#include "core/cursor.hpp"
#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/sync.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl/undo.hpp"

namespace quenna::collaboration::undo {

// The caret state the manager's two callbacks share with `Undo`.
struct Carried {
  // The caret stored with every item recorded until the next `hold`; `bias` set when it
  // belongs to the character after it.
  struct Held {
    std::optional<zorl_internal::cursor::Cursor> cursor;
    bool bias = false;
  };
  // The caret the last undo or redo gave back: its text container and offset (Unicode scalar
  // values), until taken.
  struct Popped {
    zorl_common::ContainerID container;
    std::size_t offset = 0;
    bool bias = false;
  };
  Held held;
  std::optional<Popped> popped;
};

// The caret to place after an undo or redo: none when no live run holds it any more.
struct Restored {
  std::optional<cursor::Cursor> cursor;
  bool bias = false;
  friend bool operator==(const Restored&, const Restored&) = default;
};

class Undo {
 public:
  // A manager of `doc` with unbounded undo steps, empty stacks, no held or popped caret.
  explicit Undo(std::shared_ptr<EngineDoc> doc);
  Undo(Undo&&) noexcept = default;
  Undo& operator=(Undo&&) noexcept = default;

  // The caret stored with the next items: `anchor`'s engine cursor (its run's ULID is not
  // kept: the cursor names the text container) or none, with `bias`.
  void hold(const std::optional<text::TextAnchor>& anchor, bool bias);
  // After an undo or redo: nothing when `performed` is clear, else the caret to place (see
  // `Restored`), clamped to its run's length. Always empties the popped caret.
  std::optional<Restored> take(const Peer& peer, bool performed);
  // The same for the manager's answer to an undo or redo. A step that failed counts as not
  // performed: the caret stays where the writer had it, and a caret the failed step may have
  // handed back is dropped rather than left for the next step's `take`.
  std::optional<Restored> take(const Peer& peer,
                               const std::expected<bool, zorl_common::ZorlError>& step);

  // The engine's manager: undo, redo and grouping are asked of it directly.
  zorl::UndoManager& manager() { return *manager_; }

  // Set and cleared by the editing layer while a group of the manager is open.
  bool group_open = false;

 private:
  std::unique_ptr<zorl::UndoManager> manager_;
  // Lock "carried caret", see the top of this file.
  std::shared_ptr<zorl_common::sync::Mutex<Carried>> carried_;
};

}  // namespace quenna::collaboration::undo
