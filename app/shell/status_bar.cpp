/*
 * Works out what the status bar says: key hints for whatever holds the keyboard, the word count,
 * the shell's message with the sharing state, and notices about settings and updates. The
 * functions in `status_bar` turn plain states into table rows and texts, and the `Shell` methods
 * read the live state and feed it to them. A hint goes from keyboard holder to page situation to a
 * table, then through `as_hints` into one line. Word counts are kept in `counted_words` between
 * calls, so that an edit need not count the whole text again. An absent result means that part of
 * the bar has nothing to show.
 */
#include "app/shell/status_bar.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "app/exchange.hpp"
#include "app/restart.hpp"
#include "app/settings.hpp"
#include "app/shell.hpp"
#include "app/shell/closing.hpp"
#include "app/shell/context_bar.hpp"
#include "app/telemetry/counting.hpp"
#include "app/updates.hpp"
#include "app/words.hpp"
#include "canvas/document.hpp"
#include "core/cursor.hpp"
#include "core/editor_ops.hpp"
#include "ui/element.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::shell::status_bar {

namespace {

// `notice_text` uses the numeric value of a `NoticeKind` as the index here, so the entries must
// keep the order of that enum. A value past the last entry gives an empty text.
constexpr std::array<std::string_view, 7> kNoticeTexts = {
    "Quenna is up to date",
    "Couldn\u2019t check for updates",
    "Downloading update\u2026",
    "Restart to update",
    "Restart to install required update",
    "Couldn\u2019t download update",
    "Couldn\u2019t install update",
};

// Each row pairs an action name, looked up by `as_hints`, with the label shown beside its key, and
// the rows keep this order in the line. Labels depend on the situation: `quenna::StackTakes` reads
// "Close" here but "Stack Takes" in `kInTakeHints`.
constexpr std::array<HintEntry, 2> kStackHints = {{
    {"quenna::SelectTake", "Select"},
    {"quenna::StackTakes", "Close"},
}};
constexpr std::array<HintEntry, 4> kComparisonHints = {{
    {"quenna::SelectTake", "Select"},
    {"quenna::CyclePrevious", "Previous Take"},
    {"quenna::CycleNext", "Next Take"},
    {"quenna::Compare", "Close"},
}};
constexpr std::array<HintEntry, 5> kInTakeHints = {{
    {"quenna::CyclePrevious", "Previous Take"},
    {"quenna::CycleNext", "Next Take"},
    {"quenna::StackTakes", "Stack Takes"},
    {"quenna::Compare", "Compare"},
    {"quenna::Collapse", "Settle Take"},
}};
constexpr std::array<HintEntry, 2> kSelectionHints = {{
    {"quenna::Fork", "Add Take"},
    {"quenna::AddComment", "Add Comment"},
}};
constexpr std::array<HintEntry, 3> kCommentHints = {{
    {"quenna::NextComment", "Next Comment"},
    {"quenna::PreviousComment", "Previous Comment"},
    {"quenna_app::FocusComments", "Comments"},
}};
constexpr std::array<HintEntry, 5> kOutlineHints = {{
    {"quenna_app::SelectUp", "Up"},
    {"quenna_app::SelectDown", "Down"},
    {"quenna_app::SelectLeft", "Close"},
    {"quenna_app::SelectRight", "Open"},
    {"quenna_app::FocusQuenna", "Quenna"},
}};
// The row with an empty action name is shown as plain words by `as_hints`, since holding a key is
// not an action that could be looked up.
constexpr std::array<HintEntry, 8> kHistoryHints = {{
    {"quenna_app::MarkerBack", "Previous Step"},
    {"quenna_app::MarkerOn", "Next Step"},
    {"quenna_app::MarkerCheckpointBack", "Previous Checkpoint"},
    {"quenna_app::MarkerCheckpointOn", "Next Checkpoint"},
    {"quenna_app::MarkerUp", "Track Above"},
    {"quenna_app::MarkerDown", "Track Below"},
    {"", "hold Space to pan"},
    {"quenna_app::FocusQuenna", "Quenna"},
}};
constexpr std::array<HintEntry, 4> kFindHints = {{
    {"quenna_app::FindNext", "Find Next"},
    {"quenna_app::FindPrevious", "Find Previous"},
    {"quenna_app::FindAndReplace", "Find and Replace\u2026"},
    {ui::kit::InputEscape::kName, "Close"},
}};

// The spans point into the constant tables above, so they stay valid after the call. With no
// default case, a compiler can warn when a new situation is left out.
std::span<const HintEntry> page_hints(PageSituation page) {
  switch (page) {
    case PageSituation::Stack:
      return kStackHints;
    case PageSituation::Comparison:
      return kComparisonHints;
    case PageSituation::InTake:
      return kInTakeHints;
    case PageSituation::Selection:
      return kSelectionHints;
    case PageSituation::ReadingComment:
      return kCommentHints;
    case PageSituation::PastVersion:
    case PageSituation::ContextBar:
    case PageSituation::Nothing:
      break;
  }
  return {};
}

}  // namespace

