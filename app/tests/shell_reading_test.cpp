#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/shell/following.hpp"
#include "app/shell/reading.hpp"
#include "app/tests/shell_fixture.hpp"
#include "canvas/reading.hpp"
#include "core/session.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna_app::shell {
namespace {

using quenna::session::Session;
using quenna_canvas::reading::Prose;
using quenna_canvas::reading::ReadingFrame;

TEST(ShellReadingScroll, PassageAtAnOffsetComesToTheTopWithinTheContent) {
  const quenna::Ulid first = quenna::testing::id(1);
  const quenna::Ulid second = quenna::testing::id(2);
  const quenna::Ulid unpainted = quenna::testing::id(3);
  // "ééab|cd": two-byte characters first, so characters and bytes differ.
  auto rendered = std::make_shared<quenna_canvas::spans::Rendered>();
  rendered->text =
      "\xC3\xA9\xC3\xA9"
      "abcd";
  rendered->index();
  rendered->blocks = {{.key = first, .start = 0, .end = 4},
                      {.key = second, .start = 4, .end = 6},
                      {.key = unpainted, .start = 6, .end = 8}};
  Prose prose;
  prose.rendered = rendered;
  ReadingFrame frame;
  frame.blocks = {{first, 10, 56}, {second, 66, 56}};
  frame.content_height = 400;
  frame.bounds.height = 300;
  frame.painted = true;

  struct Case {
    std::size_t offset;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {0, 10},  // the first block's top
      {1, 10},  // byte 2, still the first block
      {2, 66},  // character 2 is byte 4: the second block
      {3, 66},
      {4, std::nullopt},   // a block the frame does not hold
      {99, std::nullopt},  // past the end: the text's length, the last block
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reading::scroll_for(prose, frame, c.offset), c.expected) << c.offset;
  }
  // Never past the end of the content.
  frame.content_height = 350;
  EXPECT_EQ(reading::scroll_for(prose, frame, 2), 50);
  // Content shorter than its viewport: no scrolling at all.
  frame.content_height = 100;
  EXPECT_EQ(reading::scroll_for(prose, frame, 2), 0);
  EXPECT_EQ(reading::scroll_for(Prose{}, frame, 0), std::nullopt);
  // Nothing painted yet: nothing to scroll to.
  frame.painted = false;
  EXPECT_EQ(reading::scroll_for(prose, frame, 0), std::nullopt);
}

class ShellReadingTest : public quenna_app::testing::ShellFixture {
 protected:
  // A new document, "a" and "b" typed as two steps, and the history pane open.
  quenna_app::window::Open shown() {
    quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
    edit(open, [](Session& s) { ASSERT_TRUE(s.insert("a")); });
    move_caret(open, 1);
    edit(open, [](Session& s) { ASSERT_TRUE(s.insert("b")); });
    with_shell(open, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
      s.record(cx);
      s.history_shown = true;
      s.open_the_reading(w, cx);
    });
    return open;
  }
  quenna::checkpoint::Version present(const quenna_app::window::Open& open) {
    return quenna::checkpoint::Version{page(open).read(*app).session.peer.doc()->state_frontiers()};
  }
  void move_to(const quenna_app::window::Open& open, const quenna::checkpoint::Version& version,
               bool at_present = false) {
    from_the_history_pane(open, history_pane::Moved{version, at_present});
  }
  const quenna::checkpoint::Step& step_with(const quenna_app::window::Open& open, const char* text) {
    for (const auto& step : shell(open).history.steps) {
      // The version after typing `text` is the one whose reading shows it.
      auto reading = quenna::reading::Reading::of(page(open).read(*app).session.peer);
      EXPECT_TRUE(reading.has_value());
      if (!reading->at(step.version)) continue;
      if (Prose::of(reading->document).rendered->text == text) return step;
    }
    ADD_FAILURE() << "no step shows " << text;
    return shell(open).history.steps.front();
  }
};

TEST_F(ShellReadingTest, MovingToAPastVersionShowsItAndThePresentBringsThePageBack) {
  quenna_app::window::Open open = shown();
  const Shell& s = shell(open);
  ASSERT_TRUE(s.reading.has_value());
  EXPECT_FALSE(s.reading_prose);
  const auto* duplicate = &*s.reading;
  with_shell(open,
             [](Shell& sh, ui::Window& w, ui::Context<Shell>& cx) { sh.open_the_reading(w, cx); });
  EXPECT_EQ(&*s.reading, duplicate);

  with_shell(open, [](Shell& sh, ui::Window&, ui::Context<Shell>&) { sh.reading_scroll = 90; });
  move_to(open, step_with(open, "a").version);
  ASSERT_TRUE(s.reading_prose);
  EXPECT_EQ(s.reading_prose->rendered->text, "a");
  EXPECT_EQ(s.reading_scroll, 0);
  EXPECT_TRUE(s.outline.read(*app).reading);
  // The keyboard was on the page: it moves to the history pane.
  EXPECT_EQ(s.keyboard(window_of(open), *app), KeyboardHolder::History);

  move_to(open, present(open), true);
  EXPECT_FALSE(s.reading_prose);
  EXPECT_EQ(s.reading_scroll, 0);
  // The outline shows the live document again.
  ASSERT_TRUE(s.outline.read(*app).reading);
  EXPECT_TRUE(following::same_document(*s.outline.read(*app).reading,
                                       page(open).read(*app).session.document));
}

