/*
 * Writes a palette document to disk, opens it in a live window and prints what the canvas paints
 * as a selection, the resting pointer, the caret and the alternatives list act on its variants.
 * `the_ink_ladder` runs the steps in order, with ticks between them so that each reading sees a
 * drawn frame. It keeps the painted runs from before the hover, because the printed lines compare
 * them with the frame painted after it. Two readers turn the view into plain `Ladder` and
 * `Listing` values, and the formatters turn those into text without touching the UI. Once written,
 * the file is removed on the early exit as well as at the end.
 */
#include "app/tour/the_ink_ladder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/document/remote_carets.hpp"
#include "canvas/fixture.hpp"

namespace quenna_app::tour::the_ink_ladder {

using quenna_canvas::document::DocumentView;
using quenna_canvas::document::frame::Frame;
using quenna_canvas::spans::Ink;
using quenna_canvas::spans::Rendered;
using quenna_canvas::spans::VariantSpan;

namespace {

// Longer than the view's hover delay, so that it offers the name of the variant under the
// pointer.
constexpr ui::Duration kRest = std::chrono::milliseconds(900);

std::string_view ink_name(Ink ink) {
  switch (ink) {
    case Ink::Varied:
      return "Variant";
    case Ink::Ghost:
      return "Ghost";
    case Ink::Plain:
      // Plain leaves the switch and shares the final return, so a value outside the listed cases
      // is printed as "Plain" too.
      break;
  }
  return "Plain";
}

bool same_runs(std::span<const InkRun> a, std::span<const InkRun> b) {
  return std::ranges::equal(a, b);
}

// Lines 3 to 8 read from the view and the frame it painted last.
Ladder read_the_ladder(const ui::App& app, const input::View& view, const SharedInks& before,
                       const quenna::Ulid& pointer) {
  const DocumentView& v = view.read(app);
  // The clone ends the borrow within this statement, so the helper calls below, which read the
  // same view, do not run with the frame still borrowed.
  const Frame frame = v.frame.borrow()->clone();
  const Rendered& page = *v.rendered;
  Ladder ladder;
  ladder.blocks = page.blocks.size();
  ladder.variants = page.spans.size();
  ladder.ticked = frame.empty_takes.size();
  ladder.seams = frame.seams.size();
  ladder.inks = canvas::inks(app, view);
  ladder.pointer_changed = runs_differ(before, frame.page_inks);
  // The frame's runs are by block of what the page painted.
  if (frame.page_inks) ladder.heading = heading_runs(v.page_text()->blocks, *frame.page_inks);
  const auto span_of = std::ranges::find(page.spans, pointer, &VariantSpan::alt);
  // A variant whose shown take is empty has a span with no width, so `pointed` is left at its
  // default; so it is when the variant is not on the page.
  if (span_of != page.spans.end() && span_of->start < span_of->end) {
    ladder.pointed = page.text.substr(span_of->start, span_of->end - span_of->start);
  }
  if (v.offered_name) ladder.offered = v.name_of(*v.offered_name);
  if (const auto& selection = v.session.selection) {
    // The head lies before the anchor when a selection was made backwards, so the smaller is taken
    // from the larger: anchor 12 and head 7 give 5, not an unsigned wraparound.
    ladder.selected =
        std::max(selection->anchor, selection->head) - std::min(selection->anchor, selection->head);
  }
  const auto unnamed =
      std::ranges::find_if(page.spans, [](const VariantSpan& span) { return !span.label; });
  if (unnamed != page.spans.end()) ladder.unnamed = v.name_of(unnamed->alt);
  // An empty take shows as a span whose start is not before its end; the first such span in page
  // order gives the offset.
  const auto empty = std::ranges::find_if(
      page.spans, [](const VariantSpan& span) { return span.start >= span.end; });
  if (empty != page.spans.end()) ladder.empty_at = empty->start;
  if (!frame.empty_takes.empty()) {
    const auto& tick = frame.empty_takes.front();
    // The middle of the first tick: one at x 100 and 6 wide is reported at 103.
    ladder.tick = tick.x + tick.width * 0.5f;
  }
  return ladder;
}

// Line 9 read with the alternatives list open.
Listing read_the_listing(const ui::App& app, const input::View& view, const quenna::Ulid& listed) {
  using quenna_canvas::document::remote_carets::ranges_of;
  const DocumentView& v = view.read(app);
  const Rendered& page = *v.rendered;
  // The open list is tested before its `alt` is read, since a closed one has nothing to compare.
  // The braces fill `Listing` by position, so their order must follow its fields.
  return {v.chooser && v.chooser->alt == listed, canvas::ghosted_words(v, listed),
          canvas::shown_words(page.text, ranges_of(page.spans, listed)), canvas::inks(app, view)};
}

}  // namespace

// The separator goes before every run but the first, so no runs give "[]" and two give, for
// example, "[(4, Plain), (7, Variant)]".
std::string runs_text(std::span<const InkRun> runs) {
  std::string out = "[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("({}, {})", runs[i].len, ink_name(runs[i].ink));
  }
  return out + "]";
}

