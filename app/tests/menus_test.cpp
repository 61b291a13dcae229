// The application's actions, its key tables, the command binding and the menu model.

#include "app/menus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/history_map/actions.hpp"
#include "app/outline.hpp"
#include "app/restart.hpp"
#include "app/shell.hpp"
#include "app/shell/keyboard.hpp"
#include "app/tests/shell_fixture.hpp"
#include "canvas/document/keys.hpp"
#include "ui/headless.hpp"
#include "ui/kit/menu.hpp"

namespace quenna_app::testing {
namespace {

using quenna::export_::Format;

// Compares what the application registers, binds and lists in its menus with tables written out by
// hand, and then sends commands to real shells on a headless platform. The plain tests flatten
// bindings and menus to text, so a mismatch shows as readable lines and the order counts as well
// as the content. The fixture tests follow one path: change shell state, draw the window so its
// handlers match that state, dispatch an action, let the app run until parked, then read the
// shell. A dispatch returns whether some handler took the action, and several tests rest on that
// answer alone.
TEST(MenusActions, EveryNameResolvesAndOnlyTheExportsRefuseJson) {
  ui::ActionRegistry registry;
  menus::register_every_action(registry);
  const std::size_t once = registry.size();
  // Registering again into the same registry must leave the count as it was, so a second call
  // replaces or skips names and adds no duplicates.
  menus::register_every_action(registry);
  EXPECT_EQ(registry.size(), once);

  const std::vector<std::string_view> names = {"quenna_app::NewQuenna",
                                               "quenna_app::Open",
                                               "quenna_app::OpenShared",
                                               "quenna_app::ShareQuenna",
                                               "quenna_app::Save",
                                               "quenna_app::SaveAs",
                                               "quenna_app::CloseWindow",
                                               "quenna_app::CopyMarkdown",
                                               "quenna_app::ToggleSpellcheck",
                                               "quenna_app::Minimize",
                                               "quenna_app::Zoom",
                                               "quenna_app::About",
                                               "quenna_app::CheckForUpdates",
                                               "quenna_app::Hide",
                                               "quenna_app::HideOthers",
                                               "quenna_app::ShowAll",
                                               "quenna_app::BringAllToFront",
                                               "quenna_app::Quit",
                                               "quenna_app::EmailUs",
                                               "quenna_app::OpenDocs",
                                               "quenna_app::Find",
                                               "quenna_app::FindAndReplace",
                                               "quenna_app::FindNext",
                                               "quenna_app::FindPrevious",
                                               "quenna_app::UseSelectionForFind",
                                               "quenna_app::FocusOutline",
                                               "quenna_app::FocusQuenna",
                                               "quenna_app::FocusHistory",
                                               "quenna_app::FocusComments",
                                               "quenna_app::FocusExportAll",
                                               "quenna_app::ToggleOutline",
                                               "quenna_app::ToggleHistory",
                                               "quenna_app::ToggleComments",
                                               "quenna_app::ToggleExportAll",
                                               "quenna_app::OpenAnotherWindow",
                                               "quenna_app::OpenApplicationMenu",
                                               "quenna_app::SelectTakesFromCode",
                                               "quenna_app::MarkerBack",
                                               "quenna_app::MarkerOn",
                                               "quenna_app::MarkerCheckpointBack",
                                               "quenna_app::MarkerCheckpointOn",
                                               "quenna_app::MarkerUp",
                                               "quenna_app::MarkerDown",
                                               "quenna_app::StopNaming",
                                               "quenna_app::NameThisPath",
                                               "quenna_app::NameThisCheckpoint",
                                               "quenna_app::AddACheckpoint",
                                               "quenna_app::ContinueFromHere",
                                               "quenna_app::SelectUp",
                                               "quenna_app::RowUp",
                                               "quenna_settings::OpenSettings",
                                               "quenna_settings::NextAppearance",
                                               "quenna::Fork"};
  // Null, an object with an unknown key and a bare number: three shapes that none of the listed
  // actions has a use for. Each must still build, which pins down that these actions ignore their
  // JSON and do not validate it.
  const std::vector<nlohmann::json> data = {nullptr, nlohmann::json::object({{"x", 1}}), 7};
  for (std::string_view name : names) {
    const ui::ActionRegistration* found = registry.find(name);
    // A fatal check, since a name missing from the registry makes the build attempts below
    // pointless. The streamed name tells which entry of the long list failed.
    ASSERT_NE(found, nullptr) << name;
    for (const nlohmann::json& value : data) {
      auto built = registry.build(name, value);
      // Fatal as well, because the next line dereferences the result.
      ASSERT_TRUE(built.has_value()) << name;
      EXPECT_EQ((*built)->name(), name);
    }
  }
  // The two export actions carry a format, and no JSON value is accepted for it, not even null.
  // They are registered all the same: the documentation test finds both by name. The error text
  // begins with the full action name, as in "quenna_app::ExportTo cannot be built from JSON".
  for (std::string_view name : {"quenna_app::ExportTo", "quenna_app::ExportAll"}) {
    for (const nlohmann::json& value : data) {
      auto built = registry.build(name, value);
      ASSERT_FALSE(built.has_value()) << name;
      EXPECT_EQ(built.error().message(), std::string(name) + " cannot be built from JSON");
    }
  }
  // Comparing with a plain Save shows that the stray key "a" left no trace in the action that was
  // built.
  EXPECT_TRUE(registry.build("quenna_app::Save", nlohmann::json::object({{"a", 1}}))
                  .value()
                  ->equals(menus::Save{}));
}

TEST(MenusActions, DocumentationTexts) {
  ui::ActionRegistry registry;
  menus::register_every_action(registry);
  // The texts are compared exactly, embedded line breaks included, so rewrapping an action's
  // documentation means changing the expected text here too. An action without documentation is
  // expected to hold nullopt, which is not the same as an empty string, as for Save and
  // FocusQuenna.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"quenna_app::ExportTo",
       "File \xE2\x96\xB8 Export To \xE2\x96\xB8 a format: the quenna as it reads, written to "
       "one\nfile through the save dialog (decision 014)."},
      {"quenna_app::ExportAll",
       "File \xE2\x96\xB8 Export All To \xE2\x96\xB8 a format: the Export All pane, opened with "
       "that\nformat chosen (decision 014)."},
      {"quenna_app::MarkerBack", "The marker a frame back along the path it is on."},
      {"quenna_app::MarkerOn", "The marker a frame on along the path it is on."},
      {"quenna_app::MarkerCheckpointBack", "The marker to the checkpoint before it on its path."},
      {"quenna_app::MarkerCheckpointOn", "The marker to the next checkpoint along its path."},
      {"quenna_app::MarkerUp", "The marker onto the path on the track above."},
      {"quenna_app::MarkerDown", "The marker onto the path on the track below."},
      {"quenna_app::StopNaming",
       "Close the field a name is being typed in. Escape's, and\nescape's alone: page 192 gives "
       "escape the menu and nothing else,\nand the field is what the menu opened."},
      {"quenna_app::NameThisPath", "Open the field that names the path the marker is on."},
      {"quenna_app::NameThisCheckpoint",
       "Open the field that names the checkpoint under the marker."},
      {"quenna_app::AddACheckpoint",
       "Open the field that names a checkpoint made where the marker\nstands."},
      {"quenna_app::ContinueFromHere",
       "Begin a path where the marker stands and open the canvas there."},
      {"quenna_app::Save", std::nullopt},
      {"quenna_app::FocusQuenna", std::nullopt},
  };
  for (const auto& [name, text] : cases) {
    const ui::ActionRegistration* found = registry.find(name);
    // Must stop the test on a missing name, as the line after it reads through the pointer.
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->documentation, text) << name;
  }
}

