/*
 * Checks the default key table, the action types behind it and what the keys do in a view. The
 * expected table is written out once and serves twice: it is compared with the bindings the
 * library makes, and its keys are pressed one after another in a Keyed window. The action registry
 * is process-wide and has to be filled before the tests run, which the constant below does during
 * static initialisation. Keys travel through the window's dispatch to the focused view, so losing
 * the focus must silence them. The remaining tests follow single commands to their text, caret,
 * events and deeds.
 */
#include "canvas/document/keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/headings.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/comment.hpp"
#include "core/node.hpp"
#include "nlohmann/json.hpp"
#include "ui/action.hpp"
#include "ui/keymap.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_canvas::document::keys_test {
namespace {

using quenna::node::Node;
using takes_fixture::TakesWindow;
using takes_fixture::two_choice_points;
using view_fixture::nid;
using view_fixture::para;

// Every canvas action type, registered as each test binary does.
const bool keys_registered = (keys::register_actions(), true);

// Bindings print their keystroke in a normal form, so an expected text has to go through the same
// parse and print: "secondary-shift-z" comes out as "cmd-shift-z". Text that does not parse fails
// the test and gives an empty string.
std::string canonical(std::string_view text) {
  const auto parsed = ui::Keystroke::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? parsed->text() : std::string();
}

std::vector<std::string> no_texts(std::string_view) { return {}; }
std::vector<std::string> with_fn_too(std::string_view text) {
  return {std::string(text), "fn-" + std::string(text)};
}

// One row of the expected table. The action is held by its base type, so rows with and without
// data fit one list and are compared through equals.
struct Bound {
  const char* text;
  std::shared_ptr<const ui::Action> action;
};

// The arguments go to the action's constructor; without them this builds a plain action such as
// MoveLeft, with a level it builds a SetHeading.
template <class A, class... Args>
std::shared_ptr<const ui::Action> act(Args... args) {
  return std::make_shared<const A>(args...);
}

// The 84 default keystrokes in the order they are bound.
std::vector<Bound> default_table() {
  using namespace keys;
  // The order counts, because the tests compare by position. Several actions have more than one
  // key, as MoveLeft has "left" and "ctrl-b", so an action does not identify its row. A new row
  // changes the totals 84 and 168, and one placed before "ctrl-cmd-5" also moves the index 67 used
  // below.
  return {
      {"left", act<MoveLeft>()},
      {"right", act<MoveRight>()},
      {"alt-left", act<MoveWordLeft>()},
      {"alt-right", act<MoveWordRight>()},
      {"up", act<MoveUp>()},
      {"down", act<MoveDown>()},
      {"home", act<MoveToLineStart>()},
      {"end", act<MoveToLineEnd>()},
      {"cmd-left", act<MoveToLineStart>()},
      {"cmd-right", act<MoveToLineEnd>()},
      {"cmd-up", act<MoveToDocumentStart>()},
      {"cmd-down", act<MoveToDocumentEnd>()},
      {"alt-up", act<MoveToParagraphStart>()},
      {"alt-down", act<MoveToParagraphEnd>()},
      {"pageup", act<PageUp>()},
      {"pagedown", act<PageDown>()},
      {"backspace", act<Backspace>()},
      {"delete", act<Delete>()},
      {"cmd-backspace", act<DeleteToLineStart>()},
      {"cmd-delete", act<DeleteToLineEnd>()},
      {"alt-backspace", act<BackspaceWord>()},
      {"alt-delete", act<DeleteWord>()},
      {"secondary-z", act<Undo>()},
      {"cmd-shift-z", act<Redo>()},
      {"enter", act<ParagraphBreak>()},
      {"shift-enter", act<LineBreak>()},
      {"shift-left", act<SelectLeft>()},
      {"shift-right", act<SelectRight>()},
      {"alt-shift-left", act<SelectWordLeft>()},
      {"alt-shift-right", act<SelectWordRight>()},
      {"shift-up", act<SelectUp>()},
      {"shift-down", act<SelectDown>()},
      {"shift-home", act<SelectToLineStart>()},
      {"shift-end", act<SelectToLineEnd>()},
      {"cmd-shift-left", act<SelectToLineStart>()},
      {"cmd-shift-right", act<SelectToLineEnd>()},
      {"cmd-shift-up", act<SelectToDocumentStart>()},
      {"cmd-shift-down", act<SelectToDocumentEnd>()},
      {"alt-shift-up", act<SelectToParagraphStart>()},
      {"alt-shift-down", act<SelectToParagraphEnd>()},
      {"shift-pageup", act<SelectPageUp>()},
      {"shift-pagedown", act<SelectPageDown>()},
      {"secondary-a", act<SelectAll>()},
      {"secondary-c", act<Copy>()},
      {"secondary-x", act<Cut>()},
      {"secondary-v", act<Paste>()},
      {"secondary-shift-e", act<Fork>()},
      {"secondary-shift-k", act<AddComment>()},
      {"cmd-alt-k", act<NextComment>()},
      {"cmd-alt-shift-k", act<PreviousComment>()},
      {"cmd-alt-right", act<CycleNext>()},
      {"cmd-alt-left", act<CyclePrevious>()},
      {"cmd-alt-down", act<NextFork>()},
      {"cmd-alt-up", act<PreviousFork>()},
      {"cmd-alt-shift-e", act<Collapse>()},
      {"cmd-alt-backspace", act<DeleteAlternative>()},
      {"ctrl-space", act<OpenAlternatives>()},
      {"alt-escape", act<OpenAlternatives>()},
      {"escape", act<Escape>()},
      {"secondary-\\", act<StackTakes>()},
      {"secondary-|", act<Compare>()},
      {"secondary-enter", act<SelectTake>()},
      {"ctrl-cmd-0", act<SetHeading>(std::uint8_t{0})},
      {"ctrl-cmd-1", act<SetHeading>(std::uint8_t{1})},
      {"ctrl-cmd-2", act<SetHeading>(std::uint8_t{2})},
      {"ctrl-cmd-3", act<SetHeading>(std::uint8_t{3})},
      {"ctrl-cmd-4", act<SetHeading>(std::uint8_t{4})},
      {"ctrl-cmd-5", act<SetHeading>(std::uint8_t{5})},
      {"ctrl-cmd-6", act<SetHeading>(std::uint8_t{6})},
      {"ctrl-cmd-[", act<RaiseHeading>()},
      {"ctrl-cmd-]", act<LowerHeading>()},
      {"ctrl-a", act<MoveToLineStart>()},
      {"ctrl-e", act<MoveToLineEnd>()},
      {"ctrl-f", act<MoveRight>()},
      {"ctrl-b", act<MoveLeft>()},
      {"ctrl-n", act<MoveDown>()},
      {"ctrl-p", act<MoveUp>()},
      {"ctrl-k", act<DeleteToLineEnd>()},
      {"ctrl-d", act<Delete>()},
      {"ctrl-h", act<Backspace>()},
      {"cmd-home", act<MoveToDocumentStart>()},
      {"cmd-end", act<MoveToDocumentEnd>()},
      {"cmd-shift-home", act<SelectToDocumentStart>()},
      {"cmd-shift-end", act<SelectToDocumentEnd>()},
  };
}

// Both sizes are asserted before the loop, since it indexes the two lists in step and would read
// past the shorter one.
TEST(KeysBindings, TheDefaultTableBindsEightyFourKeystrokesInOrderInQuenna) {
  const std::vector<ui::KeyBinding> made = keys::bindings(ui::keystroke_as_written);
  const std::vector<Bound> expected = default_table();
  ASSERT_EQ(expected.size(), 84u);
  ASSERT_EQ(made.size(), 84u);
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(made[i].keystrokes_text(), canonical(expected[i].text));
    ASSERT_TRUE(made[i].action != nullptr);
    EXPECT_TRUE(made[i].action->equals(*expected[i].action)) << made[i].action->name();
    // Has to stop the test here if it fails, as the next two lines read the context.
    ASSERT_TRUE(made[i].context.has_value());
    EXPECT_EQ(made[i].context->text(), "Quenna");
    EXPECT_TRUE(made[i].context->eval(ui::KeyContext("Quenna")));
  }
  // The heading keys carry their levels.
  const auto* five = dynamic_cast<const keys::SetHeading*>(made[67].action.get());
  // Index 67 is "ctrl-cmd-5": 62 keystrokes come before "ctrl-cmd-0", and five further on is level
  // 5.
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->level, 5);
}

