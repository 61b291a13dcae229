#pragma once

// `Placed`: what the page element's prepaint pass claimed, for its paint pass.

#include "ui/geometry.hpp"
#include "ui/scene.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::element {

// The element's hit area: the toolkit's hitbox, the bounds it covers and the content mask in
// force when it was claimed.
struct Placed {
  ui::Hitbox hitbox;
  ui::Bounds bounds;
  ui::ContentMask mask;
};

}  // namespace quenna_canvas::document::element
