/*
 * Checks how keys and actions travel through a hand-built `DispatchTree` once `WindowFocus` has
 * been given it and a handle is focused. A key down goes to the raw key listeners first, then to
 * the bindings whose context lies on the path from the root to the focused node. A matching action
 * runs down that path in the capture phase and bubbles back up, ending at the application's
 * listeners. A key that no binding claims may be typed into the focused node's text input. Most
 * tests share one window and compare its log, where the order of entries is the order of dispatch.
 */
#include "ui/focus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmt/format.h"
#include "ui/tests/test_actions.hpp"

namespace ui {
namespace {

using test_actions::Escape;
using test_actions::FocusQuenna;
using test_actions::Save;
using test_actions::Undo;
// Bound in the page's context, but no node listens for it, so it shows what happens to an action
// that nobody takes.
UI_UNIT_ACTION(Fork, "quenna::Fork");

// A window of four parts: the page, the find bar with its field, and the outline pane,
// under a root. Every listener writes what it heard into `log`.
struct FourPartWindow {
  std::shared_ptr<App> app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
  FocusHandle page = FocusHandle::create();
  FocusHandle field = FocusHandle::create();
  FocusHandle outline = FocusHandle::create();
  // Never attached to a node: the handle of an element that is not drawn.
  FocusHandle elsewhere = FocusHandle::create();
  WindowFocus focus;
  std::vector<std::string> log;
  std::string typed;

  FourPartWindow() {
    // The outline is last in the tree but has the lowest index, so tab order differs from tree
    // order; the page and the field tie at 1.
    page.tab_stop(true).tab_index(1);
    field.tab_stop(true).tab_index(1);
    outline.tab_stop(true).tab_index(0);
    // Escape maps to a different action in each context. The field's path is Workspace, FindBar,
    // Input, so neither escape binding matches there. Save has no context and matches wherever the
    // keyboard is.
    app->bind_keys({
        KeyBinding::make("escape", Escape(), "Quenna"),
        KeyBinding::make("escape", FocusQuenna(), "Outline"),
        KeyBinding::make("secondary-z", Undo(), "Quenna"),
        KeyBinding::make("secondary-z", Undo(), "Input"),
        KeyBinding::make("secondary-s", Save()),
        KeyBinding::make("secondary-shift-e", Fork(), "Quenna"),
    });
    focus.set_tree(build());
  }

  // Makes a listener for action `A` that logs who heard it and in which phase. An action stops at
  // the first listener that does not call `propagate()`, so `pass_on` decides whether the next one
  // hears it: `hear<Save>("root", true)` logs "root hears quenna_app::Save" and lets the
  // application hear it too. The closure keeps `this`, so the window must not move while the tree
  // holds it.
  template <class A>
  auto hear(std::string who, bool pass_on = false) {
    return [this, who, pass_on](const A& action, ActionContext& cx) {
      log.push_back(fmt::format("{} {} {}", who,
                                cx.phase() == DispatchPhase::Capture ? "captures" : "hears",
                                action.name()));
      if (pass_on) cx.propagate();
    };
  }

  // Each `push_node` opens a child of the node still open, and the calls after it apply to that
  // child until its `pop_node`. An unbalanced pair would hang later parts under the wrong parent
  // and change their contexts and dispatch paths.
  DispatchTree build() {
    DispatchTree tree;
    tree.push_node();  // root
    tree.set_key_context(KeyContext("Workspace"));
    tree.on_action<Undo>(hear<Undo>("root"));
    tree.on_action<Save>(hear<Save>("root", /*pass_on=*/true));

    tree.push_node();  // page
    tree.set_focus(page);
    tree.set_key_context(KeyContext("Quenna"));
    tree.on_action<Undo>(hear<Undo>("page"));
    tree.on_action<Escape>(hear<Escape>("page"));
    tree.set_text_input(page, [this](std::string_view text, App&) { typed += text; });
    tree.pop_node();

    tree.push_node();  // find bar
    tree.set_key_context(KeyContext("FindBar"));
    tree.capture_action<Undo>(hear<Undo>("find bar"));
    tree.on_focus_lost([this](App&) { log.push_back("find bar lost focus"); });
    // Pushed before the find bar is popped, so the bar is on the field's path and can capture its
    // actions.
    tree.push_node();  // its field
    tree.set_focus(field);
    tree.set_key_context(KeyContext("Input"));
    tree.on_action<Undo>(hear<Undo>("field"));
    tree.on_focus_lost([this](App&) { log.push_back("field lost focus"); });
    tree.pop_node();
    tree.pop_node();

    tree.push_node();  // outline pane
    tree.set_focus(outline);
    tree.set_key_context(KeyContext("Outline"));
    tree.on_action<FocusQuenna>(hear<FocusQuenna>("outline"));
    tree.pop_node();

    tree.pop_node();
    return tree;
  }

