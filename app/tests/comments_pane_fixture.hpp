#pragma once

// A comments pane beside its page in a kept headless window on a test clock: the page as the
// window's left view, the pane at the right, both drawn on request. The document holds four
// threads: "alpha" (open, with an agent's reply), "beta" (resolved) on the first line, one in
// a take that does not show, and "delta" (open) far down the page. Time stands still at
// 10:00 UTC on 14 Dec 2026, and usage counts are written down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/telemetry/counting.hpp"
#include "app/theme.hpp"
#include "canvas/document.hpp"
#include "canvas/typography.hpp"
#include "core/clock.hpp"
#include "core/comment.hpp"
#include "core/datetime.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"

namespace quenna_app::comments_pane::fixture {

using quenna_canvas::document::DocumentView;

inline quenna::Ulid node_id(std::uint64_t n) { return quenna::Ulid{9, n}; }
inline quenna::Ulid thread_id(std::uint64_t n) { return quenna::Ulid{7, n}; }

// The threads of `desk_document`.
inline const quenna::Ulid kAlpha = thread_id(1);
inline const quenna::Ulid kBeta = thread_id(2);
inline const quenna::Ulid kHidden = thread_id(3);
inline const quenna::Ulid kDelta = thread_id(4);

inline quenna::DateTime desk_now() {
  return quenna::DateTime::from_civil(2026, 12, 14, 10, 0, 0, 0);
}

// "alpha beta gamma", eight short paragraphs, then "delta " and a choice point showing "one"
// (its take "two" hidden).
inline quenna::document::Document desk_document() {
  using quenna::node::MarkerKind;
  using quenna::node::Node;
  std::vector<Node> children{Node::marker(node_id(2), MarkerKind::para()),
                             Node::text(node_id(3), "alpha beta gamma")};
  for (std::uint64_t i = 0; i < 8; ++i) {
    children.push_back(Node::marker(node_id(100 + 2 * i), MarkerKind::para()));
    children.push_back(Node::text(node_id(101 + 2 * i), "filler"));
  }
  children.push_back(Node::marker(node_id(4), MarkerKind::para()));
  children.push_back(Node::text(node_id(5), "delta "));
  children.push_back(
      Node::alt(node_id(10), {Node::text(node_id(11), "one"), Node::text(node_id(12), "two")}));
  quenna::document::Document document{Node::seq(node_id(1), std::move(children)), {}, {}};

  using quenna::comment::Author;
  using quenna::comment::AuthorKind;
  using quenna::comment::Comment;
  const quenna::DateTime earlier = quenna::DateTime::from_civil(2026, 12, 13, 9, 7, 0, 0);
  const Author ann{"Ann", AuthorKind::Person};
  quenna::comment::Comments& comments = document.comments;
  Comment alpha{ann, earlier, "First", {}, std::nullopt};
  alpha.replies.push_back({thread_id(11), {"Bot", AuthorKind::Agent}, desk_now(), "An answer"});
  comments.threads[kAlpha] = alpha;
  comments.threads[kBeta] =
      Comment{ann, earlier, "Second", {}, quenna::comment::Resolution{ann, earlier}};
  comments.threads[kHidden] = Comment{ann, earlier, "Unseen", {}, std::nullopt};
  comments.threads[kDelta] = Comment{ann, earlier, "Far", {}, std::nullopt};
  comments.cover(node_id(3), {kAlpha, 0, 5});
  comments.cover(node_id(3), {kBeta, 6, 10});
  comments.cover(node_id(12), {kHidden, 0, 3});
  comments.cover(node_id(5), {kDelta, 0, 5});
  return document;
}

class PaneDesk : public ::testing::Test {
 protected:
  static constexpr float kPaneWidth = 320;

