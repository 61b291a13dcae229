#include "app/tour/outline_for_a_shot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/outline.hpp"
#include "app/outline/drive.hpp"
#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"

namespace quenna_app::tour::outline_for_a_shot {
namespace {

using outline::rows::Row;
using outline::rows::RowKind;

// The keys pressed after going to each heading row, in order: a heading of level 1, then one
// of level 1 lowered to 2.
constexpr std::string_view kFirstKeys[] = {"ctrl-cmd-1"};
constexpr std::string_view kSecondKeys[] = {"ctrl-cmd-1", "ctrl-cmd-]"};
constexpr std::array<std::span<const std::string_view>, 2> kKeyLists = {
    std::span<const std::string_view>(kFirstKeys), std::span<const std::string_view>(kSecondKeys)};

// `f(Outline&, Window&, Context&)` in one update of the window's outline pane; nothing when the
// window is gone.
template <class F>
void on_the_pane(const ui::AsyncApp& async, const ui::Entity<outline::Outline>& pane,
                 const ui::WindowHandle& window, F&& f) {
  (void)async.update([&](ui::App& app) {
    if (app.has_quit()) return;
    ui::Window* w = ui::find_window(app, window);
    if (w == nullptr || w->is_closed()) return;
    pane.update(app, [&](outline::Outline& o, ui::Context<outline::Outline>& cx) { f(o, *w, cx); });
  });
}

}  // namespace

std::vector<std::string> heading_rows(std::span<const Row> rows) {
  std::vector<std::string> keys;
  std::size_t paragraphs = 0;
  for (const Row& row : rows) {
    if (row.kind.tag != RowKind::Tag::Paragraph) continue;
    ++paragraphs;
    if (paragraphs == 2 || paragraphs == 4) keys.push_back(row.key);
  }
  return keys;
}

std::optional<std::string> live_take(std::span<const Row> rows) {
  const auto in_use = [](const Row& row) {
    return row.kind.tag == RowKind::Tag::Take && row.kind.in_use;
  };
  const auto deep =
      std::ranges::find_if(rows, [&](const Row& r) { return in_use(r) && r.depth >= 4; });
  if (deep != rows.end()) return deep->key;
  const auto any = std::ranges::find_if(rows, in_use);
  if (any != rows.end()) return any->key;
  return std::nullopt;
}

std::size_t heading_blocks(const quenna_canvas::spans::Rendered& page) {
  return static_cast<std::size_t>(
      std::ranges::count_if(page.blocks, [](const auto& block) { return block.heading; }));
}

ui::Task<void> outline_for_a_shot(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                  ui::Entity<quenna_canvas::document::DocumentView> view,
                                  ui::WindowHandle window, ui::AsyncApp async, bool screenshot) {
  const auto tick = [&] { return pacing::tick(async, window, pace); };
  const auto headings_left = [&] {
    return input::holding(async,
                          [&](ui::App& app) { return heading_blocks(*view.read(app).rendered); });
  };

  // 1, 2: the pane and the rows to make headings of.
  const ui::Entity<outline::Outline> pane =
      input::holding(async, [&](ui::App& app) { return shell.read(app).outline; });
  const std::vector<std::string> rows =
      input::holding(async, [&](ui::App& app) { return heading_rows(*pane.read(app).rows); });

  // 3: each row gone to and given its keys.
  for (std::size_t i = 0; i < std::min(rows.size(), kKeyLists.size()); ++i) {
    const std::string key = rows[i];
    on_the_pane(async, pane, window,
                [&](outline::Outline& o, ui::Window& w, ui::Context<outline::Outline>& cx) {
                  o.activate_row(key, w, cx);
                });
    co_await tick();
    for (const std::string_view keystroke : kKeyLists[i]) {
      input::key(async, window, keystroke);
      co_await tick();
    }
  }

  // 4, 5: the live take revealed and the caret put in it.
  const std::optional<std::string> live =
      input::holding(async, [&](ui::App& app) { return live_take(*pane.read(app).rows); });
  if (live) {
    on_the_pane(async, pane, window,
                [&](outline::Outline& o, ui::Window& w, ui::Context<outline::Outline>& cx) {
                  outline::drive::use_a_row(o, *live, w, cx);
                });
  }
  co_await tick();

  // 6 to 8: where the caret is, the pane, the picture.
  transcript::print(fmt::format("drive: shot   the caret is in {}\n", transcript::debug(live)));
  input::holding(async, [&](ui::App& app) { shell::outline(shell, "shot", app); });
  co_await pacing::shot(async, std::string(kShot), screenshot);

  // 9, 10: undone until no heading is left, four presses at most.
  for (std::size_t undos = 0; undos < kMostUndos; ++undos) {
    if (headings_left() == 0) break;
    input::key(async, window, "secondary-z");
    co_await tick();
  }
  transcript::print(
      fmt::format("drive: shot   undone \xC2\xB7 {} headings left\n", headings_left()));
}

}  // namespace quenna_app::tour::outline_for_a_shot
