/*
 * Switches the shell between the live page and a past version of it. `reading` is the duplicate
 * that moves between versions, and `reading_prose` is the laid-out text, set only while a past
 * version shows. Both directions go through `show_the_reading`, which keeps the outline on the
 * same document as the page area. `open_the_reading` has to make the duplicate before
 * `show_the_version_read` can leave the present.
 */
#include "app/shell/reading.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "app/shell.hpp"
#include "app/shell/subscriptions.hpp"
#include "canvas/document.hpp"
#include "fmt/format.h"
#include "ui/windows.hpp"

namespace quenna_app::shell::reading {

std::optional<float> scroll_for(const quenna_canvas::reading::Prose& prose,
                                const quenna_canvas::reading::ReadingFrame& frame,
                                std::size_t offset) {
  if (!frame.painted) return std::nullopt;
  const quenna_canvas::spans::Rendered& rendered = *prose.rendered;
  const std::size_t byte = rendered.byte_of(offset);
  // Needs the blocks sorted by start. With blocks at 0, 40 and 90, byte 60 finds the one at 90,
  // and the block before it, at 40, is the one wanted.
  auto after = std::upper_bound(
      rendered.blocks.begin(), rendered.blocks.end(), byte,
      [](std::size_t at, const quenna_canvas::blocks::Block& block) { return at < block.start; });
  if (after == rendered.blocks.begin()) return std::nullopt;
  const quenna::Ulid& key = std::prev(after)->key;
  for (const quenna_canvas::reading::ReadBlock& block : frame.blocks) {
    if (block.key != key) continue;
    // A content height of 1000 in a viewport of 300 gives 700 at most, so a block at 850 scrolls
    // to 700. Content shorter than the viewport gives 0, which also keeps the clamp's bounds in
    // order.
    const float most = std::max(0.0f, frame.content_height - frame.bounds.height);
    return std::clamp(block.y, 0.0f, most);
  }
  return std::nullopt;
}

}  // namespace quenna_app::shell::reading

namespace quenna_app::shell {

void Shell::open_the_reading(ui::Window&, ui::Context<Shell>& cx) {
  // A duplicate that is already there is kept. If none can be made, the live page is still shown
  // below.
  if (!reading) {
    auto made = quenna::reading::Reading::of(cx.read(canvas).session.peer);
    if (made) {
      reading = std::move(*made);
    } else {
      subscriptions::report(
          *this, fmt::format("the history cannot be read: {}", made.error().message()), cx);
    }
  }
  show_the_reading(cx.read(canvas).session.document.clone(), false, cx);
}

void Shell::show_the_reading(quenna::document::Document shown, bool show, ui::Context<Shell>& cx) {
  if (show) {
    // The prose is built from `shown` before the outline takes the document by move.
    reading_prose =
        std::make_shared<const quenna_canvas::reading::Prose>(quenna_canvas::reading::Prose::of(shown));
  } else {
    reading_prose.reset();
  }
  cx.update(outline,
            [&](quenna_app::outline::Outline& o, ui::Context<quenna_app::outline::Outline>& oc) {
              o.read_from(std::move(shown), oc);
            });
  cx.notify();
}

void Shell::show_the_version_read(const history_pane::Moved& moved, ui::Context<Shell>& cx) {
  if (moved.present) {
    reading_scroll = 0;
    show_the_reading(cx.read(canvas).session.document.clone(), false, cx);
  } else if (reading) {
    quenna::reading::Reading taken = std::move(*reading);
    reading.reset();
    auto went = taken.at(moved.version);
    if (!went) {
      // Steps made after the reading was (here or in another window) are not in the
      // duplicate yet: bring it up to date with the page and try once more.
      auto caught = taken.catch_up(cx.read(canvas).session.peer);
      // `went` ends up with the error of the step that failed last, the catching up or the second
      // try, and that is the one reported.
      went = caught ? taken.at(moved.version) : caught;
    }
    // Put back before the outcome is looked at, so success and failure both keep it.
    reading = std::move(taken);
    if (went) {
      reading_scroll = 0;
      show_the_reading(reading->document.clone(), true, cx);
    } else {
      subscriptions::report(
          *this, fmt::format("that version cannot be read: {}", went.error().message()), cx);
    }
  }
  if (!reading_prose) return;
  ui::Window* at = ui::find_window(cx.app(), window);
  // The keyboard moves to the history pane only if the page had it, since the page is no longer
  // what is shown. Focus held elsewhere is left alone.
  if (!at || !at->is_focused(cx.read(canvas).focus)) return;
  at->focus(cx.read(history_pane).focus);
  cx.update(history_pane, [](history_pane::HistoryPane&,
                             ui::Context<history_pane::HistoryPane>& pc) { pc.notify(); });
}

void Shell::scroll_the_reading_to(std::size_t offset, ui::Context<Shell>& cx) {
  if (!reading_prose) return;
  std::optional<float> top = quenna_app::shell::reading::scroll_for(*reading_prose, *reading_frame.borrow(), offset);
  // Without a place to scroll to, the present scroll stays as it is.
  if (!top) return;
  reading_scroll = *top;
  cx.notify();
}

}  // namespace quenna_app::shell
