/*
 * Turns pasted text into a version of the window's document and puts the document back on it. Text
 * goes through `Shell::check_code`, once when the sheet opens on a clipboard that holds a code and
 * again at each change of the field. The outcome is kept in the sheet's `check`, which `render`
 * shows and the dialog's confirm reads, so what is selected is what the sheet last said. Confirm
 * hands the located version to `Shell::select_located`, which moves the session first and shares
 * and writes only if that worked.
 */
#include "app/shell/select_from_code.hpp"

#include <fmt/format.h>

#include <ctime>
#include <utility>
#include <vector>

#include "app/shell.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"
#include "core/versions/code.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/theme.hpp"
#include "ui/view.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::shell {

namespace select_from_code {

namespace {

// Indexed by `tm_mon`, which counts from 0, so March is entry 2 and the order must stay. Fixed
// names keep the texts independent of the locale.
constexpr std::string_view kCodeMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// `t` broken down in the local time zone; none when the calendar cannot hold it.
std::optional<std::tm> local_time_of(const quenna::DateTime& t) {
  static_assert(sizeof(std::time_t) >= sizeof(t.seconds), "every second count is a time_t");
  const std::time_t seconds = static_cast<std::time_t>(t.seconds);
  std::tm broken{};
  // The result goes into the caller's own `broken`, not a shared static buffer. Null comes back
  // when the year does not fit the calendar fields.
  if (::localtime_r(&seconds, &broken) == nullptr) return std::nullopt;
  // Both formatters index `kCodeMonths` with this month unchecked, so the range is settled here.
  if (broken.tm_mon < 0 || broken.tm_mon > 11) return std::nullopt;
  return broken;
}

}  // namespace

std::optional<std::string> Check::said() const {
  if (const auto* found = std::get_if<Found>(&value)) return found->description;
  if (const auto* problem = std::get_if<Problem>(&value)) return problem->message;
  return std::nullopt;
}

// Splits the count into whole seconds and a remainder in nanoseconds: 5,041 ms becomes 5 s and
// 41,000,000 ns. The remainder is at most 999, so the product stays below one second and fits 32
// bits.
quenna::DateTime time_of(std::uint64_t millis) {
  return quenna::DateTime{static_cast<std::int64_t>(millis / 1000),
                          static_cast<std::uint32_t>(millis % 1000) * 1'000'000};
}

std::string minute(quenna::DateTime t) {
  const std::optional<std::tm> local = local_time_of(t);
  if (!local) return "that time";
  return fmt::format("{} {}, {:02}:{:02}", local->tm_mday, kCodeMonths[local->tm_mon],
                     local->tm_hour, local->tm_min);
}

std::string exact(quenna::DateTime t) {
  const std::optional<std::tm> local = local_time_of(t);
  if (!local) return "that time";
  // The division undoes the scaling in `time_of`: 41,000,000 ns prints as "041". Anything finer
  // than a millisecond is cut off, not rounded.
  return fmt::format("{} {}, {:02}:{:02}:{:02}.{:03}", local->tm_mday, kCodeMonths[local->tm_mon],
                     local->tm_hour, local->tm_min, local->tm_sec, t.nanos / 1'000'000);
}

// Only exactly one takes the singular; zero reads "0 choice points".
std::string choice_points(std::size_t n) {
  if (n == 1) return "1 choice point";
  return fmt::format("{} choice points", n);
}

ui::AnyElement CodeSheet::render(ui::Window&, ui::Context<CodeSheet>& cx) {
  const ui::kit::Theme& theme = ui::kit::theme(cx.app());
  ui::Div body = ui::div().flex_col().gap(ui::Length::px(10));
  // The builders hand back the same div: chained, never assigned to itself.
  std::move(body)
      .child(ui::Text("Paste the code from an exported file\u2019s name, or the whole name."))
      .child(ui::kit::TextInput("select-from-code-field", input));
  // `said` returns its own copy, so moving the string out below leaves `check` whole for the next
  // render and for confirm.
  if (std::optional<std::string> said = check.said()) {
    std::move(body).child(ui::div()
                              .id("select-from-code-said")
                              .text_color(theme.colors.muted_foreground)
                              .child(ui::Text(std::move(*said))));
  }
  return ui::AnyElement(std::move(body));
}

void CodeSheet::heard(const ui::kit::TextInputEvent& event, ui::Context<CodeSheet>& cx) {
  switch (event.kind) {
    case ui::kit::InputEventKind::Change: {
      // With the shell gone there is no history to check against, so the last outcome stays as it
      // was.
      std::optional<ui::Entity<Shell>> held = shell.upgrade();
      if (!held) return;
      // An owned copy, because `check_code` takes only a view and the characters must outlive the
      // call.
      const std::string text = cx.read(input).text();
      check = cx.read(*held).check_code(text, cx.app());
      cx.notify();
      return;
    }
    case ui::kit::InputEventKind::PressEnter: {
      // Confirm after this update: the dialog's answer reads the sheet.
      const ui::WindowHandle where = window;
      // Only the handle is carried along, and it is looked up again when the deferred call runs,
      // as the window may have closed by then.
      cx.defer([where](ui::App& app) {
        if (ui::Window* found = ui::find_window(app, where)) {
          found->dispatch_action(ui::kit::Confirm());
        }
      });
      return;
    }
    default:
      return;
  }
}

ui::kit::Dialog build(ui::kit::Dialog dialog, const ui::Entity<CodeSheet>& sheet) {
  dialog.width = 480;
  dialog.overlay = true;
  dialog.overlay_closable = false;
  dialog.keyboard = true;
  dialog.title = "Select Takes from Code";
  dialog.content = ui::view(sheet);
  std::vector<ui::AnyElement> footer;
  // Both buttons only dispatch actions. Select and the Enter key send the same `Confirm`, so the
  // decision to accept is made in one place, `on_ok`.
  footer.emplace_back(ui::kit::Button("select-from-code-cancel")
                          .label("Cancel")
                          .on_click([](const ui::ClickEvent&, ui::Window& w, ui::App&) {
                            w.dispatch_action(ui::kit::Cancel());
                          }));
  footer.emplace_back(ui::kit::Button("select-from-code-select")
                          .label("Select")
                          .primary()
                          .on_click([](const ui::ClickEvent&, ui::Window& w, ui::App&) {
                            w.dispatch_action(ui::kit::Confirm());
                          }));
  dialog.footer = std::move(footer);
  // The closure holds the sheet strongly, so its outcome is still there to read whenever the
  // dialog is confirmed.
  dialog.on_ok = [sheet](ui::Window& window, ui::App& app) {
    const CodeSheet& read = app.read(sheet);
    const auto* found = std::get_if<Check::Found>(&read.check.value);
    // False keeps the dialog open, for an empty field as well as for a problem.
    if (found == nullptr) return false;
    // Copied out because `found` points into the sheet's state, which should not be relied on once
    // the shell update below starts changing the app.
    const quenna::versions::lookup::Located located = found->located;
    if (std::optional<ui::Entity<Shell>> held = read.shell.upgrade()) {
      // The dialog closes whatever `select_located` returns; a refusal is reported by the shell
      // itself.
      held->update(app, [&](Shell& s, ui::Context<Shell>& cx) {
        (void)s.select_located(located, window, cx);
      });
    }
    return true;
  };
  return dialog;
}

}  // namespace select_from_code

