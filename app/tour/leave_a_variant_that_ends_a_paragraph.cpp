/*
 * Drives a caret out of a fork by keyboard and reports where it ends up. The scenario alternates
 * between sending a key and suspending for a tick, so that each reading comes after the window has
 * had time to handle the key. The page's size is taken before the first escape and again after it,
 * and comparing the two shows whether the text or the paragraphs changed. The string builders work
 * on plain values alone.
 */
#include "app/tour/leave_a_variant_that_ends_a_paragraph.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"

namespace quenna_app::tour::leave_a_variant_that_ends_a_paragraph {

using quenna_canvas::document::DocumentView;
using quenna_canvas::document::second_column::CaretSide;

namespace {

Size size_of(const DocumentView& view) {
  return {view.rendered->characters(), view.rendered->blocks.size()};
}

}  // namespace

bool out(CaretSide side) { return side != CaretSide::Inside; }

std::string first_line(bool is_out, Size now, Size before, bool can_undo) {
  // Both counts must match to print as unchanged: 120 characters in 3 blocks against 120 in 4
  // gives false. A space follows each hex escape pair in the literal, because a hex digit there
  // would be read as part of the escape.
  return fmt::format(
      "drive: esc    the caret is out of the variant: {} \xC2\xB7 {} chars and {} blocks, "
      "unchanged: {} \xC2\xB7 undo {}\n",
      transcript::debug(is_out), now.characters, now.blocks, transcript::debug(now == before),
      transcript::debug(can_undo));
}

std::string second_line(std::size_t offset, bool is_out) {
  return fmt::format("drive: esc    a second esc leaves the caret at {} \xC2\xB7 still out: {}\n",
                     offset, transcript::debug(is_out));
}

ui::Task<void> leave_a_variant_that_ends_a_paragraph(ui::Duration pace,
                                                     ui::Entity<quenna_app::shell::Shell> shell,
                                                     ui::WindowHandle window, ui::AsyncApp async) {
  // 1: the fixture in the window.
  auto opened = co_await files::open_fixture(
      async, "trailing-variant", quenna_canvas::fixture::paragraph_variant(), shell, window, pace);
  if (!opened) co_return;
  // The view serves the steps that follow, the path only the removal at the end.
  const std::filesystem::path path = opened->first;
  const input::View view = opened->second;

  // 2: the caret one character into the fork.
  const std::size_t into = input::holding(
      async, [&](ui::App& app) { return canvas::variant_at(app, view, "silvered").first; });
  input::place(async, view, window, into);
  co_await pacing::tick(async, window, pace);

  // 3: the first escape.
  const Size before = input::holding(async, [&](ui::App& app) {
    canvas::caret(app, view, "esc");
    // Measured in the step just before the key is sent, so the comparison covers the escape and
    // the tick after it.
    return size_of(view.read(app));
  });
  input::key(async, window, "escape");
  co_await pacing::tick(async, window, pace);

  // 4: where it left the caret, and the second escape.
  const bool is_out = input::holding(async, [&](ui::App& app) {
    canvas::caret(app, view, "esc");
    // Declared outside the update because its lambda hands the results back by reference.
    bool can_undo = false;
    bool left = false;
    Size now;
    view.update(app, [&](DocumentView& v, ui::Context<DocumentView>&) {
      // The engine's manager answers only to a borrow it may change.
      can_undo = v.session.undo_state.manager().can_undo();
      left = out(v.cursor_side().side);
      now = size_of(v);
    });
    transcript::print(first_line(left, now, before, can_undo));
    return left;
  });
  input::key(async, window, "escape");
  co_await pacing::tick(async, window, pace);

  // 5: where the second escape left it, and one undo.
  const std::size_t offset =
      input::holding(async, [&](ui::App& app) { return view.read(app).session.cursor_offset(); });
  transcript::print(second_line(offset, is_out));
  input::key(async, window, "secondary-z");
  co_await pacing::tick(async, window, pace);

  // 6: the caret after the undo; the fixture file goes, the page stays.
  input::holding(async, [&](ui::App& app) { canvas::caret(app, view, "undo"); });
  // A failed removal is ignored instead of thrown, as the report is already complete by then.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace quenna_app::tour::leave_a_variant_that_ends_a_paragraph