// With two texts for a keystroke the 84 rows give 168 bindings, and the pair stays together: 0 and
// 1 are "left" and "fn-left", both bound to MoveLeft.
TEST(KeysBindings, TheHookDecidesWhatIsBound) {
  EXPECT_TRUE(keys::bindings(no_texts).empty());
  const std::vector<ui::KeyBinding> doubled = keys::bindings(with_fn_too);
  ASSERT_EQ(doubled.size(), 168u);
  EXPECT_EQ(doubled[0].keystrokes_text(), "left");
  EXPECT_EQ(doubled[1].keystrokes_text(), "fn-left");
  EXPECT_TRUE(doubled[1].action->equals(keys::MoveLeft{}));
}

// "secondary-z" and "cmd-z" parse to the same keystroke here, so the second bind adds nothing and
// Redo lands at index 1 through "secondary-shift-z". Running it with and without a context shows
// that the rule does not depend on one.
TEST(KeysBindings, TheFirstBindingOfAKeystrokeWinsWithOrWithoutAContext) {
  for (const std::optional<std::string>& context :
       {std::optional<std::string>("Quenna"), std::optional<std::string>()}) {
    keys::KeyTable table(ui::keystroke_as_written, context);
    table.bind("secondary-z", keys::Undo{});
    table.bind("cmd-z", keys::Redo{});  // the same keystroke: dropped without a word
    table.bind("secondary-shift-z", keys::Redo{});
    const std::vector<ui::KeyBinding>& made = table.bindings();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0].action->equals(keys::Undo{}));
    EXPECT_EQ(made[1].keystrokes_text(), "cmd-shift-z");
    // A table made without a context must give bindings without one, rather than bindings with an
    // empty context.
    EXPECT_EQ(made[0].context.has_value(), context.has_value());
  }
}

