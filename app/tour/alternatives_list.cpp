/*
 * Plays a fixed series of keystrokes against the canvas and prints what the view holds after them.
 * State is read inside `input::holding` closures, and a tick is awaited after a key before
 * anything is read, so the readings show its effect. The fork and offset found at the start serve
 * the whole run. That works because the take and the name given along the way are undone again.
 */
#include "app/tour/alternatives_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/tour/canvas.hpp"
#include "app/tour/fork_tour.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document/remote_carets.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::alternatives_list {
namespace {

using quenna_canvas::document::DocumentView;

// Null both when no list is open and when the open one belongs to another fork. The pointer leads
// into the view, so callers use it within the closure that read the view.
const quenna_canvas::document::alternatives::Chooser* list_of(const DocumentView& view,
                                                              const quenna::Ulid& fork) {
  if (!view.chooser || view.chooser->alt != fork) return nullptr;
  return &*view.chooser;
}

// The fork's text as the page shows it, its pieces joined by " / ".
std::string words(const DocumentView& view, const quenna::Ulid& fork) {
  // Reads the rendered document and not the drawn page, so it keeps giving the old take while a
  // row is previewed.
  const auto& page = *view.rendered;
  return canvas::shown_words(
      page.text, quenna_canvas::document::remote_carets::ranges_of(page.spans, fork));
}

bool can_undo(const ui::AsyncApp& async, const View& canvas) {
  return input::holding(async, [&](ui::App& app) {
    return canvas.update(app, [](DocumentView& view, ui::Context<DocumentView>&) {
      return view.session.undo_state.manager().can_undo();
    });
  });
}

std::string read_listed(const ui::AsyncApp& async, const View& canvas) {
  return input::holding(async, [&](ui::App& app) { return listed(canvas.read(app)); });
}

// The text the page draws: the list's preview while it shows one, else its own.
std::string drawn(const DocumentView& view) { return view.page_text()->text; }

// Whether the window's keyboard is on the page, asked in a window update; false when the
// window is gone.
bool the_page_has_the_keyboard(const ui::AsyncApp& async, const View& canvas,
                               const ui::WindowHandle& window) {
  // The update may yield nothing, which counts as false like a closed window. Quitting is checked
  // before the window is looked up.
  const auto asked = async.update([&](ui::App& app) {
    if (app.has_quit()) return false;
    const ui::Window* w = ui::find_window(app, window);
    if (w == nullptr || w->is_closed()) return false;
    return w->is_focused(canvas.read(app).focus);
  });
  return asked.value_or(false);
}

}  // namespace

// A row named "the cold one" with text "x", followed by an unnamed row "y", gives "the cold one" /
// "x", "y", quotes included.
std::string listed(std::span<const quenna_canvas::alternatives::Alternative> rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += ", ";
    if (row.label) out += transcript::quoted(*row.label) + " / ";
    out += transcript::quoted(row.text);
  }
  return out;
}

std::string listed(const DocumentView& canvas) {
  if (!canvas.chooser) return "";
  return listed(canvas.chooser->items);
}

