#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/shell_fixture.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "canvas/fixture.hpp"
#include "canvas/palette.hpp"

namespace quenna_app::tour::canvas {
namespace {

namespace fixture = quenna_canvas::fixture;

// The page of "The frost came " + fork A "overnight, without ceremony" [15, 42) + ". By morning
// the beds were " + fork B "silvered" [69, 77) + ", and the last of the tomatoes had " + fork C
// showing its second take "given up, one by one, …" [112, 188) + ".".
class TourCanvas : public quenna_app::testing::ShellFixture {
 protected:
  window::Open frost = open(holding(fixture::with_prefix("The frost came ")));

  View view() { return page(frost); }
  const DocumentView& read() { return view().read(*app); }
  const std::string& text() { return read().rendered->text; }
  ui::AsyncApp async() { return app->to_async(); }
  quenna_canvas::document::frame::Frame frame() { return read().frame.borrow()->clone(); }
  // Draws until the window asks for nothing more.
  void paint() { settled(frost); }
  // Runs a page update on the page, inside its window.
  void run(const input::Command& command) { run_in(frost, command); }
  // Runs a page update on the page of `open`, inside its window.
  void run_in(const window::Open& other, const input::Command& command) {
    input::press(async(), page(other), other.window, command);
    app->run_until_parked();
  }
  // The ids of the three forks, in page order.
  std::vector<quenna::Ulid> forks() {
    std::vector<quenna::Ulid> ids;
    for (const auto& span : read().rendered->spans) ids.push_back(span.alt);
    return ids;
  }
};

TEST_F(TourCanvas, BeforeTheFirstPaintTheLinesSayThereIsNoGeometry) {
  EXPECT_FALSE(frame().painted);
  EXPECT_EQ(column_lines(*app, view(), "start"),
            "drive: start  blocks  1 · the canvas has not been drawn, so it has no geometry\n");
  EXPECT_EQ(caret_lines(*app, view(), "start"),
            "drive: start  offset    0 · p0 row ? · x     ? y      ? · in plain text · no caret "
            "drawn\n"
            "drive:        p0 \"The frost came overnight, without ceremony. By morning the beds "
            "\"…\n");
  EXPECT_EQ(marker_lines(*app, view(), "mark"), "drive: mark   marker none before the caret\n");
}

TEST_F(TourCanvas, CaretAndColumnPrintTheLastFramesNumbers) {
  paint();
  const auto painted = frame();
  ASSERT_TRUE(painted.painted);
  ASSERT_EQ(painted.page->blocks.size(), 1u);
  // The long paragraph wraps: the caret's row counts from its block.
  ASSERT_GT(painted.page->blocks[0].geometry.rows.size(), 1u);

  ui::Point at = painted.page->point_of_byte(0, true);
  EXPECT_EQ(caret_lines(*app, view(), "caret"),
            fmt::format("drive: caret  offset    0 · p0 row 0 · x {:>5.0f} y {:>6.0f} · in plain "
                        "text · the reader's ink\n"
                        "drive:        p0 \"The frost came overnight, without ceremony. By "
                        "morning the beds \"…\n",
                        at.x, at.y));

  // Inside fork C, on a later row, in the take's ink, with a selection.
  input::place(async(), view(), frost.window, 150);
  paint();
  const auto later = frame();
  const std::size_t byte = 150;  // the page is ASCII: bytes are characters
  const auto& rows = later.page->blocks[0].geometry.rows;
  std::size_t row = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].start <= byte) row = r;
  }
  ASSERT_GT(row, 0u);
  at = later.page->point_of_byte(byte, true);
  EXPECT_EQ(caret_lines(*app, view(), "\u2318\u2325\u2192"),
            fmt::format("drive: \u2318\u2325\u2192    offset  150 · p0 row {} · x {:>5.0f} y "
                        "{:>6.0f} · inside a variant · the take's ink\n"
                        "drive:        p0 \"The frost came overnight, without ceremony. By "
                        "morning the beds \"…\n",
                        row, at.x, at.y));
  ASSERT_TRUE(later.caret_ink.has_value());
  EXPECT_TRUE(
      quenna_canvas::palette::same_color(*later.caret_ink, read().typography.palette.accent));

  run([](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    select_between(v, 77, 69, w, cx);
  });
  paint();
  // Selected backwards: the caret stands at the smaller end, before fork B, in the reader's ink.
  const std::string selected = caret_lines(*app, view(), "select");
  EXPECT_TRUE(selected.starts_with("drive: select offset   69 · p0 row ")) << selected;
  EXPECT_NE(selected.find(" · before a variant · the reader's ink sel 69..77\n"), std::string::npos)
      << selected;

  const auto now = frame();
  const DocumentView& v = read();
  ASSERT_TRUE(now.caret.has_value());
  EXPECT_EQ(
      column_lines(*app, view(), "column"),
      fmt::format("drive: column blocks  1 · drawn  1 · column {:>4.0f}x{:>5.0f}px · viewport "
                  "{:>4.0f}px · air {:>3.0f}px · scroll {:>6.1f}px · shaped {:>3} · caret in "
                  "view\n",
                  now.column_width, now.page->height, now.visible.height, now.visible.y, 0.0f,
                  v.shape_cache.borrow()->shaped()));
  EXPECT_GE(v.shape_cache.borrow()->shaped(), 1u);
}

