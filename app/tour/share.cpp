/*
 * Plays one peer's part in a shared document and prints what its window holds, tick by tick.
 * share_tour opens and shares a fixture or follows the id, then loops: wait, draw, carry out what
 * action_at names for the role and tick, draw again, and read the application into a Seen and a
 * Carets. Both are filled inside a borrow of the application and carry plain values out of it, so
 * the line builders work from their arguments alone. The edits and tick counts are fixed tables,
 * so what a peer does depends only on its role and its own tick count.
 */
#include "app/tour/share.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/exchange.hpp"
#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"
#include "core/session.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::share {

namespace fs = std::filesystem;
using quenna_app::share::ShareId;
using Shell = quenna_app::shell::Shell;

namespace {

// Pads the role to six characters, the length of "second", and the tick to two, so the columns of
// different peers line up.
std::string head(Role role, std::size_t tick) {
  return fmt::format("share: {:<6} t{:<2}", role_name(role), tick);
}

std::string page_words(const std::optional<quenna_app::share::Page>& page) {
  if (!page) return "no page yet";
  return fmt::format("log {}/{}", page->to_seq, page->max_seq);
}

// What the report reads, in one read of the application.
Seen seen_in(const ui::Entity<Shell>& shell, ui::App& app) {
  const Shell& s = shell.read(app);
  const input::DocumentView& view = s.canvas.read(app);
  Seen seen;
  seen.text = view.rendered->text;
  // Counted in scalars, not bytes, the same unit in which tick_line cuts the text.
  seen.characters = zorl_common::utf::scalar_count(seen.text);
  const std::vector<quenna::Ulid> choices = quenna::session::alts(view.session.document.root);
  seen.choices = choices.size();
  // The take stays none in two cases: the document has no choice points, or the page's
  // configuration has no entry for the newest one.
  if (const std::optional<quenna::Ulid> last = newest(choices)) {
    seen.take = tour::shell::taken(shell, *last, app);
  }
  const exchange::Exchange& exchange = s.exchange.read(app);
  if (const auto& shared = exchange.shared()) {
    seen.held = shared->link.read(app).seq();
    seen.page = shared->page;
  }
  seen.sharing = exchange.sharing(app);
  return seen;
}

Carets carets_in(const ui::Entity<Shell>& shell, ui::App& app) {
  const input::DocumentView& view = shell.read(app).canvas.read(app);
  // The drawn count comes from the last frame while the held carets come from the view itself, so
  // the two can differ until the next draw.
  return Carets{view.frame.borrow()->drawn_remote_carets, view.session.cursor_offset(),
                view.remote_carets()};
}

// Twice, as a tick draws.
void draw_twice(const ui::AsyncApp& async, const ui::WindowHandle& window) {
  input::draw(async, window);
  input::draw(async, window);
}

void act(const Action& action, Role role, const ui::WindowHandle& window,
         const ui::Entity<Shell>& shell, const ui::AsyncApp& async) {
  const input::View view = input::canvas_of(shell, async);
  switch (action.kind) {
    case Action::Kind::Place:
      input::place(async, view, window, action.offset);
      transcript::print(
          fmt::format("share: {:<6} put its caret at {}\n", role_name(role), action.offset));
      return;
    case Action::Kind::Type: {
      input::type_into(async, shell, window, action.offset, action.text);
      // Read back from the page after typing, in a borrow of its own, so the line shows where the
      // caret really ended up.
      const std::size_t caret =
          input::holding(async, [&](ui::App& app) { return tour::shell::caret_of(shell, app); });
      transcript::print(fmt::format("share: {:<6} typed {} \xC2\xB7 its own caret is now at {}\n",
                                    role_name(role), transcript::quoted(action.text), caret));
      return;
    }
    case Action::Kind::Fork:
      // The phrase is selected before the fork is pressed; the action's offset and text play no
      // part. The fixture's prefix contains the phrase in lower case.
      canvas::select_phrase(async, view, kForked);
      input::press(async, view, window, canvas::fork);
      transcript::print(
          fmt::format("share: {:<6} forked {}\n", role_name(role), transcript::quoted(kForked)));
      return;
  }
}

}  // namespace

std::string_view role_name(Role role) {
  switch (role) {
    case Role::First:
      return "first";
    case Role::Second:
      return "second";
    case Role::Late:
      break;
  }
  return "late";
}

// Ticks count from 0, so the first peer's last report is t29. An action in action_at runs only if
// its tick is below this number.
std::size_t ticks_of(Role role) {
  switch (role) {
    case Role::First:
      return 30;
    case Role::Second:
      return 14;
    case Role::Late:
      break;
  }
  return 8;
}

