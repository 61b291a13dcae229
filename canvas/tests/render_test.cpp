/*
 * Tests how the state of a document view becomes the inputs of the element that draws it. Most
 * tests set fields of the view in an update, call fill_inputs and compare the element's fields;
 * others draw frames, or call the helpers for comments, caret colours and flashes directly. The
 * view counts in characters and the element mostly in bytes, so the sample text holds an é, which
 * puts every later byte offset one past its character offset. A preview in the chooser replaces
 * the page and hides what is marked on it.
 */
#include "canvas/document/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "canvas/document/remote_carets.hpp"
#include "canvas/document/second_column.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/node.hpp"

namespace quenna_canvas::document::render {
namespace {

using quenna::Ulid;
using quenna::node::Node;
using view_fixture::nested_document;
using view_fixture::nid;
using view_fixture::ViewWindow;

// A stack of choice point 20's takes read from the view's document; 21 is the shown row.
stack::Stack stack_of(const DocumentView& v) {
  // Every row gets a map and a text of the whole document with choice point 20 set to that row's
  // take, so offsets in a row count from the document's start and not from the take's.
  stack::Stack out{nid(20), {}};
  for (std::uint64_t take : {21, 22}) {
    stack::StackRow row;
    row.take = nid(take);
    row.configuration = v.session.document.configuration;
    // Only choice point 20 is overridden; the other choices stay as the view has them, which keeps
    // the text around the take the same in both rows.
    row.configuration[nid(20)] = nid(take);
    row.map = std::make_shared<const quenna::cursor::RenderMap>(
        quenna::cursor::RenderMap::build(v.session.document.root, row.configuration));
    row.rendered = std::make_shared<const spans::Rendered>(
        spans::render_with(v.session.document.root, row.configuration));
    // The row's extent is where its own map places choice point 20. For take 21 that is characters
    // 7 to 11. If the choice point is not in the map, start and end keep the values a new row has.
    for (const auto& alt : row.map->alts) {
      if (alt.alt == nid(20)) {
        row.start = alt.start;
        row.end = alt.end;
      }
    }
    row.shown = take == 21;
    if (take == 22) row.label = std::make_shared<const std::string>("loud");
    out.rows.push_back(std::move(row));
  }
  return out;
}

element::DocumentElement inputs_of(const DocumentView& v, bool focused) {
  element::DocumentElement out;
  // The time is fixed because these callers don't test anything that moves. The last value says
  // whether motion is reduced; the flash test below fills its own Surroundings to vary both.
  fill_inputs(v, Surroundings{focused, ui::Instant{} + std::chrono::hours(1), false}, out);
  return out;
}

using ViewSetup = void (*)(DocumentView&);

TEST(Render, ViewStatesGiveTheElementsInputs) {
  ViewWindow w(nested_document("oné "));
  using element::ByteRange;
  using element::CaretAt;
  // Caret, echo, selection and marked text are expected in bytes. "oné " has é as character 2 in
  // bytes 2 and 3, so character 3 is byte 4, the marked characters 2 to 5 are bytes 2 to 6, and
  // the selection from 10 back to 3 becomes bytes 4 to 11 with the caret at its start. The phase
  // is 1 for a caret showing, 0 while the blink hides it and 2 without focus. An echo is the same
  // caret drawn a second time, in another column that shows its run.
  const struct Case {
    const char* name;
    ViewSetup setup;
    bool focused;
    std::optional<CaretAt> caret;
    std::optional<CaretAt> echo;
    std::optional<ByteRange> selection;
    std::optional<ByteRange> marked;
    std::uint8_t phase;
  } cases[] = {
      {"caret after é, focused",
       [](DocumentView& v) { v.session.goto_biased(3, quenna::cursor::Bias::After); }, true,
       CaretAt{4, true}, std::nullopt, std::nullopt, std::nullopt, 1},
      {"blink phase hidden",
       [](DocumentView& v) {
         v.session.goto_biased(3, quenna::cursor::Bias::After);
         v.caret_visible = false;
       },
       true, CaretAt{4, true}, std::nullopt, std::nullopt, std::nullopt, 0},
      {"no focus dims whatever the phase",
       [](DocumentView& v) {
         v.session.goto_biased(3, quenna::cursor::Bias::After);
         v.caret_visible = false;
       },
       false, CaretAt{4, true}, std::nullopt, std::nullopt, std::nullopt, 2},
      {"reversed selection, bias before",
       [](DocumentView& v) {
         v.session.select_in(std::nullopt, 10, 3, quenna::cursor::Bias::Before);
         v.caret_bias = false;
       },
       true, CaretAt{4, false}, std::nullopt, ByteRange{4, 11}, std::nullopt, 1},
      {"marked text in bytes",
       [](DocumentView& v) {
         v.session.goto_biased(5, quenna::cursor::Bias::After);
         v.marked_text = CharRange{2, 5};
       },
       true, CaretAt{6, true}, std::nullopt, std::nullopt, ByteRange{2, 6}, 1},
      {"keyboard on the page inside the shown row's take: echoed in the row",
       [](DocumentView& v) {
         // Row 21 covers characters 7 to 11, so character 9 lies inside it and is echoed at byte
         // 10. Character 1 in the next case lies outside and is not.
         v.stack = stack_of(v);
         v.session.goto_biased(9, quenna::cursor::Bias::After);
       },
       true, CaretAt{10, true}, CaretAt{10, true}, std::nullopt, std::nullopt, 1},
      {"keyboard on the page outside the row's take: no echo",
       [](DocumentView& v) {
         v.stack = stack_of(v);
         v.session.goto_biased(1, quenna::cursor::Bias::After);
       },
       true, CaretAt{1, true}, std::nullopt, std::nullopt, std::nullopt, 1},
      {"keyboard in the non-shown row: its take, no echo on the page",
       [](DocumentView& v) {
         v.stack = stack_of(v);
         v.edited_column = frame::ColumnId::row(nid(22));
         // Take 22 starts at character 7 in its own row, so offset 2 is character 9, byte 10 of
         // that row's text. The page shows take 21 and has no place for this run, hence no echo.
         v.session.set_cursor(nid(22), 2);
       },
       true, CaretAt{10, true}, std::nullopt, std::nullopt, std::nullopt, 1},
      {"keyboard in the shown row: echoed on the page",
       [](DocumentView& v) {
         v.stack = stack_of(v);
         v.edited_column = frame::ColumnId::row(nid(21));
         v.session.set_cursor(nid(21), 1);
       },
       true, CaretAt{9, true}, CaretAt{9, true}, std::nullopt, std::nullopt, 1},
      {"comparison holds the keyboard: echo on the page",
       [](DocumentView& v) {
         v.comparison = comparison::Comparison::read(v, nid(20), nid(22));
         v.edited_column = frame::ColumnId::comparison();
         // Run 13 follows choice point 20 and is shown both on the page and in the comparison, so
         // the caret has a place in each. The last case puts it in run 21, which a comparison
         // showing take 22 lacks.
         v.session.set_cursor(nid(13), 1);
       },
       true, CaretAt{13, true}, CaretAt{13, true}, std::nullopt, std::nullopt, 1},
      {"page holds the keyboard beside a comparison not showing the caret's run",
       [](DocumentView& v) {
         v.comparison = comparison::Comparison::read(v, nid(20), nid(22));
         v.session.set_cursor(nid(21), 1);
       },
       true, CaretAt{9, true}, std::nullopt, std::nullopt, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    // All cases share one window, so what a setup may change is put back first. The cursor is not
    // reset here: each setup places its own, and placing it with goto_biased or set_cursor also
    // drops the selection an earlier case made.
    w.update([&](DocumentView& v, ui::Context<DocumentView>&) {
      v.stack.reset();
      v.comparison.reset();
      v.edited_column = frame::ColumnId::page();
      v.marked_text.reset();
      v.caret_visible = true;
      v.caret_bias = true;
      c.setup(v);
    });
    // Focus is really moved in the window and read back from it, so the phase is tested against
    // the focus a user would have.
    if (c.focused) {
      w.window->focus(w.read().focus);
    } else {
      w.window->blur();
    }
    const element::DocumentElement e = inputs_of(w.read(), w.window->is_focused(w.read().focus));
    EXPECT_EQ(e.caret, c.caret) << c.name;
    EXPECT_EQ(e.echo_caret, c.echo) << c.name;
    EXPECT_EQ(e.selection, c.selection) << c.name;
    EXPECT_EQ(e.marked_text, c.marked) << c.name;
    EXPECT_EQ(e.caret_phase, c.phase) << c.name;
    EXPECT_EQ(e.edited_column, w.read().edited_column) << c.name;
    EXPECT_EQ(e.page, w.read().rendered) << c.name;
  }
}

TEST(Render, StackRowsAndExtentAreHandedOver) {
  ViewWindow w(nested_document("oné "));
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.stack = stack_of(v);
    v.session.set_cursor(nid(21), 1);
  });
  const element::DocumentElement e = inputs_of(w.read(), true);
  ASSERT_TRUE(e.stack.has_value());
  EXPECT_EQ(e.stack->alt, nid(20));
  // Characters [7, 11) are bytes [8, 12) of the page.
  EXPECT_EQ(e.stack->extent, (std::pair<std::size_t, std::size_t>{8, 12}));
  ASSERT_EQ(e.stack->rows.size(), 2u);
  EXPECT_TRUE(e.stack->rows[0].shown);
  EXPECT_EQ(e.stack->rows[1].label, std::optional<std::string>("loud"));
  // Equal pointers: the element shares the row's text with the view instead of rendering it again.
  EXPECT_EQ(e.stack->rows[1].rendered, w.read().stack->rows[1].rendered);
  // The caret inside choice point 20's take.
  EXPECT_EQ(e.caret_alt, nid(20));
}

TEST(Render, APreviewHidesEverythingMarkedOnThePage) {
  ViewWindow w(nested_document("oné "));
  auto preview = std::make_shared<const spans::Rendered>();
  // Sets one of each kind of mark, so that the emptiness checked below comes from the preview and
  // not from there being nothing to show.
  w.update([&](DocumentView& v, ui::Context<DocumentView>&) {
    v.session.select_in(std::nullopt, 1, 3, quenna::cursor::Bias::After);
    v.marked_text = CharRange{1, 2};
    v.finding = find::Finding{"n", false, false, {{2, 3}, {5, 6}}, 1};
    v.session.document.comments.cover(nid(2), {nid(90), 0, 2});
    v.comparison = comparison::Comparison::read(v, nid(20), nid(22));
    v.chooser = alternatives::Chooser{nid(20), preview};
  });
  const element::DocumentElement e = inputs_of(w.read(), true);
  // Compares pointers, so the element must hold the chooser's own preview object in place of the
  // view's page.
  EXPECT_EQ(e.page, preview);
  EXPECT_EQ(e.ghost, nid(20));
  EXPECT_FALSE(e.caret || e.echo_caret || e.selection || e.marked_text || e.current_match);
  EXPECT_TRUE(e.matches.empty() && e.comments.empty() && e.pinned.empty());

  // Without the preview the same state shows, matches in bytes of the page.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.chooser.reset(); });
  // Characters 1 to 3 are bytes 1 to 4, as é takes two. The match at characters 2 to 3 is é
  // itself, bytes 2 to 4, and the one at 5 to 6 moves to 6 to 7.
  const element::DocumentElement shown = inputs_of(w.read(), true);
  EXPECT_FALSE(shown.ghost.has_value());
  EXPECT_EQ(shown.selection, (element::ByteRange{1, 4}));
  EXPECT_EQ(shown.matches, (std::vector<element::ByteRange>{{2, 4}, {6, 7}}));
  // An index into the matches and not an offset, so it needs no turning into bytes.
  EXPECT_EQ(shown.current_match, 1u);
  EXPECT_EQ(shown.pinned, (std::vector<std::size_t>{0}));
  EXPECT_EQ(shown.comparison->first, nid(20));
}

TEST(Render, CommentSegmentsTable) {
  const palette::Palette p = palette::Palette::light();
  const Ulid a = nid(91);
  const Ulid b = nid(92);
  // Tints go by how many different comments cover a stretch: ink 7 for one, 8 for two, and 9
  // wherever the comment being read lies, whatever else is there. For a over 0 to 10 and b over 5
  // to 15, the ends cut the text at 5 and 10, giving 7, 8, 7. With a being read, its two pieces
  // both get 9 and join into 0 to 10. Neighbours of one tint join even when they belong to
  // different comments, but not across a gap.
  const struct Case {
    const char* name;
    std::vector<FlatComment> ranges;
    std::optional<Ulid> read;
    std::vector<element::CommentDraw> want;
  } cases[] = {
      {"two overlapping: 7, 8, 7",
       {{0, 10, a}, {5, 15, b}},
       std::nullopt,
       {{0, 5, p.ink_at(7)}, {5, 10, p.ink_at(8)}, {10, 15, p.ink_at(7)}}},
      {"the one being read covers the overlap too",
       {{0, 10, a}, {5, 15, b}},
       a,
       {{0, 10, p.ink_at(9)}, {10, 15, p.ink_at(7)}}},
      {"equal neighbours merge", {{0, 5, a}, {5, 9, b}}, std::nullopt, {{0, 9, p.ink_at(7)}}},
      {"a gap splits",
       {{0, 2, a}, {4, 6, a}},
       std::nullopt,
       {{0, 2, p.ink_at(7)}, {4, 6, p.ink_at(7)}}},
      {"one comment twice over one stretch counts once",
       {{0, 4, a}, {0, 4, a}},
       std::nullopt,
       {{0, 4, p.ink_at(7)}}},
      {"one comment's ranges meeting end to start, under another",
       {{0, 6, a}, {6, 12, a}, {3, 9, b}},
       std::nullopt,
       {{0, 3, p.ink_at(7)}, {3, 9, p.ink_at(8)}, {9, 12, p.ink_at(7)}}},
      {"an empty range covers nothing", {{0, 10, a}, {4, 4, b}}, b, {{0, 10, p.ink_at(7)}}},
      {"nothing", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const std::vector<element::CommentDraw> got = comment_segments(c.ranges, c.read, p);
    // Stops here on a wrong count, since the loop below indexes both lists by the size of one.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.want[i].start) << c.name << " " << i;
      EXPECT_EQ(got[i].end, c.want[i].end) << c.name << " " << i;
      EXPECT_EQ(got[i].tint, c.want[i].tint) << c.name << " " << i;
    }
  }
}

TEST(Render, ResolvedThreadsArePinnedButNotHighlighted) {
  ViewWindow w(nested_document("oné "));
  quenna::comment::Comments comments;
  const Ulid open = nid(91);
  const Ulid done = nid(92);
  comments.threads[open] = quenna::comment::Comment{};
  comments.threads[done] = quenna::comment::Comment{};
  // Having a resolution at all is what marks the thread as resolved; its contents are left at
  // their defaults.
  comments.threads[done].resolved = quenna::comment::Resolution{};
  comments.cover(nid(2), {open, 1, 3});
  comments.cover(nid(13), {done, 2, 4});  // " out": characters 13..15 of the page
  comments.cover(nid(22), {open, 0, 2});  // a take not shown
  const std::shared_ptr<const quenna::cursor::RenderMap> map = w.read().map();
  // With no comment being read, the resolved thread is left out, and so is the range in take 22,
  // whose run the map does not hold. Reading the resolved thread brings its range back.
  EXPECT_EQ(comment_ranges(*map, comments, std::nullopt), (std::vector<FlatComment>{{1, 3, open}}));
  EXPECT_EQ(comment_ranges(*map, comments, done),
            (std::vector<FlatComment>{{1, 3, open}, {13, 15, done}}));
  // Pins are the starts of the ranges and keep the resolved thread, whichever comment is being
  // read.
  EXPECT_EQ(pinned_offsets(*map, comments), (std::vector<std::size_t>{1, 13}));

  // Through the view: bytes of the page (one more than characters past é).
  w.update(
      [&](DocumentView& v, ui::Context<DocumentView>&) { v.session.document.comments = comments; });
  const element::DocumentElement e = inputs_of(w.read(), true);
  // The view is not reading the resolved thread, so only the open one is highlighted. Its
  // characters 1 to 3 end at byte 4, and the pin at character 13 moves to byte 14.
  ASSERT_EQ(e.comments.size(), 1u);
  EXPECT_EQ(e.comments[0].start, 1u);
  EXPECT_EQ(e.comments[0].end, 4u);
  EXPECT_EQ(e.pinned, (std::vector<std::size_t>{1, 14}));
}

// A map of more pieces than one, some with shifts still owed after an edit, and runs shown
// in two spans: the comments found by looking their runs up equal those found by reading
// every span.
TEST(Render, CommentsOverALongEditedMapEqualAReadingOfEverySpan) {
  const std::uint32_t seed = 1218;
  std::mt19937 random(seed);
  constexpr std::size_t kRuns = 1500;
  quenna::cursor::RenderMap built;
  std::size_t at = 0;
  for (std::size_t r = 0; r < kRuns; ++r) {
    // Lengths run from 0 to 6, so empty runs are among them.
    const std::size_t len = random() % 7;
    // Every hundredth run is shown again further on, as a run split around a choice point is.
    const std::uint64_t id = r % 100 == 99 ? 1000 + r - 50 : 1000 + r;
    built.spans.push_back(quenna::cursor::RenderSpan{nid(id), 0, len, at, at + len, {nid(id)}});
    // Leaves two characters between spans that belong to no run, so the end of one span is never
    // the start of the next.
    at += len + 2;
  }
  built.len = at;
  quenna::cursor::RenderMap map = built;
  map.spans.shift_from(700, 3);
  map.spans.shift_from(40, -1);

  quenna::comment::Comments comments;
  const std::vector<Ulid> threads{nid(1), nid(2), nid(3)};
  for (const Ulid& id : threads) comments.threads[id] = quenna::comment::Comment{};
  comments.threads[nid(3)].resolved = quenna::comment::Resolution{};
  for (int c = 0; c < 120; ++c) {
    const std::size_t start = random() % 6;
    // The ids reach up to 20 past the last run and the ranges may go beyond the end of a short
    // run, so comments without a span and comments cut off at a run's end are both tried.
    comments.cover(nid(1000 + random() % (kRuns + 20)),
                   {threads[random() % threads.size()], start, start + random() % 4});
  }

  // Read by the oracle below, `map` settles its pieces; `edited` keeps the shifts owed.
  const quenna::cursor::RenderMap edited = map;
  // Done once with no comment being read and once with the resolved thread 3, the two cases in
  // which the ranges differ.
  for (const std::optional<Ulid>& reading : {std::optional<Ulid>{}, std::optional(nid(3))}) {
    std::vector<FlatComment> ranges;
    std::vector<std::size_t> pins;
    for (const quenna::cursor::RenderSpan& span : map.spans) {
      const auto found = comments.ranges.find(span.node);
      if (found == comments.ranges.end()) continue;
      for (const quenna::comment::CommentRange& anchor : found->second) {
        // Half-open ranges that only touch don't overlap. An empty one can still pass: {2, 2} in a
        // run of 5 does, as 2 < 5 and 0 < 2, while {0, 0} fails at 0 < 0. The functions tested
        // have to agree on both.
        if (!(anchor.start < span.node_end && span.node_start < anchor.end)) continue;
        // The start is cut to the part of the run this span shows, then moved to the page. The pin
        // is added before the check for the resolved thread, so that thread is pinned in both
        // rounds.
        pins.push_back(span.start + std::max(anchor.start, span.node_start) - span.node_start);
        if (anchor.comment == nid(3) && reading != nid(3)) continue;
        ranges.push_back({span.start + std::max(anchor.start, span.node_start) - span.node_start,
                          span.start + std::min(anchor.end, span.node_end) - span.node_start,
                          anchor.comment});
      }
    }
    // Pins are expected in ascending order and without repeats, as two comments may start at one
    // place or a run may be empty. The ranges are not sorted: they have to come in span order, and
    // within a run in the order its comments are stored.
    std::sort(pins.begin(), pins.end());
    pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
    EXPECT_EQ(comment_ranges(edited, comments, reading), ranges) << "seed " << seed;
    EXPECT_EQ(pinned_offsets(edited, comments), pins) << "seed " << seed;
  }
}

TEST(Render, RemoteCaretsArePlacedAndColouredByName) {
  ViewWindow w(nested_document("oné "));
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    const auto at = [&](std::uint64_t run, std::size_t offset) {
      return *v.session.peer.anchor(quenna::cursor::Cursor{nid(run), offset}, true);
    };
    // The anchors are written straight into the view's map, so this tests only their placing and
    // colour.
    v.remote_anchors.insert_or_assign("bob", at(3, 4));  // the very end of the document
    v.remote_anchors.insert_or_assign("", at(2, 3));     // after é
    v.remote_anchors.insert_or_assign("hidden", at(22, 1));
  });
  const element::DocumentElement e = inputs_of(w.read(), true);
  const palette::Palette& p = w.read().typography.palette;
  // The caret in run 22 is left out because the page shows take 21.
  ASSERT_EQ(e.remote_carets.size(), 2u);
  EXPECT_EQ(e.remote_carets[0].name, "");
  EXPECT_EQ(e.remote_carets[0].offset, 3u);
  EXPECT_EQ(e.remote_carets[0].byte, 4u);
  EXPECT_EQ(e.remote_carets[0].color, (ui::Hsla{77.0f / 360.0f, 0.72f, 0.52f, 1}));
  EXPECT_EQ(e.remote_carets[1].name, "bob");
  // Run 3 starts at character 15, so its end is 15 + 4 = 19. In bytes that is 20, the size of the
  // text.
  EXPECT_EQ(e.remote_carets[1].offset, 19u);
  EXPECT_EQ(e.remote_carets[1].byte, w.read().rendered->text.size());
  EXPECT_EQ(e.remote_carets[1].color, remote_carets::color_of("bob", p));

  // A preview places none.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.chooser = alternatives::Chooser{nid(20), std::make_shared<const spans::Rendered>()};
  });
  EXPECT_TRUE(inputs_of(w.read(), true).remote_carets.empty());
}