// Changes nothing, so it can run at every keystroke. Blank text is sorted out first, since it gets
// no message, while other text without a code does.
select_from_code::Check Shell::check_code(std::string_view text, const ui::App& app) const {
  using select_from_code::Check;
  if (zorl_common::utf::trim_white_space(text).empty()) return Check{Check::Empty{}};

  const std::optional<quenna::versions::code::VersionCode> code =
      quenna::versions::code::VersionCode::find(text);
  if (!code) return Check{Check::Problem{std::string(select_from_code::kNoCode)}};

  auto located = quenna::versions::lookup::locate(app.read(canvas).session.peer, history, *code);
  if (!located) {
    // The code's time is given to the error in both forms, to the minute and to the millisecond,
    // and the error words its own message from them.
    const quenna::DateTime when = select_from_code::time_of(code->time);
    return Check{Check::Problem{
        located.error().message({select_from_code::minute(when), select_from_code::exact(when)})}};
  }
  // Built before `located` is moved into the outcome below. A result reads like "Version of 7 Mar,
  // 09:05 · 3 choice points".
  std::string description =
      fmt::format("Version of {} \u00b7 {}", select_from_code::minute(located->step.at),
                  select_from_code::choice_points(located->configuration.size()));
  return Check{Check::Found{std::move(description), std::move(*located)}};
}

