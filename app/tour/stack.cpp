/*
 * Drives a running window through one fork's stack of takes and prints what each step finds. The
 * small functions above the scenario make the choices (which fork, which row, which point, how far
 * to scroll) from a view or frame passed in, so they hold no state. The scenario joins them: it
 * sends input, waits a tick, then reads the view again and compares. Two sources are compared: the
 * view's own state, and the frame last drawn, which is current only after the tick. Values read
 * early, such as the text and take before the stack, are the yardstick for later lines.
 */
#include "app/tour/stack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "core/tree.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::stack {
namespace {

using quenna_canvas::document::DocumentView;
using quenna_canvas::spans::VariantSpan;
using transcript::debug;

// Whether `span`'s fork, a choice point of `root` of at least `least` takes, has a take the
// page does not show without a label.
bool stackable(const VariantSpan& span, const quenna::node::Node& root, std::size_t least) {
  // The count is checked first, which spares the tree lookup. A fork of two takes fails when
  // `least` is 3 and gets its chance when it is 1.
  if (span.takes.size() < least) return false;
  const quenna::node::Node* node = quenna::tree::find_node(root, span.alt);
  const auto* fork = node == nullptr ? nullptr : node->get_if<quenna::node::Alt>();
  // Null both when the tree has no such node and when the node is not a choice point; either way
  // there is nothing to stack.
  if (fork == nullptr) return false;
  for (std::size_t take = 0; take < span.takes.size(); ++take) {
    // One index serves both the span's takes and the fork's labels, so the two must be in the same
    // order. With take 0 active, take 1 named and take 2 unnamed, 0 is passed over as shown, 1 as
    // named, and 2 gives true.
    if (take != span.active && !fork->label(take)) return true;
  }
  return false;
}

// False for a closed stack and also for a stack open on another fork, so the "still open" lines
// speak of this fork alone.
bool holds_the_stack(const DocumentView& view, const quenna::Ulid& fork) {
  return view.stack && view.stack->alt == fork;
}

// The take of the first row of the view's stack marked as the letter's; none when no row is
// marked or no stack is open.
std::optional<quenna::Ulid> marked_take(const DocumentView& view) {
  // Reads the view's own rows, not the drawn ones; row_frames gives those of a frame.
  if (!view.stack) return std::nullopt;
  for (const auto& row : view.stack->rows) {
    if (row.shown) return row.take;
  }
  return std::nullopt;
}

// The span borrows from `frame`, which must outlive it. That is why callers keep the clone in a
// local, or finish with the span within the same expression. No stack and a stack without rows
// look the same: empty.
std::span<const StackRowFrame> row_frames(const Frame& frame) {
  if (!frame.stack) return {};
  return frame.stack->rows;
}

// The pointer leads into the frame's own rows, so it too is good only as long as `frame`. Rows are
// found by take and not by position, which still holds if the rows have moved since an earlier
// frame.
const StackRowFrame* row_frame_of(const Frame& frame, const quenna::Ulid& take) {
  const auto rows = row_frames(frame);
  const auto at = std::ranges::find(rows, take, &StackRowFrame::take);
  return at == rows.end() ? nullptr : &*at;
}

// `take`'s place in `takes`, counted from 1; 0 for none or a take not there.
std::size_t place_of(std::span<const quenna::Ulid> takes, const std::optional<quenna::Ulid>& take) {
  // Counting from 1 leaves 0 free for "not there": in three takes the last has index 2 and gives
  // 3.
  if (!take) return 0;
  const auto at = std::ranges::find(takes, *take);
  return at == takes.end() ? 0 : static_cast<std::size_t>(at - takes.begin()) + 1;
}

// The borrow ends with this expression. Callers get a copy of their own, which their row pointers
// can lead into without keeping the view's frame borrowed.
Frame frame_of(const DocumentView& view) { return view.frame.borrow()->clone(); }

// What the Select step finds of the pressed row.
enum class Aim : std::uint8_t { Missing, Named, At };

}  // namespace

