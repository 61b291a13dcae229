/*
 * Names, writes, copies, opens and removes the files a run works on. Paths are built from the
 * `Place` global, which holds the run's folder and process id, so without it the writers report an
 * error and touch nothing. A fixture is serialized, written, opened through the shell and then
 * checked, since the shell may have kept its old document; an example is read whole, written as a
 * copy and opened. The coroutines borrow the application in short separate steps and keep owned
 * paths and handles across their waits.
 */
#include "app/tour/files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "core/atomic_file.hpp"
#include "core/file.hpp"
#include "ui/window.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::files {
namespace {

namespace fs = std::filesystem;

std::expected<std::string, std::error_code> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream carries no error code of its own, so `errno` is used, with ENOENT in its place when
  // it is 0; a code of 0 would read as success.
  if (!in) return std::unexpected(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return bytes;
}

}  // namespace

std::expected<void, std::error_code> make_folder(const fs::path& folder) {
  // A name that already exists is accepted here and then tested, since it may belong to a plain
  // file. An existing folder keeps the mode it has.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
    if (fs::is_directory(folder)) return {};
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  // Still the value `mkdir` left, as no other call comes between on this path.
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

std::optional<fs::path> temporary(ui::App& app, std::string_view name) {
  const Place* place = app.try_global<Place>();
  // An empty folder counts as none; joined with a name it would give a path relative to the
  // working directory.
  if (place == nullptr || place->folder.empty()) return std::nullopt;
  // `name` has to be relative: joining an absolute path with `/` drops the folder in front of it.
  return place->folder / fs::path(std::string(name));
}

std::int64_t pid(ui::App& app) {
  const Place* place = app.try_global<Place>();
  return place ? place->pid : 0;
}

std::expected<fs::path, std::string> write_fixture(ui::App& app, std::string_view name,
                                                   quenna::document::Document document) {
  // The name "drag" with process id 4321 gives "quenna-drag-4321.quenna.json".
  const std::optional<fs::path> path =
      temporary(app, fmt::format("quenna-{}-{}.quenna.json", name, pid(app)));
  if (!path) return std::unexpected(std::string(kNoFolder));
  quenna::file::QuennaFile file;
  file.document = std::move(document);
  // Serialized in full before the disk is touched, so a document that cannot be written out leaves
  // an earlier file as it was.
  auto text = quenna::file::write(file);
  if (!text) return std::unexpected(text.error().message());
  if (auto written = quenna::write_atomically(*path, *text); !written) {
    return std::unexpected(written.error().message());
  }
  return *path;
}

void open_in_window(const ui::AsyncApp& async, const ui::Entity<quenna_app::shell::Shell>& shell,
                    const ui::WindowHandle& handle, const fs::path& path) {
  // Two outcomes are kept apart: a quit application or closed window returns early and still
  // counts as done, while an update that could not run at all ends the process below.
  const auto done = async.update([&](ui::App& app) {
    if (app.has_quit()) return;
    // Looked up from the handle inside the update, so the window pointer is not kept beyond it.
    ui::Window* window = ui::find_window(app, handle);
    if (window == nullptr || window->is_closed()) return;
    shell.update(app, [&](quenna_app::shell::Shell& s, ui::Context<quenna_app::shell::Shell>& cx) {
      s.open_path(path, *window, cx);
    });
  });
  if (!done) zorl_common::die(canvas::kReleased);
}

std::optional<fs::path> copies(ui::App& app) {
  return temporary(app, fmt::format("quenna-drive-{}-examples", pid(app)));
}

// The arguments are taken by value because the coroutine uses them after its waits, when a
// caller's temporaries may be gone.
ui::Task<std::optional<std::pair<fs::path, View>>> open_fixture(
    ui::AsyncApp async, std::string name, quenna::document::Document document,
    ui::Entity<quenna_app::shell::Shell> shell, ui::WindowHandle window, ui::Duration pace) {
  auto written = input::holding(
      async, [&](ui::App& app) { return write_fixture(app, name, std::move(document)); });
  if (!written) {
    transcript::print(fmt::format("drive: {} could not be written: {}\n", name, written.error()));
    co_return std::nullopt;
  }
  const std::optional<fs::path> path = *written;

  open_in_window(async, shell, window, *path);
  co_await pacing::tick(async, window, pace);
  // The shell reports a file it could not read itself and keeps its document: the page would
  // then be the old one, not the fixture's.
  const std::optional<std::string> refused = input::holding(async, [&](ui::App& app) {
    const quenna_app::shell::Shell& s = shell.read(app);
    if (s.document.path == *path) return std::optional<std::string>();
    return std::optional<std::string>(s.message.value_or(""));
  });
  std::error_code ignored;
  if (refused) {
    transcript::print(fmt::format("drive: {} could not be opened: {}\n", name, *refused));
    fs::remove(*path, ignored);
    co_return std::nullopt;
  }
  // Fetched after the refusal check, so the view belongs to a window known to hold the fixture.
  View view = input::canvas_of(shell, async);
  const bool laid = co_await pacing::laid_out(async, view, window);
  if (!laid) {
    transcript::print(fmt::format("drive: {} the canvas has not been drawn\n", name));
    fs::remove(*path, ignored);
    co_return std::nullopt;
  }
  co_return std::make_pair(*path, std::move(view));
}

ui::Task<void> open_a_quenna(ui::AsyncApp async, ui::Entity<quenna_app::shell::Shell> shell,
                             ui::WindowHandle window, ui::Duration pace, fs::path source) {
  const std::optional<fs::path> folder =
      input::holding(async, [](ui::App& app) { return copies(app); });
  // Set in the last branch alone, so it also tells whether the steps before it succeeded. The
  // chain stops at the first failure, and `bytes` stays in scope for the branches after the one
  // that declares it.
  std::optional<fs::path> target;
  std::string error;
  if (!folder) {
    error = std::string(kNoFolder);
  } else if (auto made = make_folder(*folder); !made) {
    error = made.error().message();
  } else if (auto bytes = read_whole(source); !bytes) {
    error = bytes.error().message();
  } else if (auto written = quenna::write_atomically(*folder / source.filename(), *bytes);
             !written) {
    error = written.error().message();
  } else {
    // With a source of "examples/one.json" the copy is "one.json" in the copies folder.
    target = *folder / source.filename();
  }
  if (!target) {
    transcript::print(fmt::format("drive: {} could not be copied: {}\n", source.string(), error));
    co_return;
  }
  open_in_window(async, shell, window, *target);
  co_await pacing::tick(async, window, pace);
}

void remove_the_folder(ui::App& app) {
  const Place* place = app.try_global<Place>();
  if (place == nullptr || place->folder.empty()) return;
  std::error_code ignored;
  // Takes every path made by `temporary` with it, so it belongs after the last use of the run's
  // files.
  fs::remove_all(place->folder, ignored);
}

}  // namespace quenna_app::tour::files
