/*
 * Checks how keystrokes, actions and contexts find each other. The lookup tests build the same set
 * of bindings through test_keymap() and query it with a stack of contexts that runs from the
 * outermost to the innermost. The remaining tests do without that set: they parse sequences and
 * context predicates, collect bindings in a KeyTable that drops repeated keystrokes, and copy a
 * single binding. Since `secondary` and `cmd` come out as the same modifier, bindings that are
 * spelled differently can still compete for one keystroke.
 */
#include "ui/keymap.hpp"

#include <gtest/gtest.h>

#include "ui/tests/test_actions.hpp"

namespace ui {
namespace {

using test_actions::Escape;
using test_actions::FocusQuenna;
using test_actions::Undo;
UI_UNIT_ACTION(StopNaming, "quenna_app::StopNaming");
UI_UNIT_ACTION(Find, "quenna_app::Find");
UI_UNIT_ACTION(InputFind, "kit::InputFind");
UI_UNIT_ACTION(MoveUp, "quenna::MoveUp");
UI_UNIT_ACTION(SelectUp, "quenna_app::SelectUp");
UI_UNIT_ACTION(FocusOutline, "quenna_app::FocusOutline");
UI_UNIT_ACTION(Later, "test::Later");
UI_UNIT_ACTION(Redo, "quenna::Redo");

// One context per text; a text with spaces declares several identifiers.
std::vector<KeyContext> stack_of(std::initializer_list<std::string_view> texts) {
  std::vector<KeyContext> stack;
  for (std::string_view text : texts) {
    KeyContext context;
    // "Reading Quenna" gives "Reading", then "Quenna": with no space left, find returns npos,
    // substr takes the whole rest, and the emptied text ends the loop. An empty text leaves a
    // context with no identifiers.
    while (!text.empty()) {
      std::size_t space = text.find(' ');
      context.identifiers.emplace_back(text.substr(0, space));
      text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    stack.push_back(std::move(context));
  }
  return stack;
}

// Order matters where ranks tie: FocusOutline and Later share secondary-1 without a context, so
// their places in this list decide the winner. secondary-f and cmd-f are one keystroke as well,
// but there the Input context decides.
Keymap test_keymap() {
  Keymap keymap;
  keymap.add_bindings({
      KeyBinding::make("escape", Escape(), "Quenna"),
      KeyBinding::make("escape", FocusQuenna(), "Outline"),
      KeyBinding::make("escape", StopNaming(), "History"),
      KeyBinding::make("secondary-f", Find()),
      KeyBinding::make("cmd-f", InputFind(), "Input"),
      KeyBinding::make("up", MoveUp(), "Quenna"),
      KeyBinding::make("up", SelectUp(), "Outline"),
      KeyBinding::make("secondary-1", FocusOutline()),
      KeyBinding::make("secondary-1", Later()),
      KeyBinding::make("cmd-shift-z", Redo(), "Quenna && !Reading"),
      KeyBinding::make("secondary-z", Undo(), "Quenna"),
  });
  return keymap;
}

TEST(Keymap, InputMatchesTheHighestPrecedenceBinding) {
  Keymap keymap = test_keymap();
  struct Case {
    const char* keystroke;
    std::vector<KeyContext> stack;
    const char* first;  // nullptr: nothing applies
  };
  // The last context in a stack is the innermost, which is why "up" gives SelectUp for Quenna then
  // Outline, and MoveUp for the reverse. Modifiers must match exactly: shift-z finds neither cmd-z
  // nor cmd-shift-z. "Reading Quenna" is one context with two identifiers, so !Reading fails in
  // it.
  const Case cases[] = {
      {"escape", stack_of({"Workspace", "Quenna"}), "quenna::Escape"},
      {"escape", stack_of({"Workspace", "Outline"}), "quenna_app::FocusQuenna"},
      {"escape", stack_of({"Workspace", "History"}), "quenna_app::StopNaming"},
      {"escape", stack_of({"Workspace"}), nullptr},
      // A context binding deeper in the stack outranks one without a context.
      {"cmd-f", stack_of({"Workspace", "FindBar", "Input"}), "kit::InputFind"},
      {"secondary-f", stack_of({"Workspace", "Quenna"}), "quenna_app::Find"},
      {"up", stack_of({"Workspace", "Outline"}), "quenna_app::SelectUp"},
      {"up", stack_of({"Quenna", "Outline"}), "quenna_app::SelectUp"},
      {"up", stack_of({"Outline", "Quenna"}), "quenna::MoveUp"},
      // Equal ranks: the binding added later wins.
      {"cmd-1", stack_of({"Quenna"}), "test::Later"},
      {"cmd-shift-z", stack_of({"Quenna"}), "quenna::Redo"},
      {"cmd-shift-z", stack_of({"Reading Quenna"}), nullptr},
      {"shift-z", stack_of({"Quenna"}), nullptr},
  };
  for (const auto& c : cases) {
    auto found = keymap.bindings_for_input(*Keystroke::parse(c.keystroke), c.stack);
    if (c.first == nullptr) {
      EXPECT_TRUE(found.empty()) << c.keystroke;
    } else {
      // ASSERT leaves the test here, because front() on an empty list is undefined.
      ASSERT_FALSE(found.empty()) << c.keystroke;
      EXPECT_EQ(found.front()->action->name(), c.first) << c.keystroke;
    }
  }
}

TEST(Keymap, HighestPrecedenceBindingOfAnAction) {
  Keymap keymap = test_keymap();
  auto in_page = stack_of({"Workspace", "Quenna"});
  const KeyBinding* undo = keymap.highest_precedence_binding(Undo(), in_page);
  ASSERT_NE(undo, nullptr);
  // Bound as secondary-z, but reported in canonical spelling.
  EXPECT_EQ(undo->keystrokes_text(), "cmd-z");
  // Outside its context an action has no binding.
  EXPECT_EQ(keymap.highest_precedence_binding(Undo(), stack_of({"Outline"})), nullptr);
  // A keystroke claimed by a binding of higher precedence is no binding of this action.
  EXPECT_EQ(keymap.highest_precedence_binding(Find(), stack_of({"FindBar", "Input"})), nullptr);
  EXPECT_NE(keymap.highest_precedence_binding(Find(), in_page), nullptr);
  // The one key of FocusOutline, secondary-1, goes to Later, which was added after it at equal
  // rank.
  EXPECT_EQ(keymap.highest_precedence_binding(FocusOutline(), in_page), nullptr);
}

TEST(Keymap, SequencesAndContextsParseOrRefuse) {
  auto sequence = KeyBinding::parse("cmd-k cmd-c", Find(), std::nullopt);
  ASSERT_TRUE(sequence.has_value());
  EXPECT_EQ(sequence->keystrokes_text(), "cmd-k cmd-c");
  EXPECT_EQ(KeyBinding::parse("cmd-nope", Find(), std::nullopt).error(),
            KeyBindingError::BadKeystroke);
  EXPECT_EQ(KeyBinding::parse("", Find(), std::nullopt).error(), KeyBindingError::NoKeystrokes);
  // An empty predicate is an error, unlike std::nullopt, which stands for no context at all. The
  // others lack an operand, a closing parenthesis or an operator, or have one parenthesis too
  // many.
  for (const char* bad : {"", "A &&", "!(A", "A B", "&& A", "(A))"}) {
    EXPECT_EQ(KeyBinding::parse("a", Find(), bad).error(), KeyBindingError::BadContext) << bad;
  }
  struct Case {
    const char* predicate;
    std::vector<std::string> identifiers;
    bool matches;
  };
  // The last case fixes precedence: && binds tighter than ||, so A alone satisfies A || (B && C).
  // Read from left to right as (A || B) && C it would fail.
  const Case cases[] = {
      {"A", {"A"}, true},
      {"A", {"B"}, false},
      {"!A", {"B"}, true},
      {"A && !B", {"A", "B"}, false},
      {"A && !B", {"A"}, true},
      {"(A || B) && C", {"B", "C"}, true},
      {"(A || B) && C", {"B"}, false},
      {"A || B && C", {"A"}, true},
  };
  for (const auto& c : cases) {
    KeyContext context;
    context.identifiers = c.identifiers;
    EXPECT_EQ(KeyContextPredicate::parse(c.predicate)->eval(context), c.matches) << c.predicate;
  }
}

// Where parse returns an error, make ends the process. EXPECT_DEATH runs the statement in a child
// process, so the test program itself carries on.
TEST(KeymapDeathTest, UnparsableBindingInCodeStops) {
  EXPECT_DEATH(KeyBinding::make("cmd-nope", Find()), "does not parse");
}

// A hook for KeyTable that turns one written keystroke into none, two or the same one.
std::vector<std::string> doubled(std::string_view text) {
  if (text == "skip") return {};
  if (text == "two") return {"alt-t", "ctrl-t"};
  return {std::string(text)};
}

TEST(KeyTable, FirstBindingOfACanonicalKeystrokeWins) {
  KeyTable table(keystroke_as_written, "Quenna");
  table.bind("secondary-z", Undo());
  table.bind("cmd-z", Redo());  // the same keystroke as secondary-z: dropped
  table.bind("shift-cmd-z", Redo());
  table.bind("cmd-shift-z", Undo());        // dropped
  table.bind("secondary-z cmd-c", Find());  // a sequence is its own keystroke text
  // Five calls leave three entries: cmd-z and the second cmd-shift-z repeat keystrokes already
  // held, even though their actions differ from the first ones.
  ASSERT_EQ(table.bindings().size(), 3u);
  EXPECT_TRUE(table.bindings()[0].action->equals(Undo()));
  EXPECT_TRUE(table.bindings()[1].action->equals(Redo()));
  EXPECT_EQ(table.bindings()[1].keystrokes_text(), "cmd-shift-z");
  EXPECT_EQ(table.bindings()[0].context->text(), "Quenna");
}

TEST(KeyTable, HookDecidesWhatIsBound) {
  KeyTable table(doubled);
  table.bind("skip", Undo());
  table.bind("two", Redo());
  table.bind("alt-t", Undo());  // already bound through the hook
  auto bindings = table.take();
  // "skip" binds nothing and "two" binds alt-t and ctrl-t to Redo, so the direct alt-t comes too
  // late.
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].keystrokes_text(), "alt-t");
  EXPECT_EQ(bindings[1].keystrokes_text(), "ctrl-t");
  EXPECT_FALSE(bindings[0].context.has_value());
}

TEST(KeyBinding, CopiesCloneTheAction) {
  KeyBinding binding = KeyBinding::make("up", MoveUp(), "Quenna");
  KeyBinding copy = binding;
  // Two separate action objects that compare equal: a copy shares nothing with its source here.
  EXPECT_NE(copy.action.get(), binding.action.get());
  EXPECT_TRUE(copy.action->equals(*binding.action));
  EXPECT_EQ(copy.context->text(), "Quenna");
}

}  // namespace
}  // namespace ui
