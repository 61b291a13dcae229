/*
 * Checks the context menu from its list of entries to a right press in a window. Entries depend on
 * three facts: whether text is selected, whether the caret is in a choice point, and whether it
 * stands on a misspelled word. A stub spell checker supplies marks and guesses, and its generation
 * number tells the view when earlier marks are stale. The list becomes a popup whose actions reach
 * the view, where deeds record the result. Since marks are made while drawing, frames() has to run
 * after a generation change before spelling entries can appear.
 */
#include "canvas/document/context_menu.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/keys.hpp"
#include "canvas/spelling.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/menu.hpp"

namespace quenna_canvas::document::context_menu_test {
namespace {

using context_menu::MenuEntry;
using takes_fixture::TakesWindow;
using takes_fixture::two_choice_points;
using view_fixture::nid;

// Marks each of its words wherever they stand and offers the same guesses for every word.
class MenuChecker final : public spelling::SpellChecker {
 public:
  MenuChecker(std::vector<std::string> words, std::vector<std::string> offered)
      : words_(std::move(words)), offered_(std::move(offered)) {}
  std::vector<spelling::ByteRange> misspelled(std::string_view text) override {
    std::vector<spelling::ByteRange> out;
    for (const std::string& word : words_) {
      // The search resumes one byte after each hit, so repeated and even overlapping occurrences
      // are marked.
      for (std::size_t at = text.find(word); at != std::string_view::npos;
           at = text.find(word, at + 1)) {
        out.push_back({at, at + word.size()});
      }
    }
    return out;
  }
  std::vector<std::string> guesses(std::string_view word) override {
    // Recording the word lets tests check that guesses are requested for a misspelled word and not
    // otherwise.
    asked.emplace_back(word);
    return offered_;
  }
  // Learning and ignoring raise the generation without dropping the word, so the next check marks
  // it again.
  void learn(std::string_view) override { ++gen; }
  void ignore(std::string_view) override { ++gen; }
  std::uint64_t generation() const override { return gen; }

  std::vector<std::string> asked;
  std::uint64_t gen = 0;

