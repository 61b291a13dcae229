/*
 * Turns events from the window's splits, outline, history map and find bar into changes of the
 * shell, its history and its canvas. Handlers that need the window look it up by id and leave out
 * the part that depends on it when it is not found. A history command alters the history first,
 * and only on success counts the use, shares the result through the exchange, refreshes the graph
 * and saves; a failed continue or path name goes to `report` instead. The label, size and match
 * helpers are pure: the current time and the counts come in as arguments.
 */
#include "app/shell/subscriptions.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>
#include <variant>

#include "app/history_map/labels.hpp"
#include "app/shell.hpp"
#include "app/shell/following.hpp"
#include "app/shell/window.hpp"
#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"
#include "core/clock.hpp"
#include "core/history.hpp"
#include "core/history/paths.hpp"
#include "fmt/format.h"
#include "ui/windows.hpp"

namespace quenna_app::shell::subscriptions {

void back_on_the_page(Shell& shell, ui::Window& window, ui::Context<Shell>& cx) {
  shell.focus_the_canvas(window, cx);
  shell.give_the_graph_the_history(cx);
  cx.update(shell.history_pane,
            [](history_pane::HistoryPane& pane, ui::Context<history_pane::HistoryPane>& pc) {
              pane.drop_the_marker(pc);
            });
  // Cleared before `open_the_reading`, so that call starts with no reading held over from the step
  // just left.
  shell.reading.reset();
  shell.open_the_reading(window, cx);
}

void report(Shell& shell, std::string text, ui::Context<Shell>& cx) {
  std::fputs(fmt::format("quenna: {}\n", text).c_str(), stderr);
  // Moved only after the print above has read it; `text` has no dependable content from here on.
  shell.message = std::move(text);
  // Set together with the message, so a flag left true by an earlier passing message does not
  // carry over to this one.
  shell.passing = false;
  cx.notify();
}

std::optional<std::string> continuing_label(const history_map::model::At& at,
                                            quenna::DateTime now) {
  if (!at.since) return std::nullopt;
  const history_map::model::Since& since = *at.since;
  if (!since.checkpoint) return std::string("the first draft");
  std::string when = history_map::labels::when_words(since.at, now);
  // A name wins over the step count: three steps after a checkpoint with a name the label is still
  // "{when} · {name}", while without a name it is "{when} · 3 steps on".
  if (since.checkpoint->name) return fmt::format("{} \u00b7 {}", when, *since.checkpoint->name);
  if (since.steps == 0) return when;
  if (since.steps == 1) return fmt::format("{} \u00b7 1 step on", when);
  return fmt::format("{} \u00b7 {} steps on", when, since.steps);
}

// Works from the step's own time and, unlike `continuing_label`, cannot say how many steps have
// passed. A checkpoint without a name reads the same as no checkpoint.
std::string step_label(const quenna::checkpoint::Step* step, quenna::DateTime now) {
  if (!step) return "the first draft";
  std::string when = history_map::labels::when_words(step->at, now);
  if (step->checkpoint && step->checkpoint->name) {
    return fmt::format("{} \u00b7 {}", when, *step->checkpoint->name);
  }
  return when;
}

std::vector<float> with_last_panel(std::vector<float> sizes, float length) {
  if (sizes.size() < 2) return sizes;
  if (sizes.size() == 2) {
    // The first panel takes up the difference before the second size is overwritten, so the total
    // stays: {500, 300} with length 200 becomes {600, 200}, still 800.
    sizes[0] += sizes[1] - length;
    sizes[1] = length;
    return sizes;
  }
  sizes[1] = length;
  return sizes;
}

std::optional<std::size_t> stepped_match(std::optional<std::size_t> current, std::size_t count,
                                         bool forward) {
  // Also keeps `count - 1` below from wrapping round to the largest `std::size_t`.
  if (count == 0) return std::nullopt;
  // An index past the end, left from a longer list, counts as no current match: with 5 matches and
  // current 7, forward gives 0 and back gives 4.
  if (!current || *current >= count) return forward ? 0 : count - 1;
  // With 5 matches, forward from 4 gives 0 and back from 0 gives 4. A single match steps to
  // itself.
  if (forward) return *current + 1 == count ? 0 : *current + 1;
  return *current == 0 ? count - 1 : *current - 1;
}

}  // namespace quenna_app::shell::subscriptions

