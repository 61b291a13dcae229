#include "app/theme.hpp"

namespace quenna_app::theme {
namespace {

ui::Hsla faded(ui::Hsla c, float factor) { return c.with_alpha(c.a * factor); }

}  // namespace

DarkChrome dark_chrome(ui::Hsla page, ui::Hsla ink) {
  const ui::Hsla bar{0, 0, 20.0f / 255.0f, 1};
  return DarkChrome{
      page,
      page,
      ink,
      ink,
      ink,
      ink,
      bar,
      bar,
      bar,
      faded(ink, 0.1f),
      faded(ink, 0.15f),
      faded(ink, 0.4f),
      faded(ink, 0.08f),
      faded(ink, 0.08f),
      faded(ink, 0.03f),
  };
}

ui::Hsla accent(ui::Hsla foreground) { return faded(foreground, 0.1f); }

}  // namespace quenna_app::theme
