/*
 * Drives the page through its own key bindings and prints what came of it: a full delete, forks, a
 * cut and a paste, with undos after the edits. Keys and presses go in through input::, ticks are
 * awaited before results are printed, and page state is read inside input::holding, which lends
 * the App to a callback. Counts taken before a key are set against counts taken after it, so the
 * order of reads and keys carries the meaning. Both sections need s.page set beforehand, and
 * cycling leaves the variant it found in s.give_or_take for the selecting section.
 */
#include "app/tour/sections/forking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::sections::forking {
namespace {

using run::steps::characters;
using run::steps::page_text;

using quenna_canvas::document::DocumentView;
using Tops = std::vector<std::pair<float, std::size_t>>;

std::size_t variants(const State& s) {
  return input::holding(s.async, [&](ui::App& app) { return canvas::variants(app, *s.page); });
}

// Empty both when there is no platform and when the platform yields nothing; forks treats the two
// alike and then writes nothing back.
std::optional<ui::ClipboardItem> read_the_clipboard(const State& s) {
  return input::holding(s.async, [](ui::App& app) -> std::optional<ui::ClipboardItem> {
    ui::Platform* board = ui::kit::platform(app);
    return board == nullptr ? std::nullopt : board->read_from_clipboard();
  });
}

std::size_t shown_take_now(const State& s, const quenna::Ulid& alt) {
  return input::holding(s.async,
                        [&](ui::App& app) { return shown_take(*s.page->read(app).rendered, alt); });
}

// Looks for the id rather than the text, because a pasted variant can read the same as the one
// that was cut.
bool has_span(const quenna_canvas::spans::Rendered& page, const quenna::Ulid& alt) {
  return std::ranges::any_of(page.spans, [&](const auto& span) { return span.alt == alt; });
}

}  // namespace

// Walks the spans in order and takes the first with something other than a line break on both
// sides. In "ab XY cd" with XY at bytes 3 to 5, the answer is characters 2 to 6, so the selection
// holds the whole variant and the space on either side of it.
std::optional<std::pair<std::pair<std::size_t, std::size_t>, quenna::Ulid>> cut_range(
    const quenna_canvas::spans::Rendered& page) {
  const std::string& text = page.text;
  for (const auto& span : page.spans) {
    // The test for 0 comes first, as start - 1 would otherwise wrap round to a huge index. Looking
    // at one byte is enough: in UTF-8 a line break's byte does not occur inside a longer
    // character.
    if (span.start == 0 || text[span.start - 1] == '\n') continue;
    if (span.end >= text.size() || text[span.end] == '\n') continue;
    // Bytes become characters before the step of one, so a neighbour of several bytes counts as
    // one position and is not split.
    return std::make_pair(
        std::make_pair(page.char_from_byte(span.start) - 1, page.char_from_byte(span.end) + 1),
        span.alt);
  }
  return std::nullopt;
}

