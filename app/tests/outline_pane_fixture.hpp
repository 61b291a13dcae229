#pragma once

// The outline pane drawn as the shell draws it (its own view, 300 px wide at the window's
// left, the page beside it), with element ids recorded and helpers to point at its entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/outline.hpp"
#include "app/tests/outline_fixture.hpp"
#include "ui/kit/theme.hpp"
#include "ui/scene.hpp"
#include "ui/view.hpp"

namespace quenna_app::outline_pane_fixture {

using outline_fixture::block;
using outline_fixture::paragraph;
using outline_fixture::section;
using outline_fixture::take;
using outline_fixture::variant;
using quenna::node::Node;
using quenna_canvas::view_fixture::nid;

// Rows: 0 block-2 "Opening calm end." (paragraph), 1 variant-10, 2 alternative-11 "calm"
// (in use), 2 alternative-12 labelled "storm" (words "stormy"), 0 block-21 "Coda" (H1),
// 1 block-23 "   " (paragraph of spaces), 1 block-31 "Sixth" (H6).
inline quenna::document::Document drawing_book() {
  return quenna::document::Document{
      Node::seq(
          nid(1),
          {paragraph(2), Node::text(nid(3), "Opening "),
           Node::alt(nid(10), {Node::text(nid(11), "calm"), Node::text(nid(12), "stormy")},
                     {std::nullopt, std::string("storm")}, std::nullopt),
           Node::text(nid(4), " end."), section(20, 1), Node::text(nid(21), "Coda"), paragraph(22),
           Node::text(nid(23), "   "), section(30, 6), Node::text(nid(31), "Sixth")}),
      {},
      {}};
}

inline std::string para_key() { return block(3); }

// The outline pane drawn as the shell draws it: 300 px wide at the window's left, the page
// beside it.
class OutlinePane : public ::testing::Test, public outline_fixture::OutlineWindow {
 public:
  explicit OutlinePane(bool dark = false,
                       const quenna::document::Document& document = drawing_book())
      : OutlineWindow(document) {
    ui::kit::theme(*app).change_mode(dark ? ui::kit::ThemeMode::Dark : ui::kit::ThemeMode::Light);
    window->record_element_ids(true);
    window->set_root([this](ui::Window&, ui::App&) {
      return ui::AnyElement(
          ui::div()
              .flex_row()
              .size_full()
              .child(
                  ui::div().w(ui::Length::px(300)).h(ui::Length::full()).child(ui::view(outline)))
              .child(ui::div().flex_1().child(ui::view(view))));
    });
    settle();
  }
  void settle() {
    app->run_until_parked();
    frames(3);
  }
  bool drawn(const std::string& id) const {
    const auto& ids = window->element_ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  ui::Hsla fg() const { return ui::kit::theme(*app).colors.foreground; }
  // Glyph runs of the pane (left of the page) with `text`.
  const ui::GlyphRun* run_of(const std::string& text) const {
    for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
      if (run->text == text && run->bounds.x < 300) return run;
    }
    return nullptr;
  }
  // The glyph run with `text` in entry `entry`'s band.
  const ui::GlyphRun* run_in(const std::string& text, std::size_t entry) const {
    const float top = 33.0f * static_cast<float>(entry);
    for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
      if (run->text == text && run->bounds.x < 300 && run->bounds.y >= top &&
          run->bounds.y < top + 33) {
        return run;
      }
    }
    return nullptr;
  }
  // The quads of the pane lying within the row band [top, top + 33).
  std::vector<const ui::Quad*> quads_in_row(std::size_t entry) const {
    const float top = 33.0f * static_cast<float>(entry);
    std::vector<const ui::Quad*> out;
    for (const ui::Quad* quad : window->scene().all<ui::Quad>()) {
      if (quad->bounds.x < 300 && quad->bounds.y >= top - 0.5f && quad->bounds.y < top + 33) {
        out.push_back(quad);
      }
    }
    return out;
  }
  // The horizontal extent of the icon paths drawn in the row band.
  std::pair<float, float> icon_extent(std::size_t entry) const {
    const float top = 33.0f * static_cast<float>(entry);
    float low = 1e9f, high = -1e9f;
    for (const ui::Path* path : window->scene().all<ui::Path>()) {
      for (const ui::PathCommand& command : path->commands) {
        const ui::Point& point = command.to;
        if (command.kind == ui::PathCommand::Kind::Close || point.x >= 300 || point.y < top ||
            point.y >= top + 33) {
          continue;
        }
        low = std::min(low, point.x);
        high = std::max(high, point.x);
      }
    }
    return {low, high};
  }
  ui::Point middle_of(std::size_t entry) const {
    return {150, 33.0f * static_cast<float>(entry) + 16};
  }
  void hover(ui::Point at) {
    window->dispatch_event(ui::MouseMoveEvent{at, std::nullopt, ui::Modifiers{}});
    settle();
  }
  void click(ui::Point at, int count = 1, ui::MouseButton button = ui::MouseButton::Left) {
    window->dispatch_event(ui::MouseDownEvent{button, at, ui::Modifiers{}, count});
    window->dispatch_event(ui::MouseUpEvent{button, at, ui::Modifiers{}, count});
    settle();
  }
  void open_all() {
    act([](outline::Outline& o, ui::Window&, ui::Context<outline::Outline>& cx) {
      o.expand_all(cx);
    });
    settle();
  }
};

}  // namespace quenna_app::outline_pane_fixture
