/*
 * Checks the life of document windows: their options and placement, the roster of open ones, the
 * question before closing, which window takes a file handed over, and when two paths mean one
 * file. Most tests build a `RosterWorld`, open windows through it and then compare handles, bounds
 * or shell messages. The roster lives in the `Windows` global, whose entries hold their shells
 * weakly: the readers filter it on each call, and `remember` is what removes dead entries. Whether
 * a test still holds a shell therefore decides what the global contains.
 */
#include "app/window.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document.hpp"
#include "app/shell.hpp"
#include "app/shell/saving.hpp"
#include "core/bundle.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"

namespace quenna_app::window {
namespace roster_test {

namespace fs = std::filesystem;

// A window that is no document window (as the settings window is).
struct RosterTestPanel {
  // An empty element is enough, since the tests only need this window to exist, be counted and
  // become active.
  ui::AnyElement render(ui::Window&, ui::Context<RosterTestPanel>&) {
    return ui::AnyElement(ui::div());
  }
};

// An application on a headless platform, where windows open inactive unless a test makes one
// active.
struct RosterWorld {
  RosterWorld() {
    app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
    ui::kit::init(*app, platform);
  }
  // Resetting here ends the app while the platform is still alive; it does nothing if a test has
  // already reset the app.
  ~RosterWorld() { app.reset(); }

  // Opens a window with an empty numbered document in a new shell. The returned `Open` holds that
  // shell strongly, so it outlives the window for as long as the caller keeps the value.
  Open document_window(bool scripted = true, std::uint32_t number = 1) {
    auto opened = open(*app, scripted, [number](ui::Window& window, ui::App& a) {
      return shell::new_shell(document::OpenDocument::empty_numbered(number), std::nullopt, true,
                              window, a);
    });
    EXPECT_TRUE(opened.has_value());
    // A window that is not scripted asks for the focus when it opens, so it is made inactive here
    // and each test picks the active window itself.
    headless(opened->window).simulate_active(false);
    return *opened;
  }
  // This window is never passed to `remember` here, so it stays out of the roster while still
  // counting as an open window.
  ui::WindowHandle panel() {
    ui::WindowOptions options;
    options.focus = false;
    return ui::open_window<RosterTestPanel>(*app, platform, options, [](ui::Window&, ui::App& a) {
      return a.new_entity(RosterTestPanel{});
    });
  }
  // The handle must name a window that is still open, as the lookup is used unchecked. The cast
  // holds because these windows all live on the headless platform.
  ui::HeadlessWindow& headless(const ui::WindowHandle& handle) {
    return static_cast<ui::HeadlessWindow&>(ui::find_window(*app, handle)->platform_window());
  }
  void close(const ui::WindowHandle& handle) { ui::find_window(*app, handle)->close(); }
  // Sets only the flag: the window stays open, which is the state between deciding to close and
  // being gone.
  void set_closing(const Open& open) {
    open.shell.update(*app, [](shell::Shell& s, ui::Context<shell::Shell>&) { s.closing = true; });
  }
  std::optional<std::string> message_of(const Open& open) { return open.shell.read(*app).message; }
  // Keeps the order of the list, so comparing the result also checks the roster's order.
  std::vector<ui::WindowHandle> windows_of(const std::vector<Open>& list) {
    std::vector<ui::WindowHandle> out;
    for (const Open& open : list) out.push_back(open.window);
    return out;
  }

