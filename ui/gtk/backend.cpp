#include "ui/gtk/backend.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "ui/app.hpp"
#include "ui/gtk/dialogs.hpp"
#include "ui/gtk/window.hpp"
#include "ui/gtk/x11.hpp"

namespace ui::gtk {

// Runs the dispatcher from the main loop. Shared with the wake callback, which any thread may
// call, and with the main loop's sources, which may outlive the platform.
struct GtkPlatform::Pump {
  std::weak_ptr<Dispatcher> dispatcher;
  // The application the dispatcher serves, when one was attached.
  std::weak_ptr<App> app;
  std::atomic<bool> pending{false};
  // UI thread only.
  guint timer = 0;
  // The source that runs the pump again once the application's update has ended.
  guint retry = 0;
  // The source that runs the dispatcher's idle work, below input and painting.
  guint idle = 0;
  bool stopped = false;
};

namespace {

using PumpPtr = std::shared_ptr<GtkPlatform::Pump>;

void delete_pump(gpointer data) { delete static_cast<PumpPtr*>(data); }

void run_pump(const PumpPtr& pump);
bool wait_for_the_update(const PumpPtr& pump);

gboolean on_pump_timer(gpointer data) {
  PumpPtr pump = *static_cast<PumpPtr*>(data);
  pump->timer = 0;
  run_pump(pump);
  return G_SOURCE_REMOVE;
}

gboolean on_pump_idle(gpointer data) {
  PumpPtr pump = *static_cast<PumpPtr*>(data);
  pump->pending = false;
  run_pump(pump);
  return G_SOURCE_REMOVE;
}

gboolean on_pump_idle_work(gpointer data);

// Arms the main loop's sources for what the dispatcher holds after a run: its idle work, and
// a timer for its earliest deadline.
void arm(const PumpPtr& pump, Dispatcher& dispatcher) {
  // The default idle priority lies below input and the frame clock's painting.
  if (pump->idle == 0 && dispatcher.has_idle_work()) {
    pump->idle =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_pump_idle_work, new PumpPtr(pump), delete_pump);
  }
  if (pump->timer != 0) {
    g_source_remove(pump->timer);
    pump->timer = 0;
  }
  auto deadline = dispatcher.next_deadline();
  if (!deadline) return;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - dispatcher.now());
  guint ms = static_cast<guint>(std::max<std::int64_t>(0, wait.count()));
  pump->timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, ms, on_pump_timer, new PumpPtr(pump), delete_pump);
}

gboolean on_pump_idle_work(gpointer data) {
  PumpPtr pump = *static_cast<PumpPtr*>(data);
  pump->idle = 0;
  if (pump->stopped) return G_SOURCE_REMOVE;
  auto dispatcher = pump->dispatcher.lock();
  if (!dispatcher) return G_SOURCE_REMOVE;
  if (wait_for_the_update(pump)) return G_SOURCE_REMOVE;
  // One runnable a dispatch: input and a frame waiting to be painted go between them.
  dispatcher->run_one_idle();
  if (!pump->stopped) arm(pump, *dispatcher);
  return G_SOURCE_REMOVE;
}

gboolean on_pump_retry(gpointer data) {
  PumpPtr pump = *static_cast<PumpPtr*>(data);
  pump->retry = 0;
  run_pump(pump);
  return G_SOURCE_REMOVE;
}

// True while the application is in the middle of an update: the main loop turned inside one
// (a read of the clipboard waits there). Work started now would reach the entities the update
// has lent out, so the pump tries again shortly.
bool wait_for_the_update(const PumpPtr& pump) {
  const std::shared_ptr<App> app = pump->app.lock();
  if (!app || !app->is_updating()) return false;
  if (pump->retry == 0) {
    pump->retry =
        g_timeout_add_full(G_PRIORITY_DEFAULT, 1, on_pump_retry, new PumpPtr(pump), delete_pump);
  }
  return true;
}