// EXPECT_DEATH runs the block in a child process and matches its stderr, so the message has to
// name the action being bound. In the second block the keystroke is good and the context is cut
// off after "&&", which leaves the context as the reason to stop.
TEST(KeysBindingsDeathTest, AnUnparsableKeystrokeOrContextStopsTheProgram) {
  EXPECT_DEATH(
      {
        keys::KeyTable table(ui::keystroke_as_written, std::string("Quenna"));
        table.bind("cmd-nope-z", keys::Undo{});
      },
      "quenna::Undo");
  EXPECT_DEATH(
      {
        keys::KeyTable table(ui::keystroke_as_written, std::string("Quenna &&"));
        table.bind("cmd-z", keys::Undo{});
      },
      "quenna::Undo");
}

// The ReplaceWord comparisons change one argument at a time, so an equals that forgot a field
// would fail on the matching line. SetHeading against ReplaceWord covers two types that both carry
// data.
TEST(KeysActions, UnitActionsEqualTheirTypeAndDataActionsCompareTheirData) {
  EXPECT_TRUE(keys::MoveLeft{}.equals(keys::MoveLeft{}));
  EXPECT_FALSE(keys::MoveLeft{}.equals(keys::MoveRight{}));
  EXPECT_TRUE(keys::SetHeading{3}.equals(keys::SetHeading{3}));
  EXPECT_FALSE(keys::SetHeading{3}.equals(keys::SetHeading{4}));
  const keys::ReplaceWord word(2, 5, "cat");
  EXPECT_TRUE(word.equals(keys::ReplaceWord(2, 5, "cat")));
  EXPECT_FALSE(word.equals(keys::ReplaceWord(1, 5, "cat")));
  EXPECT_FALSE(word.equals(keys::ReplaceWord(2, 4, "cat")));
  EXPECT_FALSE(word.equals(keys::ReplaceWord(2, 5, "cot")));
  EXPECT_FALSE(keys::SetHeading{2}.equals(word));
  // A clone is made through the base type; its name and data must still be those of ReplaceWord.
  const std::unique_ptr<ui::Action> copy = word.boxed_clone();
  EXPECT_TRUE(copy->equals(word));
  EXPECT_EQ(copy->name(), "quenna::ReplaceWord");
  EXPECT_EQ(keys::SetHeading{6}.boxed_clone()->name(), "quenna::SetHeading");
}

