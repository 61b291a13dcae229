/*
 * Keeps the `Store` global in step with the settings file and pushes its values out to the
 * appearance and the typeface. `create` installs the store, applies defaults and starts the
 * watcher, whose callback is `reload`. A reload reads and parses the file, replaces the store's
 * contents, calls `apply` with the earlier settings to find what differs, and ends in `changed`,
 * which redraws and announces. Faults go through `report` instead, which leaves the settings
 * alone.
 */
#include "app/settings.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/appearance.hpp"
#include "app/settings/watch.hpp"
#include "app/small_file.hpp"
#include "app/transcript.hpp"
#include "app/typeface.hpp"
#include "core/atomic_file.hpp"
#include "ui/kit/theme.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::settings {
namespace {

namespace fs = std::filesystem;

Hooks* hooks(ui::App& app) { return app.try_global<Hooks>(); }

// Creates the store on demand, so a problem can be recorded before `create` has run.
Store& store(ui::App& app) {
  if (!app.has_global<Store>()) app.set_global(Store{});
  return app.global<Store>();
}

// An unset switch counts as on.
std::string_view switch_text(const std::optional<bool>& value) {
  return value.value_or(true) ? "true" : "false";
}

}  // namespace

ReadResult read_file(const fs::path& path) {
  small_file::Contents read = small_file::read(path);
  switch (read.kind) {
    case small_file::Contents::Kind::Text:
      break;
    case small_file::Contents::Kind::Missing:
      return {ReadResult::Kind::Missing, {}};
    case small_file::Contents::Kind::NotRegular:
      return {ReadResult::Kind::Failed, "it is not a regular file"};
    case small_file::Contents::Kind::TooLarge:
      return {ReadResult::Kind::TooLarge,
              fmt::format("the file is larger than {}", small_file::kMaxSizeText)};
    case small_file::Contents::Kind::Failed:
      // A folder at the path reads as an error, not as text.
      return {ReadResult::Kind::Failed, std::strerror(read.error.value())};
  }
  // Checked here because `small_file` hands back raw bytes, while the parser and the problem
  // sentences are to deal in text.
  if (!zorl_common::utf::is_valid_utf8(read.bytes)) {
    return {ReadResult::Kind::Failed, "the file is not UTF-8 text"};
  }
  return {ReadResult::Kind::Text, std::move(read.bytes)};
}

void create(ui::App& app, std::optional<fs::path> path, bool announce) {
  Store made;
  made.path = std::move(path);
  made.announce = announce;
  std::optional<fs::path> folder;
  // A bare file name has no parent path, so such a store is loaded once but not watched.
  if (made.path && !made.path->parent_path().empty()) folder = made.path->parent_path();
  app.set_global(std::move(made));
  // Forced because there is no earlier state to compare with. If the file is missing, the `reload`
  // below returns without applying anything, and this call alone puts the default appearance and
  // typeface in place.
  apply(app, Settings{}, true);
  reload(app);
  if (folder) watch::start(app, *folder, [](ui::App& a) { reload(a); });
}

Settings current(ui::App& app) {
  const Store* held = app.try_global<Store>();
  return held ? held->settings : Settings{};
}

std::optional<std::string> problem(ui::App& app) {
  const Store* held = app.try_global<Store>();
  return held ? held->problem : std::nullopt;
}

std::optional<fs::path> file_path(ui::App& app) {
  const Store* held = app.try_global<Store>();
  return held ? held->path : std::nullopt;
}

std::string has_an_error(std::string_view detail) {
  return fmt::format("{} has an error ({}). Quenna is using your last settings.", kFileName,
                     detail);
}

std::string could_not_be_read(std::string_view detail) {
  return fmt::format("{} could not be read: {}", kFileName, detail);
}

void report(ui::App& app, std::optional<std::string> sentence) {
  // Called only to make sure the store exists; the reference is not needed.
  store(app);
  // A file that stays faulty in the same way would otherwise redraw the windows and print a line
  // on each reload.
  if (app.global<Store>().problem == sentence) return;
  app.update_global<Store>([&](Store& held, ui::App&) { held.problem = std::move(sentence); });
  changed(app);
}

std::string transcript_line(const Store& held) {
  const Settings& s = held.settings;
  return fmt::format(
      "settings: in force appearance {} · composer face {} · telemetry {} · welcome {} · "
      "context bar {} · problem {}",
      appearance::debug_name(s.appearance.value_or(appearance::Preference::System)),
      transcript::debug(s.composer_font_family), switch_text(s.telemetry),
      switch_text(s.show_welcome), switch_text(s.show_context_bar),
      transcript::debug(held.problem));
}