namespace quenna_app::shell {

namespace {

using Group = ui::kit::ResizableState;
using telemetry::counting::UsageEvent;

// A group's length along its axis: its panels laid end to end.
float group_length(const Group& group) {
  const std::vector<float>& sizes = group.sizes();
  // The float seed matters: `std::accumulate` sums in the seed's type, so an integer 0 would cut
  // the fraction off at each addition. A group without panels has length 0.
  return std::accumulate(sizes.begin(), sizes.end(), 0.0f);
}

// Gives the last panel of `group` `length`, unnotified: the group's own layout reads it.
void give_the_last_panel(const ui::Entity<Group>& group, float length, ui::Context<Shell>& cx) {
  cx.update(group, [&](Group& g, ui::Context<Group>&) {
    g.set_sizes(subscriptions::with_last_panel(g.sizes(), length));
  });
}

// The history map's "add a checkpoint here".
void add_checkpoint_at(Shell& shell, const history_pane::At& at,
                       const std::optional<std::string>& name, ui::Window& window,
                       ui::Context<Shell>& cx) {
  following::State now =
      following::state_of(cx.read(shell.canvas).session.peer.doc()->state_frontiers());
  // Both conditions are needed: a current position whose page has been edited since its version
  // can still be given a checkpoint.
  if (at.current && now == at.version.operations()) {
    subscriptions::report(shell, "the quenna is already at a checkpoint", cx);
    return;
  }
  // The mark goes into the history before the exchange, the graph and the save are called, so each
  // of them meets the new checkpoint.
  quenna::history::mark_at(shell.history, at.version, at.step, name);
  telemetry::counting::count(cx.app(), UsageEvent::CheckpointAdded);
  shell.share_the_history(shell.exchange, cx);
  shell.give_the_graph_the_history(cx);
  cx.notify();
  shell.write_without_asking(window, cx);
}

}  // namespace

// Puts the outline back to its kept width when the row's length changes. A drag only moves length
// between panels, {240, 760} to {300, 700}, so the sum stays 1000 and the handler leaves the new
// sizes alone.
void Shell::outline_split_changed(ui::Context<Shell>& cx) {
  float length = group_length(cx.read(outline_split));
  if (length == outline_row_seen) return;
  outline_row_seen = length;
  cx.update(outline_split, [&](Group& g, ui::Context<Group>&) {
    if (g.sizes().size() < 2) return;
    std::vector<float> sizes = g.sizes();
    sizes[0] = outline_width;
    g.set_sizes(std::move(sizes));
  });
}

// Same test as for the outline, but the kept width belongs to the second panel; the first absorbs
// the change, so the row's total stays as the group reported it.
void Shell::side_split_changed(ui::Context<Shell>& cx) {
  float length = group_length(cx.read(side_split));
  if (length == side_row_seen) return;
  side_row_seen = length;
  give_the_last_panel(side_split, side_width, cx);
}

void Shell::history_split_changed(ui::Context<Shell>& cx) {
  float length = group_length(cx.read(history_split));
  if (length == history_row_seen) return;
  history_row_seen = length;
  ui::Window* at = ui::find_window(cx.app(), window);
  // Without a window the viewport counts as 0, which leaves `history_max` at its floor,
  // `kHistoryFloor`.
  float viewport = at ? at->viewport_size().height : 0;
  float fits = cx.read(history_pane).fits();
  // The height is worked out anew because its upper limit moves with the viewport. `pane_height`
  // itself is not touched, so a pane squeezed in a low window gets its height back in a taller
  // one.
  give_the_last_panel(history_split,
                      window::history_height(pane_height, fits, viewport), cx);
}

void Shell::heard_the_outline(const quenna_app::outline::OutlineEvent& event,
                              ui::Context<Shell>& cx) {
  using quenna_app::outline::OutlineEvent;
  if (const auto* said = std::get_if<OutlineEvent::Notice>(&event.value)) {
    subscriptions::report(*this, said->text, cx);
    return;
  }
  // Anything that is not a notice is taken as a place. `std::get` throws on another alternative,
  // so a new kind of event needs its own branch before this line.
  std::size_t offset = std::get<OutlineEvent::ReadingAt>(event.value).offset;
  // While a past version is shown the canvas is not drawn, so the offset scrolls the reading and
  // the caret stays where it was.
  if (reading_prose) {
    scroll_the_reading_to(offset, cx);
    return;
  }
  ui::Window* at = ui::find_window(cx.app(), window);
  if (!at) return;
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    view.place_reaching(offset, /*after=*/true, /*extend=*/false, /*free=*/false, *at, vc);
  });
}

void Shell::history_command(const history_pane::Command& command, ui::Context<Shell>& cx) {
  using history_pane::Command;
  ui::Window* at = ui::find_window(cx.app(), window);
  // Without a window even a naming is dropped, since the save that must follow it needs one.
  if (!at) return;
  if (const auto* go = std::get_if<Command::ContinueFrom>(&command.value)) {
    // The label is built as an argument, before the history moves on, so it describes the position
    // as it was when chosen.
    continue_from_step(go->at.step, subscriptions::continuing_label(go->at, quenna::clock::now()),
                       *at, cx);
  } else if (const auto* named = std::get_if<Command::NameCheckpoint>(&command.value)) {
    // `name_checkpoint` and `name_path` leave the saving to their caller and return whether there
    // is anything to save; continuing and adding a checkpoint save for themselves.
    if (name_checkpoint(named->step, named->name, cx)) write_without_asking(*at, cx);
  } else if (const auto* added = std::get_if<Command::AddCheckpoint>(&command.value)) {
    add_checkpoint_at(*this, added->at, added->name, *at, cx);
  } else if (const auto* path = std::get_if<Command::NamePath>(&command.value)) {
    if (name_path(path->path, path->name, cx)) write_without_asking(*at, cx);
  }
}