// Ties together the names, their number, and which actions can be built by name. SetHeading and
// ReplaceWord refuse, because they need data that the registry does not read from JSON.
TEST(KeysRegistry, SixtyThreeNamesBuiltFromAnyJsonButTwo) {
  ASSERT_TRUE(keys_registered);
  ui::ActionRegistry& registry = ui::ActionRegistry::process();
  // Compares sizes instead of expecting a fixed number, since the registry belongs to the whole
  // process and may hold names from elsewhere.
  const std::size_t before = registry.size();
  keys::register_actions();  // a second call adds nothing
  EXPECT_EQ(registry.size(), before);

  std::vector<std::string> ours;
  // The prefix picks out the canvas actions; the order in which names() gives them is kept.
  for (const std::string& name : registry.names()) {
    if (name.starts_with("quenna::")) ours.push_back(name);
  }
  std::vector<std::string> expected = {
      "AddComment",
      "Backspace",
      "BackspaceWord",
      "Collapse",
      "Compare",
      "Copy",
      "Cut",
      "CycleNext",
      "CyclePrevious",
      "Delete",
      "DeleteAlternative",
      "DeleteToLineEnd",
      "DeleteToLineStart",
      "DeleteWord",
      "Escape",
      "Fork",
      "IgnoreSpelling",
      "LearnSpelling",
      "LineBreak",
      "LowerHeading",
      "MoveDown",
      "MoveLeft",
      "MoveRight",
      "MoveToDocumentEnd",
      "MoveToDocumentStart",
      "MoveToLineEnd",
      "MoveToLineStart",
      "MoveToParagraphEnd",
      "MoveToParagraphStart",
      "MoveUp",
      "MoveWordLeft",
      "MoveWordRight",
      "NextComment",
      "NextFork",
      "OpenAlternatives",
      "PageDown",
      "PageUp",
      "ParagraphBreak",
      "Paste",
      "PreviousComment",
      "PreviousFork",
      "RaiseHeading",
      "Redo",
      "ReplaceWord",
      "SelectAll",
      "SelectDown",
      "SelectLeft",
      "SelectPageDown",
      "SelectPageUp",
      "SelectRight",
      "SelectTake",
      "SelectToDocumentEnd",
      "SelectToDocumentStart",
      "SelectToLineEnd",
      "SelectToLineStart",
      "SelectToParagraphEnd",
      "SelectToParagraphStart",
      "SelectUp",
      "SelectWordLeft",
      "SelectWordRight",
      "SetHeading",
      "StackTakes",
      "Undo",
  };
  for (std::string& name : expected) name = "quenna::" + name;
  // Only the expected list is sorted, so the comparison also requires the registry to hand out its
  // names in sorted order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ours, expected);
  ASSERT_EQ(ours.size(), 63u);

  for (const std::string& name : ours) {
    SCOPED_TRACE(name);
    const ui::ActionRegistration* found = registry.find(name);
    ASSERT_NE(found, nullptr);
    const bool refused = name == "quenna::SetHeading" || name == "quenna::ReplaceWord";
    // The two actions that refuse JSON are also the two that carry documentation, so one flag
    // settles both checks.
    EXPECT_EQ(found->documentation.has_value(), refused);
    // Tries null and an object with a level. The object would seem to fit SetHeading, which must
    // refuse it all the same, while the actions without data must ignore it.
    for (const nlohmann::json& data : {nlohmann::json(), nlohmann::json::object({{"level", 2}})}) {
      const ui::ActionBuildResult built = registry.build(name, data);
      if (refused) {
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().message(), name + " cannot be built from JSON");
      } else {
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ((*built)->name(), name);
      }
    }
  }
  EXPECT_TRUE((*registry.build("quenna::MoveLeft", nullptr))->equals(keys::MoveLeft{}));
  EXPECT_EQ(*registry.find("quenna::SetHeading")->documentation,
            "Make the paragraph at the caret a heading at `level`, or turn the heading\n"
            "it is back into a paragraph when `level` is zero.");
  EXPECT_EQ(*registry.find("quenna::ReplaceWord")->documentation,
            "Replace a char range of the column the keyboard is in with `with`.\n\n"
            "The context menu's guesses carry it: a guess names the word it is a guess\n"
            "for, because the menu is built where the caret was right-clicked and the\n"
            "caret may have moved by the time the item is picked.");
}

// "alpha" (2), a paragraph break, "beta gamma" (4), a paragraph break, "delta" (6).
quenna::document::Document three_paragraphs() {
  return quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "alpha"), para(3), Node::text(nid(4), "beta gamma"),
                         para(5), Node::text(nid(6), "delta")}),
      {},
      {}};
}

// A view window with the default bindings installed and the keyboard on the page.
class Keyed : public TakesWindow {
 public:
  // Binds the keys, gives the view the focus and draws before a test presses anything. The deeds
  // and events left by this are dropped last, so a test starts with empty records.
  explicit Keyed(const quenna::document::Document& document) : TakesWindow(document) {
    app->bind_keys(keys::bindings(ui::keystroke_as_written));
    window->focus(read().focus);
    frames();
    take_deeds();
    events.clear();
  }
  // Presses the keystroke `text` names; true when something took it.
  bool key(std::string_view text) {
    const auto stroke = ui::Keystroke::parse(text);
    EXPECT_TRUE(stroke.has_value()) << text;
    return window->dispatch_event(ui::KeyDownEvent{*stroke, false});
  }
  // Returns a copy of the string, so a test can keep the text from before a key and compare it
  // after the view has rendered again.
  std::string text() const {
    const SharedRendered t = read().rendered;
    return t->text;
  }
};