void changed(ui::App& app) {
  Hooks* h = hooks(app);
  if (h && h->redraw_windows) h->redraw_windows(app);
  const Store* held = app.try_global<Store>();
  if (!held || !held->announce) return;
  std::string line = transcript_line(*held) + "\n";
  if (h && h->print) {
    h->print(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

// Reads the new values from the store, so the store must be updated before this is called, and
// `previous` copied before that.
void apply(ui::App& app, const Settings& previous, bool force) {
  const Settings now = current(app);
  const auto look = now.appearance.value_or(appearance::Preference::System);
  // Compares what the settings mean, not how they are written: going from unset to an explicit
  // System changes nothing.
  if (force || look != previous.appearance.value_or(appearance::Preference::System)) {
    appearance::store_preference(app, look);
    // The desktop's appearance comes from the platform the kit was started on.
    ui::Platform* platform = ui::kit::platform(app);
    // With no platform to ask, System resolves to the light look.
    ui::Appearance system = platform ? platform->appearance() : ui::Appearance::Light;
    appearance::settle(app, appearance::decide(look, system));
  }
  if (!force && now.composer_font_family == previous.composer_font_family) return;
  typeface::quenna::settle(app, now.composer_font_family, *ui::shared_text_system());
}

void reload(ui::App& app) {
  const Store* held = app.try_global<Store>();
  if (!held || !held->path) return;
  ReadResult read = read_file(*held->path);
  switch (read.kind) {
    case ReadResult::Kind::Text: {
      // Identical text is skipped only while no problem is held. Suppose text A loads, then a
      // faulty B is saved: `last_text` remains A. When A is restored it equals `last_text`, yet it
      // has to pass through here so that the problem is cleared.
      if (!held->problem && held->last_text == read.text) return;
      auto parsed = file::parse(read.text);
      if (!parsed) {
        report(app, has_an_error(parsed.error()));
        return;
      }
      // Copied before the update, which overwrites the settings that `held` points to.
      Settings previous = held->settings;
      app.update_global<Store>([&](Store& s, ui::App&) {
        s.settings = std::move(*parsed);
        s.last_text = std::move(read.text);
        s.problem.reset();
      });
      apply(app, previous, false);
      changed(app);
      return;
    }
    case ReadResult::Kind::Missing: {
      // Nothing was loaded and no fault is showing, so the store already matches a missing file.
      if (!held->problem && !held->last_text) return;
      Settings previous = held->settings;
      app.update_global<Store>([&](Store& s, ui::App&) {
        // Deleting the file returns to the defaults, unlike a faulty file, which leaves the last
        // good settings in force.
        s.settings = Settings{};
        s.last_text.reset();
        s.problem.reset();
      });
      apply(app, previous, false);
      changed(app);
      return;
    }
    case ReadResult::Kind::TooLarge:
      report(app, has_an_error(read.text));
      return;
    case ReadResult::Kind::Failed:
      report(app, could_not_be_read(read.text));
      return;
  }
}

void open_settings_file(ui::App& app) {
  std::optional<fs::path> path = file_path(app);
  if (!path) return;
  struct stat st {};
  // Anything already at the path is left as it is, so the template never replaces a user's file. A
  // failed stat of whatever kind leads to an attempt to create it, and a real obstacle then shows
  // up as an error from the steps below.
  if (::stat(path->c_str(), &st) != 0) {
    std::error_code error;
    // Gives no error when the folder already exists.
    if (path->has_parent_path()) fs::create_directories(path->parent_path(), error);
    if (!error) {
      auto written = quenna::write_atomically(*path, file::kTemplate);
      if (!written) error = written.error();
    }
    if (error) {
      // The file is neither opened nor counted after a failure; the windows show the reason
      // instead.
      report(app, fmt::format("{} could not be made: {}", kFileName, error.message()));
      return;
    }
  }
  Hooks* h = hooks(app);
  if (h && h->open_path) h->open_path(app, *path);
  // True only for an explicit false. An unset value is not equal to false, so usage is counted by
  // default.
  if (current(app).telemetry == false) return;
  if (h && h->count_usage) h->count_usage(app, "settings.file_opened");
}

}  // namespace quenna_app::settings
