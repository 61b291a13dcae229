/*
 * Reads the shell, its page and its panes back as text for the transcript, and moves the outline's
 * cursor by key presses. Most probes take the same path: read the shell, borrow the view or pane
 * it holds, and format the values with the transcript helpers. Several build their lines as a
 * string, with a thin wrapper that prints them, so a caller can also use the text itself. The
 * borrowed references must not outlive the call. walk_to_row is the one coroutine: it updates the
 * outline, waits for a tick, and reads the pane afresh before it sends keys.
 */
#include "app/tour/shell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "app/document.hpp"
#include "app/find_bar.hpp"
#include "app/outline.hpp"
#include "app/platform/host.hpp"
#include "app/settings.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "app/welcome.hpp"
#include "canvas/find.hpp"
#include "canvas/palette.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::shell {
namespace {

using outline::rows::Row;
using outline::rows::RowKind;

// A channel of 0..1 as 0..255: rounded half away from zero, capped at 255.
int channel(float value) {
  // Clamping first absorbs small rounding errors in the sums that hex passes in, which may fall
  // just below 0 or above 1. A value of 0.5 becomes 127.5 and so 128.
  const float clamped = std::clamp(value, 0.0f, 1.0f);
  return std::min(255, static_cast<int>(std::round(clamped * 255.0f)));
}

// The label a row is written with: its opening words when named, else its name; "empty" for
// an empty one.
std::string label_of(const Row& row) {
  const std::string& label = row.named ? row.words : row.name;
  // A named row without opening words keeps an empty label, because row_text adds its name after
  // it. Only an unnamed row falls back to "empty".
  if (label.empty() && !row.named) return "empty";
  return label;
}

std::string row_text(const Row& row) {
  const std::string label = label_of(row);
  std::string text;
  // The kind words fill eight columns, so that labels line up: "para" takes four blanks and
  // "variant" one. A take puts ◉ before its label when in use and ○ when not.
  switch (row.kind.tag) {
    case RowKind::Tag::Heading:
      text = fmt::format("h{}      {}", row.kind.level.to_string(), label);
      break;
    case RowKind::Tag::Paragraph:
      text = fmt::format("para    {}", label);
      break;
    case RowKind::Tag::Choice:
      text = fmt::format("variant {}", label);
      break;
    case RowKind::Tag::Take:
      text = fmt::format("alt'ive {} {}", row.kind.in_use ? "\xE2\x97\x89" : "\xE2\x97\x8B", label);
      break;
  }
  // A named row's label is its opening words, so the name follows after a dash. A paragraph with
  // the words "Dusk fell" and the name "Opening" gives "para    Dusk fell  — Opening".
  if (row.named) {
    text = fmt::format("{}  \xE2\x80\x94 {}", text, row.name.empty() ? "empty" : row.name);
  }
  return text;
}

// "⌄" for an open row with children, "›" for a closed one; a row the pane holds no state for
// is open when it is a heading.
std::string_view fold_mark(const outline::Outline& pane, const Row& row) {
  // Tested before the pane's state, so a row without children shows a blank even if the pane still
  // holds an entry for it. The blank keeps the mark one column wide.
  if (row.children == 0) return " ";
  const auto state = pane.open.find(row.key);
  const bool open =
      state != pane.open.end() ? state->second : row.kind.tag == RowKind::Tag::Heading;
  return open ? "\xE2\x8C\x84" : "\xE2\x80\xBA";
}

// The result refers into the page's entity. Use it at once and do not keep it across an update.
const quenna_canvas::document::DocumentView& page(const ui::Entity<Shell>& shell, ui::App& app) {
  return shell.read(app).canvas.read(app);
}

}  // namespace

std::string_view holder_word(KeyboardHolder holder) {
  switch (holder) {
    case KeyboardHolder::Page:
      return "the quenna";
    case KeyboardHolder::Outline:
      return "the outline";
    case KeyboardHolder::History:
      return "history";
    case KeyboardHolder::Comments:
      return "the comments";
    case KeyboardHolder::ExportAll:
      return "Export All";
    case KeyboardHolder::FindBar:
      return "the find bar";
    case KeyboardHolder::None:
      break;
  }
  return "nothing";
}