TEST(MenusActions, EqualityAcrossFormatsAndTypes) {
  // One pair of actions and whether they should compare equal. Both are held through the base
  // class, so equals has to work out the concrete type for itself.
  struct Case {
    std::unique_ptr<ui::Action> a, b;
    bool equal;
  };
  // Filled by push_back because a Case owns unique pointers and can only be moved; a braced list
  // of cases would need to copy them.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<menus::ExportTo>(Format::Markdown),
                   std::make_unique<menus::ExportTo>(Format::Markdown), true});
  cases.push_back({std::make_unique<menus::ExportTo>(Format::Markdown),
                   std::make_unique<menus::ExportTo>(Format::Text), false});
  // The same format in two different action types. Comparing the carried data alone would call
  // these equal, so the type has to take part in the comparison.
  cases.push_back({std::make_unique<menus::ExportTo>(Format::Word),
                   std::make_unique<menus::ExportAll>(Format::Word), false});
  cases.push_back({std::make_unique<menus::ExportAll>(Format::Text),
                   std::make_unique<menus::ExportAll>(Format::Text), true});
  cases.push_back({std::make_unique<menus::Save>(), std::make_unique<menus::Save>(), true});
  cases.push_back({std::make_unique<menus::Save>(), std::make_unique<menus::SaveAs>(), false});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].a->equals(*cases[i].b), cases[i].equal) << i;
    // The reverse direction, since equals is a virtual call on its left side and each action type
    // could answer differently.
    EXPECT_EQ(cases[i].b->equals(*cases[i].a), cases[i].equal) << i;
    // A clone has to carry the data along with the type: a copy of ExportTo for Word that lost its
    // format would fail here.
    EXPECT_TRUE(cases[i].a->boxed_clone()->equals(*cases[i].a)) << i;
  }
}

// "text name [context]" for each binding.
std::vector<std::string> menus_described(const std::vector<ui::KeyBinding>& bindings) {
  std::vector<std::string> out;
  for (const ui::KeyBinding& b : bindings) {
    std::string line = b.keystrokes_text() + " " + std::string(b.action->name());
    // A binding without a context adds nothing, which matches how menus_rows_described treats an
    // empty context. The two functions have to keep the same format, or the table tests fail on
    // every row.
    if (b.context) line += " [" + b.context->text() + "]";
    out.push_back(std::move(line));
  }
  return out;
}