const VariantSpan* fork_to_stack(std::span<const VariantSpan> spans,
                                 const quenna::node::Node& root) {
  // Two passes over the same spans, so size outranks page order: with a fork of two takes first
  // and one of three after it, both stackable, the later one is returned. The second pass sets no
  // real size limit and takes the first stackable fork.
  for (const std::size_t least : {std::size_t{3}, std::size_t{1}}) {
    const auto at =
        std::ranges::find_if(spans, [&](const VariantSpan& s) { return stackable(s, root, least); });
    // Points into the caller's storage, not into anything local; it is good as long as the spans
    // are.
    if (at != spans.end()) return &*at;
  }
  return nullptr;
}

std::optional<quenna::Ulid> chosen(const DocumentView& canvas, const quenna::Ulid& fork) {
  const auto& configuration = canvas.session.document.configuration;
  // An entry in the configuration wins over the stack. The rows are asked only when there is none,
  // and their emptiness is tested before front(), which needs at least one element.
  if (const auto it = configuration.find(fork); it != configuration.end()) return it->second;
  if (canvas.stack && !canvas.stack->rows.empty()) return canvas.stack->rows.front().take;
  return std::nullopt;
}

const StackRowFrame* row_to_press(std::span<const StackRowFrame> rows) {
  // Unnamed rows come first because the Select step later aims only at a row without a label.
  // Given a marked row, a named one and an unnamed one, the third is chosen; without the third,
  // the named one is, and that step then reports it as named.
  const auto unnamed = std::ranges::find_if(
      rows, [](const StackRowFrame& row) { return !row.shown && !row.label; });
  if (unnamed != rows.end()) return &*unnamed;
  const auto unmarked = std::ranges::find_if(rows, [](const StackRowFrame& row) { return !row.shown; });
  return unmarked == rows.end() ? nullptr : &*unmarked;
}

std::optional<ui::Point> point_in_row(const StackRowFrame& row) {
  // Both tests must precede front(): a row may have no column, or a column with no blocks yet.
  if (!row.column || row.column->blocks.empty()) return std::nullopt;
  const auto& block = row.column->blocks.front();
  const ui::Point p0 = row.column->point_of_byte(block.start, true);
  const ui::Point p1 = row.column->point_of_byte(block.start + 1, true);
  return ui::Point{p0.x + (p1.x - p0.x) * 0.25f + row.origin.x,
                   row.origin.y + p0.y + block.geometry.line_height * 0.5f};
}

std::optional<float> scroll_to_show(ui::Point point, const Rect& visible, ui::Point offset) {
  // Left and top edges count as inside, right and bottom edges as outside.
  const bool shown = visible.x <= point.x && point.x < visible.x + visible.width &&
                     visible.y <= point.y && point.y < visible.y + visible.height;
  if (shown) return std::nullopt;
  // With `visible` from y 100 and 400 high, the middle is 300. A point at 700 under offset -50
  // gives -50 - 400 = -450, which moves the page up by 400. A point at 20 would give -50 + 280 =
  // 230, and the cap makes that 0, the page's top.
  return std::min(offset.y - (point.y - (visible.y + visible.height * 0.5f)), 0.0f);
}

ui::Point select_point(const StackRowFrame& row) {
  // The two coordinates come from different rectangles: x from the whole band, y from the label
  // strip. A band at x 600 with a strip from y 200, 20 high, gives (616, 210).
  return {row.rect.x + kSelectInset, row.label_rect.y + row.label_rect.height * 0.5f};
}

bool level(const Frame& frame, const quenna::Ulid& fork) {
  const auto rows = row_frames(frame);
  if (rows.empty()) return false;
  const auto entry = std::ranges::find(frame.variant_rects, fork,
                                       &quenna_canvas::document::frame::VariantRects::alt);
  // An entry may exist with no rectangles, so this is tested before front(), as the rows were
  // above.
  if (entry == frame.variant_rects.end() || entry->rects.empty()) return false;
  return entry->rects.front().y == rows.front().origin.y;
}

