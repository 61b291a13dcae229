#pragma once

// A view over a document with choice points in a headless window, with its `Deed`s written
// down, for the tests of the take acts, the stack and the comparison.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/document.hpp"
#include "core/node.hpp"

namespace quenna_canvas::takes_fixture {

using document::Deed;
using document::DocumentView;
using quenna::node::Node;
using view_fixture::nid;
using view_fixture::para;

// "Hello " (2), choice point 10 ("red" 11 shown, "blue" 12, "green" 13), " world" (3), a
// paragraph break (4), "And " (5), choice point 20 ("x" 21, "y" 22), " end." (6):
// "Hello red world¶¶And x end.". Choice point 10 spans characters [6, 9), 20 [21, 22).
inline quenna::document::Document two_choice_points() {
  return quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "Hello "),
                         Node::alt(nid(10),
                                   {Node::text(nid(11), "red"), Node::text(nid(12), "blue"),
                                    Node::text(nid(13), "green")},
                                   {std::string("warm"), std::nullopt, std::string("grassy")}),
                         Node::text(nid(3), " world"), para(4), Node::text(nid(5), "And "),
                         Node::alt(nid(20), {Node::text(nid(21), "x"), Node::text(nid(22), "y")}),
                         Node::text(nid(6), " end.")}),
      {},
      {}};
}

// A view window that also writes down the view's `Deed`s.
class TakesWindow : public view_fixture::ViewWindow {
 public:
  explicit TakesWindow(const quenna::document::Document& document) : ViewWindow(document) {
    deed_subscription = app->subscribe<Deed>(
        view,
        [this](const ui::Entity<DocumentView>&, const Deed& d, ui::App&) { deeds.push_back(d); });
    frames();
  }
  ~TakesWindow() { deed_subscription = {}; }
  TakesWindow(const TakesWindow&) = delete;
  TakesWindow& operator=(const TakesWindow&) = delete;

  // Runs `f(view, window, cx)` in one update of the view.
  template <typename F>
  void act(F&& f) {
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) { f(v, *window, cx); });
  }
  // The caret to page offset `offset` with bias after.
  void caret_to(std::size_t offset, bool after = true) {
    act([&](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
      v.edited_column = document::frame::ColumnId::page();
      v.place_reaching(offset, after, false, false, w, cx);
    });
  }
  // The deeds since the last call.
  std::vector<Deed> take_deeds() { return std::exchange(deeds, {}); }

  std::vector<Deed> deeds;
  ui::Subscription deed_subscription;
};

}  // namespace quenna_canvas::takes_fixture
