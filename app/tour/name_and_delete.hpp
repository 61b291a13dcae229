#pragma once

// Two steps of the scripted run that edit the document through the outline pane's own
// operations and undo what they did:
// - `name_and_delete` names a choice point and one of its takes (the first take not in use),
//   adds a take to that choice point, deletes the named take, then undoes four times;
// - `delete_a_paragraph` deletes the first paragraph with a block either side through its
//   row's "Delete Paragraph", reports which block now follows the one before it, then undoes
//   once.
// Below them are the pure choices they are made of.
//
// Lines use the seven-character label column ("drive: name   "). Chars are Unicode scalar
// values of the page's shown text. Runs on the UI thread inside the drive task.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/outline.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::name_and_delete {

using outline::rows::Row;

// A paragraph with a block either side of it, by their labels.
struct Neighboured {
  quenna::Ulid paragraph;
  std::string label;
  std::string before;
  std::string after;
  friend bool operator==(const Neighboured&, const Neighboured&) = default;
};

// ---- pure choices ----

// The first take row not in use, as (its choice point, the take); none when there is none.
std::optional<std::pair<quenna::Ulid, quenna::Ulid>> spare_take(std::span<const Row> rows);
// How many take rows `choice` has.
std::size_t takes_of(std::span<const Row> rows, const quenna::Ulid& choice);
// The heading and paragraph rows, in order.
std::vector<const Row*> blocks(std::span<const Row> rows);
// The first paragraph that is neither the first nor the last block, with the labels of the
// blocks either side; none when there is none.
std::optional<Neighboured> with_neighbours(std::span<const Row> rows);
// The label of the block right after the first block labelled exactly `label`; none when no
// block has that label or it is the last.
std::optional<std::string> block_after(std::span<const Row> rows, std::string_view label);

// ---- the scenarios ----

ui::Task<void> name_and_delete(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                               ui::WindowHandle window, ui::AsyncApp async);
ui::Task<void> delete_a_paragraph(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                  ui::WindowHandle window, ui::AsyncApp async);

}  // namespace quenna_app::tour::name_and_delete
