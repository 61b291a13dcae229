#pragma once

// The element that shows the history map inside the history pane. Each frame the pane builds
// one from its state; the element lays the map out, scrolls it to a requested point, paints
// the tracks, joints, time grid, checkpoints, steps, "now", the trunk's start, the marker with
// its date label and a hover label, and records everything it painted in `Painted`, which the
// pane, its commands and the scripted run read instead of laying the map out again. Pointer
// input over the map goes back to the pane.
//
// Coordinates are the element's own: (0, 0) is its top-left corner, x grows to the right and
// y downward; painting adds the element's origin.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history_map/layout.hpp"
#include "app/history_map/model.hpp"
#include "core/datetime.hpp"
#include "core/history/tree.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/geometry.hpp"
#include "ui/platform.hpp"

namespace quenna_app::history_graph {

using history_map::layout::Map;
using history_map::layout::Marker;
using history_map::model::Level;
using history_map::model::PlaceIndex;
using history_map::model::Places;
using quenna::DateTime;
using quenna::checkpoint::StepId;
using quenna::history::tree::Source;

// What the element asks of the history pane. Pointer x values are the element's own.
class GraphPane {
 public:
  virtual ~GraphPane() = default;
  // Puts the marker on a place.
  virtual void put_the_marker(std::size_t track, std::size_t place) = 0;
  // Opens the context menu at a place.
  virtual void open_menu(std::size_t track, std::size_t place) = 0;
  // The checkpoint under the pointer changed (none: no checkpoint).
  virtual void set_hovered(std::optional<StepId> step) = 0;
  // A pan starts, moves, ends.
  virtual void start_pan(float x) = 0;
  virtual void continue_pan(float x) = 0;
  virtual void end_pan() = 0;
  // The wheel shifts the view by `shift` pixels.
  virtual void shift_view(float shift) = 0;
  // The wheel zooms the overview about the pointer.
  virtual void zoom_overview(float shift, float x) = 0;
  // A pinch zooms the overview about the pointer.
  virtual void pinch_overview(float delta, float x) = 0;
  // The wheel with ⌘ held steps the time level.
  virtual void step_level(const ui::ScrollWheelEvent& wheel) = 0;
  // The scroll a follow request produced, for the current view.
  virtual void store_follow(float scroll) = 0;
};

// Reaches the pane through its weak handle: runs `f` on it while it lives, else gives the
// toolkit's error and runs nothing.
using PaneReach = std::function<std::expected<void, ui::AppError>(
    ui::App&, const std::function<void(GraphPane&)>& f)>;

// The kinds of strokes and bars the element paints.
enum class MarkKind : std::uint8_t {
  Path = 0,
  Joint = 1,
  Tick = 2,
  Now = 3,
  Elision = 4,
  Start = 5
};

// One stroke or bar.
struct GraphMark {
  std::uint32_t dashed = 0;  // stroked with the dash pattern
  std::array<float, 2> dash{2, 3};
  std::uint32_t bent = 0;  // turns a rounded corner (joints)
  float radius = 0;
  ui::Point from;
  ui::Point to;
  float width = 0;
  ui::Hsla colour;
  MarkKind kind = MarkKind::Path;

  friend bool operator==(const GraphMark&, const GraphMark&) = default;
};

// A checkpoint-like point: a circle with a border, and an inner dot when filled.
struct Ring {
  std::uint32_t filled = 0;
  float inner = 5.5F;  // diameter
  ui::Point centre;
  unsigned row = 0;
  ui::Hsla colour;
  float outer = 12;  // diameter
  float border = 2;

  friend bool operator==(const Ring&, const Ring&) = default;
};

// A plain step.
struct Dot {
  ui::Hsla colour;
  ui::Point centre;
  float diameter = 4;

  friend bool operator==(const Dot&, const Dot&) = default;
};

// A text as painted: its top-left corner after centring, its colour, shaped width and size.
struct Written {
  std::string text;
  float x = 0;
  float y = 0;
  ui::Hsla colour;
  float width = 0;
  float size = 0;
};

// One map line as painted.
struct PaintedLine {
  unsigned row = 0;
  float y = 0;
  float x0 = 0;
  float x1 = 0;
  bool trunk = false;

  friend bool operator==(const PaintedLine&, const PaintedLine&) = default;
};

// The hover label.
struct PaintedTooltip {
  std::string when;
  std::optional<std::string> name;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// The marker label.
struct PaintedLabel {
  std::string first;
  std::optional<std::string> second;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool below = false;  // under the marker (a trunk marker)
};

// What the element last painted. A value-initialised record is the empty one, not `ready`.
struct Painted {
  std::optional<Marker> marker;
  std::optional<Ring> ring;  // the marker as painted
  std::optional<PaintedTooltip> tooltip;
  ui::Bounds bounds;  // in the window
  std::vector<PaintedLine> lines;
  std::vector<Ring> rings;
  std::vector<Dot> dots;
  std::vector<GraphMark> marks;  // in recording order
  std::vector<Written> written;
  std::optional<PaintedLabel> label;
  std::optional<float> now;
  std::shared_ptr<const std::vector<Places>> tracks = std::make_shared<std::vector<Places>>();
  unsigned culled = 0;
  float spacing = 0;
  float scale = 0;
  float content = 0;  // the map's scrollable width
  float scroll = 0;
  bool ready = false;
  std::optional<ui::CursorStyle> cursor;

  // The marks of one kind, in recording order.
  std::vector<const GraphMark*> marks_of(MarkKind kind) const;
};

// The element. The pane fills every field when it renders.
class GraphElement : public ui::Element {
 public:
  PaneReach pane;
  std::shared_ptr<Painted> painted;  // the pane's cell; replaced at the end of every paint
  std::shared_ptr<const Source> source;
  std::optional<PlaceIndex> marker;
  DateTime now;
  std::optional<StepId> hovered;  // as last reported to the pane
  Level level = Level::Day;
  std::uint8_t follow = 0;  // 0 none, 1 centre on the marker, 2 fit
  float zoom = 1;
  float scroll = 0;
  ui::Hsla ink;
  ui::Hsla path_colour;
  ui::Hsla now_colour;
  ui::Hsla surface;
  std::array<float, 7> alphas{};  // a1 … a7
  bool hand = false;
  bool dragging = false;

  std::optional<std::string> element_id() const override { return "history-map"; }
  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override;
  void prepaint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;
  void paint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;

 private:
  // The map of this frame, from prepaint to the end of paint.
  std::optional<Map> map_;
  // The scroll a follow request produced, stored by the pane after the frame.
  std::optional<float> followed_;
  ui::Hitbox hitbox_;
};

// The colour with its alpha multiplied by a ladder value clamped to 0 … 1.
ui::Hsla at_alpha(ui::Hsla colour, float ladder);

}  // namespace quenna_app::history_graph