TEST_F(TourCanvas, TheCaretAtTheEndReportsTheLastBlockAndTheTextsEnd) {
  const window::Open two = open(holding(fixture::paragraphs(
      std::vector<std::string_view>{"First paragraph.", "A second, the last one."})));
  settled(two);
  const View second = page(two);
  run_in(two, [](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    to_the_end(v, w, cx);
  });
  settled(two);
  const auto painted = second.read(*app).frame.borrow()->clone();
  const std::size_t end = second.read(*app).rendered->text.size();
  const ui::Point at = painted.page->point_of_byte(end, true);
  const std::string lines = caret_lines(*app, second, "end");
  EXPECT_TRUE(
      lines.starts_with(fmt::format("drive: end    offset   41 · p1 row 0 · x {:>5.0f} y "
                                    "{:>6.0f} · in plain text · the reader's ink\n",
                                    at.x, at.y)))
      << lines;
  EXPECT_TRUE(lines.ends_with("drive:        p1 \"A second, the last one.\"…\n")) << lines;
  EXPECT_EQ(marker_lines(*app, second, "mark"), "drive: mark   marker para, a paragraph break\n");
  EXPECT_EQ(inks(*app, second), "1 plain · 0 varied · 0 ghost");
}

TEST_F(TourCanvas, MarkersAreNamedByKind) {
  const window::Open scaled = open(holding(fixture::scale()));
  settled(scaled);
  // The caret opens in the first heading, just past its section marker.
  EXPECT_EQ(marker_lines(*app, page(scaled), "mark"), "drive: mark   marker section, a heading\n");
  const View p = page(scaled);
  // Block 3 is the paragraph under the level-2 heading: a paragraph marker ends where it
  // starts, and one character earlier the nearest marker is that heading's section marker.
  const std::size_t body = block_range(*app, p, 3).first;
  run_in(scaled, [body](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    place_at(v, body - 1, w, cx);
  });
  EXPECT_EQ(marker_lines(*app, p, "mark"), "drive: mark   marker section, a heading\n");
  run_in(scaled, [body](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    place_at(v, body, w, cx);
  });
  EXPECT_EQ(marker_lines(*app, p, "mark"), "drive: mark   marker para, a paragraph break\n");
  run_in(scaled, [](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    (void)w;
    v.line_break(cx);
  });
  EXPECT_EQ(marker_lines(*app, p, "mark"), "drive: mark   marker break, a line break\n");
}

TEST_F(TourCanvas, ProbesThatAnswer) {
  paint();
  const std::vector<quenna::Ulid> ids = forks();
  ASSERT_EQ(ids.size(), 3u);
  struct Found {
    std::string phrase;
    std::size_t offset;
    std::size_t fork;
  };
  const std::vector<Found> found = {
      {"overnight", 16, 0},  // one past the phrase's first character
      {"without", 27, 0},   {"silvered", 70, 1}, {"one", 123, 2},  // "one by one": the first of two
      {"whistle", 182, 2},
  };
  for (const Found& f : found) {
    EXPECT_EQ(variant_at(*app, view(), f.phrase), std::make_pair(f.offset, ids[f.fork]))
        << f.phrase;
  }
  EXPECT_EQ(variants(*app, view()), 3u);
  EXPECT_EQ(block_range(*app, view(), 0), std::make_pair(std::size_t{0}, std::size_t{189}));
  EXPECT_EQ(plain_paragraph_start(async(), view()), 0u);
  EXPECT_EQ(inks(*app, view()), "4 plain · 3 varied · 0 ghost");

  const auto painted = frame();
  const auto shown = tops(*app, view());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::make_pair(painted.page->blocks[0].top,
                                     painted.page->blocks[0].geometry.rows.size()));

  // The centre of the first rectangle painted for fork B.
  for (const auto& entry : painted.variant_rects) {
    if (entry.alt != ids[1]) continue;
    const auto& r = entry.rects.front();
    const ui::Point centre = centre_of_span(*app, view(), "silvered");
    EXPECT_EQ(centre.x, r.x + r.width * 0.5f);
    EXPECT_EQ(centre.y, r.y + r.height * 0.5f);
  }

  EXPECT_EQ(ghosted_words(read(), ids[0]), "(no ghost) overnight, without ceremony");
  const std::vector<std::pair<std::size_t, std::size_t>> pieces = {{4, 9}, {0, 3}};
  EXPECT_EQ(shown_words("The frost came", pieces), "frost / The");
  EXPECT_EQ(shown_words("The frost came", {}), "");
}

