#pragma once

// A real shell over a headless window, as the pane, focus, find and Export All tests drive it:
// its menus built as in a run with a menu bar, actions dispatched from the keyboard's place
// after a fresh frame, and what the window shows read back (who holds the keyboard, the View
// menu's labels, the counters added).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/shell_fixture.hpp"
#include "app/window.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"

namespace quenna_app::testing {

class ShellPanesFixture : public ShellFixture {
 protected:
  using KeyboardHolder = shell::KeyboardHolder;
  using SidePane = shell::SidePane;
  using UsageEvent = telemetry::counting::UsageEvent;

  // A window over `document` whose menus are built, the keyboard on the page, nothing counted.
  window::Open window_over(document::OpenDocument document) {
    window::Open opened = open(std::move(document));
    with_shell(opened, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
      s.scripted = false;
      s.redraw_the_menus(cx);
      s.focus_the_canvas(w, cx);
    });
    drawn(opened);
    counted.clear();
    return opened;
  }
  // The window after the frames its changes ask for.
  ui::Window& drawn(const window::Open& open) {
    open.shell.update(*app, [](Shell&, ui::Context<Shell>& cx) { cx.notify(); });
    return settled(open);
  }
  // Dispatches `action` along the keyboard's path of a fresh frame, then lets it settle.
  // Whether some element handled it.
  bool act(const window::Open& open, const ui::Action& action) {
    const bool handled = drawn(open).dispatch_action(action);
    app->run_until_parked();
    drawn(open);
    return handled;
  }
  KeyboardHolder keyboard(const window::Open& open) {
    return shell(open).keyboard(drawn(open), *app);
  }
  // The labels of the View menu's items, separators left out.
  std::vector<std::string> view_labels(const window::Open& open) {
    std::vector<std::string> labels;
    for (const ui::Menu& menu : shell(open).menus) {
      if (menu.name != "View") continue;
      for (const ui::MenuItem& item : menu.items) {
        if (item.kind != ui::MenuItem::Kind::Separator) labels.push_back(item.label);
      }
    }
    return labels;
  }
  // The View menu's labels for the four panes, shown or not.
  static std::vector<std::string> labels_for(bool outline, bool history, bool comments,
                                             bool export_all) {
    const auto label = [](bool shown, const char* what) {
      return std::string(shown ? "Hide " : "Show ") + what;
    };
    return {label(outline, "Outline"),
            "Collapse All",
            "Expand All",
            label(history, "History"),
            label(comments, "Comments"),
            label(export_all, "Export All")};
  }
  std::size_t times_counted(UsageEvent event) const {
    return static_cast<std::size_t>(std::count(counted.begin(), counted.end(), event));
  }
};

}  // namespace quenna_app::testing
