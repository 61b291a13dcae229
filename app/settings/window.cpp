/*
 * Opens the settings window, draws its one page and passes the writer's choices on to the settings
 * store. The two actions set up by `install` lead to `open_settings` and `open_settings_file`; the
 * former reuses a window that is still open or builds a view through `SettingsWindow::make`.
 * Drawing reads the current settings afresh each time, while the control handlers call the
 * `choose_` functions, and an observer on the store brings changes back into the view. The list of
 * fonts arrives later from a background task, so the typeface field has to work both before and
 * after it.
 */
#include "app/settings/window.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <span>
#include <utility>

#include "app/feedback.hpp"
#include "app/menus.hpp"
#include "app/platform/host.hpp"
#include "app/settings.hpp"
#include "app/settings/appearance_choice.hpp"
#include "app/settings/choose.hpp"
#include "app/settings/font_choice.hpp"
#include "app/settings/sample.hpp"
#include "app/switch.hpp"
#include "app/typeface.hpp"
#include "canvas/palette.hpp"
#include "ui/kit/alert.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/link.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/title_bar.hpp"

namespace quenna_app::settings {
namespace {

using ui::Length;

// These titles serve both as the visible row title and as the switch's accessible name, so the two
// cannot drift apart.
constexpr std::string_view kTelemetryTitle =
    "Help improve Vindle Quenna by sending anonymous usage data";
constexpr std::string_view kWelcomeTitle = "Show the welcome screen";
constexpr std::string_view kContextBarTitle = "Show the Context Bar";

// A line of a scripted run's transcript, where the store's lines go.
void say(ui::App& app, std::string_view line) {
  const Hooks* hooks = app.try_global<Hooks>();
  if (hooks && hooks->print) {
    hooks->print(line);
    return;
  }
  // The length is passed because a string view need not end in a null byte. Nothing is appended,
  // so callers supply their own newline; the flush puts the line out at once even when stdout is
  // buffered.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Lines and tints are derived from the foreground colour, so they follow the theme in force
// without colours of their own.
ui::Hsla faint(const ui::kit::Theme& theme, float alpha) {
  return ui::kit::with_alpha_factor(theme.colors.foreground, alpha);
}

// Used as an index into `appearance_focus`, so the enum's values must run from zero and stay
// within that array.
std::size_t option_index(appearance::Preference option) { return static_cast<std::size_t>(option); }

ui::AnyElement title_column(std::string title, ui::AnyElement description, ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  ui::Div column =
      ui::div()
          .flex_col()
          .flex_none()
          .pt(Length::rems(0.25f))
          .gap(Length::px(2))
          .child(ui::div().text_size(14).font_weight(500).child(ui::Text(std::move(title))));
  // An empty element means no description: the child is left out altogether, so the 2-pixel gap
  // does not appear under a lone title. The builder call changes `column` in place, which is why
  // its result can be dropped.
  if (description) {
    std::move(column).child(ui::div()
                                .text_size(12)
                                .text_color(theme.colors.muted_foreground)
                                .child(std::move(description)));
  }
  return column;
}

// A row's frame: title column left, control right, both at the top.
ui::Div row_frame(bool top_border, ui::App& app) {
  ui::Div row = ui::div()
                    .flex_row()
                    .w(Length::fraction(1))
                    .justify(ui::Justify::SpaceBetween)
                    .items(ui::Align::Start)
                    .gap(Length::rems(1.5f))
                    .py(Length::px(14))
                    .px(Length::rems(1.25f));
  // The border separates a row from the one above it, so the first row, directly under the
  // heading, goes without.
  if (top_border) {
    std::move(row).border(ui::Edges{1, 0, 0, 0}, faint(ui::kit::theme(app), 0.08f));
  }
  return row;
}

ui::AnyElement description_text(std::string_view text) { return ui::Text(std::string(text)); }

// The one entry is drawn as selected and has no click handler. Its icon is placed absolutely
// inside the relative row: with a height of 32 and an icon of 16, a top of 8 centres it, and it
// spans 12 to 28 across, which leaves 8 pixels before the label at 36.
ui::AnyElement sidebar(ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  return ui::div()
      .flex_col()
      .flex_none()
      .w(Length::px(200))
      .h(Length::fraction(1))
      .pt(Length::rems(0.25f))
      .bg(theme.colors.bars)
      .border(ui::Edges{0, 1, 0, 0}, faint(theme, 0.08f))
      .text_size(13)
      .child(ui::div()
                 .id("settings-general")
                 .relative()
                 .flex_row()
                 .items(ui::Align::Center)
                 .h(Length::px(32))
                 .pl(Length::px(36))
                 .bg(faint(theme, 0.05f))
                 .text_color(theme.colors.foreground)
                 .child(ui::div()
                            .absolute()
                            .left(Length::px(12))
                            .top(Length::px(8))
                            .child(ui::kit::Icon("settings").size(16)))
                 .child(ui::Text("General")));
}

}  // namespace

std::string missing_face_line(std::string_view missing) {
  return fmt::format("{} isn’t installed on this computer. Your quenna is set in {} until it is.",
                     missing, kMissingFaceStandIn);
}

// Builds the view as a local value and returns it. The handlers registered here therefore take the
// view as an argument and must not capture `view`, which is gone once this function returns.
SettingsWindow SettingsWindow::make(ui::Window& window, ui::Context<SettingsWindow>& cx) {
  SettingsWindow view;
  // Kept so that later code can ask `find_window` whether this window is still open; the handle
  // pairs the platform's id with the root view's type.
  view.window = {window.platform_window().window_id(), typeid(SettingsWindow)};
  view.font_choice = ui::kit::make_select(cx.app(), {});
  cx.update(view.font_choice, [](ui::kit::SelectState& select, ui::Context<ui::kit::SelectState>&) {
    select.set_searchable(true);
    select.set_search(font_choice::search_select_items);
    select.set_placeholder("Composer typeface");
    select.set_search_placeholder("Search fonts");
  });
  view.subscriptions_.push_back(cx.template subscribe<ui::kit::SelectEvent>(
      view.font_choice, [](SettingsWindow&, const ui::Entity<ui::kit::SelectState>&,
                           const ui::kit::SelectEvent& chosen, ui::Context<SettingsWindow>& c) {
        // An event without a value is no choice, and passing it on would ask the store for a
        // typeface with an empty name.
        if (chosen.value.empty()) return;
        choose_composer_font_family(c.app(), chosen.value);
      }));
  for (ui::FocusHandle& handle : view.appearance_focus) handle.tab_stop(true);
  // Tab follows the window from top to bottom: the link under the usage-data title comes
  // before that row's switch, as it stands in the row.
  view.privacy_focus.tab_stop(true);
  view.sample_preview = sample::prose();
  // The observer below answers later changes only, so the field is given its first state here.
  view.show_the_chosen_face(cx.app());
  view.subscriptions_.push_back(
      cx.template observe_global<Store>([](SettingsWindow& self, ui::Context<SettingsWindow>& c) {
        // The field and the focus are put right before the redraw is requested, so that the next
        // frame shows both in their new state.
        self.show_the_chosen_face(c.app());
        self.keep_the_keyboard(c.app());
        c.notify();
      }));

  // The listing resolves and measures every family: off the UI thread, once per window.
  ui::BackgroundExecutor* pool = &cx.app().background();
  std::shared_ptr<font_choice::FontCatalogue> catalogue = font_choice::catalogue_for(cx.app());
  cx.spawn([pool, catalogue](ui::WeakEntity<SettingsWindow> weak,
                             ui::AsyncApp async) -> ui::Task<void> {
      // The job holds its own share of the catalogue, which therefore outlives this coroutine if
      // the listing is still running when the task goes.
      auto list = [catalogue] { return font_choice::list_the_fonts(*catalogue); };
      std::vector<std::string> names = co_await pool->run(std::move(list));
      // A window closed meanwhile drops the list: nothing to say about it.
      (void)async.update(weak, [&](SettingsWindow& self, ui::Context<SettingsWindow>& c) {
        // The weak handle covers a view that is gone; this check covers a view that is still held
        // somewhere although its window has closed.
        if (ui::find_window(c.app(), self.window) == nullptr) return;
        self.take_the_fonts(std::move(names), c.app());
        c.notify();
      });
    }).detach();
  return view;
}

// Replaces the provisional single item with the full list, then selects the face in force again,
// because the earlier selection was made against the old items.
void SettingsWindow::take_the_fonts(std::vector<std::string> names, ui::App& app) {
  std::vector<ui::kit::SelectItem> items = font_choice::select_items(font_choice::items(names));
  app.update(font_choice, [&](ui::kit::SelectState& select, ui::Context<ui::kit::SelectState>& c) {
    select.set_items(std::move(items));
    c.notify();
  });
  // Must come after the items are built from `names` and before the next call: while `fonts` is
  // empty, `show_the_chosen_face` would replace the full list with a single item.
  fonts = std::move(names);
  show_the_chosen_face(app);
}

// Brings the field in line with the settings, and runs at creation, on each store change and when
// the list arrives. Before the list is in, an installed face becomes the only item and is
// selected. Afterwards the items are left alone and the face is looked up among them, with the
// selection cleared if it is not there.
void SettingsWindow::show_the_chosen_face(ui::App& app) {
  const bool missing = typeface::quenna::missing(app).has_value();
  const std::string family = typeface::quenna::typography(app).family;
  app.update(font_choice, [&](ui::kit::SelectState& select, ui::Context<ui::kit::SelectState>& c) {
    // Listing the installed faces takes seconds on a machine with many fonts: until it is in,
    // the face in force is the choice's one item, so the field names it rather than its
    // placeholder.
    if (!fonts && !missing) {
      // The span views the local `family`, which is enough because the update runs to its end
      // within this function.
      select.set_items(font_choice::select_items(font_choice::items(std::span(&family, 1))));
    }
    // With the chosen face missing, nothing is selected, even if `family` happens to be in the
    // list; the line `render` puts under the field names the missing one.
    if (missing) {
      select.set_selected_index(std::nullopt);
    } else if (!select.select_value(family)) {
      select.set_selected_index(std::nullopt);
    }
    c.notify();
  });
}

// The button beside the warning disappears once the problem is solved. If it held the focus, keys
// would be left without a target in this window, so the focus moves to the root. While a problem
// remains the button stays, and the focus is left where it is.
void SettingsWindow::keep_the_keyboard(ui::App& app) {
  if (problem(app)) return;
  ui::Window* open = ui::find_window(app, window);
  if (open == nullptr) return;
  // This looks at the controls as last drawn, so it has to happen before the redraw that removes
  // the button.
  const std::optional<ui::kit::Record> button = ui::kit::find(*open, app, "settings-problem-open");
  if (button && button->focused) open->focus(root_focus);
}

// Shared by clicks and by the previous and next actions, so that the keyboard focus lands on the
// chosen option however it was chosen.
void SettingsWindow::choose_appearance(appearance::Preference option, ui::Window& window,
                                       ui::Context<SettingsWindow>& cx) {
  // The qualifier is needed: inside the class the bare name finds this member, not the namespace's
  // function that changes the setting.
  settings::choose_appearance(cx.app(), option);
  window.focus(appearance_focus[option_index(option)]);
  cx.notify();
}

// For rows below the first, as the top border is always drawn; the appearance row calls
// `row_frame` itself to leave it out.
ui::AnyElement SettingsWindow::render_row(std::string title, ui::AnyElement description,
                                          ui::AnyElement control, ui::App& app) {
  return row_frame(true, app)
      .child(title_column(std::move(title), std::move(description), app))
      .child(std::move(control));
}

ui::AnyElement SettingsWindow::render(ui::Window&, ui::Context<SettingsWindow>& cx) {
  ui::App& app = cx.app();
  // One copy serves the whole frame, so the rows cannot show settings from different moments.
  const Settings now = current(app);
  const ui::kit::Theme& theme = ui::kit::theme(app);
  // Handlers capture a weak handle, so the drawn elements do not keep the view alive, and an
  // update that comes after the view has gone may simply fail.
  const ui::WeakEntity<SettingsWindow> self = cx.weak_entity();

  // A minimum width of zero lets this column shrink to the space beside the 200-pixel sidebar; a
  // flex item would otherwise refuse to become narrower than its content.
  ui::Div content = ui::div().flex_col().flex_1().min_w(Length::px(0)).h(Length::fraction(1));

  // The warning stands above the heading for as long as `problem` returns a text. The button's id
  // is the one `keep_the_keyboard` looks up, so the two must change together.
  if (std::optional<std::string> trouble = problem(app)) {
    std::move(content).child(ui::div()
                                 .id("settings-problem")
                                 .flex_row()
                                 .items(ui::Align::Center)
                                 .pt(Length::rems(1))
                                 .px(Length::rems(1.25f))
                                 .gap(Length::rems(0.75f))
                                 .child(ui::div()
                                            .flex_grow()
                                            .min_w(Length::px(0))
                                            .child(ui::kit::Alert("settings-problem-alert")
                                                       .kind(ui::kit::AlertKind::Warning)
                                                       .message(*trouble)))
                                 .child(ui::kit::Button("settings-problem-open")
                                            .label("Open Settings File")
                                            .on_click([](const ui::ClickEvent&, ui::Window&,
                                                         ui::App& a) { open_settings_file(a); })));
  }

  std::move(content).child(ui::div()
                               .pt(Length::rems(1))
                               .pb(Length::rems(0.25f))
                               .px(Length::rems(1.25f))
                               .text_size(15)
                               .font_weight(600)
                               .child(ui::Text("General")));

  // Appearance: the first row, without a top border.
  appearance_choice::Colors colors{theme.colors.foreground, theme.colors.muted_foreground,
                                   theme.colors.ring};
  // A click goes through the member `choose_appearance`, which also moves the focus, rather than
  // straight to the store.
  std::move(content).child(
      row_frame(false, app)
          .child(title_column("Appearance",
                              description_text("System follows your computer’s light or dark "
                                               "setting."),
                              app))
          .child(appearance_choice::build(
              now.appearance, appearance_focus, colors,
              [self](appearance::Preference option, ui::Window& w, ui::App& a) {
                (void)self.update(a, [&](SettingsWindow& view, ui::Context<SettingsWindow>& c) {
                  view.choose_appearance(option, w, c);
                });
              })));

  // The composer typeface.
  ui::Div face_column = ui::div()
                            .flex_col()
                            .flex_none()
                            .items(ui::Align::End)
                            .gap(Length::rems(0.375f))
                            .child(ui::kit::Select("composer-typeface", font_choice).width(288));
  // Asked again on each drawing, so the note goes away with the first redraw after the face is
  // found.
  if (std::optional<std::string> missing = typeface::quenna::missing(app)) {
    std::move(face_column)
        .child(ui::div()
                   .id("composer-typeface-missing")
                   .text_size(12)
                   .text_color(theme.colors.muted_foreground)
                   .whitespace_nowrap()
                   .child(ui::Text(missing_face_line(*missing))));
  }
  std::move(content).child(
      row_frame(true, app)
          .child(title_column("Composer typeface",
                              description_text("The font your quenna is set in."), app))
          .child(std::move(face_column)));

  // The sample passage's box takes the height left over and clips what does not fit.
  ui::Div sample_box = ui::div()
                           .id("sample")
                           .flex_1()
                           .min_h(Length::px(0))
                           .overflow_hidden()
                           .border(ui::Edges{1, 0, 0, 0}, faint(theme, 0.08f));
  // If the passage could not be read, the box stays, empty: it still takes up the spare height and
  // keeps the rows below it at the bottom of the window.
  if (sample_preview) {
    quenna_canvas::reading::ReadingElement reading;
    reading.id = "settings-sample";
    // Starts from the typography in force, so a newly chosen face shows here, then fixes the size
    // at 14 on lines of 22 to suit the small box. The palette comes from the window's theme.
    reading.typography = typeface::quenna::typography(app);
    reading.typography.size = 14;
    reading.typography.line_height = 22;
    reading.typography.palette = quenna_canvas::palette::Palette::of(theme.is_dark());
    reading.prose = sample_preview;
    // The frame and the cache belong to the view and not to this element, which is rebuilt on each
    // drawing, so what they hold can carry over between frames.
    reading.frame = sample_frame;
    reading.cache = sample_cache;
    std::move(sample_box).child(std::move(reading));
  }
  std::move(content).child(std::move(sample_box));

  // The setting is optional, and one that was never stored is shown as on. The same holds for the
  // two switches below.
  std::move(content).child(
      render_row(std::string(kTelemetryTitle),
                 ui::div().id("privacy").child(
                     ui::kit::Link("privacy-link", "Privacy")
                         .track_focus(privacy_focus)
                         .on_click([](const ui::ClickEvent&, ui::Window&, ui::App& a) {
                           feedback::open_url(a, feedback::kPrivacyPage);
                         })),
                 Switch("telemetry")
                     .state(now.telemetry.value_or(true))
                     .accessible_name(std::string(kTelemetryTitle))
                     .on_click([](bool on, ui::Window&, ui::App& a) { choose_telemetry(a, on); }),
                 app));
  // The empty element makes `title_column` leave the description out.
  std::move(content).child(render_row(
      std::string(kWelcomeTitle), ui::AnyElement(),
      Switch("show-welcome")
          .state(now.show_welcome.value_or(true))
          .accessible_name(std::string(kWelcomeTitle))
          .on_click([](bool on, ui::Window&, ui::App& a) { choose_show_welcome(a, on); }),
      app));
  // Like the other switches, this one needs no handle to the view: its handler passes the new
  // state to the settings, and the store's observer asks for the redraw.
  std::move(content).child(render_row(
      std::string(kContextBarTitle), ui::AnyElement(),
      Switch("show-context-bar")
          .state(now.show_context_bar.value_or(true))
          .accessible_name(std::string(kContextBarTitle))
          .on_click([](bool on, ui::Window&, ui::App& a) { choose_show_context_bar(a, on); }),
      app));

  return ui::div()
      .id("settings")
      .track_focus(root_focus)
      .flex_col()
      .size_full()
      .bg(theme.colors.background)
      .text_color(theme.colors.foreground)
      // Tab walks the controls; a control that wants tab for itself stops it first.
      .on_key_down([](const ui::KeyDownEvent& e, ui::Window& w, ui::KeyEventContext& cx) {
        const ui::Keystroke& k = e.keystroke;
        // Plain Tab moves forward and Shift+Tab back. Combinations such as Ctrl+Tab or Alt+Tab
        // return here untouched, so that other handlers can still have them.
        if (k.key != "tab" || k.modifiers.platform || k.modifiers.control || k.modifiers.alt) {
          return;
        }
        cx.stop_propagation();
        (void)(k.modifiers.shift ? w.focus().focus_previous(cx.app())
                                 : w.focus().focus_next(cx.app()));
      })
      .on_action<menus::CloseWindow>(
          [](const menus::CloseWindow&, ui::Window& w, ui::App&) { w.close(); })
      .on_action<appearance_choice::PreviousAppearance>(
          [self](const appearance_choice::PreviousAppearance&, ui::Window& w, ui::App& a) {
            (void)self.update(a, [&](SettingsWindow& view, ui::Context<SettingsWindow>& c) {
              // The step is taken from the stored setting, not from the focused option, so the
              // action works wherever the focus is within the window.
              view.choose_appearance(appearance_choice::previous(current(a).appearance), w, c);
            });
          })
      .on_action<appearance_choice::NextAppearance>(
          [self](const appearance_choice::NextAppearance&, ui::Window& w, ui::App& a) {
            (void)self.update(a, [&](SettingsWindow& view, ui::Context<SettingsWindow>& c) {
              view.choose_appearance(appearance_choice::next(current(a).appearance), w, c);
            });
          })
      .child(ui::kit::TitleBar(
          ui::div()
              .flex_row()
              .size_full()
              .items(ui::Align::Center)
              .justify(ui::Justify::Center)
              .child(ui::div().text_size(12).font_weight(600).child(ui::Text("Settings")))))
      .child(ui::div()
                 .flex_row()
                 .flex_1()
                 .min_h(Length::px(0))
                 .items(ui::Align::Stretch)
                 .child(sidebar(app))
                 .child(std::move(content)));
}

// A record can outlast its window, so it counts only while the view is alive and the window can
// still be found. Otherwise the caller gets nothing and opens a new window.
std::optional<ui::WindowHandle> showing(ui::App& app) {
  const OpenSettingsRecord* record = app.try_global<OpenSettingsRecord>();
  if (record == nullptr || !record->view.upgrade()) return std::nullopt;
  if (ui::find_window(app, record->window) == nullptr) return std::nullopt;
  return record->window;
}

void open_settings(ui::App& app, bool scripted) {
  if (std::optional<ui::WindowHandle> open = showing(app)) {
    if (scripted) {
      // Bringing the window forward would take the focus from whoever is at the computer, so a
      // scripted run only reports.
      say(app, "settings: window already open; a scripted run leaves it where it stands\n");
    } else if (ui::Window* window = ui::find_window(app, *open)) {
      window->platform_window().activate();
    }
  } else {
    ui::Platform* platform = ui::kit::platform(app);
    // Without a platform no window can be made, and the early return also skips the usage count at
    // the end.
    if (platform == nullptr) return;
    ui::WindowOptions options;
    options.bounds = {0, 0, kWindowWidth, kWindowHeight};
    options.title = "Settings";
    options.focus = !scripted;
    std::optional<ui::Entity<SettingsWindow>> view;
    ui::WindowHandle handle = ui::open_window<SettingsWindow>(
        app, *platform, options, [&](ui::Window& window, ui::App& a) {
          // The builder runs inside `open_window`; the entity is kept in the outer `view` as well,
          // because the steps after opening need it.
          view = a.new_entity<SettingsWindow>(
              [&](ui::Context<SettingsWindow>& cx) { return SettingsWindow::make(window, cx); });
          return *view;
        });
    // The record holds the view weakly, so that this global does not keep a closed window's view
    // alive.
    app.set_global(OpenSettingsRecord{handle, view->downgrade()});
    if (ui::Window* window = ui::find_window(app, handle)) {
      // Observing needs the finished window, so it cannot happen in `make`. The token is stored in
      // the view, which ties its lifetime to the view's.
      std::shared_ptr<void> token = appearance::observe(app, *window);
      view->update(app, [&](SettingsWindow& self, ui::Context<SettingsWindow>&) {
        self.appearance_token_ = std::move(token);
      });
      // Before the writer picks a control, keys and the close key reach the root, not the
      // application's handlers, which would act for another window.
      window->focus(view->read(app).root_focus);
      platform::host::keep_content_view_out_of_responder_chain(*window);
    }
    if (scripted) say(app, "settings: window opened\n");
  }
  // Counts a request that found the window already open as well as one that opened it.
  feedback::count(app, "settings.opened");
}

// Makes the actions known to the registry; what they do is attached separately in `install`.
void register_actions(ui::ActionRegistry& registry) {
  registry.add(ui::unit_action<OpenSettings>());
  registry.add(ui::unit_action<OpenSettingsFile>());
  appearance_choice::register_actions(registry);
}

void install(ui::App& app, bool scripted) {
  app.on_action<OpenSettings>([scripted](const OpenSettings&, ui::ActionContext& cx) {
    // Deferred so that the window is opened or activated after the current action has been
    // dispatched, not in the middle of it. The flag is copied into both closures because they run
    // after `install` has returned.
    cx.app().defer([scripted](ui::App& a) { open_settings(a, scripted); });
  });
  app.on_action<OpenSettingsFile>([](const OpenSettingsFile&, ui::ActionContext& cx) {
    cx.app().defer([](ui::App& a) { open_settings_file(a); });
  });
}

}  // namespace quenna_app::settings