bool runs_differ(const SharedInks& before, const SharedInks& after) {
  // Two handles to the same runs, or two empty ones, are equal without looking inside. Different
  // handles prove nothing, so their contents are compared below.
  if (before == after) return false;
  // Stands in for a missing side, so no runs at all and a list of no blocks count as the same. It
  // is a named local because the references below may bind to it.
  const BlockInks none;
  const BlockInks& a = before ? *before : none;
  const BlockInks& b = after ? *after : none;
  // Besides deciding the answer, this keeps `b[i]` in range in the loop, which counts by `a`.
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_runs(a[i], b[i])) return true;
  }
  return false;
}

std::optional<std::vector<InkRun>> heading_runs(
    std::span<const quenna_canvas::blocks::Block> blocks, const BlockInks& inks) {
  // The two lists are matched by index and may differ in length, so the walk stops at the shorter
  // one.
  const std::size_t count = std::min(blocks.size(), inks.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!blocks[i].heading) continue;
    const bool varied =
        std::ranges::any_of(inks[i], [](const InkRun& run) { return run.ink == Ink::Varied; });
    // A heading drawn without varied ink is passed over and the search goes on. The runs are
    // copied out, so the result does not depend on the frame they came from.
    if (varied) return std::vector<InkRun>(inks[i].begin(), inks[i].end());
  }
  return std::nullopt;
}

std::string ladder_lines(const Ladder& l) {
  // Written as optionals by hand: the runs and the tick have forms of their own.
  const std::string heading_text = l.heading ? "Some(" + runs_text(*l.heading) + ")" : "None";
  const std::string tick_text = l.tick ? "Some(" + transcript::plain(*l.tick) + "px)" : "None";
  // Each format call makes one complete line with its own newline; the six are joined so that they
  // are printed together.
  return fmt::format(
             "drive: ladder {} blocks \xC2\xB7 {} variants \xC2\xB7 {} ticked \xC2\xB7 {} seams "
             "\xC2\xB7 runs {}\n",
             l.blocks, l.variants, l.ticked, l.seams, l.inks) +
         fmt::format("drive: ladder the pointer changed the quenna: {}\n",
                     transcript::debug(l.pointer_changed)) +
         fmt::format("drive: ladder a variant inside a heading is drawn {}\n", heading_text) +
         fmt::format(
             "drive: ladder the pointer is on {} \xC2\xB7 it offers {} \xC2\xB7 {} chars "
             "selected\n",
             transcript::quoted(l.pointed), transcript::debug(l.offered), l.selected) +
         fmt::format("drive: ladder a variant nobody named offers {}\n",
                     transcript::debug(l.unnamed)) +
         fmt::format(
             "drive: ladder the empty alternative is at byte {} \xC2\xB7 its tick is at {}\n",
             transcript::debug(l.empty_at), tick_text);
}

std::string listing_line(const Listing& l) {
  return fmt::format(
      "drive: ladder the list is over the variant: {} \xC2\xB7 the canvas reads {} \xC2\xB7 the "
      "document still says {} \xC2\xB7 runs {}\n",
      transcript::debug(l.over), transcript::quoted(l.canvas_reads),
      transcript::quoted(l.document_says), l.inks);
}

