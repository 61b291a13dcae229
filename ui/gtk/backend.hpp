#pragma once

// The desktop backend on GTK 4. It owns the GTK application (one process per user when
// installed: a second launch hands its command line to the running one), runs the UI thread's
// dispatcher from GTK's main loop, and offers windows, the clipboard, panels, prompts, the
// menu bar and the desktop's preferences through the platform seam.
//
// Only ui/gtk includes GTK; the rest of the program sees `Platform`.

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/executor.hpp"
#include "ui/gtk/clipboard.hpp"
#include "ui/gtk/menus.hpp"
#include "ui/gtk/preferences.hpp"
#include "ui/platform.hpp"
#include "ui/text.hpp"

namespace ui {
class App;
}

namespace ui::gtk {

class GtkPlatformWindow;

struct GtkPlatformOptions {
  // The desktop's name of the application (at least two dot-separated words), which also
  // names its icon; none when empty or not a valid id.
  std::string application_id;
  // One process per user: a second launch hands its command line to this one and exits.
  bool unique = false;
  // The process's command line, handed to `on_command_line` of the running process.
  std::vector<std::string> arguments;
  // A later launch's command line (its arguments, program name first, and its working
  // folder), in the running process.
  std::function<void(std::vector<std::string>, std::filesystem::path)> on_command_line;
};

class GtkPlatform final : public Platform {
 public:
  // Starts GTK on the default display; none when no display can be opened.
  static std::unique_ptr<GtkPlatform> create(
      GtkPlatformOptions options = {}, std::shared_ptr<TextSystem> text = shared_text_system());
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  // Runs `app`'s dispatcher from the main loop (woken when work is posted, and at its
  // timers) and ends the main loop when `app` quits.
  void attach(App& app);
  // As `attach`, for a dispatcher alone.
  void attach(const std::shared_ptr<Dispatcher>& dispatcher);

  std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options) override;
  void write_to_clipboard(const ClipboardItem& item) override { clipboard_.write(item); }
  std::optional<ClipboardItem> read_from_clipboard() override;
  Appearance appearance() const override { return preferences_.appearance(); }
  void on_appearance_changed(std::function<void()> callback) override {
    appearance_callbacks_.push_back(std::move(callback));
  }
  bool reduce_motion() const override { return preferences_.reduce_motion(); }
  std::shared_ptr<TextSystem> text_system() override { return text_system_; }

  void run(std::function<void()> on_launch) override;
  void quit() override;
  bool forbid_activation() override {
    activation_forbidden_ = true;
    return true;
  }
  std::vector<std::uint64_t> window_ids() const override;
  std::optional<std::uint64_t> active_window_id() const override;
  std::vector<std::uint64_t> desktop_window_ids() const override;
  std::optional<Bounds> main_display() const override;

  void prompt_for_paths(const PathPromptOptions& options, PathsAnswer answer) override;
  void prompt_for_new_path(const std::filesystem::path& directory, std::string_view suggested_name,
                           NewPathAnswer answer) override;
  void set_menus(std::vector<Menu> menus, const Keymap& keymap) override;
  void on_menu_action(std::function<void(const Action&)> f) override {
    menu_bar_.on_action(std::move(f));
  }
  std::expected<void, PlatformError> open_uri(std::string_view uri) override;

  // --- for the backend's windows and for tests ---

  // True while the attached application is in the middle of an update: the main loop was
  // turned inside one (a read of the clipboard), and what it delivers must wait.
  bool application_is_updating() const;
  // Iterates the main loop until `done` answers true or `timeout` passes; answers `done()`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  GtkApplication* application() const { return application_; }
  GdkDisplay* display() const { return gdk_display_get_default(); }
  bool activation_forbidden() const { return activation_forbidden_; }
  // The window shown over by panels: the active one, else the newest.
  GtkWindow* parent_window() const;
  const std::vector<GtkPlatformWindow*>& windows() const { return windows_; }
  Preferences& preferences() { return preferences_; }
  Clipboard& clipboard() { return clipboard_; }
  MenuBar& menu_bar() { return menu_bar_; }

  void add_window(GtkPlatformWindow* window) { windows_.push_back(window); }
  // What drives the dispatcher from the main loop.
  struct Pump;
  void remove_window(GtkPlatformWindow* window);

 private:
  GtkPlatform(GtkPlatformOptions options, std::shared_ptr<TextSystem> text);
  void appearance_changed();
  static int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);

  GtkPlatformOptions options_;
  std::shared_ptr<TextSystem> text_system_;
  GtkApplication* application_ = nullptr;  // owned
  Clipboard clipboard_;
  Preferences preferences_;
  MenuBar menu_bar_;
  std::vector<std::function<void()>> appearance_callbacks_;
  std::vector<GtkPlatformWindow*> windows_;  // open windows, oldest first
  std::shared_ptr<Pump> pump_;
  std::function<void()> on_launch_;
  bool launched_ = false;
  bool activation_forbidden_ = false;
};

}  // namespace ui::gtk
