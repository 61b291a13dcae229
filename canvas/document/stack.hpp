#pragma once

// The takes of one choice point stacked beside the page, one row per take.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/spans.hpp"
#include "canvas/spans/retake.hpp"
#include "core/cursor.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_canvas::document::stack {

// One take of the stack: the whole document as it reads with this take shown.
struct StackRow {
  // The document's configuration when the row was read, this row's choice point mapped to
  // this row's take.
  absl::flat_hash_map<quenna::Ulid, quenna::Ulid> configuration;
  // The row's take; it also names the row.
  quenna::Ulid take;
  // The choice point's extent in the row's flat text, in characters; both 0 when the row's
  // render map has no entry for it.
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::shared_ptr<const std::string>> label;
  // The document under `configuration`, keeping only the blocks inside the take's extent.
  std::shared_ptr<const spans::Rendered> rendered;
  // The whole document under `configuration`, so offsets are those of the whole text; made
  // when first read.
  spans::retake::LazyMap map;
  // The row's take is the one the page shows.
  bool shown = false;
};

struct Stack {
  // The stack of choice point `alt` in the session's document; none when `alt` names no choice
  // point.
  static std::optional<Stack> read(const DocumentView& view, const quenna::Ulid& alt);

  quenna::Ulid alt;
  std::vector<StackRow> rows;  // in the order of the choice point's takes
};

}  // namespace quenna_canvas::document::stack
