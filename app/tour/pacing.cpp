/*
 * Waits on executor timers and draws window frames itself, so that a scripted step's result is
 * painted before the next step reads it. Drawing refreshes the frame that the layout check
 * inspects, so each try draws first and reads second. When the tries run out the check only prints
 * and returns false; ending the run is left to its caller, through the stop functions.
 */
#include "app/tour/pacing.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/platform/host.hpp"
#include "app/tour/canvas.hpp"
#include "app/transcript.hpp"
#include "ui/window.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::pacing {

using quenna_canvas::document::frame::Frame;

ui::Task<void> tick(ui::AsyncApp async, ui::WindowHandle window, ui::Duration pace) {
  co_await async.timer(pace);
  input::draw(async, window);
  input::draw(async, window);
}

ui::Task<void> tick_both(ui::AsyncApp async, ui::WindowHandle a, ui::WindowHandle b,
                         ui::Duration pace) {
  co_await async.timer(pace);
  for (int i = 0; i < 2; ++i) {
    input::draw(async, a);
    input::draw(async, b);
  }
}

ui::Task<void> shot(ui::AsyncApp async, std::string label, bool screenshot) {
  if (!screenshot) co_return;
  transcript::print(fmt::format("drive: shots  {} \xE2\x80\x94 capture it now\n", label));
  co_await async.timer(kShotHold);
}

bool has_geometry(const Frame& frame) {
  // Positive floats, and only they, have a positive bit pattern above +0's zero: −0 and the
  // negatives carry the sign bit.
  return frame.painted && std::bit_cast<std::int32_t>(frame.visible.height) > 0 &&
         !frame.page->blocks.empty();
}

ui::Task<bool> laid_out(ui::AsyncApp async, View view, ui::WindowHandle window) {
  // Sixty failed tries wait 60 × 16 ms, 960 ms in all, on top of the time the draws take.
  for (int attempt = 0; attempt < kLayoutFrames; ++attempt) {
    input::draw(async, window);
    const std::optional<Frame> frame = [&]() -> std::optional<Frame> {
      // The frame is cloned so that the borrow ends inside this update and nothing is held across
      // the wait below. An update that cannot run leaves the outer result empty, a page view that
      // has gone the inner one; both count as a failed try.
      auto copied = async.update([&](ui::App& app) -> std::optional<Frame> {
        if (!app.is_alive(view.entity_id())) return std::nullopt;
        return view.read(app).frame.borrow()->clone();
      });
      return copied ? *copied : std::nullopt;
    }();
    if (frame && has_geometry(*frame)) co_return true;
    co_await async.timer(kLayoutWait);
  }
  transcript::print(
      fmt::format("drive: layout the canvas did not lay out in {} frames\n", kLayoutFrames));
  co_return false;
}

void dismiss_any_sheet(ui::App& app) {
  for (const ui::WindowHandle& handle : ui::window_handles(app)) {
    ui::Window* window = ui::find_window(app, handle);
    if (window == nullptr || window->is_closed()) continue;
    if (platform::host::dismiss_sheet(*window)) {
      transcript::print("drive: sheet  a sheet was still up at the quit; dismissed\n");
    }
  }
}

void stop_with(const ui::AsyncApp& async, std::string_view line) {
  transcript::print(line);
  const auto stopped = async.update([](ui::App& app) {
    dismiss_any_sheet(app);
    app.quit();
  });
  // An empty result means the update did not run, so no sheet was ended and no quit was requested.
  if (!stopped) zorl_common::die(canvas::kReleased);
}

void stop(const ui::AsyncApp& async) { stop_with(async, kNoGeometry); }

}  // namespace quenna_app::tour::pacing
