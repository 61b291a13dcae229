#pragma once

// Selecting takes from a version code: the window's sheet where the writer pastes a code, or
// a whole exported file's name, is told at once which version it names or why it names none,
// and with Select puts the document back on that step with those takes showing.
//
// The `Shell` operations are declared with the shell (app/shell.hpp: `check_code`,
// `open_code_sheet`, `select_located`) and defined in select_from_code.cpp; the outcome of a
// check, the sheet and the texts they show are here.
//
// Times are shown in the local time zone with English month names whatever the locale; a time
// the calendar cannot place reads "that time".
//
// Runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/datetime.hpp"
#include "core/versions/lookup.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/input.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::shell::select_from_code {

// The outcome of checking the text of the code field.
struct Check {
  // Nothing but white space: nothing is said.
  struct Empty {};
  // The code names one version of this document.
  struct Found {
    std::string description;
    quenna::versions::lookup::Located located;
  };
  // No code, or one that names no version of this document.
  struct Problem {
    std::string message;
  };
  std::variant<Empty, Found, Problem> value;

  // The line shown under the field: the description or the message; none when empty.
  std::optional<std::string> said() const;
};

// What a text without a code is told.
inline constexpr std::string_view kNoCode =
    "There is no code in this. A code is the end of an exported file\u2019s name, as in "
    "0199c3a4e7f2-31.";

// The moment `millis` milliseconds after 1970-01-01 00:00 UTC.
quenna::DateTime time_of(std::uint64_t millis);
// `t` in local time to the minute, "%-d %b, %H:%M" ("7 Mar, 09:05"); "that time" when `t`
// has no local calendar time.
std::string minute(quenna::DateTime t);
// `t` in local time to the millisecond, "%-d %b, %H:%M:%S%.3f" ("7 Mar, 09:05:02.041"), or
// "that time".
std::string exact(quenna::DateTime t);
// "1 choice point", else "{n} choice points".
std::string choice_points(std::size_t n);

// The content of the code sheet's dialog: the field, what its text names, and the window
// whose document it checks and changes (held weakly: a closed window's sheet changes nothing).
class CodeSheet {
 public:
  // The sheet's view: the description, the field ("select-from-code-field") and, unless the
  // outcome is empty, the line "select-from-code-said".
  ui::AnyElement render(ui::Window& window, ui::Context<CodeSheet>& cx);
  // The field's event: a changed text is checked again; Enter confirms the dialog.
  void heard(const ui::kit::TextInputEvent& event, ui::Context<CodeSheet>& cx);

  Check check;
  ui::WeakEntity<Shell> shell;
  ui::Entity<ui::kit::InputState> input;
  // The window the sheet stands over, which Enter confirms in.
  ui::WindowHandle window;
  ui::Subscription watch;
};

// The sheet's dialog: 480 px wide, titled "Select Takes from Code", `sheet` as content, the
// buttons "Cancel" ("select-from-code-cancel") and "Select" ("select-from-code-select"). Its
// Confirm keeps the dialog open unless the outcome is `Found`; then it selects in the shell,
// when there still is one, and closes.
ui::kit::Dialog build(ui::kit::Dialog dialog, const ui::Entity<CodeSheet>& sheet);

}  // namespace quenna_app::shell::select_from_code