TEST(RemoteCarets, ColourTable) {
  const palette::Palette light = palette::Palette::of(false);
  const palette::Palette dark = palette::Palette::of(true);
  // The hash of no bytes is the FNV-1a offset basis. These values fix the hash itself, since a
  // changed hash would give people other colours.
  EXPECT_EQ(remote_carets::fnv1a_64(""), 14695981039346656037ull);
  EXPECT_EQ(remote_carets::fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  // The hue is the hash modulo 360 in degrees: the basis 14695981039346656037 leaves 77. It is
  // divided by 360 because the colour holds hues from 0 to 1. Only the lightness differs between
  // palettes, 0.52 in the light one and 0.65 in the dark.
  const struct {
    const char* name;
    float hue_degrees;
  } cases[] = {{"", 77}, {"bob", 252}, {"a", static_cast<float>(0xaf63dc4c8601ec8cull % 360)}};
  for (const auto& c : cases) {
    const ui::Hsla l = remote_carets::color_of(c.name, light);
    const ui::Hsla d = remote_carets::color_of(c.name, dark);
    EXPECT_EQ(l, (ui::Hsla{c.hue_degrees / 360.0f, 0.72f, 0.52f, 1})) << c.name;
    EXPECT_EQ(d, (ui::Hsla{c.hue_degrees / 360.0f, 0.72f, 0.65f, 1})) << c.name;
  }
  palette::Palette odd = light;
  // The lightness follows the palette's faint value, and one above 1 is held to 1.
  odd.faint = 1.5f;
  EXPECT_EQ(remote_carets::color_of("x", odd).l, 1.0f);
}

TEST(RemoteCarets, RangesOfTakeEverySpanOfTheChoicePoint) {
  std::vector<spans::VariantSpan> spans(3);
  spans[0].alt = nid(1);
  spans[0].start = 0;
  spans[0].end = 2;
  spans[1].alt = nid(2);
  spans[1].start = 3;
  spans[1].end = 4;
  spans[2].alt = nid(1);
  spans[2].start = 6;
  spans[2].end = 9;
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // A choice point can have more than one span, here with another's in between; the result keeps
  // their order and does not join them.
  EXPECT_EQ(remote_carets::ranges_of(spans, nid(1)), (Ranges{{0, 2}, {6, 9}}));
  EXPECT_TRUE(remote_carets::ranges_of(spans, nid(7)).empty());
}

TEST(Render, FlashStrengthTable) {
  using std::chrono::milliseconds;
  const ui::Instant start = ui::Instant{} + std::chrono::hours(1);
  // The flash lasts 600 ms and fades slowly at both ends. The values fit 1 - 2t² for the first
  // half and 2(1 - t)² for the second, with t the share of time gone: at 150 ms t is 0.25, giving
  // 1 - 0.125 = 0.875, and at 450 ms 2 × 0.0625 = 0.125. With motion reduced it stays at 1 and
  // then ends at the same moment.
  const struct {
    long ms;
    bool reduced;
    std::optional<float> want;
  } cases[] = {
      {0, false, 1.0f},           {150, false, 0.875f}, {300, false, 0.5f},
      {450, false, 0.125f},       {599, false, 0.0f},   {600, false, std::nullopt},
      {900, false, std::nullopt}, {0, true, 1.0f},      {599, true, 1.0f},
      {600, true, std::nullopt},  {-200, false, 1.0f},  // a start after now counts as now
  };
  for (const auto& c : cases) {
    const std::optional<float> got =
        second_column::flash_strength(start, start + milliseconds(c.ms), c.reduced);
    // Stops on a mismatch, so when got holds a value below, want holds one as well.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.ms;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-4) << c.ms << (c.reduced ? " reduced" : "");
    }
  }
}

