/*
 * Walks the comparison column through opening, following the caret, cycling, adopting a take and
 * undoing it, printing one line of checks for most steps. Each check works on `Seen` values,
 * snapshots copied out of the canvas: the scenario takes one, sends a key or moves the caret,
 * awaits a tick, takes another and compares the two. The small span functions choose which forks
 * to visit and turn a span into a caret offset. `opening`, taken before the first key, is the
 * baseline for later widths and text, so a step that changed the document for good would show in
 * the lines after it.
 */
#include "app/tour/comparison.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/tour/canvas.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "core/cursor.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::comparison {
namespace {

using quenna_canvas::document::DocumentView;
using quenna_canvas::spans::VariantSpan;
using transcript::debug;
using transcript::fixed;

// What one read of the canvas shows.
struct Seen {
  Compared compared;
  // The takes beside the compared fork; empty with none open.
  std::vector<quenna::Ulid> beside;
  float page_width = 0;
  // 0 when the frame holds no comparison.
  float comparison_width = 0;
  bool comparison_painted = false;
  std::string text;
  std::size_t offset = 0;
  std::optional<quenna::cursor::Cursor> caret;
  // The comparison column's text; none with none open.
  std::optional<std::string> comparison_text;

  // False with no comparison open, so a check built on it covers both that one is open and that it
  // is on the right fork.
  bool on(const quenna::Ulid& fork) const { return compared && compared->first == fork; }
  std::size_t at() const { return position(compared, beside); }
};

Seen seen(const ui::AsyncApp& async, const View& canvas) {
  return input::holding(async, [&](ui::App& app) {
    const DocumentView& view = canvas.read(app);
    Seen s;
    // With no comparison open these three fields keep their empty defaults, and `at` then gives 0.
    if (view.comparison) {
      s.compared = std::pair{view.comparison->alt, view.comparison->take};
      s.beside = view.takes_beside(view.comparison->alt);
      s.comparison_text = view.comparison->rendered->text;
    }
    // The widths and the painted flag come from the last drawn frame, while the text, the caret
    // and the comparison itself are current state. A snapshot taken before a redraw could mix the
    // two, so the scenario awaits a tick between a key and the snapshot that judges it.
    const auto frame = view.frame.borrow();
    s.page_width = frame->column_width;
    s.comparison_painted = frame->comparison.has_value();
    s.comparison_width = frame->comparison ? frame->comparison->column_width : 0.0f;
    s.text = view.rendered->text;
    s.offset = view.session.cursor_offset();
    s.caret = view.session.caret;
    return s;
  });
}

// The spans of the page, copied out of one read.
std::vector<VariantSpan> spans_now(const ui::AsyncApp& async, const View& canvas) {
  // Returns a copy, so the spans can still be used after the read has ended.
  return input::holding(async, [&](ui::App& app) { return canvas.read(app).rendered->spans; });
}

std::string px(float width) { return fixed(width, 0); }

}  // namespace

// With two takes beside the fork, the first gives 1 and the second 2. Counting from 1 leaves 0
// free to mean that there is no position.
std::size_t position(const Compared& compared, std::span<const quenna::Ulid> beside) {
  if (!compared) return 0;
  const auto at = std::ranges::find(beside, compared->second);
  if (at == beside.end()) return 0;
  return static_cast<std::size_t>(at - beside.begin()) + 1;
}

// The result points into the caller's storage and is good only as long as the spans are. For spans
// of the forks a, c, b, d in that order it gives d, as the walk starts from the end.
const VariantSpan* third_fork(std::span<const VariantSpan> spans, const quenna::Ulid& a,
                              const quenna::Ulid& b) {
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->alt != a && it->alt != b) return &*it;
  }
  return nullptr;
}

const VariantSpan* fork_of_two(std::span<const VariantSpan> spans) {
  const auto at = std::ranges::find_if(spans, [](const VariantSpan& s) { return s.takes.size() == 2; });
  return at == spans.end() ? nullptr : &*at;
}

// A fork may have more than one span on the page; the first match is enough, as only its list of
// takes is counted.
std::size_t take_count(std::span<const VariantSpan> spans, const quenna::Ulid& fork) {
  const auto at = std::ranges::find(spans, fork, &VariantSpan::alt);
  return at == spans.end() ? 0 : at->takes.size();
}

// The extra character puts the caret inside the span and not on its edge, where it would also
// touch the text before. If three two-byte characters come before the span, its start is byte 6,
// which is character 3, and the caret goes to 4.
std::size_t one_into(const quenna_canvas::spans::Rendered& page, const VariantSpan& span) {
  return page.char_from_byte(span.start) + 1;
}