// The parameters are taken by value because the coroutine's frame has to keep them across its
// waits. The lambdas below capture them by reference and are used nowhere outside this frame.
ui::Task<void> alternatives_list(ui::Duration pace, View canvas, ui::WindowHandle window,
                                 ui::AsyncApp async, bool shots) {
  const auto tick = [&] { return pacing::tick(async, window, pace); };
  const auto key = [&](std::string_view keystroke) { input::key(async, window, keystroke); };
  const auto place = [&](std::size_t offset) { input::place(async, canvas, window, offset); };

  // 1, 2: the caret one character into "give or take", and the page laid out.
  const std::pair<std::size_t, quenna::Ulid> found = input::holding(
      async, [&](ui::App& app) { return canvas::variant_at(app, canvas, "give or take"); });
  // Counted in the text as it stands now; later steps put the caret back here, so the text before
  // it must be unchanged by then.
  const std::size_t offset = found.first;
  const quenna::Ulid fork = found.second;
  place(offset);
  co_await tick();
  const bool laid = co_await pacing::laid_out(async, canvas, window);
  // Without a laid out page the scenario ends here, before any key is sent and before the document
  // is changed.
  if (!laid) {
    transcript::print("drive: \xE2\x8C\xA5" "esc   the canvas has not been drawn\n");
    co_return;
  }

  // 3, 4: the list opened over the fork, and one row down.
  const bool could_undo_before = can_undo(async, canvas);
  key("ctrl-space");
  co_await tick();
  transcript::print(input::holding(async, [&](ui::App& app) {
    const DocumentView& view = canvas.read(app);
    const auto* list = list_of(view, fork);
    return fmt::format(
        "drive: \xE2\x8C\x83space the list is over the variant: {} \xC2\xB7 {} rows: {}\n",
        transcript::debug(list != nullptr), view.chooser ? view.chooser->items.size() : 0,
        listed(view));
  }));
  key("down");
  co_await tick();
  // Read ahead of the closure below, since `can_undo` enters the app through its own `holding`
  // call. It tells whether moving to a row has already left something to undo.
  const bool can_undo_down = can_undo(async, canvas);
  transcript::print(input::holding(async, [&](ui::App& app) {
    const DocumentView& view = canvas.read(app);
    // Stays empty when the list has closed, so the line can still be printed without touching a
    // missing chooser.
    const std::optional<std::size_t> row =
        view.chooser ? std::optional(view.chooser->highlighted) : std::nullopt;
    return fmt::format(
        "drive: down   row {} \xC2\xB7 the canvas reads {} \xC2\xB7 the document still says {} "
        "\xC2\xB7 runs {} \xC2\xB7 undo {}\n",
        transcript::debug(row), transcript::quoted(canvas::ghosted_words(view, fork)),
        transcript::quoted(words(view, fork)), canvas::inks(app, canvas),
        transcript::debug(can_undo_down));
  }));

  // 5 to 7: the ghost taken, and undone.
  co_await pacing::shot(async, "an alternative ghosted into the prose", shots);
  // Sent after the shot, which needs the ghost still on the page.
  key("enter");
  co_await tick();
  // Printed beside `could_undo_before`, read before the list was opened, so the line shows how the
  // undo state went from one to the other.
  const bool can_undo_taken = can_undo(async, canvas);
  transcript::print(input::holding(async, [&](ui::App& app) {
    const DocumentView& view = canvas.read(app);
    return fmt::format(
        "drive: enter  taken: the document now says {} \xC2\xB7 the list is away: {} \xC2\xB7 the "
        "caret is still in the variant: {} \xC2\xB7 undo {} \xE2\x86\x92 {}\n",
        transcript::quoted(words(view, fork)), transcript::debug(!view.chooser),
        transcript::debug(fork_tour::fork_at_caret(view.session) == fork),
        transcript::debug(could_undo_before), transcript::debug(can_undo_taken));
  }));
  // Takes back the step made by enter, which restores the text that `offset` was measured in.
  key("secondary-z");
  co_await tick();
  transcript::print(input::holding(async, [&](ui::App& app) {
    return fmt::format("drive: undo   one step back: the document says {} again\n",
                       transcript::quoted(words(canvas.read(app), fork)));
  }));

  // 8: the platform's completion key.
  place(offset);
  co_await tick();
  // A copy, because it is compared with the page after the list has been opened, moved through and
  // closed.
  const std::string before =
      input::holding(async, [&](ui::App& app) { return canvas.read(app).rendered->text; });
  key("alt-escape");
  co_await tick();
  transcript::print(input::holding(async, [&](ui::App& app) {
    return fmt::format("drive: \xE2\x8C\xA5" "esc   the platform's completion key opens it too: {}\n",
                       transcript::debug(list_of(canvas.read(app), fork) != nullptr));
  }));

  // 9: a row down and away with escape: the page as it was, the keyboard on it.
  key("down");
  co_await tick();
  // While a row is previewed this gives the preview's text, whereas `rendered` keeps the
  // document's.
  const std::string ghost =
      input::holding(async, [&](ui::App& app) { return drawn(canvas.read(app)); });
  key("escape");
  co_await tick();
  transcript::print(input::holding(async, [&](ui::App& app) {
    const DocumentView& view = canvas.read(app);
    // The first comparison gives the last one its meaning: had the ghost looked like the document,
    // finding the old text drawn again would prove nothing.
    return fmt::format(
        "drive: esc    the ghost differed from the document: {} \xC2\xB7 the list is away: {} "
        "\xC2\xB7 the document is byte-identical: {} \xC2\xB7 the canvas draws it again: {}\n",
        transcript::debug(ghost != before), transcript::debug(!view.chooser),
        transcript::debug(view.rendered->text == before), transcript::debug(drawn(view) == before));
  }));
  transcript::print(
      fmt::format("drive: focus  the canvas has the keyboard again: {}\n",
                  transcript::debug(the_page_has_the_keyboard(async, canvas, window))));

  // 10, 11: the fork's second take named, and the list showing the name.
  const std::optional<std::vector<quenna::Ulid>> takes =
      input::holding(async, [&](ui::App& app) -> std::optional<std::vector<quenna::Ulid>> {
        // The first span belonging to the fork supplies the takes, copied out so that they outlast
        // this closure. If no span has it, the scenario ends without naming anything.
        for (const auto& span : canvas.read(app).rendered->spans) {
          if (span.alt == fork) return span.takes;
        }
        return std::nullopt;
      });
  if (!takes) co_return;
  // Index 1 below needs two takes: a fork of two passes, a fork of one stops the run with the
  // message.
  if (takes->size() < 2) zorl_common::die(kNoSecondTake);
  const quenna::Ulid second = (*takes)[1];
  // The name is set on the view directly, not typed, so this step does not depend on the keyboard.
  input::holding(async, [&](ui::App& app) {
    canvas.update(app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      view.label_alternative(fork, second, std::string("the cold one"), cx);
    });
  });
  // The caret goes back into the fork first, because the list opens for the fork at the caret.
  place(offset);
  co_await tick();
  key("ctrl-space");
  co_await tick();
  transcript::print(fmt::format("drive: named  {}\n", read_listed(async, canvas)));

  // 12, 13: the naming undone, the list shown again and closed.
  co_await pacing::shot(async, "the list with a named alternative and unnamed ones", shots);
  // The list is closed before the undo key, so the undo is sent to the page with no list in
  // between.
  key("escape");
  co_await tick();
  key("secondary-z");
  co_await tick();
  place(offset);
  key("ctrl-space");
  co_await tick();
  transcript::print(fmt::format("drive: undo   {}\n", read_listed(async, canvas)));
  // Leaves the page without an open list for whatever runs next.
  key("escape");
  co_await tick();
}

}  // namespace quenna_app::tour::alternatives_list
