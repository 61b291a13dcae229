#pragma once

// The context bar drawn over the page: each piece as a button, label, rule or menu, a clicked
// command sent to the page as its key would be, and short fades as the bar arrives and leaves.
// The shell builds a fresh `ContextBar` for every frame; what the bar showed and since when is
// kept between frames in a `Memory` under the element id "context-bar".
//
// Runs on the UI thread. Moments are the toolkit's monotonic clock (the test clock in tests),
// read once per frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/context_bar.hpp"
#include "ui/element.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"

namespace quenna_app::context_bar {

// How long a departing bar stays before it is gone: 300 ms, or 200 ms with reduced motion.
ui::Duration linger(bool reduced_motion);
// The bar holds, fully visible with its buttons disabled, this long after being asked to go.
inline constexpr ui::Duration kHold = std::chrono::milliseconds(200);
// The fade-in after an appearance starts, and the width slide.
inline constexpr ui::Duration kEnter = std::chrono::milliseconds(100);
// How far below its place an entering bar starts, in pixels.
inline constexpr float kRise = 4;

// The bar's presence in one frame.
enum class Phase : std::uint8_t {
  Entering = 0,  // fading in; buttons live
  Shown = 1,     // buttons live
  Holding = 2,   // asked to go, still fully visible; buttons disabled
  Leaving = 3,   // fading out; buttons disabled
  Gone = 4,      // nothing is drawn
};

// What the bar remembers between frames.
struct Memory {
  std::optional<Pieces> shown;               // on screen; kept while the bar leaves
  ui::Instant shown_at{};                    // when the current appearance began
  std::optional<ui::Instant> leaving_since;  // when the bar was first asked to go
  std::uint64_t generation = 0;              // appearances so far
};

// The outcome of one frame's update: the phase with its value (the opacity, 0 to 1), the
// pieces on screen and the appearance they belong to.
struct Presence {
  Phase phase = Phase::Gone;
  float value = 0;
  std::optional<Pieces> shown;
  std::uint64_t generation = 0;
};

// Updates `memory` with the frame's `pieces` at `now`.
Presence update(Memory& memory, const std::optional<Pieces>& pieces, ui::Instant now,
                bool reduced_motion);

// Whether the bar is on screen, as far as the page's room under it goes: from the frame it
// first shows until it has lingered (`linger`) after the first frame that asked it to go, as
// `update` keeps it.
struct OnScreen {
  bool shown = false;                        // it showed, and has not gone since
  std::optional<ui::Instant> leaving_since;  // the first frame that asked it to go
};

// The room the page keeps below its last line and under a revealed caret for the bar, in
// pixels: `inset` while the bar is on screen at `now` (`shows`: this frame has pieces; else
// while it lingers), 0 once it is gone. A bar holding and fading out after a cut still covers
// the foot of the column, so the last line stays clear of it until it has gone.
float page_room(OnScreen& on_screen, bool shows, ui::Instant now, bool reduced_motion, float inset);

// A tooltip's text and, when given, the keys that do the same.
struct Tip {
  std::string text;
  std::optional<ui::Keystroke> keystroke;
  friend bool operator==(const Tip&, const Tip&) = default;
};

// The tooltip of a command button: its label with the key bound to its action where `focus`
// would hold the keyboard when the button is clickable; its label alone when not, but "A take
// can’t cross the edge of another fork" for a disabled Add Take.
Tip command_tip(const Piece::Command& command, bool clickable, const ui::FocusHandle& focus,
                ui::Window& window, ui::App& app);

// `element` in a div "{base}-tip" showing `tip` on hover.
ui::AnyElement tipped(const std::string& base, Tip tip, ui::AnyElement element);

// Called when the Hide piece is clicked.
using HideCallback = std::function<void(ui::Window&, ui::App&)>;

// One piece of a bar that is `live` (entering or shown). Commands are dispatched to the
// element that carries `focus`.
ui::AnyElement draw_piece(const Piece& piece, bool live, const ui::FocusHandle& focus,
                          const HideCallback& on_hide, ui::Window& window, ui::App& app);

// The bar of one frame.
class ContextBar : public ui::kit::Component {
 public:
  std::optional<Pieces> pieces;  // what this frame should show; none: the bar goes
  ui::FocusHandle focus = ui::FocusHandle::create();  // the page's: commands go to its element
  HideCallback on_hide;                               // what Hide does; nothing unless set
  std::optional<ui::Hsla> shadow;
  ui::Hsla background;
  ui::Hsla edge;  // the 1 px line around the bar

 protected:
  ui::AnyElement render(ui::Window& window, ui::App& app) override;
};

}  // namespace quenna_app::context_bar