// For each row one window gets the keystroke and a fresh twin gets the bound action directly; if
// both end in the same state, the key led to its action. AddComment is the exception: the view
// leaves it alone and a handler on the app hears it.
TEST(KeysView, EveryBindingReachesTheViewOnlyWhileItHoldsTheKeyboard) {
  // Lives outside the loop because the handlers count into it by reference; the checks use the
  // difference around one press.
  int root_heard = 0;
  for (const Bound& bound : default_table()) {
    SCOPED_TRACE(bound.text);
    Keyed w(two_choice_points());
    w.app->on_action<keys::AddComment>(
        [&root_heard](const keys::AddComment&, ui::ActionContext&) { ++root_heard; });
    w.caret_to(7);
    w.events.clear();
    // Outside the view none of the table's keys applies.
    w.window->blur();
    EXPECT_FALSE(w.key(bound.text));
    EXPECT_TRUE(w.events.empty());
    EXPECT_EQ(w.caret(), 7u);
    w.window->focus(w.read().focus);
    w.frames(1);
    // Read after the press without focus, so the difference covers only the press the view could
    // hear.
    const int before = root_heard;
    EXPECT_TRUE(w.key(bound.text));
    // Adding a comment is the window's: it passes the view by.
    const bool comment = std::string_view(bound.text) == "secondary-shift-k";
    EXPECT_EQ(root_heard - before, comment ? 1 : 0);
    if (comment) {
      EXPECT_TRUE(w.events.empty());
      EXPECT_TRUE(w.take_deeds().empty());
      continue;
    }
    // The key did what its own action does when handed to the view directly, so it reached
    // the action it is bound to rather than some other listener.
    Keyed twin(two_choice_points());
    // The twin must start from the same caret with empty records, or the comparisons below would
    // show differences in the set-up instead of in the key.
    twin.caret_to(7);
    twin.events.clear();
    twin.take_deeds();
    EXPECT_TRUE(twin.window->dispatch_action(*bound.action));
    // These lines compare the two windows with each other and not with fixed values, so the loop
    // needs no expected result per key; the tests further down pin the results themselves.
    EXPECT_EQ(w.text(), twin.text());
    EXPECT_EQ(w.caret(), twin.caret());
    EXPECT_EQ(w.selection(), twin.selection());
    EXPECT_EQ(w.read().stack.has_value(), twin.read().stack.has_value());
    EXPECT_EQ(w.read().comparison.has_value(), twin.read().comparison.has_value());
    EXPECT_EQ(w.events.size(), twin.events.size());
    EXPECT_EQ(w.take_deeds(), twin.take_deeds());
  }
  // As the platform reports Ctrl+Shift+\ (the bar, without shift): the comparison opens.
  Keyed w(two_choice_points());
  // The two keys are pressed in one window, so the stack has to open while the comparison is still
  // there from the key before.
  w.caret_to(7);
  EXPECT_TRUE(w.key("cmd-|"));
  EXPECT_TRUE(w.read().comparison.has_value());
  EXPECT_TRUE(w.key("cmd-\\"));
  EXPECT_TRUE(w.read().stack.has_value());
}

// Starts from the registry instead of the key table, so it also reaches actions without a key,
// such as LearnSpelling. Of the 63 names the view takes 62, all but AddComment.
TEST(KeysView, TheViewHearsEveryCanvasActionButAddComment) {
  std::size_t heard = 0;
  for (const std::string& name : ui::ActionRegistry::process().names()) {
    if (!name.starts_with("quenna::")) continue;
    SCOPED_TRACE(name);
    std::unique_ptr<ui::Action> action;
    // The registry cannot build these two from JSON, so they are made by hand with small valid
    // data.
    if (name == "quenna::SetHeading") {
      action = std::make_unique<keys::SetHeading>(2);
    } else if (name == "quenna::ReplaceWord") {
      action = std::make_unique<keys::ReplaceWord>(0, 1, "J");
    } else {
      action = std::move(*ui::ActionRegistry::process().build(name, nullptr));
    }
    Keyed w(two_choice_points());
    w.caret_to(7);
    w.window->blur();
    // The same action is first sent without the focus and must be refused; this shows that the
    // view takes it, and not something that listens everywhere.
    EXPECT_FALSE(w.window->dispatch_action(*action));
    w.window->focus(w.read().focus);
    w.frames(1);
    const bool taken = w.window->dispatch_action(*action);
    EXPECT_EQ(taken, name != "quenna::AddComment");
    heard += taken ? 1 : 0;
  }
  EXPECT_EQ(heard, 62u);
}

// The steps run on one window, so each starts where the one before it ended and their order cannot
// be changed freely. After "shift-right" selects 2 to 3, for instance, "left" puts the caret at 2,
// the start of the selection, and not one further.
TEST(KeysView, MotionsReachTheirHandlers) {
  Keyed w(three_paragraphs());
  // Taken from the rendered text, so the expected places follow the document; end - 5 is the start
  // of "delta".
  const std::size_t end = w.read().rendered->characters();
  w.caret_to(2);
  const struct {
    const char* key;
    std::size_t caret;
    std::optional<std::pair<std::size_t, std::size_t>> selection;
  } steps[] = {
      {"right", 3, std::nullopt},       {"ctrl-b", 2, std::nullopt},
      {"shift-right", 3, {{2, 3}}},     {"left", 2, std::nullopt},
      {"cmd-down", end, std::nullopt},  {"cmd-shift-up", 0, {{end, 0}}},
      {"cmd-down", end, std::nullopt},  {"ctrl-a", end - 5, std::nullopt},
      {"cmd-up", 0, std::nullopt},      {"end", 5, std::nullopt},
      {"secondary-a", end, {{0, end}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    // Planted before every step, so the check below shows that this step dropped the remembered x,
    // not an earlier one.
    w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.goal_x = 3.0f; });
    EXPECT_TRUE(w.key(step.key));
    EXPECT_EQ(w.caret(), step.caret);
    const auto selection = w.selection();
    // The pair lists the fixed end first and the caret second: selecting from the document's end
    // up to its start gives {end, 0}.
    if (step.selection) {
      EXPECT_EQ(selection, step.selection);
    } else {
      // A plain motion may leave no selection or one with equal ends; both count as nothing
      // selected.
      EXPECT_TRUE(!selection || selection->first == selection->second);
    }
    const std::string_view key = step.key;
    // Jumps to an end of the document must forget the remembered x, or a later move up or down
    // would aim for the old column. The other steps are not checked for it.
    if (key.starts_with("cmd-up") || key.starts_with("cmd-down") || key == "cmd-shift-up") {
      EXPECT_FALSE(w.read().goal_x.has_value());
    }
  }
}

