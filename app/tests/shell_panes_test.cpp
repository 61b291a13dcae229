#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/tests/outline_fixture.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "app/tour/map.hpp"
#include "canvas/document.hpp"
#include "canvas/document/keys.hpp"
#include "core/checkpoint.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "ui/headless.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"
#include "ui/scene.hpp"

namespace quenna_app::testing {
namespace {

class ShellPanesTest : public ShellPanesFixture {
 protected:
  // Types `character` on the page, as the desktop delivers a key.
  void type(const window::Open& open, std::string_view character) {
    with_shell(open,
               [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) { s.focus_the_canvas(w, cx); });
    drawn(open);
    auto k = ui::Keystroke::parse(character);
    ASSERT_TRUE(k.has_value()) << character;
    k->key_char = std::string(character);
    platform.last_window()->simulate_input(ui::KeyDownEvent{*k, false});
    app->run_until_parked();
    drawn(open);
  }
  // Whether the last frame drew a run of exactly `text`.
  bool drew_exactly(std::string_view text) {
    const auto& scene = platform.last_window()->last_scene();
    if (!scene) return false;
    for (const ui::GlyphRun* run : scene->all<ui::GlyphRun>()) {
      if (run->text == text) return true;
    }
    return false;
  }
  std::string page_text(const window::Open& open) { return page(open).read(*app).rendered->text; }
};

// The history pane open on a document with no history: the page is live, and says so to the
// run's probes, until the marker stands on a past version; back at the present it takes typing
// again with the pane still open.
TEST_F(ShellPanesTest, WithTheHistoryOpenThePageIsReadOnlyOnlyWhileAPastVersionShows) {
  window::Open open = window_over(document::OpenDocument::empty_numbered(1));
  ASSERT_TRUE(act(open, quenna_app::menus::ToggleHistory{}));
  ASSERT_TRUE(shell(open).history_shown);
  struct Step {
    const char* what;
    bool past;              // a past version is shown
    const char* typed;      // a key pressed on the page
    const char* page_says;  // the page's text after it
  };
  const Step steps[] = {
      {"opened", false, "a", "a"},
      {"a past version", true, "b", "a"},
      {"the present", false, "c", "ac"},
  };
  for (const Step& step : steps) {
    if (step.past) {
      with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
        s.show_the_reading(cx.read(s.canvas).session.document.clone(), true, cx);
      });
    } else if (shell(open).reading_prose) {
      const auto now =
          quenna::checkpoint::Version{page(open).read(*app).session.peer.doc()->state_frontiers()};
      from_the_history_pane(open, history_pane::Moved{now, true});
    }
    EXPECT_EQ(shell(open).reading_prose != nullptr, step.past) << step.what;
    // The probes read the page unless a past version stands in its place.
    EXPECT_EQ(tour::map::reading_text(shell(open)).has_value(), step.past) << step.what;
    type(open, step.typed);
    EXPECT_EQ(page_text(open), step.page_says) << step.what;
    if (!step.past) {
      EXPECT_TRUE(drew_exactly(step.page_says)) << step.what;
    }
  }
}

}  // namespace
}  // namespace quenna_app::testing
