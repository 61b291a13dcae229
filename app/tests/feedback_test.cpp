/*
 * Checks when a feedback mail and an update check are counted. The fixture records opened links
 * and counted names, which the tests read after acting on the app.
 */
#include "app/feedback.hpp"

#include <gtest/gtest.h>

#include "app/tests/settings_fixture.hpp"

namespace quenna_app::feedback {
namespace {

class FeedbackTest : public quenna_app::testing::SettingsAppFixture {};

TEST_F(FeedbackTest, EmailOpensTheLinkAndCountsUnlessTelemetryIsOff) {
  make_store(path);
  email_us(*app);
  EXPECT_EQ(urls, std::vector<std::string>{
                      "mailto:feedback@vindle.example?subject=%5BQuenna%5D%20Feedback"});
  EXPECT_EQ(counted, std::vector<std::string>{"feedback.emailed"});
  // The reload must follow the write, since the second mail is judged by the reloaded setting.
  put(path, "{\"telemetry\": false}");
  settings::reload(*app);
  email_us(*app);
  EXPECT_EQ(urls.size(), 2u);
  EXPECT_EQ(counted.size(), 1u);
}

TEST_F(FeedbackTest, UpdateChecksNeedAnUpdater) {
  make_store(path);
  check_for_updates(*app);
  EXPECT_TRUE(counted.empty());
  int asked = 0;
  // The callback runs only for the second check; the first had no updater and counted nothing.
  app->set_global(UpdateCheck{[&](ui::App&, std::chrono::system_clock::time_point, bool user) {
    EXPECT_TRUE(user);
    ++asked;
  }});
  check_for_updates(*app);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(counted, std::vector<std::string>{"update.checked"});
}

}  // namespace
}  // namespace quenna_app::feedback