// With no characters there is no last one to step back from, so the end has to come out as 0.
TEST(KeysView, TheDocumentEndOfAnEmptyColumnIsZero) {
  Keyed w(quenna::document::Document{Node::seq(nid(1), {Node::text(nid(2), "")}), {}, {}});
  EXPECT_TRUE(w.key("cmd-down"));
  EXPECT_EQ(w.caret(), 0u);
}

TEST(KeysView, APageIsNothingBeforeLayoutAndOneRowInAShortWindow) {
  // While the frame holds no laid-out page: nothing moves.
  {
    Keyed w(three_paragraphs());
    w.caret_to(2);
    w.events.clear();
    // Swaps in a frame without blocks, which leaves the page keys nothing to measure. They must
    // still be taken, but the caret stays at 2 and no event is sent.
    w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.frame.set(frame::Frame{}); });
    EXPECT_TRUE(w.key("pagedown"));
    EXPECT_TRUE(w.key("shift-pageup"));
    EXPECT_EQ(w.caret(), 2u);
    EXPECT_TRUE(w.events.empty());
  }
  // Shorter than two lines: one row at a time.
  view_fixture::ViewWindow w(three_paragraphs(), 800, 40);
  w.app->bind_keys(keys::bindings(ui::keystroke_as_written));
  w.window->focus(w.read().focus);
  w.frames();
  // Puts the caret at the very start, so the row reached by one page down is the second row and
  // the way back ends at 0.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.session.goto_biased(0, quenna::cursor::Bias::After);
  });
  ASSERT_EQ(w.read().rows_per_page(), 1L);
  // This window is not a Keyed one, as it needs a size of its own, so the keystroke is dispatched
  // by hand.
  const auto press = [&](std::string_view text) {
    return w.window->dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse(text), false});
  };
  EXPECT_TRUE(press("pagedown"));
  w.frames();
  const std::size_t second_row = w.caret();
  EXPECT_GT(second_row, 0u);
  EXPECT_LE(second_row, 7u);  // the start of the second paragraph, no further
  EXPECT_TRUE(press("shift-pageup"));
  EXPECT_EQ(w.caret(), 0u);
  // The selection starts where "shift-pageup" was pressed and ends at the caret, so its first
  // number is the larger one.
  EXPECT_EQ(w.selection(), (std::optional<std::pair<std::size_t, std::size_t>>{{second_row, 0}}));
}

// A key with nothing to undo or redo is still taken, but it must not send Changed, since no step
// was made. The counts around the real undo and redo expect exactly one refresh each.
TEST(KeysView, UndoAndRedoRefreshOnlyWhenAStepWasTaken) {
  Keyed w(three_paragraphs());
  w.caret_to(5);
  w.events.clear();
  EXPECT_TRUE(w.key("secondary-z"));  // nothing to undo
  EXPECT_EQ(w.events, std::vector<ViewEvent>{});
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.replace_text_in_range(std::nullopt, "!", cx);
  });
  ASSERT_EQ(w.text().substr(0, 6), "alpha!");
  w.events.clear();
  EXPECT_TRUE(w.key("cmd-z"));
  // The sixth character tells the two states apart: "!" while the insertion stands, and the
  // newline of the paragraph break once it is undone.
  EXPECT_EQ(w.text().substr(0, 6), "alpha\n");
  EXPECT_EQ(std::count(w.events.begin(), w.events.end(), ViewEvent::Changed), 1);
  w.events.clear();
  EXPECT_TRUE(w.key("cmd-shift-z"));
  EXPECT_EQ(w.text().substr(0, 6), "alpha!");
  EXPECT_EQ(std::count(w.events.begin(), w.events.end(), ViewEvent::Changed), 1);
  w.events.clear();
  EXPECT_TRUE(w.key("cmd-shift-z"));  // nothing left to redo
  EXPECT_EQ(std::count(w.events.begin(), w.events.end(), ViewEvent::Changed), 0);
}

