#pragma once

// Value transitions: a value that moves from where it is shown to a new target over a
// duration, eased by a curve, timed by the application's clock (the test clock in tests).
// The first target a transition is given is shown at once; a later, different target starts a
// new run from the value shown at that moment. With reduced motion a new target is taken at
// once.
//
// `animate` keeps a transition under a key in the element state of the element being drawn
// and asks the window for another frame while it runs.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "ui/executor.hpp"
#include "ui/geometry.hpp"

namespace ui {
class App;
class Window;
}  // namespace ui

namespace ui::kit {

// Maps progress in time (0..1) to progress of the value.
using Easing = std::function<float(float)>;

// The cubic Bézier curve from (0, 0) to (1, 1) with control points (x1, y1) and (x2, y2), as
// in CSS timing functions: y for a given x, the input clamped to 0..1.
Easing cubic_bezier(float x1, float y1, float x2, float y2);
float linear(float t);
// 1 − (1 − t)³.
float ease_out_cubic(float t);
// The standard curves: ease-in (0.42, 0, 1, 1), ease-out (0, 0, 0.58, 1), ease-in-out.
Easing ease_in();
Easing ease_out();
Easing ease_in_out();

// Linear blends; colours blend each component.
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline Hsla mix(Hsla a, Hsla b, float t) {
  return {mix(a.h, b.h, t), mix(a.s, b.s, t), mix(a.l, b.l, t), mix(a.a, b.a, t)};
}
inline Point mix(Point a, Point b, float t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }

template <class T>
class Transition {
 public:
  Transition() = default;
  Transition(Duration duration, Easing easing) : duration_(duration), easing_(std::move(easing)) {}

  // Sets the target at `now`; answers whether a run started.
  bool set_target(const T& target, Instant now, bool reduced_motion) {
    if (!target_) {
      from_ = target_ = target;
      start_ = now;
      return false;
    }
    if (*target_ == target) return false;
    from_ = reduced_motion ? target : value(now);
    target_ = target;
    start_ = now;
    return !reduced_motion;
  }
  // The value shown at `now`; the target exactly once the run is over.
  T value(Instant now) const {
    if (!target_) return T{};
    float p = progress(now);
    if (p >= 1) return *target_;
    return mix(*from_, *target_, easing_ ? easing_(p) : p);
  }
  bool running(Instant now) const { return target_ && *from_ != *target_ && progress(now) < 1; }
  const std::optional<T>& target() const { return target_; }

 private:
  float progress(Instant now) const {
    if (duration_.count() <= 0) return 1;
    if (now <= start_) return 0;
    return std::min(
        1.0f, std::chrono::duration<float>(now - start_) / std::chrono::duration<float>(duration_));
  }

  Duration duration_{};
  Easing easing_;
  std::optional<T> from_;
  std::optional<T> target_;
  Instant start_{};
};

// Whether transitions jump to their end (the theme's reduced-motion flag).
bool reduced_motion(App& app);

// The value of the transition kept under `key` in the current element's state, after setting
// its target; asks `window` for another frame while it runs. Must be called while an element
// id is in force (inside an element with an id).
float animate(Window& window, App& app, std::string_view key, float target, Duration duration,
              const Easing& easing);
Hsla animate(Window& window, App& app, std::string_view key, Hsla target, Duration duration,
             const Easing& easing);

}  // namespace ui::kit