// Ticks run from each peer's own start, so t6 of the second peer need not fall between t3 and t9
// of the first. The typed texts are string literals, which keeps the views in the returned Action
// valid.
std::optional<Action> action_at(Role role, std::size_t tick) {
  using Kind = Action::Kind;
  if (role == Role::First) {
    switch (tick) {
      case 1:
        return Action{Kind::Place, 5, {}};
      case 3:
        return Action{Kind::Type, 0, "Frost. "};
      case 9:
        return Action{Kind::Fork, 0, {}};
      case 17:
        return Action{Kind::Type, 0, "Dusk. "};
      default:
        return std::nullopt;
    }
  }
  if (role == Role::Second) {
    if (tick == 2) return Action{Kind::Place, 30, {}};
    if (tick == 6) return Action{Kind::Type, 0, "Late. "};
  }
  return std::nullopt;
}

std::optional<quenna::Ulid> newest(std::span<const quenna::Ulid> choice_points) {
  // The maximum of an empty range is undefined, so the empty case must leave first.
  if (choice_points.empty()) return std::nullopt;
  return std::ranges::max(choice_points);
}

std::string tick_line(Role role, std::size_t tick, const Seen& seen) {
  // The cut is a byte offset that falls between characters, so the quoted text never ends inside a
  // UTF-8 sequence. If one of the 38 shown characters takes two bytes and the others one, the cut
  // is 39.
  const std::size_t cut = zorl_common::utf::byte_offset_of_scalar(seen.text, kShownCharacters);
  return fmt::format(
      "{} {:>3} chars \xC2\xB7 {} choices \xC2\xB7 take {} \xC2\xB7 held {} \xC2\xB7 {} \xC2\xB7 "
      "{} \xC2\xB7 {}\n",
      head(role, tick), seen.characters, seen.choices, transcript::debug(seen.take), seen.held,
      page_words(seen.page), transcript::quoted(std::string_view(seen.text).substr(0, cut)),
      seen.sharing.value_or("not shared"));
}

std::optional<std::string> carets_line(Role role, std::size_t tick, const Carets& carets) {
  if (carets.remote.empty()) return std::nullopt;
  std::vector<std::string> theirs;
  for (const auto& [who, at] : carets.remote) {
    // A peer whose caret has no offset is still listed and counted as held. Peers a at 30 and b
    // with none give "a@30, b@unplaced" and "of 2 held".
    theirs.push_back(at ? fmt::format("{}@{}", who, *at) : fmt::format("{}@unplaced", who));
  }
  return fmt::format("{} carets {} drawn of {} held \xC2\xB7 mine at {} \xC2\xB7 {}\n",
                     head(role, tick), carets.drawn, carets.remote.size(), carets.mine,
                     fmt::join(theirs, ", "));
}

// The arguments are taken by value because the coroutine goes on using them after each co_await,
// when a caller's references could be gone.
ui::Task<void> share_tour(ui::WindowHandle window, ui::Entity<Shell> shell, Role role, ShareId id,
                          ui::AsyncApp async) {
  const auto quit = [&] { input::holding(async, [](ui::App& app) { app.quit(); }); };

  // 1: the document opened and shared, or the share followed.
  if (role == Role::First) {
    const auto opened = co_await files::open_fixture(async, std::string(kFixtureName),
                                                     quenna_canvas::fixture::with_prefix(kPrefix),
                                                     shell, window, kPace);
    if (!opened) {
      quit();
      co_return;
    }
    std::error_code ignored;
    // The file is deleted as soon as the document is open. The error-code overload reports a
    // failed removal without throwing, and that result is dropped.
    fs::remove(opened->first, ignored);
    (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
      shell.update(app, [&](Shell& s, ui::Context<Shell>& cx) { s.share_as(id, w, cx); });
    });
  } else {
    (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
      shell.update(app, [&](Shell& s, ui::Context<Shell>& cx) { s.follow(id, w, cx); });
    });
  }
  transcript::print(fmt::format("share: {:<6} opened on {}\n", role_name(role), id.text()));

  // 2: a report a second, the role's edits before the reports of their ticks.
  for (std::size_t tick = 0; tick < ticks_of(role); ++tick) {
    // The wait comes first, so even t0 is reported about a second after the opening.
    co_await async.timer(kTick);
    // This pair shows what arrived during the wait before the role acts; the pair below puts the
    // action's effect into the frame that carets_in reads.
    draw_twice(async, window);
    if (const std::optional<Action> action = action_at(role, tick)) {
      act(*action, role, window, shell, async);
    }
    draw_twice(async, window);
    transcript::print(tick_line(
        role, tick, input::holding(async, [&](ui::App& app) { return seen_in(shell, app); })));
    const std::optional<std::string> carets = carets_line(
        role, tick, input::holding(async, [&](ui::App& app) { return carets_in(shell, app); }));
    if (carets) transcript::print(*carets);
  }

  // 3: the end.
  transcript::print("drive: done\n");
  quit();
}

}  // namespace quenna_app::tour::share
