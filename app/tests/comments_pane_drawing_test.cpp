/*
 * Checks what the comments pane draws and where: which entries, cards and buttons a frame holds,
 * their order, ink and position, and how clicks and hovering change them. The tests run on the
 * fixture's desk, where the page lies left of x = 800 and the pane begins there. A test changes
 * the pane, the page or the window, settles so that new frames are drawn, then reads the recorded
 * element ids, the kit's records or the quads and glyph runs of the scene.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/comments_pane/entry.hpp"
#include "app/comments_pane/level.hpp"
#include "app/tests/comments_pane_fixture.hpp"
#include "canvas/document.hpp"
#include "canvas/palette.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"
#include "ui/scene.hpp"

namespace quenna_app::comments_pane {
namespace {

using fixture::kAlpha;
using fixture::kBeta;
using fixture::kDelta;
using fixture::PaneDesk;

// The whole string has to match the id the pane gives an entry, since the lookups below compare
// ids in full.
std::string entry_id(const quenna::Ulid& thread) { return "comment-" + thread.to_string(); }

// Settles once in its constructor, so each test body starts with a drawn frame. The helpers look
// at the latest frame only, which is why those that change something settle before they return.
class CommentsPaneDrawing : public PaneDesk {
 protected:
  explicit CommentsPaneDrawing(bool dark = false,
                               quenna::document::Document document = fixture::desk_document())
      : PaneDesk(dark, std::move(document)) {
    settle();
  }

  template <typename F>
  void change(F&& f) {
    with_pane([&](CommentsPane& p, ui::Context<CommentsPane>& cx) { f(p, cx); });
    settle();
  }
  const std::vector<std::string>& ids() const { return window->element_ids(); }
  // An id shows that the element was laid out, not that it was painted; for paint, look at the
  // scene through `run_of` or `entry_boxes`.
  bool drawn(const std::string& id) const {
    return std::find(ids().begin(), ids().end(), id) != ids().end();
  }
  // The ids among `wanted` in the order the frame laid them out.
  std::vector<std::string> in_order(const std::vector<std::string>& wanted) const {
    std::vector<std::string> found;
    // Walks the frame's ids rather than `wanted`, so the result has the frame's order and absent
    // ids drop out: asking for alpha, beta and delta while beta is hidden gives alpha, delta.
    for (const std::string& id : ids()) {
      if (std::find(wanted.begin(), wanted.end(), id) != wanted.end()) found.push_back(id);
    }
    return found;
  }
  // Built from the current theme and the page's palette at each call, so the expected inks follow
  // the mode the desk was made with.
  entry::Colors colors() const {
    return entry::Colors::of(ui::kit::theme(*app), page.read(*app).typography.palette);
  }
  // The glyph run of the pane drawing `text`.
  const ui::GlyphRun* run_of(const std::string& text) const {
    for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
      // The text must be that of a whole run, and x >= 800 keeps out runs of the page. With
      // several matches the first in the scene wins, so a text drawn by more than one entry needs
      // a search of its own.
      if (run->text == text && run->bounds.x >= 800) return run;
    }
    return nullptr;
  }
  // The tops and heights of the entries and cards drawn, top to bottom: the quads with the
  // hairline along their top.
  std::vector<ui::Bounds> entry_boxes() const {
    std::vector<ui::Bounds> boxes;
    for (const ui::Quad* quad : window->scene().all<ui::Quad>()) {
      if (quad->bounds.x >= 800 && quad->border_widths.top == 1 &&
          quad->border_color == colors().hairline) {
        boxes.push_back(quad->bounds);
      }
    }
    // Sorted so that callers can take boxes[0] as the topmost, whatever order the scene holds the
    // quads in.
    std::sort(boxes.begin(), boxes.end(),
              [](const ui::Bounds& a, const ui::Bounds& b) { return a.y < b.y; });
    return boxes;
  }
  // The window y of the page row where a thread starts.
  float line_of(const quenna::Ulid& thread) const {
    const auto& view = page.read(*app);
    // Dereferenced without a check, so the thread must be shown and the page painted. For a thread
    // that is not shown, `start_of` reports a failure and goes on with 0.
    return *level::target_of(view.frame.get(), *view.rendered, start_of(thread));
  }
  void hover(ui::Point at) {
    window->dispatch_event(ui::MouseMoveEvent{at, std::nullopt, ui::Modifiers{}});
    settle();
  }
  void click(ui::Point at) {
    // Press and release go to the same point with no draw asked for between them; the result is
    // drawn only by the settle after both.
    window->dispatch_event(ui::MouseDownEvent{ui::MouseButton::Left, at, ui::Modifiers{}, 1});
    window->dispatch_event(ui::MouseUpEvent{ui::MouseButton::Left, at, ui::Modifiers{}, 1});
    settle();
  }
  static ui::Point middle(const ui::Bounds& b) { return {b.x + b.width / 2, b.y + b.height / 2}; }
};

TEST_F(CommentsPaneDrawing, AHiddenPaneReadsTheThreadsOnlyWhenDrawnAgain) {
  ASSERT_TRUE(drawn(entry_id(kDelta)));
  // Drawn: a change of the page is read at once.
  const std::size_t shown = state().rereads;
  // This runs the queued events without asking for a draw, so the reread counted next comes from
  // the page's change itself.
  edit_page("x");
  EXPECT_EQ(state().rereads, shown + 1);

  // Hidden: changes only mark the threads stale, even one that removes delta's words.
  show_pane = false;
  settle();
  const std::size_t hidden = state().rereads;
  const std::size_t delta = start_of(kDelta);
  // Selects the five letters of "delta", the thread's whole range, so that the typing that follows
  // replaces them and leaves the thread no words.
  select(delta, delta + 5);
  edit_page("zz");
  edit_page("y");
  EXPECT_EQ(state().rereads, hidden);
  EXPECT_TRUE(state().stale);
  // Delta is still listed although its words are gone, because the list dates from the last read.
  EXPECT_EQ(listed(), (std::vector<quenna::Ulid>{kAlpha, kDelta}));

  // Drawn again: read before it paints, delta gone from the list and from the frame.
  show_pane = true;
  settle();
  // Two edits while hidden cost a single reread.
  EXPECT_EQ(state().rereads, hidden + 1);
  EXPECT_FALSE(state().stale);
  EXPECT_EQ(listed(), (std::vector<quenna::Ulid>{kAlpha}));
  EXPECT_TRUE(drawn(entry_id(kAlpha)));
  EXPECT_FALSE(drawn(entry_id(kDelta)));
}

TEST(CommentsPaneColors, InkRungsAndTints) {
  struct Case {
    bool dark;
    float open_name, resolved_name, muted;
  };
  // The figures are fractions of a base colour's alpha: the names fade the page's ink, while muted
  // fades the kit's foreground. The light row's two 0.55 therefore belong to different bases.
  for (const Case& c : {Case{false, 0.75f, 0.55f, 0.55f}, Case{true, 0.7f, 0.45f, 0.4f}}) {
    SCOPED_TRACE(c.dark ? "dark" : "light");
    const ui::kit::Theme theme = c.dark ? ui::kit::Theme::dark() : ui::kit::Theme::light();
    const quenna_canvas::palette::Palette palette = quenna_canvas::palette::Palette::of(c.dark);
    const entry::Colors colors = entry::Colors::of(theme, palette);
    const ui::Hsla ink = palette.ink;
    const ui::Hsla fg = theme.colors.foreground;
    EXPECT_EQ(colors.open_name, ink.with_alpha(ink.a * c.open_name));
    EXPECT_EQ(colors.resolved_name, ink.with_alpha(ink.a * c.resolved_name));
    EXPECT_EQ(colors.name(false), colors.open_name);
    EXPECT_EQ(colors.name(true), colors.resolved_name);
    EXPECT_EQ(colors.body(false), fg);
    // A resolved thread's body shares the ink of its author's name; an open one keeps the full
    // foreground.
    EXPECT_EQ(colors.body(true), colors.resolved_name);
    EXPECT_EQ(colors.muted, fg.with_alpha(fg.a * c.muted));
    EXPECT_EQ(colors.hairline, fg.with_alpha(fg.a * 0.08f));
  }
}

TEST_F(CommentsPaneDrawing, TheBandShowsWhileAThreadIsResolved) {
  EXPECT_TRUE(drawn("comments-pane"));
  EXPECT_EQ(in_order({"comments-band", "show-resolved", "show-resolved-switch"}),
            (std::vector<std::string>{"comments-band", "show-resolved", "show-resolved-switch"}))
      << "shown while the resolved thread is hidden";
  const std::optional<ui::kit::Record> shown = ui::kit::find(*window, *app, "show-resolved-switch");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->label, "Show Resolved");
  EXPECT_FALSE(shown->selected);
  // Beta is asked for but missing from the result, since it is resolved and the switch is still
  // off.
  EXPECT_EQ(in_order({entry_id(kAlpha), entry_id(kBeta), entry_id(kDelta)}),
            (std::vector<std::string>{entry_id(kAlpha), entry_id(kDelta)}));

  click(middle(shown->bounds));
  EXPECT_TRUE(state().show_resolved);
  EXPECT_TRUE(ui::kit::find(*window, *app, "show-resolved-switch")->selected);
  EXPECT_EQ(in_order({entry_id(kAlpha), entry_id(kBeta), entry_id(kDelta)}),
            (std::vector<std::string>{entry_id(kAlpha), entry_id(kBeta), entry_id(kDelta)}));

  // Beta is the document's only resolved thread, so reopening it removes the band even though the
  // switch was left on.
  change([](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.reopen(kBeta, cx); });
  EXPECT_FALSE(drawn("comments-band"));
  EXPECT_FALSE(drawn("show-resolved-switch"));
}

TEST_F(CommentsPaneDrawing, TheActionButtonShowsOnTheReadOrHoveredEntry) {
  change([](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.set_read(kAlpha, cx); });
  const std::string resolve_alpha = "comment-resolve-" + kAlpha.to_string();
  const std::string resolve_delta = "comment-resolve-" + kDelta.to_string();
  EXPECT_TRUE(drawn(resolve_alpha));
  EXPECT_TRUE(drawn(resolve_alpha + "-button"));
  EXPECT_TRUE(drawn("comment-reply-" + kAlpha.to_string()));
  EXPECT_FALSE(drawn(resolve_delta));
  EXPECT_FALSE(drawn("comment-reply-" + kDelta.to_string()));
  const std::optional<ui::kit::Record> resolve =
      ui::kit::find(*window, *app, resolve_alpha + "-button");
  ASSERT_TRUE(resolve.has_value());
  EXPECT_EQ(resolve->tooltip, "Resolve");
  // The right edge is expected at 800 + 320 - 16 = 1104.
  EXPECT_EQ(resolve->bounds.x + resolve->bounds.width, 800 + kPaneWidth - 16)
      << "at the row's right end";
  EXPECT_EQ(resolve->bounds.width, 20);
  // An icon has no text to look for, so its path is recognised by colour alone.
  bool check_mark = false;
  for (const ui::Path* path : window->scene().all<ui::Path>()) {
    if (path->color == ui::kit::with_alpha_factor(colors().foreground, 0.4f)) check_mark = true;
  }
  EXPECT_TRUE(check_mark) << "the icon in the foreground at 40%";

  // "Far" is the body of delta, so its middle is a point inside that entry.
  const ui::GlyphRun* far = run_of("Far");
  ASSERT_NE(far, nullptr);
  hover(middle(far->bounds));
  EXPECT_EQ(state().hovered, kDelta);
  const std::optional<ui::kit::Record> button =
      ui::kit::find(*window, *app, resolve_delta + "-button");
  ASSERT_TRUE(button.has_value());

  // Alpha was being read before this click and must still be afterwards, although the button lies
  // within delta's entry.
  click(middle(button->bounds));
  EXPECT_TRUE(thread_on_page(kDelta)->resolved.has_value());
  EXPECT_EQ(state().read, kAlpha) << "the button's click reads nothing";

  // Beta is resolved, so the switch goes on first to bring it into the list.
  change([](CommentsPane& p, ui::Context<CommentsPane>& cx) {
    p.show_resolved_switch(true, cx);
    p.set_read(kBeta, cx);
  });
  const std::string reopen_beta = "comment-reopen-" + kBeta.to_string() + "-button";
  EXPECT_EQ(ui::kit::find(*window, *app, reopen_beta)->tooltip, "Reopen");
  EXPECT_FALSE(drawn("comment-reply-" + kBeta.to_string())) << "a resolved thread has none";
}

// Reading is kept in two places, the pane's state and the page's view, and one click has to set
// both.
TEST_F(CommentsPaneDrawing, AClickOnAnEntryReadsItHereAndOnThePage) {
  const ui::GlyphRun* far = run_of("Far");
  ASSERT_NE(far, nullptr);
  click(middle(far->bounds));
  EXPECT_EQ(state().read, kDelta);
  EXPECT_EQ(page.read(*app).comment_being_read(), kDelta);
  EXPECT_TRUE(drawn("comment-reply-" + kDelta.to_string()));
}

TEST_F(CommentsPaneDrawing, TheNewCommentCardSitsAmongTheEntriesByItsStart) {
  const std::size_t alpha = start_of(kAlpha);
  const std::size_t delta = start_of(kDelta);
  struct Case {
    const char* name;
    std::size_t start;
    std::vector<std::string> order;
  };
  // The new card is placed by the start of the selection, and on a tie it goes after the entry. In
  // "alpha beta gamma" the offset alpha + 6 is the start of "beta", which is hidden here and so
  // takes no place in the order. If alpha starts at 0 nothing can come before it, and the last
  // case then repeats the first.
  const std::vector<Case> cases = {
      {"equal to an entry's key: after it",
       alpha,
       {entry_id(kAlpha), "new-comment", entry_id(kDelta)}},
      {"between two", alpha + 6, {entry_id(kAlpha), "new-comment", entry_id(kDelta)}},
      {"equal to the last key", delta, {entry_id(kAlpha), entry_id(kDelta), "new-comment"}},
      {"before the first", alpha == 0 ? 0 : alpha - 1,
       alpha == 0 ? std::vector<std::string>{entry_id(kAlpha), "new-comment", entry_id(kDelta)}
                  : std::vector<std::string>{"new-comment", entry_id(kAlpha), entry_id(kDelta)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.start, c.start + 2);
    change([&](CommentsPane& p, ui::Context<CommentsPane>& cx) {
      // A failed ASSERT leaves only this lambda, so the checks after it still run for the same
      // case. Each pass begins adding from a new selection without first closing the card of the
      // pass before.
      ASSERT_TRUE(p.begin_adding(*window, cx));
    });
    EXPECT_EQ(in_order({entry_id(kAlpha), "new-comment", entry_id(kDelta)}), c.order);
    EXPECT_TRUE(drawn("new-comment-input"));
  }
  // No thread in the document is by "Writer", so this name comes from the new card. It has the ink
  // of an open thread's author.
  ASSERT_NE(run_of("Writer"), nullptr);
  EXPECT_EQ(run_of("Writer")->color, colors().open_name);
}

TEST_F(CommentsPaneDrawing, OpenAndResolvedThreadsInTheirInk) {
  change([](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.show_resolved_switch(true, cx); });
  const entry::Colors ink = colors();
  struct Case {
    const char* text;
    ui::Hsla color;
  };
  // The time texts follow from the fixed clock at 10:00 on 14 December: the threads date from
  // 09:07 the day before, and the agent's reply from that very moment.
  const std::vector<Case> cases = {
      {"First", ink.foreground},  {"Second", ink.resolved_name}, {"An answer", ink.foreground},
      {"Bot", ink.open_name},     {"agent", ink.muted},          {"yesterday 09:07", ink.muted},
      {"today 10:00", ink.muted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ui::GlyphRun* run = run_of(c.text);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->color, c.color);
  }
  // Ann wrote the open threads too, so `run_of` could return one of those names; any run of hers
  // in the faded ink will do.
  bool resolved_name = false;
  for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
    if (run->text == "Ann" && run->color == ink.resolved_name) resolved_name = true;
  }
  EXPECT_TRUE(resolved_name) << "the resolved thread's author in the faded ink";
}

TEST_F(CommentsPaneDrawing, EntriesStandLevelWithTheirLines) {
  change([](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.show_resolved_switch(true, cx); });
  // Alpha and beta lie on the same line and would both begin 6 above it, so beta is pushed down to
  // alpha's bottom edge. Delta comes after eight more paragraphs and has room to stand at its own
  // line.
  const std::vector<ui::Bounds> boxes = entry_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_FLOAT_EQ(boxes[0].y, line_of(kAlpha) - 6);
  EXPECT_FLOAT_EQ(boxes[1].y, boxes[0].y + boxes[0].height) << "two on one line stack";
  EXPECT_FLOAT_EQ(boxes[2].y, line_of(kDelta) - 6) << "a far one stands at its own line";
  EXPECT_GT(boxes[2].y, boxes[1].y + boxes[1].height + 100) << "leaving a gap";
}

// In a window whose bottom comes just under the last comment's line, reading that comment
// gives a card whose reply field is drawn whole inside the window: the card ends at the
// window's bottom instead of running past it.
TEST_F(CommentsPaneDrawing, ACardNearTheBottomKeepsItsReplyFieldInTheWindow) {
  // Level with its line the card would have only 36 px, 6 above the line and 30 below it, before
  // the window ends.
  const float bottom = line_of(kDelta) + 30;
  // The cast holds because the fixture opens its window on a HeadlessPlatform.
  static_cast<ui::HeadlessWindow&>(window->platform_window())
      .simulate_resize({800 + kPaneWidth, bottom}, 1);
  settle();
  change([](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.set_read(kDelta, cx); });
  const std::string field = "comment-reply-" + kDelta.to_string() + "-input";
  const auto reply = ui::kit::find(*window, *app, field);
  ASSERT_TRUE(reply.has_value());
  EXPECT_LE(reply->bounds.y + reply->bounds.height, bottom);
  EXPECT_GE(reply->bounds.y, 0);
  const std::vector<ui::Bounds> boxes = entry_boxes();
  ASSERT_FALSE(boxes.empty());
  // Ending exactly at the bottom shows the card was moved up no further than needed.
  EXPECT_FLOAT_EQ(boxes.back().y + boxes.back().height, bottom);
  EXPECT_LT(boxes.back().y, line_of(kDelta) - 6) << "lifted above its line";
}

// In a pane narrower than an author row with its button, the row stays one line: the name
// whole, the time cut short on the same line, no word carried onto a second line of the 20 px
// row.
TEST_F(CommentsPaneDrawing, ANarrowPaneKeepsEachAuthorRowOnOneLine) {
  // The desk reads this width at each frame, so the refresh and settle below are what bring it
  // into effect.
  pane_width = 130;
  window->refresh();
  settle();
  change([](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.set_read(kAlpha, cx); });
  const ui::GlyphRun* name = nullptr;
  std::vector<const ui::GlyphRun*> times;
  for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
    if (run->bounds.x < 800) continue;
    if (run->text == "Ann" && name == nullptr) name = run;
    // A shortened time may have lost its end, and a wrapped one may be split in pieces, so either
    // the clock part or the beginning of "yesterday" counts as a match.
    if (run->text.find("09:07") != std::string::npos || run->text.rfind("yest", 0) == 0) {
      times.push_back(run);
    }
  }
  ASSERT_NE(name, nullptr);
  // The pieces of the first card's time: all on the name's line, none on the line under it.
  std::erase_if(times, [&](const ui::GlyphRun* run) {
    // The range reaches 30 below the name, past the 20 px row, so a piece wrapped onto the next
    // line stays in the list and fails the check below. It also drops the times of cards further
    // down.
    return run->bounds.y < name->bounds.y - 1 || run->bounds.y > name->bounds.y + 30;
  });
  ASSERT_FALSE(times.empty());
  for (const ui::GlyphRun* run : times) {
    EXPECT_EQ(run->bounds.y, name->bounds.y) << run->text;
  }
}

// Puts the pane beside a page that has no painted frame, so there are no lines for the entries to
// stand level with.
class CommentsPaneUnpainted : public CommentsPaneDrawing {
 protected:
  CommentsPaneUnpainted() = default;
  void SetUp() override {
    // The page has to leave the desk first; otherwise the settle below would draw it and fill the
    // emptied frame again.
    show_page = false;
    window->refresh();
    // A fresh page whose frame was never painted.
    page.update(*app, [](quenna_canvas::document::DocumentView& v,
                         ui::Context<quenna_canvas::document::DocumentView>&) {
      v.frame.set(quenna_canvas::document::frame::Frame());
    });
    settle();
  }
};

TEST_F(CommentsPaneUnpainted, NothingShowsBeforeThePageIsPainted) {
  EXPECT_TRUE(entry_boxes().empty());
  EXPECT_EQ(run_of("First"), nullptr);
  // Ids are recorded at layout, so the entry is found here although neither its box nor its text
  // reached the scene.
  EXPECT_TRUE(drawn(entry_id(kAlpha))) << "laid out, not painted";
  EXPECT_TRUE(drawn("comments-band"));
}

class CommentsPaneEmpty : public CommentsPaneDrawing {
 protected:
  // Static because its result is handed to the base constructor, before this object's own part
  // exists.
  static quenna::document::Document without_comments() {
    quenna::document::Document document = fixture::desk_document();
    document.comments = {};
    return document;
  }
  CommentsPaneEmpty() : CommentsPaneDrawing(false, without_comments()) {}
};

TEST_F(CommentsPaneEmpty, ADocumentWithoutCommentsShowsAnEmptyPane) {
  EXPECT_TRUE(drawn("comments-pane"));
  EXPECT_FALSE(drawn("comments-band"));
  EXPECT_TRUE(entry_boxes().empty());
  for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
    // The page still writes its own text, so only runs from x = 800 on would belong to the pane.
    EXPECT_LT(run->bounds.x, 800) << "the pane writes nothing: " << run->text;
  }
}

// Brings many states into one picture: a resolved thread shown, delta being read and a new comment
// begun. The result goes to a PNG file for looking at.
class CommentsPaneShots : public CommentsPaneDrawing {
 protected:
  explicit CommentsPaneShots(bool dark) : CommentsPaneDrawing(dark) {}
  void shoot(const char* mode) {
    change([](CommentsPane& p, ui::Context<CommentsPane>& cx) {
      p.show_resolved_switch(true, cx);
      p.set_read(kDelta, cx);
    });
    // Offsets 11 to 16 cover "gamma", the one word of the first line without a thread.
    select(start_of(kAlpha) + 11, start_of(kAlpha) + 16);
    change([&](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.begin_adding(*window, cx); });
    // Past the switch's transitions.
    app->advance_clock(std::chrono::milliseconds(200));
    // Moving the clock does not draw anything by itself, so a fresh frame is asked for before the
    // picture is written.
    window->refresh();
    settle();
    // Without this variable the pictures go to the system's temporary directory.
    const char* wanted = std::getenv("QUENNA_SHOT_DIR");
    const std::filesystem::path shots =
        wanted ? std::filesystem::path(wanted) : std::filesystem::temp_directory_path();
    const std::filesystem::path png = shots / (std::string("comments-pane-") + mode + ".png");
    ASSERT_TRUE(
        platform.last_window()->write_png(png, ui::kit::theme(*app).colors.background).has_value());
    // Only rules out an almost empty file; how the picture looks is not compared with anything.
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
  }
};

// TEST_F constructs its fixture without arguments, so each mode needs a class of its own to pass
// the flag.
class CommentsPaneLightShot : public CommentsPaneShots {
 protected:
  CommentsPaneLightShot() : CommentsPaneShots(false) {}
};
class CommentsPaneDarkShot : public CommentsPaneShots {
 protected:
  CommentsPaneDarkShot() : CommentsPaneShots(true) {}
};

TEST_F(CommentsPaneLightShot, Picture) { shoot("light"); }
TEST_F(CommentsPaneDarkShot, Picture) { shoot("dark"); }

}  // namespace
}  // namespace quenna_app::comments_pane
