#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/settings.hpp"
#include "app/shell/following.hpp"
#include "app/telemetry/counting.hpp"
#include "ui/app.hpp"

namespace quenna_app::shell::following {
namespace {

using telemetry::counting::Counting;

// An application whose usage counting records what it adds and reads a settable clock.
class DeedCountingTest : public ::testing::Test {
 protected:
  DeedCountingTest() {
    app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
    Counting counting;
    counting.minute_clock = [this] { return seconds / 60; };
    counting.add = [this](UsageEvent e) { added.push_back(e); };
    app->set_global(std::move(counting));
  }
  void set_telemetry(std::optional<bool> on) {
    settings::Store store;
    store.settings.telemetry = on;
    app->set_global(std::move(store));
  }

  std::shared_ptr<ui::App> app;
  std::int64_t seconds = 1'700'000'000;
  std::vector<UsageEvent> added;
};

TEST_F(DeedCountingTest, EachDeedAddsToItsCounter) {
  struct Case {
    std::uint8_t deed;
    std::string_view counter;
  };
  const Case cases[] = {
      {0, "writing.active_minutes"}, {1, "take.forked"},       {2, "take.cycled"},
      {3, "take.chosen"},            {4, "take.deleted"},      {5, "take.collapsed"},
      {6, "takes.opened"},           {7, "takes.stacked"},     {8, "takes.compared"},
      {9, "heading.set"},            {10, "spelling.learned"}, {11, "spelling.ignored"},
      {12, "spelling.corrected"},    {13, "comment.visited"},  {14, "find.replaced"},
  };
  for (const Case& c : cases) {
    added.clear();
    count_deed(*app, c.deed);
    ASSERT_EQ(added.size(), 1u) << int(c.deed);
    EXPECT_EQ(telemetry::counting::name(added[0]), c.counter) << int(c.deed);
  }
  // The indexes the tally files them under.
  EXPECT_EQ(static_cast<int>(*counter_of_deed(0)), 1);
  EXPECT_EQ(static_cast<int>(*counter_of_deed(13)), 25);
  EXPECT_EQ(static_cast<int>(*counter_of_deed(14)), 35);
  added.clear();
  count_deed(*app, 15);
  EXPECT_TRUE(added.empty());
}

TEST_F(DeedCountingTest, TelemetryFalseCountsNothingAndUnsetCounts) {
  set_telemetry(false);
  count_deed(*app, 1);
  count_deed(*app, 0);
  EXPECT_TRUE(added.empty());
  EXPECT_FALSE(app->global<Counting>().last_active_minute.has_value());
  set_telemetry(std::nullopt);
  count_deed(*app, 1);
  set_telemetry(true);
  count_deed(*app, 2);
  EXPECT_EQ(added, (std::vector{UsageEvent::TakeForked, UsageEvent::TakeCycled}));
}

TEST_F(DeedCountingTest, WithoutCountingNothingIsCounted) {
  app->remove_global<Counting>();
  count_deed(*app, 1);
  count_deed(*app, 0);
  EXPECT_TRUE(added.empty());
}

TEST_F(DeedCountingTest, TypingCountsOneActiveMinutePerClockMinute) {
  // 90 seconds of typing, one key a second, from second 50 of a minute: seconds 50–59, the
  // whole next minute and 0–20 of the one after.
  std::int64_t minute_start = (seconds / 60) * 60;
  for (int s = 50; s <= 140; ++s) {
    seconds = minute_start + s;
    count_deed(*app, 0);
  }
  EXPECT_EQ(added.size(), 3u);
  EXPECT_EQ(app->global<Counting>().last_active_minute, minute_start / 60 + 2);
}

TEST(Counting, NamesFollowTheTallyOrder) {
  using telemetry::counting::name;
  EXPECT_EQ(name(UsageEvent::AppLaunched), "app.launched");
  EXPECT_EQ(name(UsageEvent::ExportMarkdown), "export.markdown");
  EXPECT_EQ(name(UsageEvent::TakesSelectedFromCode), "takes.selected_from_code");
  EXPECT_EQ(name(UsageEvent::PaneExportAll), "pane.export_all");
  EXPECT_EQ(name(UsageEvent::FeedbackEmailed), "feedback.emailed");
}

TEST(ShellTitle, NameThenEmDashThenQuenna) {
  EXPECT_EQ(title_for("Untitled"), "Untitled \xE2\x80\x94 Quenna");
  EXPECT_EQ(title_for("Book.quenna"), "Book.quenna \xE2\x80\x94 Quenna");
}

}  // namespace
}  // namespace quenna_app::shell::following

namespace quenna_app::shell::following {
namespace {

TEST(ShellState, OneStateInTwoOrdersReadsAsOne) {
  using zorl_common::ID;
  zorl_internal::version::Frontiers ab{ID{1, 5}, ID{2, 7}};
  zorl_internal::version::Frontiers ba{ID{2, 7}, ID{1, 5}};
  EXPECT_EQ(state_of(ab), state_of(ba));
  EXPECT_NE(state_of(ab), state_of(zorl_internal::version::Frontiers{ID{1, 5}}));
  EXPECT_TRUE(state_of(zorl_internal::version::Frontiers{}).empty());
}

}  // namespace
}  // namespace quenna_app::shell::following
