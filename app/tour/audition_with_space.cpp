/*
 * Tries out a fork's takes from the shell's outline pane and prints which one is live. One entry
 * point activates the first unused take row through the pane; the other goes down a fork's takes
 * with the keyboard, presses space on them and undoes as many steps as there were presses that
 * changed the page. Between waits the code keeps ids and copied texts, and reads the pane's rows
 * anew. Window work checks first that the app is running and the window open.
 */
#include "app/tour/audition_with_space.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/outline.hpp"
#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"

namespace quenna_app::tour::audition_with_space {

using outline::rows::Row;
using outline::rows::RowKind;

// A fork the audition can walk: its take rows, in outline order. Named rather than file-local:
// the scenario's frame holds it, and sources are compiled together.
struct Walk {
  quenna::Ulid fork;
  std::vector<quenna::Ulid> takes;
};

namespace {

// Names a take's row in the outline; the same key serves for walking to the row, revealing it and
// activating it.
std::string take_key(const quenna::Ulid& take) { return "alternative-" + take.to_string(); }

bool is_take(const Row& row) { return row.kind.tag == RowKind::Tag::Take; }

// The fork with more than two take rows first, else the first with two.
std::optional<Walk> chosen(const std::vector<Row>& rows) {
  // Holds the first fork of exactly two takes while the search goes on for a larger one. Forks of
  // 2, 1 and 3 takes give the one with 3; forks of 2, 1 and 2 give the first. With no fork of two
  // or more the result is empty.
  std::optional<Walk> two;
  for (const Row& row : rows) {
    if (row.kind.tag != RowKind::Tag::Choice) continue;
    Walk walk{row.kind.choice, {}};
    for (const Row& take : rows) {
      // Takes are matched by their fork's id over the whole list, so rows of other forks lying in
      // between do no harm.
      if (is_take(take) && take.kind.choice == walk.fork) walk.takes.push_back(take.node);
    }
    if (walk.takes.size() > 2) return walk;
    if (walk.takes.size() == 2 && !two) two = std::move(walk);
  }
  return two;
}

// Who holds the keyboard, read in an update of the window; "nothing" when it cannot be.
std::string_view holder(const ui::Entity<quenna_app::shell::Shell>& shell,
                        const ui::WindowHandle& window, const ui::AsyncApp& async) {
  // A quit app, a missing or closed window and an update that yields nothing end in the same
  // answer, `None`.
  const auto asked = async.update([&](ui::App& app) {
    if (app.has_quit()) return shell::KeyboardHolder::None;
    ui::Window* w = ui::find_window(app, window);
    if (w == nullptr || w->is_closed()) return shell::KeyboardHolder::None;
    return shell.read(app).keyboard(*w, app);
  });
  return shell::holder_word(asked.value_or(shell::KeyboardHolder::None));
}

std::string page_text(const ui::Entity<quenna_app::shell::Shell>& shell,
                      const ui::AsyncApp& async) {
  return input::holding(async, [&](ui::App& app) { return shell::shown(shell, app); });
}

// The selected row's label in debug form; an unnamed empty label reads "empty".
std::optional<std::string> selection(const outline::Outline& pane, const ui::App& app) {
  const Row* row = pane.selected_row(app);
  if (row == nullptr) return std::nullopt;
  // Tells three cases apart: no selected row gives no value, an unnamed blank row gives the word
  // "empty", and a row named with an empty text gives that empty text.
  if (row->name.empty() && !row->named) return std::string("empty");
  return row->name;
}

}  // namespace

// Returns the fork whose take was picked, or nothing when every take shown is in use. The fork
// comes back even if the window closed before the row could be activated.
std::optional<quenna::Ulid> use_an_alternative(const ui::Entity<quenna_app::shell::Shell>& shell,
                                               const ui::WindowHandle& window,
                                               const ui::AsyncApp& async) {
  // Copies the row out together with its index, since the rows are not held beyond this closure.
  // The index is for the printed line; the activation below goes by key.
  const auto found = input::holding(async, [&](ui::App& app) {
    const auto& rows = *shell.read(app).outline.read(app).rows;
    // The first match in outline order: for a fork row, its live take and then an idle one, the
    // index is 2.
    const auto at =
        std::ranges::find_if(rows, [](const Row& r) { return is_take(r) && !r.kind.in_use; });
    if (at == rows.end()) return std::optional<std::pair<std::size_t, Row>>();
    return std::optional(std::make_pair(static_cast<std::size_t>(at - rows.begin()), *at));
  });
  if (!found) {
    transcript::print("drive: click  the pane shows no alternative to use\n");
    return std::nullopt;
  }
  transcript::print(fmt::format(
      "drive: click  outline row {}: the alternative beside the one in use\n", found->first));
  const std::string key = take_key(found->second.node);
  (void)async.update([&](ui::App& app) {
    if (app.has_quit()) return;
    ui::Window* w = ui::find_window(app, window);
    if (w == nullptr || w->is_closed()) return;
    shell.read(app).outline.update(app,
                                   [&](outline::Outline& pane, ui::Context<outline::Outline>& cx) {
                                     pane.reveal(key, cx);
                                     pane.activate_row(key, *w, cx);
                                   });
  });
  return found->second.kind.choice;
}

// Shell, window and app handle are held by value in the coroutine's frame, as the waits below
// outlast the caller's arguments.
ui::Task<void> audition_with_space(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                   ui::WindowHandle window, ui::AsyncApp async) {
  // 1: the fork, its takes and the page before.
  const ui::Entity<outline::Outline> outline =
      input::holding(async, [&](ui::App& app) { return shell.read(app).outline; });
  const std::optional<Walk> walk =
      input::holding(async, [&](ui::App& app) { return chosen(*outline.read(app).rows); });
  if (!walk) {
    transcript::print("drive: space  the pane shows no fork with takes to walk\n");
    co_return;
  }
  // Has at least two takes, which `chosen` ensures, so `front()` below has an element to give.
  const Walk fork = *walk;
  // The text before any key is sent; the run has to end with this same text for the last line to
  // report the document as back.
  const std::string before = page_text(shell, async);
  // Counts presses that altered the page, not presses made. With three takes, if the first is
  // already live and its press changes nothing, the count ends at 2 and two undos follow.
  std::int32_t changes = 0;

  // 2, 3: the keyboard into the outline, the selection on the first take.
  input::key(async, window, "secondary-1");
  co_await pacing::tick(async, window, pace);
  // Starts on the first take so that the presses and the takes begin in step.
  co_await shell::walk_to_row(async, window, outline, take_key(fork.takes.front()), pace);

  // 4: a press of space on every take row.
  for (std::size_t press = 0; press < fork.takes.size(); ++press) {
    // The first press finds its row already selected; the later ones move down by one row
    // beforehand.
    if (press > 0) {
      input::key(async, window, "down");
      co_await pacing::tick(async, window, pace);
    }
    // Read after the move down, so that a difference found later comes from the space key and not
    // from the change of row.
    const std::string before_press = page_text(shell, async);
    input::key(async, window, "space");
    co_await pacing::tick(async, window, pace);
    // Asked before the closure below, because `holder` runs an update of its own. The word is
    // copied into a string that the closure can use.
    const std::string keyboard(holder(shell, window, async));
    const std::string line = input::holding(async, [&](ui::App& app) {
      const outline::Outline& pane = outline.read(app);
      // The live take's place among this fork's takes, counted from 1: the second of three gives
      // 2. It stays empty if none is in use.
      std::optional<std::size_t> live;
      std::size_t position = 0;
      for (const Row& row : *pane.rows) {
        if (!is_take(row) || row.kind.choice != fork.fork) continue;
        ++position;
        if (row.kind.in_use && !live) live = position;
      }
      // Compares the shown text before and after the press; the result is both printed and added
      // to the count that decides the number of undos.
      const bool changed = shell::shown(shell, app) != before_press;
      if (changed) ++changes;
      const auto flash = shell.read(app).canvas.read(app).flash(app);
      // Keeps the second part of the flash, the value printed as the span's light, and stays empty
      // when nothing is lit.
      const std::optional<float> lit =
          flash ? std::optional<float>(flash->second) : std::optional<float>();
      return fmt::format(
          "drive: space  row {}: take {} of {} is live \xC2\xB7 the quenna changed: {} \xC2\xB7 "
          "the selection is on {} \xC2\xB7 the keyboard is {} \xC2\xB7 the span is lit at {}\n",
          press, transcript::debug(live), fork.takes.size(), transcript::debug(changed),
          transcript::debug(selection(pane, app)), keyboard, transcript::debug(lit));
    });
    transcript::print(line);
  }

  // 5: one undo per press that changed the page.
  for (std::int32_t i = 0; i < changes; ++i) {
    (void)async.update([&](ui::App& app) {
      if (app.has_quit()) return;
      ui::Window* w = ui::find_window(app, window);
      if (w == nullptr || w->is_closed()) return;
      // Undoes on the canvas's session directly, so it works although the keyboard was sent to the
      // outline.
      shell.read(app).canvas.update(app,
                                    [](quenna_canvas::document::DocumentView& view,
                                       ui::Context<quenna_canvas::document::DocumentView>& cx) {
                                      (void)view.session.undo();
                                      // The undo goes to the session and not through the view, so
                                      // the view is told to catch up before the page is read
                                      // again.
                                      view.refresh(cx);
                                    });
    });
    co_await pacing::tick(async, window, pace);
  }

  // 6, 7: escape, and the page compared with how it began.
  input::key(async, window, "escape");
  // Waits for escape to take effect before asking who holds the keyboard.
  co_await pacing::tick(async, window, pace);
  const std::string keyboard(holder(shell, window, async));
  const bool back = page_text(shell, async) == before;
  // The same number stands for taken and undone, as the loop above runs once per counted change;
  // the comparison with `before` shows whether that was enough.
  transcript::print(fmt::format(
      "drive: space  {} takes taken, {} undone: the document is back: {} \xC2\xB7 esc left the "
      "keyboard in {}\n",
      changes, changes, transcript::debug(back), keyboard));
}

}  // namespace quenna_app::tour::audition_with_space
