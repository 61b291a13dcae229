/*
 * Pins the text tokens of Kind and the numbering of StepAction. A Kind holds either a plain
 * alternative such as Typing or an Action carrying a StepAction, and both sorts share one set of
 * tokens, which token() writes and of_token() reads back. The tests check that mapping in both
 * directions, the enum order, and equality.
 */
#include "core/kind.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quenna::kind {
namespace kind_test {

TEST(Kind, EveryTokenReadsBackAsItsKind) {
  struct Case {
    std::string_view token;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"typing", Kind::Typing{}},
      {"backspacing", Kind::Backspacing{}},
      {"deleting", Kind::Deleting{}},
      {"undone", Kind::Undone{}},
      {"redone", Kind::Redone{}},
      {"merged", Kind::Merged{}},
      {"load", Kind::Load{}},
      {"unnamed", Kind::Unnamed{}},
      {"paragraph", StepAction::Paragraph},
      {"line-break", StepAction::LineBreak},
      {"join", StepAction::Join},
      {"heading", StepAction::Heading},
      {"paste", StepAction::Paste},
      {"fork", StepAction::Fork},
      {"collapse", StepAction::Collapse},
      {"switch", StepAction::Switch},
      {"take-added", StepAction::TakeAdded},
      {"take-deleted", StepAction::TakeDeleted},
      {"take-labelled", StepAction::TakeLabelled},
      {"alt-named", StepAction::AltNamed},
      {"escape", StepAction::Escape},
      {"moved", StepAction::Moved},
      {"comment", StepAction::Comment},
      {"reply", StepAction::Reply},
      {"resolve", StepAction::Resolve},
      {"reopen", StepAction::Reopen},
      {"edit", StepAction::Edit},
  };
  // Eight plain kinds plus nineteen actions. A new row needs this number raised with it.
  ASSERT_EQ(cases.size(), 27u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(c.kind.token(), c.token);
    EXPECT_EQ(Kind::of_token(c.token), c.kind);
  }
}

// The enum's numeric values run from 0 in the order of this list, so inserting an action in the
// middle would shift those after it and fail here.
TEST(Kind, ActionsAreNumberedInTokenOrder) {
  const std::vector<std::string_view> tokens = {
      "paragraph", "line-break", "join",         "heading",       "paste",     "fork",   "collapse",
      "switch",    "take-added", "take-deleted", "take-labelled", "alt-named", "escape", "moved",
      "comment",   "reply",      "resolve",      "reopen",        "edit"};
  // Ties the list to the declared count, and stops the test before the cast below could go past
  // it.
  ASSERT_EQ(tokens.size(), kStepActionCount);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(token(static_cast<StepAction>(i)), tokens[i]);
  }
  EXPECT_EQ(Kind::of_token("line-break")->action(), StepAction::LineBreak);
  EXPECT_EQ(static_cast<int>(*Kind::of_token("line-break")->action()), 1);
  EXPECT_EQ(Kind(Kind::Typing{}).action(), std::nullopt);
}

TEST(Kind, OnlyWholeExactTokensAreKnown) {
  // Near misses: wrong case, stray spaces, a wrong or absent hyphen, a plural and a cut-off
  // "edit". The word "action" is refused too, since an action is known by its own token.
  for (std::string_view text : {"Typing", "TYPING", "typing ", " typing", "line_break", "linebreak",
                                "", "action", "paragraphs", "edi"}) {
    EXPECT_EQ(Kind::of_token(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(Kind, EqualityComparesTheActionToo) {
  // A bare StepAction converts to a Kind holding an Action, so both spellings are equal.
  EXPECT_EQ(Kind(StepAction::Paste), Kind(Kind::Action{StepAction::Paste}));
  EXPECT_NE(Kind(StepAction::Paste), Kind(StepAction::Join));
  EXPECT_NE(Kind(Kind::Typing{}), Kind(Kind::Deleting{}));
  // A default-constructed Kind is Unnamed.
  EXPECT_EQ(Kind(), Kind(Kind::Unnamed{}));
}

}  // namespace kind_test
}  // namespace quenna::kind