ui::Entity<select_from_code::CodeSheet> Shell::open_code_sheet(ui::Window& window,
                                                               ui::Context<Shell>& cx) {
  using select_from_code::Check;
  using select_from_code::CodeSheet;
  std::string first;
  Check outcome{Check::Empty{}};
  if (ui::Platform* board = ui::kit::platform(cx.app())) {
    if (std::optional<ui::ClipboardItem> item = board->read_from_clipboard()) {
      std::string text = item->text();
      // Clipboard text without a code is ignored: the field starts empty and nothing is said about
      // it.
      if (quenna::versions::code::VersionCode::find(text)) {
        // Checked here because the sheet does not listen to the field yet, so the first text
        // brings no change event to `heard`. The check must also come before `text` is moved away.
        outcome = check_code(text, cx.app());
        first = std::move(text);
      }
    }
  }
  ui::Entity<ui::kit::InputState> input = ui::kit::make_input(cx.app(), {}, std::move(first));
  const ui::WindowHandle where = this->window;
  ui::WeakEntity<Shell> self = cx.weak_entity();
  ui::Entity<CodeSheet> sheet = cx.new_entity<CodeSheet>([&](ui::Context<CodeSheet>& sc) {
    CodeSheet made;
    made.check = std::move(outcome);
    made.shell = self;
    made.input = input;
    made.window = where;
    // Kept in the sheet, so the subscription lasts as long as the sheet does.
    made.watch = sc.subscribe<ui::kit::TextInputEvent>(
        input,
        [](CodeSheet& s, const ui::Entity<ui::kit::InputState>&,
           const ui::kit::TextInputEvent& event, ui::Context<CodeSheet>& c) { s.heard(event, c); });
    return made;
  });
  ui::kit::open_dialog(window, cx.app(), [sheet](ui::kit::Dialog dialog, ui::Window&, ui::App&) {
    return select_from_code::build(std::move(dialog), sheet);
  });
  ui::kit::focus_input(window, cx.app(), input);
  return sheet;
}

// False means the session refused: the reason is reported, and nothing is counted, shared or
// written.
bool Shell::select_located(const quenna::versions::lookup::Located& located, ui::Window& window,
                           ui::Context<Shell>& cx) {
  // The history stays in the shell, changed in place, so that nothing called on the way can
  // share or save an empty one.
  auto back = cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    auto went = view.session.go_back_to(history, located);
    // A refusal leaves the view where it was; only a completed move starts again at the top.
    if (!went) return went;
    view.start_again_at_the_top(window, vc);
    return went;
  });
  if (!back) {
    subscriptions::report(*this, back.error().message(), cx);
    return false;
  }
  telemetry::counting::count(cx.app(), telemetry::counting::UsageEvent::TakesSelectedFromCode);
  // Reached only after the session has moved, so what is shared and written already includes the
  // step back.
  share_the_history(exchange, cx);
  write_without_asking(window, cx);
  subscriptions::back_on_the_page(*this, window, cx);
  cx.notify();
  return true;
}

}  // namespace quenna_app::shell
