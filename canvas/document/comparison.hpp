#pragma once

// A take compared beside the page: the whole document as it reads with that take shown.

#include <absl/container/flat_hash_map.h>

#include <memory>

#include "canvas/spans.hpp"
#include "core/cursor.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_canvas::document::comparison {

struct Comparison {
  // The session's document with `alt` showing `take` (whether or not `take` is one of its
  // takes): its configuration, rendered text and render map.
  static Comparison read(const DocumentView& view, const quenna::Ulid& alt,
                         const quenna::Ulid& take);

  // The document's configuration with `alt` mapped to `take`.
  absl::flat_hash_map<quenna::Ulid, quenna::Ulid> configuration;
  quenna::Ulid alt;
  quenna::Ulid take;
  // The whole document under `configuration`, untrimmed, and its render map.
  std::shared_ptr<const spans::Rendered> rendered;
  std::shared_ptr<const quenna::cursor::RenderMap> map;
};

}  // namespace quenna_canvas::document::comparison
