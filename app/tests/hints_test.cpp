/*
 * Checks how hints become one line of text, with each action's key looked up from where the
 * keyboard focus is. The fixture hands the window a dispatch tree built by hand instead of drawing
 * one, so a focus handle's place in that tree decides which bindings apply. Hints whose action has
 * no reachable key drop out together with their separator, and plain text always stays.
 */
#include "app/hints.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/keymap.hpp"

namespace quenna_app::hints {
namespace {

UI_UNIT_ACTION(ShowHelp, "hints_test::ShowHelp");
UI_UNIT_ACTION(AddComment, "hints_test::AddComment");
UI_UNIT_ACTION(NextComment, "hints_test::NextComment");
// Bound only in the "FindBar" context, which the fixture's tree never holds, so this action stands
// for a hint without a key.
UI_UNIT_ACTION(FindNext, "hints_test::FindNext");

// A window whose last frame holds the page (key context "Quenna") and the outline ("Outline")
// under a root ("Workspace"), with bindings in those contexts and one without a context.
struct HintsWindow : ::testing::Test {
  std::shared_ptr<ui::App> app =
      ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  ui::HeadlessPlatform platform;
  // Built from the app and the platform, so it must be declared after both.
  ui::Window window{*app, platform, ui::WindowOptions{{0, 0, 320, 200}, "hints", false}};
  ui::FocusHandle page = ui::FocusHandle::create();
  ui::FocusHandle outline = ui::FocusHandle::create();
  // Never placed in the tree, which makes it a focus with no context at all.
  ui::FocusHandle undrawn = ui::FocusHandle::create();

  HintsWindow() {
    app->bind_keys({
        ui::KeyBinding::make("cmd-?", ShowHelp(), "Quenna"),
        ui::KeyBinding::make("cmd-k cmd-c", AddComment(), "Quenna"),
        ui::KeyBinding::make("alt-down", NextComment()),
        ui::KeyBinding::make("cmd-]", NextComment(), "Quenna"),
        ui::KeyBinding::make("cmd-j", NextComment(), "Workspace"),
        ui::KeyBinding::make("enter", FindNext(), "FindBar"),
    });
    // Settings apply to the node pushed last, so each focus and context must be set before its
    // pop. The page and the outline end up as siblings under the root, and neither sees the
    // other's bindings.
    ui::DispatchTree tree;
    tree.push_node();
    tree.set_key_context(ui::KeyContext("Workspace"));
    tree.push_node();
    tree.set_focus(page);
    tree.set_key_context(ui::KeyContext("Quenna"));
    tree.pop_node();
    tree.push_node();
    tree.set_focus(outline);
    tree.set_key_context(ui::KeyContext("Outline"));
    tree.pop_node();
    tree.pop_node();
    window.focus().set_tree(std::move(tree));
  }

  std::optional<std::string> line_of(std::vector<Hint> hints, const ui::FocusHandle& focus) {
    return line(hints, focus, window);
  }
};

TEST_F(HintsWindow, KeyPressedTakesTheFirstKeystrokeAsPressed) {
  // The binding is written "cmd-?", but the result names the keys to press: shift and the slash
  // key. For the two-stroke "cmd-k cmd-c" only the first stroke is returned.
  EXPECT_EQ(key_pressed(ShowHelp(), page, window), ui::Keystroke::parse("cmd-shift-/").value());
  EXPECT_EQ(key_pressed(AddComment(), page, window), ui::Keystroke::parse("cmd-k").value());
  EXPECT_EQ(key_pressed(AddComment(), outline, window), std::nullopt);
  EXPECT_EQ(key_pressed(FindNext(), page, window), std::nullopt);
}

TEST_F(HintsWindow, Line) {
  struct Case {
    const char* name;
    std::vector<Hint> (*hints)();
    const ui::FocusHandle* focus;
    std::optional<std::string> expected;
  };
  // The last three cases give one action three answers by focus: the page finds "cmd-]" on its own
  // node, the outline finds "cmd-j" on the root above it, and the undrawn handle is left with
  // "alt-down", which has no context. The modifier bound as "cmd" is expected to read "Ctrl" in
  // the line.
  const Case cases[] = {
      {"unbound hints vanish without stray separators",
       [] {
         std::vector<Hint> h;
         h.push_back(Hint::key(FindNext(), "Find Next"));
         h.push_back(Hint::key(ShowHelp(), "Help"));
         h.push_back(Hint::key(FindNext(), "Find Next"));
         h.push_back(Hint::key(AddComment(), "Add Comment"));
         h.push_back(Hint::plain("Esc to leave"));
         h.push_back(Hint::key(FindNext(), "Find Next"));
         return h;
       },
       &page, "Ctrl+Shift+/ Help \u00b7 Ctrl+K Add Comment \u00b7 Esc to leave"},
      {"all unbound gives no line",
       [] {
         std::vector<Hint> h;
         h.push_back(Hint::key(FindNext(), "Find Next"));
         h.push_back(Hint::key(ShowHelp(), "Help"));
         return h;
       },
       &outline, std::nullopt},
      {"no hints give no line", [] { return std::vector<Hint>{}; }, &page, std::nullopt},
      {"text stays when every key is left out",
       [] {
         std::vector<Hint> h;
         h.push_back(Hint::key(FindNext(), "Find Next"));
         h.push_back(Hint::plain("Read only"));
         return h;
       },
       &page, "Read only"},
      {"the deepest context's binding wins",
       [] {
         std::vector<Hint> h;
         h.push_back(Hint::key(NextComment(), "Next Comment"));
         return h;
       },
       &page, "Ctrl+] Next Comment"},
      {"a context above the focus outranks no context",
       [] {
         std::vector<Hint> h;
         h.push_back(Hint::key(NextComment(), "Next Comment"));
         return h;
       },
       &outline, "Ctrl+J Next Comment"},
      {"a handle not drawn sees bindings without a context",
       [] {
         std::vector<Hint> h;
         h.push_back(Hint::key(NextComment(), "Next Comment"));
         return h;
       },
       &undrawn, "Alt+Down Next Comment"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_of(c.hints(), *c.focus), c.expected) << c.name;
}

}  // namespace
}  // namespace quenna_app::hints
