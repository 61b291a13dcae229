/*
 * Drives the outline pane in a test window to check how choice points and takes are named, and how
 * the drive helpers name, fold and use rows. A test opens a naming on a target, edits the input or
 * presses keys, and then reads the result back from the page's document, so the checks cover what
 * was stored and not just what the pane shows. Open namings, open rows and notices live in the
 * shared window object, so steps within one test build on each other. The drive tests run the
 * helpers inside the same kind of update and also compare the lines they print.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/outline.hpp"
#include "app/outline/drive.hpp"
#include "app/outline/naming.hpp"
#include "app/tests/outline_fixture.hpp"

namespace quenna_app::outline_fixture {
namespace {

using outline::naming::Target;

// GoogleTest builds a new fixture object for each test, so names stored and notices raised in one
// test cannot reach the next.
class OutlineNamingTest : public ::testing::Test {
 protected:
  OutlineWindow w{book()};

  void begin(Target target) {
    w.act([&](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
      o.begin_naming(target, win, cx);
    });
  }
  // Dereferences the naming, so one must be open; tests assert that before they read the field.
  const ui::kit::InputState& field() const { return w.pane().naming->input.read(*w.app); }
  // Sets the input's whole text at once instead of going through key events, so the name the field
  // opened with is replaced and not extended.
  void type(std::string text) {
    w.pane().naming->input.update(*w.app,
                                  [&](ui::kit::InputState& s, ui::Context<ui::kit::InputState>&) {
                                    s.set_text(std::move(text));
                                  });
  }
  // Searches depth first and goes into the takes as well, which is how a choice point nested in
  // another one's take is found. The pointer refers into the document, so use it before the next
  // edit.
  static const quenna::node::Alt* find_alt(const Node& node, const quenna::Ulid& id) {
    if (const auto* alt = node.get_if<quenna::node::Alt>(); alt && alt->id == id) return alt;
    for (const Node& child : node.children()) {
      if (const auto* found = find_alt(child, id)) return found;
    }
    return nullptr;
  }
  // The take's label, the choice point's name, as the page's document holds them.
  std::optional<std::string> label(std::uint64_t choice, std::size_t index) const {
    const auto* alt = find_alt(w.read().session.document.root, nid(choice));
    // An unknown choice point, an index past the labels and an unlabelled take all come back as
    // nullopt, so a mistyped id would look like a missing label.
    if (!alt || index >= alt->labels.size()) return std::nullopt;
    return alt->labels[index];
  }
  std::optional<std::string> name_of(std::uint64_t choice) const {
    const auto* alt = find_alt(w.read().session.document.root, nid(choice));
    return alt ? alt->name : std::nullopt;
  }
};

TEST_F(OutlineNamingTest, TheFieldOpensHoldingTheNameAndTheRowRevealed) {
  struct Case {
    Target target;
    std::string text;
    std::string placeholder;
    std::string key;
  };
  // A target without a second id names the choice point itself; with one it names that take.
  const std::vector<Case> cases = {
      {{nid(110), nid(113)}, "storm", "name take", take(113)},  // labelled
      {{nid(110), nid(111)}, "", "name take", take(111)},       // unlabelled
      {{nid(110), std::nullopt}, "Weather", "name takes", variant(110)},
      {{nid(120), std::nullopt}, "", "name takes", variant(120)},  // inside a closed take
  };
  for (const Case& c : cases) {
    begin(c.target);
    // Stops the test here, since the checks below dereference the naming.
    ASSERT_TRUE(w.pane().naming);
    EXPECT_EQ(w.pane().naming->key, c.key);
    EXPECT_EQ(field().text(), c.text) << c.key;
    EXPECT_EQ(field().placeholder(), c.placeholder) << c.key;
    EXPECT_TRUE(w.window->is_focused(field().focus_handle())) << c.key;
    EXPECT_TRUE(w.pane().is_shown(*w.pane().row(c.key))) << c.key;
    // Typed but never stored: the next naming drops it.
    type("dropped");
  }
  // The last naming is still open at this point with "dropped" in its field, so these checks also
  // show that typing alone stores nothing.
  EXPECT_EQ(label(110, 1), "storm");
  EXPECT_EQ(label(110, 0), std::nullopt);
  EXPECT_EQ(name_of(110), "Weather");
  EXPECT_EQ(name_of(120), std::nullopt);
}

TEST_F(OutlineNamingTest, TypingReplacesTheNameTheFieldOpensWith) {
  for (const Target& target : {Target{nid(110), nid(113)}, Target{nid(110), std::nullopt}}) {
    begin(target);
    ASSERT_TRUE(w.pane().naming);
    // The whole name is selected on opening, so the first key replaces it and the second adds to
    // that: "storm" becomes "g", then "gu".
    EXPECT_EQ(field().selected_text(), field().text());
    w.press("g", "g");
    w.press("u", "u");
    EXPECT_EQ(field().text(), "gu");
    w.press("enter");
  }
  EXPECT_EQ(label(110, 1), "gu");
  EXPECT_EQ(name_of(110), "gu");
}

TEST_F(OutlineNamingTest, EnterStoresTheTrimmedTextAndBlankRemovesIt) {
  struct Case {
    Target target;
    std::string typed;
    const char* keys;
    std::optional<std::string> stored;
  };
  // Trimming covers the no-break space and the tab around "calm", while the space inside "The sky"
  // stays. Text that is blank once trimmed takes the label away instead of storing an empty one.
  const std::vector<Case> cases = {
      {{nid(110), nid(111)}, "  \u00a0calm\t ", "enter", "calm"},
      {{nid(110), nid(113)}, "   ", "cmd-enter", std::nullopt},
      {{nid(110), std::nullopt}, " The sky ", "enter", "The sky"},
  };
  for (const Case& c : cases) {
    begin(c.target);
    type(c.typed);
    w.press(c.keys);
    EXPECT_FALSE(w.pane().naming) << c.typed;
    // Labels are held by position, so the take's id is turned into its index: nid(111) is 0 and
    // nid(113) is 1.
    const std::optional<std::string> now =
        c.target.take ? label(110, *c.target.take == nid(111) ? 0 : 1) : name_of(110);
    EXPECT_EQ(now, c.stored) << c.typed;
  }
  // The pane's rows must have followed the stores: the take that gained a label counts as named,
  // the one that lost it does not.
  EXPECT_TRUE(w.pane().row(take(111))->named);
  EXPECT_EQ(w.pane().row(take(111))->name, "calm");
  EXPECT_FALSE(w.pane().row(take(113))->named);
}

TEST_F(OutlineNamingTest, LeavingTheFieldStoresAndEscapeStoresNothing) {
  begin({nid(110), nid(113)});
  type("gale ");
  w.window->focus(w.read().focus);
  // Frames and parked tasks are run before checking, so that whatever the focus change set off has
  // finished.
  w.frames();
  w.app->run_until_parked();
  EXPECT_FALSE(w.pane().naming);
  EXPECT_EQ(label(110, 1), "gale");

  begin({nid(110), nid(113)});
  type("squall");
  w.press("escape");
  EXPECT_FALSE(w.pane().naming);
  // The focus loss that follows Escape commits nothing.
  w.window->focus(w.read().focus);
  w.frames();
  w.app->run_until_parked();
  // Still the label from the first half: neither Escape nor the later focus change let "squall"
  // through.
  EXPECT_EQ(label(110, 1), "gale");
}

TEST_F(OutlineNamingTest, RemovingAnotherNameKeepsTheNamingAndAPastVersionRefusesBoth) {
  begin({nid(110), nid(111)});
  w.act([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    // RemoveName lists the take before the choice point, the reverse of the order in Target.
    o.run({outline::commands::RowCommand::RemoveName{nid(113), nid(110)}}, win, cx);
  });
  EXPECT_EQ(label(110, 1), std::nullopt);
  ASSERT_TRUE(w.pane().naming);
  EXPECT_EQ(w.pane().naming->key, take(111));

  // A naming that ends while a past version is shown stores nothing.
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) {
    // Setting the document being read puts the outline at a past version, and name() is then
    // called directly, as the end of the open naming would.
    o.reading = std::make_shared<const quenna::document::Document>(book());
    o.name("late", cx);
  });
  EXPECT_EQ(label(110, 0), std::nullopt);
  EXPECT_EQ(w.notices, std::vector<std::string>{"the quenna at a past version is read only"});
  begin({nid(110), nid(111)});
  EXPECT_FALSE(w.pane().naming);
  // Refusing to begin a naming raises a notice of its own, on top of the one from the refused
  // store.
  EXPECT_EQ(w.notices.size(), 2u);
}

TEST(OutlineNamingTargetTest, DebugForm) {
  // Both halves are all ones, so the text must be the full 128-bit decimal, 2^128 - 1.
  const quenna::Ulid big{~0ull, ~0ull};
  struct Case {
    std::optional<Target> target;
    std::string text;
  };
  // An id prints as one decimal number with the first half as the high 64 bits: nid(110) reads as
  // 9 * 2^64 + 110, while Ulid{0, 7} is plain 7.
  const std::vector<Case> cases = {
      {std::nullopt, "None"},
      {Target{nid(110), std::nullopt}, "Some(Alt(Ulid(166020696663385964654)))"},
      {Target{quenna::Ulid{0, 7}, big},
       "Some(Alternative { alt: Ulid(7), child: Ulid(340282366920938463463374607431768211455) "
       "})"},
      {Target{quenna::Ulid{0, 0}, std::nullopt}, "Some(Alt(Ulid(0)))"},
  };
  for (const Case& c : cases) EXPECT_EQ(outline::naming::debug_form(c.target), c.text);
}

class OutlineDriveTest : public OutlineNamingTest {
 protected:
  void drive(auto step) {
    w.act([&](Outline& o, ui::Window& win, ui::Context<Outline>& cx) { step(o, win, cx); });
  }
};

TEST_F(OutlineDriveTest, NamingAChoicePointAndATake) {
  ::testing::internal::CaptureStdout();
  drive([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    outline::drive::name_a_choice_point_and_a_take(o, nid(110), nid(113), win, cx);
  });
  // Fetching the text also ends the capture, which has to happen before the next one starts. The
  // choice point is named first and the take second, one line for each.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "drive: name   the pane is naming Some(Alt(Ulid(166020696663385964654)))\n"
            "drive: name   the pane is naming Some(Alternative { alt: Ulid(166020696663385964654), "
            "child: Ulid(166020696663385964657) })\n");
  EXPECT_EQ(name_of(110), "the arrival");
  EXPECT_EQ(label(110, 1), "spare");
  EXPECT_FALSE(w.pane().naming);

  // While a past version is shown nothing is named and both lines show no target.
  w.act([](Outline& o, ui::Window&, ui::Context<Outline>& cx) { o.read_from(book(), cx); });
  ::testing::internal::CaptureStdout();
  drive([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    outline::drive::name_a_choice_point_and_a_take(o, nid(110), nid(111), win, cx);
  });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "drive: name   the pane is naming None\ndrive: name   the pane is naming None\n");
  // One notice for each of the two refused namings; the successful run above raised none.
  EXPECT_EQ(w.notices.size(), 2u);
  EXPECT_EQ(label(110, 0), std::nullopt);
}

TEST_F(OutlineDriveTest, FoldingRowsAsAClickDoes) {
  auto fold = [&](const std::string& key) {
    drive([&](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
      outline::drive::fold_a_row(o, key, win, cx);
    });
  };
  // Dereferences the row, so it works only for keys that have one; the unknown key below is
  // checked through the map of open entries instead.
  auto is_open = [&](const std::string& key) { return w.pane().is_open(*w.pane().row(key)); };

  // A paragraph with a choice point, closed first: the first fold goes there and opens it, the
  // second only closes it.
  drive([](Outline& o, ui::Window&, ui::Context<Outline>& cx) {
    outline::drive::close_a_row(o, block(103), cx);
  });
  fold(block(103));
  EXPECT_TRUE(is_open(block(103)));
  EXPECT_EQ(w.caret(), w.start_of(103));
  EXPECT_TRUE(w.page_has_the_keyboard());
  // Hands the keyboard back to the pane, so the check after the next fold can show that closing
  // leaves it there.
  w.focus_the_pane();
  fold(block(103));
  EXPECT_FALSE(is_open(block(103)));
  EXPECT_EQ(w.caret(), w.start_of(103));
  EXPECT_TRUE(w.pane_has_the_keyboard());

  // A heading with no entry counts as open: folding closes it without going there.
  fold(block(131));
  EXPECT_FALSE(is_open(block(131)));
  // The caret still stands in the earlier paragraph, which shows that the heading was not visited.
  EXPECT_EQ(w.caret(), w.start_of(103));

  // A take with nothing under it is activated by every fold.
  fold(take(122));
  EXPECT_EQ(w.read().shown_take(nid(120)), nid(122));
  // Shows the other take again, so that the second fold has something to change.
  w.update(
      [](DocumentView& v, ui::Context<DocumentView>& cx) { v.choose(nid(120), nid(121), cx); });
  w.app->run_until_parked();
  fold(take(122));
  EXPECT_EQ(w.read().shown_take(nid(120)), nid(122));

  // An unknown key: folding writes nothing; closing writes its entry.
  const auto before = w.pane().open;
  fold("block-nothing");
  EXPECT_EQ(w.pane().open, before);
  drive([](Outline& o, ui::Window&, ui::Context<Outline>& cx) {
    outline::drive::close_a_row(o, "block-nothing", cx);
  });
  // at() fails on a missing key, so this demands a written entry and not just a default of closed.
  EXPECT_EQ(w.pane().open.at("block-nothing"), false);
}

TEST_F(OutlineDriveTest, UsingATakeInsideAClosedChoicePointOpensItsAncestorsFirst) {
  drive([](Outline& o, ui::Window& win, ui::Context<Outline>& cx) {
    // The take belongs to nid(120), which itself sits inside a closed take, so more than one
    // ancestor has to open before the row can be shown.
    outline::drive::use_a_row(o, take(122), win, cx);
  });
  EXPECT_TRUE(w.pane().is_shown(*w.pane().row(take(122))));
  EXPECT_EQ(w.read().shown_take(nid(120)), nid(122));
  EXPECT_TRUE(w.page_has_the_keyboard());
}

}  // namespace
}  // namespace quenna_app::outline_fixture
