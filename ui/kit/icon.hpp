#pragma once

// The kit's icons: line drawings of our own on a 24 × 24 view box, written as SVG path data
// and stroked in the current text colour (or a given one) with round caps and joins.
//
// Names: "heading-1" … "heading-6", "pilcrow", "circle", "circle-dot", "git-branch",
// "message-square", "clock", "close" (also "x"), "check", "plus", "minus", "settings",
// "triangle-alert", "chevron-left", "chevron-right", "chevron-up", "chevron-down", "ellipsis",
// "folder", "locate", "search", "whole-word", "replace", "replace-all", "undo" (a curved arrow
// back), "info", "external-link".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.hpp"
#include "ui/kit/component.hpp"
#include "ui/scene.hpp"

namespace ui::kit {

// Why path data could not be read: the byte offset of the first fault.
struct PathDataError {
  std::size_t offset = 0;
  std::string message() const;
};

// Reads SVG path data (M, L, H, V, C, S, Q, A, Z and their relative forms) into commands in
// view-box units, arcs and quadratics turned into cubic curves. At most 10,000 commands.
std::expected<std::vector<PathCommand>, PathDataError> parse_path_data(std::string_view data);

// The path data of a named icon (one string per stroked path); none for an unknown name.
std::optional<std::vector<std::string_view>> icon_paths(std::string_view name);
// Every icon name, sorted.
std::vector<std::string> icon_names();

// Commands in view-box units placed into `bounds` (the view box scaled to fit, centred).
std::vector<PathCommand> fit_to_bounds(const std::vector<PathCommand>& commands, Bounds bounds,
                                       float view_box = 24);

// An icon element: a square of `size` pixels (16 by default) stroking the named icon, or
// given path data, in `color` (the inherited text colour by default).
class Icon : public Element {
 public:
  explicit Icon(std::string name) : name_(std::move(name)) {}
  // An icon drawn from path data of its own on a square view box.
  static Icon from_paths(std::vector<std::string> paths, float view_box = 24);
  Icon size(float pixels) &&;
  Icon color(Hsla color) &&;
  Icon stroke_width(float width) &&;  // in view-box units (2 by default)
  Icon id(std::string id) &&;

  std::optional<std::string> element_id() const override { return id_; }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  std::string name_;
  std::vector<std::string> own_paths_;
  float view_box_ = 24;
  float size_ = 16;
  float stroke_width_ = 2;
  std::optional<Hsla> color_;
  std::optional<std::string> id_;
};

inline Icon icon(std::string name) { return Icon(std::move(name)); }

}  // namespace ui::kit