// Follows one window through a cut without a selection, a real cut and a paste. "kept" is put on
// the clipboard first, so a cut that wrote an empty selection would be noticed.
TEST(KeysView, CutDeletesOnlyWhatItCopied) {
  Keyed w(three_paragraphs());
  const std::string before = w.text();
  w.platform.write_to_clipboard(ui::ClipboardItem{{ui::ClipboardEntry{"kept", std::nullopt}}});
  w.caret_to(2);
  EXPECT_TRUE(w.key("secondary-x"));  // no selection: nothing copied, nothing deleted
  EXPECT_EQ(w.text(), before);
  EXPECT_EQ(w.platform.read_from_clipboard()->text(), "kept");
  // Two presses from 2 select characters 2 and 3, "ph"; cutting them leaves "ala", and pasting at
  // the same place restores the whole text.
  EXPECT_TRUE(w.key("shift-right"));
  EXPECT_TRUE(w.key("shift-right"));
  EXPECT_TRUE(w.key("secondary-x"));
  EXPECT_EQ(w.platform.read_from_clipboard()->text(), "ph");
  EXPECT_EQ(w.text().substr(0, 3), "ala");
  EXPECT_TRUE(w.key("secondary-v"));
  EXPECT_EQ(w.text(), before);
  EXPECT_TRUE(w.key("secondary-a"));
  EXPECT_TRUE(w.key("secondary-c"));
  // Copying with everything selected must leave the document as it was, unlike the cut before it.
  EXPECT_EQ(w.text(), before);
}

// A paragraph break inside a take is refused without a message, a text change or a deed, yet the
// key counts as taken. The same key in "Hello" then splits the text, which shows that the refusal
// came from the place and not from the key.
TEST(KeysView, BreaksReachTheSessionAndRefusalsInsideATakeAreSilent) {
  Keyed w(two_choice_points());
  w.caret_to(7);  // inside "red", not at its end
  const std::string before = w.text();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(w.key("enter"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(w.text(), before);
  EXPECT_TRUE(w.take_deeds().empty());

  w.caret_to(2);
  EXPECT_TRUE(w.key("enter"));
  EXPECT_EQ(w.text().substr(0, 3), "He\n");
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Typed});
  // The size after the paragraph break is kept, so the line break has to make the text longer
  // again to pass.
  const std::size_t split = w.text().size();
  EXPECT_GT(split, before.size());
  EXPECT_TRUE(w.key("shift-enter"));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Typed});
  EXPECT_GT(w.text().size(), split);
}

// The character range comes from the action, not from the caret: with the caret at 1, the range 0
// to 5 replaces the whole of "alpha".
TEST(KeysView, ReplaceWordRefreshesAndCountsEvenWhenTheReplacementFails) {
  Keyed w(three_paragraphs());
  w.caret_to(1);
  ASSERT_TRUE(w.window->dispatch_action(keys::ReplaceWord(0, 5, "omega")));
  EXPECT_EQ(w.text().substr(0, 6), "omega\n");
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::SpellingCorrected});
  EXPECT_EQ(std::count(w.events.begin(), w.events.end(), ViewEvent::Changed), 1);

  // A run the engine never had: the replacement fails and says so, yet the view refreshes and
  // the correction is counted.
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.session.document.root = Node::seq(nid(1), {Node::text(nid(99), "ab cd")});
    v.refresh(cx);
    v.session.set_cursor(nid(99), 1);
  });
  // The refresh in the set-up sends events of its own, so they are dropped before the single
  // Changed is counted.
  w.events.clear();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(w.window->dispatch_action(keys::ReplaceWord(0, 2, "xy")));
  // Only the start of the message is compared, as the rest depends on the error.
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("canvas: insert failed: "));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::SpellingCorrected});
  EXPECT_EQ(std::count(w.events.begin(), w.events.end(), ViewEvent::Changed), 1);
}

// A click may arrive for a row that the stack no longer has, so the same button is pressed twice
// at the same point: once with row 12 removed, and once with the stack put back.
TEST(KeysView, AStackRowsSelectButtonTakesItsTakeOnlyWhileTheStackHasTheRow) {
  Keyed w(two_choice_points());
  w.caret_to(7);
  ASSERT_TRUE(w.key("secondary-\\"));
  ASSERT_TRUE(w.read().stack.has_value());
  // The row is hovered and drawn first, so that its select button is there to be found; the
  // button's id is made from the take's id.
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.set_hovered_row(nid(12), cx); });
  w.frames();
  const std::string id = "stack-select-" + nid(12).to_string();
  ASSERT_TRUE(ui::kit::find(*w.window, *w.app, id).has_value());
  const ui::Bounds at = ui::kit::drawn_bounds(*w.window, *w.app, id);
  const ui::Point centre{at.x + at.width / 2, at.y + at.height / 2};

  // The stack lost the row since the button was drawn: the click does nothing.
  const std::optional<stack::Stack> full = w.read().stack;
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    std::erase_if(v.stack->rows, [](const stack::StackRow& r) { return r.take == nid(12); });
  });
  w.press(centre);
  w.release(centre);
  // No frame is drawn after the row is removed, so the click still meets the old button and the
  // check for the row has to happen when the button is pressed. The shown take stays 11.
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(11));

  w.update([&](DocumentView& v, ui::Context<DocumentView>&) { v.stack = full; });
  w.press(centre);
  w.release(centre);
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(12));
}