// The menus_canonical form of a keystroke text, as a binding prints it.
std::string menus_canonical(std::string_view text) {
  // The result is taken without a check, so the text must be a keystroke that parses. Passing the
  // hand-written keys through the parser lets a row put its modifiers in a different order from
  // the one a binding prints.
  return ui::Keystroke::parse(text).value().text();
}

// One expected binding. The fields are views, which is enough because the rows are built from
// string literals that live for the whole run.
struct MenusRow {
  std::string_view keys;
  std::string_view action;
  std::string_view context;  // empty for none
};

// Turns expected rows into the same lines that menus_described makes from real bindings. The row
// for "escape" in "Outline", for example, ends in " quenna_app::FocusQuenna [Outline]", while a
// row with no context stops after the action name.
std::vector<std::string> menus_rows_described(const std::vector<MenusRow>& rows) {
  std::vector<std::string> out;
  for (const MenusRow& r : rows) {
    std::string line = menus_canonical(r.keys) + " " + std::string(r.action);
    if (!r.context.empty()) line += " [" + std::string(r.context) + "]";
    out.push_back(std::move(line));
  }
  return out;
}

// The comparison is by position, so a new, removed or moved binding needs the same change in these
// rows, and the number in the test's name should follow.
TEST(MenusKeys, TheApplicationTableHasElevenBindingsInOrder) {
  const std::vector<MenusRow> rows = {{"secondary-n", "quenna_app::NewQuenna", ""},
                                      {"secondary-o", "quenna_app::Open", ""},
                                      {"secondary-s", "quenna_app::Save", ""},
                                      {"secondary-shift-s", "quenna_app::SaveAs", ""},
                                      {"secondary-w", "quenna_app::CloseWindow", ""},
                                      {"ctrl-cmd-c", "quenna_app::CopyMarkdown", ""},
                                      {"cmd-h", "quenna_app::Hide", ""},
                                      {"alt-cmd-h", "quenna_app::HideOthers", ""},
                                      {"secondary-m", "quenna_app::Minimize", ""},
                                      {"secondary-q", "quenna_app::Quit", ""},
                                      {"secondary-,", "quenna_settings::OpenSettings", ""}};
  EXPECT_EQ(menus_described(menus::bindings()), menus_rows_described(rows));
}

// Several keys occur more than once and are told apart by context alone: "up" is SelectUp in
// Outline, MarkerUp in History and RowUp in ExportAllList. Dropping a context from one of these
// rows would make that binding apply everywhere. As above, the order of the rows is part of what
// is checked.
TEST(MenusKeys, TheWindowTableHasThirtyBindingsInOrder) {
  const std::vector<MenusRow> rows = {{"secondary-1", "quenna_app::FocusOutline", ""},
                                      {"secondary-2", "quenna_app::FocusQuenna", ""},
                                      {"secondary-3", "quenna_app::FocusHistory", ""},
                                      {"secondary-4", "quenna_app::FocusComments", ""},
                                      {"secondary-5", "quenna_app::FocusExportAll", ""},
                                      {"escape", "quenna_app::FocusQuenna", "Outline"},
                                      {"f10", "quenna_app::OpenApplicationMenu", ""},
                                      {"ctrl-cmd-s", "quenna_app::ToggleOutline", ""},
                                      {"secondary-f", "quenna_app::Find", ""},
                                      {"cmd-alt-f", "quenna_app::FindAndReplace", ""},
                                      {"cmd-g", "quenna_app::FindNext", ""},
                                      {"cmd-shift-g", "quenna_app::FindPrevious", ""},
                                      {"secondary-e", "quenna_app::UseSelectionForFind", ""},
                                      {"up", "quenna_app::SelectUp", "Outline"},
                                      {"down", "quenna_app::SelectDown", "Outline"},
                                      {"left", "quenna_app::SelectLeft", "Outline"},
                                      {"right", "quenna_app::SelectRight", "Outline"},
                                      {"enter", "quenna_app::ActivateRow", "Outline"},
                                      {"space", "quenna_app::ActivateInPlace", "Outline"},
                                      {"left", "quenna_app::MarkerBack", "History"},
                                      {"right", "quenna_app::MarkerOn", "History"},
                                      {"alt-left", "quenna_app::MarkerCheckpointBack", "History"},
                                      {"alt-right", "quenna_app::MarkerCheckpointOn", "History"},
                                      {"up", "quenna_app::MarkerUp", "History"},
                                      {"down", "quenna_app::MarkerDown", "History"},
                                      {"escape", "quenna_app::StopNaming", "History"},
                                      {"up", "quenna_app::RowUp", "ExportAllList"},
                                      {"down", "quenna_app::RowDown", "ExportAllList"},
                                      {"space", "quenna_app::CheckRow", "ExportAllList"},
                                      {"enter", "quenna_app::ShowRow", "ExportAllList"}};
  EXPECT_EQ(menus_described(shell::keyboard::bindings()), menus_rows_described(rows));
  // The hook leaves the texts as the tables write them.
  for (std::string_view text : {"cmd-h", "ctrl-cmd-c", "secondary-n", "alt-left", "f10"}) {
    // One text gives a list of exactly one entry here, so an added alternative would fail as
    // surely as a changed text.
    EXPECT_EQ(shell::keyboard::key_texts(text), std::vector<std::string>{std::string(text)});
  }
}