// A coroutine: the parameters are taken by value so that they live in its own frame across each
// wait. The helper lambdas below capture them by reference and rely on that.
ui::Task<void> stack(ui::Duration pace, View canvas, ui::WindowHandle window, ui::AsyncApp async,
                     bool shots) {
  const auto tick = [&] { return pacing::tick(async, window, pace); };
  const auto key = [&](std::string_view keystroke) { input::key(async, window, keystroke); };
  // `f` sees the view only while the app is held, so it should return values and no references
  // into the view. Later steps change the view, and the comparisons need what it was at the time.
  const auto read = [&](auto f) {
    return input::holding(async, [&](ui::App& app) { return f(canvas.read(app)); });
  };
  // Press and release at one point with no tick between them, so nothing in this scenario comes
  // between the two.
  const auto click = [&](ui::Point at) {
    input::press_at(async, window, at.x, at.y);
    input::let_go_at(async, window, at.x, at.y);
  };

  // 1, 2: the caret one character into the fork, and the page laid out.
  const std::pair<quenna::Ulid, std::size_t> found = read([](const DocumentView& view) {
    const auto& page = *view.rendered;
    const VariantSpan* span = fork_to_stack(page.spans, view.session.document.root);
    // The run must end here, as the lines below read through `span`.
    if (span == nullptr) zorl_common::die(kNoUnnamedTake);
    // The start is a byte offset but the caret is placed by characters, so it is converted before
    // the 1 is added. After a single two-byte letter the start is byte 2, character 1, and the
    // caret goes to 2.
    return std::pair{span->alt, page.char_from_byte(span->start) + 1};
  });
  const quenna::Ulid fork = found.first;
  input::place(async, canvas, window, found.second);
  co_await tick();
  const bool laid = co_await pacing::laid_out(async, canvas, window);
  // Later steps rely on drawn rectangles and rows, so an undrawn page stops the scenario before
  // any key is pressed.
  if (!laid) {
    transcript::print("drive: \xE2\x8C\x98\\     the canvas has not been drawn\n");
    co_return;
  }

  // 3, 4: the stack opened beside the letter.
  const std::string text_before =
      read([](const DocumentView& view) { return view.rendered->text; });
  // Must be read before the stack key: the end of the walk and the undoing of Select are both
  // measured against it.
  const std::optional<quenna::Ulid> take_before =
      read([&](const DocumentView& view) { return chosen(view, fork); });
  key("secondary-\\");
  co_await tick();
  // The order of the rows at opening, kept for the rest of the run. It sets the number of presses
  // in the walk and the numbering of its takes; if no stack opened it is empty and the walk makes
  // no press.
  const std::vector<quenna::Ulid> row_takes = read([&](const DocumentView& view) {
    std::vector<quenna::Ulid> takes;
    if (view.stack) {
      for (const auto& row : view.stack->rows) takes.push_back(row.take);
    }
    // The row count printed below comes from the drawn frame and the take count from the view's
    // stack, so the line shows when the two differ.
    const Frame frame = frame_of(view);
    const std::optional<quenna::Ulid> marked = marked_take(view);
    // If no row is marked, the last check holds only when no take is chosen either.
    const std::optional<quenna::Ulid> now = chosen(view, fork);
    transcript::print(fmt::format(
        "drive: \xE2\x8C\x98\\     the stack is of the fork at the caret: {} \xC2\xB7 {} rows for "
        "the fork's {} takes \xC2\xB7 the first row's line is level with the passage: {} \xC2\xB7 "
        "the row marked is the letter's take: {}\n",
        debug(holds_the_stack(view, fork)), row_frames(frame).size(), takes.size(),
        debug(level(frame, fork)), debug(marked ? marked == now : !now)));
    return takes;
  });
  co_await pacing::shot(async, "the stack beside the letter", shots);

  // 6, 7: once round the rows with the next-take key.
  for (std::size_t i = 0; i < row_takes.size(); ++i) {
    // One press per row makes a full circle if the key moves one take on and wraps: from take 1 of
    // 3 the letter goes to 2, 3 and back to 1.
    key("cmd-alt-right");
    co_await tick();
    transcript::print(read([&](const DocumentView& view) {
      const Frame frame = frame_of(view);
      std::size_t marked_row = 0;
      const auto rows = row_frames(frame);
      // Numbered from 1 like place_of, with 0 for no marked row, so the take and row numbers on a
      // line can be compared directly.
      const auto at = std::ranges::find_if(rows, &StackRowFrame::shown);
      if (at != rows.end()) marked_row = static_cast<std::size_t>(at - rows.begin()) + 1;
      return fmt::format(
          "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92    the letter is on take {} of {} \xC2\xB7 "
          "the stack marks row {} \xC2\xB7 the stack is still of the fork: {}\n",
          place_of(row_takes, chosen(view, fork)), row_takes.size(), marked_row,
          debug(holds_the_stack(view, fork)));
    }));
  }
  // The typing is checked against this text and not the one before the stack, so a walk that ended
  // on another take cannot be mistaken for a change made by typing.
  const std::string text_after_walk =
      read([](const DocumentView& view) { return view.rendered->text; });
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92    {} presses came round to the take it started "
      "on: {}\n",
      row_takes.size(),
      debug(read([&](const DocumentView& view) { return chosen(view, fork); }) == take_before)));

  // 8: a row the letter is not showing, brought into view.
  const std::optional<std::pair<quenna::Ulid, std::optional<ui::Point>>> aimed =
      read([](const DocumentView& view) -> std::optional<std::pair<quenna::Ulid, std::optional<ui::Point>>> {
        // The two layers of optional mean different things: the outer is none when there is no row
        // to press, the inner when the row has no placed block to aim at. Only the first ends the
        // scenario here; the second just skips the scrolling.
        const Frame frame = frame_of(view);
        const StackRowFrame* row = row_to_press(row_frames(frame));
        if (row == nullptr) return std::nullopt;
        return std::pair{row->take, point_in_row(*row)};
      });
  if (!aimed) {
    transcript::print("drive: row    the stack drew no row the letter is not showing\n");
    co_return;
  }
  const quenna::Ulid row_take = aimed->first;
  if (aimed->second) {
    input::holding(async, [&](ui::App& app) {
      canvas.update(app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
        // Copied out, so the frame is not still borrowed when the scroll is changed.
        const Rect visible = view.frame.borrow()->visible;
        const ui::Point offset = view.scroll.offset();
        const std::optional<float> y = scroll_to_show(*aimed->second, visible, offset);
        // With the point already in view, nothing is changed and no redraw is asked for.
        if (!y) return;
        view.scroll.set_offset({offset.x, *y});
        cx.notify();
      });
    });
  }
  co_await tick();

  // 9, 10: a press into the row's words, and typing there.
  const std::optional<ui::Point> into = read([&](const DocumentView& view) {
    // The earlier point is stale once the page has scrolled, so the row is looked up again by its
    // take in the newly drawn frame.
    const Frame frame = frame_of(view);
    const StackRowFrame* row = row_frame_of(frame, row_take);
    return row == nullptr ? std::nullopt : point_in_row(*row);
  });
  if (!into) {
    transcript::print("drive: row    the stack drew no row for the take\n");
    co_return;
  }
  click(*into);
  co_await tick();
  // Read after the press but before the typing, so the next line can show what the typing alone
  // did. A row without text to give reads as empty.
  const std::string row_text_before =
      read([&](const DocumentView& view) { return view.stack_row_text(row_take).value_or(""); });
  transcript::print(fmt::format(
      "drive: row    a press in the words of a row the letter is not showing put the keyboard "
      "there: {}\n",
      debug(read([&](const DocumentView& view) {
        return view.edited_column == quenna_canvas::document::frame::ColumnId::row(row_take);
      }))));
  input::type_text(async, canvas, window, "XY");
  co_await tick();
  // Select passes only when it is offered on exactly this row; an offer on a second row as well
  // makes it false.
  transcript::print(read([&](const DocumentView& view) {
    return fmt::format(
        "drive: type   in a row that is not the letter's: the row reads {} \xC2\xB7 it was {} "
        "\xC2\xB7 the letter is byte-identical: {} \xC2\xB7 Select is offered on that row: {}\n",
        transcript::quoted(view.stack_row_text(row_take).value_or("")),
        transcript::quoted(row_text_before), debug(view.rendered->text == text_after_walk),
        debug(view.select_offered() == std::vector<quenna::Ulid>{row_take}));
  }));

  // 11, 12: the row's Select, aimed at an unnamed row's band.
  const std::pair<Aim, ui::Point> select = read([&](const DocumentView& view) {
    // Read afresh, since the typing may have changed the row's layout.
    const Frame frame = frame_of(view);
    const StackRowFrame* row = row_frame_of(frame, row_take);
    if (row == nullptr) return std::pair{Aim::Missing, ui::Point{}};
    if (row->label) return std::pair{Aim::Named, ui::Point{}};
    return std::pair{Aim::At, select_point(*row)};
  });
  if (select.first == Aim::Missing) {
    transcript::print("drive: Select the stack drew no row for the take\n");
  } else if (select.first == Aim::Named) {
    transcript::print(
        "drive: Select the row is named, and the tour aims at an unnamed one's band\n");
  } else {
    // The pointer rests there for a tick before the click, so the press meets the row as drawn
    // with the pointer on it.
    input::hover(async, window, select.second.x, select.second.y);
    co_await tick();
    click(select.second);
    co_await tick();
    const bool took = read([&](const DocumentView& view) { return chosen(view, fork) == row_take; });
    transcript::print(read([&](const DocumentView& view) {
      return fmt::format(
          "drive: Select the pointer on the row's Select took its take: {} \xC2\xB7 the stack is "
          "still open: {} \xC2\xB7 it marks that row: {}\n",
          debug(took), debug(holds_the_stack(view, fork)), debug(marked_take(view) == row_take));
    }));
    // Undo only if Select took effect. Otherwise this press would reach back to the typing, and
    // the later undo, meant for the typing, would go one step too far.
    if (took) {
      key("secondary-z");
      co_await tick();
    }
  }

  // 13: the typing undone; the letter back on its take.
  transcript::print(read([&](const DocumentView& view) {
    // Compared with the take from before the stack was opened. With no row marked, "re-marked"
    // holds only if there was no take then.
    const std::optional<quenna::Ulid> marked = marked_take(view);
    return fmt::format(
        "drive: \xE2\x8C\x98Z     one press put the letter back on the take it had: {} \xC2\xB7 the "
        "stack is still open: {} \xC2\xB7 re-marked: {}\n",
        debug(chosen(view, fork) == take_before), debug(holds_the_stack(view, fork)),
        debug(marked ? marked == take_before : !take_before));
  }));
  // The typing came before the Select, so it is undone after it.
  key("secondary-z");
  co_await tick();

  // 14 to 16: to the comparison and back; escape leaves the stack.
  key("secondary-|");
  co_await tick();
  // The comparison is asked of the view and the stack of the drawn frame, so this must follow the
  // tick.
  transcript::print(read([&](const DocumentView& view) {
    return fmt::format(
        "drive: \xE2\x87\xA7\xE2\x8C\x98\\    switched to the whole letter on the same fork: {} "
        "\xC2\xB7 the stack is away: {}\n",
        debug(view.comparison && view.comparison->alt == fork),
        debug(row_frames(frame_of(view)).empty()));
  }));
  key("secondary-\\");
  co_await tick();
  transcript::print(read([&](const DocumentView& view) {
    return fmt::format(
        "drive: \xE2\x8C\x98\\     and back to the stack: {} \xC2\xB7 the whole letter is away: {}\n",
        debug(holds_the_stack(view, fork)), debug(!frame_of(view).comparison));
  }));
  key("escape");
  co_await tick();

  // 17: put away with its own key.
  const bool standing = read([&](const DocumentView& view) { return holds_the_stack(view, fork); });
  // Whether escape left the stack open was settled above, before this key; afterwards a closed
  // stack could be the work of either.
  key("secondary-\\");
  co_await tick();
  // "Away" needs both: no stack in the view and no rows in the frame drawn after the key.
  transcript::print(read([&](const DocumentView& view) {
    return fmt::format(
        "drive: \xE2\x8C\x98\\     esc left the stack standing: {} \xC2\xB7 \xE2\x8C\x98\\ put it "
        "away: {} \xC2\xB7 the document is byte-identical to before the stack: {}\n",
        debug(standing), debug(!view.stack && row_frames(frame_of(view)).empty()),
        debug(view.rendered->text == text_before));
  }));
}

}  // namespace quenna_app::tour::stack
