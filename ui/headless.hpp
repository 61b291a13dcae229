#pragma once

// The headless backend: windows that paint into memory. Tests drive them with simulated input
// and read what a frame painted (its scene, or its pixels as an image or a PNG file); the
// scripted run takes its screenshots through it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/platform.hpp"
#include "ui/raster.hpp"
#include "ui/text.hpp"

namespace ui {

class HeadlessPlatform;

// A window that keeps the last frame it was given.
class HeadlessWindow final : public PlatformWindow {
 public:
  HeadlessWindow(HeadlessPlatform& platform, const WindowOptions& options);

  Bounds bounds() const override { return bounds_; }
  Size content_size() const override { return bounds_.size(); }
  float scale_factor() const override { return scale_factor_; }
  Appearance appearance() const override { return appearance_; }
  bool is_active() const override { return active_; }
  void set_title(std::string_view title) override { title_ = title; }
  void set_cursor_style(CursorStyle style) override { cursor_ = style; }
  void resize(Size content_size) override;
  void request_frame() override { frame_requested_ = true; }
  void present(const Scene& scene) override;
  void close() override;
  void start_window_move() override { ++window_moves_; }
  void title_bar_double_click() override { ++title_bar_double_clicks_; }
  // Counted only: which window is active stays the test's to say (`simulate_active`).
  void activate() override { ++activations_; }
  void set_callbacks(PlatformWindowCallbacks callbacks) override {
    callbacks_ = std::move(callbacks);
  }
  // By default a prompt is answered with none at once, as a backend without prompts does;
  // `hold_prompts` keeps each one showing, as a sheet, until it is dismissed.
  void prompt(const PromptOptions& options, PromptAnswer answer) override;
  bool dismiss_prompt() override;
  void hold_prompts(bool hold) { hold_prompts_ = hold; }
  // The prompt showing over the window, while prompts are held.
  const std::optional<PromptOptions>& prompt_shown() const { return prompt_; }

  // --- simulation ---

  // Delivers an input event as the desktop would; true when something handled it.
  bool simulate_input(const InputEvent& event);
  void simulate_mouse_move(Point position, std::optional<MouseButton> pressed = std::nullopt,
                           Modifiers modifiers = {});
  // A press and release at `position`; `click_count` 2 is the second press of a double click.
  void simulate_click(Point position, int click_count = 1, MouseButton button = MouseButton::Left,
                      Modifiers modifiers = {});
  void simulate_scroll(Point position, Point delta, bool in_lines = false);
  // A new content size and scale, as when the user resizes the window.
  void simulate_resize(Size content_size, float scale_factor);
  void simulate_appearance(Appearance appearance);
  void simulate_active(bool active);
  // Draws a frame when one was asked for since the last (as the desktop's frame clock would).
  bool draw_if_requested();

  // --- what was painted ---

  const std::optional<Scene>& last_scene() const { return scene_; }
  std::uint64_t presented_frames() const { return presented_; }
  // The last frame's pixels on `background`.
  Image render(Hsla background = Hsla::white()) const;
  // The last frame as a PNG file.
  std::expected<void, RasterError> write_png(const std::filesystem::path& path,
                                             Hsla background = Hsla::white()) const;
  const std::string& title() const { return title_; }
  CursorStyle cursor_style() const { return cursor_; }
  bool frame_requested() const { return frame_requested_; }
  bool closed() const { return closed_; }
  // How often the window was asked to start a move, and to act on a title-bar double click.
  int window_moves() const { return window_moves_; }
  int title_bar_double_clicks() const { return title_bar_double_clicks_; }
  // How often the window was asked to come to the front.
  int activations() const { return activations_; }

 private:
  Bounds bounds_;
  float scale_factor_ = 1;
  Appearance appearance_;
  bool active_ = true;
  std::string title_;
  CursorStyle cursor_ = CursorStyle::Arrow;
  bool frame_requested_ = false;
  bool closed_ = false;
  int window_moves_ = 0;
  int title_bar_double_clicks_ = 0;
  int activations_ = 0;
  std::optional<Scene> scene_;
  std::uint64_t presented_ = 0;
  PlatformWindowCallbacks callbacks_;
  bool hold_prompts_ = false;
  std::optional<PromptOptions> prompt_;
  PromptAnswer prompt_answer_;
};

// The headless backend: an in-memory clipboard and settable preferences.
class HeadlessPlatform final : public Platform {
 public:
  explicit HeadlessPlatform(std::shared_ptr<TextSystem> text_system = shared_text_system());

  std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options) override;
  void write_to_clipboard(const ClipboardItem& item) override { clipboard_ = item; }
  std::optional<ClipboardItem> read_from_clipboard() override { return clipboard_; }
  Appearance appearance() const override { return appearance_; }
  void on_appearance_changed(std::function<void()> callback) override {
    appearance_callbacks_.push_back(std::move(callback));
  }
  bool reduce_motion() const override { return reduce_motion_; }
  std::shared_ptr<TextSystem> text_system() override { return text_system_; }
  std::optional<Bounds> main_display() const override { return main_display_; }
  void set_menus(std::vector<Menu> menus, const Keymap&) override { menus_ = std::move(menus); }

  // The menus last handed to the platform's menu bar (none before the first).
  const std::vector<Menu>& menus() const { return menus_; }

  // Changes the desktop's appearance (new windows follow it) and tells the listeners.
  void set_appearance(Appearance appearance);
  void set_reduce_motion(bool reduce) { reduce_motion_ = reduce; }
  // Gives the simulated desktop a main display (none by default).
  void set_main_display(std::optional<Bounds> bounds) { main_display_ = bounds; }
  // The window opened last, for tests (none before the first).
  HeadlessWindow* last_window() const { return last_window_; }

 private:
  std::shared_ptr<TextSystem> text_system_;
  std::optional<ClipboardItem> clipboard_;
  Appearance appearance_ = Appearance::Light;
  bool reduce_motion_ = false;
  std::optional<Bounds> main_display_;
  std::vector<std::function<void()>> appearance_callbacks_;
  HeadlessWindow* last_window_ = nullptr;
  std::vector<Menu> menus_;
};

}  // namespace ui