// The action the joined tables dispatch for `keys` with the keyboard inside `contexts` (root
// first); empty when none.
std::string menus_dispatched(const ui::Keymap& keymap, std::string_view keys,
                             const std::vector<std::string_view>& contexts) {
  std::vector<ui::KeyContext> stack;
  // The order of the stack matters to the keymap, so the contexts are added just as the caller
  // gives them, root first.
  for (std::string_view c : contexts) stack.emplace_back(c);
  // Several bindings can match one keystroke. Taking the front one relies on the keymap listing
  // the binding that wins first; the bindings behind it are ignored here.
  const auto found = keymap.bindings_for_input(ui::Keystroke::parse(keys).value(), stack);
  return found.empty() ? std::string() : std::string(found.front()->action->name());
}

TEST(MenusKeys, TheJoinedTablesDispatchByWhereTheKeyboardIs) {
  ui::Keymap keymap;
  // The joined tables hold the page's own bindings beside the application's and the window's,
  // which is why actions named quenna:: turn up in the results below.
  keymap.add_bindings(menus::key_tables());
  const std::vector<std::string_view> page = {"Quenna"};
  const std::vector<std::string_view> outline = {"Outline"};
  const std::vector<std::string_view> history = {"History"};
  const std::vector<std::string_view> list = {"ExportAllList"};
  EXPECT_EQ(menus_dispatched(keymap, "escape", outline), "quenna_app::FocusQuenna");
  EXPECT_EQ(menus_dispatched(keymap, "escape", history), "quenna_app::StopNaming");
  // The other two escape bindings are tied to Outline and History, so on the page neither matches
  // and the page's own Escape is left to win.
  EXPECT_EQ(menus_dispatched(keymap, "escape", page), "quenna::Escape");
  EXPECT_EQ(menus_dispatched(keymap, "space", list), "quenna_app::CheckRow");
  EXPECT_EQ(menus_dispatched(keymap, "space", outline), "quenna_app::ActivateInPlace");
  // This pair shows that modifiers have to match in full: holding ctrl as well as cmd picks
  // CopyMarkdown, and the plain Copy binding does not catch it.
  EXPECT_EQ(menus_dispatched(keymap, "ctrl-cmd-c", page), "quenna_app::CopyMarkdown");
  EXPECT_EQ(menus_dispatched(keymap, "cmd-c", page), "quenna::Copy");
  // The tables write most of these as "secondary-1", "secondary-n" and so on, yet they are sought
  // here with cmd, so the test expects secondary to stand for cmd where it runs.
  const std::vector<std::pair<std::string_view, std::string_view>> everywhere = {
      {"cmd-1", "quenna_app::FocusOutline"},   {"cmd-2", "quenna_app::FocusQuenna"},
      {"cmd-3", "quenna_app::FocusHistory"},   {"cmd-4", "quenna_app::FocusComments"},
      {"cmd-5", "quenna_app::FocusExportAll"}, {"f10", "quenna_app::OpenApplicationMenu"},
      {"cmd-n", "quenna_app::NewQuenna"}};
  // The last entry is an empty stack, for a keyboard that is in no context at all. Bindings
  // without a context must still be found there, and no context in the other four may shadow them.
  for (const auto& contexts : {page, outline, history, list, std::vector<std::string_view>{}}) {
    for (const auto& [keys, action] : everywhere) {
      EXPECT_EQ(menus_dispatched(keymap, keys, contexts), action) << keys;
    }
  }
}

// A window that is not a document window.
struct MenusBlankView {
  ui::AnyElement render(ui::Window&, ui::Context<MenusBlankView>&) { return ui::div(); }
};

// Opens document windows whose relaunches are counted instead of carried out.
class MenusCommands : public ShellFixture {
 protected:
  MenusCommands() {
    // Stands in for starting the program again: it starts nothing, adds to the count and answers
    // true. The restart test and the quit test both read that count.
    app->set_launcher([this](const std::filesystem::path&) {
      ++launches;
      return true;
    });
  }
  ui::HeadlessWindow& headless(const window::Open& open) {
    // The cast is not checked at run time. It holds as long as the fixture's platform creates
    // headless windows, and it is what gives access to simulate_active and activations.
    return static_cast<ui::HeadlessWindow&>(window_of(open).platform_window());
  }
  // Draws the window so that its root handlers are those of the shell's state now.
  ui::Window& drawn(const window::Open& open) {
    // The update changes no state; it is there for notify, which asks for a new draw. Without it a
    // test could dispatch against handlers left from before its last change.
    open.shell.update(*app, [](shell::Shell&, ui::Context<shell::Shell>& cx) { cx.notify(); });
    return settled(open);
  }
  // Starts at zero for each test, as the test framework builds a new fixture object every time.
  int launches = 0;
};

