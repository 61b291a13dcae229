#include "app/typeface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quenna_app::typeface {
namespace {

TEST(Typeface, ResolvesTheChoiceOverInstalledFamilies) {
  const std::vector<std::string> plain = {"DejaVu Sans", "DejaVu Sans Mono", "Iosevka"};
  const std::vector<std::string> with_preferred = {"Berkeley Mono", "DejaVu Sans Mono"};
  struct Case {
    std::optional<std::string> chosen;
    const std::vector<std::string>* installed;
    Resolved expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, &plain, {"DejaVu Sans Mono", std::nullopt}},
      {std::nullopt, &with_preferred, {"Berkeley Mono", std::nullopt}},
      {"Iosevka", &plain, {"Iosevka", std::nullopt}},
      {"iosevka", &plain, {"DejaVu Sans Mono", "iosevka"}},
      {" Iosevka", &plain, {"DejaVu Sans Mono", " Iosevka"}},
      {"Fira Code", &with_preferred, {"DejaVu Sans Mono", "Fira Code"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.value_or("(none)"));
    EXPECT_EQ(resolve(c.chosen, *c.installed), c.expected);
  }
  EXPECT_EQ(advance_ratio(std::nullopt), 0.6f);
  EXPECT_EQ(advance_ratio(std::pair{0.5f, 0.55f}), 0.55f);
}

TEST(Typeface, SettlesTheMeasuredFaceAndTellsThePages) {
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  EXPECT_EQ(quenna::face(*app), (std::pair<std::string, float>{"DejaVu Sans Mono", 0.6f}));
  EXPECT_EQ(quenna::missing(*app), std::nullopt);
  std::vector<std::pair<std::string, float>> pages;
  app->set_global(Hooks{[&](ui::App&, const std::string& family, float ratio) {
    pages.emplace_back(family, ratio);
  }});
  auto text_system = ui::shared_text_system();

  auto measured = monospace::measure(*text_system, "DejaVu Sans Mono");
  ASSERT_TRUE(measured);
  // A monospaced face: "i" and "M" advance alike, about 0.6 of the size.
  EXPECT_NEAR(measured->first, measured->second, 0.001);
  EXPECT_NEAR(measured->second, 0.602, 0.01);

  quenna::settle(*app, std::string("No Such Mono"), *text_system);
  EXPECT_EQ(quenna::missing(*app), "No Such Mono");
  EXPECT_EQ(quenna::face(*app).first, "DejaVu Sans Mono");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], quenna::face(*app));

  // Leaving the choice out returns to the default face and clears `missing`.
  quenna::settle(*app, std::nullopt, *text_system);
  EXPECT_EQ(quenna::missing(*app), std::nullopt);
  auto families = text_system->families();
  bool preferred = std::find(families.begin(), families.end(), kPreferredFamily) != families.end();
  EXPECT_EQ(quenna::face(*app).first, preferred ? kPreferredFamily : kFallbackFamily);
}

}  // namespace
}  // namespace quenna_app::typeface