  // `text` must parse, as the result is dereferenced unchecked. `typed_char` is the text the key
  // would enter; without it the key types nothing.
  KeyOutcome press(const char* text, std::optional<std::string> typed_char = std::nullopt) {
    Keystroke keystroke = *Keystroke::parse(text);
    keystroke.key_char = std::move(typed_char);
    return focus.dispatch_key_down(KeyDownEvent{keystroke}, *app);
  }
};

TEST(Focus, ActionBubblesFromTheFocusedElementToTheApplication) {
  FourPartWindow w;
  w.app->on_action<Save>([&](const Save&, ActionContext&) { w.log.push_back("app hears Save"); });
  w.focus.focus(w.page, *w.app);
  // The page's listener does not propagate, so the root's own Undo listener stays silent.
  EXPECT_TRUE(w.focus.dispatch_action(Undo(), *w.app));
  EXPECT_TRUE(w.focus.dispatch_action(Save(), *w.app));
  EXPECT_FALSE(w.focus.dispatch_action(Fork(), *w.app));
  EXPECT_EQ(w.log, (std::vector<std::string>{"page hears quenna::Undo",
                                             "root hears quenna_app::Save", "app hears Save"}));
}

TEST(Focus, CaptureListenersRunBeforeTheFocusedElement) {
  FourPartWindow w;
  w.focus.focus(w.field, *w.app);
  EXPECT_EQ(w.press("secondary-z"), KeyOutcome::Handled);
  // The find bar takes Undo on the way down; the field never sees it.
  EXPECT_EQ(w.log, (std::vector<std::string>{"find bar captures quenna::Undo"}));
}

TEST(Focus, FocusDecidesWhichContextBindingFires) {
  struct Case {
    // A pointer to member, because each case builds its own window later and the handle does not
    // exist yet.
    const FocusHandle FourPartWindow::*focused;
    const char* keystroke;
    std::vector<std::string> heard;
  };
  // Where nothing is expected, no binding matches the path. The outline's path is Workspace,
  // Outline, while Undo is bound in Quenna and Input, so the root's Undo listener is never asked
  // although it is an ancestor.
  const Case cases[] = {
      {&FourPartWindow::page, "escape", {"page hears quenna::Escape"}},
      {&FourPartWindow::outline, "escape", {"outline hears quenna_app::FocusQuenna"}},
      {&FourPartWindow::field, "escape", {}},
      {&FourPartWindow::outline, "secondary-z", {}},
      {&FourPartWindow::page, "secondary-z", {"page hears quenna::Undo"}},
  };
  for (const auto& c : cases) {
    FourPartWindow w;
    w.focus.focus(w.*c.focused, *w.app);
    w.press(c.keystroke);
    EXPECT_EQ(w.log, c.heard) << c.keystroke;
  }
}

TEST(Focus, UnboundKeystrokeTypesItsCharacterIntoTheFocusedInput) {
  FourPartWindow w;
  w.focus.focus(w.page, *w.app);
  Keystroke a = *Keystroke::parse("a");
  a.key_char = "a";
  EXPECT_EQ(w.focus.dispatch_keystroke(a, *w.app), KeyOutcome::Typed);
  EXPECT_EQ(w.press("space", " "), KeyOutcome::Typed);
  EXPECT_EQ(w.press("shift-b", "B"), KeyOutcome::Typed);
  // A chord does not type, bound or not; a key that types nothing does nothing.
  EXPECT_EQ(w.press("cmd-b", "b"), KeyOutcome::Ignored);
  // The binding matches in the page's context, yet the "E" is not typed once Fork goes unheard.
  EXPECT_EQ(w.press("secondary-shift-e", "E"), KeyOutcome::Ignored);  // no listener takes Fork
  EXPECT_EQ(w.press("left"), KeyOutcome::Ignored);
  EXPECT_EQ(w.typed, "a B");
  // Only the focused element's input receives text.
  w.focus.focus(w.outline, *w.app);
  EXPECT_EQ(w.press("c", "c"), KeyOutcome::Ignored);
  // With nothing focused there is no input to type into, even though the page's is still in the
  // tree.
  w.focus.blur(*w.app);
  EXPECT_EQ(w.press("c", "c"), KeyOutcome::Ignored);
  EXPECT_EQ(w.typed, "a B");
}

TEST(Focus, RawKeyListenersHearKeysBeforeBindingsAndCanStopThem) {
  FourPartWindow w;
  // Hand mode of a pane: space down and up heard raw; the pane stops only space.
  DispatchTree tree;
  tree.push_node();
  tree.on_key_down([&](const KeyDownEvent& e, KeyEventContext&) {
    w.log.push_back("root down " + e.keystroke.text());
  });
  tree.push_node();
  tree.set_focus(w.page);
  // Without this context the escape binding would not match and the last log entry would be
  // missing.
  tree.set_key_context(KeyContext("Quenna"));
  tree.on_action<Escape>(w.hear<Escape>("page"));
  tree.on_key_down(
      [&](const KeyDownEvent& e, KeyEventContext&) {
        w.log.push_back("page captures " + e.keystroke.text());
      },
      DispatchPhase::Capture);
  tree.on_key_down([&](const KeyDownEvent& e, KeyEventContext& cx) {
    w.log.push_back("page down " + e.keystroke.text());
    // Stops space before the root's listener, and before the page could type it; escape passes on
    // to the root and then to its binding.
    if (e.keystroke.key == "space") cx.stop_propagation();
  });
  tree.on_key_up([&](const KeyUpEvent& e, KeyEventContext&) {
    w.log.push_back("page up " + e.keystroke.text());
  });
  tree.pop_node();
  tree.pop_node();
  // Replaces the fixture's tree; `w.page` now names the node built here.
  w.focus.set_tree(std::move(tree));
  w.focus.focus(w.page, *w.app);

  EXPECT_EQ(w.press("space", " "), KeyOutcome::Handled);
  // Stopping the key down does not suppress the key up. The page hears it without stopping it, and
  // the result is false.
  EXPECT_FALSE(w.focus.dispatch_key_up(KeyUpEvent{*Keystroke::parse("space")}, *w.app));
  EXPECT_EQ(w.press("escape"), KeyOutcome::Handled);
  EXPECT_EQ(w.log,
            (std::vector<std::string>{"page captures space", "page down space", "page up space",
                                      "page captures escape", "page down escape",
                                      "root down escape", "page hears quenna::Escape"}));
}

TEST(Focus, IsFocusedAndContainsFocused) {
  FourPartWindow w;
  // The find bar has a handle of its own around its field's.
  FocusHandle bar = FocusHandle::create();
  DispatchTree tree;
  tree.push_node();
  tree.push_node();
  tree.set_focus(bar);
  tree.push_node();
  tree.set_focus(w.field);
  tree.pop_node();
  tree.pop_node();
  tree.push_node();
  tree.set_focus(w.page);
  tree.pop_node();
  tree.pop_node();
  w.focus.set_tree(std::move(tree));

  EXPECT_FALSE(w.focus.contains_focused(bar));
  w.focus.focus(w.field, *w.app);
  EXPECT_TRUE(w.focus.is_focused(w.field));
  EXPECT_FALSE(w.focus.is_focused(bar));
  // `contains_focused` asks whether the focus is at the handle's node or below it: the bar
  // encloses the field, the page is a sibling branch.
  EXPECT_TRUE(w.focus.contains_focused(bar));
  EXPECT_TRUE(w.focus.contains_focused(w.field));
  EXPECT_FALSE(w.focus.contains_focused(w.page));
  // `within_focused` looks the other way: whether the handle's node is the focused one or lies
  // below it. The bar is above the field, so it is not; once the bar itself is focused, the field
  // is.
  EXPECT_TRUE(w.focus.within_focused(w.field));
  EXPECT_FALSE(w.focus.within_focused(bar));
  w.focus.focus(bar, *w.app);
  EXPECT_TRUE(w.focus.within_focused(w.field));
}

TEST(Focus, FocusLostIsHeardByEveryElementTheKeyboardLeft) {
  FourPartWindow w;
  int changes = 0;
  w.focus.set_on_change([&](App&) { ++changes; });
  w.focus.focus(w.field, *w.app);
  w.focus.focus(w.field, *w.app);  // no change
  EXPECT_TRUE(w.log.empty());
  // The field and the bar around it are both on the old path and not on the new one, so both hear
  // the loss, innermost first.
  w.focus.focus(w.page, *w.app);
  EXPECT_EQ(w.log, (std::vector<std::string>{"field lost focus", "find bar lost focus"}));
  // One change from nothing to the field and one from the field to the page; focusing the field
  // again does not count.
  EXPECT_EQ(changes, 2);
}

TEST(Focus, TabMovesThroughTheStopsInOrderAndWraps) {
  FourPartWindow w;
  // Outline has the lowest tab index; the page and the field follow in tree order.
  std::vector<FocusId> forward;
  // Four steps over three stops, so the last one shows the wrap back to the outline.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(w.focus.focus_next(*w.app));
    forward.push_back(*w.focus.focused());
  }
  EXPECT_EQ(forward,
            (std::vector<FocusId>{w.outline.id(), w.page.id(), w.field.id(), w.outline.id()}));
  // The outline is the first stop, so going back from it wraps to the last, the field.
  ASSERT_TRUE(w.focus.focus_previous(*w.app));
  EXPECT_EQ(w.focus.focused(), w.field.id());
  // An empty tree has no stops, so there is nowhere to go.
  w.focus.set_tree(DispatchTree());
  EXPECT_FALSE(w.focus.focus_next(*w.app));
}

// Tab inside a bar walks the bar's stops only, by tab index then as drawn, and wraps within it;
// outside any element of that key context it does nothing.
TEST(Focus, TabWithinAKeyContextStaysInsideIt) {
  std::shared_ptr<App> app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
  FocusHandle page = FocusHandle::create();
  FocusHandle first = FocusHandle::create();
  FocusHandle field = FocusHandle::create();
  FocusHandle last = FocusHandle::create();
  FocusHandle after = FocusHandle::create();
  // Pointers, so that the loop sets the handles themselves and not copies held by the initializer
  // list.
  for (FocusHandle* h : {&page, &first, &field, &last, &after}) h->tab_stop(true);
  // A negative index is still a stop; it only sorts the field ahead of its siblings, giving field,
  // first, last.
  field.tab_index(-1);
  WindowFocus focus;
  DispatchTree tree;
  tree.push_node();  // root
  // Adds a leaf under whichever node is open, so the same call makes children of the root or of
  // the bar.
  const auto stop = [&](const FocusHandle& h) {
    tree.push_node();
    tree.set_focus(h);
    tree.pop_node();
  };
  stop(page);
  tree.push_node();  // the bar
  tree.set_key_context(KeyContext("Bar"));
  stop(first);
  stop(field);
  stop(last);
  tree.pop_node();
  stop(after);
  tree.pop_node();
  focus.set_tree(std::move(tree));

  focus.focus(page, *app);
  EXPECT_FALSE(focus.focus_next_in("Bar", *app));
  EXPECT_EQ(focus.focused(), page.id());

  focus.focus(field, *app);
  std::vector<FocusId> walked;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(focus.focus_next_in("Bar", *app));
    walked.push_back(*focus.focused());
  }
  // Starting on the field, two steps reach the end of the bar and the third wraps to the field;
  // `page` and `after` are stops too but are never visited.
  EXPECT_EQ(walked, (std::vector<FocusId>{first.id(), last.id(), field.id()}));
  ASSERT_TRUE(focus.focus_previous_in("Bar", *app));
  EXPECT_EQ(focus.focused(), last.id());
}

