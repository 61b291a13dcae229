/*
 * Checks the kit's controls from the colours and curves beneath them up to the drawn and clicked
 * result. Theme, easing, icon and key cap tests call plain functions, while the KitControls tests
 * show a small view in a headless window, send it pointer and key input, and read back element
 * records, the painted scene or rendered pixels. State such as a checked flag lives in the test's
 * own variables: a control reports what is wanted, the callback stores it and asks for a refresh,
 * and the next frame shows it. Time moves only through advance() or explicit instants.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "ui/keymap.hpp"
#include "ui/kit/about.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/checkbox.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/key_caps.hpp"
#include "ui/kit/progress.hpp"
#include "ui/kit/radio.hpp"
#include "ui/kit/switch.hpp"
#include "ui/kit/toggle_group.hpp"
#include "ui/kit/tooltip.hpp"
#include "ui/kit/transition.hpp"
#include "ui/tests/kit_fixture.hpp"

namespace ui::kit {
namespace {

using namespace std::chrono_literals;
using testing::KitFixture;

// The translucent colours are one ink at different alphas, so a change of the ink must reach the
// borders, the muted text and the accent alike. Colours are also reachable by dotted key, and an
// unknown key gives an empty optional instead of a default.
TEST(KitTheme, StockThemesFollowThePagePalettes) {
  Theme dark = Theme::dark();
  Hsla ink{0.125f, 0.23529412f, 0.93333334f, 1};
  EXPECT_TRUE(dark.is_dark());
  EXPECT_EQ(dark.colors.background, (Hsla{0, 0, 0.14901961f, 1}));
  EXPECT_EQ(dark.colors.foreground, ink);
  EXPECT_EQ(*dark.color("bars"), (Hsla{0, 0, 20.0f / 255, 1}));
  EXPECT_EQ(*dark.color("border"), ink.with_alpha(0.1f));
  EXPECT_EQ(*dark.color("input.border"), ink.with_alpha(0.15f));
  EXPECT_EQ(*dark.color("muted.foreground"), ink.with_alpha(0.66f));
  EXPECT_EQ(*dark.color("accent"), ink.with_alpha(0.1f));
  EXPECT_FALSE(dark.color("no.such.colour").has_value());
  // Every key names a colour, and switching the mode takes the stock colours.
  for (auto key : Theme::color_keys()) EXPECT_TRUE(dark.color(key).has_value()) << key;
  Theme t = Theme::light();
  t.font_family = "Mine";
  t.change_mode(ThemeMode::Dark);
  EXPECT_EQ(t.colors.background, dark.colors.background);
  // Changing the mode replaces the colours but keeps settings such as the font.
  EXPECT_EQ(t.font_family, "Mine");
}

// `top` laid over the opaque `below`.
Rgba composite_over(Hsla top, Rgba below) {
  Rgba t = to_rgba(top);
  // Straight alpha, channel by channel: black at 0.4 over white gives 0 * 0.4 + 1 * 0.6 = 0.6. The
  // result is opaque, so it can serve as the surface for another layer.
  return {t.r * t.a + below.r * (1 - t.a), t.g * t.a + below.g * (1 - t.a),
          t.b * t.a + below.b * (1 - t.a), 1};
}

// The relative luminance of an sRGB colour, as contrast ratios define it.
double relative_luminance(Rgba c) {
  // sRGB values are stored gamma-encoded and must be made linear before they are weighted. The
  // three weights add up to 1, so white has luminance 1 and black 0.
  auto linear = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// The contrast ratio of `top` (with its alpha) drawn on the opaque `below`: 1 to 21.
double contrast_on(Hsla top, Rgba below) {
  double a = relative_luminance(composite_over(top, below));
  double b = relative_luminance(below);
  // The lighter of the two goes on top, so dark text on a light page and the reverse both give at
  // least 1. White against black is 1.05 / 0.05 = 21.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TEST(KitTheme, TextReadsAtFourAndAHalfToOneInBothModes) {
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const ThemeColors c = Theme::of(mode).colors;
    const Rgba page = to_rgba(c.background);
    const Rgba popover = to_rgba(c.popover);
    struct Case {
      const char* what;
      Hsla text;
      Rgba surface;
    };
    // Each surface has to be opaque, since contrast_on takes no account of the lower colour's
    // alpha. Highlight and hover colours are therefore laid over the popover or the page first,
    // and the text is measured against the result.
    const Case cases[] = {
        {"text on the page", c.foreground, page},
        {"popover text", c.popover_foreground, popover},
        {"text on a primary button", c.primary_foreground, to_rgba(c.primary)},
        {"links", c.link, page},
        {"secondary text on the page (About panel, placeholders)", c.muted_foreground, page},
        {"secondary text in popovers and menus", c.muted_foreground, popover},
        {"secondary text on a highlighted menu row", c.muted_foreground,
         composite_over(c.accent, popover)},
        {"secondary text on a hovered row", c.muted_foreground, composite_over(c.list_hover, page)},
        {"secondary text on the bars", c.muted_foreground, to_rgba(c.bars)},
    };
    for (const Case& k : cases) {
      EXPECT_GE(contrast_on(k.text, k.surface), 4.5)
          << k.what << (mode == ThemeMode::Dark ? " (dark)" : " (light)");
    }
  }
}

TEST(KitKeyCaps, PhysicalNamesInOrder) {
  struct Case {
    const char* keys;
    const char* text;
  };
  // Caps come in the order Ctrl, Alt, Shift, Super, then the key. As cmd shows as Ctrl and ctrl as
  // Super, "ctrl-alt-shift-e" has its first modifier moved to the end: Alt+Shift+Super+E.
  const Case cases[] = {
      {"cmd-shift-/", "Ctrl+Shift+/"},
      {"space", "Space"},
      {"cmd-alt-right", "Ctrl+Alt+Right"},
      {"ctrl-alt-shift-e", "Alt+Shift+Super+E"},
      {"secondary-\\", "Ctrl+\\"},
      {"f10", "F10"},
      {"pagedown", "Page Down"},
      {"escape", "Esc"},
      {"é", "é"},
  };
  for (const Case& c : cases) {
    auto k = Keystroke::parse(c.keys);
    ASSERT_TRUE(k.has_value()) << c.keys;
    EXPECT_EQ(key_caps_text(*k), c.text) << c.keys;
  }
  // The same caps as separate strings, for drawing each in its own box.
  EXPECT_EQ(key_caps(*Keystroke::parse("cmd-shift-e")),
            (std::vector<std::string>{"Ctrl", "Shift", "E"}));
}

TEST(KitTransition, CurvesMeetTheirEndsAndKnownPoints) {
  Easing in = ease_in(), out = ease_out(), entrance = cubic_bezier(0.2f, 0, 0, 1);
  for (const Easing& e : {in, out, entrance}) {
    EXPECT_FLOAT_EQ(e(0), 0);
    EXPECT_FLOAT_EQ(e(1), 1);
    // Input outside 0 to 1 is held at the nearer end, so a frame that arrives late cannot
    // overshoot.
    EXPECT_FLOAT_EQ(e(-3), 0);
    EXPECT_FLOAT_EQ(e(7), 1);
    float last = 0;
    for (int i = 1; i <= 20; ++i) {  // monotone
      float v = e(i / 20.0f);
      // The small tolerance allows for rounding in the curve's evaluation; a real step backwards
      // still fails.
      EXPECT_GE(v, last - 1e-5f);
      last = v;
    }
  }
  // The linear Bézier is the identity; ease-in lags, ease-out leads.
  Easing straight = cubic_bezier(0.25f, 0.25f, 0.75f, 0.75f);
  // With both control points on the diagonal, x and y run alike, so the output equals the input.
  EXPECT_NEAR(straight(0.3f), 0.3f, 1e-4);
  EXPECT_LT(in(0.5f), 0.5f);
  EXPECT_GT(out(0.5f), 0.5f);
  // ease-in-out is symmetric.
  EXPECT_NEAR(ease_in_out()(0.5f), 0.5f, 1e-4);
  // 1 - (1 - 0.5)^3 = 0.875.
  EXPECT_NEAR(ease_out_cubic(0.5f), 0.875f, 1e-6);
}

// set_target returns whether a run has started: false for the first target and under reduced
// motion, true otherwise here. The instants are passed in, so nothing waits for a real clock.
TEST(KitTransition, RunsFromTheShownValueAndEndsExactly) {
  Instant t0{};
  Transition<float> tr(100ms, [](float t) { return linear(t); });
  EXPECT_FALSE(tr.set_target(10, t0, false));  // the first target shows at once
  EXPECT_EQ(tr.value(t0 + 50ms), 10);
  EXPECT_TRUE(tr.set_target(20, t0, false));
  EXPECT_NEAR(tr.value(t0 + 50ms), 15, 1e-4);
  // A new target mid-run starts from the value shown then.
  EXPECT_TRUE(tr.set_target(0, t0 + 50ms, false));
  EXPECT_NEAR(tr.value(t0 + 50ms), 15, 1e-4);
  // Half of the new 100ms run has passed, so the value is halfway from 15 to 0. Had the run
  // restarted from the old target of 20, it would be 10.
  EXPECT_NEAR(tr.value(t0 + 100ms), 7.5f, 1e-4);
  // Compared exactly and not with a tolerance: at the end of a run the value must be the target
  // itself, with no rounding left over.
  EXPECT_EQ(tr.value(t0 + 150ms), 0);
  EXPECT_FALSE(tr.running(t0 + 150ms));
  // Reduced motion jumps.
  EXPECT_FALSE(tr.set_target(5, t0 + 200ms, true));
  EXPECT_EQ(tr.value(t0 + 200ms), 5);
}

TEST(KitIcon, EveryIconParsesInsideItsViewBox) {
  std::vector<std::string> names = icon_names();
  // Names the rest of the interface may ask for; a missing one is reported by name.
  for (const char* wanted :
       {"heading-1",      "heading-2",      "heading-3", "heading-4",  "heading-5",
        "heading-6",      "pilcrow",        "circle",    "circle-dot", "git-branch",
        "message-square", "triangle-alert", "clock",     "close",      "check",
        "settings",       "plus",           "locate",    "ellipsis",   "chevron-left",
        "chevron-right",  "chevron-down",   "folder",    "x",          "whole-word",
        "replace",        "replace-all",    "undo",      "minus",      "info"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
  for (const std::string& name : names) {
    auto paths = icon_paths(name);
    ASSERT_TRUE(paths.has_value());
    for (std::string_view data : *paths) {
      auto commands = parse_path_data(data);
      ASSERT_TRUE(commands.has_value()) << name << ": " << data;
      ASSERT_FALSE(commands->empty());
      for (const PathCommand& c : *commands) {
        // Every end point must lie in the 24 by 24 box, with 0.01 to spare for rounding. Control
        // points are not checked.
        EXPECT_GE(c.to.x, -0.01f) << name;
        EXPECT_LE(c.to.x, 24.01f) << name;
        EXPECT_GE(c.to.y, -0.01f) << name;
        EXPECT_LE(c.to.y, 24.01f) << name;
      }
    }
  }
  EXPECT_FALSE(icon_paths("no-such-icon").has_value());
}

TEST(KitIcon, PathDataReadsRelativeCommandsArcsAndRefusesJunk) {
  // The outline glyph's paths: a relative horizontal line and an arc ending where it should.
  auto a = parse_path_data("M8 5h13");
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->size(), 2u);
  // h moves by a relative distance, so x is 8 + 13 = 21 and y stays at 5.
  EXPECT_EQ(a->back().to, (Point{21, 5}));
  auto b = parse_path_data("M3 10a2 2 0 0 0 2 2h3");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->back().to, (Point{8, 12}));
  // The last command is the line from h3, so the one before it closes the arc. Arcs are turned
  // into cubic curves, and this one ends at (3 + 2, 10 + 2).
  const PathCommand& arc_end = (*b)[b->size() - 2];
  EXPECT_EQ(arc_end.kind, PathCommand::Kind::CurveTo);
  EXPECT_NEAR(arc_end.to.x, 5, 1e-4);
  EXPECT_NEAR(arc_end.to.y, 12, 1e-4);
  // A quarter arc of radius 2 about (5, 10) passes through its 45° point.
  auto m = arc_end;
  // Evaluates the cubic at its midpoint. This relies on the quarter arc being a single curve that
  // starts at (3, 10); split into more pieces, arc_end would cover only part of it. The expected x
  // is 5 - 1.414, about 3.586.
  float s = 0.5f, u = 0.5f;
  Point from{3, 10};
  float x = u * u * u * from.x + 3 * u * u * s * m.control1.x + 3 * u * s * s * m.control2.x +
            s * s * s * m.to.x;
  EXPECT_NEAR(x, 5 - 2 * std::cos(M_PI / 4), 0.01);
  // Implicit repeats after a move are lines; a full circle closes.
  auto c = parse_path_data("M0 0 10 0 10 10z");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)[1].kind, PathCommand::Kind::LineTo);
  EXPECT_EQ(c->back().kind, PathCommand::Kind::Close);
  // In turn: numbers before any command, a missing y, a command without numbers, too few numbers,
  // an arc flag of 2 where only 0 and 1 are allowed, and an unknown letter.
  for (const char* bad : {"5 5", "M1", "M1 2 L", "Q1 2 3", "M0 0a1 1 0 2 0 1 1", "M0 0 X"}) {
    EXPECT_FALSE(parse_path_data(bad).has_value()) << bad;
  }
}

// GoogleTest builds a new fixture for each test, and its test bodies are subclasses, so they can
// use Save unqualified.
struct KitControls : KitFixture {
  UI_UNIT_ACTION(Save, "kit_test::Save");
};

TEST_F(KitControls, ButtonsClickByPointerAndKeyboardAndReportTheirState) {
  int clicks = 0;
  Point at;
  bool enabled = true;
  // The view is a function called again for every frame. It captures by reference, so a later
  // change to `enabled` shows up once a new frame is drawn.
  show([&](Window&, App&) {
    return AnyElement(div()
                          .flex_row()
                          .gap(Length::px(8))
                          .p(Length::px(8))
                          .child(Button("save").label("Save").primary().on_click(
                              [&](const ClickEvent& e, Window&, App&) {
                                ++clicks;
                                at = e.up.position;
                              }))
                          .child(Button("other").label("Other").disabled(!enabled).on_click(
                              [&](const ClickEvent&, Window&, App&) { clicks += 100; })));
  });
  auto save = rec("save");
  ASSERT_TRUE(save.has_value());
  EXPECT_EQ(save->kind, "button");
  EXPECT_EQ(save->label, "Save");
  EXPECT_FLOAT_EQ(save->bounds.height, 32);
  EXPECT_FLOAT_EQ(save->bounds.x, 8);
  click("save");
  EXPECT_EQ(clicks, 1);
  // The click gave it the keyboard: Enter and Space click again.
  EXPECT_TRUE(rec("save")->focused);
  press("enter");
  press("space");
  // One click by pointer, one by Enter and one by Space.
  EXPECT_EQ(clicks, 3);
  // A click by key lands on the button, as a pointer's would.
  EXPECT_TRUE(save->bounds.contains(at)) << at.x << " " << at.y;
  // Disabled buttons ignore clicks and are skipped by Tab.
  enabled = false;
  // Setting the flag alone draws nothing: the window has to be told to refresh, and settling lets
  // the new frame through before it is read.
  window->refresh();
  settle();
  EXPECT_TRUE(rec("other")->disabled);
  click("other");
  // A click that got through to the disabled button would have made this 103.
  EXPECT_EQ(clicks, 3);
  // The focus may move on or stay where it is; what must not happen is that it lands on the
  // disabled button.
  EXPECT_FALSE(window->focus().focus_next(*app) && rec("other")->focused);
}

TEST_F(KitControls, IconButtonsStrokeTheirIconInTheColourGiven) {
  const Hsla faint{0, 0, 0, 0.4f};
  show([&](Window&, App&) {
    return AnyElement(div()
                          .flex_row()
                          .child(Button("plain").icon("check").ghost().box(20, 20))
                          .child(Button("tinted").icon("undo").icon_color(faint).box(20, 20)));
  });
  std::vector<Hsla> colors;
  // Icons are drawn as one path for each entry in their path data, in the order of the children.
  // The first colour therefore belongs to the plain button and the last to the tinted one, and the
  // count shows that no other paths are mixed in.
  for (const Path* path : window->scene().all<Path>()) colors.push_back(path->color);
  ASSERT_EQ(colors.size(), icon_paths("check")->size() + icon_paths("undo")->size());
  EXPECT_EQ(colors.back(), faint);
  EXPECT_NE(colors.front(), faint);
}

TEST_F(KitControls, TooltipsShowTheKeysBoundToTheirAction) {
  // Bound without a context, so the key applies wherever the button sits.
  app->bind_keys({KeyBinding::make("secondary-s", Save())});
  auto save = std::make_shared<Save>();
  show([&](Window&, App&) {
    return AnyElement(div()
                          .p(Length::px(20))
                          .child(Button("save").icon("check").box(20, 20).tooltip("Save", save)));
  });
  headless.simulate_mouse_move(centre("save"));
  settle();
  advance(2000ms);  // tooltips wait before they show
  ASSERT_TRUE(window->tooltip().has_value());
  // The key text is not written in the tooltip call: it is looked up from the action in the
  // keymap, so rebinding Save changes what the tooltip shows.
  auto keys = keystroke_for(*save, *window, *app);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(key_caps_text(*keys), "Ctrl+S");
  std::vector<std::string> texts;
  for (const GlyphRun* run : window->scene().all<GlyphRun>()) texts.push_back(run->text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Save"), texts.end());
  // Each cap is a text run of its own, so "Ctrl" is found alone and not as part of "Ctrl+S".
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Ctrl"), texts.end());
}

TEST_F(KitControls, SwitchReportsTheWantedStateAndAnimatesItsTrack) {
  bool on = false;
  std::vector<bool> asked;
  show([&](Window&, App&) {
    return AnyElement(div()
                          .p(Length::px(10))
                          .child(Switch("telemetry")
                                     .checked(on)
                                     .label("Usage data")
                                     .on_click([&](bool v, Window& w, App&) {
                                       // The switch does not flip itself. Without storing v and
                                       // refreshing, the next frame would be drawn from the old
                                       // `on` and the knob would stay put.
                                       asked.push_back(v);
                                       on = v;
                                       w.refresh();
                                     })));
  });
  auto knob_x = [&] {
    // The knob is the last white quad in the track.
    float x = -1;
    for (const Quad* q : window->scene().all<Quad>()) {
      if (q->bounds.width == Switch::kKnobSize && q->bounds.height == Switch::kKnobSize)
        x = q->bounds.x;
    }
    return x;
  };
  float off_x = knob_x();
  // 10 of padding plus a gap of 2 between the knob and the edge of the track.
  EXPECT_EQ(off_x, 10 + 2);  // drawn off at once, no animation on the first frame
  click_left("telemetry");
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_TRUE(rec("telemetry")->selected);
  // The 4 is that gap of 2 at either end.
  float travel = Switch::kTrackWidth - Switch::kKnobSize - 4;
  float mid = knob_x();
  // Equality is allowed, as the first frame of a run may still show the starting position.
  EXPECT_GE(mid, off_x);
  EXPECT_LT(mid, off_x + travel);
  advance(80ms);
  float later = knob_x();
  EXPECT_GT(later, mid);
  EXPECT_LT(later, off_x + travel);
  advance(200ms);
  // Exact, as 280ms in all is past the end of the run.
  EXPECT_EQ(knob_x(), off_x + travel);
  EXPECT_FALSE(window->is_dirty());  // the run is over: no more frames asked for
  // Clicking the label toggles too; with reduced motion the knob jumps.
  theme(*app).reduced_motion = true;
  click("telemetry");
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  // Checked without advancing the time, so any animation would show up as a knob that is still
  // under way.
  EXPECT_EQ(knob_x(), off_x);
  // Space toggles while it holds the keyboard.
  press("space");
  EXPECT_EQ(asked.back(), true);
}

TEST_F(KitControls, CheckboxesRadiosAndProgress) {
  bool checked = true;
  int choice = 0;
  show([&](Window&, App&) {
    RadioGroup group = RadioGroup("appearance").horizontal().key_context("Choice");
    for (int i = 0; i < 3; ++i) {
      // child() takes the group by move and hands it back, hence the reassignment. The callback
      // copies i, because the loop variable is gone by the time a radio is clicked, and refers to
      // the outer variables, which live on.
      group = std::move(group).child(Radio("option-" + std::to_string(i))
                                         .label("Option")
                                         .selected(choice == i)
                                         .on_click([&, i](Window& w, App&) {
                                           choice = i;
                                           w.refresh();
                                         }));
    }
    return AnyElement(div()
                          .flex_col()
                          .gap(Length::px(8))
                          .p(Length::px(8))
                          .child(Checkbox("check-a").label("A").checked(checked).on_click(
                              [&](bool v, Window& w, App&) {
                                checked = v;
                                w.refresh();
                              }))
                          .child(Checkbox("check-b").checked(true).disabled(true).tooltip("Kept"))
                          .child(std::move(group))
                          .child(Progress("export-progress").value(250).width(100)));
  });
  click("check-a");
  EXPECT_FALSE(checked);
  EXPECT_FALSE(rec("check-a")->selected);
  click("check-b");  // disabled: nothing
  EXPECT_TRUE(rec("check-b")->selected);
  EXPECT_EQ(rec("check-b")->tooltip, "Kept");
  click("option-1");
  EXPECT_EQ(choice, 1);
  press("right");
  EXPECT_EQ(choice, 2);
  // Arrow keys move the choice and the keyboard focus together, so the next press starts from the
  // new radio.
  EXPECT_TRUE(rec("option-2")->focused);
  press("right");  // wraps around
  EXPECT_EQ(choice, 0);
  press("left");
  EXPECT_EQ(choice, 2);
  // 250 is cut to the maximum of 100 before it is reported.
  EXPECT_EQ(rec("export-progress")->value, "100");
  // NaN fails every comparison and could slip through a plain clamp, so it has its own result, 0.
  EXPECT_FLOAT_EQ(Progress("p").value(std::nanf("")).clamped_value(), 0);
}

// Read from what was drawn: the About panel's version line and both switch states, in both
// modes, once the transitions into the mode have settled.
TEST_F(KitControls, AboutTextAndDarkSwitchesStandOutFromTheirBackground) {
  show([&](Window&, App&) {
    return AnyElement(div()
                          .size_full()
                          .flex_col()
                          .gap(Length::px(8))
                          .p(Length::px(8))
                          .child(Switch("on").checked(true))
                          .child(Switch("off")));
  });
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(mode == ThemeMode::Dark ? "dark" : "light");
    theme(*app).change_mode(mode);
    // A transition starts only when a frame sees the new colour. Without this step, the 300ms
    // would pass before the run began and the colours read below could still be on their way.
    advance(0ms);  // the frame that starts the transitions
    advance(300ms);
    const ThemeColors& c = theme(*app).colors;
    const Rgba page = to_rgba(c.background);
    // Non-text parts need 3:1: the track against the page, the knob against the track.
    for (const char* id : {"on", "off"}) {
      // The switch parts are measured in dark mode only; in light mode the loop ends at once.
      if (mode != ThemeMode::Dark) break;
      auto r = rec(id);
      ASSERT_TRUE(r.has_value()) << id;
      const Quad* track = nullptr;
      const Quad* knob = nullptr;
      for (const Quad* q : window->scene().all<Quad>()) {
        // The scene holds the quads of the whole window. Those that overlap this switch's bounds
        // are its own, and their widths tell the track from the knob. Quads that merely touch have
        // an overlap of zero size and are passed over.
        Bounds common = r->bounds.intersect(q->bounds);
        if (common.width <= 0 || common.height <= 0) continue;
        if (q->bounds.width == Switch::kTrackWidth) track = q;
        if (q->bounds.width == Switch::kKnobSize) knob = q;
      }
      ASSERT_TRUE(track && knob) << id;
      EXPECT_GE(contrast_on(track->background, page), 3) << id;
      // The knob lies on the track, which may itself be translucent, so the track is first laid
      // over the page to get the colour really seen behind the knob.
      EXPECT_GE(contrast_on(knob->background, composite_over(track->background, page)), 3) << id;
    }

    open_about(*window, *app, AboutInfo{"Quenna", "1.2.3", nullptr});
    settle();
    bool seen = false;
    for (const GlyphRun* g : window->scene().all<GlyphRun>()) {
      if (g->text != "Version 1.2.3") continue;
      seen = true;
      EXPECT_GE(contrast_on(g->color, page), 4.5);
    }
    // Guards the loop above: if no run carried the version text, there would be no contrast check
    // to fail.
    EXPECT_TRUE(seen);
    press("escape");
  }
}

// The fill stays inside the track's rounded ends, at the full and the empty end alike.
TEST_F(KitControls, ProgressFillKeepsToTheRoundedTrack) {
  show([&](Window&, App&) {
    return AnyElement(div()
                          .size_full()
                          .bg(Hsla::white())
                          .p(Length::px(10))
                          .child(Progress("full").value(100).width(120)));
  });
  auto track = rec("full");
  ASSERT_TRUE(track.has_value());
  // Reads pixels instead of the scene, since the rounding of the ends shows only once the shapes
  // are rasterised.
  Image image = headless.render();
  Rgba fill = to_rgba(theme(*app).colors.primary);
  // How far a pixel is from the fill colour and from the white page (largest channel gap).
  auto gap = [&](int x, int y, Rgba c) {
    auto p = image.pixel(x, y);
    // Theme channels run from 0 to 1 and pixels from 0 to 255, hence the scaling. Taking the
    // largest gap means that one wrong channel is enough to reject a colour.
    return std::max(
        {std::abs(p[0] - c.r * 255), std::abs(p[1] - c.g * 255), std::abs(p[2] - c.b * 255)});
  };
  // A gap below 2 leaves room for rounding to whole channel values.
  auto is_fill = [&](int x, int y) { return gap(x, y, fill) < 2; };
  // A corner pixel is only partly covered by the rounded end: mostly page, never the fill.
  auto is_page = [&](int x, int y) { return gap(x, y, Rgba{1, 1, 1, 1}) < gap(x, y, fill) / 2; };
  int left = static_cast<int>(track->bounds.x), top = static_cast<int>(track->bounds.y);
  // right() is the first position past the track, so the last pixel is one less: with x at 10 and
  // a width of 120 that is 130 - 1 = 129.
  int right = static_cast<int>(track->bounds.right()) - 1;
  int bottom = static_cast<int>(track->bounds.bottom()) - 1;
  int middle = static_cast<int>(track->bounds.y + track->bounds.height / 2);
  EXPECT_TRUE(is_fill(left + 60, middle));
  // Halfway along, the fill must reach the top row as well; only the ends are rounded.
  EXPECT_TRUE(is_fill(left + 60, top));
  for (auto [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
    EXPECT_TRUE(is_page(x, y)) << x << "," << y;
  }
}

TEST_F(KitControls, ToggleGroupChoosesByPointerAndKeys) {
  int layout = 0;
  std::vector<int> chosen;
  show([&](Window&, App&) {
    return AnyElement(div()
                          .p(Length::px(8))
                          .flex_row()
                          .child(ToggleGroup("history-layout")
                                     .toggle("history-overview", "Overview", 0)
                                     .toggle("history-timeline", "Timeline", 1)
                                     .selected(layout)
                                     .toggle_size(24, 10)
                                     .text(11, 14)
                                     .on_select([&](int v, Window& w, App&) {
                                       chosen.push_back(v);
                                       layout = v;
                                       w.refresh();
                                     })));
  });
  auto overview = rec("history-overview");
  auto timeline = rec("history-timeline");
  ASSERT_TRUE(overview && timeline);
  EXPECT_TRUE(overview->selected);
  EXPECT_FALSE(timeline->selected);
  // The group's own value is the label of the selected toggle, not its number.
  EXPECT_EQ(rec("history-layout")->value, "Overview");
  EXPECT_FLOAT_EQ(overview->bounds.height, 24);
  // The toggles adjoin, with no gap between them.
  EXPECT_NEAR(timeline->bounds.x, overview->bounds.right(), 0.01);
  click("history-timeline");
  EXPECT_EQ(layout, 1);
  EXPECT_TRUE(rec("history-timeline")->selected);
  EXPECT_TRUE(rec("history-timeline")->focused);
  EXPECT_EQ(rec("history-layout")->value, "Timeline");
  press("left");
  EXPECT_EQ(layout, 0);
  EXPECT_TRUE(rec("history-overview")->focused);
  press("left");  // round the end
  EXPECT_EQ(layout, 1);
  press("space");
  press("cmd-right");  // left to the owner
  // The click gives 1, left gives 0, left again wraps to 1, and Space reports the focused toggle
  // once more although it is already selected. cmd-right adds nothing.
  EXPECT_EQ(chosen, (std::vector<int>{1, 0, 1, 1}));
}

UI_UNIT_ACTION(NextChoice, "kit_test::NextChoice");
UI_UNIT_ACTION(PreviousChoice, "kit_test::PreviousChoice");

TEST_F(KitControls, ARadioGroupLeavesTheOwnersBoundKeysToTheOwner) {
  // The owner binds the arrows in the group's context and stops at the ends.
  app->keymap().add_bindings({KeyBinding::make("right", NextChoice(), "Choice"),
                              KeyBinding::make("left", PreviousChoice(), "Choice")});
  // The group's key context has the same name as the one in the bindings above, which is what
  // makes the arrows reach the owner's actions while a radio holds the keyboard.
  int choice = 0;
  show([&](Window&, App&) {
    RadioGroup group = RadioGroup("appearance-choice").horizontal().key_context("Choice");
    for (int i = 0; i < 3; ++i) {
      group = std::move(group).child(Radio("appearance-" + std::to_string(i))
                                         .accessible_name("Option")
                                         .selected(choice == i)
                                         .on_click([&, i](Window& w, App&) {
                                           choice = i;
                                           w.refresh();
                                         }));
    }
    return AnyElement(div()
                          .size_full()
                          .on_action<NextChoice>([&](const NextChoice&, Window& w, App&) {
                            // Clamped to the ends, where the group's own handling would wrap. This
                            // difference shows below which of the two handled a key.
                            choice = std::min(choice + 1, 2);
                            w.refresh();
                          })
                          .on_action<PreviousChoice>([&](const PreviousChoice&, Window& w, App&) {
                            choice = std::max(choice - 1, 0);
                            w.refresh();
                          })
                          .child(std::move(group)));
  });
  click("appearance-2");
  press("right");  // the owner's rule: no wrap
  // min(2 + 1, 2) stays at 2; had the group taken the key, it would have wrapped to 0.
  EXPECT_EQ(choice, 2);
  press("left");
  press("left");
  press("left");
  // Three presses from 2 give 1, 0 and 0 again, where wrapping would have ended at 2.
  EXPECT_EQ(choice, 0);
  // Keys the owner does not bind stay the group's: from the radio holding the keyboard (the
  // owner's keys moved the choice but not the keyboard), round the end.
  EXPECT_TRUE(rec("appearance-2")->focused);
  press("down");
  // Counted from the focused radio 2, down wraps to 0. Counted from the current choice of 0, it
  // would have given 1.
  EXPECT_EQ(choice, 0);
  EXPECT_TRUE(rec("appearance-0")->focused);
  press("down");
  EXPECT_EQ(choice, 1);
}

// A tooltip is a small box sized to its text, beside its control and inside the window:
// buttons at the corners of the window, in the light and the dark theme.
TEST_F(KitControls, TooltipsAreSmallBoxesBesideTheirControlInsideTheWindow) {
  auto save = std::make_shared<Save>();
  const std::string tip = "Show the history of the whole document";
  for (bool dark : {false, true}) {
    // Replaces the whole theme, not only its mode, and the view is then shown anew for it.
    theme(*app) = dark ? Theme::dark() : Theme::light();
    show([&](Window&, App&) {
      // With a window of 480 by 360 and buttons of 20, the offsets 456 and 336 leave 4 at the
      // right and bottom edges, so a tooltip centred on a button or placed below it would stick
      // out unless it is moved.
      const auto at = [&](std::string id, float left, float top) {
        return div()
            .absolute()
            .left(Length::px(left))
            .top(Length::px(top))
            .child(Button(std::move(id)).icon("check").box(20, 20).tooltip(tip, save));
      };
      return AnyElement(div()
                            .relative()
                            .size_full()
                            .child(at("top-left", 4, 4))
                            .child(at("top-right", 456, 4))
                            .child(at("bottom-right", 456, 336))
                            .child(div()
                                       .id("plain")
                                       .absolute()
                                       .left(Length::px(200))
                                       .top(Length::px(340))
                                       .w(Length::px(20))
                                       .h(Length::px(20))
                                       .tooltip("Plain")));
    });
    const Bounds whole{0, 0, 480, 360};
    for (const char* id : {"top-left", "top-right", "bottom-right", "plain"}) {
      // The plain element's bounds are written out from its offsets and size above; the buttons'
      // bounds come from their records.
      const Bounds control = std::string_view(id) == "plain" ? Bounds{200, 340, 20, 20}
                                                             : find(*window, *app, id)->bounds;
      headless.simulate_mouse_move({control.x + control.width / 2, control.y + control.height / 2});
      settle();
      // Just past the delay, so the tooltip is due but little else has had time to change.
      advance(Window::kTooltipDelay + 10ms);
      ASSERT_TRUE(window->tooltip().has_value()) << id;
      const Bounds box = window->tooltip()->box;
      SCOPED_TRACE(std::string(id) + (dark ? " dark" : " light"));
      // Inside the window, never over the control, next to it.
      EXPECT_GE(box.x, 0);
      EXPECT_GE(box.y, 0);
      EXPECT_LE(box.right(), whole.width);
      EXPECT_LE(box.bottom(), whole.height);
      // The box must be wholly below or wholly above its control. Sitting to its side at the same
      // height does not count.
      EXPECT_TRUE(box.y >= control.bottom() || box.bottom() <= control.y);
      // Measures the gap on whichever side the box lies: the two differences are for a box below
      // and a box above, and the smaller is the real one. Half a pixel is allowed for rounding.
      EXPECT_LE(std::min(std::abs(box.y - control.bottom()), std::abs(control.y - box.bottom())),
                Window::kTooltipMargin + 0.5f);
      // A small box: one line of text, as wide as its text and padding.
      EXPECT_LT(box.height, 32);
      EXPECT_LT(box.width, 320);
      const std::string text = std::string_view(id) == "plain" ? "Plain" : tip;
      const GlyphRun* run = nullptr;
      for (const GlyphRun* r : window->scene().all<GlyphRun>()) {
        if (r->text == text) run = r;
      }
      // Without the matching run there is nothing to compare the box with, and the lines below
      // would read through a null pointer.
      ASSERT_NE(run, nullptr);
      EXPECT_GE(run->bounds.x, box.x);
      EXPECT_LE(run->bounds.right(), box.right());
      EXPECT_GE(run->bounds.y, box.y);
      EXPECT_LE(run->bounds.bottom(), box.bottom());
      EXPECT_GT(box.width, run->bounds.width);
      // Together with the check before it, this keeps the padding of both sides above 0 and below
      // 60 in total, for the short and the long text alike.
      EXPECT_LT(box.width, run->bounds.width + 60);
      // The middle of the window holds no control, so the pointer leaves the last one and the next
      // hover starts its delay from the beginning.
      headless.simulate_mouse_move({240, 180});
      settle();
    }
  }
}

}  // namespace
}  // namespace ui::kit
