/*
 * Tests how a document view keeps carets under names, lists them and draws them. Each caret is
 * held as an anchor to a run, so its place is worked out from the takes now shown, and it has no
 * place while its run is hidden. A test opens a window on a sample document, changes the view
 * through an update, then reads the list and, in two tests, the carets stored by the last frame
 * drawn.
 */
#include "canvas/document/remote_carets.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/acts_fixture.hpp"
#include "core/collaboration/text.hpp"
#include "core/cursor.hpp"

namespace quenna_canvas::document::remote_carets_view_test {
namespace {

using acts_fixture::ActsWindow;
using view_fixture::nid;
using Listed = std::vector<std::pair<std::string, std::optional<std::size_t>>>;

// An anchor at character `offset` of run `run` of the view's document.
quenna::collaboration::text::TextAnchor anchor_at(const DocumentView& v, std::uint64_t run,
                                                  std::size_t offset) {
  // The anchor names a run and not a place on the page, so one can be made for a run in a hidden
  // take too, such as run 12 below.
  auto anchor = v.session.peer.anchor(quenna::cursor::Cursor{nid(run), offset}, true);
  EXPECT_TRUE(anchor.has_value());
  return *anchor;
}

void set_caret(ActsWindow& w, const std::string& name, std::uint64_t run, std::size_t offset) {
  w.update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.remote_caret(name, anchor_at(v, run, offset), cx);
  });
}

// "Hello red world¶¶And x end." (takes_fixture::two_choice_points): "Hello " is run 2, " world"
// run 3 (from character 9), the hidden take "blue" run 12 of choice point 10 (from 6).
TEST(ViewRemoteCarets, OnePerNameInNameByteOrder) {
  ActsWindow w(takes_fixture::two_choice_points());
  w.forget();
  set_caret(w, "bob", 2, 1);
  EXPECT_GT(w.notified, 0);
  set_caret(w, "\xc3\x89mile", 2, 2);
  set_caret(w, "ann", 3, 2);
  set_caret(w, "Ann", 2, 3);
  set_caret(w, "an", 2, 4);
  set_caret(w, "", 2, 5);
  set_caret(w, "bob", 3, 1);  // moves bob
  // Run 3 starts at character 9, so ann at offset 2 stands at 11, and bob's second place is 10;
  // his first, 1, is gone. Bytes decide the order: "A" (0x41) sorts before "a" (0x61), and the
  // 0xc3 that opens the last name after both.
  EXPECT_EQ(w.read().remote_carets(), (Listed{{"", 5},
                                              {"Ann", 3},
                                              {"an", 4},
                                              {"ann", 11},
                                              {"bob", 10},
                                              {"\xc3\x89mile", 2}}));
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.deeds.empty());
}

TEST(ViewRemoteCarets, GoneRemovesAndAsksForARepaintOnlyWhenThereWasOne) {
  ActsWindow w(takes_fixture::two_choice_points());
  set_caret(w, "ann", 2, 1);
  // Clears the repaint that placing ann asked for, or the zero expected below would fail.
  w.forget();
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.remote_caret_gone("bob", cx); });
  EXPECT_EQ(w.notified, 0);
  EXPECT_EQ(w.read().remote_carets(), (Listed{{"ann", 1}}));
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.remote_caret_gone("ann", cx); });
  EXPECT_GT(w.notified, 0);
  EXPECT_TRUE(w.read().remote_carets().empty());
}

TEST(ViewRemoteCarets, ACaretInAHiddenTakeReturnsWhenItShows) {
  ActsWindow w(takes_fixture::two_choice_points());
  set_caret(w, "ann", 12, 2);  // "bl|ue"
  // Draws a frame before reading, since the stored carets belong to the last frame drawn.
  const auto drawn = [&w] {
    w.frames(1);
    return w.read().frame.get().remote_carets;
  };
  EXPECT_EQ(w.read().remote_carets(), (Listed{{"ann", std::nullopt}}));
  EXPECT_TRUE(drawn().empty());

  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.choose(nid(10), nid(12), cx); });
  // Choice point 10 starts at character 6, so offset 2 in its take is 6 + 2 = 8.
  EXPECT_EQ(w.read().remote_carets(), (Listed{{"ann", 8}}));
  const auto marks = drawn();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].name, "ann");
  EXPECT_EQ(marks[0].offset, 8u);

  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.choose(nid(10), nid(11), cx); });
  EXPECT_EQ(w.read().remote_carets(), (Listed{{"ann", std::nullopt}}));
  EXPECT_TRUE(drawn().empty());
}

TEST(ViewRemoteCarets, ACaretAtTheDocumentEndStandsAfterTheLastCharacter) {
  ActsWindow w(takes_fixture::two_choice_points());
  set_caret(w, "ann", 6, 5);  // after " end."
  // Run 6 has five characters, so offset 5 is the document's length.
  const std::size_t length = w.read().rendered->characters();
  EXPECT_EQ(w.read().remote_carets(), (Listed{{"ann", length}}));
  w.frames(1);
  const auto marks = w.read().frame.get().remote_carets;
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].offset, length);
}

}  // namespace
}  // namespace quenna_canvas::document::remote_carets_view_test
