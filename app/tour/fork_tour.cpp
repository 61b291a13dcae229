/*
 * Drives the caret through a page's forks with real keystrokes and prints what each press did,
 * next to what the keys promise. The ids gathered by forks_of fix the numbering, and each later
 * reading turns the fork under the caret into an index in that list. The indexes read on the way
 * forward are collected and compared as a whole with expected_walk. The two end stops are judged
 * by pairs of readings taken around one extra press. The steps depend on their order, since each
 * starts from where the previous one left the caret.
 */
#include "app/tour/fork_tour.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "core/editor_ops.hpp"

namespace quenna_app::tour::fork_tour {
namespace {

using quenna_canvas::document::DocumentView;

// A reading and, taken in the same read, the page's shown text.
struct Seen {
  Reading reading;
  std::string text;
};

// The text is copied into the result, so a reading taken before a key can still be compared after
// the page has changed.
Seen seen(const ui::AsyncApp& async, const View& canvas, std::span<const quenna::Ulid> forks) {
  return input::holding(async, [&](ui::App& app) {
    const DocumentView& view = canvas.read(app);
    return Seen{{position_in(forks, fork_at_caret(view.session)), view.session.cursor_offset()},
                view.rendered->text};
  });
}

}  // namespace

std::vector<quenna::Ulid> forks_of(std::span<const quenna_canvas::spans::VariantSpan> spans) {
  std::vector<quenna::Ulid> forks;
  for (const auto& span : spans) {
    // Page order matters because an index here becomes the printed fork number, hence a linear
    // search rather than a sorted set: alts A, B, A give A, B.
    if (std::ranges::find(forks, span.alt) == forks.end()) forks.push_back(span.alt);
  }
  return forks;
}

std::optional<std::size_t> position_in(std::span<const quenna::Ulid> forks,
                                       const std::optional<quenna::Ulid>& fork) {
  if (!fork) return std::nullopt;
  const auto at = std::ranges::find(forks, *fork);
  if (at == forks.end()) return std::nullopt;
  return static_cast<std::size_t>(at - forks.begin());
}

std::optional<quenna::Ulid> fork_at_caret(const quenna::session::Session& session) {
  // Without a caret in the session no run is preferred, and the offset alone decides the fork.
  const std::optional<quenna::Ulid> run =
      session.caret ? std::optional<quenna::Ulid>(session.caret->node) : std::nullopt;
  const auto found = quenna::editor_ops::find_innermost_alt_in_text(
      session.document.root, session.document.configuration, session.cursor_offset(), run);
  if (!found) return std::nullopt;
  return found->alt;
}

std::string numbered(std::optional<std::size_t> position) {
  return position ? std::to_string(*position + 1) : std::string("none");
}

std::vector<std::optional<std::size_t>> expected_walk(std::optional<std::size_t> start,
                                                      std::size_t forks) {
  std::vector<std::optional<std::size_t>> walk{start};
  if (forks == 0) return walk;
  // The early return above keeps forks - 1 from wrapping below zero. With 3 forks, a start of none
  // gives none, 0, 1, 2, while a start of 0 gives 0, 1, 2, 2.
  std::size_t at = start ? std::min(forks - 1, *start + 1) : 0;
  walk.emplace_back(at);
  while (walk.size() < forks + 1) {
    at = std::min(forks - 1, at + 1);
    walk.emplace_back(at);
  }
  return walk;
}

bool held_still(const Reading& before, const Reading& after) { return before == after; }

ui::Task<void> fork_tour(ui::Duration pace, View canvas, ui::WindowHandle window,
                         ui::AsyncApp async) {
  // 1: the fork list, read once.
  const std::vector<quenna::Ulid> forks =
      input::holding(async, [&](ui::App& app) { return forks_of(canvas.read(app).rendered->spans); });
  const std::size_t n = forks.size();
  // A key, and the tick that lets the window show it.
  const auto press = [&](std::string_view keystroke) {
    // The key goes out as soon as press is called; awaiting the returned task only waits for the
    // tick, so a reading belongs after the co_await.
    input::key(async, window, keystroke);
    return pacing::tick(async, window, pace);
  };

  // 2, 3: the document's start.
  co_await press("cmd-up");
  const Reading start = seen(async, canvas, forks).reading;
  transcript::print(fmt::format("drive: caret  at the document's start, in fork {} of {}\n",
                                numbered(start.position), n));

  // 4, 5: one press per fork, then the walk against what the keys promise.
  std::vector<std::optional<std::size_t>> observed{start.position};
  for (std::size_t i = 0; i < n; ++i) {
    co_await press("cmd-alt-down");
    const Reading now = seen(async, canvas, forks).reading;
    observed.push_back(now.position);
    transcript::print(fmt::format("drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x93   the caret is in "
                                  "fork {} of {} at char {}\n",
                                  numbered(now.position), n, now.offset));
  }
  transcript::print(fmt::format(
      "drive: tour   every press took the caret one fork on, to the last of them: {}\n",
      transcript::debug(observed == expected_walk(start.position, n))));

  // 6: once more past the last fork.
  const Seen last = seen(async, canvas, forks);
  co_await press("cmd-alt-down");
  const Seen past = seen(async, canvas, forks);
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x93   past the last fork the caret held still: {} "
      "\xC2\xB7 the text is unchanged: {}\n",
      transcript::debug(held_still(last.reading, past.reading)),
      transcript::debug(past.text == last.text)));

  // 7: back to the first fork: one press fewer than forward.
  for (std::size_t i = 1; i < n; ++i) co_await press("cmd-alt-up");
  const Reading back = seen(async, canvas, forks).reading;
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x91   the walk back reached fork {} of {} at char {}\n",
      numbered(back.position), n, back.offset));

  // 8: once more before the first fork.
  const Reading first = seen(async, canvas, forks).reading;
  co_await press("cmd-alt-up");
  const Reading before = seen(async, canvas, forks).reading;
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x91   before the first fork the caret held still: "
      "{}\n",
      transcript::debug(held_still(first, before))));
}

}  // namespace quenna_app::tour::fork_tour