  ui::HeadlessPlatform platform;  // outlives the app
  std::shared_ptr<ui::App> app;
};

TEST(WindowOptions, AreTheDocumentWindowsOwn) {
  const ui::Bounds bounds{10, 20, 1100, 760};
  for (bool scripted : {false, true}) {
    Options made = options(scripted, bounds);
    EXPECT_EQ(made.toolkit.bounds, bounds);
    EXPECT_EQ(made.toolkit.title, "Quenna");
    // The focus is the one option that follows `scripted`: such a window must not take the
    // keyboard.
    EXPECT_EQ(made.toolkit.focus, !scripted);
    EXPECT_EQ(made.application_id, "quenna");
    EXPECT_TRUE(made.normal && made.transparent_title_bar && made.shown);
    EXPECT_EQ(made.window_buttons, (ui::Point{9, 9}));
  }
}

TEST(WindowRoster, NewWindowsCascadeFromTheCentreCountingEveryOpenWindow) {
  RosterWorld world;
  Open first = world.document_window();
  Open second = world.document_window();
  world.panel();
  Open fourth = world.document_window();
  // The first window is centred on (960, 540), and each window already open shifts the next by 36
  // both ways. The fourth has three before it, the panel included: 410 + 108 = 518 and 160 + 108 =
  // 268.
  EXPECT_EQ(world.headless(first.window).bounds(), (ui::Bounds{410, 160, 1100, 760}));
  EXPECT_EQ(world.headless(second.window).bounds(), (ui::Bounds{446, 196, 1100, 760}));
  EXPECT_EQ(world.headless(fourth.window).bounds(), (ui::Bounds{518, 268, 1100, 760}));
  // Opened as "Quenna", the window is titled after its document by its shell.
  EXPECT_EQ(world.headless(fourth.window).title(), "Untitled \xE2\x80\x94 Quenna");

  // A closed window no longer counts; the display the start-up reports is centred on.
  world.close(fourth.window);
  world.app->set_global(MainDisplay{ui::Bounds{100, 50, 3000, 2000}});
  // The display's centre is (1600, 1050), so a centred window starts at (1050, 670). Three windows
  // are still open, which adds 108 to each: (1158, 778).
  EXPECT_EQ(new_window_bounds(*world.app), (ui::Bounds{1158, 778, 1100, 760}));
}

TEST(WindowRoster, ReadersSkipClosedWindowsDeadShellsAndClosingOnes) {
  RosterWorld world;
  Open a = world.document_window();
  Open b = world.document_window();
  Open c = world.document_window();
  EXPECT_EQ(world.windows_of(roster(*world.app)),
            (std::vector<ui::WindowHandle>{a.window, b.window, c.window}));

  // A closing window stays in `roster`, because it is still on screen, but `still_open` leaves it
  // out.
  world.set_closing(b);
  EXPECT_EQ(world.windows_of(roster(*world.app)),
            (std::vector<ui::WindowHandle>{a.window, b.window, c.window}));
  EXPECT_EQ(world.windows_of(still_open(*world.app)),
            (std::vector<ui::WindowHandle>{a.window, c.window}));

  // Closed while its shell is still held: skipped by every reader, yet still in the global.
  const ui::WindowHandle c_window = c.window;
  // Holding the shell past its window separates the two reasons for skipping an entry: here the
  // window is gone and the shell is alive.
  std::optional<ui::Entity<shell::Shell>> held = std::move(c.shell);
  world.close(c_window);
  EXPECT_EQ(world.windows_of(roster(*world.app)),
            (std::vector<ui::WindowHandle>{a.window, b.window}));
  EXPECT_EQ(shells(*world.app).size(), 2u);
  // Reading removes nothing, so the entry of the closed window is still counted here.
  EXPECT_EQ(world.app->global<Windows>().entries.size(), 3u);

  // A dead shell is skipped at once and leaves the global at the next `remember`.
  const ui::WindowHandle panel = world.panel();
  {
    // The entry does not keep the shell alive, so it dies at the end of this block while the
    // panel's window stays open: the opposite case to the one above.
    ui::Entity<shell::Shell> passing = world.app->new_entity(shell::Shell{});
    remember(*world.app, panel, passing);
  }
  EXPECT_EQ(world.windows_of(roster(*world.app)),
            (std::vector<ui::WindowHandle>{a.window, b.window}));
  // The three document windows and the panel. Calling `remember` for the panel did not remove the
  // third window's entry, since its shell is still held.
  EXPECT_EQ(world.app->global<Windows>().entries.size(), 4u);
  // Now the third shell dies too, and opening the next window calls `remember`, which clears out
  // both dead entries.
  held.reset();
  Open d = world.document_window();
  EXPECT_EQ(world.windows_of(roster(*world.app)),
            (std::vector<ui::WindowHandle>{a.window, b.window, d.window}));
  std::vector<ui::WindowHandle> kept;
  // Reads the global directly, because the readers would hide dead entries whether or not they had
  // been removed.
  for (const Entry& entry : world.app->global<Windows>().entries) kept.push_back(entry.window);
  EXPECT_EQ(kept, (std::vector<ui::WindowHandle>{a.window, b.window, d.window}));
  EXPECT_EQ(shells(*world.app).front(), a.shell);
}

TEST(WindowRoster, AskBeforeClosingAsksTheShellUnlessItIsClosing) {
  RosterWorld world;
  std::vector<std::string> prompts;
  shell::Panels panels;
  // Stands in for the real prompt: it notes the message and never calls the answer, so the window
  // that asks stays open.
  panels.prompt = [&](const ui::WindowHandle&, const ui::PromptOptions& options,
                      ui::PromptAnswer) { prompts.push_back(options.message); };
  world.app->set_global(std::move(panels));
  Open asked = world.document_window(false);
  Open closing = world.document_window(false);
  Open scripted = world.document_window(true);
  // An edited new document cannot close without asking; the others close at once.
  asked.shell.update(*world.app, [](shell::Shell& s, ui::Context<shell::Shell>&) {
    s.edited = true;
  });
  world.set_closing(closing);
  for (const Open& open : {asked, closing, scripted}) world.close(open.window);
  // Lets the work queued by the three closes finish before the windows and prompts are counted.
  world.app->run_until_parked();
  // Only the edited window is left, and the single prompt below shows that neither of the other
  // two asked.
  EXPECT_EQ(world.windows_of(roster(*world.app)), (std::vector<ui::WindowHandle>{asked.window}));
  EXPECT_EQ(prompts,
            (std::vector<std::string>{"Do you want to keep this new document \u201cUntitled\u201d?"}));
  // A window that is gone is left alone.
  ask_before_closing(*world.app, closing.shell, closing.window);
}

// The active document window takes the file unless it is closing; otherwise the fallback does, and
// if that is closed or closing, another window still open.
TEST(WindowRoster, HandOverGoesToTheActiveDocumentWindowElseTheFallback) {
  enum class Active { None, First, Second, Panel };
  struct Case {
    const char* what;
    Active active;
    // These set the state before the call. Closed means that window and shell are both gone,
    // closing that only the flag is set.
    bool fallback_closed, fallback_closing, second_closing;
    int expected;  // 0 the fallback, 1 the second window
  };
  const std::vector<Case> cases = {
      {"a document window is active", Active::Second, false, false, false, 1},
      {"the fallback is active", Active::First, false, false, false, 0},
      {"the settings window is active", Active::Panel, false, false, false, 0},
      {"nothing is active", Active::None, false, false, false, 0},
      {"the active window is closing", Active::Second, false, false, true, 0},
      {"the fallback has closed", Active::None, true, false, false, 1},
      {"the fallback is closing", Active::Panel, false, true, false, 1},
  };
  for (const Case& c : cases) {
    // A new world for each case, so that no message or active window carries over.
    RosterWorld world;
    Open first = world.document_window();
    Open second = world.document_window();
    const ui::WindowHandle panel = world.panel();
    if (c.active == Active::First) world.headless(first.window).simulate_active(true);
    if (c.active == Active::Second) world.headless(second.window).simulate_active(true);
    if (c.active == Active::Panel) world.headless(panel).simulate_active(true);
    if (c.fallback_closing) world.set_closing(first);
    if (c.second_closing) world.set_closing(second);
    const ui::WindowHandle fallback = first.window;
    // Taken before `first` is emptied below. Being weak, it does not keep the shell alive, so the
    // hand-over can find that it has died.
    const ui::WeakEntity<shell::Shell> fallback_shell = first.shell.downgrade();
    if (c.fallback_closed) {
      // Drops the strong reference first, so that the shell can go together with its window.
      first = Open{};
      world.close(fallback);
    }
    ::testing::internal::CaptureStderr();
    // The file does not exist, and the failure message this leaves in a shell shows which window
    // took it.
    hand_over(*world.app, "/w/a.quenna", fallback, fallback_shell, true);
    ::testing::internal::GetCapturedStderr();
    // The untouched new document of the window that took the file tries to open it in place.
    const std::optional<std::string> failed = "could not read a.quenna: No such file or directory";
    if (c.expected == 1) {
      EXPECT_EQ(world.message_of(second), failed) << c.what;
      // After a closed fallback, `first` is an empty `Open` with no shell to read.
      if (!c.fallback_closed) {
        EXPECT_EQ(world.message_of(first), std::nullopt) << c.what;
      }
    } else {
      EXPECT_EQ(world.message_of(first), failed) << c.what;
      EXPECT_EQ(world.message_of(second), std::nullopt) << c.what;
    }
    // A closing window still counts, so two remain unless the fallback was closed; a third would
    // mean that a new window had been opened.
    EXPECT_EQ(roster(*world.app).size(), c.fallback_closed ? 1u : 2u) << c.what;
  }
}

TEST(WindowRoster, HandOverOpensANewWindowWhenNoDocumentWindowIsLeft) {
  std::string pattern = (fs::temp_directory_path() / "roster-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  // A bundle whose snapshot cannot be read opens from its text, with its notice.
  document::OpenDocument untitled = document::OpenDocument::empty_numbered(1);
  const std::vector<std::uint8_t> garbage = {'n', 'o', 'p', 'e'};
  // Four bytes that are no snapshot go in beside a valid text, so the bundle opens but has
  // something to report.
  ASSERT_TRUE(quenna::bundle::write_path(dir / "kept.quenna", untitled.file,
                                         std::span<const std::uint8_t>(garbage), std::nullopt));

  RosterWorld world;
  Open first = world.document_window();
  const ui::WindowHandle fallback = first.window;
  const ui::WeakEntity<shell::Shell> weak = first.shell.downgrade();
  // With the only strong reference gone and the window closed, the hand-over has neither an active
  // window nor a fallback to use.
  first = Open{};
  world.close(fallback);

  ::testing::internal::CaptureStderr();
  // With no window to show the failure in, it goes to the error stream, and no empty window is
  // opened for it.
  hand_over(*world.app, dir / "missing.quenna", fallback, weak, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quenna: could not read missing.quenna: No such file or directory\n");
  EXPECT_TRUE(roster(*world.app).empty());

  // The same dead fallback, but a file that can be read: this time a window opens, and its shell
  // shows the document's notice as its message.
  hand_over(*world.app, dir / "kept.quenna", fallback, weak, true);
  std::vector<Open> now = roster(*world.app);
  ASSERT_EQ(now.size(), 1u);
  const shell::Shell& opened = now[0].shell.read(*world.app);
  EXPECT_EQ(opened.document.path, dir / "kept.quenna");
  EXPECT_EQ(opened.message, opened.document.notice_text());
  EXPECT_EQ(opened.document.notice, document::kNoticeUnreadable);
  // The window has a document from this folder open, so the app ends before the folder is removed.
  world.app.reset();
  fs::remove_all(dir);
}

TEST(WindowTheSameFile, ComparesComponentsThenCanonicalPaths) {
  std::string pattern = (fs::temp_directory_path() / "same-file-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "a.quenna") << "x";
  fs::create_symlink(dir / "sub" / "a.quenna", dir / "link.quenna");
  const std::string d = dir.string();

  struct Case {
    std::string a, b;
    bool same;
  };
  // Nothing under "/nowhere" exists, so only the components can match there: repeated slashes, a
  // trailing slash and an inner "." do not count, while a leading "." and ".." do. Paths in the
  // temporary folder can also match by their canonical form, which resolves ".." and links. The
  // missing file has no canonical form, so its ".." keeps the two paths apart.
  const std::vector<Case> cases = {
      {"/nowhere/x/a.quenna", "/nowhere//x///a.quenna/", true},
      {"/nowhere/./x/./a.quenna", "/nowhere/x/a.quenna", true},
      {"./nowhere-a.quenna", "nowhere-a.quenna", false},
      {"/nowhere/x/../a.quenna", "/nowhere/a.quenna", false},
      {"/nowhere/x/../a.quenna", "/nowhere/x/../a.quenna", true},
      {"/nowhere/A.quenna", "/nowhere/a.quenna", false},
      {d + "/sub/..", d, true},
      {d + "/sub/../sub/a.quenna", d + "/sub/a.quenna", true},
      {d + "/link.quenna", d + "/sub/a.quenna", true},
      {d + "/sub/A.quenna", d + "/sub/a.quenna", false},
      {d + "/sub/missing.quenna", d + "/sub/../sub/missing.quenna", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(the_same_file(c.a, c.b), c.same) << c.a << " | " << c.b;
    // Asked both ways round, since the answer must not depend on which path comes first.
    EXPECT_EQ(the_same_file(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
  // Relative paths resolve from the current folder.
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  EXPECT_TRUE(the_same_file("sub/a.quenna", d + "/sub/a.quenna"));
  // The current folder belongs to the whole process, so it is put back for later tests and before
  // the folder is removed.
  fs::current_path(here);
  fs::remove_all(dir);
}

}  // namespace roster_test
}  // namespace quenna_app::window