// The usual conversion from HSL: h6 places the hue in one of six sectors, c is the strongest
// channel's share, x the middle one's, and m lifts all three to the lightness. For hue 0.25,
// saturation 1 and lightness 0.5, h6 is 1.5, c is 1, x is 0.5 and m is 0; sector 1 sets red to x
// and green to c, which gives "#80ff00".
std::string hex(ui::Hsla colour) {
  const float h6 = colour.h * 6.0f;
  const float c = colour.s * (1.0f - std::fabs(2.0f * colour.l - 1.0f));
  const float h6_mod_2 = h6 - 2.0f * std::trunc(h6 / 2.0f);
  const float x = c * (1.0f - std::fabs(h6_mod_2 - 1.0f));
  const float m = colour.l - c / 2.0f;
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(std::floor(h6))) {
    case 0:
    // A hue of exactly 1 gives h6 = 6, the same red as hue 0. Without this case it would reach the
    // default, where only m is left and the colour turns grey.
    case 6:
      r = c, g = x;
      break;
    case 1:
      r = x, g = c;
      break;
    case 2:
      g = c, b = x;
      break;
    case 3:
      g = x, b = c;
      break;
    case 4:
      r = x, b = c;
      break;
    case 5:
      r = c, b = x;
      break;
    default:
      break;
  }
  return fmt::format("#{:02x}{:02x}{:02x}", channel(r + m), channel(g + m), channel(b + m));
}

KeyboardHolder keyboard(const ui::Entity<Shell>& shell, std::string_view label,
                        const ui::WindowHandle& window, const ui::AsyncApp& async) {
  // None stands for several outcomes: the application has quit, the window is gone or closed, the
  // update did not run, or nothing holds the keyboard. The transcript says "nothing" for each.
  const auto asked = async.update([&](ui::App& app) {
    if (app.has_quit()) return KeyboardHolder::None;
    ui::Window* w = ui::find_window(app, window);
    if (w == nullptr || w->is_closed()) return KeyboardHolder::None;
    return shell.read(app).keyboard(*w, app);
  });
  const KeyboardHolder holder = asked.value_or(KeyboardHolder::None);
  transcript::print(transcript::line(label, fmt::format("keyboard {}", holder_word(holder))));
  return holder;
}

void bar(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app) {
  const Shell& s = shell.read(app);
  transcript::print(transcript::line(
      label, fmt::format("bar {} \xC2\xB7 count {}", transcript::quoted(s.status(app)),
                         transcript::debug(s.word_count(app)))));
}

std::string report_lines(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app) {
  const Shell& s = shell.read(app);
  // The title is put together here from the document's name, not read off the window.
  const std::string title = s.document.name() + " \xE2\x80\x94 Quenna";
  const std::string at = s.document.path ? s.document.path->string() : "no file";
  const std::string notice = s.message ? fmt::format(" [{}]", *s.message) : "";
  const std::string& text = page(shell, app).rendered->text;
  // A byte offset for the 60th character, so that the cut does not split a UTF-8 sequence.
  const std::size_t cut = zorl_common::utf::byte_offset_of_scalar(text, 60);
  return transcript::line(
             label, fmt::format("title {} named {} modified {} at {}{}", transcript::quoted(title),
                                transcript::quoted(s.document.stem()), transcript::debug(s.edited),
                                at, notice)) +
         transcript::line("", "text " + transcript::quoted(std::string_view(text).substr(0, cut)));
}

void report(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app) {
  transcript::print(report_lines(shell, label, app));
}

std::string appearance_line(const ui::Entity<Shell>& shell, ui::App& app) {
  // The page has a palette of its own beside the kit's theme. Both dark flags are printed, so a
  // page and bars that disagree show up in the line. Ink and take come from the palette, page and
  // bars from the theme.
  const auto& palette = page(shell, app).typography.palette;
  const ui::kit::Theme& theme = ui::kit::theme(app);
  return fmt::format(
      "drive: appearance {} \xC2\xB7 theme {} \xC2\xB7 page {} \xC2\xB7 bars {} \xC2\xB7 ink {} "
      "\xC2\xB7 take {}",
      palette.dark ? "dark" : "light", theme.is_dark() ? "dark" : "light",
      hex(theme.colors.background), hex(theme.colors.bars), hex(palette.ink), hex(palette.accent));
}

