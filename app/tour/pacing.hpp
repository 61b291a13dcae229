#pragma once

// The scripted run's pacing: slow enough for the window to show each step, and in screenshot
// mode for a person to capture it; aware of when the page has been laid out, since most probes
// read geometry that only a paint makes; and the orderly stop when it never is.
//
// The waits are timers of the application's foreground executor, never sleeps: the run loop
// goes on handling the window's own events while the drive task waits. A draw is one frame of
// the window drawn inside a window update (`input::draw`); a window that has gone draws
// nothing and says nothing.
//
// Runs on the UI thread inside the drive task; the asynchronous steps hold no borrow of the
// application across their waits.

#include <string_view>

#include "app/tour/input.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::pacing {

using View = input::View;

// How long `laid_out` tries, and how long it waits after each try that fails.
inline constexpr int kLayoutFrames = 60;
inline constexpr ui::Duration kLayoutWait = std::chrono::milliseconds(16);
// How long a shot holds the window still.
inline constexpr ui::Duration kShotHold = std::chrono::seconds(10);

// The stop line of a page that never laid out.
inline constexpr std::string_view kNoGeometry =
    "drive: stopped the window never laid the canvas out, so there is no geometry\n";

// Waits `pace`, then draws the window twice.
ui::Task<void> tick(ui::AsyncApp async, ui::WindowHandle window, ui::Duration pace);
// Waits `pace` once, then twice draws `a` and then `b`.
ui::Task<void> tick_both(ui::AsyncApp async, ui::WindowHandle a, ui::WindowHandle b,
                         ui::Duration pace);
// In screenshot mode: "drive: shots  {label} — capture it now", then 10 s with nothing drawn.
// Otherwise nothing at all, at once.
ui::Task<void> shot(ui::AsyncApp async, std::string label, bool screenshot);

// Whether the page frame holds geometry: a viewport taller than +0 (in the total order of
// floats, so −0 is not) and at least one placed block.
bool has_geometry(const quenna_canvas::document::frame::Frame& frame);
// Up to 60 times: draws the window and reads the page's last frame, true at once when it holds
// geometry, else a 16 ms wait (the 60th try's too). Then "drive: layout the canvas did not lay
// out in 60 frames" and false. A page view that has gone reads as never laid out.
ui::Task<bool> laid_out(ui::AsyncApp async, View view, ui::WindowHandle window);

// Ends the sheet over each window of the application, in order, printing "drive: sheet  a
// sheet was still up at the quit; dismissed" for each one ended; a window that cannot be
// updated is passed over.
void dismiss_any_sheet(ui::App& app);
// Prints `line`, dismisses any sheet and quits the application. The run stops when the
// application has already been released.
void stop_with(const ui::AsyncApp& async, std::string_view line);
// The layout stop: `stop_with(kNoGeometry)`.
void stop(const ui::AsyncApp& async);

}  // namespace quenna_app::tour::pacing