TEST(Render, FlashInTheElementAndAnimationFrames) {
  ViewWindow w(nested_document("oné "));
  w.frames();
  w.update([&](DocumentView& v, ui::Context<DocumentView>&) {
    v.flashing = second_column::Flash{nid(20), std::nullopt, w.app->now()};
  });
  w.frames(1);
  // A fading flash asks for the next frame.
  EXPECT_TRUE(w.window->is_dirty());
  w.app->advance_clock(std::chrono::milliseconds(300));
  element::DocumentElement e;
  fill_inputs(w.read(), Surroundings{true, w.app->now(), false}, e);
  ASSERT_TRUE(e.flash.has_value());
  EXPECT_EQ(e.flash->first, nid(20));
  EXPECT_NEAR(e.flash->second, 0.5f, 1e-4);
  w.app->advance_clock(std::chrono::milliseconds(300));
  // The same element is filled again, now 600 ms after the start, so fill_inputs has to clear the
  // strength left from the earlier call.
  fill_inputs(w.read(), Surroundings{true, w.app->now(), false}, e);
  EXPECT_FALSE(e.flash.has_value());

  // Under reduced motion: full strength and no animation frames.
  w.platform.set_reduce_motion(true);
  ui::kit::init(*w.app, w.platform);
  w.update([&](DocumentView& v, ui::Context<DocumentView>&) {
    v.flashing = second_column::Flash{nid(20), std::nullopt, w.app->now()};
    v.blink_task.reset();  // the blink would ask for frames of its own
  });
  w.frames(1);
  EXPECT_FALSE(w.window->is_dirty());
  // Drawing learns of reduced motion from the platform, but this direct call has to be told
  // through the last value.
  fill_inputs(w.read(), Surroundings{true, w.app->now(), true}, e);
  ASSERT_TRUE(e.flash.has_value());
  EXPECT_EQ(e.flash->second, 1.0f);
}

