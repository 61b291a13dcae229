/*
 * Stands in for a desktop with windows that live in memory. Owners call the usual window methods,
 * while the simulate methods play the desktop's part: they update the stored state and then run
 * the callbacks the owner set. Presenting only stores the scene; pixels are made when render or
 * write_png asks for them. The platform hands its current appearance to each window it opens.
 */
#include "ui/headless.hpp"

#include <utility>

namespace ui {

HeadlessWindow::HeadlessWindow(HeadlessPlatform& platform, const WindowOptions& options)
    : bounds_(options.bounds),
      appearance_(platform.appearance()),
      active_(options.focus),
      title_(options.title) {}

void HeadlessWindow::resize(Size content_size) { simulate_resize(content_size, scale_factor_); }

void HeadlessWindow::present(const Scene& scene) {
  scene_ = scene;
  ++presented_;
}

// Unless prompts are held, the base class deals with the prompt. A held one stays, with its
// answer, until it is dismissed or replaced.
void HeadlessWindow::prompt(const PromptOptions& options, PromptAnswer answer) {
  if (!hold_prompts_) {
    PlatformWindow::prompt(options, std::move(answer));
    return;
  }
  // A new prompt ends the one showing, as a sheet would be replaced.
  dismiss_prompt();
  // Stored after the dismissal, which would otherwise clear the new prompt and answer it with
  // none.
  prompt_ = options;
  prompt_answer_ = std::move(answer);
}

bool HeadlessWindow::dismiss_prompt() {
  if (!prompt_) return false;
  prompt_.reset();
  // Both members are emptied before the answer runs, so a nested dismissal finds nothing and the
  // answer cannot run twice.
  PromptAnswer answer = std::exchange(prompt_answer_, nullptr);
  if (answer) answer(std::nullopt);
  return true;
}

void HeadlessWindow::close() {
  if (closed_) return;
  // A refusal leaves the window open, and a later close asks again.
  if (callbacks_.should_close && !callbacks_.should_close()) return;
  // Set before the callback, so a close made from inside it returns at once.
  closed_ = true;
  if (callbacks_.closed) callbacks_.closed();
}

bool HeadlessWindow::simulate_input(const InputEvent& event) {
  return callbacks_.input ? callbacks_.input(event) : false;
}

void HeadlessWindow::simulate_mouse_move(Point position, std::optional<MouseButton> pressed,
                                         Modifiers modifiers) {
  simulate_input(MouseMoveEvent{position, pressed, modifiers});
}

void HeadlessWindow::simulate_click(Point position, int click_count, MouseButton button,
                                    Modifiers modifiers) {
  // The pointer arrives before the button goes down, as with a real mouse. A click_count of 2
  // sends one down and up pair marked 2, not two pairs.
  simulate_input(MouseMoveEvent{position, std::nullopt, modifiers});
  simulate_input(MouseDownEvent{button, position, modifiers, click_count});
  simulate_input(MouseUpEvent{button, position, modifiers, click_count});
}

void HeadlessWindow::simulate_scroll(Point position, Point delta, bool in_lines) {
  ScrollWheelEvent e;
  e.position = position;
  e.delta = delta;
  e.in_lines = in_lines;
  simulate_input(e);
}

// Unlike the appearance and active changes, this notifies even when nothing differs. The new
// values are stored first, so the callback reads them.
void HeadlessWindow::simulate_resize(Size content_size, float scale_factor) {
  bounds_.width = content_size.width;
  bounds_.height = content_size.height;
  scale_factor_ = scale_factor;
  if (callbacks_.resize) callbacks_.resize(content_size, scale_factor);
}

void HeadlessWindow::simulate_appearance(Appearance appearance) {
  if (appearance == appearance_) return;
  appearance_ = appearance;
  if (callbacks_.appearance_changed) callbacks_.appearance_changed();
}

void HeadlessWindow::simulate_active(bool active) {
  if (active == active_) return;
  active_ = active;
  if (callbacks_.active_changed) callbacks_.active_changed(active);
}

bool HeadlessWindow::draw_if_requested() {
  if (!frame_requested_) return false;
  // Cleared before the callback, so a frame requested while drawing stays pending for the next
  // call.
  frame_requested_ = false;
  if (callbacks_.request_frame) callbacks_.request_frame();
  return true;
}

Image HeadlessWindow::render(Hsla background) const {
  // Before the first present, an empty scene gives an image of the background alone at the
  // window's current size.
  if (!scene_) return rasterize(Scene{}, bounds_.size(), scale_factor_, background);
  return rasterize(*scene_, bounds_.size(), scale_factor_, background);
}

std::expected<void, RasterError> HeadlessWindow::write_png(const std::filesystem::path& path,
                                                           Hsla background) const {
  return ui::write_png(render(background), path);
}

HeadlessPlatform::HeadlessPlatform(std::shared_ptr<TextSystem> text_system)
    : text_system_(std::move(text_system)) {}

std::unique_ptr<PlatformWindow> HeadlessPlatform::open_window(const WindowOptions& options) {
  auto window = std::make_unique<HeadlessWindow>(*this, options);
  // The caller owns the window; this plain pointer is good only while the caller keeps it.
  last_window_ = window.get();
  return window;
}

void HeadlessPlatform::set_appearance(Appearance appearance) {
  if (appearance == appearance_) return;
  appearance_ = appearance;
  // Iterates over a copy, so a callback may change the registered list without upsetting the loop.
  auto callbacks = appearance_callbacks_;
  for (auto& callback : callbacks) callback();
}

}  // namespace ui
