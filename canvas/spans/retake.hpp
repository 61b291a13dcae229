#pragma once

// The document as it reads when one choice point shows another take, made from the page's own
// reading: only the top-level part of the document holding the choice point (a child of the
// root) is rendered and mapped again for each take; what lies before it is the page's, and what
// lies after it is the page's moved by the difference in length. A stack of ten takes of a book
// then costs ten paragraphs, not ten books.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "canvas/spans.hpp"
#include "core/cursor.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::spans::retake {

using Configuration = absl::flat_hash_map<quenna::Ulid, quenna::Ulid>;

// A render map made when it is first read, then kept; copies share what was made. A row of a
// stack needs its map only once the keyboard enters it, and a book's map is thousands of runs.
class LazyMap {
 public:
  LazyMap() = default;
  // A map already made.
  LazyMap(std::shared_ptr<const quenna::cursor::RenderMap> made);  // NOLINT: a map is one
  // A map `make` makes at the first read; it must hold all it reads.
  explicit LazyMap(std::function<quenna::cursor::RenderMap()> make);

  // The map; null for a default one.
  const std::shared_ptr<const quenna::cursor::RenderMap>& get() const;
  const quenna::cursor::RenderMap& operator*() const { return *get(); }
  const quenna::cursor::RenderMap* operator->() const { return get().get(); }

 private:
  struct State {
    std::shared_ptr<const quenna::cursor::RenderMap> made;
    std::function<quenna::cursor::RenderMap()> make;
  };
  std::shared_ptr<State> state_;
};

// A document under one configuration: its rendering and its render map.
struct Reading {
  Rendered rendered;
  LazyMap map;
  // The map's choice points, known without making the map.
  quenna::cursor::Entries<quenna::cursor::RenderAlt> alts;
};

class Retake {
 public:
  // Choice point `alt` of `root`, whose reading under `configuration` is `page` and `page_map`.
  // None when the page cannot be reused (`root` is not a sequence, the page could not be
  // rendered, or the page disagrees with `root`): render the whole document then. `root` must
  // outlive the result and stay unchanged.
  static std::optional<Retake> prepare(const quenna::node::Node& root,
                                       const Configuration& configuration,
                                       std::shared_ptr<const Rendered> page,
                                       std::shared_ptr<const quenna::cursor::RenderMap> page_map,
                                       const quenna::Ulid& alt);

  // The document under `configuration`, which differs from the page's only in the take it
  // gives the choice point: the same as `render_with` and `RenderMap::build` over the whole.
  // The map's runs are spliced when it is first read.
  Reading with(const Configuration& configuration) const;

 private:
  Retake() = default;

  const quenna::node::Node* root_ = nullptr;
  std::shared_ptr<const Rendered> page_;
  std::shared_ptr<const quenna::cursor::RenderMap> page_map_;
  // The page does not show the choice point, so no take changes what it reads.
  bool unchanged_ = false;
  // The root's child holding the choice point.
  const quenna::node::Node* part_ = nullptr;
  // Where the part lies on the page: characters [start, start + length), bytes [bytes_start,
  // bytes_end).
  std::size_t start_ = 0;
  std::size_t length_ = 0;
  std::size_t bytes_start_ = 0;
  std::size_t bytes_end_ = 0;
  // The part's entries in the page map's runs, markers and choice points, and in the page's
  // variant spans: [first, past) each.
  std::size_t runs_first_ = 0, runs_past_ = 0;
  std::size_t markers_first_ = 0, markers_past_ = 0;
  std::size_t alts_first_ = 0, alts_past_ = 0;
  std::size_t spans_first_ = 0, spans_past_ = 0;
};

}  // namespace quenna_canvas::spans::retake