// Reads the level from the session at the caret, so the keys are judged by the document and not by
// the events they send.
std::optional<std::uint8_t> heading_at_caret(const Keyed& w) {
  return headings::heading_level(w.read().session.paragraph_opening());
}

// Covers the way from the keys to the heading commands: a set level counts each time, a raise or
// lower only when it moves. "ctrl-cmd-5" and two presses of "ctrl-cmd-]" therefore give level 6
// with two changes, because the last press finds the level at its limit.
TEST(KeysView, HeadingKeysSetRaiseAndLowerThroughTheView) {
  using Level = std::optional<std::uint8_t>;
  const struct {
    std::vector<const char*> keys;
    Level level;
    std::size_t changes;  // refreshes, each with its `Deed::HeadingSet`
  } cases[] = {
      {{"ctrl-cmd-0"}, std::nullopt, 1},  // a plain paragraph stays one, yet counts
      {{"ctrl-cmd-["}, std::nullopt, 0},
      {{"ctrl-cmd-]"}, std::nullopt, 0},
      {{"ctrl-cmd-1", "ctrl-cmd-["}, 1, 1},
      {{"ctrl-cmd-6", "ctrl-cmd-]"}, 6, 1},
      {{"ctrl-cmd-5", "ctrl-cmd-]", "ctrl-cmd-]"}, 6, 2},
      {{"ctrl-cmd-3", "ctrl-cmd-["}, 2, 2},
      {{"ctrl-cmd-4", "ctrl-cmd-0"}, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.back());
    Keyed w(three_paragraphs());
    // Position 9 lies inside "beta gamma", the second paragraph, which starts out without a
    // heading.
    w.caret_to(9);
    w.events.clear();
    for (const char* key : c.keys) EXPECT_TRUE(w.key(key));
    EXPECT_EQ(heading_at_caret(w), c.level);
    EXPECT_EQ(std::count(w.events.begin(), w.events.end(), ViewEvent::Changed),
              static_cast<long>(c.changes));
    EXPECT_EQ(w.take_deeds(), std::vector<Deed>(c.changes, Deed::HeadingSet));
  }
}

// The comments cover 1 to 3 and 8 to 12, with the caret between them at 5. Next goes to the start
// of the second, 8; previous, pressed from there, goes to the start of the first, 1.
TEST(KeysView, CommentKeysVisitTheCommentsInTurn) {
  Keyed w(three_paragraphs());
  for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{1, 3}, {8, 12}}) {
    w.act([&](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
      ASSERT_TRUE(v.add_comment(start, end, quenna::comment::Author{"Ann", {}}, "note", win, cx));
    });
  }
  w.caret_to(5);
  // Drops what adding the comments recorded, so just the two visits remain to be compared.
  w.take_deeds();
  EXPECT_TRUE(w.key("cmd-alt-k"));
  EXPECT_EQ(w.caret(), 8u);
  EXPECT_TRUE(w.key("cmd-alt-shift-k"));
  EXPECT_EQ(w.caret(), 1u);
  EXPECT_EQ(w.take_deeds(), (std::vector{Deed::CommentVisited, Deed::CommentVisited}));
}

// The two keys are bound to the same action, so both must open the popup for choice point 10 and
// count one TakesOpened.
TEST(KeysView, BothPopupKeysOpenTheAlternativesAndEscapeClosesThem) {
  for (const char* key : {"ctrl-space", "alt-escape"}) {
    SCOPED_TRACE(key);
    Keyed w(two_choice_points());
    w.caret_to(7);
    EXPECT_TRUE(w.key(key));
    ASSERT_TRUE(w.read().chooser.has_value());
    EXPECT_EQ(w.read().chooser->alt, nid(10));
    EXPECT_EQ(w.take_deeds(), std::vector{Deed::TakesOpened});
    // Lets the popup be drawn before "escape" is pressed, so the key has to work with the popup on
    // screen.
    w.frames();
    EXPECT_TRUE(w.key("escape"));
    EXPECT_FALSE(w.read().chooser.has_value());
  }
}

// The keyboard counterpart of the escape steps without a popup. The first press drops the
// selection 7 to 8 but leaves the caret inside the choice point, and the second takes it out;
// neither counts as a deed.
TEST(KeysView, EscapeDropsTheSelectionThenLeavesTheChoicePoint) {
  Keyed w(two_choice_points());
  w.caret_to(7);
  EXPECT_TRUE(w.key("shift-right"));
  ASSERT_EQ(w.selection(), (std::optional<std::pair<std::size_t, std::size_t>>{{7, 8}}));
  EXPECT_TRUE(w.key("escape"));
  EXPECT_TRUE(!w.selection() || w.selection()->first == w.selection()->second);
  EXPECT_FALSE(w.read().alts_of_cursor().empty());
  EXPECT_TRUE(w.key("escape"));
  EXPECT_TRUE(w.read().alts_of_cursor().empty());
  EXPECT_TRUE(w.take_deeds().empty());
}

}  // namespace
}  // namespace quenna_canvas::document::keys_test