// Sets two accounts of the outline side by side: the rows of the model, and the key and text pairs
// the tree last drew. The head line gives both counts, which differ when rows are folded away.
std::string outline_lines(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app) {
  const outline::Outline& pane = shell.read(app).outline.read(app);
  const std::vector<Row>& rows = *pane.rows;
  const std::vector<std::pair<std::string, std::string>> drawn = pane.drawn(app);
  std::vector<std::size_t> stale;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const Row* row = pane.row(drawn[i].first);
    // A drawn row is stale when its key is no longer in the model or when the model's spoken text
    // has changed since. The list keeps places in the drawn list, so the lines below can quote the
    // old text.
    if (row == nullptr || row->spoken() != drawn[i].second) stale.push_back(i);
  }
  std::optional<std::string> caret_label;
  std::optional<std::string> caret_key;
  // The index is checked against the current rows before use; outside them, the caret counts as
  // being in no row. The label names the caret's own row, while the mark goes to the row whose key
  // on_screen_from returns, so the two may be different rows.
  if (pane.caret_row && *pane.caret_row < rows.size()) {
    caret_label = label_of(rows[*pane.caret_row]);
    caret_key = pane.on_screen_from(*pane.caret_row);
  }
  std::optional<std::string> selected;
  if (const Row* row = pane.selected_row(app)) selected = label_of(*row);

  std::string out = transcript::line(
      label,
      fmt::format("outline {} rows, {} drawn, {} stale, {} issues \xC2\xB7 the caret is in {}",
                  rows.size(), drawn.size(), stale.size(), pane.issues->size(),
                  transcript::debug(caret_label)));
  out += transcript::line("", "the tree's selection is on " + transcript::debug(selected));
  for (std::size_t i : stale) {
    out += transcript::line("", fmt::format("stale {}: the tree still says {}", drawn[i].first,
                                            transcript::quoted(drawn[i].second)));
  }
  // The number is the row's place in the model, not among the drawn rows, so it also counts folded
  // ones. Each level of depth indents by two blanks: depth 2 gives four.
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const Row& row = rows[n];
    const bool caret = caret_key && *caret_key == row.key;
    out += transcript::line(
        "", fmt::format("{}{:>2} {}{} {}", caret ? "\xE2\x96\xB8" : " ", n,
                        std::string(2 * row.depth, ' '), row_text(row), fold_mark(pane, row)));
  }
  return out;
}

void outline(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app) {
  transcript::print(outline_lines(shell, label, app));
}

std::string shown(const ui::Entity<Shell>& shell, ui::App& app) {
  return page(shell, app).rendered->text;
}

std::optional<std::string> taken(const ui::Entity<Shell>& shell, const quenna::Ulid& alternative,
                                 ui::App& app) {
  const auto& configuration = page(shell, app).session.document.configuration;
  const auto found = configuration.find(alternative);
  if (found == configuration.end()) return std::nullopt;
  const std::string text = found->second.to_string();
  // Needs an id text of at least six characters, since size() - 6 would otherwise wrap round and
  // substr would throw. A ULID is written with 26, so this takes those from index 20 on.
  return text.substr(text.size() - 6);
}

std::size_t caret_of(const ui::Entity<Shell>& shell, ui::App& app) {
  return page(shell, app).session.cursor_offset();
}

ui::Task<void> walk_to_row(ui::AsyncApp async, ui::WindowHandle window,
                           ui::Entity<outline::Outline> outline, std::string key,
                           ui::Duration pace) {
  input::holding(async, [&](ui::App& app) {
    // With no window to work on, only the reveal is skipped; the walk itself goes on to the ticks
    // and key presses below.
    if (app.has_quit()) return;
    ui::Window* w = ui::find_window(app, window);
    if (w == nullptr || w->is_closed()) return;
    outline.update(app, [&](outline::Outline& pane, ui::Context<outline::Outline>& cx) {
      pane.reveal(key, cx);
    });
  });
  // The reveal may change which rows are drawn, so a tick passes before the drawn list is read.
  co_await pacing::tick(async, window, pace);
  // The "up" presses (one per model row) and the "down" presses (the row's drawn place).
  const std::pair<std::size_t, std::size_t> presses = input::holding(async, [&](ui::App& app) {
    const outline::Outline& pane = outline.read(app);
    const auto drawn = pane.drawn(app);
    const auto at = std::ranges::find_if(drawn, [&](const auto& d) { return d.first == key; });
    // A row at index 3 of the drawn list needs three "down" presses from the top. A row that is
    // not drawn gives 0, the same as the first row, so the walk then ends at the top without an
    // error.
    const std::size_t downs = at == drawn.end() ? 0 : static_cast<std::size_t>(at - drawn.begin());
    return std::make_pair(pane.rows->size(), downs);
  });
  // The model holds folded rows too, so one press per model row is enough to reach the top from
  // wherever the cursor was. The counts were copied out above, so no borrow of the pane is open
  // while the keys are handled.
  for (std::size_t i = 0; i < presses.first; ++i) input::key(async, window, "up");
  for (std::size_t i = 0; i < presses.second; ++i) input::key(async, window, "down");
  co_await pacing::tick(async, window, pace);
}

bool end_a_sheet(ui::Window& window) { return platform::host::dismiss_sheet(window); }

bool the_close_keystroke(ui::Window& window, ui::App& app) {
  const auto keystroke = ui::Keystroke::parse("secondary-w");
  // The keystroke is a constant, so a failed parse stops the run. Returning false instead would
  // read as if no binding had taken the key.
  if (!keystroke) zorl_common::die(kCloseKeystroke);
  return window.focus().dispatch_keystroke(*keystroke, app) != ui::KeyOutcome::Ignored;
}

std::optional<std::string> the_hint(const Shell& shell, ui::Window& window, ui::App& app) {
  return shell.hint(window, app);
}