TEST_F(MenusCommands, AnApplicationCommandReachesOnlyTheActiveWindow) {
  window::Open a = open(document::OpenDocument::empty_numbered(1));
  window::Open b = open(document::OpenDocument::empty_numbered(2));
  // The active window is set by hand for both, so the test does not depend on which window the
  // headless platform would leave in front after opening two.
  headless(a).simulate_active(false);
  headless(b).simulate_active(true);
  // Sent to the app and not to a window, so the active window has to be the one that picks it up.
  // Only b's flag turns off; a keeps its spelling on.
  EXPECT_TRUE(app->dispatch_global_action(menus::ToggleSpellcheck{}));
  app->run_until_parked();
  EXPECT_TRUE(shell(a).spellcheck);
  EXPECT_FALSE(shell(b).spellcheck);

  // Another kind of window in front (as the settings window): every document window passes
  // the command on and nothing changes.
  headless(b).simulate_active(false);
  const ui::WindowHandle blank = ui::open_window<MenusBlankView>(
      *app, platform, ui::WindowOptions{},
      [](ui::Window&, ui::App& x) { return x.new_entity(MenusBlankView{}); });
  ASSERT_NE(ui::find_window(*app, blank), nullptr);
  // False means nobody took the command. Had b acted on it, its flag would have turned back on,
  // and the checks below would catch that.
  EXPECT_FALSE(app->dispatch_global_action(menus::ToggleSpellcheck{}));
  app->run_until_parked();
  EXPECT_TRUE(shell(a).spellcheck);
  EXPECT_FALSE(shell(b).spellcheck);
}

TEST_F(MenusCommands, ClosingTheLastWindowWithTheMarkerRelaunchesOnce) {
  menus::bind_app_commands(*app);
  window::Open a = open(document::OpenDocument::empty_numbered(1));
  window::Open b = open(document::OpenDocument::empty_numbered(2));
  // The mark is kept on the app and not on a window, so it outlives the first close. Closing a
  // leaves it set with no launch, since b is still open; closing b uses it up, giving one launch
  // and a cleared mark.
  restart::mark(*app);
  window_of(a).close();
  // Run before reading the count, so that work set off by the close has finished.
  app->run_until_parked();
  EXPECT_EQ(launches, 0);
  EXPECT_TRUE(restart::is_restarting(*app));
  window_of(b).close();
  app->run_until_parked();
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(restart::is_restarting(*app));
}

TEST_F(MenusCommands, QuitClosesEveryWindowInTurnThenQuits) {
  menus::bind_app_commands(*app);
  window::Open a = open(document::OpenDocument::empty_numbered(1));
  window::Open b = open(document::OpenDocument::empty_numbered(2));
  // One command reaches both windows, unlike ToggleSpellcheck, which goes to the active one. The
  // count is exact, so raising a window twice would fail.
  EXPECT_TRUE(app->dispatch_global_action(menus::BringAllToFront{}));
  EXPECT_EQ(headless(a).activations(), 1);
  EXPECT_EQ(headless(b).activations(), 1);
  // Quit does its work after the dispatch returns, so the app has to run until parked before the
  // windows are gone and has_quit holds.
  EXPECT_TRUE(app->dispatch_global_action(menus::Quit{}));
  app->run_until_parked();
  EXPECT_TRUE(ui::window_handles(*app).empty());
  EXPECT_TRUE(app->has_quit());
  // Nothing marked a restart here, so closing the last window on the way out must not relaunch.
  EXPECT_EQ(launches, 0);
}

TEST_F(MenusCommands, OutlineAndCommentCommandsHaveHandlersOnlyWhenTheyApply) {
  window::Open w = open(document::OpenDocument::empty_numbered(1));
  // Gives the page some text, so that there is something to select further down.
  edit(w, [](quenna::session::Session& s) { (void)s.insert("some words here"); });
  // The actions go out from the page, as its keys send them.
  with_shell(w, [](shell::Shell& s, ui::Window& win, ui::Context<shell::Shell>& cx) {
    s.focus_the_canvas(win, cx);
  });
  // The outline is showing at first, so CollapseAll has a handler, while nothing is selected yet
  // and AddComment has none.
  EXPECT_TRUE(drawn(w).dispatch_action(outline::CollapseAll{}));
  EXPECT_FALSE(drawn(w).dispatch_action(quenna_canvas::document::keys::AddComment{}));

  with_shell(w, [](shell::Shell& s, ui::Window&, ui::Context<shell::Shell>& cx) {
    s.outline_shown = false;
    cx.notify();
  });
  // Hiding the outline takes both handlers away. The window is drawn again before each dispatch,
  // because handlers are put in place by drawing.
  EXPECT_FALSE(drawn(w).dispatch_action(outline::CollapseAll{}));
  EXPECT_FALSE(drawn(w).dispatch_action(outline::ExpandAll{}));

  page(w).update(*app, [](shell::DocumentView& v, ui::Context<shell::DocumentView>& cx) {
    // Offsets 0 to 4 cover "some" in "some words here". With a selection that is not empty,
    // AddComment gains its handler, although the outline is still hidden.
    v.session.select_in(std::nullopt, 0, 4, quenna::cursor::Bias::After);
    cx.notify();
  });
  EXPECT_TRUE(drawn(w).dispatch_action(quenna_canvas::document::keys::AddComment{}));
  EXPECT_TRUE(drawn(w).dispatch_action(menus::OpenApplicationMenu{}));
}