void Shell::continue_from_step(const quenna::checkpoint::StepId& step,
                               std::optional<std::string> label, ui::Window& window,
                               ui::Context<Shell>& cx) {
  auto continued = cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    return view.continue_from(history, step, window, vc);
  });
  // A refusal ends here: nothing is counted, shared or saved, and the keyboard and the reading
  // stay as they were.
  if (!continued) {
    subscriptions::report(*this, continued.error().message(), cx);
    return;
  }
  telemetry::counting::count(cx.app(), UsageEvent::PathContinued);
  share_the_history(exchange, cx);
  write_without_asking(window, cx);
  // Reached without a label when the caller gave none or the map position had no `since`. A step
  // missing from the history passes null to `step_label`, which gives "the first draft".
  if (!label) {
    auto found = std::find_if(history.steps.begin(), history.steps.end(),
                              [&](const quenna::checkpoint::Step& s) { return s.id == step; });
    label = subscriptions::step_label(found == history.steps.end() ? nullptr : &*found,
                                      quenna::clock::now());
  }
  subscriptions::back_on_the_page(*this, window, cx);
  // Reported last, so this text replaces whatever message the calls above may have left.
  subscriptions::report(*this, fmt::format("Continuing from {}", *label), cx);
}

bool Shell::name_checkpoint(const quenna::checkpoint::StepId& step, std::optional<std::string> name,
                            ui::Context<Shell>& cx) {
  auto found = std::find_if(history.steps.begin(), history.steps.end(),
                            [&](const quenna::checkpoint::Step& s) { return s.id == step; });
  // An unknown step is passed over silently, whereas `name_path` reports its failure; in both
  // cases false tells the caller not to save.
  if (found == history.steps.end()) return false;
  found->rename(std::move(name));
  telemetry::counting::count(cx.app(), UsageEvent::CheckpointNamed);
  share_the_history(exchange, cx);
  give_the_graph_the_history(cx);
  cx.notify();
  return true;
}

bool Shell::name_path(const quenna::checkpoint::PathId& path, const std::string& name,
                      ui::Context<Shell>& cx) {
  auto named = quenna::history::paths::name_path_by_id(history, path, name);
  if (!named) {
    subscriptions::report(*this, named.error().message(), cx);
    return false;
  }
  telemetry::counting::count(cx.app(), UsageEvent::PathNamed);
  share_the_history(exchange, cx);
  give_the_graph_the_history(cx);
  cx.notify();
  return true;
}

void Shell::find_on_the_page(const find_bar::FindEvent& event, ui::Context<Shell>& cx) {
  using Tag = find_bar::FindEvent::Tag;
  switch (event.tag) {
    case Tag::Query:
      cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
        // An empty query drops the search altogether, and `refind` still runs so the view can
        // follow the change.
        if (event.text.empty()) {
          view.finding.reset();
        } else {
          view.finding = quenna_canvas::document::find::Finding{
              event.text, event.case_sensitive, event.whole_word, {}, std::nullopt};
        }
        // A new `Finding` starts with no matches and no current one, so the search must run before
        // the next line asks whether there is a match to reveal.
        view.refind();
        view.reveal_match.set(view.finding && view.finding->current.has_value());
        vc.notify();
      });
      return;
    case Tag::Next:
    case Tag::Previous:
      cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
        if (!view.finding || view.finding->matches.empty()) return;
        view.finding->current = subscriptions::stepped_match(
            view.finding->current, view.finding->matches.size(), event.tag == Tag::Next);
        // Brought into view and repainted even when a single match stays current.
        view.reveal_match.set(true);
        vc.notify();
      });
      return;
    case Tag::Replace:
    case Tag::ReplaceAll:
      cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
        // Without matches there is nothing to replace. `event.text` is the replacement here, not
        // the searched words as in a query.
        if (!view.finding || view.finding->matches.empty()) return;
        if (event.tag == Tag::Replace) {
          view.replace_current(event.text, vc);
        } else {
          view.replace_all(event.text, vc);
        }
      });
      return;
    case Tag::Undo:
    case Tag::Redo:
      cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
        bool moved = event.tag == Tag::Undo ? view.session.undo() : view.session.redo();
        // Only a step that moved refreshes the page; one that did not still notifies when it left
        // a notice to show.
        if (moved) {
          view.refresh(vc);
        } else if (view.session.step_notice) {
          vc.notify();  // the shell shows the notice when it hears the page
        }
      });
      return;
    case Tag::Close: {
      // A second close does nothing, so it cannot pull the keyboard back to the page from wherever
      // it has gone since.
      if (!find_bar_open) return;
      find_bar_open = false;
      if (ui::Window* at = ui::find_window(cx.app(), window)) {
        cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
          // The view leaves the search before the keyboard goes to the page. Without a window both
          // are skipped, but the bar still counts as closed.
          view.leave_find(*at, vc);
        });
        focus_the_canvas(*at, cx);
      }
      cx.notify();
      return;
    }
    default:
      return;
  }
}

}  // namespace quenna_app::shell