std::pair<std::optional<context_bar::Pieces>, std::optional<std::string>> context_bar_and_hint(
    const Shell& shell, ui::Window& window, ui::App& app) {
  // Both are asked in one call, so they describe the window at the same moment.
  return {shell.context_bar(window, app), shell.hint(window, app)};
}

bool a_dialog_is_open(ui::Window& window, ui::App& app) {
  // Looks at the kit's own list for this window, whereas end_a_sheet goes through the platform
  // host.
  return !ui::kit::window_kit(window, app).dialogs.empty();
}

std::string welcome_lines(ui::Window& window, ui::App& app) {
  std::string out =
      fmt::format("drive: welcome  open {}\n", transcript::debug(a_dialog_is_open(window, app)));
  // The key table is listed whether or not a dialog is open. Each row works out its keystrokes for
  // this window, so the list must be built afresh for each call.
  for (const welcome::KeyRow& row : welcome::key_rows()) {
    std::vector<std::string> keys;
    for (const ui::Keystroke& keystroke : row.keys(window)) keys.push_back(keystroke.display());
    out += fmt::format("drive: welcome  {}: {}\n", row.title, fmt::join(keys, " "));
  }
  return out;
}

std::string welcome_report(const Shell& shell, ui::Window& window, ui::App& app) {
  // The settings in force and the file on disk are read separately, so the line shows whether a
  // change has been written.
  const settings::Settings now = settings::current(app);
  std::string file = "(no file)";
  if (const auto path = settings::file_path(app)) {
    std::ifstream in(*path, std::ios::binary);
    // When there is no path or the file does not open, the text stays "(no file)". A file that
    // opens but is empty gives an empty text, so the two can be told apart.
    if (in) {
      file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Line feeds become blanks because the report has to stay on one transcript line.
      std::ranges::replace(file, '\n', ' ');
    }
  }
  const bool caret = window.is_focused(shell.canvas.read(app).focus);
  return fmt::format(
      "drive: welcome  the caret has the keyboard {} \xC2\xB7 welcome {} \xC2\xB7 telemetry {} "
      "\xC2\xB7 the file holds {}\n",
      transcript::debug(caret), transcript::debug(now.show_welcome.value_or(true)),
      transcript::debug(now.telemetry.value_or(true)), file);
}

std::optional<transcript::Range> selection(const quenna_canvas::document::DocumentView& view) {
  const auto& s = view.session.selection;
  // Equal ends are a bare caret, not a selection. A selection made backwards has its head before
  // its anchor: anchor 9 and head 4 give the range 4 to 9.
  if (!s || s->anchor == s->head) return std::nullopt;
  return transcript::Range{std::min(s->anchor, s->head), std::max(s->anchor, s->head)};
}

std::string find_line(const Shell& shell, std::string_view label, std::string_view suffix,
                      ui::Window& window, ui::App& app) {
  const find_bar::FindBar& bar = shell.find_bar.read(app);
  const find_bar::Query query = bar.showing(app);
  const auto& view = shell.canvas.read(app);
  const std::string& text = view.rendered->text;
  const auto found = [&](std::string_view needle, bool case_sensitive, bool whole_word) {
    // Searches the page's text anew and does not use the bar's own count, so "says" and "search
    // finds" can be compared; a difference means that the bar's count lags behind the text or the
    // query.
    return quenna_canvas::find::matches(text, needle, case_sensitive, whole_word).size();
  };
  const KeyboardHolder holder = shell.keyboard(window, app);
  // Only the find bar has two fields to tell apart. When the bar holds the keyboard and the needle
  // is not focused, the replacement is named without a check of its own.
  const std::string_view keyboard =
      holder != KeyboardHolder::FindBar
          ? holder_word(holder)
          : (window.is_focused(bar.needle.read(app).focus_handle()) ? "the find bar's needle"
                                                                    : "the find bar's replacement");
  // The two fixed words are counted whatever the query is, so a replacement of one by the other
  // shows as one number falling and the other rising. A text of "Count, recount, tally" gives
  // count 2 and tally 1. A bar with no count label prints as an empty quoted string.
  return fmt::format(
      "drive: find   {} bar {} \xC2\xB7 row {} \xC2\xB7 says {} \xC2\xB7 search finds {} "
      "\xC2\xB7 keyboard {} \xC2\xB7 count {} \xC2\xB7 tally {} \xC2\xB7 selection {}{}\n",
      transcript::left(label, 13), shell.find_bar_open ? "shown" : "away",
      bar.replace_row ? "shown" : "away",
      transcript::quoted(
          find_bar::count_words(query.text.size(), bar.count, bar.current).value_or("")),
      found(query.text, query.case_sensitive, query.whole_word), keyboard,
      found("count", false, false), found("tally", false, false),
      transcript::debug(selection(view)), suffix);
}

}  // namespace quenna_app::tour::shell