void run_pump(const PumpPtr& pump) {
  if (pump->stopped) return;
  auto dispatcher = pump->dispatcher.lock();
  if (!dispatcher) return;
  if (wait_for_the_update(pump)) return;
  dispatcher->run_urgent();
  if (pump->stopped) return;
  arm(pump, *dispatcher);
}

void wake(const PumpPtr& pump) {
  if (pump->pending.exchange(true)) return;
  // g_idle_add is safe from any thread; the source runs on the main loop's thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, on_pump_idle, new PumpPtr(pump), delete_pump);
}

}  // namespace

std::unique_ptr<GtkPlatform> GtkPlatform::create(GtkPlatformOptions options,
                                                 std::shared_ptr<TextSystem> text) {
  if (!gtk_init_check()) return nullptr;
  return std::unique_ptr<GtkPlatform>(new GtkPlatform(std::move(options), std::move(text)));
}

GtkPlatform::GtkPlatform(GtkPlatformOptions options, std::shared_ptr<TextSystem> text)
    : options_(std::move(options)), text_system_(std::move(text)) {
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (options_.unique ? 0 : G_APPLICATION_NON_UNIQUE));
  const char* id = g_application_id_is_valid(options_.application_id.c_str())
                       ? options_.application_id.c_str()
                       : nullptr;
  if (g_get_application_name() == nullptr) g_set_application_name("Quenna");
  // GTK records a file chosen in a save panel as a recent file of this program, by its
  // program name. GApplication only names the program once its run loop starts; a record
  // written before that has no command, and the next panel that lists recent files
  // crashes reading it back. So name the program now, as the run loop would.
  if (g_get_prgname() == nullptr) {
    std::string name = options_.arguments.empty()
                           ? std::string("quenna")
                           : std::filesystem::path(options_.arguments.front()).filename().string();
    g_set_prgname(name.empty() ? "quenna" : name.c_str());
  }
  application_ = gtk_application_new(id, flags);
  // The desktop finds the application's icon by its id.
  if (id != nullptr) gtk_window_set_default_icon_name(id);
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);
  // Registering now lets windows join the application before the run loop starts; without
  // a session bus the application simply runs on its own.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    if (error != nullptr) g_error_free(error);
  }
  preferences_.start([this] { appearance_changed(); });
}

GtkPlatform::~GtkPlatform() {
  if (pump_) {
    pump_->stopped = true;
    if (pump_->timer != 0) g_source_remove(pump_->timer);
    if (pump_->idle != 0) g_source_remove(pump_->idle);
    if (pump_->retry != 0) g_source_remove(pump_->retry);
    if (auto dispatcher = pump_->dispatcher.lock()) dispatcher->set_wake(nullptr);
  }
  menu_bar_.detach();
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

void GtkPlatform::attach(App& app) {
  attach(app.dispatcher());
  pump_->app = app.weak_from_this();
  app.set_quit_handler([this] { quit(); });
}

void GtkPlatform::attach(const std::shared_ptr<Dispatcher>& dispatcher) {
  if (pump_) {
    pump_->stopped = true;
    if (pump_->timer != 0) g_source_remove(pump_->timer);
    if (pump_->idle != 0) g_source_remove(pump_->idle);
    if (pump_->retry != 0) g_source_remove(pump_->retry);
  }
  pump_ = std::make_shared<Pump>();
  pump_->dispatcher = dispatcher;
  PumpPtr pump = pump_;
  dispatcher->set_wake([pump] { wake(pump); });
  wake(pump);
}

std::unique_ptr<PlatformWindow> GtkPlatform::open_window(const WindowOptions& options) {
  return std::make_unique<GtkPlatformWindow>(*this, options);
}

std::optional<ClipboardItem> GtkPlatform::read_from_clipboard() { return clipboard_.read(*this); }

void GtkPlatform::run(std::function<void()> on_launch) {
  on_launch_ = std::move(on_launch);
  // The run loop lasts until `quit`, whether or not a window is open. A second launch only
  // hands its command line over and ends: held, it would wait for ever.
  const bool primary = !g_application_get_is_remote(G_APPLICATION(application_));
  if (primary) g_application_hold(G_APPLICATION(application_));
  std::vector<std::string> arguments = options_.arguments;
  if (arguments.empty()) arguments.push_back("quenna");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(application_), static_cast<int>(arguments.size()), argv.data());
  if (primary) g_application_release(G_APPLICATION(application_));
}