ui::Task<void> comparison(ui::Duration pace, View canvas, ui::WindowHandle window,
                          ui::AsyncApp async, bool shots) {
  const auto tick = [&] { return pacing::tick(async, window, pace); };
  const auto key = [&](std::string_view keystroke) { input::key(async, window, keystroke); };
  const auto place = [&](std::size_t offset) { input::place(async, canvas, window, offset); };
  const auto phrase = [&](std::string_view words) {
    return input::holding(async,
                          [&](ui::App& app) { return canvas::variant_at(app, canvas, words); });
  };
  const auto count = [&](const quenna::Ulid& fork) {
    // Reads the spans afresh on each call, so the number belongs to the page as it is when the
    // line is printed.
    return take_count(spans_now(async, canvas), fork);
  };
  // The caret one character into the span `pick` chooses among the page's; stops the run with
  // `missing` when it chooses none.
  const auto into = [&](auto pick, std::string_view missing) {
    // The chosen pointer is used only inside this read, while the page's spans are known to be
    // there. Just the fork's id and the offset leave the callback.
    return input::holding(async, [&](ui::App& app) {
      const auto& page = *canvas.read(app).rendered;
      const VariantSpan* span = pick(std::span<const VariantSpan>(page.spans));
      if (span == nullptr) zorl_common::die(missing);
      return std::pair{span->alt, one_into(page, *span)};
    });
  };

  // 1, 2: into the nested fork, and the page laid out.
  const std::pair<std::size_t, quenna::Ulid> a = phrase("give or take");
  place(a.first);
  co_await tick();
  // The checks below print measured widths, which come from a drawn frame. Without one the run
  // says so and stops before pressing any key.
  const bool laid = co_await pacing::laid_out(async, canvas, window);
  if (!laid) {
    transcript::print("drive: \xE2\x87\xA7\xE2\x8C\x98\\    the canvas has not been drawn\n");
    co_return;
  }

  // 3, 4: the comparison opened on the fork at the caret.
  const Seen opening = seen(async, canvas);
  key("secondary-|");
  co_await tick();
  // Kept for the third press, which must bring back the same pair of fork and take. The line
  // prints the takes beside the fork next to the fork's full count, so a fork of three takes that
  // cycles two reads "2 of the fork's 3".
  const Seen first = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: \xE2\x87\xA7\xE2\x8C\x98\\    the comparison is of the fork at the caret: {} \xC2\xB7 "
      "it cycles {} of the fork's {} takes \xC2\xB7 the letter is {}px wide of {} \xC2\xB7 the "
      "comparison {}px\n",
      debug(first.on(a.second)), first.beside.size(), count(a.second), px(first.page_width),
      px(opening.page_width), px(first.comparison_width)));

  // 5 to 7: closed and opened again with the same key.
  co_await pacing::shot(async, "a comparison beside the letter", shots);
  key("secondary-|");
  co_await tick();
  Seen s = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: \xE2\x87\xA7\xE2\x8C\x98\\    a second press closed it: {} \xC2\xB7 no second column "
      "is drawn: {} \xC2\xB7 the write surface is back at {}px of {} \xC2\xB7 the document is "
      "byte-identical: {}\n",
      debug(!s.compared), debug(!s.comparison_painted), px(s.page_width), px(opening.page_width),
      debug(s.text == opening.text)));
  key("secondary-|");
  co_await tick();
  transcript::print(fmt::format(
      "drive: \xE2\x87\xA7\xE2\x8C\x98\\    a third press opened it again, on the fork it opened on "
      "first: {}\n",
      debug(seen(async, canvas).compared == first.compared)));

  // 8: out into the enclosing fork.
  const std::pair<std::size_t, quenna::Ulid> b = phrase("Each one ended");
  place(b.first);
  co_await tick();
  s = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: caret  out of the nested fork into the one around it: {} \xC2\xB7 it cycles {} of "
      "that fork's {} takes\n",
      debug(s.on(b.second)), s.beside.size(), count(b.second)));

  // 9: on into the last fork of the page that is neither.
  const std::pair<quenna::Ulid, std::size_t> c = into(
      [&](std::span<const VariantSpan> spans) { return third_fork(spans, a.second, b.second); },
      kNoThirdFork);
  place(c.second);
  co_await tick();
  s = seen(async, canvas);
  // Also true when no comparison is open; the fork check on the same line is false in that case.
  // The test for an empty list has to come before `front`, which needs at least one element.
  const bool at_first_unshown =
      !s.compared || (!s.beside.empty() && s.compared->second == s.beside.front());
  transcript::print(fmt::format(
      "drive: caret  on into a third fork: {} \xC2\xB7 at that fork's first unshown take: {}\n",
      debug(s.on(c.first)), debug(at_first_unshown)));

  // 10: the compared take cycled; the letter stays as it was.
  const std::string letter = s.text;
  // The expected positions 2, 1, 2 hold for two takes beside the fork, starting at the first:
  // right moves from 1 to 2, right again wraps round to 1, and left wraps back to 2. They follow
  // from one another, so the order of the presses matters.
  for (const Cycle& cycle : kCycles) {
    key(cycle.keystroke);
    co_await tick();
    s = seen(async, canvas);
    transcript::print(fmt::format(
        "drive: {}    it stands at take {} of the {} it cycles, which is where the key should "
        "leave it: {} \xC2\xB7 the anchor held: {} \xC2\xB7 the letter is byte-identical: {}\n",
        cycle.label, s.at(), s.beside.size(), debug(s.at() == cycle.expected), debug(s.on(c.first)),
        debug(s.text == letter)));
  }

  // 11, 12: a fork of two takes has one beside the letter's: nothing to cycle.
  const std::pair<quenna::Ulid, std::size_t> d = into(
      [](std::span<const VariantSpan> spans) { return fork_of_two(spans); }, kNoForkOfTwo);
  place(d.second);
  co_await tick();
  // Taken after the caret has moved into the fork and before the key, so the check sees the effect
  // of the key alone and not that of the move.
  const Seen before_d = seen(async, canvas);
  key("cmd-alt-right");
  co_await tick();
  s = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92    a fork of {} takes gives the pair {} to "
      "cycle: {} \xC2\xB7 the comparison did not move: {} \xC2\xB7 the letter is unchanged: {}\n",
      count(d.first), s.beside.size(), debug(s.on(d.first)), debug(s.compared == before_d.compared),
      debug(s.text == before_d.text)));

  // 13, 14: prose and escape leave it where it stood.
  const Compared stood = s.compared;
  // This offset is used again in the later steps. It stays right because the text is the same each
  // time it is used: the step that swaps the take is undone before the caret is placed here again.
  const std::size_t prose = canvas::plain_paragraph_start(async, canvas);
  place(prose);
  co_await tick();
  transcript::print(fmt::format("drive: caret  prose left the comparison where it stood: {}\n",
                                debug(seen(async, canvas).compared == stood)));
  key("escape");
  co_await tick();
  s = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: esc    it left the comparison standing: {} \xC2\xB7 the write surface is still {}px "
      "of {}\n",
      debug(s.compared == stood), px(s.page_width), px(opening.page_width)));

  // 15: put away with its key.
  key("secondary-|");
  co_await tick();
  s = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: \xE2\x87\xA7\xE2\x8C\x98\\    the comparison is away: {} \xC2\xB7 the write surface is "
      "back at {}px \xC2\xB7 the document is byte-identical: {}\n",
      debug(!s.compared), px(s.page_width), debug(s.text == opening.text)));

  // 16 to 18: the letter takes the compared take, and an undo puts it back.
  place(c.second);
  // The comparison is opened on the third fork and the caret then moved to prose, so the take is
  // adopted with the caret away from the fork whose text changes.
  co_await tick();
  key("secondary-|");
  co_await tick();
  place(prose);
  co_await tick();
  // Must be taken before the key: adopting the take closes the comparison, and the compared text
  // could no longer be read from the canvas.
  const Seen reading = seen(async, canvas);
  key("secondary-enter");
  co_await tick();
  // The adopted text is checked against the saved comparison text, with the optional tested before
  // it is read. The caret is compared as the session's cursor and not as a flat offset, since an
  // offset shifts when text before it changes length.
  s = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98\xE2\x86\xA9     the letter took the take it was reading: {} \xC2\xB7 the "
      "comparison is away: {} \xC2\xB7 the write surface is back at {}px \xC2\xB7 the caret did "
      "not move: {}\n",
      debug(reading.comparison_text && s.text == *reading.comparison_text), debug(!s.compared),
      px(s.page_width), debug(s.caret == reading.caret)));
  key("secondary-z");
  co_await tick();
  // The text is compared with `reading`, the state just before the take was adopted, so a single
  // undo has to reverse the whole swap. The comparison is expected to stay closed.
  s = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98Z     one press put the letter back on the take it had: {} \xC2\xB7 and "
      "did not reopen the comparison: {}\n",
      debug(s.text == reading.text), debug(!s.compared)));

  // 19: in prose the key opens nothing.
  place(prose);
  co_await tick();
  // The baseline is read after the caret has reached prose, so a change of offset or text in the
  // next snapshot can only come after the key press.
  const Seen in_prose = seen(async, canvas);
  key("secondary-|");
  co_await tick();
  s = seen(async, canvas);
  transcript::print(fmt::format(
      "drive: \xE2\x87\xA7\xE2\x8C\x98\\    in prose nothing opened: {} \xC2\xB7 the caret held "
      "still: {} \xC2\xB7 the text is unchanged: {}\n",
      debug(!s.compared), debug(s.offset == in_prose.offset), debug(s.text == in_prose.text)));
}

}  // namespace quenna_app::tour::comparison
