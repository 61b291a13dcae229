#include "app/exchange.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/document.hpp"
#include "app/menus.hpp"
#include "app/shell.hpp"
#include "app/tests/panels_fixture.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "canvas/spans.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/version.hpp"
#include "core/cursor.hpp"
#include "core/document.hpp"
#include "core/render.hpp"
#include "core/session.hpp"
#include "ui/headless.hpp"
#include "ui/keystroke.hpp"
#include "ui/windows.hpp"

namespace quenna_app::testing {
namespace {

using quenna::collaboration::version::Version;
using quenna::session::Session;
using quenna_canvas::document::ViewEvent;

std::string text_of(const Session& session) {
  auto rendered = quenna::render::render(session.document.root, session.document.configuration);
  return rendered ? *rendered : "(unrenderable)";
}

quenna::collaboration::Peer must_duplicate(const quenna::collaboration::Peer& peer) {
  auto copy = peer.duplicate();
  if (!copy) ADD_FAILURE() << copy.error().message();
  return copy ? std::move(*copy) : quenna::collaboration::Peer(0);
}

class ExchangeWindows : public PanelsFixture {
 public:
  using PanelsFixture::app;
  using PanelsFixture::dir;
  using PanelsFixture::prompts;
  using PanelsFixture::saved;
  using PanelsFixture::type;
  using PanelsFixture::window_of;
  using PanelsFixture::with_shell;

  // Window → New Window from `from`, through the window as the menu sends it.
  window::Open another(const window::Open& from) {
    const std::size_t before = window::roster(*app).size();
    ui::Window& w = window_of(from);
    w.draw();
    EXPECT_TRUE(w.dispatch_action(menus::OpenAnotherWindow{}));
    app->run_until_parked();
    std::vector<window::Open> now = window::roster(*app);
    EXPECT_EQ(now.size(), before + 1);
    return now.back();
  }
  // Presses the keys of one character in `open`'s window, as the desktop delivers them.
  void press(const window::Open& open, std::string_view character) {
    ui::Window& w = settled(open);
    auto k = ui::Keystroke::parse(character);
    ASSERT_TRUE(k.has_value()) << character;
    k->key_char = std::string(character);
    static_cast<ui::HeadlessWindow&>(w.platform_window())
        .simulate_input(ui::KeyDownEvent{*k, false});
    app->run_until_parked();
  }
  // Presses `keys` (a bound key, such as "enter" or "cmd-z") in `open`'s window.
  void key(const window::Open& open, std::string_view keys) {
    with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.focus_the_canvas(w, cx); });
    ui::Window& w = settled(open);
    auto k = ui::Keystroke::parse(keys);
    ASSERT_TRUE(k.has_value()) << keys;
    static_cast<ui::HeadlessWindow&>(w.platform_window())
        .simulate_input(ui::KeyDownEvent{*k, false});
    app->run_until_parked();
  }
  // Puts the caret at the end of the page's text, as a writer who goes on at the end does.
  void to_the_end(const window::Open& open) { move_caret(open, text(open).size()); }

  const Session& session(const window::Open& o) { return page(o).read(*app).session; }
  std::string text(const window::Open& o) { return text_of(session(o)); }
  Version state(const window::Open& o) { return Version{session(o).peer.doc()->state_frontiers()}; }

  // Counts the Changed events `open`'s page emits from now on.
  std::size_t& count_changes(const window::Open& open) {
    changes.push_back(std::make_unique<std::size_t>(0));
    std::size_t* count = changes.back().get();
    heard.push_back(app->subscribe<ViewEvent>(
        page(open), [count](const ui::Entity<DocumentView>&, const ViewEvent& e, ui::App&) {
          if (e == ViewEvent::Changed) ++*count;
        }));
    return *count;
  }

  std::vector<std::unique_ptr<std::size_t>> changes;
  std::vector<ui::Subscription> heard;
};

TEST_F(ExchangeWindows, ACharacterTypedInOneWindowShowsInTheOtherAndNothingComesBack) {
  window::Open first = saved("book.quenna", "Once");
  window::Open second = another(first);
  std::size_t& first_changed = count_changes(first);
  std::size_t& second_changed = count_changes(second);

  press(first, "x");
  EXPECT_EQ(text(first), "Oncex");
  EXPECT_EQ(text(second), "Oncex");
  EXPECT_EQ(session(second).peer.version(), session(first).peer.version());
  EXPECT_EQ(state(second), state(first));
  EXPECT_FALSE(session(second).peer.doc()->is_detached());
  // The receiver's own Changed found the sender already equal: nothing was taken in there.
  EXPECT_EQ(first_changed, 1u);
  EXPECT_EQ(second_changed, 1u);

  // And the other way, from the window that was made second.
  to_the_end(second);
  press(second, "y");
  EXPECT_EQ(text(first), "Oncexy");
  EXPECT_EQ(first_changed, 2u);
  EXPECT_EQ(second_changed, 2u);
}

