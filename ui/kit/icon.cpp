/*
 * Turns SVG path data into move, line, cubic and close commands and strokes them as square icons.
 * `PathReader` walks the text once with a cursor, keeping the current point, the start of the
 * subpath and the last control point, which relative and smooth commands depend on. The named
 * icons sit in a static table whose paths are parsed on first use and then found by their position
 * in that table. Paths given to an icon directly are parsed at each paint instead. Both ways end
 * in `fit_to_bounds`, which maps view-box units to pixels just before stroking.
 */
#include "ui/kit/icon.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

#include "fmt/format.h"
#include "ui/window.hpp"

namespace ui::kit {
namespace {

// Compared after a whole step, so exactly 10,000 commands pass, and an arc, which adds several at
// once, may go slightly over before the reader fails.
constexpr std::size_t kMaxCommands = 10000;

// Good for one `read`, which moves the result out. The cursor only goes back when `number` finds
// no digits, or it stays where the reading stopped, which is what an error reports.
class PathReader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader.
  explicit PathReader(std::string_view data) : data_(data) {}

  // The last letter stays in force until another one comes: "M6 9l6 6 6-6" gives a move to (6, 9),
  // a line to (12, 15) and a line to (18, 9).
  std::expected<std::vector<PathCommand>, PathDataError> read() {
    char command = 0;
    while (true) {
      skip_separators();
      if (pos_ >= data_.size()) break;
      char c = data_[pos_];
      if (std::isalpha(static_cast<unsigned char>(c))) {
        command = c;
        ++pos_;
      } else if (command == 0 || command == 'z' || command == 'Z') {
        // A number with no command to belong to: at the very start, or after a close, which takes
        // no numbers and so can't be repeated by them.
        return fail();
      }
      // After a move, further coordinate pairs are lines.
      if (!step(command)) return fail();
      if (command == 'M') command = 'L';
      if (command == 'm') command = 'l';
      if (out_.size() > kMaxCommands) return fail();
    }
    return std::move(out_);
  }

 private:
  // In "M1 x" the second number is missing, and the cursor rests on the x, so the offset is 3.
  std::unexpected<PathDataError> fail() const { return std::unexpected(PathDataError{pos_}); }

  // Commas count as blanks, in any number, so "1,,2" reads like "1 2".
  void skip_separators() {
    while (pos_ < data_.size() &&
           (std::isspace(static_cast<unsigned char>(data_[pos_])) || data_[pos_] == ',')) {
      ++pos_;
    }
  }

