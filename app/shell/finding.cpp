#include "app/shell/finding.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/shell.hpp"
#include "app/shell/handlers.hpp"
#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::shell {

namespace {

// The page's selected text, when its selection has two different ends and the text is not
// empty; none otherwise.
std::optional<std::string> finding_selected_text(const Shell& shell, const ui::App& app) {
  if (!handlers::page_has_selection(shell, app)) return std::nullopt;
  std::string text = shell.canvas.read(app).session.selected_text();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

void Shell::open_the_find_bar(bool find_only, ui::Window& window, ui::Context<Shell>& cx) {
  const bool was_closed = !find_bar_open;
  find_bar_open = true;
  if (was_closed) {
    telemetry::counting::count(cx.app(), telemetry::counting::UsageEvent::FindOpened);
  }
  const std::optional<std::string> seed = finding_selected_text(*this, cx.app());
  cx.update(find_bar, [&](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& fc) {
    const bool row = finding::replace_row_after(find_only, was_closed, bar.replace_row);
    if (row != bar.replace_row) {
      bar.replace_row = row;
      fc.notify();
    }
    // Searched below with the rest of the opening, so the bar announces nothing itself.
    if (seed) bar.preset(*seed, fc);
  });
  search_for_what_the_bar_shows(cx);
  const ui::Entity<ui::kit::InputState> needle = cx.read(find_bar).needle;
  ui::kit::focus_input(window, cx.app(), needle);
  cx.update(needle, [&](ui::kit::InputState& input, ui::Context<ui::kit::InputState>& ic) {
    input.caret_since = cx.app().now();
    ic.notify();
  });
  cx.notify();
}

void Shell::search_for_what_the_bar_shows(ui::Context<Shell>& cx) {
  find_bar::Query shown = cx.read(find_bar).showing(cx.app());
  std::optional<std::string> needle;
  if (!shown.text.empty()) needle = std::move(shown.text);
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    view.set_find_needle(std::move(needle), shown.case_sensitive, shown.whole_word, vc);
  });
}

void Shell::step_the_search(bool forward, ui::Window& window, ui::Context<Shell>& cx) {
  if (cx.read(find_bar).showing(cx.app()).text.empty()) {
    message = std::string(finding::kNothingToFind);
    passing = false;
    cx.notify();
    return;
  }
  message.reset();
  // The closed bar keeps its last needle and options: that search runs again from the caret.
  if (!find_bar_open) search_for_what_the_bar_shows(cx);
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    view.step_find_match(forward, vc);
    // No highlights stay on a page without the bar; the match arrived at is selected.
    if (!find_bar_open) view.leave_find(window, vc);
  });
  cx.notify();
}

void Shell::use_selection_for_find(ui::Window&, ui::Context<Shell>& cx) {
  std::optional<std::string> text = finding_selected_text(*this, cx.app());
  if (!text) return;
  const bool open = find_bar_open;
  cx.update(find_bar, [&](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& fc) {
    if (open) {
      bar.seed(std::move(*text), fc);
    } else {
      bar.preset(std::move(*text), fc);
    }
  });
}

}  // namespace quenna_app::shell