TEST_F(ExchangeWindows, AReceiverGetsEverythingItLacksOneAheadIsSkippedAndNeitherHidesTheOther) {
  window::Open first = open(document::OpenDocument::empty_numbered(1));
  window::Open second = another(first);
  std::size_t& second_changed = count_changes(second);

  // Two edits no page announced, then one it did: the export runs from the receiver's own
  // version, so the earlier two travel with the last.
  page(first).update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    ASSERT_TRUE(view.session.insert("one "));
    ASSERT_TRUE(view.session.insert("two "));
  });
  type(first, "three");
  EXPECT_EQ(text(second), "one two three");
  EXPECT_EQ(second_changed, 1u);

  // The second window goes ahead unannounced; a change in the first has nothing to give it.
  to_the_end(second);
  page(second).update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    ASSERT_TRUE(view.session.insert(" four"));
  });
  edit(first, [](Session&) {});
  EXPECT_EQ(second_changed, 1u);
  EXPECT_EQ(text(second), "one two three four");
  EXPECT_EQ(text(first), "one two three");

  // Now each holds a change the other lacks: neither is hidden, and both windows end up
  // showing both at one state.
  type(first, "!");
  EXPECT_EQ(second_changed, 2u);
  EXPECT_EQ(text(first), text(second));
  EXPECT_NE(text(first).find(" four"), std::string::npos) << text(first);
  EXPECT_NE(text(first).find('!'), std::string::npos) << text(first);
  EXPECT_EQ(session(first).peer.version(), session(second).peer.version());
  EXPECT_EQ(state(first), state(second));
  EXPECT_FALSE(session(first).peer.doc()->is_detached());
  EXPECT_FALSE(session(second).peer.doc()->is_detached());
}

// The receiving page patches its projection, render map and rendered text from what another
// window typed, and reads whole what changed more: either way it must hold what a fresh reading
// of its engine document gives.
TEST_F(ExchangeWindows, TheReceivingPageEqualsAFreshReadingAfterEveryKindOfEdit) {
  app->bind_keys(menus::key_tables());
  window::Open first = saved("book.quenna", "Once upon a time");
  window::Open second = another(first);
  to_the_end(first);
  const auto same_as_a_fresh_reading = [&](std::string_view after) {
    SCOPED_TRACE(after);
    const DocumentView& view = page(second).read(*app);
    const Session& received = view.session;
    quenna::collaboration::Peer fresh = must_duplicate(received.peer);
    auto want = fresh.document();
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(received.document.root, want->root);
    EXPECT_EQ(received.document.configuration, want->configuration);
    EXPECT_EQ(received.document.comments, want->comments);
    const quenna::cursor::RenderMap built =
        quenna::cursor::RenderMap::build(want->root, want->configuration);
    const std::shared_ptr<const quenna::cursor::RenderMap> shown = received.shown_map();
    EXPECT_EQ(shown->spans, built.spans);
    EXPECT_EQ(shown->markers, built.markers);
    EXPECT_EQ(shown->alts, built.alts);
    EXPECT_EQ(shown->len, built.len);
    ASSERT_TRUE(view.rendered);
    EXPECT_TRUE(*view.rendered ==
                quenna_canvas::spans::render_with(want->root, want->configuration, built));
    EXPECT_EQ(text(second), text(first));
  };

  press(first, "x");
  same_as_a_fresh_reading("a character typed");
  // Typing reached the other page as a patch of the text it showed, not a new rendering.
  EXPECT_TRUE(page(second).read(*app).rendered_change.has_value());
  key(first, "enter");
  same_as_a_fresh_reading("a paragraph break");
  for (const char* typed : {"y", "e", "s"}) press(first, typed);
  same_as_a_fresh_reading("characters in the new paragraph");
  for (int i = 0; i < 2; ++i) key(first, "shift-left");
  key(first, "cmd-shift-e");
  ASSERT_FALSE(session(first).shown_map()->alts.empty());
  same_as_a_fresh_reading("a fork");
  EXPECT_FALSE(session(second).shown_map()->alts.empty());
  press(first, "z");
  same_as_a_fresh_reading("a character typed in the fork");
  key(first, "cmd-z");
  same_as_a_fresh_reading("the last character undone");
  key(first, "cmd-z");
  same_as_a_fresh_reading("the fork undone");
  key(first, "backspace");
  same_as_a_fresh_reading("a backspace");
}

