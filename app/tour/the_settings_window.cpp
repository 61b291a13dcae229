/*
 * Drives the Settings window with keys, then replaces the settings file on disk, printing after
 * the steps what the app took up. The scenario first keeps the writer's file and puts it back on
 * each way out. `focus_in` sets the keyboard where the next key must land, a paced tick follows
 * the key, and `report` prints one `Reading`. For the disk part, `save_by_rename` writes a text
 * and `watched` suspends until the app shows it or time runs out. State is read afresh through
 * `input::holding`, because it can change at each wait.
 */
#include "app/tour/the_settings_window.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

#include "app/appearance.hpp"
#include "app/menus/actions.hpp"
#include "app/platform/host.hpp"
#include "app/settings.hpp"
#include "app/settings/window.hpp"
#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/settings_guard.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "app/typeface.hpp"
#include "ui/kit/select.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::tour::the_settings_window {

namespace fs = std::filesystem;
using Shell = quenna_app::shell::Shell;
using settings::SettingsWindow;
using View = ui::Entity<SettingsWindow>;

namespace {

constexpr std::string_view kPrefix = "drive: settings  ";

std::string said(std::string_view observation) {
  return fmt::format("{}{}\n", kPrefix, observation);
}

// The open settings window and its view; none while none is showing.
std::optional<std::pair<ui::WindowHandle, View>> the_open_one(ui::App& app) {
  const std::optional<ui::WindowHandle> handle = settings::showing(app);
  if (!handle) return std::nullopt;
  // The handle comes from `showing` and the view from the global record, whose reference has to be
  // upgraded first. If either is absent the answer is none, so callers get a matching pair or
  // nothing.
  const auto* record = app.try_global<settings::OpenSettingsRecord>();
  if (record == nullptr) return std::nullopt;
  std::optional<View> view = record->view.upgrade();
  if (!view) return std::nullopt;
  return std::make_pair(*handle, std::move(*view));
}

// A missing path and a read result other than Text both give none, which the report prints as "(no
// file)".
std::optional<std::string> file_text(ui::App& app) {
  const std::optional<fs::path> path = settings::file_path(app);
  if (!path) return std::nullopt;
  settings::ReadResult read = settings::read_file(*path);
  if (read.kind != settings::ReadResult::Kind::Text) return std::nullopt;
  return std::move(read.text);
}

std::size_t windows_open(ui::App& app) { return ui::window_handles(app).size(); }

// The ids are taken before and after the settings key to find the window it opened. Without a
// platform the list is empty, and no window-id line is printed.
std::vector<std::int64_t> window_numbers(ui::App& app) {
  const ui::Platform* platform = ui::kit::platform(app);
  return platform ? platform::host::window_ids(*platform) : std::vector<std::int64_t>{};
}

// Makes each missing folder of `folder`, outermost first, private.
void make_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code error;
  // Climbs from `folder` to the nearest parent that exists, so `missing` holds the innermost
  // first. For /a/b/c with only /a present it holds /a/b/c, /a/b, and the reversed loop below
  // makes /a/b before /a/b/c.
  for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
    missing.push_back(at);
    // A root is its own parent, so without this the climb would not end if the root itself tested
    // as missing.
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    // EEXIST passes, since someone else may have made the folder after the climb. Any other error
    // stops the loop, because the folders further in could not be made either.
    if (::mkdir(at->c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Writes all of `text` to `fd`; false on any failure.
bool write_all(int fd, std::string_view text) {
  // One `write` may take only part of the text, so the part taken is dropped and the rest tried
  // again. An interrupted call is repeated; a return of zero counts as failure, which keeps the
  // loop from spinning. Empty text succeeds without a call.
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

void focus_in(const ui::AsyncApp& async, const ui::WindowHandle& window,
              const std::function<std::optional<ui::FocusHandle>(ui::App&)>& which) {
  (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    // `which` is asked inside the window update, so the handle reflects the view at the moment it
    // is used. When it gives none, the focus stays where it was.
    if (const std::optional<ui::FocusHandle> handle = which(app)) w.focus(*handle);
  });
}

}  // namespace

// An empty file gives an empty string, which keeps it distinct from no file. The text "{\n}\n"
// becomes "{ } ", with the last line feed left as a trailing blank.
std::string on_one_line(const std::optional<std::string>& text) {
  if (!text) return "(no file)";
  std::string out = *text;
  std::ranges::replace(out, '\n', ' ');
  return out;
}

std::string report_lines(const Reading& r) {
  // The advance is a fraction of the type size, so this is the width of 65 cells in pixels: an
  // advance of 0.6 at 20px gives 0.6 × 65 × 20 = 780.
  const float measure = r.advance * 65.0f * r.size;
  return said(fmt::format("the quenna is set in {}, a cell of {}em, a measure of {}px",
                          transcript::quoted(r.family), transcript::fixed(r.advance, 3),
                          transcript::fixed(measure, 0))) +
         said(fmt::format("the field ticks {} \xC2\xB7 missing {} \xC2\xB7 reported {}",
                          transcript::debug(r.ticked), transcript::debug(r.missing),
                          transcript::debug(r.problem))) +
         said("the file holds " + on_one_line(r.file));
}

std::string listed_line(std::span<const std::string> families) {
  // `first` must not be asked for more than the span holds. Three families are all named; twelve
  // are counted as 12 but only the first eight are named.
  const std::size_t named = std::min(families.size(), kNamed);
  return said(fmt::format("{} monospaced families listed: {}", families.size(),
                          fmt::join(families.first(named), ", ")));
}

std::string telemetry_line(std::optional<bool> telemetry, bool holds_false, bool own_file) {
  // A setting that was never chosen prints as "on". The setting and the file's text are passed in
  // separately, so the line shows whether the switch reached both.
  return said(fmt::format(
      "telemetry {} \xC2\xB7 the file holds \"telemetry\": false {} \xC2\xB7 the run's own file {}",
      telemetry.value_or(true) ? "on" : "off", transcript::debug(holds_false),
      transcript::debug(own_file)));
}

bool the_runs_own_file(const std::optional<fs::path>& file,
                       const std::optional<fs::path>& user_folder) {
  // Tested before the folder, so that no file gives false even when the user's folder is unknown.
  if (!file) return false;
  if (!user_folder) return true;
  return !settings_guard::inside(*file, *user_folder);
}

fs::path swap_path(const fs::path& file) {
  fs::path swap = file;
  // `replace_extension` drops the old ".json", which is why the new extension repeats it; ".swp"
  // alone would give "settings.swp". The swap stays in the file's own folder, so the rename does
  // not cross file systems.
  swap.replace_extension(".json.swp");
  return swap;
}

// The text is completed under the swap name first and then renamed, so a reader of `file` finds
// the old text or the whole new one, not a half-written one.
void save_by_rename(const fs::path& file, std::string_view text) {
  make_folders(file.parent_path());
  const fs::path swap = swap_path(file);
  // A link planted at the swap name is not followed: the open fails and the save with it.
  const int fd = ::open(swap.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write_all(fd, text);
  ::close(fd);
  std::error_code ignored;
  // A partly written swap is removed rather than renamed, which leaves the settings file as it
  // was.
  if (!written) {
    fs::remove(swap, ignored);
    return;
  }
  fs::rename(swap, file, ignored);
}

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid across
// the waits.
ui::Task<bool> watched(ui::AsyncApp async, std::function<bool(ui::App&)> condition) {
  const ui::Instant deadline =
      input::holding(async, [](ui::App& app) { return app.now(); }) + kPatience;
  while (true) {
    // The condition is tested before the first wait, so a state already reached returns at once.
    // After each timer the clock decides first: at the deadline the answer is false without
    // another test. Polls of 50 ms within 5 s make about 100 tests at most.
    const bool held = input::holding(async, [&](ui::App& app) { return condition(app); });
    if (held) co_return true;
    co_await async.timer(kPoll);
    const bool late = input::holding(async, [&](ui::App& app) { return app.now() >= deadline; });
    if (late) co_return false;
  }
}

ui::Task<void> listed(ui::AsyncApp async, ui::WindowHandle settings_window) {
  const auto families = [&]() {
    // None covers both no open settings window and families that have not arrived; the loop below
    // waits through either. A list that arrived empty ends the wait too.
    return input::holding(async, [](ui::App& app) -> std::optional<std::vector<std::string>> {
      const auto open = the_open_one(app);
      if (!open) return std::nullopt;
      return open->second.read(app).fonts;
    });
  };
  // 200 looks with 50 ms after each allow about ten seconds.
  for (int look = 0; look < kListPolls; ++look) {
    if (families()) break;
    co_await async.timer(kPoll);
  }
  input::draw(async, settings_window);
  const std::vector<std::string> names = families().value_or(std::vector<std::string>{});
  transcript::print(listed_line(names));
}

void report(const ui::Entity<Shell>& shell, const std::optional<View>& view, ui::App& app) {
  // The face is read from the main shell's canvas, not from the settings window, so the report
  // shows what a change there did to the page.
  const auto& typography = shell.read(app).canvas.read(app).typography;
  Reading r;
  r.family = typography.family;
  r.advance = typography.advance;
  r.size = typography.size;
  // The settings window may have closed since the view was taken. `ticked` then stays none, as it
  // does when no item is selected.
  if (view && app.is_alive(view->entity_id())) {
    if (const ui::kit::SelectItem* item = view->read(app).font_choice.read(app).selected_item()) {
      r.ticked = item->value;
    }
  }
  r.missing = typeface::quenna::missing(app);
  r.problem = settings::problem(app);
  r.file = file_text(app);
  // The appearance line gets its line feed here; those of `report_lines` bring their own.
  transcript::print(shell::appearance_line(shell, app) + "\n" + report_lines(r));
}

ui::Task<void> the_settings_window(ui::Duration pace, ui::Entity<Shell> shell,
                                   ui::WindowHandle window, ui::AsyncApp async, bool screenshot) {
  // The saves below overwrite the file thrice and drop whatever the writer had set.
  const std::optional<settings_guard::Kept> kept =
      input::holding(async, [](ui::App& app) { return settings_guard::keep(app); });
  // Nothing calls this automatically: each early `co_return` below calls it first, and a new one
  // must do the same. When nothing was kept it does nothing.
  const auto put_back = [&] {
    if (kept) settings_guard::put_back(*kept);
  };

  // 1-4: the settings key opens one window.
  const std::vector<std::int64_t> numbers_before = input::holding(async, window_numbers);
  input::key(async, window, "secondary-,");
  co_await pacing::tick(async, window, pace);
  const auto open = input::holding(async, the_open_one);
  if (!open) {
    transcript::print(said("the settings key opened no window"));
    put_back();
    co_return;
  }
  const ui::WindowHandle settings_window = open->first;
  const View view = open->second;
  const std::optional<View> shown_view = view;
  transcript::print(
      said(fmt::format("the settings key opened the Settings window \xC2\xB7 {} windows",
                       input::holding(async, windows_open))));
  if (screenshot) {
    for (const std::int64_t number : input::holding(async, window_numbers)) {
      // An id already present before the key belongs to another window, so only windows opened
      // since are printed.
      if (std::ranges::find(numbers_before, number) != numbers_before.end()) continue;
      transcript::print(said(fmt::format("window-id {}", number)));
    }
  }

  // 5-8: the families, the key again, the first report.
  co_await listed(async, settings_window);
  // Sent to the main window, as the first time; the count printed next would show a second
  // settings window.
  input::key(async, window, "secondary-,");
  co_await pacing::tick(async, window, pace);
  transcript::print(said(fmt::format("the key again \xC2\xB7 {} windows, the same Settings window",
                                     input::holding(async, windows_open))));
  const auto reported = [&] {
    input::holding(async, [&](ui::App& app) { report(shell, shown_view, app); });
  };
  reported();
  input::draw(async, settings_window);
  co_await pacing::shot(async, "settings, light: System chosen", screenshot);

  // 9-11: the appearance moved from System to Dark with the arrows.
  focus_in(async, settings_window, [&](ui::App& app) -> std::optional<ui::FocusHandle> {
    if (!app.is_alive(view.entity_id())) return std::nullopt;
    const auto preference =
        settings::current(app).appearance.value_or(appearance::Preference::System);
    // The handles are indexed by the preference's numeric value, so their order must match the
    // enum's. An unset preference counts as System. Starting on the current choice matters because
    // the two presses of "right" below count from it.
    return view.read(app).appearance_focus[static_cast<std::size_t>(preference)];
  });
  for (int i = 0; i < 2; ++i) {
    input::key(async, settings_window, "right");
    co_await pacing::tick(async, settings_window, pace);
  }
  // The main window is drawn before the report, which reads its page, and the settings window
  // before the shot.
  input::draw(async, window);
  reported();
  input::draw(async, settings_window);
  co_await pacing::shot(async, "settings, dark: Dark chosen with the arrows", screenshot);

  // 12-16: a family chosen from the typeface field's list.
  focus_in(async, settings_window, [&](ui::App& app) -> std::optional<ui::FocusHandle> {
    if (!app.is_alive(view.entity_id())) return std::nullopt;
    return view.read(app).font_choice.read(app).focus_handle();
  });
  input::key(async, settings_window, "down");
  co_await pacing::tick(async, settings_window, pace);
  input::draw(async, settings_window);
  co_await pacing::shot(async, "settings: the typeface list open", screenshot);
  // The list is open by now, so this "down" and the "enter" after it choose from it.
  input::key(async, settings_window, "down");
  co_await pacing::tick(async, settings_window, pace);
  input::key(async, settings_window, "enter");
  co_await pacing::tick(async, settings_window, pace);
  input::draw(async, window);
  reported();

  // 17-19: the usage-data switch, toggled with space. Tab goes down the window: the "Privacy"
  // link under the usage-data title first, then that row's switch.
  for (int i = 0; i < 2; ++i) {
    input::key(async, settings_window, "tab");
    co_await pacing::tick(async, settings_window, pace);
  }
  // One press of space is two calls, held and then let go, and the tick follows the release.
  input::hold(async, settings_window, true);
  input::hold(async, settings_window, false);
  co_await pacing::tick(async, settings_window, pace);
  input::draw(async, settings_window);
  transcript::print(input::holding(async, [](ui::App& app) {
    const std::optional<fs::path> path = settings::file_path(app);
    const std::optional<std::string> text = file_text(app);
    // An exact text search, with one blank after the colon; without any text it is false.
    const bool holds = text && text->find("\"telemetry\": false") != std::string::npos;
    return telemetry_line(settings::current(app).telemetry, holds,
                          the_runs_own_file(path, platform::host::settings_directory()));
  }));
  co_await pacing::shot(async, "settings: usage data off", screenshot);
  const std::optional<fs::path> file = input::holding(async, settings::file_path);
  if (!file) {
    transcript::print(said("there is no settings file to edit"));
    put_back();
    co_return;
  }

  // 20, 21: a broken save.
  save_by_rename(*file, kBroken);
  const bool broken =
      co_await watched(async, [](ui::App& app) { return settings::problem(app).has_value(); });
  transcript::print(broken ? said("a broken save was seen: " +
                                  input::holding(async, settings::problem).value_or(std::string()))
                           : said("a broken save was not seen in " + transcript::debug(kPatience)));
  input::draw(async, window);
  input::draw(async, settings_window);
  reported();
  co_await pacing::shot(async, "settings: a broken file, in both windows", screenshot);

  // 22: mended.
  save_by_rename(*file, kMended);
  // A cleared problem alone would not show that the new value was taken up. The arrows left the
  // app on Dark, so the test also asks for Light.
  const bool mended = co_await watched(async, [](ui::App& app) {
    return !settings::problem(app) &&
           settings::current(app).appearance == appearance::Preference::Light;
  });
  transcript::print(mended
                        ? said("the mended save was seen, and the app went light")
                        : said("the mended save was not seen in " + transcript::debug(kPatience)));

  // 23, 24: a face the machine does not have.
  input::draw(async, window);
  // Reports the mended state before the next save replaces it.
  reported();
  save_by_rename(*file, kMissingFace);
  // This text parses, so there is no syntax problem to wait for; the sign that it was taken up is
  // the setting holding the family's name.
  const bool missing = co_await watched(async, [](ui::App& app) {
    return settings::current(app).composer_font_family == std::string(kMissingFamily);
  });
  transcript::print(
      said(fmt::format("a face the machine does not have was {}", missing ? "seen" : "not seen")));
  input::draw(async, window);
  input::draw(async, settings_window);
  reported();
  co_await pacing::shot(async, "settings: a chosen face that is not installed", screenshot);

  // 25, 26: closed.
  // Dispatched along the settings window's own elements, up to its root: from where its focus
  // happens to be (a list it opened, or nowhere) the close would reach the application's
  // listeners instead, which act for any window when none is active.
  (void)input::window_update(async, settings_window, [&](ui::Window& w, ui::App& app) {
    if (!app.is_alive(view.entity_id())) return;
    const ui::FocusHandle within = view.read(app).appearance_focus[0];
    (void)w.focus().dispatch_action_on(within, menus::CloseWindow{}, app);
  });
  // The tick goes to the main window, since the settings window may be gone.
  co_await pacing::tick(async, window, pace);
  transcript::print(input::holding(async, [](ui::App& app) {
    return said(fmt::format("closed \xC2\xB7 {} windows \xC2\xB7 Settings open {}",
                            windows_open(app),
                            transcript::debug(settings::showing(app).has_value())));
  }));
  // Comes after the last save, so nothing here overwrites the restored file.
  put_back();
}

}  // namespace quenna_app::tour::the_settings_window
