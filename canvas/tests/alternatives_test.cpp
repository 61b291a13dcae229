// The alternatives popup: its rows, their misspelling runs, opening, previewing and choosing a
// take, and resting the caret after a choice point.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/cursor.hpp"
#include "core/document.hpp"
#include "core/node.hpp"

namespace quenna_canvas::alternatives_tests {

using document::DocumentView;
using quenna::Ulid;
using quenna::node::Node;
using takes_fixture::TakesWindow;
using view_fixture::nid;

TEST(RestCaretAfter, PutsTheCaretBeforeTheEndOfTheLastSpan) {
  // "Hi " (2), choice point 40 whose take (41) reads "ab" (42), a paragraph break (43), "cd"
  // (44); then "." (3): "Hi ab¶¶cd." with choice point 40 split into [3, 5) and [7, 9).
  const quenna::document::Document split{
      Node::seq(nid(1), {Node::text(nid(2), "Hi "),
                         Node::alt(nid(40), {Node::seq(nid(41), {Node::text(nid(42), "ab"),
                                                                 view_fixture::para(43),
                                                                 Node::text(nid(44), "cd")}),
                                             Node::text(nid(45), "other")}),
                         Node::text(nid(3), ".")}),
      {},
      {}};
  const struct {
    const char* what;
    quenna::document::Document document;
    Ulid node;
    std::optional<quenna::cursor::Cursor> caret;  // none: not moved
  } cases[] = {
      {"a choice point", takes_fixture::two_choice_points(), nid(10),
       quenna::cursor::Cursor{nid(11), 3}},
      {"a split choice point", split, nid(40), quenna::cursor::Cursor{nid(44), 2}},
      {"a text run", takes_fixture::two_choice_points(), nid(3), std::nullopt},
      {"no node", takes_fixture::two_choice_points(), nid(99), std::nullopt},
  };
  for (const auto& c : cases) {
    TakesWindow w(c.document);
    w.caret_to(1);
    bool rested = false;
    w.act([&](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
      v.goal_x = 2.0f;
      rested = v.rest_caret_after(c.node, win, cx);
    });
    EXPECT_EQ(rested, c.caret.has_value()) << c.what;
    if (c.caret) {
      EXPECT_EQ(w.read().session.caret, *c.caret) << c.what;
      EXPECT_FALSE(w.read().caret_bias) << c.what;
      EXPECT_EQ(w.read().goal_x, std::nullopt) << c.what;
      EXPECT_EQ(w.read().selection_start_alternatives, std::vector{c.node}) << c.what;
    } else {
      EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(2), 1})) << c.what;
      EXPECT_EQ(w.read().goal_x, 2.0f) << c.what;
    }
  }
}

}  // namespace quenna_canvas::alternatives_tests
