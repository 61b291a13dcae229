/*
 * Checks how GTK's desktop settings turn into the application's light or dark appearance and its
 * reduced motion flag. One test feeds the deciding function directly; the other changes the live
 * GtkSettings and expects the platform and its open window to follow, with one notification per
 * real change.
 */
#include "ui/gtk/preferences.hpp"

#include <gtest/gtest.h>

#include "ui/gtk/tests/fixture.hpp"

namespace ui::gtk::testing {
namespace {

TEST(Appearance, ThemeNamesAndThePreferenceDecide) {
  // The preference for dark wins over a light theme name.
  EXPECT_EQ(appearance_of(true, "Default"), Appearance::Dark);
  EXPECT_EQ(appearance_of(false, "Default"), Appearance::Light);
  EXPECT_EQ(appearance_of(false, "Adwaita-dark"), Appearance::Dark);
  EXPECT_EQ(appearance_of(false, "HighContrast:Dark"), Appearance::Dark);
  // A name counts as dark by its ending, after "-" or ":"; merely starting with "Dark" is not
  // enough.
  EXPECT_EQ(appearance_of(false, "Darkling"), Appearance::Light);
  EXPECT_EQ(appearance_of(false, ""), Appearance::Light);
}

using PreferencesTest = GtkTest;

TEST_F(PreferencesTest, DesktopSettingsReachThePlatformAndItsWindows) {
  GtkSettings* settings = gtk_settings_get_default();
  // Both settings get known values first, so the counts below start from light.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-enable-animations", TRUE,
               nullptr);
  auto window = platform->open_window(WindowOptions{{0, 0, 100, 100}, "prefs", false});
  int platform_heard = 0, window_heard = 0;
  platform->on_appearance_changed([&] { ++platform_heard; });
  PlatformWindowCallbacks callbacks;
  callbacks.appearance_changed = [&] { ++window_heard; };
  window->set_callbacks(std::move(callbacks));
  EXPECT_EQ(platform->appearance(), Appearance::Light);
  EXPECT_FALSE(platform->reduce_motion());

  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(platform->appearance(), Appearance::Dark);
  EXPECT_EQ(window->appearance(), Appearance::Dark);
  EXPECT_EQ(platform_heard, 1);
  EXPECT_EQ(window_heard, 1);
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);  // no change
  EXPECT_EQ(platform_heard, 1);

  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(platform->reduce_motion());
  // The settings object is shared by the whole process, so later tests need these values back.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-enable-animations", TRUE,
               nullptr);
}

}  // namespace
}  // namespace ui::gtk::testing
