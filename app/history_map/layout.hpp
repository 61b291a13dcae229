#pragma once

// The history map laid out for one frame of the graph element: the tracks with their places,
// the lines and spots to paint, the fork and merge joints, the time grid, the marker, where
// "now" lies and how wide the map scrolls. Everything is in the element's pixel space: x grows
// to the right, y downward, row 0 is the lowest track.
//
// Level units and screen x are worked out in doubles and only stored as floats: at `Hour` a
// moment lies some 10^8 px from the epoch, where a float is off by tens of pixels.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/history_map/labels.hpp"
#include "app/history_map/model.hpp"
#include "core/datetime.hpp"
#include "core/history/tree.hpp"

namespace quenna_app::history_map::layout {

using labels::Tick;
using model::Level;
using model::Place;
using model::PlaceIndex;
using model::Places;
using quenna::DateTime;
using quenna::checkpoint::StepId;
using quenna::history::tree::Source;

// What the map is laid out for: the element's size, the overview's zoom and the map x shown
// at the element's left edge. The width must not be negative.
struct View {
  float width = 0;
  float height = 0;
  float zoom = 1;
  float scroll = 0;
};

// Where the pane's marker is drawn.
struct Marker {
  std::size_t track = 0;
  std::size_t index = 0;  // the place's position on its track
  Place place;
  float x = 0;  // the place's x
  float y = 0;  // the track's y
  bool trunk = false;
};

namespace spot {
// A step with a checkpoint.
struct Checkpoint {
  StepId step;
  std::optional<std::string> name;
  DateTime at;
  bool merged = false;   // the step merged another path in
  bool current = false;  // the current step on the current path

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};
// A plain step.
struct Step {
  DateTime at;

  friend bool operator==(const Step&, const Step&) = default;
};
// A plain step that is the current step on the current path; not `live` while the map is
// fresh.
struct Current {
  DateTime at;
  bool live = true;

  friend bool operator==(const Current&, const Current&) = default;
};
}  // namespace spot

using SpotKind = std::variant<spot::Checkpoint, spot::Step, spot::Current>;

// One place of a line that lies near the screen.
struct Spot {
  SpotKind kind;
  unsigned row = 0;
  float x = 0;
  float y = 0;
  bool trunk = false;
};

// Where a path's name is written.
struct PathName {
  std::string text;
  float x = 0;
  float y = 0;
  bool centred = false;
};

// What the painter draws for one chain.
struct Line {
  std::vector<Spot> spots;
  std::optional<std::string> name;
  std::optional<PathName> label;
  unsigned row = 0;
  float y = 0;
  float x0 = 0;  // the visible span, clamped to the element's width
  float x1 = 0;
  bool merged = false;  // the path was merged into another
  bool trunk = false;
};

// A fork or merge connector between two lines.
struct Joint {
  float from_x = 0;
  float from_y = 0;
  float to_x = 0;
  float to_y = 0;
  float radius = 0;
  float rest = 0;
  bool merge = false;  // false for a fork
  bool spare = false;  // kept for the record's shape; always false here
};

struct Point {
  float x = 0;
  float y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// The laid-out map. A value-initialised `Map` is the empty map.
struct Map {
  std::optional<Marker> marker;
  std::vector<Line> lines;  // one per chain, in chain order
  std::vector<Joint> joints;
  std::vector<Tick> ticks;
  std::optional<std::string> pinned;  // the coarse heading pinned at the left edge
  std::optional<float> now_x;         // screen x of now, also off screen; none in the overview
  // One per chain, in chain order; shared with the pane's handlers.
  std::shared_ptr<const std::vector<Places>> tracks = std::make_shared<std::vector<Places>>();
  unsigned culled = 0;           // places left out of `lines`, lying far off screen
  std::optional<Point> elision;  // where the map shows that earlier steps are left out
  std::optional<Point> start;    // where the trunk line begins
  float spacing = 0;             // between rows
  float scale = 0;               // pixels per step slot in the overview; 0 at time levels
  float width = 0;               // scrollable width
  float top = 0;                 // 36, or 0 in the overview
  // The current position is the unmarked load step that opens the trunk.
  bool fresh = false;
};

// How far off either edge of the element a place still gets a spot.
inline constexpr float kCullMargin = 300;

// The map of `source` at `level` for `view`, with `now` as the present and the marker on the
// requested place when it exists, else on the current place.
Map lay_out(const Source& source, Level level, DateTime now, const View& view,
            std::optional<PlaceIndex> marker);

}  // namespace quenna_app::history_map::layout
