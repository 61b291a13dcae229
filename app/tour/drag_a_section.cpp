/*
 * Drives one mouse drag through the live window and prints what the outline pane shows at each
 * stage. Row labels are turned into window bounds, the bounds into pointer positions, and the
 * positions into simulated mouse events; afterwards the pane's lift and the page's headings are
 * read back and printed. The free functions work on values passed to them, while the coroutine at
 * the end supplies them with fresh reads of the application. Order matters: bounds have to be read
 * after the pane is shown, and the lift before the button is let go.
 */
#include "app/tour/drag_a_section.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/shell.hpp"
#include "app/tour/files.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/the_outline_pane.hpp"
#include "app/transcript.hpp"
#include "canvas/fixture.hpp"

namespace quenna_app::tour::drag_a_section {

using outline::drag::kPitch;

namespace {

// The pointer leads into the caller's span, so it must not outlive those rows. With duplicate keys
// the first row wins.
const Row* row_with_key(std::span<const Row> rows, std::string_view key) {
  const auto at = std::ranges::find(rows, key, &Row::key);
  return at == rows.end() ? nullptr : &*at;
}

}  // namespace

// Labels are searched in `rows`, but the position comes from `drawn`, because a row that is not
// drawn takes up no height. The third drawn key has place 2, so its top lies two pitches below the
// list's top, shifted by the scroll offset; an offset of -10 puts it 10 pixels higher.
std::optional<ui::Bounds> bounds_among(std::span<const Row> rows,
                                       std::span<const std::string> drawn, std::string_view prefix,
                                       const List& list) {
  const auto row = std::ranges::find_if(
      rows, [&](const Row& r) { return the_outline_pane::label(r).starts_with(prefix); });
  if (row == rows.end()) return std::nullopt;
  // Just the first label match is looked up here. If that row is not drawn the answer is none,
  // even if a later row with the same prefix is.
  const auto at = std::ranges::find(drawn, row->key);
  if (at == drawn.end()) return std::nullopt;
  const auto place = static_cast<float>(at - drawn.begin());
  return ui::Bounds{list.left, list.top + place * kPitch + list.scroll, list.width, kPitch};
}

ui::Point press_point(const ui::Bounds& row) {
  return {row.x + row.width / 2, row.y + row.height / 2};
}

// For a row at y 100 and 24 high this gives y 106, where the press point would be 112.
ui::Point target_point(const ui::Bounds& row) {
  return {row.x + row.width / 2, row.y + row.height / 4};
}

ui::Point glide(ui::Point from, ui::Point to, int i) {
  // Returning `to` itself keeps float rounding out of the last move, so the later release at the
  // target falls on the very same point.
  if (i >= kGlide) return to;
  // Both sides are cast because integer division would give 0 for moves 1 to 5. Move 3 of 6 gives
  // 0.5, halfway.
  const float t = static_cast<float>(i) / static_cast<float>(kGlide);
  return {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
}

std::optional<std::string> lifted(std::span<const Row> rows,
                                  const std::optional<outline::drag::Lift>& lift) {
  if (!lift) return std::nullopt;
  const Row* row = row_with_key(rows, lift->key);
  return row ? std::optional(the_outline_pane::label(*row)) : std::nullopt;
}

std::string the_line(std::span<const Row> rows, const std::optional<outline::drag::Lift>& lift) {
  // The tests run left to right, so the lift and its target are known to exist before they are
  // read. The index is checked against the slots as well: target 2 with two slots reads "no slot".
  if (!lift || !lift->target || *lift->target >= lift->slots.size()) return "no slot";
  const outline::drag::Slot& slot = lift->slots[*lift->target];
  // A slot without a key has no row below it, so it stands for the place after the last one.
  if (!slot.key) return "the end of the quenna";
  const Row* row = row_with_key(rows, *slot.key);
  // Without a row there is no label to quote, so the raw key is printed instead.
  if (row == nullptr) return "a row the pane has lost: " + *slot.key;
  return "above " + transcript::quoted(the_outline_pane::label(*row));
}

std::optional<ui::Bounds> bounds_of_row(const Outline& pane, std::string_view prefix,
                                        const ui::App& app) {
  // Rows, drawn keys, bounds and offset come from the same `app` borrow, so they describe one
  // moment; mixing reads from before and after a frame could give a wrong row position.
  const ui::ScrollHandle& scroll = pane.tree.read(app).scroll_handle();
  const ui::Bounds laid = scroll.bounds();
  return bounds_among(*pane.rows, pane.drawn_rows(app), prefix,
                      List{laid.x, laid.y, laid.width, scroll.offset().y});
}

std::string chapters(const input::View& view, const ui::App& app) {
  const quenna_canvas::spans::Rendered& rendered = *view.read(app).rendered;
  // These views point into the rendered text, so they are joined into an owned string before the
  // function returns.
  std::vector<std::string_view> headings;
  for (const quenna_canvas::blocks::Block& block : rendered.blocks) {
    if (!block.heading) continue;
    // A block covers the bytes from `start` up to but not including `end`: 4 to 9 gives five
    // bytes.
    headings.push_back(
        std::string_view(rendered.text).substr(block.start, block.end - block.start));
  }
  return fmt::format("{}", fmt::join(headings, ", "));
}

namespace {

// A move with the left button held, then a drawn frame.
void move_to(const ui::AsyncApp& async, const ui::WindowHandle& window, ui::Point at) {
  input::mouse(async, window, ui::MouseMoveEvent{at, ui::MouseButton::Left, ui::Modifiers{}});
  input::draw(async, window);
}

void delete_the_file(const std::filesystem::path& path) {
  std::error_code ignored;
  // The error code overload does not throw on a file system failure, and a file already gone is no
  // error.
  std::filesystem::remove(path, ignored);
}

}  // namespace

ui::Task<void> drag_a_section(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                              ui::WindowHandle window, ui::AsyncApp async, bool shots) {
  // 1, 2: the chapters in the window, and its pane.
  const auto opened = co_await files::open_fixture(
      async, "drag", quenna_canvas::fixture::chapters(), shell, window, pace);
  // `open_fixture` has already printed its reason, and there is no file left for this step to
  // delete.
  if (!opened) co_return;
  const std::filesystem::path file = opened->first;
  const input::View view = opened->second;
  const ui::Entity<Outline> outline =
      input::holding(async, [&](ui::App& app) { return shell.read(app).outline; });
  const auto order = [&](std::string_view label) {
    const std::string read =
        input::holding(async, [&](ui::App& app) { return chapters(view, app); });
    transcript::print(transcript::line(label, "the quenna reads " + read));
  };
  // Measures again on each call, so a row is located where it stands at that moment and not where
  // an earlier frame had it.
  const auto bounds = [&](std::string_view prefix) {
    return input::holding(
        async, [&](ui::App& app) { return bounds_of_row(outline.read(app), prefix, app); });
  };

  // 3-6: the pane as it starts, and a press on chapter Three.
  input::holding(async, [&](ui::App& app) { shell::outline(shell, "move", app); });
  order("move");
  const std::optional<ui::Bounds> three = bounds("Three");
  if (!three) {
    transcript::print(transcript::line("move", "the pane draws no row for chapter Three"));
    delete_the_file(file);
    co_return;
  }
  const ui::Point press = press_point(*three);
  transcript::print(transcript::line(
      "move", fmt::format("press on chapter Three at {},{}", transcript::fixed(press.x, 0),
                          transcript::fixed(press.y, 0))));
  // The button stays down from here on, so each way out below has to let it go.
  input::press_at(async, window, press.x, press.y);

  // 7-10: straight up past the threshold, then the glide to chapter One.
  move_to(async, window, {press.x, press.y - kRise});
  // Chapter One is measured after the first move, so the target fits the pane as drawn with the
  // drag under way.
  const std::optional<ui::Bounds> one = bounds("One");
  if (!one) {
    transcript::print(transcript::line("move", "the pane draws no row for chapter One"));
    input::let_go_at(async, window, press.x, press.y);
    delete_the_file(file);
    co_return;
  }
  const ui::Point target = target_point(*one);
  // The glide is reckoned from the press and not from the raised point. With a press at y 160 and
  // a target at y 100, the rise goes to 152 and the glide then to 150, 140, 130, 120, 110 and 100.
  for (int i = 1; i <= kGlide; ++i) move_to(async, window, glide(press, target, i));

  // 11, 12: what is lifted and where it would land.
  const std::string carried = input::holding(async, [&](ui::App& app) {
    // Read while the button is still held, and formatted inside the borrow because the lift and
    // the rows belong to the pane.
    const Outline& pane = outline.read(app);
    return fmt::format("lifted {} \xC2\xB7 the line is {}",
                       transcript::debug(lifted(*pane.rows, pane.lift)),
                       the_line(*pane.rows, pane.lift));
  });
  transcript::print(transcript::line("move", carried));
  co_await pacing::shot(
      async,
      "a chapter lifted: the row raised under the pointer and the drop line at the head of the "
      "quenna",
      shots);

  // 13-16: the drop, and its undo.
  input::let_go_at(async, window, target.x, target.y);
  co_await pacing::tick(async, window, pace);
  input::holding(async, [&](ui::App& app) { shell::outline(shell, "drop", app); });
  order("drop");
  // The undo follows the reading under "drop", so the transcript holds the order before the move,
  // after it and after the undo.
  input::key(async, window, "secondary-z");
  co_await pacing::tick(async, window, pace);
  input::holding(async, [&](ui::App& app) { shell::outline(shell, "undo", app); });
  order("undo");

  // 17.
  delete_the_file(file);
}

}  // namespace quenna_app::tour::drag_a_section
