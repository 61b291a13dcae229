#pragma once

// A small flex layout: boxes in rows or columns with gap, padding, margins, sizes in px, rem and
// fractions of the parent, min and max, grow and shrink, alignment, absolutely placed children
// and measured leaves (text). Each frame requests one node per element, then computes the tree
// once; bounds come out in window coordinates.
//
// Two simplifications against CSS, on purpose: an automatic minimum size is 0 (a box shrinks
// below its content unless given a minimum), and a box that scrolls along its main axis lays its
// children out with that axis unbounded, so that its content can be taller (or wider) than it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ui/geometry.hpp"

namespace ui {

// A length: automatic, logical pixels, multiples of the root font size, or a fraction of the
// parent's size along the same axis (1 = 100%).
struct Length {
  enum class Kind { Auto, Px, Rems, Fraction } kind = Kind::Auto;
  float value = 0;
  friend bool operator==(const Length&, const Length&) = default;
  static Length automatic() { return {}; }
  static Length px(float v) { return {Kind::Px, v}; }
  static Length rems(float v) { return {Kind::Rems, v}; }
  static Length fraction(float v) { return {Kind::Fraction, v}; }
  static Length full() { return fraction(1); }
  bool is_auto() const { return kind == Kind::Auto; }
};

struct LengthEdges {
  Length top = Length::px(0);
  Length right = Length::px(0);
  Length bottom = Length::px(0);
  Length left = Length::px(0);
  static LengthEdges all(Length l) { return {l, l, l, l}; }
};

// Insets of an absolutely placed box; an automatic side is unset.
struct Insets {
  Length top;
  Length right;
  Length bottom;
  Length left;
};

enum class Display { Flex, None };
enum class FlexDirection { Row, Column };
enum class Position { Relative, Absolute };
enum class Align { Start, End, Center, Stretch };
enum class Justify { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Overflow { Visible, Hidden, Scroll };

// How one box is laid out. The defaults stack children top to bottom, each as wide as the box.
struct LayoutStyle {
  Display display = Display::Flex;
  FlexDirection direction = FlexDirection::Column;
  Position position = Position::Relative;
  Length width;
  Length height;
  Length min_width;
  Length min_height;
  Length max_width;
  Length max_height;
  LengthEdges padding;
  LengthEdges margin;
  Insets inset;
  Length gap = Length::px(0);
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;
  Align align_items = Align::Stretch;
  std::optional<Align> align_self;
  Justify justify_content = Justify::Start;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
};

// Space offered along one axis: a definite amount, or as little (min-content) or as much
// (max-content) as the content wants.
struct AvailableSpace {
  enum class Kind { Definite, MinContent, MaxContent } kind = Kind::MaxContent;
  float value = 0;
  static AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  bool is_definite() const { return kind == Kind::Definite; }
};

// Measures a leaf: given a known width and height (when the parent has fixed them) and the space
// available, answers the leaf's size.
using MeasureFn =
    std::function<Size(std::optional<float> known_width, std::optional<float> known_height,
                       AvailableSpace available_width, AvailableSpace available_height)>;

using LayoutId = std::size_t;

// The nodes of one frame's layout and their computed bounds.
class LayoutEngine {
 public:
  // Forgets every node (at the start of a frame).
  void clear();
  // The root font size that rem lengths multiply (16 unless set).
  void set_rem_size(float rem_size) { rem_size_ = rem_size; }
  float rem_size() const { return rem_size_; }

  // A box with children (already requested).
  LayoutId request_layout(const LayoutStyle& style, std::span<const LayoutId> children);
  // A leaf whose size a measure function answers.
  LayoutId request_measured_layout(const LayoutStyle& style, MeasureFn measure);

  // Lays out the tree under `root` in `available` space with its top-left corner at `origin`.
  // The root takes its own size when it has one, else the whole space.
  void compute_layout(LayoutId root, Size available, Point origin = {});
  // Lays out the tree under `root` at the size its content asks for, at most `most`, then puts
  // its top-left corner where `place` answers for that size. The size taken.
  Size compute_fitted_layout(LayoutId root, Size most, const std::function<Point(Size)>& place);
  // The bounds of a node from the last computation, in the coordinates of `origin` above;
  // zero when the node was not laid out.
  Bounds bounds(LayoutId id) const;
  // The extent of a node's children (its content), relative to the node's own top-left corner:
  // how far a scrolling box can scroll is this size less its own.
  Size content_size(LayoutId id) const;
  std::size_t node_count() const { return nodes_.size(); }

 private:
  struct CacheEntry {
    std::optional<float> known_w, known_h;
    AvailableSpace avail_w, avail_h;
    Size size;
  };
  // The sizes a node answered to measuring passes in this computation, the oldest replaced
  // first once full. A node is asked with few distinct constraints, so a handful is enough.
  struct Cache {
    static constexpr std::size_t kEntries = 8;
    std::array<CacheEntry, kEntries> entries;
    std::uint8_t count = 0;
    std::uint8_t oldest = 0;
  };
  struct Node {
    LayoutStyle style;
    // The node's children: `child_count` ids from `first_child` in `child_ids_`.
    std::size_t first_child = 0;
    std::size_t child_count = 0;
    MeasureFn measure;
    Bounds bounds;  // relative to the parent while computing, absolute afterwards
    Size content;
  };
  // A child of a flex container while the container is laid out.
  struct Item {
    LayoutId id;
    float m_main_start, m_main_end, m_cross_start, m_cross_end;
    float base, min_main, max_main, target;
    std::optional<float> cross_known;
    bool stretch_auto;  // stretched along the cross axis without a size of its own
    Align align;
    float cross = 0;
    bool frozen = false;
  };
  // Lists reused by every container laid out at one depth of the tree, so that a frame does
  // not allocate them per container and per measuring pass.
  struct Scratch {
    std::vector<Item> items;
    std::vector<LayoutId> absolutes;
  };

  std::span<const LayoutId> children_of(const Node& node) const {
    return {child_ids_.data() + node.first_child, node.child_count};
  }
  void start_computing();
  Size compute(LayoutId id, std::optional<float> known_w, std::optional<float> known_h,
               AvailableSpace avail_w, AvailableSpace avail_h, std::optional<float> parent_w,
               std::optional<float> parent_h, bool perform);
  Size compute_container(LayoutId id, std::optional<float> known_w, std::optional<float> known_h,
                         AvailableSpace avail_w, AvailableSpace avail_h,
                         std::optional<float> parent_w, bool perform);
  void place_absolute(LayoutId id, LayoutId child, Size own);
  void make_absolute(LayoutId id, Point parent_origin);

  std::vector<Node> nodes_;
  std::vector<LayoutId> child_ids_;
  std::vector<Cache> caches_;  // one per node, while computing
  // Scratch lists by depth; a deque, so that going deeper never moves the lists in use.
  std::deque<Scratch> scratch_;
  std::size_t depth_ = 0;
  float rem_size_ = 16;
};

}  // namespace ui
