/*
 * Carries one settings choice from memory to disk. The setters at the end of the file all go
 * through `write`, which edits a copy of the settings in force, puts it in the `Store` global and
 * applies it, and only then has `saved` read, edit and replace the file. The store is therefore
 * updated twice: first with the new settings, then with the outcome of the file work. A failure in
 * the file work comes back to `write` as a finished sentence, ready to be stored as the problem.
 */
#include "app/settings/choose.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/atomic_file.hpp"

namespace quenna_app::settings {
namespace {

namespace fs = std::filesystem;

// The whole new text, or the parser's sentence.
std::expected<std::string, std::string> rewritten(std::string_view text, std::string_view key,
                                                  const std::variant<bool, std::string>& value) {
  // The type held by the variant decides the JSON form: a bool becomes a bare true or false, a
  // string becomes a quoted literal.
  if (const bool* on = std::get_if<bool>(&value)) return file::set(text, key, *on);
  return file::set(text, key, std::string_view(std::get<std::string>(value)));
}

std::optional<std::string> write_file(const fs::path& path, std::string_view text) {
  // One error code serves both steps, so a directory that cannot be created skips the write and
  // ends in the same sentence. A directory that already exists is no error.
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  if (!error) {
    auto written = quenna::write_atomically(path, text);
    if (!written) error = written.error();
  }
  if (!error) return std::nullopt;
  return fmt::format("{} could not be written: {}", kFileName, error.message());
}

// The file's new text with `key` set to `value`, or the sentence that says why it could not
// be written.
std::expected<std::string, std::string> saved(const fs::path& path, std::string_view key,
                                              const std::variant<bool, std::string>& value) {
  std::string text;
  ReadResult read = read_file(path);
  switch (read.kind) {
    case ReadResult::Kind::Text:
      text = std::move(read.text);
      break;
    // A missing file is not a failure: `text` stays empty, which `file::set` accepts, so the first
    // choice creates the file.
    case ReadResult::Kind::Missing:
      break;
    case ReadResult::Kind::TooLarge:
      // Too long to be parsed, as a reload says too.
      return std::unexpected(has_an_error(read.text));
    case ReadResult::Kind::Failed:
      return std::unexpected(could_not_be_read(read.text));
  }
  auto next = rewritten(text, key, value);
  // This returns before `write_file`, so a file with a fault in it stays on disk exactly as the
  // user left it.
  if (!next) return std::unexpected(has_an_error(next.error()));
  if (auto failed = write_file(path, *next)) return std::unexpected(std::move(*failed));
  // The text is handed back only once it has been written, because `write` records it as the
  // file's content.
  return next;
}

}  // namespace

void write(ui::App& app, const std::function<void(Settings&)>& change, std::string_view key,
           const std::variant<bool, std::string>& value) {
  // `change` works on a copy, so the store still holds the old settings when `previous` is taken
  // from it below.
  Settings wanted = current(app);
  change(wanted);
  // The global has to exist before it is read and updated below.
  if (!app.has_global<Store>()) app.set_global(Store{});
  Settings previous = app.global<Store>().settings;
  app.update_global<Store>([&](Store& store, ui::App&) { store.settings = std::move(wanted); });
  apply(app, previous, false);

  // The change is told once, with whatever problem the write left.
  if (const std::optional<fs::path> path = file_path(app)) {
    auto next = saved(*path, key, value);
    app.update_global<Store>([&](Store& store, ui::App&) {
      if (!next) {
        // `last_text` is left alone here, since the new text did not reach the file.
        store.problem = std::move(next.error());
        return;
      }
      // The watcher compares with this text, so our own write is nothing new to it.
      store.last_text = std::move(*next);
      store.problem.reset();
    });
  }
  changed(app);
}

void choose_telemetry(ui::App& app, bool on) {
  write(
      app, [on](Settings& s) { s.telemetry = on; }, "telemetry", on);
}

void choose_show_welcome(ui::App& app, bool on) {
  write(
      app, [on](Settings& s) { s.show_welcome = on; }, "show_welcome", on);
}

void choose_show_context_bar(ui::App& app, bool on) {
  write(
      app, [on](Settings& s) { s.show_context_bar = on; }, "show_context_bar", on);
}

std::string_view appearance_text(appearance::Preference preference) {
  switch (preference) {
    case appearance::Preference::Light:
      return "light";
    case appearance::Preference::Dark:
      return "dark";
    // System leaves the switch and shares the final return, so the function yields a text on every
    // path.
    case appearance::Preference::System:
      break;
  }
  return "system";
}

// The text is built into a std::string because the variant does not convert from a string_view by
// itself.
void choose_appearance(ui::App& app, appearance::Preference preference) {
  write(
      app, [preference](Settings& s) { s.appearance = preference; }, "appearance",
      std::string(appearance_text(preference)));
}

void choose_composer_font_family(ui::App& app, std::string family) {
  // The copy for the file has to come first: the lambda holds `family` by reference and moves it
  // into the settings, leaving nothing reliable to write afterwards. That move is sound because
  // `write` calls `change` just once.
  std::string value = family;
  write(
      app, [&family](Settings& s) { s.composer_font_family = std::move(family); },
      "composer_font_family", std::move(value));
}

}  // namespace quenna_app::settings