TEST_F(ExchangeWindows, OnlyAWindowOnTheSendersPathIsMovedToTheSendersState) {
  window::Open first = saved("book.quenna", "Once");
  window::Open along = another(first);
  window::Open aside = another(first);
  with_shell(aside, [](shell::Shell& s, ui::Window&, auto&) {
    s.history.on = quenna::checkpoint::History::make_default().on;
  });
  const Version aside_before = state(aside);

  press(first, "x");
  EXPECT_EQ(text(along), "Oncex");
  EXPECT_EQ(state(along), state(first));
  // The other path took the change into its log and still shows its own.
  EXPECT_EQ(session(aside).peer.version(), session(first).peer.version());
  EXPECT_EQ(state(aside), aside_before);
  EXPECT_EQ(text(aside), "Once");
}

// One application per way of closing.
struct BundleWorld : ExchangeWindows {
  void TestBody() override {}

  // A new document holding `text`, saved as `name` in the folder, in a window that asks
  // before it closes, as a window the writer opened does.
  window::Open saved_as_the_writer_would(const std::string& name, std::string_view text) {
    std::optional<window::Open> opened = window::open(*app, false, [](ui::Window& w, ui::App& a) {
      return shell::new_shell(document::OpenDocument::empty_numbered(1), std::nullopt, false, w, a);
    });
    EXPECT_TRUE(opened.has_value());
    app->run_until_parked();
    type(*opened, text);
    EXPECT_TRUE(with_shell(*opened, [&](shell::Shell& s, ui::Window& w, auto& cx) {
      return s.save_to(dir / name, w, cx);
    }));
    app->run_until_parked();
    return *opened;
  }
};

TEST(ExchangeBundle, TwoWindowsKeepEveryCharacterTypedInEitherWhateverWayTheyClose) {
  enum class Ending { Quit, FirstThenSecond, SecondThenFirst };
  for (Ending ending : {Ending::Quit, Ending::FirstThenSecond, Ending::SecondThenFirst}) {
    const char* what = ending == Ending::Quit              ? "quit"
                       : ending == Ending::FirstThenSecond ? "first closed, then the second"
                                                           : "second closed, then the first";
    SCOPED_TRACE(what);
    BundleWorld world;
    menus::bind_app_commands(*world.app);
    std::optional<window::Open> first = world.saved_as_the_writer_would("book.quenna", "Start ");
    std::optional<window::Open> second = world.another(*first);
    // Typed by turns, each window at the end of the text.
    for (const auto& [window, character] : std::vector<std::pair<window::Open*, std::string_view>>{
             {&*second, "a"}, {&*first, "b"}, {&*second, "c"}, {&*first, "d"}}) {
      world.to_the_end(*window);
      world.press(*window, character);
    }
    ASSERT_EQ(world.text(*first), "Start abcd");
    // Only the windows hold their shells from here, as in the running program.
    const ui::WindowHandle first_window = first->window;
    const ui::WindowHandle second_window = second->window;
    first.reset();
    second.reset();

    switch (ending) {
      case Ending::Quit:
        EXPECT_TRUE(world.app->dispatch_global_action(menus::Quit{}));
        break;
      case Ending::FirstThenSecond:
      case Ending::SecondThenFirst: {
        const bool first_first = ending == Ending::FirstThenSecond;
        ui::find_window(*world.app, first_first ? first_window : second_window)->close();
        world.app->run_until_parked();
        ASSERT_EQ(window::roster(*world.app).size(), 1u);
        ui::find_window(*world.app, first_first ? second_window : first_window)->close();
        break;
      }
    }
    world.app->run_until_parked();
    EXPECT_TRUE(world.prompts.empty());
    EXPECT_TRUE(window::roster(*world.app).empty());

    auto reopened = document::OpenDocument::read(world.dir / "book.quenna");
    ASSERT_TRUE(reopened.has_value());
    const quenna::document::Document& plain = reopened->file.document;
    EXPECT_EQ(quenna::render::render(plain.root, plain.configuration).value_or("(unrenderable)"),
              "Start abcd");
    EXPECT_EQ(text_of(reopened->session()), "Start abcd");
  }
}

}  // namespace
}  // namespace quenna_app::testing
