#pragma once

// A takes window that also writes down the comments the view announces and counts the view's
// repaint requests, for the tests of comments, headings, Escape and remote carets.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "core/document.hpp"

namespace quenna_canvas::acts_fixture {

using document::CommentFollowed;
using document::DocumentView;

class ActsWindow : public takes_fixture::TakesWindow {
 public:
  explicit ActsWindow(const quenna::document::Document& document) : TakesWindow(document) {
    followed_subscription = app->subscribe<CommentFollowed>(
        view, [this](const ui::Entity<DocumentView>&, const CommentFollowed& e, ui::App&) {
          followed.push_back(e);
        });
    notify_subscription =
        app->observe(view, [this](const ui::Entity<DocumentView>&, ui::App&) { ++notified; });
  }
  ~ActsWindow() {
    followed_subscription = {};
    notify_subscription = {};
  }
  ActsWindow(const ActsWindow&) = delete;
  ActsWindow& operator=(const ActsWindow&) = delete;

  // Forgets the events, deeds, announcements and repaint requests so far.
  void forget() {
    events.clear();
    deeds.clear();
    followed.clear();
    notified = 0;
  }

  std::vector<CommentFollowed> followed;
  int notified = 0;
  ui::Subscription followed_subscription;
  ui::Subscription notify_subscription;
};

}  // namespace quenna_canvas::acts_fixture
