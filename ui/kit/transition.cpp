/*
 * Evaluates easing curves and keeps eased values moving from frame to frame. Both `animate`
 * overloads go through `animate_value`, which finds the transition stored under the key, gives it
 * the target, asks for another frame while it runs and returns the value to draw. Progress comes
 * from the app's clock at the time of the call.
 */
#include "ui/kit/transition.hpp"

#include <cmath>

#include "ui/app.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {
namespace {

// std::clamp would hand NaN back, as its comparisons are false for it; here it becomes 0.
float clamp01(float t) { return std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f); }

template <class T>
T animate_value(Window& window, App& app, std::string_view key, T target, Duration duration,
                const Easing& easing) {
  auto& slot = window.element_state<std::optional<Transition<T>>>(key);
  // Duration and easing are taken when the slot is first filled; later calls under the same key
  // keep those.
  if (!slot) slot.emplace(duration, easing);
  Instant now = app.now();
  // The target goes in first, so that running() and value() below describe the new run at the same
  // `now`.
  slot->set_target(target, now, reduced_motion(app));
  if (slot->running(now)) window.request_animation_frame();
  return slot->value(now);
}

}  // namespace

Easing cubic_bezier(float x1, float y1, float x2, float y2) {
  return [=](float input) {
    float x = clamp01(input);
    if (x == 0 || x == 1) return x;
    // Coordinates of the curve at parameter s (endpoints (0, 0) and (1, 1)).
    auto coord = [](float a, float b, float s) {
      float u = 1 - s;
      return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    auto slope = [](float a, float b, float s) {
      float u = 1 - s;
      return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
    };
    // Newton steps from a good start, then bisection when the slope is too flat.
    float s = x;
    for (int i = 0; i < 8; ++i) {
      float err = coord(x1, x2, s) - x;
      if (std::fabs(err) < 1e-6f) return coord(y1, y2, s);
      float d = slope(x1, x2, s);
      if (std::fabs(d) < 1e-6f) break;
      s = clamp01(s - err / d);
    }
    // Halving the range needs x to rise with s, which holds for x1 and x2 within 0..1.
    float lo = 0, hi = 1;
    s = x;
    for (int i = 0; i < 40; ++i) {
      float v = coord(x1, x2, s);
      if (std::fabs(v - x) < 1e-7f) break;
      if (v < x) {
        lo = s;
      } else {
        hi = s;
      }
      s = (lo + hi) / 2;
    }
    return coord(y1, y2, s);
  };
}

float linear(float t) { return clamp01(t); }

// At t = 0.5, u is 0.5 and the result 1 - 0.125 = 0.875.
float ease_out_cubic(float t) {
  float u = 1 - clamp01(t);
  return 1 - u * u * u;
}

Easing ease_in() { return cubic_bezier(0.42f, 0, 1, 1); }
Easing ease_out() { return cubic_bezier(0, 0, 0.58f, 1); }
Easing ease_in_out() { return cubic_bezier(0.42f, 0, 0.58f, 1); }

bool reduced_motion(App& app) { return theme(app).reduced_motion; }

float animate(Window& window, App& app, std::string_view key, float target, Duration duration,
              const Easing& easing) {
  return animate_value(window, app, key, target, duration, easing);
}

Hsla animate(Window& window, App& app, std::string_view key, Hsla target, Duration duration,
             const Easing& easing) {
  return animate_value(window, app, key, target, duration, easing);
}

}  // namespace ui::kit
