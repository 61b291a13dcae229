#pragma once

// What a row of the outline offers in its context menu, and the ranges of the page's rendered
// text that forking or deleting a row covers. The outline runs the commands
// (`Outline::run`, in app/outline/commands.cpp, beside the pane's key actions).
//
// Offsets are characters of the rendered text of a render map, markers counting as their
// width.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/outline/rows.hpp"
#include "core/cursor.hpp"
#include "core/ulid.hpp"

namespace quenna_app::outline::commands {

// One command of a row's menu.
struct RowCommand {
  // Shows the take on the page.
  struct Select {
    quenna::Ulid choice;
    quenna::Ulid take;
    friend bool operator==(const Select&, const Select&) = default;
  };
  // Adds a take to the choice point, a copy of the shown one.
  struct AddTake {
    quenna::Ulid choice;
    friend bool operator==(const AddTake&, const AddTake&) = default;
  };
  // Names the choice point, or labels one of its takes, in place.
  struct Name {
    std::optional<quenna::Ulid> take;
    quenna::Ulid choice;
    friend bool operator==(const Name&, const Name&) = default;
  };
  // Removes the choice point's name, or the take's label.
  struct RemoveName {
    std::optional<quenna::Ulid> take;
    quenna::Ulid choice;
    friend bool operator==(const RemoveName&, const RemoveName&) = default;
  };
  struct DeleteTake {
    quenna::Ulid choice;
    quenna::Ulid take;
    friend bool operator==(const DeleteTake&, const DeleteTake&) = default;
  };
  // Forks the row's text into a new choice point.
  struct Fork {
    bool heading = false;
    quenna::Ulid node;
    friend bool operator==(const Fork&, const Fork&) = default;
  };
  // Deletes a heading's text with everything under it.
  struct DeleteSection {
    quenna::Ulid node;
    friend bool operator==(const DeleteSection&, const DeleteSection&) = default;
  };
  struct DeleteParagraph {
    quenna::Ulid node;
    friend bool operator==(const DeleteParagraph&, const DeleteParagraph&) = default;
  };
  // Goes to the node: the caret on the page, or the reading scrolled there.
  struct MoveCursor {
    quenna::Ulid node;
    friend bool operator==(const MoveCursor&, const MoveCursor&) = default;
  };

  std::variant<Select, AddTake, Name, RemoveName, DeleteTake, Fork, DeleteSection, DeleteParagraph,
               MoveCursor>
      value;

  // What the menu shows: "Select", "Add Take", "Name Takes…"/"Name Take…", "Remove Name",
  // "Delete Take", "Fork Heading"/"Fork Paragraph", "Delete Section", "Delete Paragraph",
  // "Move Cursor".
  std::string label() const;

  friend bool operator==(const RowCommand&, const RowCommand&) = default;
};

// The commands `row` offers, in menu order.
std::vector<RowCommand> row_commands(const rows::Row& row);

// Whether the row shows any text: its words when named, else its name.
bool shows_text(const rows::Row& row);

// A half-open range of the rendered text.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// Where a node starts in `map`: its text span, else its choice point entry; none when neither.
std::optional<std::size_t> start_of_node(const quenna::cursor::RenderMap& map,
                                         const quenna::Ulid& node);
// Where a marker starts in `map`; none when it is not rendered.
std::optional<std::size_t> start_of_marker(const quenna::cursor::RenderMap& map,
                                           const quenna::Ulid& marker);

// The ranges of the row at `index` of `all`: what Fork, Delete Paragraph and Delete Section
// cover. None when the row's node (fork) or its marker (the deletions) is not in the map.
std::optional<Range> fork_range(std::span<const rows::Row> all, std::size_t index,
                                const quenna::cursor::RenderMap& map);
std::optional<Range> paragraph_range(std::span<const rows::Row> all, std::size_t index,
                                     const quenna::cursor::RenderMap& map);
std::optional<Range> section_range(std::span<const rows::Row> all, std::size_t index,
                                   const quenna::cursor::RenderMap& map);

}  // namespace quenna_app::outline::commands
