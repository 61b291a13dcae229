#pragma once

// What the history pane's context menu and naming field are made of: the menu's rows for a
// place, the open menu and the open naming field, and the pane's event to the window shell for
// what changes the history (continuing, naming, adding checkpoints). The pane's handlers of these
// live on `HistoryPane` (app/history_pane/commands.cpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/history_map/model.hpp"
#include "core/checkpoint.hpp"
#include "core/ulid.hpp"
#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/menu.hpp"

namespace quenna_app::history_pane {

// A place on the history map, as a menu or a command acts on it.
using At = quenna_app::history_map::model::At;

// The pane's event to the window shell: what the writer asked of the history.
struct Command {
  struct ContinueFrom {
    At at;
  };
  struct NameCheckpoint {
    std::optional<std::string> name;  // none removes the name
    quenna::checkpoint::StepId step;
  };
  struct AddCheckpoint {
    At at;
    std::optional<std::string> name;
  };
  struct NamePath {
    std::string name;
    quenna::Ulid path;
  };
  std::variant<ContinueFrom, NameCheckpoint, AddCheckpoint, NamePath> value;
};

// One row of the context menu: a labelled row dispatching its action, or a separator (no
// label, no action).
struct Entry {
  std::optional<std::string> label;
  std::shared_ptr<const ui::Action> action;
};

// The rows of the context menu at a place, in order.
std::vector<Entry> menu_entries(const At& at);
// Their labels, separators left out.
std::vector<std::string> menu_words(const At& at);

// The open context menu: the place it was opened on and the popup's rows.
struct Menu {
  At at;
  ui::kit::PopupMenu popup;
  // Tells this menu from one opened after it, whose dismissal must not close it.
  std::uint64_t serial = 0;
};

// What a naming field names.
struct Names {
  struct Checkpoint {
    quenna::checkpoint::StepId step;
  };
  struct NewCheckpoint {
    std::unique_ptr<At> at;
  };
  struct Path {
    quenna::checkpoint::PathId path;
  };
  std::variant<Checkpoint, NewCheckpoint, Path> target;
};

// The open naming field.
struct Naming {
  Names names;
  ui::Entity<ui::kit::InputState> input;
  // The pane's subscription to the field's events; ends with the naming.
  ui::Subscription subscription;
  // Where the field is shown: the place's point, and whether it lies on the trunk.
  float x = 0;
  float y = 0;
  bool trunk = false;
};

// How far from its place a menu or a naming field is shown: above on the trunk, else below.
inline constexpr float kOverlayGap = 14;

}  // namespace quenna_app::history_pane
