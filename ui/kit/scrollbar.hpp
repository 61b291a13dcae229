#pragma once

// A vertical (or horizontal) scrollbar bound to a scroll handle: a layer laid over its parent
// (absolute, filling it) whose thumb follows the handle's offset and whose drag moves it. The
// thumb shows only when the content is longer than its box.

#include <optional>
#include <string>

#include "ui/element.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

// Where the thumb lies along a track of `track` pixels, for a box of `view` pixels showing
// `content` pixels scrolled by `offset` (0 or negative): its start and length. The thumb is at
// least `min_thumb` long; none when everything fits.
struct ThumbGeometry {
  float start = 0;
  float length = 0;
};
std::optional<ThumbGeometry> thumb_geometry(float track, float view, float content, float offset,
                                            float min_thumb = 24);

class Scrollbar : public Component {
 public:
  Scrollbar(std::string id, ScrollHandle handle) : id_(std::move(id)), handle_(std::move(handle)) {}
  Scrollbar horizontal() &&;

  static constexpr float kWidth = 8;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  ScrollHandle handle_;
  bool horizontal_ = false;
};

}  // namespace ui::kit
