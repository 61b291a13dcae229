/*
 * Draws the context bar for one frame and decides, from the clock and the pieces it is given, how
 * visible the bar is. `render` reads the time once and passes it to `update`, which advances the
 * remembered state and answers with a phase, an opacity and the pieces to draw. Each piece then
 * goes through `draw_piece`, whose command buttons build their action by name and send it to the
 * page's focus handle. `page_room` keeps a separate record under the same `linger` rule, so the
 * page's spare room ends when the bar does, provided both get the same times and motion setting.
 */
#include "app/context_bar/element.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "app/hints.hpp"
#include "ui/app.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/tooltip.hpp"
#include "ui/kit/transition.hpp"
#include "ui/window.hpp"

namespace quenna_app::context_bar {

namespace {

using ui::Length;

// `part` of `whole` as a fraction, 0 when `part` is not positive.
float fraction_of(ui::Duration part, ui::Duration whole) {
  if (part <= ui::Duration::zero()) return 0;
  return std::chrono::duration<float>(part) / std::chrono::duration<float>(whole);
}

// `color` with its alpha scaled by the bar's opacity.
ui::Hsla faded(ui::Hsla color, float opacity) {
  // Multiplying keeps a translucent color in proportion: alpha 0.5 at opacity 0.5 becomes 0.25,
  // where assigning the opacity would make a faint shadow solid once the bar is fully shown.
  color.a *= opacity;
  return color;
}

// The action a command dispatches, built from its name; none when the application does not
// register the page's actions.
std::unique_ptr<ui::Action> built_action(TakeCommand command, ui::App& app) {
  // Callers must expect null: the tooltip then shows no key, a click does nothing and the More
  // menu leaves the entry out.
  auto built = app.actions().build(action_name(command), nullptr);
  if (!built) return nullptr;
  return std::move(*built);
}

}  // namespace

ui::Duration linger(bool reduced_motion) {
  // 300 ms is `kHold` plus a fade of `kEnter`. The 200 ms for reduced motion equals `kHold`, so
  // `update` reports the bar gone at the moment the fade would begin; changing either constant
  // needs this line changed too.
  return reduced_motion ? std::chrono::milliseconds(200) : std::chrono::milliseconds(300);
}

float page_room(OnScreen& on_screen, bool shows, ui::Instant now, bool reduced_motion,
                float inset) {
  if (shows) {
    // Showing again drops any earlier departure time, so the next departure gets its full linger.
    on_screen = OnScreen{true, std::nullopt};
    return inset;
  }
  if (!on_screen.shown) return 0;
  // Set only on the first frame without pieces; setting it on each frame would restart the wait,
  // and the room would not be given up.
  if (!on_screen.leaving_since) on_screen.leaving_since = now;
  // The bound is exclusive, as in `update`: with a linger of 300 ms, the room is still `inset` at
  // 299 ms and 0 at 300 ms.
  if (now - *on_screen.leaving_since < linger(reduced_motion)) return inset;
  on_screen = OnScreen{};
  return 0;
}

Presence update(Memory& memory, const std::optional<Pieces>& pieces, ui::Instant now,
                bool reduced_motion) {
  const ui::Duration d = linger(reduced_motion);
  if (!pieces) {
    if (!memory.shown) return Presence{Phase::Gone, 0, std::nullopt, memory.generation};
    if (!memory.leaving_since) memory.leaving_since = now;
    const ui::Duration t = now - *memory.leaving_since;
    // The shown pieces must go along with the departure time: an empty `shown` is what makes the
    // next appearance count as new and fade in.
    if (t >= d) {
      memory.shown.reset();
      memory.leaving_since.reset();
      return Presence{Phase::Gone, 0, std::nullopt, memory.generation};
    }
    if (t < kHold) return Presence{Phase::Holding, 1, memory.shown, memory.generation};
    // The fade starts after the hold and lasts `kEnter`: at 250 ms, (250 - 200) / 100 puts 0.5
    // into the easing curve, and the opacity is 1 less the result.
    const float fade = ui::kit::ease_in()(std::clamp(fraction_of(t - kHold, kEnter), 0.0f, 1.0f));
    return Presence{Phase::Leaving, 1 - fade, memory.shown, memory.generation};
  }
  // Frames may not have been drawn while the bar was away, so `shown` can still be filled long
  // after the linger ran out. Measuring the gap here makes such a return a new appearance too.
  const bool gone_long_enough = memory.leaving_since && now - *memory.leaving_since >= d;
  // A bar asked back within its linger keeps `shown_at` and its generation, so one that had
  // finished entering returns at full opacity without a second fade-in.
  if (!memory.shown || gone_long_enough) {
    memory.shown_at = now;
    memory.generation += 1;
  }
  memory.shown = pieces;
  memory.leaving_since.reset();
  if (reduced_motion) return Presence{Phase::Shown, 1, memory.shown, memory.generation};
  const ui::Duration e = now - memory.shown_at;
  if (e >= kEnter) return Presence{Phase::Shown, 1, memory.shown, memory.generation};
  const float value = ui::kit::cubic_bezier(0.2f, 0, 0, 1)(fraction_of(e, kEnter));
  return Presence{Phase::Entering, value, memory.shown, memory.generation};
}

Tip command_tip(const Piece::Command& command, bool clickable, const ui::FocusHandle& focus,
                ui::Window& window, ui::App& app) {
  std::string text(label(command.command));
  if (!clickable) {
    if (command.command == TakeCommand::AddTake) {
      return Tip{"A take can\u2019t cross the edge of another fork", std::nullopt};
    }
    return Tip{std::move(text), std::nullopt};
  }
  std::unique_ptr<ui::Action> action = built_action(command.command, app);
  if (!action) return Tip{std::move(text), std::nullopt};
  return Tip{std::move(text), hints::key_pressed(*action, focus, window)};
}

ui::AnyElement tipped(const std::string& base, Tip tip, ui::AnyElement element) {
  // The closure owns the tip because it runs when the tooltip is shown, after this call has
  // returned. The "-tip" suffix keeps the wrapper's id apart from the button's own.
  return ui::AnyElement(ui::div()
                            .id(base + "-tip")
                            .tooltip([tip = std::move(tip)](ui::Window&, ui::App&) {
                              return ui::AnyElement(
                                  ui::kit::Tooltip(tip.text).keystroke(tip.keystroke));
                            })
                            .child(std::move(element)));
}

ui::AnyElement draw_piece(const Piece& piece, bool live, const ui::FocusHandle& focus,
                          const HideCallback& on_hide, ui::Window& window, ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  const ui::Hsla second = theme.colors.muted_foreground;
  if (const auto* c = std::get_if<Piece::Command>(&piece.value)) {
    // A command can be off for two reasons: the bar is on its way out, or the situation does not
    // allow it. Button and tooltip both follow this one value.
    const bool clickable = live && c->enabled;
    const std::string id(element_id(c->command));
    ui::kit::Button button = ui::kit::Button(id)
                                 .ghost()
                                 .xsmall()
                                 .compact()
                                 .not_tab_stop()
                                 .disabled(!clickable)
                                 .accessible_label(std::string(label(c->command)));
    if (has_icon(c->command)) {
      button = std::move(button)
                   .icon(c->command == TakeCommand::PreviousTake ? "chevron-left" : "chevron-right")
                   .icon_color(theme.colors.foreground)
                   .box(24, 24);
    } else {
      button = std::move(button).label(std::string(label(c->command)));
    }
    // Copied because `c` points into the caller's pieces, which need not live until the click.
    TakeCommand command = c->command;
    button = std::move(button).on_click(
        [focus, command](const ui::ClickEvent&, ui::Window& w, ui::App& a) {
          std::unique_ptr<ui::Action> action = built_action(command, a);
          // As though the page had the key; nothing when the page was not drawn.
          if (action) w.focus().dispatch_action_on(focus, *action, a);
        });
    return tipped(id, command_tip(*c, clickable, focus, window, app),
                  ui::AnyElement(std::move(button)));
  }
  if (const auto* c = std::get_if<Piece::Count>(&piece.value)) {
    return ui::AnyElement(ui::div()
                              .id("context-bar-count")
                              .px(Length::px(2))
                              .text_size_rems(0.875f)
                              .text_color(second)
                              .whitespace_nowrap()
                              .child(ui::text(fmt::format("{} of {}", c->place, c->count))));
  }
  if (std::holds_alternative<Piece::Divider>(piece.value)) {
    return ui::AnyElement(ui::div()
                              .flex_none()
                              .w(Length::px(1))
                              .h(Length::px(16))
                              .ml(Length::px(2))
                              .mr(Length::px(2))
                              .bg(ui::kit::with_alpha_factor(theme.colors.foreground, 0.12f)));
  }
  if (const auto* more = std::get_if<Piece::More>(&piece.value)) {
    ui::kit::Button trigger = ui::kit::Button("context-bar-more")
                                  .ghost()
                                  .xsmall()
                                  .not_tab_stop()
                                  .icon("ellipsis")
                                  .icon_color(second)
                                  .box(24, 24)
                                  .disabled(!live)
                                  .accessible_label("More");
    // A departing bar gets the bare disabled trigger: without the popover around it, no menu can
    // be opened from it.
    if (!live) return ui::AnyElement(std::move(trigger));
    ui::kit::PopupMenu menu;
    menu.action_context(focus);
    for (TakeCommand command : more->commands) {
      std::unique_ptr<ui::Action> action = built_action(command, app);
      if (!action) continue;
      menu.item(std::string(label(command)), std::shared_ptr<const ui::Action>(std::move(action)));
    }
    return ui::AnyElement(ui::kit::Popover("context-bar-more-menu")
                              .trigger(ui::AnyElement(std::move(trigger)))
                              .content([menu = std::move(menu)](ui::Window&, ui::App&) {
                                return ui::AnyElement(
                                    ui::kit::Menu("context-bar-more-items", menu));
                              }));
  }
  // Hide is the one alternative left once the four tests above have failed; a new kind of piece
  // needs its own test before this point or it will be drawn as Hide.
  ui::kit::Button hide = ui::kit::Button("context-bar-hide")
                             .ghost()
                             .xsmall()
                             .not_tab_stop()
                             .icon("close")
                             .icon_color(second)
                             .box(24, 24)
                             .disabled(!live)
                             .accessible_label("Hide the Context Bar")
                             .on_click([on_hide](const ui::ClickEvent&, ui::Window& w, ui::App& a) {
                               // Calling an empty `std::function` would throw, and `on_hide` may
                               // be left unset.
                               if (on_hide) on_hide(w, a);
                             });
  return tipped("context-bar-hide", Tip{"Hide the Context Bar", std::nullopt},
                ui::AnyElement(std::move(hide)));
}

ui::AnyElement ContextBar::render(ui::Window& window, ui::App& app) {
  const ui::Instant now = app.now();
  const bool reduced = ui::kit::reduced_motion(app);
  Presence presence = window.with_element_id("context-bar", [&] {
    auto& memory = window.element_state<std::shared_ptr<Memory>>("memory");
    // The state starts as a null pointer on the first frame. Generation 0 means no appearance yet,
    // so the first one is numbered 1.
    if (!memory) memory = std::make_shared<Memory>(Memory{std::nullopt, now, std::nullopt, 0});
    return update(*memory, pieces, now, reduced);
  });
  // The fades and the hold run to their end without other input.
  if (presence.phase != Phase::Shown && presence.phase != Phase::Gone) {
    window.request_animation_frame();
  }
  if (presence.phase == Phase::Gone || !presence.shown) return ui::AnyElement(ui::div());

  const ui::kit::Theme& theme = ui::kit::theme(app);
  const bool live = presence.phase == Phase::Entering || presence.phase == Phase::Shown;
  const float opacity = presence.value;
  // The generation is part of the animation's id, so a width change slides within one appearance,
  // while a new appearance does not carry on from the width of the last.
  const float width = window.with_element_id("context-bar", [&] {
    return ui::kit::animate(window, app,
                            fmt::format("context-bar-entrance/{}/width", presence.generation),
                            presence.shown->width, kEnter, ui::kit::ease_out_cubic);
  });

  std::vector<ui::AnyElement> children;
  children.reserve(presence.shown->pieces.size());
  for (const Piece& piece : presence.shown->pieces) {
    children.push_back(draw_piece(piece, live, focus, on_hide, window, app));
  }
  std::vector<ui::BoxShadow> shadows;
  if (shadow) shadows.push_back(ui::BoxShadow{faded(*shadow, opacity), {0, 2}, 6, 0});
  shadows.push_back(ui::BoxShadow{faded(edge, opacity), {0, 0}, 0, 1});
  ui::Div bar = ui::div()
                    .id("context-bar")
                    .flex_none()
                    .w(Length::px(width))
                    .h(Length::px(32))
                    .rounded(4)
                    .bg(faded(background, opacity))
                    .shadow(std::move(shadows))
                    .text_color(faded(theme.colors.foreground, opacity))
                    // A press on the bar must not reach the page and move the caret.
                    .stop_mouse_down_propagation()
                    .child(ui::div()
                               .id("context-bar-row")
                               .flex_row()
                               .h(Length::full())
                               .items(ui::Align::Center)
                               // The estimate is the width the bar takes; the kit's compact
                               // buttons may draw narrower, so the slack is shared at both ends.
                               .justify(ui::Justify::Center)
                               .gap(Length::px(4))
                               .px(Length::px(4))
                               .children(std::move(children)));
  // The rise uses the same value as the opacity: 4 px at the start, 1 px when the value is 0.75,
  // none at the end.
  if (presence.phase == Phase::Entering) {
    // Lowered by a margin: the layout places no relative offsets.
    std::move(bar).mt(Length::px((1 - presence.value) * kRise));
  }
  return ui::AnyElement(std::move(bar));
}

}  // namespace quenna_app::context_bar
