/*
 * Drives the version-code sheet with typed keys and prints a transcript line after each stage.
 * Small helpers read the history and the document tree and build the lines; the coroutine at the
 * end calls them between pacing ticks. Two values taken early are compared with the state much
 * later: the export, computed after the first sentence, supplies both the name typed into the
 * sheet and the step the branch must start from, while the record made after the second sentence
 * is the baseline for "head unchanged". Both must therefore be taken at exactly those points,
 * before the sheet selects anything.
 */
#include "app/tour/select_from_code.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "app/menus/actions.hpp"
#include "app/shell.hpp"
#include "app/shell/select_from_code.hpp"
#include "app/tour/files.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"
#include "core/session.hpp"
#include "core/tree.hpp"
#include "ui/kit/dialog.hpp"

namespace quenna_app::tour::select_from_code {

using quenna_app::shell::select_from_code::Check;
using quenna_canvas::document::DocumentView;
using Shell = quenna_app::shell::Shell;

// What the scenario keeps of the history after its second sentence. Named rather than
// file-local: the scenario's frame holds it.
struct Recorded {
  // The path is kept by id because the history's own `on` moves to another path once a version is
  // selected, and later lookups must still ask about this one.
  PathId path;
  std::optional<StepId> head;
};

namespace {

// The pointer returned points into `history.paths`, so it may be used only while that history is
// left unchanged; it is null when no path has the id.
const quenna::checkpoint::Path* path_named(const History& history, const PathId& id) {
  const auto found = std::ranges::find_if(
      history.paths, [&](const quenna::checkpoint::Path& path) { return path.id == id; });
  return found == history.paths.end() ? nullptr : &*found;
}

// A linear search, used to make sure a fork step is really present before it is reported as a
// head.
bool holds_step(const History& history, const StepId& id) {
  return std::ranges::any_of(history.steps,
                             [&](const quenna::checkpoint::Step& step) { return step.id == id; });
}

std::string step_debug(const std::optional<StepId>& step) {
  return step ? "Some(StepId(" + transcript::debug(*step) + "))" : std::string("None");
}

std::string code_line(std::string_view observation) {
  return transcript::line("code", observation);
}

// The overload taking an error code is used so that a failed removal does not throw out of the
// scenario.
void remove_file(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

quenna::versions::shape::Configuration exported_configuration(const quenna::node::Node& root) {
  quenna::versions::shape::Configuration configuration;
  for (const quenna::Ulid& id : quenna::session::alts(root)) {
    const quenna::node::Node* node = quenna::tree::find_node(root, id);
    const auto* alt = node ? node->get_if<quenna::node::Alt>() : nullptr;
    // The size test is what makes index 1 valid. A choice point with takes A, B and C maps to B's
    // id, and one with only A gets no entry.
    if (alt != nullptr && alt->children.size() >= 2) configuration[id] = alt->children[1].id();
  }
  return configuration;
}

std::optional<Export> export_at(const History& history, const quenna::node::Node& root) {
  const std::optional<std::size_t> current = history.current();
  if (!current) return std::nullopt;
  const auto shape = quenna::versions::shape::Shape::of(root);
  if (!shape) return std::nullopt;
  // The shape and the configuration are both built from the same `root`, so the ids being numbered
  // are those the shape was made from.
  auto number = shape->number(exported_configuration(root));
  if (!number) return std::nullopt;
  const StepId step = history.steps[*current].id;
  // The code's time is read from the step's id and not from a clock, so the code and the step kept
  // beside it cannot disagree.
  return Export{step, VersionCode{step.timestamp_ms(), std::move(*number)}};
}

std::string exported_name(const VersionCode& code) {
  return fmt::format("{} {}.{}", kStem, code.to_string(), "docx");
}

std::optional<StepId> head_of(const History& history, const PathId& path) {
  // The path's own steps win over its fork point. A path forked at step S answers S while it has
  // no steps, and its own last step once something has been written on it.
  if (const std::optional<std::size_t> head = history.head_index_on(path)) {
    return history.steps[*head].id;
  }
  const quenna::checkpoint::Path* found = path_named(history, path);
  if (found == nullptr || !found->forked_from || !holds_step(history, *found->forked_from)) {
    return std::nullopt;
  }
  return found->forked_from;
}

bool on_a_branch_from(const History& history, const StepId& step) {
  const quenna::checkpoint::Path* on = path_named(history, history.on);
  // `forked_from` is optional, and an empty one never equals a step, so a path that was not forked
  // answers false.
  return on != nullptr && on->forked_from == step;
}

std::string sheet_line(std::string_view label, bool open) {
  return code_line(fmt::format("{} \u00b7 the sheet is open: {}", label, transcript::debug(open)));
}

std::string check_line(std::string_view label, const Check& check) {
  const bool found = std::holds_alternative<Check::Found>(check.value);
  return code_line(fmt::format("{} \u00b7 Select enabled: {} \u00b7 {}", label,
                               transcript::debug(found), transcript::debug(check.said())));
}

void write_at_the_end(const ui::AsyncApp& async, const input::View& canvas,
                      const ui::WindowHandle& window, std::string_view text) {
  (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    canvas.update(app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      // The count of characters is also the position after the last one, so an empty page gives 0.
      const std::size_t end = view.rendered->characters();
      view.marked_text.reset();
      view.goal_x.reset();
      view.edited_column = quenna_canvas::document::frame::ColumnId::page();
      view.place_reaching(end, /*after=*/true, /*extend=*/false, /*free=*/false, w, cx);
      w.focus(view.focus);
    });
  });
  // Typing starts after the update above has returned, since it takes the async handle itself; the
  // focus set there must come first for the keys to land in the page.
  input::type_text(async, canvas, window, text);
}

void say_the_sheet(std::string_view label, const ui::WindowHandle& window,
                   const ui::AsyncApp& async) {
  const std::optional<bool> open = input::window_update(
      async, window, [](ui::Window& w, ui::App& app) { return ui::kit::has_open_dialog(w, app); });
  transcript::print(sheet_line(label, open.value_or(false)));
}

void say_the_check(std::string_view label, const ui::Entity<CodeSheet>& sheet,
                   const ui::AsyncApp& async) {
  transcript::print(input::holding(
      async, [&](ui::App& app) { return check_line(label, sheet.read(app).check); }));
}

// The parameters are taken by value because the coroutine suspends many times, and its frame must
// own what it uses after each wait.
ui::Task<void> select_from_code(ui::Duration pace, ui::Entity<Shell> shell, ui::WindowHandle window,
                                ui::AsyncApp async, bool screenshot) {
  // 1: the fixture, in place of whatever the window showed.
  auto opened = co_await files::open_fixture(async, "code", quenna_canvas::fixture::adjacent(),
                                             shell, window, pace);
  if (!opened) co_return;
  const std::filesystem::path file = opened->first;
  const input::View canvas = opened->second;
  const auto shown = [&] {
    return input::holding(async, [&](ui::App& app) { return shell::shown(shell, app); });
  };

  // 2, 3: a sentence, and the export of every second take at the step it made.
  write_at_the_end(async, canvas, window, " Then the ferry.");
  co_await pacing::tick(async, window, pace);
  // The history and the document are read in one hold, so the step and the numbered tree belong to
  // the same moment.
  const std::optional<Export> exported = input::holding(async, [&](ui::App& app) {
    return export_at(shell.read(app).history, canvas.read(app).session.document.root);
  });
  // From here on each way out removes the fixture's file itself, as nothing does so automatically.
  if (!exported) {
    transcript::print(kNoStep);
    remove_file(file);
    co_return;
  }

  // 4: the name the export carries.
  const std::string name = exported_name(exported->code);
  transcript::print(code_line(fmt::format("exported {} \u00b7 showing {}", transcript::quoted(name),
                                          transcript::quoted(shown()))));

  // 5, 6: writing on, and where the history stands.
  write_at_the_end(async, canvas, window, " Nobody spoke.");
  co_await pacing::tick(async, window, pace);
  // Ids are copied out instead of keeping a reference, because the history goes on changing while
  // the scenario waits.
  const Recorded recorded = input::holding(async, [&](ui::App& app) {
    const History& history = shell.read(app).history;
    const std::optional<std::size_t> current = history.current();
    return Recorded{history.on,
                    current ? std::optional<StepId>(history.steps[*current].id) : std::nullopt};
  });
  transcript::print(code_line(fmt::format("wrote on \u00b7 {} \u00b7 head {}",
                                          transcript::quoted(shown()), step_debug(recorded.head))));
  // Looks the history up afresh on each call and asks for the recorded path, not the current one.
  // Two absent heads compare equal.
  const auto head_unchanged = [&](ui::App& app) {
    return head_of(shell.read(app).history, recorded.path) == recorded.head;
  };

  // 7, 8: the sheet by its command, dismissed.
  (void)input::window_update(async, window, [](ui::Window& w, ui::App&) {
    (void)w.dispatch_action(menus::SelectTakesFromCode{});
  });
  co_await pacing::tick(async, window, pace);
  say_the_sheet("action", window, async);
  input::key(async, window, "escape");
  co_await pacing::tick(async, window, pace);

  // 9: the sheet opened directly, kept to read its check.
  say_the_sheet("escape", window, async);
  // The entity is kept because the two checks below read it; without it the scenario has nothing
  // to report and ends.
  const std::optional<ui::Entity<CodeSheet>> sheet =
      input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
        return shell.update(
            app, [&](Shell& s, ui::Context<Shell>& cx) { return s.open_code_sheet(w, cx); });
      });
  if (!sheet) {
    remove_file(file);
    co_return;
  }
  co_await pacing::tick(async, window, pace);

  // 10, 11: a code that names no step. The field is selected first: the sheet fills it from a
  // code on the clipboard.
  input::key(async, window, "secondary-a");
  input::type_a_word(async, window, kUnknownName);
  co_await pacing::tick(async, window, pace);
  // Printed before Enter is pressed, so the line shows what the sheet made of the text itself; the
  // "return" line then tells whether Enter closed the sheet.
  say_the_check("unknown", *sheet, async);
  input::key(async, window, "enter");
  co_await pacing::tick(async, window, pace);

  // 12, 13: the exported name, selected.
  say_the_sheet("return", window, async);
  // Selecting all makes the exported name replace the unknown one instead of being added to it.
  input::key(async, window, "secondary-a");
  input::type_a_word(async, window, name);
  co_await pacing::tick(async, window, pace);
  // The last use of the sheet's entity: after the next Enter only the window, the page and the
  // history are asked.
  say_the_check("pasted", *sheet, async);
  co_await pacing::shot(async, "the sheet with an exported name pasted", screenshot);
  input::key(async, window, "enter");
  co_await pacing::tick(async, window, pace);

  // 14: back at the export, on a branch of its own.
  const std::optional<bool> open = input::window_update(
      async, window, [](ui::Window& w, ui::App& app) { return ui::kit::has_open_dialog(w, app); });
  // Page text, head and branch are read in one hold, so the line describes a single state.
  const std::string selected = input::holding(async, [&](ui::App& app) {
    return code_line(fmt::format(
        "select \u00b7 the sheet is open: {} \u00b7 {} \u00b7 head unchanged: {} \u00b7 on a "
        "branch from the export: {}",
        transcript::debug(open.value_or(false)), transcript::quoted(shell::shown(shell, app)),
        transcript::debug(head_unchanged(app)),
        transcript::debug(on_a_branch_from(shell.read(app).history, exported->step))));
  });
  transcript::print(selected);

  // 15, 16: writing lands on the branch.
  co_await pacing::shot(async, "the quenna back at the export", screenshot);
  write_at_the_end(async, canvas, window, " She waited.");
  co_await pacing::tick(async, window, pace);
  // The head test looks at the path written on earlier, while the step count is for the path the
  // history is on now; together they tell which of the two took the sentence.
  const std::string typed = input::holding(async, [&](ui::App& app) {
    const History& history = shell.read(app).history;
    return code_line(
        fmt::format("typed \u00b7 {} \u00b7 head unchanged: {} \u00b7 steps on the branch: {}",
                    transcript::quoted(shell::shown(shell, app)),
                    transcript::debug(head_unchanged(app)), history.steps_on(history.on).size()));
  });
  remove_file(file);
  transcript::print(typed);
}

}  // namespace quenna_app::tour::select_from_code