TEST(Render, OfferedNameAndSelectButtons) {
  quenna::document::Document doc = nested_document("oné ");
  ViewWindow w(doc);
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.stack = stack_of(v);
    v.offered_name = nid(20);
  });
  // Choice point 20 has neither name nor label on the page: nothing offered.
  EXPECT_FALSE(inputs_of(w.read(), true).offered_name.has_value());

  // The shown row never offers Select; the hovered and the keyboard's rows do.
  EXPECT_TRUE(w.read().select_offered().empty());
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.hovered_stack_row = nid(21); });
  EXPECT_TRUE(w.read().select_offered().empty());
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.hovered_stack_row = nid(22); });
  EXPECT_EQ(w.read().select_offered(), (std::vector<Ulid>{nid(22)}));
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    // The hover is cleared first, so that the offer can only come from the keyboard's row.
    v.hovered_stack_row.reset();
    v.edited_column = frame::ColumnId::row(nid(22));
  });
  EXPECT_EQ(w.read().select_offered(), (std::vector<Ulid>{nid(22)}));

  // The button acts only while the stack still has the row.
  EXPECT_TRUE(still_offered(w.read(), nid(22)));
  // Removes row 22, the last in the stack. A button drawn earlier may still be pressed after such
  // a change, which is why the row is looked up again.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.stack->rows.pop_back(); });
  EXPECT_FALSE(still_offered(w.read(), nid(22)));
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.stack.reset(); });
  EXPECT_FALSE(still_offered(w.read(), nid(21)));
}