// Compares by index, with exact equality on the top and on the number beside it. Tops of 0, 20, 40
// against 0, 24, 44, 60, with the same numbers beside them, give 2: the fourth entry has no
// partner and is left out.
std::size_t moved(std::span<const std::pair<float, std::size_t>> before,
                  std::span<const std::pair<float, std::size_t>> after) {
  const std::size_t n = std::min(before.size(), after.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += before[i] != after[i];
  return count;
}

// The active position counts from 0, so the 1 added keeps 0 free to mean that no span has the id.
std::size_t shown_take(const quenna_canvas::spans::Rendered& page, const quenna::Ulid& alt) {
  for (const auto& span : page.spans) {
    if (span.alt == alt) return span.active + 1;
  }
  return 0;
}

ui::Task<bool> forks(State& s) {
  const input::View view = *s.page;
  // A reference into the state, so the state must outlive the suspended task; view is a copy.
  const auto& window = s.drive.window;
  const auto tick = [&] { return pacing::tick(s.async, window, s.drive.pace); };
  const auto key = [&](std::string_view keystroke) { input::key(s.async, window, keystroke); };
  const auto outline = [&](std::string_view label) {
    input::holding(s.async, [&](ui::App& app) { shell::outline(s.drive.shell, label, app); });
  };
  const auto chars = [&] { return characters(page_text(s)); };

  // Select all and backspace.
  const std::string t3 = page_text(s);
  key("secondary-a");
  co_await tick();
  const std::size_t selected = input::holding(s.async, [&](ui::App& app) -> std::size_t {
    const auto& selection = view.read(app).session.selection;
    if (!selection) return 0;
    // The head may stand before the anchor and the result is unsigned, so the smaller offset is
    // taken from the larger.
    return selection->anchor > selection->head ? selection->anchor - selection->head
                                               : selection->head - selection->anchor;
  });
  transcript::print(
      fmt::format("drive: \xE2\x8C\x98"
                  "A     {} of {} chars are selected\n",
                  selected, chars()));
  key("backspace");
  co_await tick();
  transcript::print(fmt::format("drive: \xE2\x8C\xAB      {} chars are left\n", chars()));
  outline("\xE2\x8C\xAB");
  // Goes straight to the canvas's undo, not through a key. The text is then compared in full with
  // t3, as a matching length alone would not prove it is the same.
  input::press(
      s.async, view, window,
      [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { canvas::undo(v, cx); });
  co_await tick();
  transcript::print(
      fmt::format("drive: undo   the quenna is back: {}\n", transcript::debug(page_text(s) == t3)));
  outline("undo");

  // A fork and its collapse.
  const auto shape_count = [&] {
    return input::holding(
        s.async, [&](ui::App& app) { return view.read(app).shape_cache.borrow()->shaped(); });
  };
  const auto tops = [&] {
    return input::holding(s.async, [&](ui::App& app) { return canvas::tops(app, view); });
  };
  // Both baselines are read before the phrase is selected, so the differences cover the selection
  // and the fork together. The shape count is a running total: 40 before and 43 after prints 3.
  const Tops tops_before = tops();
  const std::size_t shapes_before = shape_count();
  canvas::select_phrase(s.async, view, "the burn pile");
  key("secondary-shift-e");
  co_await tick();
  const Tops tops_after = tops();
  transcript::print(fmt::format(
      "drive: \xE2\x87\xA7\xE2\x8C\x98"
      "E    {} of {} blocks moved \xC2\xB7 {} blocks shaped for it\n",
      moved(tops_before, tops_after), tops_after.size(), shape_count() - shapes_before));
  input::holding(s.async, [&](ui::App& app) {
    canvas::caret(app, view, "fork");
    shell::bar(s.drive.shell, "fork", app);
  });
  // Taken with the fork still in place, so the line shows the count on both sides of the collapse.
  const std::size_t v1 = variants(s);
  key("cmd-alt-shift-e");
  co_await tick();
  transcript::print(
      fmt::format("drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x87\xA7"
                  "E   {} variants \xE2\x86\x92 {} \xC2\xB7 {} chars in the document\n",
                  v1, variants(s), chars()));
  // Settling the take is an undo step of its own, and so is the fork: two undos put the page
  // back as it was before the fork.
  key("secondary-z");
  key("secondary-z");
  co_await tick();
  transcript::print(fmt::format("drive: undo   back to {} variants\n", variants(s)));

  // Cut and paste of a selection over a variant.
  const std::optional<ui::ClipboardItem> kept = read_the_clipboard(s);
  const auto range =
      input::holding(s.async, [&](ui::App& app) { return cut_range(*view.read(app).rendered); });
  if (!range) zorl_common::die(kNoCutRange);
  // The id is held on to because the check after the paste asks whether this very id is missing
  // from the page.
  const quenna::Ulid cut = range->second;
  input::press(s.async, view, window,
               [r = range->first](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
                 canvas::select_between(v, r.first, r.second, w, cx);
               });
  const std::size_t v2 = variants(s);
  const std::size_t c2 = chars();
  key("secondary-x");
  co_await tick();
  const std::size_t v3 = variants(s);
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98X     {} variants \xE2\x86\x92 {} \xC2\xB7 the take went with the text\n",
      v2, v3));
  input::press(s.async, view, window, canvas::to_the_end);
  key("secondary-v");
  co_await tick();
  const std::size_t now = variants(s);
  // Two facts make the printed answer true. The old id alone being absent would also fit a paste
  // that lost the variant, and the count alone being back would also fit a paste that kept the old
  // id.
  const bool gone = !input::holding(
      s.async, [&](ui::App& app) { return has_span(*view.read(app).rendered, cut); });
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98V     {} variants \xE2\x86\x92 {} \xC2\xB7 {} chars, was {} \xC2\xB7 the "
      "take is back under a new id: {}\n",
      v3, now, chars(), c2, transcript::debug(gone && now == v2)));
  // One undo answers the paste and the other the cut; v2 and c2 are the figures to compare the
  // printed line with.
  key("secondary-z");
  key("secondary-z");
  co_await tick();
  transcript::print(
      fmt::format("drive: undo   back to {} variants \xC2\xB7 {} chars\n", variants(s), chars()));
  if (kept) {
    input::holding(s.async, [&](ui::App& app) {
      if (ui::Platform* board = ui::kit::platform(app)) board->write_to_clipboard(*kept);
    });
  }

  // A fork emptied and cycled, then undone.
  canvas::select_phrase(s.async, view, "still there");
  key("secondary-shift-e");
  co_await tick();
  // The id is looked up while the phrase is still in the text, since variant_at finds the variant
  // by its words and the delete is about to take them away.
  const quenna::Ulid still = input::holding(
      s.async, [&](ui::App& app) { return canvas::variant_at(app, view, "still there").second; });
  key("delete");
  co_await tick();
  // The first span with the id gives the number of takes; n stays 0 if no span carries it.
  const std::pair<bool, std::size_t> found = input::holding(s.async, [&](ui::App& app) {
    const auto& page = *view.read(app).rendered;
    std::size_t n = 0;
    for (const auto& span : page.spans) {
      if (span.alt == still) {
        n = span.takes.size();
        break;
      }
    }
    return std::make_pair(page.text.find("still there") != std::string::npos, n);
  });
  transcript::print(fmt::format(
      "drive: \xE2\x8C\xA6      {} is in the text: {} \xC2\xB7 the variant holds {} alternatives\n",
      transcript::quoted("still there"), transcript::debug(found.first), found.second));
  outline("\xE2\x8C\xA6");
  key("cmd-alt-right");
  co_await tick();
  transcript::print(
      fmt::format("drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92   the phrase is back: {}\n",
                  transcript::debug(page_text(s).find("still there") != std::string::npos)));
  // As many undos as there were keys since the phrase was selected: the fork, the delete and the
  // cycle. Here a tick follows each one.
  for (int i = 0; i < 3; ++i) {
    key("secondary-z");
    co_await tick();
  }
  transcript::print(
      fmt::format("drive: undo   back to {} variants, {} chars\n", variants(s), chars()));
  co_return true;
}

// Keeps the variant's offset and id in the state, then reads the shown take around the two keys. A
// variant of two takes showing its first prints 1 to 2, then 2 to 1; a1 appears twice, as the end
// of one step and the start of the next.
ui::Task<bool> cycling(State& s) {
  const input::View view = *s.page;
  const auto& window = s.drive.window;
  const auto found = input::holding(
      s.async, [&](ui::App& app) { return canvas::variant_at(app, view, "give or take"); });
  s.give_or_take = found;
  input::place(s.async, view, window, found.first);
  const std::size_t a0 = shown_take_now(s, found.second);
  input::key(s.async, window, "cmd-alt-right");
  co_await pacing::tick(s.async, window, s.drive.pace);
  const std::size_t a1 = shown_take_now(s, found.second);
  input::key(s.async, window, "cmd-alt-left");
  co_await pacing::tick(s.async, window, s.drive.pace);
  transcript::print(
      fmt::format("drive: cycle  \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92 {} \xE2\x86\x92 {} \xC2\xB7 "
                  "\xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x90 {} \xE2\x86\x92 {}\n",
                  a0, a1, a1, shown_take_now(s, found.second)));
  co_return true;
}

}  // namespace quenna_app::tour::sections::forking
