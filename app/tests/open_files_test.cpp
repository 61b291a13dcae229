/*
 * Checks how text naming a file becomes a path and how such paths reach a handler. A table covers
 * the conversion, where nullopt means the text is refused. The queue tests then deliver batches
 * before, after and during a handler's run; paths gather in the pending list until a handler is
 * installed or the list is taken.
 */
#include "app/open_files.hpp"

#include <gtest/gtest.h>

namespace quenna_app::open_files {
namespace {

TEST(OpenFiles, PathFromUrl) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      // A plain absolute path is taken as it is, escapes and all.
      {"/a%20b", "/a%20b"},
      {"/a\xff", "/a\xff"},
      {"file:///a%20b", "/a b"},
      {"file://localhost/a%20b", "/a b"},
      {"file://host/a", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file://localhostx/a", std::nullopt},
      {"file://", std::nullopt},
      {"file:///", "/"},
      // "%" decodes only before two hex digits, of either case.
      {"file:///%C3%a9", "/\xc3\xa9"},
      {"file:///a%41b", "/aAb"},
      {"file:///a%2", "/a%2"},
      {"file:///a%", "/a%"},
      {"file:///a%zz%4g", "/a%zz%4g"},
      {"file:///%%41", "/%A"},
      // Decoded bytes that are not UTF-8 become U+FFFD.
      {"file:///a%FFb",
       "/a\xef\xbf\xbd"
       "b"},
      {"file:///%C3", "/\xef\xbf\xbd"},
      // A decoded NUL would cut the path short.
      {"file:///a%00b", std::nullopt},
      {"http://example.com/a", std::nullopt},
      {"relative/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(path_from_url(c.text), c.path);
  }
}

TEST(OpenFiles, PendingPathsReachTheHandlerInArrivalOrder) {
  OpenFiles queue;
  // The refused "mailto:x" is dropped alone; its neighbours in the batch still queue.
  queue.deliver(std::vector<std::string>{"file:///one", "mailto:x", "/two"});
  queue.deliver(std::vector<std::string>{"file://localhost/three"});
  EXPECT_EQ(queue.pending(), (std::vector<std::string>{"/one", "/two", "/three"}));

  std::vector<std::string> opened;
  queue.install_handler([&](const std::string& path) { opened.push_back(path); });
  // Installing hands over the waiting paths before it returns, so no further delivery is needed to
  // flush them.
  EXPECT_EQ(opened, (std::vector<std::string>{"/one", "/two", "/three"}));
  EXPECT_TRUE(queue.pending().empty());

  // Once installed, deliveries go straight through, and a new handler replaces the old.
  queue.deliver(std::vector<std::string>{"/four"});
  std::vector<std::string> later;
  queue.install_handler([&](const std::string& path) { later.push_back(path); });
  queue.deliver(std::vector<std::string>{"/five"});
  EXPECT_EQ(opened, (std::vector<std::string>{"/one", "/two", "/three", "/four"}));
  EXPECT_EQ(later, (std::vector<std::string>{"/five"}));
}

TEST(OpenFiles, DeliveryDuringTheHandlerWaitsItsTurn) {
  OpenFiles queue;
  std::vector<std::string> log;
  queue.install_handler([&](const std::string& path) {
    log.push_back("start " + path);
    // The nested delivery returns without running the handler, so "end /a" is logged at once. Its
    // paths join behind "/d", which was already waiting, giving the order a, d, b, c.
    if (path == "/a") queue.deliver(std::vector<std::string>{"/b", "/c"});
    log.push_back("end " + path);
  });
  queue.deliver(std::vector<std::string>{"/a", "/d"});
  EXPECT_EQ(log, (std::vector<std::string>{"start /a", "end /a", "start /d", "end /d", "start /b",
                                           "end /b", "start /c", "end /c"}));
}

TEST(OpenFiles, TakePendingEmptiesTheList) {
  OpenFiles queue;
  queue.deliver(std::vector<std::string>{"/x", "/y"});
  EXPECT_EQ(queue.take_pending(), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(queue.pending().empty());
}

}  // namespace
}  // namespace quenna_app::open_files