TEST_F(MenusCommands, F10OpensTheFirstMenuWithUnavailableItemsDisabled) {
  window::Open w = open(document::OpenDocument::empty_numbered(1));
  with_shell(w, [](shell::Shell& s, ui::Window& win, ui::Context<shell::Shell>& cx) {
    s.scripted = false;
    // The outline is hidden so that Collapse All and Expand All have no handler and should show as
    // disabled. The menus are then redrawn to take in both changes.
    s.outline_shown = false;
    s.redraw_the_menus(cx);
    s.focus_the_canvas(win, cx);
  });
  EXPECT_TRUE(drawn(w).dispatch_action(menus::OpenApplicationMenu{}));
  // Draws once more after the dispatch, so that the open menu and its popups are there to be read.
  drawn(w);
  const shell::Shell& s = shell(w);
  EXPECT_EQ(s.open_menu, std::optional<std::size_t>(0));
  // Fatal, because the lookups below index the popups by position.
  ASSERT_EQ(s.menu_popups.size(), 9u);
  // The state of "label" in the popup of menu `index`.
  const auto kind = [&](std::size_t index, std::string_view label) {
    for (const ui::kit::MenuItem& item : s.menu_popups[index].second.read(*app).items()) {
      if (item.label == label) return item.kind;
    }
    ADD_FAILURE() << label;
    return ui::kit::MenuItem::Kind::Separator;
  };
  using K = ui::kit::MenuItem::Kind;
  // Positions follow the order of the menu bar: 2 is Edit, 5 is Comments and 6 is View. Add
  // Comment is disabled because nothing is selected.
  EXPECT_EQ(kind(6, "Collapse All"), K::Disabled);
  EXPECT_EQ(kind(6, "Expand All"), K::Disabled);
  EXPECT_EQ(kind(5, "Add Comment"), K::Disabled);
  EXPECT_EQ(kind(6, "Show Outline"), K::Item);
  // Undo stays enabled although this test has made no edit, so it is not greyed out for lack of
  // something to undo.
  EXPECT_EQ(kind(2, "Undo"), K::Item);
}

TEST_F(MenusCommands, AScriptedWindowHasItsInWindowMenuButLeavesThePlatformsMenuBarAlone) {
  window::Open w = open(document::OpenDocument::empty_numbered(1));
  ASSERT_TRUE(shell(w).scripted);
  EXPECT_EQ(shell(w).menus.size(), 9u);
  with_shell(w, [](shell::Shell& s, ui::Window& win, ui::Context<shell::Shell>& cx) {
    // Toggling spelling rebuilds the shell's menus, which gives a scripted window an occasion to
    // hand them on. The platform's list must still be empty afterwards.
    s.toggle_spellcheck(win, cx);
    s.focus_the_canvas(win, cx);
  });
  EXPECT_TRUE(platform.menus().empty());
  EXPECT_TRUE(drawn(w).dispatch_action(menus::OpenApplicationMenu{}));
  drawn(w);
  EXPECT_EQ(shell(w).open_menu, std::optional<std::size_t>(0));
  EXPECT_EQ(shell(w).menu_popups.size(), 9u);

  // The same window, not scripted, hands the platform the same nine menus.
  with_shell(w, [](shell::Shell& s, ui::Window&, ui::Context<shell::Shell>& cx) {
    // Clearing the flag does nothing until the menus are redrawn; the redraw is what passes them
    // to the platform.
    s.scripted = false;
    s.redraw_the_menus(cx);
  });
  ASSERT_EQ(platform.menus().size(), 9u);
  for (std::size_t ix = 0; ix < 9; ++ix) {
    EXPECT_EQ(platform.menus()[ix].name, shell(w).menus[ix].name);
  }
}

