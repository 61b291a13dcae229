#pragma once

// `Level`: the comments pane's element that sets each card level with the line of the page
// where its comment starts. A card's top goes 6 pixels above that line, or directly below the
// card before it when that one reaches further down, so cards never overlap; the order of the
// children is the order in which overlaps are resolved. The placement is made in the prepaint
// pass from what the page last painted: the document view's `Frame` and its rendered text.
//
// Anchors are character offsets (Unicode scalar values) in the page's rendered text; lengths
// are logical pixels in window coordinates.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/spans.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/geometry.hpp"
#include "ui/layout.hpp"

namespace quenna_app::comments_pane::level {

// The window y a card anchored at character `anchor` lines up with: the top of the page row
// holding that character (an anchor past the end takes the end of the text). None before the
// page has been painted or while its column has no block.
std::optional<float> target_of(const quenna_canvas::document::frame::Frame& frame,
                               const quenna_canvas::spans::Rendered& page, std::size_t anchor);

// A card as laid out: its top in the window and its height.
struct Natural {
  float top = 0;
  float height = 0;
};

// The downward shift of each of the first min(targets, naturals) cards; none for a card without
// a target, which is not shown and moves no later card. Given the pane's `visible` span (top
// and bottom), a card that would reach past the bottom while some of it shows is lifted to
// end there, and the cards above it lifted to stay clear of it, none above the top; so the
// card of a comment near the end of the page, and its reply field, can be reached.
std::vector<std::optional<float>> placement(
    std::span<const std::optional<float>> targets, std::span<const Natural> naturals,
    std::optional<std::pair<float, float>> visible = std::nullopt);

// What the prepaint pass leaves for the paint pass.
struct Placed {
  std::vector<ui::LayoutId> children;  // layout ids of the laid-out cards
  std::vector<bool> flags;             // per card: placed, so prepainted and painted
  std::vector<float> shifts;           // per card: its downward shift (0 when not placed)
  ui::Bounds bounds;                   // the element's bounds
};

// One card and the character offset where its comment starts.
struct Card {
  std::size_t anchor = 0;
  ui::AnyElement card;
};

class Level : public ui::Element {
 public:
  // Cards without an element are dropped.
  Level(ui::Entity<quenna_canvas::document::DocumentView> view, std::vector<Card> children);

  // A column of the cards, as wide and high as its parent.
  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override;
  // Places and prepaints the cards with a target, clipped to the element's bounds.
  void prepaint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;
  // Paints exactly the placed cards where the prepaint pass put them.
  void paint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;

  const std::optional<Placed>& placed() const { return placed_; }

 private:
  ui::Entity<quenna_canvas::document::DocumentView> view_;
  std::vector<Card> children_;
  std::vector<ui::LayoutId> laid_out_;
  std::optional<Placed> placed_;
};

}  // namespace quenna_app::comments_pane::level
