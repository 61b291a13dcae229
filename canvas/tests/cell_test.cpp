/*
 * Checks a cell whose copies share one value and whose borrows are checked at run time: first
 * sharing and the owner count, then the borrows that may coexist, then those that end the process.
 * A guard holds its borrow until its scope closes, so the inner blocks decide which calls may
 * follow.
 */
#include "canvas/document/cell.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace quenna_canvas::document::cell::cell_test {

TEST(Cell, CopiesShareOneValue) {
  const Cell<std::string> a = Cell<std::string>::make("one");
  Cell<std::string> b = a;
  EXPECT_TRUE(a.same(b));
  EXPECT_EQ(a.use_count(), 2);
  b.set("two");
  EXPECT_EQ(a.get(), "two");
  EXPECT_EQ(a.replace("three"), "two");
  EXPECT_EQ(b.take(), "three");
  EXPECT_EQ(a.get(), "");

  // A moved-from cell still holds the value it shared.
  Cell<std::string> c = std::move(b);
  EXPECT_TRUE(c.same(a));
  EXPECT_TRUE(b.same(a));
  EXPECT_FALSE(Cell<std::string>().same(a));
  {
    const Cell<std::string> d = a;
    // The four are a, b, c and d: moving from b left it sharing, so it still counts.
    EXPECT_EQ(a.use_count(), 4);
  }
  EXPECT_EQ(a.use_count(), 3);
}

TEST(Cell, ManyReadersOrOneWriterAtATime) {
  const Cell<int> cell = Cell<int>::make(5);
  {
    const Ref<int> first = cell.borrow();
    const Ref<int> second = cell.borrow();
    EXPECT_EQ(*first + *second, 10);
  }
  {
    const RefMut<int> writer = cell.borrow_mut();
    *writer = 6;
  }
  // Every guard gone: both kinds of borrow work again.
  EXPECT_EQ(cell.get(), 6);
  cell.set(7);
  EXPECT_EQ(*cell.borrow(), 7);
}

TEST(CellDeathTest, ConflictingBorrowsStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Cell<int> cell;
  EXPECT_DEATH(
      {
        const Ref<int> reading = cell.borrow();
        cell.set(1);
      },
      "cell: already borrowed");
  EXPECT_DEATH(
      {
        const RefMut<int> writing = cell.borrow_mut();
        (void)cell.get();
      },
      "cell: already borrowed exclusively");
  // The expected text is searched for within the output, so this shorter pattern would also match
  // the "already borrowed exclusively" message.
  EXPECT_DEATH(
      {
        const RefMut<int> writing = cell.borrow_mut();
        const RefMut<int> again = cell.borrow_mut();
      },
      "cell: already borrowed");
}

}  // namespace quenna_canvas::document::cell::cell_test
