#pragma once

// An outline pane over a real page in a headless window: the pane (key context "Outline",
// its focus, the six keyed actions, the naming field when naming) beside the page, the
// outline's default keys bound, and the pane's events written down. The book has headings of
// levels 1 to 3, nested choice points and labelled and unlabelled takes.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/outline.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/cursor.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "ui/element.hpp"
#include "ui/keymap.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/tree_list.hpp"
#include "ui/view.hpp"

namespace quenna_app::outline_fixture {

using outline::Outline;
using outline::OutlineEvent;
using quenna::node::Node;
using quenna_canvas::document::DocumentView;
using quenna_canvas::view_fixture::nid;

inline Node section(std::uint64_t n, std::uint8_t level) {
  return Node::marker(nid(n), quenna::node::MarkerKind::section(quenna::node::HeadingLevel(level)));
}
inline Node paragraph(std::uint64_t n) {
  return Node::marker(nid(n), quenna::node::MarkerKind::para());
}

// Longer than a row shows: an edit at its end changes no row.
inline constexpr std::string_view kLongParagraph =
    "Second paragraph, which runs on well past the sixty characters that a row shows.";

// The book's rows, in order, at their depths:
//   0 block-101 "Book" (H1)
//   1   block-103 "Opening words calm deep end." (paragraph)
//   2     variant-110 (named "Weather")
//   3       alternative-111 "calm deep" (in use)
//   4         variant-120
//   5           alternative-121 "deep" (in use)   alternative-122 "DEEP"
//   3       alternative-113 "stormy" (labelled "storm")
//   1   block-131 "Part" (H2)
//   2     block-133 "Second paragraph, which…" (paragraph, longer than a row shows)
//   2     block-141 "Deep" (H3)
//   3       block-143 "Third." (paragraph)
//   0 block-151 "Coda" (H1)
//   1   block-153 "Last." (paragraph)
inline quenna::document::Document book() {
  return quenna::document::Document{
      Node::seq(
          nid(1),
          {section(100, 1), Node::text(nid(101), "Book"), paragraph(102),
           Node::text(nid(103), "Opening words "),
           Node::alt(nid(110),
                     {Node::seq(nid(111), {Node::text(nid(112), "calm "),
                                           Node::alt(nid(120), {Node::text(nid(121), "deep"),
                                                                Node::text(nid(122), "DEEP")})}),
                      Node::text(nid(113), "stormy")},
                     {std::nullopt, std::string("storm")}, std::string("Weather")),
           Node::text(nid(104), " end."), section(130, 2), Node::text(nid(131), "Part"),
           paragraph(132), Node::text(nid(133), kLongParagraph), section(140, 3),
           Node::text(nid(141), "Deep"), paragraph(142), Node::text(nid(143), "Third."),
           section(150, 1), Node::text(nid(151), "Coda"), paragraph(152),
           Node::text(nid(153), "Last.")}),
      {},
      {}};
}

inline std::string block(std::uint64_t n) { return "block-" + nid(n).to_string(); }
inline std::string variant(std::uint64_t n) { return "variant-" + nid(n).to_string(); }
inline std::string take(std::uint64_t n) { return "alternative-" + nid(n).to_string(); }

class OutlineWindow : public quenna_canvas::view_fixture::ViewWindow {
 public:
  explicit OutlineWindow(const quenna::document::Document& document)
      : ViewWindow(document, 1000, 600) {
    tree = app->new_entity(ui::kit::TreeState{});
    outline = app->new_entity<Outline>(
        [&](ui::Context<Outline>& cx) { return Outline::make(view, tree, {}, cx); });
    outline.update(*app, [](Outline& o, ui::Context<Outline>& cx) { o.read_the_document(cx); });
    heard = app->subscribe<OutlineEvent>(
        outline, [this](const ui::Entity<Outline>&, const OutlineEvent& e, ui::App&) {
          if (const auto* notice = std::get_if<OutlineEvent::Notice>(&e.value)) {
            notices.push_back(notice->text);
          } else {
            reading_at.push_back(std::get<OutlineEvent::ReadingAt>(e.value).offset);
          }
        });
    app->bind_keys({
        ui::KeyBinding::make("up", outline::SelectUp(), "Outline"),
        ui::KeyBinding::make("down", outline::SelectDown(), "Outline"),
        ui::KeyBinding::make("left", outline::SelectLeft(), "Outline"),
        ui::KeyBinding::make("right", outline::SelectRight(), "Outline"),
        ui::KeyBinding::make("enter", outline::ActivateRow(), "Outline"),
        ui::KeyBinding::make("space", outline::ActivateInPlace(), "Outline"),
    });
    window->set_root([this](ui::Window&, ui::App& a) { return ui::AnyElement(root(a)); });
    frames();
  }
  ~OutlineWindow() {
    heard = {};
    outline = {};
    tree = {};
  }
  OutlineWindow(const OutlineWindow&) = delete;
  OutlineWindow& operator=(const OutlineWindow&) = delete;

