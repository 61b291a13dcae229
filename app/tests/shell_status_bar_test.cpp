/*
 * Checks the shell's status bar: its key hints, its update and settings notices, the status
 * message and the word count. Two tests call the bar's table functions directly; the others open a
 * window through the shell fixture, change the state of the shell, the updater or the settings,
 * and look at what the bar then says or draws. Element ids come from a drawn frame, so a draw has
 * to come between a change and a look at them. Hints depend on key bindings as well, so the tests
 * bind their actions before asking for a hint.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/restart.hpp"
#include "app/settings.hpp"
#include "app/shell.hpp"
#include "app/shell/status_bar.hpp"
#include "app/tests/shell_fixture.hpp"
#include "app/updates.hpp"
#include "canvas/document.hpp"
#include "core/tests/test_ids.hpp"
#include "ui/headless.hpp"
#include "ui/keymap.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::shell {
namespace {

using quenna::testing::id;
using Open = quenna_app::window::Open;
using status_bar::NoticeKind;
using status_bar::PageSituation;

// These actions carry no data and have no handler here; what counts is the name, which
// register_named compares with the names given to bind.
UI_UNIT_ACTION(TestCyclePrevious, "quenna::CyclePrevious");
UI_UNIT_ACTION(TestCycleNext, "quenna::CycleNext");
UI_UNIT_ACTION(TestStackTakes, "quenna::StackTakes");
UI_UNIT_ACTION(TestCompare, "quenna::Compare");
UI_UNIT_ACTION(TestCollapse, "quenna::Collapse");
UI_UNIT_ACTION(TestFindNext, "quenna_app::FindNext");
UI_UNIT_ACTION(TestFindPrevious, "quenna_app::FindPrevious");
UI_UNIT_ACTION(TestFindAndReplace, "quenna_app::FindAndReplace");

// The page's actions the hints name, registered here when the application lacks them.
struct NamedAction {
  std::string_view name;
  std::string_view keys;  // empty: left unbound
};

// Adds to the shell fixture what the bar's tests share: drawing with ids recorded, clicking an
// element by id, binding actions by name and installing an updater in a chosen state.
class ShellStatusBarTest : public quenna_app::testing::ShellFixture {
 protected:
  // Recording is switched on before the window settles, because the ids are gathered while a frame
  // is drawn.
  void draw(const Open& open) {
    window_of(open).record_element_ids(true);
    settled(open);
  }
  // Draws first, then copies the ids from "status-bar" to the end. Index 0 is therefore the bar
  // itself and index 1 the first element drawn after it; the result is empty when no bar was
  // drawn.
  std::vector<std::string> ids_after_status_bar(const Open& open) {
    draw(open);
    const auto& all = window_of(open).element_ids();
    auto bar = std::find(all.begin(), all.end(), "status-bar");
    return {bar, all.end()};
  }
  // Presses the middle of the element's drawn bounds, so the element must be in the latest frame.
  // The press goes to the platform's last window, which has to be the one `open` stands for. The
  // draw afterwards lets the caller look at the outcome.
  void click(const Open& open, std::string_view id) {
    ui::Bounds at = ui::kit::drawn_bounds(window_of(open), *app, id);
    platform.last_window()->simulate_click({at.x + at.width / 2, at.y + at.height / 2});
    draw(open);
  }
  // Binds the page's actions by name in the page's key context, registering those the
  // application does not know yet; an action without keys stays unbound.
  void bind(std::initializer_list<NamedAction> actions,
            std::optional<std::string_view> context = "Quenna") {
    std::vector<ui::KeyBinding> bindings;
    for (const NamedAction& a : actions) {
      // Registering comes before the test for empty keys, so an action without keys is still known
      // to the application and lacks nothing but a binding.
      if (app->actions().find(a.name) == nullptr) register_named(a.name);
      if (a.keys.empty()) continue;
      auto built = app->actions().build(a.name, nullptr);
      // A failed assertion leaves just this helper, before bind_keys is reached, so none of the
      // bindings collected so far would be installed.
      ASSERT_TRUE(built.has_value());
      bindings.push_back(ui::KeyBinding::make(a.keys, **built, context));
    }
    app->bind_keys(std::move(bindings));
  }
  void register_named(std::string_view name);
  // A status by its tag; `detail` is the required flag of a ready one and the step of a
  // failed one.
  static updates::Status status_of(std::uint8_t state, std::uint8_t detail) {
    const updates::Version version{0, 3, 0, {}, {}};
    switch (state) {
      case 1:
        return updates::Checking{};
      case 2:
        return updates::UpToDate{};
      case 3:
        return updates::Downloading{version};
      case 4:
        return updates::Installing{version};
      case 5:
        return updates::Ready{detail != 0, version, "/tmp/staged/bin/quenna"};
      case 6:
        // The detail is cast straight to a step. By the notice table below, 0 is reported as a
        // failed check, 1 as a failed download and 2 as a failed install.
        return updates::Failed{static_cast<updates::Step>(detail), version, "it broke"};
      default:
        return updates::Idle{};
    }
  }
  // Puts an updater in the given state behind the global checker, which is where the bar finds it.
  // `shown` becomes the `asked` flag that some notices need before they appear. The returned
  // handle lets a test change the status later or watch for notifications.
  ui::Entity<updates::Updater> install_updater(std::uint8_t state, std::uint8_t detail,
                                               bool shown) {
    updates::Updater value;
    value.status = status_of(state, detail);
    value.asked = shown;
    ui::Entity<updates::Updater> updater = app->new_entity(std::move(value));
    app->set_global(updates::Checker{updater});
    return updater;
  }
};

// Adds the one action whose kName equals `name`; another name adds nothing. bind calls this after
// a failed lookup, which keeps an action the application already has from being added twice.
void ShellStatusBarTest::register_named(std::string_view name) {
  if (name == TestCyclePrevious::kName) app->actions().add(ui::unit_action<TestCyclePrevious>());
  if (name == TestCycleNext::kName) app->actions().add(ui::unit_action<TestCycleNext>());
  if (name == TestStackTakes::kName) app->actions().add(ui::unit_action<TestStackTakes>());
  if (name == TestCompare::kName) app->actions().add(ui::unit_action<TestCompare>());
  if (name == TestCollapse::kName) app->actions().add(ui::unit_action<TestCollapse>());
  if (name == TestFindNext::kName) app->actions().add(ui::unit_action<TestFindNext>());
  if (name == TestFindPrevious::kName) app->actions().add(ui::unit_action<TestFindPrevious>());
  if (name == TestFindAndReplace::kName) {
    app->actions().add(ui::unit_action<TestFindAndReplace>());
  }
}

// "ab" (2), choice point 6 with the takes "xx" (7) and "yy" (8), then " end" (9).
quenna::document::Document two_takes() {
  using quenna::node::Node;
  // The ids are fixed so that a failure points at a known node. In the flowing text the first take
  // is read, so offsets 0 to 2 cover "ab" and 2 to 4 cover "xx".
  return quenna::document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::alt(id(6), {Node::text(id(7), "xx"), Node::text(id(8), "yy")}),
                        Node::text(id(9), " end")}),
      {},
      {}};
}

// With the context bar switched off and the caret inside a take, the hints appear in table order;
// the bar or a status message makes them go away.
TEST_F(ShellStatusBarTest, TakeHintsShowWhileTheBarIsOff) {
  bind({{"quenna::CyclePrevious", "cmd-alt-left"},
        {"quenna::CycleNext", "cmd-alt-right"},
        {"quenna::StackTakes", "cmd-\\"},
        {"quenna::Compare", ""},
        {"quenna::Collapse", "cmd-alt-shift-e"}});
  // The settings store must exist as a global before the next line can change a setting in it.
  app->set_global(settings::Store{});
  app->global<settings::Store>().settings.show_context_bar = false;
  Open open = this->open(holding(two_takes()));
  // Offset 3 lies one character into "xx", between its start at 2 and its end at 4, so the caret
  // is inside the take and not on its edge.
  move_caret(open, 3);
  draw(open);
  std::optional<std::string> line = shell(open).hint(window_of(open), *app);
  ASSERT_TRUE(line.has_value());
  std::vector<std::string> parts;
  // Splits the line at its separator, a middle dot between two spaces. The dot takes two bytes in
  // UTF-8, so the separator is four bytes long and the search goes on at next + 4. For the last
  // part `next` is npos, and substr then takes all that is left.
  for (std::size_t at = 0;;) {
    std::size_t next = line->find(" \xC2\xB7 ", at);
    parts.push_back(line->substr(at, next - at));
    if (next == std::string::npos) break;
    at = next + 4;
  }
  // Compare has no key: it is left out, the others keep their order.
  ASSERT_EQ(parts.size(), 4u) << *line;
  const char* labels[] = {" Previous Take", " Next Take", " Stack Takes", " Settle Take"};
  // Just the end of a part is compared, since the text for the keys stands in front of the label.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(parts[i].ends_with(labels[i])) << parts[i];
  }
  // The line above was asked of the shell directly; this shows that the frame also contains the
  // hint element.
  EXPECT_NE(std::find(window_of(open).element_ids().begin(), window_of(open).element_ids().end(),
                      "status-hint"),
            window_of(open).element_ids().end());

  // The bar on and fitting takes the hints' place.
  app->global<settings::Store>().settings.show_context_bar.reset();
  // No draw is needed in between, because hint is asked directly and answers from the settings as
  // they are now.
  EXPECT_FALSE(shell(open).hint(window_of(open), *app).has_value());

  // A status message hides the hints entirely.
  app->global<settings::Store>().settings.show_context_bar = false;
  // The message is set from inside an update and followed by notify, so that the next frame is
  // drawn with it.
  open.shell.update(*app, [](Shell& s, ui::Context<Shell>& cx) {
    s.message = "nothing to find";
    cx.notify();
  });
  auto after = ids_after_status_bar(open);
  EXPECT_EQ(std::find(after.begin(), after.end(), "status-hint"), after.end());
}

// While the find bar holds the keyboard the hints are its own, and an action with no key is left
// out of them as on the page.
TEST_F(ShellStatusBarTest, FindBarHintsLeaveOutUnboundActions) {
  // Bound without a key context, as the keyboard will be in the find bar's input and not in the
  // page's context, which is what bind uses by default.
  bind({{"quenna_app::FindNext", "enter"},
        {"quenna_app::FindPrevious", "shift-enter"},
        {"quenna_app::FindAndReplace", ""}},
       std::nullopt);
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  open.shell.update(*app, [](Shell& s, ui::Context<Shell>& cx) {
    s.find_bar_open = true;
    cx.notify();
  });
  // The first draw puts the find bar into the window, its needle input then takes the focus, and
  // the second draw settles the window with that focus before the holder is asked for.
  draw(open);
  ui::kit::focus_input(window_of(open), *app, shell(open).find_bar.read(*app).needle);
  draw(open);
  // Checked first, since with another holder the hints would come from another table and the
  // expectations below would say nothing about the find bar.
  ASSERT_EQ(shell(open).keyboard(window_of(open), *app), KeyboardHolder::FindBar);
  std::optional<std::string> line = shell(open).hint(window_of(open), *app);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("Find Next"), std::string::npos) << *line;
  EXPECT_NE(line->find("Find Previous"), std::string::npos) << *line;
  // The table's label ends in an ellipsis, so the search is for the part before it and would find
  // the label either way.
  EXPECT_EQ(line->find("Find and Replace"), std::string::npos) << *line;
}

// The state numbers are those of status_of. The flag decides for an up-to-date result, a running
// download or install, and a failed check or download. A ready update and a failed install ignore
// it: 5/0 gives Restart and 6/2 gives InstallFailed with the flag on or off.
TEST(StatusBarNotices, KindsFromStateDetailAndShown) {
  struct Case {
    std::uint8_t state, detail;
    bool shown;
    NoticeKind kind;
  };
  const Case cases[] = {
      {0, 0, true, NoticeKind::None},
      {1, 0, true, NoticeKind::None},
      {2, 0, false, NoticeKind::None},
      {2, 0, true, NoticeKind::UpToDate},
      {3, 0, false, NoticeKind::None},
      {3, 0, true, NoticeKind::Downloading},
      {4, 0, true, NoticeKind::Downloading},
      {5, 0, false, NoticeKind::Restart},
      {5, 0, true, NoticeKind::Restart},
      {5, 1, false, NoticeKind::RestartRequired},
      {5, 1, true, NoticeKind::RestartRequired},
      {6, 0, false, NoticeKind::None},
      {6, 0, true, NoticeKind::CheckFailed},
      {6, 1, false, NoticeKind::None},
      {6, 1, true, NoticeKind::DownloadFailed},
      {6, 2, false, NoticeKind::InstallFailed},
      {6, 2, true, NoticeKind::InstallFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_bar::notice_kind(c.state, c.detail, c.shown), c.kind)
        << int(c.state) << "/" << int(c.detail) << "/" << c.shown;
  }
  // The escapes are UTF-8: E2 80 99 is the curly apostrophe and E2 80 A6, further down, the
  // one-character ellipsis. Plain ASCII in their place would not compare equal.
  EXPECT_EQ(status_bar::notice_text(NoticeKind::CheckFailed),
            "Couldn\xE2\x80\x99t check for updates");
  EXPECT_EQ(status_bar::notice_text(NoticeKind::Downloading), "Downloading update\xE2\x80\xA6");
  EXPECT_EQ(status_bar::notice_text(NoticeKind::RestartRequired),
            "Restart to install required update");
  EXPECT_EQ(status_bar::notice_text(NoticeKind::InstallFailed),
            "Couldn\xE2\x80\x99t install update");
  EXPECT_EQ(status_bar::notice_text(NoticeKind::None), "");
}

TEST_F(ShellStatusBarTest, DismissClearsTheShownFlagAndTheNoticeGoes) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  // Without a checker there is no notice, and the buttons do nothing.
  draw(open);
  EXPECT_FALSE(ui::kit::find(window_of(open), *app, "update-dismiss-button").has_value());
  status_bar::dismiss_update(*app);
  status_bar::restart_to_update(*app);
  EXPECT_FALSE(restart::is_restarting(*app));

  // Detail 0 makes this a failed check, a notice that shows just because the flag is set, so
  // clearing the flag is enough to remove it.
  ui::Entity<updates::Updater> updater = install_updater(6, 0, true);
  updater.update(*app, [&](updates::Updater& u, ui::Context<updates::Updater>&) {
    // The task finishes at once. It is there to give notice_timer a value, so that the expectation
    // after the click can tell that dismissing cleared it.
    u.notice_timer = app->foreground().spawn([]() -> ui::Task<void> { co_return; }());
  });
  int notified = 0;
  // Counts the updater's notifications. The subscription stays in `watch` until the end of the
  // test, because the count is read again after the second dismissal.
  ui::Subscription watch =
      app->observe(updater, [&](const ui::Entity<updates::Updater>&, ui::App&) { ++notified; });
  draw(open);
  ASSERT_TRUE(ui::kit::find(window_of(open), *app, "update-dismiss-button").has_value());
  click(open, "update-dismiss-button");
  EXPECT_FALSE(updater.read(*app).asked);
  EXPECT_FALSE(updater.read(*app).notice_timer.has_value());
  // Dismissing changes both the flag and the timer but notifies once.
  EXPECT_EQ(notified, 1);
  auto after = ids_after_status_bar(open);
  EXPECT_EQ(std::find(after.begin(), after.end(), "update-notice"), after.end());
  // With the flag clear, Dismiss does nothing more.
  status_bar::dismiss_update(*app);
  EXPECT_EQ(notified, 1);

  // A failed install stays whatever the flag, with no dismiss button.
  updater.update(*app, [](updates::Updater& u, ui::Context<updates::Updater>& cx) {
    u.status = status_of(6, 2);
    cx.notify();
  });
  after = ids_after_status_bar(open);
  EXPECT_NE(std::find(after.begin(), after.end(), "update-notice"), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), "update-dismiss"), after.end());
}

// A restart asked for before an update is ready does nothing. Once one is ready, the button
// records the program to start, closes the window and launches the program after the last window
// has gone.
TEST_F(ShellStatusBarTest, RestartOnlyWhenReady) {
  std::vector<std::filesystem::path> launched;
  // The launcher notes the path and reports success, so the test sees what would be started
  // without a program being run.
  app->set_launcher([&](const std::filesystem::path& program) {
    launched.push_back(program);
    return true;
  });
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  // State 2 is up to date: a checker exists, but there is nothing staged to restart into.
  ui::Entity<updates::Updater> updater = install_updater(2, 0, true);
  status_bar::restart_to_update(*app);
  EXPECT_FALSE(restart::is_restarting(*app));
  EXPECT_FALSE(app->restart_path().has_value());

  updater.update(*app, [](updates::Updater& u, ui::Context<updates::Updater>& cx) {
    u.status = updates::Ready{true, updates::Version{0, 3, 0, {}, {}}, "/tmp/staged/Quenna"};
    cx.notify();
  });
  draw(open);
  auto button = ui::kit::find(window_of(open), *app, "update-restart-button");
  ASSERT_TRUE(button.has_value());
  EXPECT_EQ(button->label, "Restart to install required update");
  // Not `click`: the window is gone after the press, with nothing left to draw.
  const ui::Bounds at = ui::kit::drawn_bounds(window_of(open), *app, "update-restart-button");
  platform.last_window()->simulate_click({at.x + at.width / 2, at.y + at.height / 2});
  // The path is known right after the press, while the launch itself waits for the pending work
  // that run_until_parked carries out below.
  EXPECT_EQ(app->restart_path(), std::filesystem::path("/tmp/staged/Quenna"));
  EXPECT_EQ(
      std::count(counted.begin(), counted.end(), telemetry::counting::UsageEvent::UpdateRestarted),
      1);
  // The untouched window closes without asking, and the last one closed restarts.
  app->run_until_parked();
  EXPECT_TRUE(ui::window_handles(*app).empty());
  EXPECT_EQ(launched, std::vector<std::filesystem::path>{"/tmp/staged/Quenna"});
  // The restarting state is over once the launch has happened, which is what lets the second
  // restart below go through.
  EXPECT_FALSE(restart::is_restarting(*app));

  // Telemetry off: the restart is not counted.
  app->set_global(settings::Store{});
  app->global<settings::Store>().settings.telemetry = false;
  // The updater is still ready and no window is open, so this restart has nothing to close and
  // launches a second time. The usage count stays at one.
  status_bar::restart_to_update(*app);
  app->run_until_parked();
  EXPECT_EQ(launched.size(), 2u);
  EXPECT_EQ(
      std::count(counted.begin(), counted.end(), telemetry::counting::UsageEvent::UpdateRestarted),
      1);
}

TEST_F(ShellStatusBarTest, ABrokenSettingsFilePutsItsNoticeFirst) {
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string;
  // afterwards `folder` holds the real name.
  std::string folder = (std::filesystem::temp_directory_path() / "shell-status-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(folder) / "settings.json";
  // The JSON stops after a key, so it cannot be parsed. The stream is a temporary that closes at
  // the end of the statement, which gets the text into the file before the settings are read.
  std::ofstream(file) << "{ \"appearance\": ";
  settings::Store store;
  // The path goes into the store before it becomes the global one, as the reload takes no path of
  // its own.
  store.path = file;
  app->set_global(std::move(store));
  settings::reload(*app);
  ASSERT_TRUE(settings::problem(*app).has_value());

  // The window also opens with a message of its own, so the order is tested with two things
  // competing for the bar.
  Open open = this->open(document::OpenDocument::empty_numbered(1), "could not open x: no");
  auto after = ids_after_status_bar(open);
  // Guards the access to index 1, where the notice must directly follow the bar's own id.
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[1], "settings-problem-notice");
  EXPECT_NE(std::find(after.begin(), after.end(), "settings-problem-open-file"), after.end());
  std::filesystem::remove_all(folder);
}

TEST_F(ShellStatusBarTest, StatusTextAndWordCount) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  EXPECT_EQ(shell(open).status(*app), "");
  // An empty document gives no count at all, not "0 words".
  EXPECT_FALSE(shell(open).word_count(*app).has_value());
  open.shell.update(*app, [](Shell& s, ui::Context<Shell>&) { s.message = "nothing to find"; });
  EXPECT_EQ(shell(open).status(*app), "nothing to find");

  std::string text;
  // The first word has no space before it, so the text has exactly 1234 words; four digits also
  // bring out the comma for thousands.
  for (int i = 0; i < 1234; ++i) text += i == 0 ? "word" : " word";
  using quenna::node::Node;
  Open counted_open = this->open(holding(quenna::document::Document{
      Node::seq(id(1), {Node::text(id(2), quenna::rope::Rope(text))}), {}, {}}));
  EXPECT_EQ(shell(counted_open).word_count(*app), "1,234 words");
  page(counted_open).update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    // Offsets 0 to 4 cover the first "word", hence one word selected out of the total.
    view.session.select_in(std::nullopt, 0, 4, quenna::cursor::Bias::After);
  });
  EXPECT_EQ(shell(counted_open).word_count(*app), "1 of 1,234 words");

  // A paragraph break inside the second word makes two of it; a backspace joins them again.
  // The tally follows each change of the book's structure, counting only around it.
  page(counted_open).update(*app, [](DocumentView& view, ui::Context<DocumentView>& cx) {
    // The second word covers offsets 5 to 9, so a break at 7 leaves "wo" and "rd", and 1,234
    // becomes 1,235. The new cursor also ends the selection, so the total stands alone again.
    view.session.set_cursor(id(2), 7);
    view.paragraph_break(cx);
  });
  EXPECT_EQ(shell(counted_open).word_count(*app), "1,235 words");
  page(counted_open).update(*app, [](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.backspace(cx);
  });
  EXPECT_EQ(shell(counted_open).word_count(*app), "1,234 words");
}

// The count the status bar draws is that of the text the same frame draws: the first frame
// after a key that adds a word draws the new count beside the new word, whether the keys of a
// burst share a frame or each key gets its own.
TEST_F(ShellStatusBarTest, TheFirstFrameAfterAKeyDrawsTheCountOfTheTextItDraws) {
  struct Frame {
    std::vector<std::string_view> keys;  // delivered before the frame is drawn
    std::string_view line;               // the page's line that frame draws
    std::string_view count;              // the word count it draws
  };
  // The first case delivers both keys before a single frame. The second draws after the space as
  // well, where the count must stay at three, because a trailing space starts no word.
  const std::vector<std::vector<Frame>> cases = {
      {{{"space", "z"}, "one two three z", "4 words"}},
      {{{"space"}, "one two three ", "3 words"}, {{"z"}, "one two three z", "4 words"}},
  };
  using quenna::node::Node;
  for (const std::vector<Frame>& frames : cases) {
    SCOPED_TRACE(frames.size());
    Open open = this->open(holding(quenna::document::Document{
        Node::seq(id(1), {Node::text(id(2), quenna::rope::Rope("one two three"))}), {}, {}}));
    page(open).update(*app, [](DocumentView& view, ui::Context<DocumentView>& cx) {
      // The text is 13 characters long, so the caret stands at its end and typing continues the
      // line.
      view.session.set_cursor(id(2), 13);
      cx.notify();
    });
    draw(open);
    // Taken after opening, since each case opens a window of its own and the last one is the
    // window under test.
    ui::HeadlessWindow& headless = *platform.last_window();
    for (const Frame& frame : frames) {
      for (std::string_view key : frame.keys) {
        auto k = ui::Keystroke::parse(key);
        ASSERT_TRUE(k.has_value());
        // The text a key types is set by hand: the key named "space" has to type a blank, while
        // the others type their own name.
        k->key_char = key == "space" ? " " : std::string(key);
        headless.simulate_input(ui::KeyDownEvent{*k, false});
      }
      app->run_until_parked();
      // Asks for one frame directly instead of using the draw helper, which settles the window and
      // could hide a count that arrives a frame late. The result must be true, meaning the keys
      // themselves requested the frame.
      ASSERT_TRUE(headless.draw_if_requested());
      std::optional<std::string> line;
      std::optional<std::string> count;
      // Picks the page's line by its beginning and the count by its ending. If either is not
      // drawn, its optional stays empty and the comparison fails.
      for (const ui::GlyphRun* run : headless.last_scene()->all<ui::GlyphRun>()) {
        if (run->text.starts_with("one two three")) line = run->text;
        if (run->text.ends_with(" words")) count = run->text;
      }
      EXPECT_EQ(line, frame.line);
      EXPECT_EQ(count, frame.count);
    }
  }
}

// The tables list the hints whether or not their actions have keys; leaving out unbound ones
// happens later, when the shell builds the line.
TEST(StatusBarHints, TablesPerHolderAndSituation) {
  using status_bar::hints_for;
  auto labels = [](std::span<const status_bar::HintEntry> entries) {
    std::vector<std::string_view> out;
    for (const auto& e : entries) out.push_back(e.label);
    return out;
  };
  using V = std::vector<std::string_view>;
  EXPECT_EQ(labels(hints_for(KeyboardHolder::Page, PageSituation::Stack)), (V{"Select", "Close"}));
  EXPECT_EQ(labels(hints_for(KeyboardHolder::Page, PageSituation::Comparison)),
            (V{"Select", "Previous Take", "Next Take", "Close"}));
  EXPECT_EQ(labels(hints_for(KeyboardHolder::Page, PageSituation::InTake)),
            (V{"Previous Take", "Next Take", "Stack Takes", "Compare", "Settle Take"}));
  EXPECT_EQ(labels(hints_for(KeyboardHolder::Page, PageSituation::Selection)),
            (V{"Add Take", "Add Comment"}));
  EXPECT_EQ(labels(hints_for(KeyboardHolder::Page, PageSituation::ReadingComment)),
            (V{"Next Comment", "Previous Comment", "Comments"}));
  for (PageSituation none :
       {PageSituation::PastVersion, PageSituation::ContextBar, PageSituation::Nothing}) {
    EXPECT_TRUE(hints_for(KeyboardHolder::Page, none).empty());
  }
  EXPECT_EQ(labels(hints_for(KeyboardHolder::Outline, PageSituation::Nothing)),
            (V{"Up", "Down", "Close", "Open", "Quenna"}));
  auto history = hints_for(KeyboardHolder::History, PageSituation::Nothing);
  ASSERT_EQ(history.size(), 8u);
  // An entry may have an empty action name, in which case it is plain text with no key to look up.
  EXPECT_EQ(history[6], (status_bar::HintEntry{"", "hold Space to pan"}));
  auto find = hints_for(KeyboardHolder::FindBar, PageSituation::Nothing);
  ASSERT_EQ(find.size(), 4u);
  EXPECT_EQ(find[2].label, "Find and Replace\xE2\x80\xA6");
  EXPECT_EQ(find[3].action, ui::kit::InputEscape::kName);
  // InTake gives the page five hints, so an empty result here is due to the holder and not to the
  // situation.
  for (KeyboardHolder quiet :
       {KeyboardHolder::Comments, KeyboardHolder::ExportAll, KeyboardHolder::None}) {
    EXPECT_TRUE(hints_for(quiet, PageSituation::InTake).empty());
  }
}

}  // namespace
}  // namespace quenna_app::shell