  explicit PaneDesk(bool dark = false, quenna::document::Document document = desk_document()) {
    quenna::clock::set_fixed_clock({1, desk_now()});
    ui::kit::init(*app, platform);
    if (dark) {
      app->update_global<ui::kit::Theme>([](ui::kit::Theme& t, ui::App&) {
        t.change_mode(ui::kit::ThemeMode::Dark);
        theme::adjust(t);
      });
    }
    telemetry::counting::Counting counting;
    counting.add = [this](telemetry::counting::UsageEvent e) { counted.push_back(e); };
    app->set_global(std::move(counting));

    auto made = std::make_shared<ui::Window>(
        *app, platform, ui::WindowOptions{{0, 0, 800 + kPaneWidth, 600}, "comments", true});
    window = made.get();
    ui::keep_window(*app, std::move(made), typeid(PaneDesk));
    window->record_element_ids(true);
    page = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
      auto view = DocumentView::with_session(quenna::session::Session(std::move(document)),
                                             quenna_canvas::typography::Typography{}, cx);
      view.typography.palette = quenna_canvas::palette::Palette::of(dark);
      return view;
    });
    pane = app->new_entity<CommentsPane>(
        [&](ui::Context<CommentsPane>& cx) { return CommentsPane::make(page, cx); });
    pane.update(*app, [](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.start(cx); });
    window->set_root([this](ui::Window&, ui::App&) -> ui::AnyElement {
      ui::AnyElement left = ui::div();
      if (show_page) left = ui::view(page);
      return ui::div()
          .id("desk")
          .flex_row()
          .size_full()
          .on_action<ui::kit::InputEscape>(
              [this](const ui::kit::InputEscape&, ui::Window&, ui::App&) { ++passed_escapes; })
          // The page starts below the pane's band, as in a window under its title bar.
          .child(ui::div()
                     .flex_1()
                     .h(ui::Length::full())
                     .pt(ui::Length::px(40))
                     .child(std::move(left)))
          .child(
              ui::div()
                  .w(ui::Length::px(pane_width))
                  .h(ui::Length::full())
                  .child(show_pane ? ui::AnyElement(ui::view(pane)) : ui::AnyElement(ui::div())));
    });
  }
  ~PaneDesk() override {
    pane = {};
    page = {};
    ui::kit::forget_window(*window, *app);
    window->close();
    app->run_until_parked();
    app.reset();
    quenna::clock::clear_fixed_clock();
  }

  const CommentsPane& state() const { return pane.read(*app); }
  template <typename F>
  decltype(auto) with_pane(F&& f) {
    return pane.update(*app, std::forward<F>(f));
  }
  template <typename F>
  decltype(auto) with_page(F&& f) {
    return page.update(*app, std::forward<F>(f));
  }
  // Runs the queued events and draws two frames (the page lays out, then its scroll area).
  void settle() {
    app->run_until_parked();
    window->draw();
    app->run_until_parked();
    window->draw();
  }

  // The listed threads' ids, in order.
  std::vector<quenna::Ulid> listed() const {
    std::vector<quenna::Ulid> ids;
    for (const auto* thread : state().entries()) ids.push_back(thread->id);
    return ids;
  }
  // The flat start of a thread's first shown range.
  std::size_t start_of(const quenna::Ulid& thread) const {
    for (const auto& located : page.read(*app).session.comments()) {
      if (located.id == thread && !located.spans.empty()) return located.spans.front().start;
    }
    ADD_FAILURE() << "no shown thread " << thread.to_string();
    return 0;
  }
  // The page's thread, as the session holds it now.
  std::optional<quenna::comment::Comment> thread_on_page(const quenna::Ulid& thread) const {
    const auto& threads = page.read(*app).session.document.comments.threads;
    auto found = threads.find(thread);
    if (found == threads.end()) return std::nullopt;
    return found->second;
  }
  // Selects flat [anchor, head) on the page.
  void select(std::size_t anchor, std::size_t head) {
    with_page([&](DocumentView& v, ui::Context<DocumentView>&) {
      v.session.select_in(std::nullopt, anchor, head, quenna::cursor::Bias::After);
    });
  }
  // Types `text` at the caret of the page and refreshes it, as the page's typing does.
  void edit_page(std::string_view text) {
    with_page([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      ASSERT_TRUE(v.session.insert(text));
      v.refresh(cx);
    });
    app->run_until_parked();
  }
  // Sets the text of `input` as typed.
  void type_into(const ui::Entity<ui::kit::InputState>& input, std::string text) {
    input.update(*app, [&](ui::kit::InputState& s, ui::Context<ui::kit::InputState>&) {
      s.set_text(std::move(text));
    });
  }
  // Presses Enter in `input`, as its element does.
  void press_enter(const ui::Entity<ui::kit::InputState>& input) {
    input.update(*app, [](ui::kit::InputState&, ui::Context<ui::kit::InputState>& cx) {
      cx.emit(ui::kit::TextInputEvent{ui::kit::InputEventKind::PressEnter, false, false});
    });
    app->run_until_parked();
  }
  bool page_has_keyboard() const { return window->is_focused(page.read(*app).focus); }

  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  ui::Window* window = nullptr;
  // The pane's width in the desk, read at every frame.
  float pane_width = kPaneWidth;
  ui::Entity<DocumentView> page;
  ui::Entity<CommentsPane> pane;
  std::vector<telemetry::counting::UsageEvent> counted;
  // Whether the page is drawn beside the pane, and the pane beside the page.
  bool show_page = true;
  bool show_pane = true;
  // Escapes that reached the window's root, past the pane.
  int passed_escapes = 0;
};

}  // namespace quenna_app::comments_pane::fixture