  // Takes the longest number at the cursor and leaves the rest, so packed data splits by itself:
  // "6-6" is 6 and -6, and "1.5.5" is 1.5 and .5 because a second dot ends the first number.
  bool number(float& out) {
    skip_separators();
    std::size_t start = pos_;
    if (pos_ < data_.size() && (data_[pos_] == '-' || data_[pos_] == '+')) ++pos_;
    bool digits = false, dot = false;
    while (pos_ < data_.size()) {
      char c = data_[pos_];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        digits = true;
      } else if (c == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
      ++pos_;
    }
    if (!digits) {
      // A lone sign or dot is given back, so the error offset points at its first byte.
      pos_ = start;
      return false;
    }
    // The exponent is taken only when a digit follows the e and its optional sign. Otherwise the e
    // stays unread and is met next as a command letter.
    if (pos_ < data_.size() && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
      std::size_t e = pos_ + 1;
      if (e < data_.size() && (data_[e] == '-' || data_[e] == '+')) ++e;
      if (e < data_.size() && std::isdigit(static_cast<unsigned char>(data_[e]))) {
        pos_ = e;
        while (pos_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[pos_]))) ++pos_;
      }
    }
    // `strtof` needs a terminated string, which a view into longer data is not. A value too large
    // for a float comes back infinite and is refused below.
    std::string text(data_.substr(start, pos_ - start));
    out = std::strtof(text.c_str(), nullptr);
    return std::isfinite(out);
  }

  // Exactly one character, because arc flags may be written with nothing between them: in "0 01-1
  // 1" the flags are 0 and 1, while `number` would take "01" as a single value.
  bool flag(bool& out) {
    skip_separators();
    if (pos_ >= data_.size() || (data_[pos_] != '0' && data_[pos_] != '1')) return false;
    out = data_[pos_++] == '1';
    return true;
  }

  // Also starts a new subpath: `start_` is where a later close returns to. Dropping the last
  // control point keeps a following S from reflecting a curve that came before the move.
  void move_to(Point p) {
    out_.push_back({PathCommand::Kind::MoveTo, p, {}, {}});
    current_ = start_ = p;
    last_control_.reset();
  }
  void line_to(Point p) {
    out_.push_back({PathCommand::Kind::LineTo, p, {}, {}});
    current_ = p;
    last_control_.reset();
  }
  // Keeps the second control point, absolute like the rest of the output, for a following S to
  // mirror.
  void curve_to(Point c1, Point c2, Point p) {
    out_.push_back({PathCommand::Kind::CurveTo, p, c1, c2});
    current_ = p;
    last_control_ = c2;
  }

  // Reads the numbers of one command and emits it. For a lowercase letter, each pair is measured
  // from the point where the command began, so all three pairs of a c share one base; `current_`
  // moves only once the command is emitted.
  bool step(char command) {
    bool rel = std::islower(static_cast<unsigned char>(command));
    Point base = rel ? current_ : Point{};
    float a, b, c, d, e, f;
    switch (std::toupper(static_cast<unsigned char>(command))) {
      case 'M':
        if (!number(a) || !number(b)) return false;
        move_to({base.x + a, base.y + b});
        return true;
      case 'L':
        if (!number(a) || !number(b)) return false;
        line_to({base.x + a, base.y + b});
        return true;
      case 'H':
        if (!number(a)) return false;
        line_to({(rel ? current_.x : 0) + a, current_.y});
        return true;
      case 'V':
        if (!number(a)) return false;
        line_to({current_.x, (rel ? current_.y : 0) + a});
        return true;
      case 'C':
        if (!number(a) || !number(b) || !number(c) || !number(d) || !number(e) || !number(f))
          return false;
        curve_to({base.x + a, base.y + b}, {base.x + c, base.y + d}, {base.x + e, base.y + f});
        return true;
      case 'S': {
        if (!number(c) || !number(d) || !number(e) || !number(f)) return false;
        // The first control point mirrors the previous one through the current point, so the
        // curves join smoothly: at (10, 10) with a last control of (8, 6) it is (12, 14). With
        // none kept, it is the current point itself.
        Point c1 = last_control_
                       ? Point{2 * current_.x - last_control_->x, 2 * current_.y - last_control_->y}
                       : current_;
        curve_to(c1, {base.x + c, base.y + d}, {base.x + e, base.y + f});
        return true;
      }
      case 'Q': {
        if (!number(a) || !number(b) || !number(c) || !number(d)) return false;
        Point q{base.x + a, base.y + b}, to{base.x + c, base.y + d};
        Point from = current_;
        // The same curve raised to a cubic: each control point lies two thirds of the way from an
        // end to the quadratic's control. On one axis, from 0 by way of 3 to 6 gives controls 2
        // and 4.
        curve_to({from.x + 2.0f / 3 * (q.x - from.x), from.y + 2.0f / 3 * (q.y - from.y)},
                 {to.x + 2.0f / 3 * (q.x - to.x), to.y + 2.0f / 3 * (q.y - to.y)}, to);
        return true;
      }
      case 'A': {
        bool large = false, sweep = false;
        if (!number(a) || !number(b) || !number(c) || !flag(large) || !flag(sweep) || !number(e) ||
            !number(f))
          return false;
        arc(std::fabs(a), std::fabs(b), c, large, sweep, {base.x + e, base.y + f});
        return true;
      }
      case 'Z':
        out_.push_back({PathCommand::Kind::Close, start_, {}, {}});
        // The pen goes back to the start of the subpath, so a relative command after the close is
        // measured from there.
        current_ = start_;
        last_control_.reset();
        return true;
      default:
        return false;
    }
  }

  // An elliptical arc from the current point, as cubic curves of at most a quarter turn each
  // (the endpoint-to-centre conversion of the SVG arc).
  void arc(float rx, float ry, float rotation_degrees, bool large, bool sweep, Point to) {
    Point from = current_;
    // An arc that goes nowhere adds no command, and a flat ellipse below becomes a straight line;
    // both would otherwise lead to divisions by zero.
    if (from == to) return;
    if (rx == 0 || ry == 0) {
      line_to(to);
      return;
    }
    double phi = rotation_degrees * std::numbers::pi / 180;
    double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin. The
    // arc then runs from (x1, y1) to (-x1, -y1), the two points the angles below are taken from.
    double dx = (from.x - to.x) / 2.0, dy = (from.y - to.y) / 2.0;
    double x1 = cos_phi * dx + sin_phi * dy, y1 = -sin_phi * dx + cos_phi * dy;
    double rx2 = double(rx) * rx, ry2 = double(ry) * ry;
    double lambda = x1 * x1 / rx2 + y1 * y1 / ry2;
    double Rx = rx, Ry = ry;
    // Radii too short to span the chord are enlarged in proportion until they just do: from (0, 0)
    // to (10, 0) with radius 3, lambda is 25/9, so both radii grow by 5/3 to 5.
    if (lambda > 1) {
      Rx *= std::sqrt(lambda);
      Ry *= std::sqrt(lambda);
      rx2 = Rx * Rx;
      ry2 = Ry * Ry;
    }
    double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
    double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    // After such enlarging the numerator should be zero, but rounding can leave it slightly
    // negative, which would make the root a NaN.
    double k = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
    // Two ellipses of this size pass through both ends; the sign picks the centre that agrees with
    // the two flags.
    if (large == sweep) k = -k;
    double cx1 = k * Rx * y1 / Ry, cy1 = -k * Ry * x1 / Rx;
    double cx = cos_phi * cx1 - sin_phi * cy1 + (from.x + to.x) / 2.0;
    double cy = sin_phi * cx1 + cos_phi * cy1 + (from.y + to.y) / 2.0;
    auto angle = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    double theta = angle(1, 0, (x1 - cx1) / Rx, (y1 - cy1) / Ry);
    double delta = angle((x1 - cx1) / Rx, (y1 - cy1) / Ry, (-x1 - cx1) / Rx, (-y1 - cy1) / Ry);
    // `atan2` gives the turn between minus and plus half a circle, so a whole turn is added or
    // taken away when its sign disagrees with the sweep flag.
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    // The small subtraction absorbs rounding, so a half circle makes two curves and not three. At
    // least one curve is made for a tiny turn.
    int segments = std::max(1, int(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    double step = delta / segments;
    // Handle length as a share of the derivative at each end, about 0.5523 for a quarter circle.
    // It is negative when the arc runs backwards, which turns the handles along with it.
    double t = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](double a) {
      double x = Rx * std::cos(a), y = Ry * std::sin(a);
      return Point{float(cos_phi * x - sin_phi * y + cx), float(sin_phi * x + cos_phi * y + cy)};
    };
    auto derivative = [&](double a) {
      double x = -Rx * std::sin(a), y = Ry * std::cos(a);
      return Point{float(cos_phi * x - sin_phi * y), float(sin_phi * x + cos_phi * y)};
    };
    for (int i = 0; i < segments; ++i) {
      double a0 = theta + i * step, a1 = a0 + step;
      // The last curve ends on the given point itself, so rounding in the angles leaves no gap
      // before the next command.
      Point p0 = point(a0), p1 = i + 1 == segments ? to : point(a1);
      Point d0 = derivative(a0), d1 = derivative(a1);
      curve_to({p0.x + float(t) * d0.x, p0.y + float(t) * d0.y},
               {p1.x - float(t) * d1.x, p1.y - float(t) * d1.y}, p1);
    }
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::vector<PathCommand> out_;
  Point current_, start_;
  std::optional<Point> last_control_;
};

// Only views, which stay valid because the table below is filled from string literals.
struct IconDef {
  std::string_view name;
  std::vector<std::string_view> paths;
};

const std::vector<IconDef>& icon_table() {
  static const std::vector<IconDef> table = {
      {"check", {"M4.5 12.5l5 5L19.5 6.5"}},
      {"chevron-down", {"M6 9l6 6 6-6"}},
      {"chevron-left", {"M15 5.5L8.5 12l6.5 6.5"}},
      {"chevron-right", {"M9 5.5l6.5 6.5L9 18.5"}},
      {"chevron-up", {"M6 15l6-6 6 6"}},
      {"circle", {"M3 12a9 9 0 1 0 18 0a9 9 0 1 0-18 0z"}},
      {"circle-dot",
       {"M3 12a9 9 0 1 0 18 0a9 9 0 1 0-18 0z", "M11 12a1 1 0 1 0 2 0a1 1 0 1 0-2 0z"}},
      {"clock", {"M3 12a9 9 0 1 0 18 0a9 9 0 1 0-18 0z", "M12 6.5V12l3.5 2"}},
      {"close", {"M6.5 6.5l11 11", "M17.5 6.5l-11 11"}},
      {"ellipsis", {"M5 12h.01", "M12 12h.01", "M19 12h.01"}},
      {"external-link",
       {"M14 4h6v6", "M20 4l-9 9", "M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"}},
      {"folder", {"M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"}},
      {"git-branch",
       {"M6 4v11", "M3 18a3 3 0 1 0 6 0a3 3 0 1 0-6 0z", "M15 6a3 3 0 1 0 6 0a3 3 0 1 0-6 0z",
        "M18 9c0 5-4 6-9 8"}},
      {"heading-1", {"M4 6v12", "M12 6v12", "M4 12h8", "M16.5 10.5L19 9v9"}},
      {"heading-2",
       {"M4 6v12", "M12 6v12", "M4 12h8", "M16 10.5a2.2 2.2 0 0 1 4.5.5c0 2.5-4.5 4-4.5 7h4.5"}},
      {"heading-3",
       {"M4 6v12", "M12 6v12", "M4 12h8",
        "M16 9.5a2 2 0 0 1 4 .5c0 1.2-.9 2-2 2c1.3 0 2.2.9 2.2 2.2a2.3 2.3 0 0 1-4.2 1.3"}},
      {"heading-4", {"M4 6v12", "M12 6v12", "M4 12h8", "M19 18V9l-4 6h5.5"}},
      {"heading-5", {"M4 6v12", "M12 6v12", "M4 12h8", "M20 9h-4l-.5 4a2.8 2.8 0 1 1 .2 4"}},
      {"heading-6",
       {"M4 6v12", "M12 6v12", "M4 12h8", "M19.5 9.2A3 3 0 0 0 16 12v3",
        "M16 15a2.2 2.2 0 1 0 4.4 0a2.2 2.2 0 1 0-4.4 0z"}},
      {"info", {"M3 12a9 9 0 1 0 18 0a9 9 0 1 0-18 0z", "M12 11v5", "M12 8h.01"}},
      {"locate",
       {"M5 12a7 7 0 1 0 14 0a7 7 0 1 0-14 0z", "M12 2v3", "M12 19v3", "M2 12h3", "M19 12h3",
        "M11 12a1 1 0 1 0 2 0a1 1 0 1 0-2 0z"}},
      {"message-square",
       {"M4 5.5A1.5 1.5 0 0 1 5.5 4h13A1.5 1.5 0 0 1 20 5.5v9a1.5 1.5 0 0 1-1.5 1.5H9l-5 4z"}},
      {"minus", {"M5 12h14"}},
      {"pilcrow", {"M13 4v16", "M17.5 4v16", "M19.5 4H9.5a4.5 4.5 0 0 0 0 9H13"}},
      {"plus", {"M12 5v14", "M5 12h14"}},
      {"replace", {"M4 8h12l-3-3", "M20 16H8l3 3"}},
      {"replace-all", {"M4 7h12l-3-3", "M20 13H8l3 3", "M4 20h16"}},
      {"search", {"M4.5 10.5a6 6 0 1 0 12 0a6 6 0 1 0-12 0z", "M15 15l5 5"}},
      {"settings",
       {"M9 12a3 3 0 1 0 6 0a3 3 0 1 0-6 0z", "M12 2.5v3", "M12 18.5v3", "M2.5 12h3", "M18.5 12h3",
        "M5.3 5.3l2.1 2.1", "M16.6 16.6l2.1 2.1", "M5.3 18.7l2.1-2.1", "M16.6 7.4l2.1-2.1",
        "M6 12a6 6 0 1 0 12 0a6 6 0 1 0-12 0z"}},
      {"triangle-alert", {"M12 3.5L2.5 20h19z", "M12 9.5v5", "M12 17.5h.01"}},
      {"undo", {"M9 14L4 9l5-5", "M4 9h10.5a5.5 5.5 0 0 1 0 11H11"}},
      {"whole-word",
       {"M3 17V7", "M21 17V7", "M7 14l2.5-6 2.5 6", "M7.8 12h3.4", "M14 8v6h2a2 2 0 0 0 0-4h-2"}},
      {"x", {"M6.5 6.5l11 11", "M17.5 6.5l-11 11"}},
  };
  return table;
}

// The named icons' paths in view-box units, read once: icons are painted on every frame.
const std::vector<std::vector<PathCommand>>* parsed_icon_paths(std::string_view name) {
  // Kept in the order of `icon_table`, one entry for each icon, so an index found in one serves
  // for the other. Being static, it also keeps the returned pointer valid after the call.
  static const std::vector<std::vector<std::vector<PathCommand>>> parsed = [] {
    std::vector<std::vector<std::vector<PathCommand>>> out;
    for (const IconDef& def : icon_table()) {
      std::vector<std::vector<PathCommand>>& paths = out.emplace_back();
      for (std::string_view data : def.paths) {
        auto commands = parse_path_data(data);
        // A path that can't be read leaves an empty list, which paint skips, so the icon's other
        // paths are still drawn.
        paths.push_back(commands ? std::move(*commands) : std::vector<PathCommand>{});
      }
    }
    return out;
  }();
  const std::vector<IconDef>& table = icon_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == name) return &parsed[i];
  }
  return nullptr;
}

}  // namespace

