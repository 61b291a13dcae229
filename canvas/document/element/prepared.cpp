/*
 * Builds the preparation without blocks that a new layout state starts from, its rendering and
 * inks allocated rather than left null.
 */
#include "canvas/document/element/prepared.hpp"

namespace quenna_canvas::document::element::prepared {

std::shared_ptr<const shaping::ToShape> empty_shape() {
  auto shape = std::make_shared<shaping::ToShape>();
  shape->rendered = std::make_shared<const spans::Rendered>();
  shape->inks = std::make_shared<const shaping::BlockInks>();
  return shape;
}

}  // namespace quenna_canvas::document::element::prepared