// `state` is the index of the updater's status variant, so reordering its alternatives would
// change what these cases mean. `detail` depends on the state: for 5, nonzero means the update is
// required; for 6, it is the step that failed. `shown` holds back the routine notices, while a
// pending restart and a failed install appear regardless.
NoticeKind notice_kind(std::uint8_t state, std::uint8_t detail, bool shown) {
  switch (state) {
    case 2:
      return shown ? NoticeKind::UpToDate : NoticeKind::None;
    case 3:
    case 4:
      return shown ? NoticeKind::Downloading : NoticeKind::None;
    case 5:
      return detail != 0 ? NoticeKind::RestartRequired : NoticeKind::Restart;
    case 6:
      // Tested before `shown`, so a failed install is never held back. With `shown` false, detail
      // 2 still gives `InstallFailed`, whereas detail 1 gives `None`; with `shown` true, detail 1
      // gives `DownloadFailed`.
      if (detail == 2) return NoticeKind::InstallFailed;
      if (!shown) return NoticeKind::None;
      return detail == 0 ? NoticeKind::CheckFailed : NoticeKind::DownloadFailed;
    default:
      return NoticeKind::None;
  }
}

std::string_view notice_text(NoticeKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kNoticeTexts.size() ? kNoticeTexts[index] : std::string_view();
}

void restart_to_update(ui::App& app) {
  std::optional<ui::Entity<updates::Updater>> updater = updates::updater(app);
  if (!updater) return;
  // The status is read again at the click, because it may have moved on since the button was
  // drawn. Anything but `Ready` makes the click do nothing.
  const auto* ready = std::get_if<updates::Ready>(&updater->read(app).status);
  if (ready == nullptr) return;
  // The restart path and the marker are set before any window closes, because closing the last
  // window is what sets off the restart.
  app.set_restart_path(ready->path);
  telemetry::counting::count(app, telemetry::counting::UsageEvent::UpdateRestarted);
  restart::mark(app);
  // The windows close as they do for quitting, each asking about unsaved work; the last one
  // to close restarts into the update, and a refusal drops the marker.
  closing::close_every_window(app);
}

void dismiss_update(ui::App& app) {
  std::optional<ui::Entity<updates::Updater>> updater = updates::updater(app);
  if (!updater) return;
  updater->update(app, [](updates::Updater& checker, ui::Context<updates::Updater>& cx) {
    checker.dismiss(cx);
  });
}

// `page` counts only while the page holds the keyboard; the other holders ignore it. An empty span
// means there are no hints to show.
std::span<const HintEntry> hints_for(KeyboardHolder holder, PageSituation page) {
  switch (holder) {
    case KeyboardHolder::Page:
      return page_hints(page);
    case KeyboardHolder::Outline:
      return kOutlineHints;
    case KeyboardHolder::History:
      return kHistoryHints;
    case KeyboardHolder::FindBar:
      return kFindHints;
    case KeyboardHolder::Comments:
    case KeyboardHolder::ExportAll:
    case KeyboardHolder::None:
      break;
  }
  return {};
}