// The action starts at the node holding the given handle, with no binding lookup, and stops at the
// page's listener before the root's.
TEST(Focus, ActionDispatchedToTheElementHoldingAHandle) {
  FourPartWindow w;
  w.focus.focus(w.outline, *w.app);
  // A context bar button sends Undo to the page although the outline has the keyboard.
  EXPECT_TRUE(w.focus.dispatch_action_on(w.page, Undo(), *w.app));
  EXPECT_EQ(w.log, (std::vector<std::string>{"page hears quenna::Undo"}));
  // An element not drawn in the last frame: nothing happens.
  EXPECT_FALSE(w.focus.dispatch_action_on(w.elsewhere, Undo(), *w.app));
  EXPECT_EQ(w.log.size(), 1u);
}

TEST(Focus, HighestPrecedenceBindingWhereAHandleHoldsTheKeyboard) {
  FourPartWindow w;
  // Nothing is focused here: the contexts come from the path of the handle passed in. Escape is
  // bound in Quenna, so it is found for the page and not for the outline.
  const KeyBinding* on_page = w.focus.highest_precedence_binding(Escape(), w.page, *w.app);
  ASSERT_NE(on_page, nullptr);
  EXPECT_EQ(on_page->keystrokes_text(), "escape");
  EXPECT_EQ(w.focus.highest_precedence_binding(Escape(), w.outline, *w.app), nullptr);
  EXPECT_NE(w.focus.highest_precedence_binding(Save(), w.outline, *w.app), nullptr);
  // A handle outside the tree brings no contexts, but a binding without one is still found. The
  // `secondary-s` binding reads back as `cmd-s`.
  EXPECT_EQ(w.focus.highest_precedence_binding(Save(), w.elsewhere, *w.app)->keystrokes_text(),
            "cmd-s");
}

TEST(Focus, DeferredStepsRunAfterTheDispatch) {
  FourPartWindow w;
  w.app->on_action<Fork>([&](const Fork&, ActionContext& cx) {
    // Queued before "listener" is logged, yet run after it: deferred steps wait for the listener
    // to return but finish before `press` does.
    cx.app().defer([&](App&) { w.log.push_back("deferred"); });
    w.log.push_back("listener");
  });
  w.focus.focus(w.page, *w.app);
  w.press("secondary-shift-e");
  w.log.push_back("returned");
  EXPECT_EQ(w.log, (std::vector<std::string>{"listener", "deferred", "returned"}));
}

}  // namespace
}  // namespace ui