TEST(Render, ANamedChoicePointIsOffered) {
  ViewWindow w(quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "a "),
                         Node::alt(nid(10), {Node::text(nid(12), "b")}, {}, "Bee")}),
      {},
      {}});
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.offered_name = nid(10); });
  // The text offered is the choice point's own name, given as the last argument of Node::alt
  // above.
  EXPECT_EQ(inputs_of(w.read(), true).offered_name, (std::pair<Ulid, std::string>{nid(10), "Bee"}));
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.chooser = alternatives::Chooser{nid(10), std::make_shared<const spans::Rendered>()};
  });
  EXPECT_FALSE(inputs_of(w.read(), true).offered_name.has_value());
}

TEST(Render, StackRowsGetLabelsAndSelectButtonsFromTheFrame) {
  ViewWindow w(nested_document("oné "));
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.stack = stack_of(v);
    // Row 22 has the keyboard, so it offers its button without any hover.
    v.edited_column = frame::ColumnId::row(nid(22));
    v.session.set_cursor(nid(22), 1);
  });
  w.frames(3);
  ASSERT_TRUE(w.read().frame.get().stack.has_value());
  EXPECT_TRUE(ui::kit::find(*w.window, *w.app, "stack-select-" + nid(22).to_string()));
  // The row the page shows never offers one.
  EXPECT_FALSE(ui::kit::find(*w.window, *w.app, "stack-select-" + nid(21).to_string()));
}

TEST(Render, RenderingRefocusesOnceAndDrawsThePage) {
  ViewWindow w(nested_document("oné "));
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.refocus = true; });
  w.frames();
  // Drawing clears the flag after moving the focus, so a later frame does not take the focus back
  // from wherever the user has put it.
  EXPECT_FALSE(w.read().refocus);
  EXPECT_TRUE(w.window->is_focused(w.read().focus));
  const frame::Frame f = w.read().frame.get();
  EXPECT_TRUE(f.painted);
  EXPECT_FALSE(f.page->blocks.empty());
}

}  // namespace
}  // namespace quenna_canvas::document::render