std::vector<hints::Hint> as_hints(std::span<const HintEntry> entries, ui::App& app) {
  std::vector<hints::Hint> out;
  out.reserve(entries.size());
  for (const HintEntry& entry : entries) {
    if (entry.action.empty()) {
      out.push_back(hints::Hint::plain(std::string(entry.label)));
      continue;
    }
    // Built by name without arguments. A name the registry cannot build is skipped, so one unknown
    // action costs its own hint and not the whole line, and the result can be shorter than
    // `entries`.
    auto built = app.actions().build(entry.action, nullptr);
    if (!built) continue;
    out.push_back(hints::Hint::key(**built, std::string(entry.label)));
  }
  return out;
}

}  // namespace quenna_app::shell::status_bar

namespace quenna_app::shell {

namespace {

// A selection whose ends coincide is just a cursor and does not count: anchor 12 with head 12 is
// none, while 12 and 15 is one in either direction.
bool has_selection_in(const DocumentView& view) {
  return view.session.selection && view.session.selection->anchor != view.session.selection->head;
}

// The order of the tests is the order of precedence, as several can hold at once. A past version
// or the context bar hides the page's hints altogether, and an open stack or comparison wins over
// the place of the cursor.
status_bar::PageSituation page_situation(const Shell& shell, ui::Window& window, ui::App& app) {
  using status_bar::PageSituation;
  if (shell.reading_prose) return PageSituation::PastVersion;
  if (shell.context_bar(window, app)) return PageSituation::ContextBar;
  const DocumentView& view = app.read(shell.canvas);
  if (view.stack) return PageSituation::Stack;
  if (view.comparison) return PageSituation::Comparison;
  const quenna::document::Document& document = view.session.document;
  // Asked before the selection, so selecting text inside a take still shows the take's hints. The
  // cursor's offset decides, not the two ends of a selection.
  if (quenna::editor_ops::find_innermost_alt_in_map(document.root, document.configuration,
                                                    *view.session.shown_map(),
                                                    view.session.cursor_offset(), std::nullopt)) {
    return PageSituation::InTake;
  }
  if (has_selection_in(view)) return PageSituation::Selection;
  if (view.comment_being_read()) return PageSituation::ReadingComment;
  return PageSituation::Nothing;
}

}  // namespace

// Const, yet it refreshes `counted_words` as it goes. That cache owns the text it counted, which
// keeps the old text alive for comparison and makes pointer equality a reliable sign that nothing
// changed.
std::optional<std::string> Shell::word_count(ui::App& app) const {
  const DocumentView& view = app.read(canvas);
  auto words_of = [&](const std::shared_ptr<const quenna_canvas::spans::Rendered>& rendered) {
    // The same rendered object means the same words, so calls between edits cost nothing.
    if (counted_words && counted_words->text == rendered) return counted_words->words;
    // After typing, only the words around the change are counted again.
    const std::optional<DocumentView::RenderedChange>& change = view.rendered_change;
    // The recorded change is usable only if it leads from exactly the text last counted to the one
    // now shown. If another rendering came in between, `from` is a different object and the texts
    // are compared below instead.
    if (counted_words && change && rendered == view.rendered &&
        counted_words->text == change->from) {
      // The new value is complete before it is assigned, so the old count and text can still be
      // read while it is being built.
      counted_words =
          CountedWords{rendered, words::recount(counted_words->words, change->from->text,
                                                rendered->text, change->start, change->before_end,
                                                change->after_end)};
    } else {
      // Any other edit: only the words around where the texts differ are counted again, while
      // that is the lesser part of the text.
      // Every text counted is a page's rendered text.
      const auto* was = counted_words ? static_cast<const quenna_canvas::spans::Rendered*>(
                                            counted_words->text.get())
                                      : nullptr;
      std::optional<words::Difference> found;
      if (was != nullptr) {
        found = words::difference(was->text, rendered->text);
        // Measured on the old text. With 1,000 bytes, a differing stretch from 200 to 650 is 450
        // bytes and is recounted alone; one from 200 to 750 is 550, more than half, so everything
        // is counted. Exactly half still counts as the lesser part.
        if (found->before_end - found->start > was->text.size() / 2) found.reset();
      }
      // The whole text is counted when there is no earlier count or the difference was dropped.
      // Only one text is remembered, so going between a past version and the page also passes
      // through this comparison.
      counted_words = CountedWords{
          rendered, found ? words::recount(counted_words->words, was->text, rendered->text,
                                           found->start, found->before_end, found->after_end)
                          : words::count(rendered->text)};
    }
    return counted_words->words;
  };
  // A past version is counted whole: it has no selection.
  if (reading_prose) return words::tally_of(words_of(reading_prose->rendered), std::nullopt);
  // Before the page has been rendered there is nothing to count. A past version has its own text
  // and was dealt with above.
  if (!view.rendered) return std::nullopt;
  std::optional<std::string> selected;
  if (has_selection_in(view)) {
    // The page's text is the document's under its own configuration: a selection made there
    // is read from it, not from the book rendered again for every key that extends it.
    const quenna::session::Selection& selection = *view.session.selection;
    // The shortcut needs both conditions: a selection with a configuration of its own may not
    // match the page's text, and `byte_of` is used only on a rendering that is indexed. Otherwise
    // the session produces the text.
    if (!view.session.selection_configuration && view.rendered->indexed()) {
      // The head lies before the anchor when selecting backwards, so the ends are put in order:
      // anchor 40 and head 25 give 25 to 40.
      const std::size_t start = std::min(selection.anchor, selection.head);
      const std::size_t end = std::max(selection.anchor, selection.head);
      // Selection offsets are not byte positions, so both ends are converted. `substr` wants a
      // length: if the ends map to bytes 27 and 44, it takes 17 bytes from 27.
      const std::size_t from = view.rendered->byte_of(start);
      selected = view.rendered->text.substr(from, view.rendered->byte_of(end) - from);
    } else {
      selected = view.session.selected_text();
    }
  }
  return words::tally_of(words_of(view.rendered), selected);
}

// The message comes first, then the sharing state. The dot stands only between two parts, so one
// part appears bare and none gives an empty string.
std::string Shell::status(ui::App& app) const {
  std::vector<std::string> parts;
  if (message) parts.push_back(*message);
  if (std::optional<std::string> sharing = app.read(exchange).sharing(app)) {
    parts.push_back(std::move(*sharing));
  }
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

std::optional<std::string> Shell::hint(ui::Window& window, ui::App& app) const {
  const KeyboardHolder holder = keyboard(window, app);
  // The page is handled apart because its hints depend on its situation, and because they are
  // resolved against the canvas's own focus handle rather than whatever is focused.
  if (holder == KeyboardHolder::Page) {
    std::span<const status_bar::HintEntry> entries =
        status_bar::hints_for(holder, page_situation(*this, window, app));
    if (entries.empty()) return std::nullopt;
    std::vector<hints::Hint> list = status_bar::as_hints(entries, app);
    return hints::line(list, app.read(canvas).focus, window);
  }
  // The situation passed here is a filler, as `hints_for` ignores it for every holder but the
  // page.
  std::span<const status_bar::HintEntry> entries =
      status_bar::hints_for(holder, status_bar::PageSituation::Nothing);
  if (entries.empty()) return std::nullopt;
  // The keys are looked up from the focused element, so without one, or without a handle for it,
  // there is no line at all.
  std::optional<ui::FocusId> focused = window.focus().focused();
  if (!focused) return std::nullopt;
  std::optional<ui::FocusHandle> handle = ui::kit::focus_handle_of(window, *focused);
  if (!handle) return std::nullopt;
  std::vector<hints::Hint> list = status_bar::as_hints(entries, app);
  return hints::line(list, *handle, window);
}

std::optional<ui::AnyElement> Shell::settings_in_the_bar(ui::App& app) const {
  std::optional<std::string> problem = settings::problem(app);
  if (!problem) return std::nullopt;
  const ui::kit::Theme& theme = ui::kit::theme(app);
  // The zero minimum widths on the row and on the text let a long problem shrink and be truncated,
  // instead of pushing the button out of the bar.
  return ui::AnyElement(
      ui::div()
          .id("settings-problem-notice")
          .flex_row()
          .items(ui::Align::Center)
          .min_w(ui::Length::px(0))
          .gap(ui::Length::rems(0.25f))
          .child(ui::kit::icon("triangle-alert").size(14).color(theme.colors.warning))
          .child(ui::div().min_w(ui::Length::px(0)).truncate().child(ui::text(*problem)))
          .child(ui::kit::Button("settings-problem-open-file")
                     .ghost()
                     .xsmall()
                     .label("Open Settings File")
                     .on_click([](const ui::ClickEvent&, ui::Window&, ui::App& a) {
                       settings::open_settings_file(a);
                     })));
}

std::optional<ui::AnyElement> Shell::update_in_the_bar(ui::App& app) const {
  std::optional<ui::Entity<updates::Updater>> updater = updates::updater(app);
  if (!updater) return std::nullopt;
  const updates::Updater& checker = updater->read(app);
  // The tag of the status, and what the notice needs of the status it carries.
  std::uint8_t detail = 0;
  // The status holds one alternative at a time, so at most one of these two tests sets `detail`;
  // for other statuses it stays 0. A required update becomes 1.
  if (const auto* ready = std::get_if<updates::Ready>(&checker.status)) detail = ready->required;
  if (const auto* failed = std::get_if<updates::Failed>(&checker.status)) {
    // The numeric value of the step is what `notice_kind` compares: 0 for the check, 2 for the
    // install, and others read as the download.
    detail = static_cast<std::uint8_t>(failed->step);
  }
  // `asked` is passed as `shown`, so the routine notices appear only while the updater has it set.
  const status_bar::NoticeKind kind = status_bar::notice_kind(
      static_cast<std::uint8_t>(checker.status.index()), detail, checker.asked);
  if (kind == status_bar::NoticeKind::None) return std::nullopt;
  const std::string text(status_bar::notice_text(kind));
  ui::Div notice = ui::div().id("update-notice").flex_none();
  // Each case returns, so `notice` is moved from once at most.
  switch (kind) {
    case status_bar::NoticeKind::Restart:
    case status_bar::NoticeKind::RestartRequired:
      return ui::AnyElement(
          std::move(notice).child(ui::kit::Button("update-restart-button")
                                      .ghost()
                                      .xsmall()
                                      .label(text)
                                      .on_click([](const ui::ClickEvent&, ui::Window&, ui::App& a) {
                                        status_bar::restart_to_update(a);
                                      })));
    // These two failures carry a button to dismiss them. It shows only an icon, hence the separate
    // accessible label.
    case status_bar::NoticeKind::CheckFailed:
    case status_bar::NoticeKind::DownloadFailed:
      return ui::AnyElement(std::move(notice).child(
          ui::div()
              .flex_row()
              .items(ui::Align::Center)
              .gap(ui::Length::rems(0.25f))
              .child(ui::text(text))
              .child(ui::div()
                         .id("update-dismiss")
                         .child(ui::kit::Button("update-dismiss-button")
                                    .ghost()
                                    .xsmall()
                                    .icon("close")
                                    .accessible_label("Dismiss")
                                    .on_click([](const ui::ClickEvent&, ui::Window&, ui::App& a) {
                                      status_bar::dismiss_update(a);
                                    })))));
    // The remaining kinds are plain text with nothing to press, a failed install among them.
    default:
      return ui::AnyElement(std::move(notice).child(ui::text(text)));
  }
}

}  // namespace quenna_app::shell