TEST_F(MenusCommands, SpellingToggledTwiceRestoresPageAndMark) {
  window::Open w = open(document::OpenDocument::empty_numbered(1));
  // Reads the check mark from the menu model, looking at the items directly under each menu and
  // not inside submenus. A missing item records a failure, so the false it then returns is not
  // mistaken for an unchecked one.
  const auto mark = [&] {
    for (const ui::Menu& menu : shell(w).menus) {
      for (const ui::MenuItem& item : menu.items) {
        if (item.label == "Check Spelling While Typing") return item.checked;
      }
    }
    ADD_FAILURE() << "no spelling item";
    return false;
  };
  with_shell(w, [](shell::Shell& s, ui::Window&, ui::Context<shell::Shell>& cx) {
    s.scripted = false;
    s.redraw_the_menus(cx);
  });
  EXPECT_TRUE(mark());
  // Taken after the redraw above, so that only the two toggles count towards the difference of 2
  // checked at the end.
  const std::uint64_t version = shell(w).menus_version;
  // Drops whatever was counted while the window opened, leaving only the events of the toggles.
  counted.clear();
  with_shell(w, [](shell::Shell& s, ui::Window& win, ui::Context<shell::Shell>& cx) {
    s.toggle_spellcheck(win, cx);
  });
  EXPECT_FALSE(mark());
  // The setting lives in two places, the shell's menu mark and the page's spell_check, and each
  // toggle has to move both.
  EXPECT_FALSE(page(w).read(*app).spell_check);
  with_shell(w, [](shell::Shell& s, ui::Window& win, ui::Context<shell::Shell>& cx) {
    s.toggle_spellcheck(win, cx);
  });
  EXPECT_TRUE(mark());
  EXPECT_TRUE(page(w).read(*app).spell_check);
  EXPECT_EQ(shell(w).menus_version, version + 2);
  // Two events of the same kind, one for each toggle: turning spelling off is counted just like
  // turning it on.
  EXPECT_EQ(counted, (std::vector<telemetry::counting::UsageEvent>(
                         2, telemetry::counting::UsageEvent::SpellingToggled)));
}

// The menus as text: one line per item, submenus indented, roles and the check mark named.
std::string menus_dump(const std::vector<ui::MenuItem>& items, const std::string& indent) {
  std::string out;
  for (const ui::MenuItem& item : items) {
    // There is no default case, so a new kind of item would print nothing until it gets a case of
    // its own here.
    switch (item.kind) {
      case ui::MenuItem::Kind::Separator:
        out += indent + "-\n";
        break;
      case ui::MenuItem::Kind::Services:
        out += indent + "<" + item.label + ">\n";
        break;
      case ui::MenuItem::Kind::Submenu:
        // The children follow their parent with two more spaces of indent, so an item of Export To
        // in the File menu starts with four.
        out += indent + item.label + " >\n" + menus_dump(item.items, indent + "  ");
        break;
      case ui::MenuItem::Kind::Action:
        out += indent + item.label + " = " + std::string(item.action->name());
        // The role is printed as the number of its enumerator, as in "Undo = quenna::Undo role0".
        // Reordering the enumerators changes the expected text even when the menus are the same.
        if (item.role) out += " role" + std::to_string(static_cast<int>(*item.role));
        if (item.checked) out += " [x]";
        out += "\n";
        break;
    }
  }
  return out;
}

// Puts each menu under a "# name" line with its items indented by two spaces, the layout the
// expected text is written in.
std::string menus_dump(const std::vector<ui::Menu>& menus) {
  std::string out;
  for (const ui::Menu& menu : menus) out += "# " + menu.name + "\n" + menus_dump(menu.items, "  ");
  return out;
}