std::string PathDataError::message() const {
  return fmt::format("path data is malformed at byte {}", offset);
}

std::expected<std::vector<PathCommand>, PathDataError> parse_path_data(std::string_view data) {
  return PathReader(data).read();
}

std::optional<std::vector<std::string_view>> icon_paths(std::string_view name) {
  for (const IconDef& def : icon_table()) {
    if (def.name == name) return def.paths;
  }
  return std::nullopt;
}

std::vector<std::string> icon_names() {
  std::vector<std::string> out;
  for (const IconDef& def : icon_table()) out.emplace_back(def.name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<PathCommand> fit_to_bounds(const std::vector<PathCommand>& commands, Bounds bounds,
                                       float view_box) {
  // The shorter side decides, and the spare room is split in two: a box of 32 × 16 at (0, 0) with
  // a view box of 24 gives a scale of 2/3 and an origin of (8, 0). `view_box` must not be zero.
  float scale = std::min(bounds.width, bounds.height) / view_box;
  Point origin{bounds.x + (bounds.width - view_box * scale) / 2,
               bounds.y + (bounds.height - view_box * scale) / 2};
  auto map = [&](Point p) { return Point{origin.x + p.x * scale, origin.y + p.y * scale}; };
  std::vector<PathCommand> out = commands;
  // Moving the control points by the same map as the end points keeps each curve's shape.
  for (PathCommand& c : out) {
    c.to = map(c.to);
    c.control1 = map(c.control1);
    c.control2 = map(c.control2);
  }
  return out;
}

Icon Icon::from_paths(std::vector<std::string> paths, float view_box) {
  Icon icon("");
  icon.own_paths_ = std::move(paths);
  icon.view_box_ = view_box;
  return icon;
}

Icon Icon::size(float pixels) && {
  size_ = pixels;
  return std::move(*this);
}
Icon Icon::color(Hsla color) && {
  color_ = color;
  return std::move(*this);
}
Icon Icon::stroke_width(float width) && {
  stroke_width_ = width;
  return std::move(*this);
}
Icon Icon::id(std::string id) && {
  id_ = std::move(id);
  return std::move(*this);
}

LayoutId Icon::request_layout(Window& window, App&) {
  LayoutStyle style;
  style.width = Length::px(size_);
  style.height = Length::px(size_);
  // Keeps the icon square at its full size when a row runs out of room.
  style.flex_shrink = 0;
  return window.layout_engine().request_layout(style, {});
}

void Icon::prepaint(Bounds, Window&, App&) {}

void Icon::paint(Bounds bounds, Window& window, App&) {
  // Read at paint time, so without a colour of its own the icon follows the text style around it.
  Hsla color = color_.value_or(window.text_style().color);
  float scale = std::min(bounds.width, bounds.height) / view_box_;
  auto draw = [&](const std::vector<PathCommand>& commands) {
    if (commands.empty()) return;
    Path path;
    path.commands = fit_to_bounds(commands, bounds, view_box_);
    path.color = color;
    StrokeStyle stroke;
    // The width is in view-box units, so it scales with the drawing: 2 units in a 16-pixel icon on
    // a box of 24 give about 1.33 pixels.
    stroke.width = stroke_width_ * scale;
    stroke.cap = LineCap::Round;
    stroke.join = LineJoin::Round;
    path.stroke = stroke;
    window.paint_path(std::move(path));
  };
  // Paths of the icon's own take the place of the name lookup. One that can't be read is passed
  // over without stopping the others.
  if (!own_paths_.empty()) {
    for (const std::string& p : own_paths_) {
      if (auto commands = parse_path_data(p)) draw(*commands);
    }
    return;
  }
  if (const auto* paths = parsed_icon_paths(name_)) {
    for (const std::vector<PathCommand>& commands : *paths) draw(commands);
  }
}

}  // namespace ui::kit