TEST_F(TourCanvas, ProbesThatSelect) {
  struct Case {
    std::string phrase;
    std::optional<quenna::session::Selection> whole;
    std::optional<quenna::session::Selection> half;
  };
  const std::vector<Case> cases = {
      {"silvered", quenna::session::Selection{69, 77}, quenna::session::Selection{69, 73}},
      {"without", quenna::session::Selection{26, 33}, quenna::session::Selection{15, 29}},
  };
  for (const Case& c : cases) {
    select_phrase(async(), view(), c.phrase);
    EXPECT_EQ(read().session.selection, c.whole) << c.phrase;
    select_half_a_variant(async(), view(), c.phrase);
    EXPECT_EQ(read().session.selection, c.half) << c.phrase;
  }
  // Without the phrase, or outside every variant, half a variant leaves the page alone.
  for (std::string_view absent : {"no such words", "The frost"}) {
    select_half_a_variant(async(), view(), absent);
    EXPECT_EQ(read().session.selection, cases.back().half) << absent;
  }
}

TEST_F(TourCanvas, PageUpdatesActOnTheSession) {
  const std::string before = text();
  run([](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    type_into(v, 0, "So ", w, cx);
  });
  EXPECT_TRUE(text().starts_with("So The frost came")) << text();
  run([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { undo(v, cx); });
  EXPECT_EQ(text(), before);

  run([](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    to_the_end(v, w, cx);
    a_new_last_paragraph(v, cx);
  });
  EXPECT_TRUE(text().ends_with("final whistle.A new last paragraph.")) << text();
  run([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { undo(v, cx); });
  EXPECT_EQ(text(), before);

  // "silvered" is fork B's first take: the next take shows, and a take can be deleted.
  const quenna::Ulid b = forks()[1];
  run([](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    place_at(v, 72, w, cx);
    next_take(v, cx);
  });
  EXPECT_NE(text().find("the beds were stiff and shining,"), std::string::npos) << text();
  const quenna::Ulid grey = read().session.document.root.children()[3].children()[2].id();
  with_shell(frost, [&](shell::Shell& s, ui::Window&, ui::Context<shell::Shell>& cx) {
    delete_a_take(s, b, grey, cx);
  });
  app->run_until_parked();
  EXPECT_EQ(read().session.document.root.children()[3].children().size(), 2u);

  // Selecting across, then Backspace, Escape and one step each way.
  run([](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    select_between(v, 4, 9, w, cx);
    backspace(v, cx);
  });
  EXPECT_TRUE(text().starts_with("The  came")) << text();
  run([](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    undo(v, cx);
    select_between(v, 4, 9, w, cx);
    escape(v, cx);
  });
  EXPECT_FALSE(read().session.selection.has_value() &&
               read().session.selection->anchor != read().session.selection->head);
  run([](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    place_at(v, 3, w, cx);
    one_right(v, w, cx);
    one_right(v, w, cx);
    one_left(v, w, cx);
  });
  EXPECT_EQ(read().session.cursor_offset(), 4u);
  run([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { delete_forward(v, cx); });
  EXPECT_TRUE(text().starts_with("The rost")) << text();

  // A fork of a selected word makes a fourth choice point.
  run([](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    select_between(v, 0, 3, w, cx);
    fork(v, w, cx);
  });
  EXPECT_EQ(variants(*app, view()), 4u);
}

TEST_F(TourCanvas, DeletingATakeWhileReadingAPastVersionIsRefused) {
  // The history pane shows a past version in place of the page.
  with_shell(frost, [](shell::Shell& s, ui::Window&, ui::Context<shell::Shell>& cx) {
    s.show_the_reading(cx.read(s.canvas).session.document.clone(), true, cx);
  });
  app->run_until_parked();
  ASSERT_TRUE(shell(frost).reading_prose);
  const quenna::Ulid b = forks()[1];
  const quenna::Ulid first = read().session.document.root.children()[3].children()[0].id();
  ::testing::internal::CaptureStderr();
  with_shell(frost, [&](shell::Shell& s, ui::Window&, ui::Context<shell::Shell>& cx) {
    delete_a_take(s, b, first, cx);
  });
  ::testing::internal::GetCapturedStderr();
  app->run_until_parked();
  EXPECT_EQ(shell(frost).message, "the quenna at a past version is read only");
  EXPECT_EQ(read().session.document.root.children()[3].children().size(), 3u);
}

using TourCanvasDeathTest = TourCanvas;

TEST_F(TourCanvasDeathTest, BrokenExpectationsStopTheRunWithTheirMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(variant_at(*app, view(), "no such words"), "the fixture says the phrase");
  // Fork A ends exactly where ". By" begins: the phrase is in plain prose.
  EXPECT_DEATH(variant_at(*app, view(), ". By morning"), "the phrase is inside a variant");
  // Nothing painted yet, so no rectangle of the fork.
  EXPECT_DEATH(centre_of_span(*app, view(), "silvered"), "the span was drawn");
  EXPECT_DEATH(
      {
        const window::Open bare = open(holding(fixture::with_prefix("")));
        plain_paragraph_start(app->to_async(), page(bare));
      },
      "the orchard has a paragraph that opens in plain prose");
}

}  // namespace
}  // namespace quenna_app::tour::canvas