 private:
  std::vector<std::string> words_;
  std::vector<std::string> offered_;
};

// Builds the action in place from the remaining arguments. Expected and actual entries hold
// separate action objects, so comparing them relies on equality by value.
template <class A, class... Args>
MenuEntry entry(std::string label, Args&&... args) {
  return MenuEntry::item(std::move(label), std::make_shared<const A>(std::forward<Args>(args)...));
}

// Models the part of the menu that does not depend on spelling. Select All appears only when there
// is neither a selection nor a choice point. With both, the order is Cut, Copy, Paste, then the
// take commands in two groups, then Add Comment, with separators between the groups.
std::vector<MenuEntry> after_spelling(bool selection, bool in_choice_point) {
  using namespace keys;
  std::vector<MenuEntry> out;
  if (selection) {
    out.push_back(entry<Cut>("Cut"));
    out.push_back(entry<Copy>("Copy"));
  }
  out.push_back(entry<Paste>("Paste"));
  out.push_back(MenuEntry::separator());
  if (!selection && !in_choice_point) {
    out.push_back(entry<SelectAll>("Select All"));
    return out;
  }
  out.push_back(entry<Fork>("Add Take"));
  if (in_choice_point) {
    out.push_back(entry<CycleNext>("Next Take"));
    out.push_back(entry<CyclePrevious>("Previous Take"));
    out.push_back(MenuEntry::separator());
    out.push_back(entry<Collapse>("Settle Take"));
    out.push_back(entry<DeleteAlternative>("Delete Take"));
  }
  if (selection) {
    out.push_back(MenuEntry::separator());
    out.push_back(entry<AddComment>("Add Comment"));
  }
  return out;
}

std::vector<std::string> labels_of(const std::vector<MenuEntry>& list) {
  std::vector<std::string> out;
  for (const MenuEntry& e : list) {
    out.push_back(e.kind == MenuEntry::Kind::Separator ? std::string("-") : e.label);
  }
  return out;
}

TEST(ContextMenuEntries, FourCasesEachWithAndWithoutAMisspelling) {
  const Misspelling word{"teh", 4, 7};
  // The three rows are no misspelling, one with guesses and one without. The first still offers a
  // guess, to show that it is not used; the second offers four, of which the menu takes three.
  // Each replacement carries the range [4, 7) of "teh" along with the new word.
  const struct {
    std::vector<std::string> guesses;
    std::optional<Misspelling> misspelled;
    std::vector<MenuEntry> spelling;
  } spellings[] = {
      {{"the"}, std::nullopt, {}},
      {{"the", "ten", "tea", "tee"},
       word,
       {entry<keys::ReplaceWord>("the", 4u, 7u, "the"),
        entry<keys::ReplaceWord>("ten", 4u, 7u, "ten"),
        entry<keys::ReplaceWord>("tea", 4u, 7u, "tea"),
        entry<keys::LearnSpelling>("Learn Spelling"),
        entry<keys::IgnoreSpelling>("Ignore Spelling"), MenuEntry::separator()}},
      {{},
       word,
       {MenuEntry::disabled("No Guesses Found"), entry<keys::LearnSpelling>("Learn Spelling"),
        entry<keys::IgnoreSpelling>("Ignore Spelling"), MenuEntry::separator()}},
  };
  for (const auto& s : spellings) {
    for (const bool selection : {false, true}) {
      for (const bool in_choice_point : {false, true}) {
        SCOPED_TRACE(::testing::Message() << s.guesses.size() << " guesses, selection " << selection
                                        << ", in a choice point " << in_choice_point);
        MenuChecker checker({}, s.guesses);
        std::vector<MenuEntry> expected = s.spelling;
        for (MenuEntry& e : after_spelling(selection, in_choice_point)) {
          expected.push_back(std::move(e));
        }
        const std::vector<MenuEntry> made =
            context_menu::entries(selection, in_choice_point, s.misspelled, checker);
        // Labels are compared first because their mismatch is easy to read; the full comparison
        // then covers kinds and actions as well.
        EXPECT_EQ(labels_of(made), labels_of(expected));
        EXPECT_EQ(made, expected);
        // Guesses are requested once per menu, and not at all without a misspelled word.
        EXPECT_EQ(checker.asked.size(), s.misspelled ? 1u : 0u);
      }
    }
  }
}

// Six entries become four: the leading separator goes and the two in the middle merge into one. A
// trailing separator is kept.
TEST(ContextMenuEntries, ThePopupNeverStartsWithOrRepeatsASeparator) {
  const std::vector<MenuEntry> list = {
      MenuEntry::separator(),
      entry<keys::Paste>("Paste"),
      MenuEntry::separator(),
      MenuEntry::separator(),
      MenuEntry::disabled("No Guesses Found"),
      MenuEntry::separator(),
  };
  TakesWindow w(two_choice_points());
  const ui::kit::PopupMenu menu = context_menu::popup(list, w.read().focus);
  using K = ui::kit::MenuItem::Kind;
  ASSERT_EQ(menu.items().size(), 4u);
  EXPECT_EQ(menu.items()[0].kind, K::Item);
  EXPECT_EQ(menu.items()[0].label, "Paste");
  EXPECT_TRUE(menu.items()[0].action->equals(keys::Paste{}));
  EXPECT_EQ(menu.items()[1].kind, K::Separator);
  EXPECT_EQ(menu.items()[2].kind, K::Disabled);
  EXPECT_EQ(menu.items()[2].label, "No Guesses Found");
  EXPECT_EQ(menu.items()[3].kind, K::Separator);
  EXPECT_TRUE(menu.context().has_value());
}

// "Hello red world¶¶And x end.": "world" is [10, 15), choice point 10 spans [6, 9).
class MenuWindow : public TakesWindow {
 public:
  // The base window has already drawn by the time the checker is installed, so the view needs a
  // notification and new frames before "world" is marked. Focus is set because dispatched actions
  // have to reach this view.
  MenuWindow() : TakesWindow(two_choice_points()) {
    checker =
        std::make_shared<MenuChecker>(std::vector<std::string>{"world"},
                                      std::vector<std::string>{"word", "would", "wold", "whorl"});
    checker->gen = 1;  // marks the page drew without a checker are stale
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      v.spell_checker = checker;
      cx.notify();
    });
    window->focus(read().focus);
    frames();
  }
  std::vector<std::string> labels() const { return labels_of(read().menu_entries()); }
  // Puts the caret at the anchor and then extends to head, so select(1, 3) selects [1, 3).
  void select(std::size_t anchor, std::size_t head) {
    caret_to(anchor);
    act([&](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
      v.place_reaching(head, true, true, false, w, cx);
    });
  }
  std::shared_ptr<MenuChecker> checker;
};