TEST_F(ShellReadingTest, KeyboardElsewhereStaysWhereItIs) {
  quenna_app::window::Open open = shown();
  window_of(open).focus(shell(open).outline.read(*app).focus);
  move_to(open, step_with(open, "a").version);
  ASSERT_TRUE(shell(open).reading_prose);
  EXPECT_EQ(shell(open).keyboard(window_of(open), *app), KeyboardHolder::Outline);
}

TEST_F(ShellReadingTest, AStepMadeAfterTheReadingCatchesUpAndShows) {
  quenna_app::window::Open open = shown();
  move_caret(open, 2);
  edit(open, [](Session& s) { ASSERT_TRUE(s.insert("c")); });
  move_caret(open, 0);
  ASSERT_FALSE(shell(open).reading_prose);
  // The duplicate was made before "c": on its own it cannot reach the present.
  quenna::checkpoint::Version now = present(open);
  with_shell(open, [&](Shell& sh, ui::Window&, ui::Context<Shell>&) {
    EXPECT_FALSE(sh.reading->at(now).has_value());
  });
  // The move fails once, catches the reading up with the page and succeeds.
  move_to(open, present(open));
  ASSERT_TRUE(shell(open).reading_prose);
  EXPECT_EQ(shell(open).reading_prose->rendered->text, "abc");
  EXPECT_EQ(shell(open).message, std::nullopt);
}

TEST_F(ShellReadingTest, AVersionThatCannotBeReadKeepsWhatIsShown) {
  quenna_app::window::Open open = shown();
  move_to(open, step_with(open, "a").version);
  auto before = shell(open).reading_prose;
  ASSERT_TRUE(before);

  quenna::checkpoint::Version nowhere{
      zorl_internal::version::frontiers::Frontiers{zorl_common::ID{424242, 9}}};
  ::testing::internal::CaptureStderr();
  move_to(open, nowhere);
  std::string printed = ::testing::internal::GetCapturedStderr();
  const Shell& s = shell(open);
  ASSERT_TRUE(s.message.has_value());
  EXPECT_EQ(s.message->rfind("that version cannot be read: ", 0), 0u) << *s.message;
  EXPECT_EQ(printed, "quenna: " + *s.message + "\n");
  EXPECT_EQ(s.reading_prose, before);
  EXPECT_TRUE(s.reading.has_value());
  // The reading still serves the next move.
  move_to(open, present(open));
  EXPECT_EQ(s.reading_prose->rendered->text, "ab");
}

TEST_F(ShellReadingTest, AHistoryThatCannotBeReadLeavesNoReading) {
  // A page waiting for a shared document holds no document to project yet.
  auto opened = quenna_app::window::open(*app, true, [&](ui::Window& w, ui::App& a) {
    return Shell::over(document::OpenDocument::empty_numbered(1), Session::joining(),
                       quenna::checkpoint::History::make_default(),
                       a.new_entity(exchange::Exchange{}), std::nullopt, true, nullptr, w, a);
  });
  ASSERT_TRUE(opened.has_value());
  app->run_until_parked();
  ::testing::internal::CaptureStderr();
  with_shell(*opened, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    s.history_shown = true;
    s.open_the_reading(w, cx);
  });
  std::string printed = ::testing::internal::GetCapturedStderr();
  const Shell& s = shell(*opened);
  ASSERT_FALSE(s.reading.has_value());
  ASSERT_TRUE(s.message.has_value());
  EXPECT_EQ(s.message->rfind("the history cannot be read: ", 0), 0u) << *s.message;
  EXPECT_EQ(printed, "quenna: " + *s.message + "\n");
  // Later moves show nothing but the present.
  move_to(*opened, quenna::checkpoint::Version{});
  EXPECT_FALSE(s.reading_prose);
}

TEST_F(ShellReadingTest, OutlineGoToScrollsTheReadingOrPlacesTheCaret) {
  quenna_app::window::Open open = shown();
  auto go_to = [&](std::size_t offset) {
    shell(open).outline.update(*app, [&](quenna_app::outline::Outline&,
                                         ui::Context<quenna_app::outline::Outline>& cx) {
      cx.emit(quenna_app::outline::OutlineEvent{quenna_app::outline::OutlineEvent::ReadingAt{offset}});
    });
    app->run_until_parked();
  };
  // On the present the page places its caret; nothing scrolls.
  go_to(1);
  EXPECT_EQ(shell(open).reading_scroll, 0);

  move_to(open, present(open));
  const Shell& s = shell(open);
  ASSERT_TRUE(s.reading_prose);
  ASSERT_FALSE(s.reading_prose->rendered->blocks.empty());
  {
    auto frame = s.reading_frame.borrow_mut();
    frame->blocks = {{s.reading_prose->rendered->blocks.front().key, 42, 28}};
    frame->content_height = 500;
    frame->bounds.height = 300;
    frame->painted = true;
  }
  go_to(1);
  EXPECT_EQ(s.reading_scroll, 42);
}

}  // namespace
}  // namespace quenna_app::shell
