#pragma once

// The status bar's texts and notices. The texts are three read-only operations of the shell,
// declared with it (`Shell::word_count`, `Shell::status`, `Shell::hint`): the word tally, the
// status message with the sharing state, and the key hints for what holds the keyboard. The
// notices (`Shell::settings_in_the_bar`, `Shell::update_in_the_bar`) tell of a faulty
// settings.json and follow the update checker. Here: the tables they rest on and the notices'
// clicks.
//
// Runs on the UI thread.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/hints.hpp"
#include "ui/app.hpp"

namespace quenna_app::shell {
enum class KeyboardHolder : std::uint8_t;
}  // namespace quenna_app::shell

namespace quenna_app::shell::status_bar {

// The update notice shown for the checker's state, one byte.
enum class NoticeKind : std::uint8_t {
  UpToDate = 0,         // "Quenna is up to date"
  CheckFailed = 1,      // "Couldn’t check for updates", with a dismiss button
  Downloading = 2,      // "Downloading update…"
  Restart = 3,          // "Restart to update", a restart button
  RestartRequired = 4,  // "Restart to install required update", a restart button
  DownloadFailed = 5,   // "Couldn’t download update", with a dismiss button
  InstallFailed = 6,    // "Couldn’t install update"
  None = 7,             // no notice
};

// The notice for an updater's `state`, `detail` and shown flag: the background check's
// outcomes show only when the writer asked for the check; a staged update and a failed
// install show whatever the flag.
NoticeKind notice_kind(std::uint8_t state, std::uint8_t detail, bool shown);
// The notice's text; empty for `None`.
std::string_view notice_text(NoticeKind kind);

// The restart button: with a checker ready to install (state 5), makes its installed copy what
// a restart launches, counts "update.restarted", sets the restart marker and closes every
// window as quitting does, the last one restarting. Nothing otherwise.
void restart_to_update(ui::App& app);
// The dismiss button: clears the checker's asked flag, drops its notice timer and tells its
// observers; nothing when the flag is already clear or there is no checker.
void dismiss_update(ui::App& app);

// What the page is doing, as the hint line reads it: the first that applies of a past version
// shown, the context bar showing, the stack of takes open, a comparison open, the caret inside
// a take, a selection, a comment thread being read; else nothing.
enum class PageSituation : std::uint8_t {
  PastVersion = 0,
  ContextBar = 1,
  Stack = 2,
  Comparison = 3,
  InTake = 4,
  Selection = 5,
  ReadingComment = 6,
  Nothing = 7,
};

// One entry of a hint table: an action by its registered name and a label, or a plain text
// (no action).
struct HintEntry {
  std::string_view action;
  std::string_view label;
  friend bool operator==(const HintEntry&, const HintEntry&) = default;
};

// The hints for what holds the keyboard; `page` matters only when the page holds it. Empty
// when that holder shows no hint line.
std::span<const HintEntry> hints_for(KeyboardHolder holder, PageSituation page);

// The entries as hints: plain texts as they are, actions built by name from the application's
// registry; an action the application does not know has no key and is left out.
std::vector<hints::Hint> as_hints(std::span<const HintEntry> entries, ui::App& app);

}  // namespace quenna_app::shell::status_bar