  const Outline& pane() const { return outline.read(*app); }
  // Runs `f(outline, window, cx)` in one update of the pane, then lets the page's events
  // reach it and draws.
  template <typename F>
  decltype(auto) act(F&& f) {
    auto done = [&] {
      app->run_until_parked();
      frames();
    };
    using Result =
        decltype(f(std::declval<Outline&>(), *window, std::declval<ui::Context<Outline>&>()));
    if constexpr (std::is_void_v<Result>) {
      outline.update(*app, [&](Outline& o, ui::Context<Outline>& cx) { f(o, *window, cx); });
      done();
    } else {
      Result r = outline.update(
          *app, [&](Outline& o, ui::Context<Outline>& cx) { return f(o, *window, cx); });
      done();
      return r;
    }
  }
  // Presses `keys` (a keystroke text) in the window, typing `typed` when given.
  void press(std::string_view keys, std::optional<std::string> typed = std::nullopt) {
    ui::Keystroke k = *ui::Keystroke::parse(keys);
    k.key_char = std::move(typed);
    window->dispatch_event(ui::KeyDownEvent{k, false});
    app->run_until_parked();
    frames();
  }
  // Gives the pane the keyboard.
  void focus_the_pane() {
    act([](Outline& o, ui::Window& w, ui::Context<Outline>& cx) { o.take_the_keyboard(w, cx); });
  }
  // The caret to page offset `offset`, as a click would put it.
  void caret_to(std::size_t offset) {
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      v.edited_column = quenna_canvas::document::frame::ColumnId::page();
      v.place_reaching(offset, true, false, false, *window, cx);
    });
    app->run_until_parked();
    frames();
  }
  // Where node `n` starts in the page's rendered text.
  std::size_t start_of(std::uint64_t n) const {
    auto at = outline::commands::start_of_node(*read().map(), nid(n));
    if (!at) at = outline::commands::start_of_marker(*read().map(), nid(n));
    EXPECT_TRUE(at.has_value()) << n;
    return at.value_or(0);
  }
  // The keys of the tree's visible entries, and the selected one.
  std::vector<std::string> shown() const {
    std::vector<std::string> keys;
    for (const auto& [key, label] : pane().drawn(*app)) keys.push_back(key);
    return keys;
  }
  std::optional<std::string> selected() const {
    const auto* row = pane().selected_row(*app);
    if (!row) return std::nullopt;
    return row->key;
  }
  void select(std::string_view key) {
    tree.update(*app, [&](ui::kit::TreeState& s, ui::Context<ui::kit::TreeState>&) {
      ASSERT_TRUE(s.select_key(key)) << key;
    });
  }
  bool pane_has_the_keyboard() const { return window->is_focused(pane().focus); }
  bool page_has_the_keyboard() const { return window->is_focused(read().focus); }
  // The page's rendered text.
  std::string text() const { return read().rendered->text; }

  ui::Entity<ui::kit::TreeState> tree;
  ui::Entity<Outline> outline;
  std::vector<std::string> notices;
  std::vector<std::size_t> reading_at;
  ui::Subscription heard;

 private:
  ui::Div root(ui::App& a) {
    const Outline& o = outline.read(a);
    ui::Div pane = ui::div()
                       .id("outline-pane")
                       .w(ui::Length::px(300))
                       .key_context("Outline")
                       .track_focus(o.focus);
    if (o.naming) std::move(pane).child(ui::kit::TextInput("outline-name", o.naming->input));
    return ui::div()
        .flex_row()
        .size_full()
        .child(outline::listen_for_keys(std::move(pane), outline.downgrade()))
        .child(ui::div().flex_1().child(ui::view(view)));
  }
};

}  // namespace quenna_app::outline_fixture