ui::Task<void> the_ink_ladder(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                              ui::WindowHandle window, ui::AsyncApp async, bool shots) {
  // 1–4: the palette written, opened and laid out.
  const auto written = input::holding(async, [](ui::App& app) {
    return files::write_fixture(app, "palette", quenna_canvas::fixture::palette());
  });
  if (!written) {
    transcript::print(
        fmt::format("drive: ladder could not write the palette: {}\n", written.error()));
    // Nothing was opened and there is no path to remove, so this exit needs no clean-up.
    co_return;
  }
  const std::filesystem::path path = *written;
  // Passed to `remove` so that a failed removal is reported here and dropped instead of being
  // thrown out of the coroutine.
  std::error_code ignored;
  files::open_in_window(async, shell, window, path);
  co_await pacing::tick(async, window, pace);
  const input::View view = input::canvas_of(shell, async);
  // The steps below ask for offsets and points of painted spans, so they wait until the canvas has
  // been laid out.
  const bool laid = co_await pacing::laid_out(async, view, window);
  if (!laid) {
    transcript::print("drive: ladder the canvas has not been drawn\n");
    std::filesystem::remove(path, ignored);
    co_return;
  }

  // 5–7: half of "silvered"'s variant selected, and the pointer resting on another variant.
  const quenna::Ulid pointer = input::holding(
      async, [&](ui::App& app) { return canvas::variant_at(app, view, "quiet as a debt").second; });
  canvas::select_half_a_variant(async, view, "silvered");
  co_await pacing::tick(async, window, pace);
  // Taken after the selection has been drawn and before the pointer moves, so the selection is
  // already in it and does not count as a change made by the pointer.
  const SharedInks before =
      input::holding(async, [&](ui::App& app) { return view.read(app).frame.borrow()->page_inks; });
  const ui::Point point = input::holding(
      async, [&](ui::App& app) { return canvas::centre_of_span(app, view, "quiet as a debt"); });
  input::hover(async, window, point.x, point.y);
  co_await pacing::tick(async, window, pace);
  // The pointer is placed again at the same point after a drawn frame, and the rest of 900 ms is
  // counted from here.
  input::hover(async, window, point.x, point.y);
  co_await async.timer(kRest);

  // 8: lines 3 to 8.
  co_await pacing::tick(async, window, pace);
  transcript::print(input::holding(async, [&](ui::App& app) {
    return ladder_lines(read_the_ladder(app, view, before, pointer));
  }));
  co_await pacing::shot(async, std::string(kLadderShot), shots);

  // 9, 10: the caret arrives at the trailing edge of "silvered"'s take from outside it.
  input::hover(async, window, 0, 0);
  const std::size_t edge = input::holding(
      async, [&](ui::App& app) { return canvas::variant_end(app, view, "silvered"); });
  // Starts one past the edge and steps back with a key, so the caret arrives from outside the
  // take: an edge at 40 means placing it at 41 and moving left to 40.
  input::place(async, view, window, edge + 1);
  input::key(async, window, "left");
  co_await pacing::tick(async, window, pace);
  input::holding(async, [&](ui::App& app) { canvas::caret(app, view, "edge"); });
  co_await pacing::shot(async, std::string(kEdgeShot), shots);

  // 11, 12: the same offset, biased after the take.
  input::press(async, view, window,
               [&](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
                 // `edge` is reused unchanged, so the "edge" and "out" lines describe one offset
                 // and differ in the side the caret belongs to.
                 canvas::back_on_the_page(v, edge, true, w, cx);
               });
  co_await pacing::tick(async, window, pace);
  input::holding(async, [&](ui::App& app) { canvas::caret(app, view, "out"); });
  co_await pacing::shot(async, std::string(kOutShot), shots);

  // 13–15: the alternatives list over "silvered", its next take ghosted into the prose.
  const std::pair<std::size_t, quenna::Ulid> listed = input::holding(
      async, [&](ui::App& app) { return canvas::variant_at(app, view, "silvered"); });
  input::hover(async, window, 0, 0);
  // The pair serves twice: its offset puts the caret in the variant before the list is asked for,
  // and its id later checks that the list opened over that same variant.
  input::place(async, view, window, listed.first);
  co_await pacing::tick(async, window, pace);
  input::key(async, window, "ctrl-space");
  co_await pacing::tick(async, window, pace);
  input::key(async, window, "down");
  co_await pacing::tick(async, window, pace);
  // Must be read before the "escape" below, while the list is open and the take is ghosted.
  transcript::print(input::holding(async, [&](ui::App& app) {
    return listing_line(read_the_listing(app, view, listed.second));
  }));
  co_await pacing::shot(async, std::string(kGhostShot), shots);

  // 16: the list closed; the palette stays shown, its file goes.
  input::key(async, window, "escape");
  co_await pacing::tick(async, window, pace);
  std::filesystem::remove(path, ignored);
}

}  // namespace quenna_app::tour::the_ink_ladder
