/*
 * Checks the host layer's answers about the machine and its windows. The parsing and path tests
 * pass their inputs in, so they give the same result on any machine; the one real directory tree
 * is built under the temp directory and removed at the end. The window tests run on a headless
 * window or a stub platform, so they need no display.
 */
#include "app/platform/host.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <thread>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/executor.hpp"
#include "ui/headless.hpp"

namespace quenna_app::platform::host {
namespace {

namespace fs = std::filesystem;

TEST(Host, OsVersionFromRelease) {
  struct Case {
    std::string release;
    std::string version;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", "6.1"},
      {"6.5.3-arch1-1", "6.5.3"},
      {"5.15.146.1-microsoft-standard-WSL2", "5.15.146"},
      {"5.15", "5.15"},
      {"6", "6.0"},
      {"6.", "6.0"},
      {"6.x.2", "6.0"},
      {"", "0.0"},
      {"generic", "0.0"},
      {"99999999999999999999.1", "4294967295.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(os_version_of(c.release), c.version);
  }
  // The running machine's release varies, so only the shape of the answer is checked.
  EXPECT_TRUE(std::regex_match(os_version(), std::regex(R"(\d+\.\d+(\.\d+)?)"))) << os_version();
}

TEST(Host, InstallRootNeedsBinBesideShareQuenna) {
  // mkdtemp overwrites the six X's in place, so root can only be built from name after the call.
  std::string name = (fs::temp_directory_path() / "quenna-host-XXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  const fs::path root(name);
  fs::create_directories(root / "usr" / "bin");
  fs::create_directories(root / "usr" / "share" / "quenna");
  fs::create_directories(root / "opt" / "bin");
  fs::create_directories(root / "opt" / "share");

  EXPECT_EQ(install_root_of(root / "usr" / "bin" / "quenna"), root / "usr");
  // opt has bin and share but no share/quenna. The libexec case below has share/quenna beside it,
  // yet fails because its directory is not bin.
  EXPECT_EQ(install_root_of(root / "opt" / "bin" / "quenna"), std::nullopt);
  EXPECT_EQ(install_root_of(root / "usr" / "libexec" / "quenna"), std::nullopt);
  EXPECT_EQ(install_root_of(root / "build" / "app" / "quenna"), std::nullopt);
  EXPECT_EQ(install_root_of("quenna"), std::nullopt);
  fs::remove_all(root);
}

TEST(Host, SettingsDirectoryFollowsHome) {
  EXPECT_EQ(settings_directory_in(fs::path("/home/w")), fs::path("/home/w/.config/vindle/quenna"));
  EXPECT_EQ(settings_directory_in(std::nullopt), std::nullopt);
}

TEST(Host, EachKeystrokeStandsForItself) {
  const auto keystroke = ui::Keystroke::parse("cmd-shift-z").value();
  EXPECT_EQ(keys(keystroke), std::vector<ui::Keystroke>{keystroke});
}

TEST(Host, CloseButtonReportsTheFocusChainAndAsksToClose) {
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  ui::HeadlessPlatform platform;
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 400, 300}, "doc", true});
  ui::HeadlessWindow& headless = *platform.last_window();
  const ui::FocusHandle page = ui::FocusHandle::create();
  window.set_root([&](ui::Window&, ui::App&) {
    return ui::div().size_full().key_context("Shell").child(
        ui::div().child(ui::div().key_context("Quenna").track_focus(page).size_full()));
  });
  window.draw();
  // The first draw builds the tree that tracks page; the second builds it again with the focus
  // set.
  window.focus(page);
  window.draw();

  // The innermost context comes first, and the div without a key context adds no entry.
  EXPECT_EQ(press_close_button(window), (std::vector<std::string>{"Quenna", "Shell"}));
  EXPECT_TRUE(headless.closed());
}

// A platform with fixed window numbers.
class NumberedPlatform final : public ui::Platform {
 public:
  std::unique_ptr<ui::PlatformWindow> open_window(const ui::WindowOptions&) override {
    return nullptr;
  }
  void write_to_clipboard(const ui::ClipboardItem&) override {}
  std::optional<ui::ClipboardItem> read_from_clipboard() override { return std::nullopt; }
  ui::Appearance appearance() const override { return ui::Appearance::Light; }
  void on_appearance_changed(std::function<void()>) override {}
  bool reduce_motion() const override { return false; }
  std::shared_ptr<ui::TextSystem> text_system() override { return nullptr; }
  // The toolkit's handles and the X server's ids of the same three windows.
  std::vector<std::uint64_t> window_ids() const override { return {3, 1, 7}; }
  // These differ from window_ids, so returning the toolkit's handles would fail the test.
  std::vector<std::uint64_t> desktop_window_ids() const override {
    return {0x1400003, 0x1400011, 0x2a00007};
  }
};

TEST(Host, WindowIdsAreTheDesktopsAndOnlyOnTheMainThread) {
  const NumberedPlatform platform;
  EXPECT_EQ(window_ids(platform), (std::vector<std::int64_t>{0x1400003, 0x1400011, 0x2a00007}));
  // The -1 shows that the thread really assigned an empty list; join makes the later read safe
  // from a race.
  std::vector<std::int64_t> elsewhere{-1};
  std::thread([&] { elsewhere = window_ids(platform); }).join();
  EXPECT_TRUE(elsewhere.empty());
}

}  // namespace
}  // namespace quenna_app::platform::host