void GtkPlatform::quit() { g_application_quit(G_APPLICATION(application_)); }

int GtkPlatform::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  if (!platform->launched_) {
    platform->launched_ = true;
    if (platform->on_launch_) platform->on_launch_();
    return 0;
  }
  if (!platform->options_.on_command_line) return 0;
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> arguments(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(line);
  platform->options_.on_command_line(std::move(arguments),
                                     cwd == nullptr ? std::filesystem::path() : cwd);
  return 0;
}

std::vector<std::uint64_t> GtkPlatform::window_ids() const {
  std::vector<std::uint64_t> ids;
  for (auto* window : windows_) {
    if (!window->is_closed()) ids.push_back(window->window_id());
  }
  return ids;
}

std::optional<std::uint64_t> GtkPlatform::active_window_id() const {
  for (auto* window : windows_) {
    if (window->is_active()) return window->window_id();
  }
  return std::nullopt;
}

std::vector<std::uint64_t> GtkPlatform::desktop_window_ids() const {
  std::vector<std::uint64_t> ids;
  for (auto* window : windows_) {
    if (window->is_closed()) continue;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->gtk_window()));
    if (auto id = x11_window_id(surface)) ids.push_back(*id);
  }
  return ids;
}

std::optional<Bounds> GtkPlatform::main_display() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GListModel* monitors = gdk_display_get_monitors(display);
  if (monitors == nullptr || g_list_model_get_n_items(monitors) == 0) return std::nullopt;
  // GTK 4 names no primary monitor; the first one listed stands for it.
  auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  g_object_unref(monitor);
  return Bounds{static_cast<float>(area.x), static_cast<float>(area.y),
                static_cast<float>(area.width), static_cast<float>(area.height)};
}

GtkWindow* GtkPlatform::parent_window() const {
  GtkWindow* newest = nullptr;
  for (auto* window : windows_) {
    if (window->is_closed()) continue;
    if (window->is_active()) return window->gtk_window();
    newest = window->gtk_window();
  }
  return newest;
}

void GtkPlatform::remove_window(GtkPlatformWindow* window) { std::erase(windows_, window); }

void GtkPlatform::prompt_for_paths(const PathPromptOptions& options, PathsAnswer answer) {
  show_open_panel(parent_window(), options, std::move(answer));
}

void GtkPlatform::prompt_for_new_path(const std::filesystem::path& directory,
                                      std::string_view suggested_name, NewPathAnswer answer) {
  show_save_panel(parent_window(), directory, suggested_name, std::move(answer));
}

void GtkPlatform::set_menus(std::vector<Menu> menus, const Keymap& keymap) {
  menu_bar_.set(application_, std::move(menus), keymap);
}

std::expected<void, PlatformError> GtkPlatform::open_uri(std::string_view uri) {
  std::string text(uri);
  std::string target = text;
  // A bare path names a local file.
  if (g_uri_peek_scheme(text.c_str()) == nullptr) {
    char* file_uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);
    if (file_uri == nullptr) return std::unexpected(PlatformError::Failed);
    target = file_uri;
    g_free(file_uri);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
    if (error != nullptr) g_error_free(error);
    return std::unexpected(PlatformError::Failed);
  }
  return {};
}

bool GtkPlatform::application_is_updating() const {
  if (!pump_ || pump_->stopped) return false;
  const std::shared_ptr<App> app = pump_->app.lock();
  return app != nullptr && app->is_updating();
}

bool GtkPlatform::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void GtkPlatform::appearance_changed() {
  auto callbacks = appearance_callbacks_;
  for (auto& callback : callbacks) callback();
  auto windows = windows_;
  for (auto* window : windows) window->appearance_changed();
}

}  // namespace ui::gtk
