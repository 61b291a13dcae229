#pragma once

// A `DocumentView` drawn as the root view of a headless window on a test clock, for tests that
// place the caret through the page as drawn: frames are drawn on request, pointer events go
// through the window to the page element's handlers, and the view's events are written down.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/typography.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::view_fixture {

using document::DocumentView;
using document::ViewEvent;

inline quenna::Ulid nid(std::uint64_t n) { return quenna::Ulid{9, n}; }

inline quenna::node::Node para(std::uint64_t n) {
  return quenna::node::Node::marker(nid(n), quenna::node::MarkerKind::para());
}

// `first` (2), choice point 10 whose take 11 reads "in " (12), choice point 20 ("deep" 21
// shown, "DEEP" 22), " out" (13); then " two" (3). With "one " the text reads "one in deep out
// two": choice point 10 spans characters [4, 15), choice point 20 [7, 11).
inline quenna::document::Document nested_document(std::string_view first = "one ") {
  using quenna::node::Node;
  return quenna::document::Document{
      Node::seq(nid(1),
                {Node::text(nid(2), first),
                 Node::alt(nid(10),
                           {Node::seq(nid(11), {Node::text(nid(12), "in "),
                                                Node::alt(nid(20), {Node::text(nid(21), "deep"),
                                                                    Node::text(nid(22), "DEEP")}),
                                                Node::text(nid(13), " out")})}),
                 Node::text(nid(3), " two")}),
      {},
      {}};
}

class ViewWindow {
 public:
  explicit ViewWindow(const quenna::document::Document& document, float width = 800,
                      float height = 600) {
    ui::kit::init(*app, platform);
    window = std::make_unique<ui::Window>(*app, platform,
                                          ui::WindowOptions{{0, 0, width, height}, "view", true});
    view = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
      return DocumentView::with_session(quenna::session::Session(document),
                                        typography::Typography{}, cx);
    });
    subscription =
        app->subscribe<ViewEvent>(view, [this](const ui::Entity<DocumentView>&, const ViewEvent& e,
                                               ui::App&) { events.push_back(e); });
    ui::set_root_view(*window, view);
  }
  ~ViewWindow() {
    subscription = {};
    view = {};
    ui::kit::forget_window(*window, *app);
    window.reset();
  }
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  // Draws `n` frames: the first lays the page out, the next one sees its scroll area.
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) window->draw();
  }

  const DocumentView& read() const { return view.read(*app); }
  template <typename F>
  decltype(auto) update(F&& f) {
    return view.update(*app, std::forward<F>(f));
  }

  // The caret's flat offset in the edited column, its bias and the selection (anchor, head).
  std::size_t caret() const { return read().edited_offset(); }
  std::optional<std::pair<std::size_t, std::size_t>> selection() const {
    const auto& s = read().session.selection;
    if (!s) return std::nullopt;
    return std::pair{s->anchor, s->head};
  }

  // The window point in the middle of the row where the page's byte `byte` is drawn, just right
  // of the byte's left edge (`after`: on the lower row at a wrap point).
  ui::Point page_point(std::size_t byte, bool after = true) const {
    const document::frame::Frame f = read().frame.get();
    const ui::Point p = f.page->point_of_byte(byte, after);
    const float line = read().typography.line_height;
    return {f.page_origin.x + p.x + 1, f.page_origin.y + p.y + line / 2};
  }

  void press(ui::Point at, int clicks = 1, bool shift = false) {
    ui::Modifiers modifiers;
    modifiers.shift = shift;
    window->dispatch_event(ui::MouseDownEvent{ui::MouseButton::Left, at, modifiers, clicks});
  }
  void move(ui::Point at, bool held) {
    window->dispatch_event(ui::MouseMoveEvent{
        at, held ? std::optional(ui::MouseButton::Left) : std::nullopt, ui::Modifiers{}});
  }
  void release(ui::Point at) {
    window->dispatch_event(ui::MouseUpEvent{ui::MouseButton::Left, at, ui::Modifiers{}, 1});
  }

  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  std::unique_ptr<ui::Window> window;
  ui::Entity<DocumentView> view;
  std::vector<ViewEvent> events;
  ui::Subscription subscription;
};

}  // namespace quenna_canvas::view_fixture