TEST(ContextMenuView, TheViewsFactsPickTheEntries) {
  MenuWindow w;
  using L = std::vector<std::string>;
  w.caret_to(2);
  EXPECT_EQ(w.labels(), (L{"Paste", "-", "Select All"}));
  w.caret_to(7);
  EXPECT_EQ(w.labels(), (L{"Paste", "-", "Add Take", "Next Take", "Previous Take", "-",
                           "Settle Take", "Delete Take"}));
  w.select(1, 3);
  EXPECT_EQ(w.labels(), (L{"Cut", "Copy", "Paste", "-", "Add Take", "-", "Add Comment"}));
  // A selection whose ends meet is none.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    // Set directly on the session to get a selection that exists but is empty; the menu must treat
    // it like a plain caret.
    v.session.selection = quenna::session::Selection{3, 3};
  });
  EXPECT_EQ(w.labels(), (L{"Paste", "-", "Select All"}));

  // On the misspelled word: three guesses first, then learning and ignoring.
  w.caret_to(12);
  EXPECT_EQ(w.labels(), (L{"word", "would", "wold", "Learn Spelling", "Ignore Spelling", "-",
                           "Paste", "-", "Select All"}));
  // The three earlier menus asked for no guesses, and neither did the empty selection, so this
  // single request belongs to the caret at 12.
  EXPECT_EQ(w.checker->asked, std::vector<std::string>{"world"});
  const std::vector<MenuEntry> entries = w.read().menu_entries();
  // The action names the bytes of "world", [10, 15), so it does not depend on where the caret is
  // when it runs.
  EXPECT_TRUE(entries[1].action->equals(keys::ReplaceWord(10, 15, "would")));
  // Spell checking off: no spelling entries.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.spell_check = false; });
  EXPECT_EQ(w.labels(), (L{"Paste", "-", "Select All"}));
  // Checked under an older generation: not known yet, so no spelling entries.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.spell_check = true; });
  // Three guesses, two spelling commands, a separator and the three plain entries make nine. This
  // confirms that the marks are current before the generation is raised without drawing.
  EXPECT_EQ(w.labels().size(), 9u);
  w.checker->gen += 1;
  EXPECT_EQ(w.labels(), (L{"Paste", "-", "Select All"}));
}

TEST(ContextMenuView, AGuessPickedAfterTheCaretMovedReplacesItsOwnWord) {
  MenuWindow w;
  w.caret_to(12);
  const ui::kit::PopupMenu menu = context_menu::popup(w.read().menu_entries(), w.read().focus);
  // The menu was built for the word at 12. Moving the caret before picking shows that the stored
  // range decides what is replaced: [10, 15) becomes "word" and "red" stays untouched.
  w.caret_to(2);
  w.take_deeds();
  menu.pick(0, *w.window, *w.app);
  EXPECT_EQ(w.read().rendered->text.substr(0, 14), "Hello red word");
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::SpellingCorrected});
}

TEST(ContextMenuView, LearningAndIgnoringReachTheView) {
  MenuWindow w;
  w.caret_to(12);
  w.take_deeds();
  const std::vector<MenuEntry> entries = w.read().menu_entries();
  // Three guesses come first, so learning is at index 3 and ignoring at index 4.
  ASSERT_EQ(entries[4].label, "Ignore Spelling");
  EXPECT_TRUE(w.window->dispatch_action(*entries[4].action));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::SpellingIgnored});
  // This checker keeps marking the word: checked again under the new generation, it is back.
  w.frames();
  ASSERT_EQ(w.read().menu_entries()[3].label, "Learn Spelling");
  EXPECT_TRUE(w.window->dispatch_action(*w.read().menu_entries()[3].action));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::SpellingLearned});
}

TEST(ContextMenuView, ARightPressShowsTheMenuForWhereItLeftTheCaret) {
  MenuWindow w;
  // Sends a full press and release at the given byte, draws, and reads the open menu back as one
  // label in which a dash stands for a separator.
  const auto right_press = [&](std::size_t byte) {
    const ui::Point at = w.page_point(byte);
    w.window->dispatch_event(ui::MouseDownEvent{ui::MouseButton::Right, at, ui::Modifiers{}, 1});
    w.window->dispatch_event(ui::MouseUpEvent{ui::MouseButton::Right, at, ui::Modifiers{}, 1});
    w.frames();
    const std::optional<ui::kit::Record> menu = ui::kit::find(*w.window, *w.app, "context-menu");
    return menu ? menu->label : std::string("no menu");
  };
  // Inside a selection the selection stays, and the menu acts on it.
  w.select(1, 4);
  EXPECT_EQ(right_press(2), "Cut · Copy · Paste · — · Add Take · — · Add Comment");
  EXPECT_EQ(w.selection(), (std::optional<std::pair<std::size_t, std::size_t>>{{1, 4}}));
  // Elsewhere the caret moves first: onto the misspelled word.
  w.window->dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse("escape"), false});
  w.frames();
  EXPECT_EQ(right_press(12),
            "word · would · wold · Learn Spelling · Ignore Spelling · — · Paste · — · Select All");
}

}  // namespace
}  // namespace quenna_canvas::document::context_menu_test