TEST(MenusModel, TheNineMenus) {
  // The state shows up in five places. Outline shown gives "Hide Outline", history not shown gives
  // "Show History", the Comments pane gives "Hide Comments" and "Show Export All", and the last
  // true puts "[x]" on the spelling item.
  const std::string text =
      menus_dump(menus::menu_bar(menus::MenuState{true, false, shell::SidePane::Comments, true}));
  // The dump prints action names but not the data they carry, so the three export formats look
  // alike here, as do the headings; the next test checks some of that data. Where text follows a
  // hex escape, keep the space between them: a letter from a to f or a digit directly after it
  // would be read as part of the escape.
  const std::string expected =
      "# Quenna\n  About Quenna = quenna_app::About\n  Check for Updates = "
      "quenna_app::CheckForUpdates\n"
      "  -\n  Settings\xE2\x80\xA6 = quenna_settings::OpenSettings\n"
      "  Open Settings File = quenna_settings::OpenSettingsFile\n  -\n  <Services>\n  -\n"
      "  Hide Quenna = quenna_app::Hide\n  Hide Others = quenna_app::HideOthers\n"
      "  Show All = quenna_app::ShowAll\n  -\n  Quit Quenna = quenna_app::Quit\n"
      "# File\n  New Quenna = quenna_app::NewQuenna\n  -\n  Open\xE2\x80\xA6 = quenna_app::Open\n"
      "  -\n  Close = quenna_app::CloseWindow\n  -\n  Save = quenna_app::Save\n"
      "  Save As\xE2\x80\xA6 = quenna_app::SaveAs\n  -\n  Export To >\n"
      "    Markdown\xE2\x80\xA6 = quenna_app::ExportTo\n    Text\xE2\x80\xA6 = "
      "quenna_app::ExportTo\n"
      "    Word (.docx)\xE2\x80\xA6 = quenna_app::ExportTo\n  Export All To >\n"
      "    Markdown\xE2\x80\xA6 = quenna_app::ExportAll\n    Text\xE2\x80\xA6 = "
      "quenna_app::ExportAll\n"
      "    Word (.docx)\xE2\x80\xA6 = quenna_app::ExportAll\n"
      "# Edit\n  Undo = quenna::Undo role0\n  Redo = quenna::Redo role1\n  -\n"
      "  Cut = quenna::Cut role2\n  Copy = quenna::Copy role3\n"
      "  Copy as Markdown = quenna_app::CopyMarkdown\n  Paste = quenna::Paste role4\n  -\n"
      "  Select All = quenna::SelectAll role5\n  -\n  Find >\n"
      "    Find\xE2\x80\xA6 = quenna_app::Find\n"
      "    Find and Replace\xE2\x80\xA6 = quenna_app::FindAndReplace\n"
      "    Find Next = quenna_app::FindNext\n    Find Previous = quenna_app::FindPrevious\n"
      "    Use Selection for Find = quenna_app::UseSelectionForFind\n"
      "  Check Spelling While Typing = quenna_app::ToggleSpellcheck [x]\n"
      "# Format\n  Paragraph = quenna::SetHeading\n  Heading 1 = quenna::SetHeading\n"
      "  Heading 2 = quenna::SetHeading\n  Heading 3 = quenna::SetHeading\n"
      "  Heading 4 = quenna::SetHeading\n  Heading 5 = quenna::SetHeading\n"
      "  Heading 6 = quenna::SetHeading\n  -\n  Raise Heading = quenna::RaiseHeading\n"
      "  Lower Heading = quenna::LowerHeading\n"
      "# Takes\n  Add Take = quenna::Fork\n  -\n  Show Takes = quenna::OpenAlternatives\n"
      "  Next Take = quenna::CycleNext\n  Previous Take = quenna::CyclePrevious\n  -\n"
      "  Select Takes from Code\xE2\x80\xA6 = quenna_app::SelectTakesFromCode\n  -\n"
      "  Settle Take = quenna::Collapse\n  Delete Take = quenna::DeleteAlternative\n  -\n"
      "  Leave Take = quenna::Escape\n"
      "# Comments\n  Add Comment = quenna::AddComment\n  -\n"
      "  Next Comment = quenna::NextComment\n  Previous Comment = quenna::PreviousComment\n"
      "# View\n  Hide Outline = quenna_app::ToggleOutline\n  -\n"
      "  Collapse All = quenna_app::CollapseAll\n  Expand All = quenna_app::ExpandAll\n  -\n"
      "  Show History = quenna_app::ToggleHistory\n  Hide Comments = quenna_app::ToggleComments\n"
      "  Show Export All = quenna_app::ToggleExportAll\n"
      "# Window\n  New Window = quenna_app::OpenAnotherWindow\n  -\n"
      "  Minimize = quenna_app::Minimize\n  Zoom = quenna_app::Zoom\n  -\n"
      "  Bring All to Front = quenna_app::BringAllToFront\n"
      "# Help\n  Email Us\xE2\x80\xA6 = quenna_app::EmailUs\n  Quenna Help = "
      "quenna_app::OpenDocs\n";
  EXPECT_EQ(text, expected);
}

TEST(MenusModel, ChangingLabelsAndCarriedData) {
  const auto view_labels = [](const menus::MenuState& state) {
    std::vector<std::string> labels;
    // Held in a local variable because the loop walks a part of it; looping over the items of a
    // temporary could leave the range without its owner.
    const std::vector<ui::Menu> bar = menus::menu_bar(state);
    for (const ui::MenuItem& item : bar[6].items) {
      // Separators are left out, so the expected lists hold just the six labels of the View menu.
      if (item.kind == ui::MenuItem::Kind::Action) labels.push_back(item.label);
    }
    return labels;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(view_labels({false, true, shell::SidePane::ExportAll, false}),
            (L{"Show Outline", "Collapse All", "Expand All", "Hide History", "Show Comments",
               "Hide Export All"}));
  // There is one optional side pane, so at most one of Comments and Export All can read "Hide".
  // With none open both read "Show".
  EXPECT_EQ(view_labels({true, false, std::nullopt, false}),
            (L{"Hide Outline", "Collapse All", "Expand All", "Show History", "Show Comments",
               "Show Export All"}));
  const std::vector<ui::Menu> bar = menus::menu_bar({});
  // Separators count towards the index: in the File menu Export To is item 9 and Export All To is
  // item 10.
  const auto& exports = bar[1].items[9].items;
  ASSERT_EQ(exports.size(), 3u);
  // Compares the carried format, which the text dump leaves out: the third entry must really
  // export Word and not just be labelled so.
  EXPECT_TRUE(exports[2].action->equals(menus::ExportTo{Format::Word}));
  EXPECT_TRUE(bar[1].items[10].items[1].action->equals(menus::ExportAll{Format::Text}));
  ASSERT_EQ(bar[3].items.size(), 10u);
  // Paragraph is item 0, so Heading n sits at index n and item 6 has to carry level 6. The ten
  // items are Paragraph, six headings, a separator, Raise Heading and Lower Heading.
  EXPECT_TRUE(bar[3].items[6].action->equals(quenna_canvas::document::keys::SetHeading{6}));
}

}  // namespace
}  // namespace quenna_app::testing
