/*
 * Checks how a monospaced family is chosen, measured and put in force. resolve matches the choice
 * against the installed names and also reports a name it did not find, and advance_ratio turns a
 * measurement into one ratio. settled_for gives both as a finished typography, while settle stores
 * the result in the app and calls the hook. The first two tests run on made-up lists; the last
 * uses the real text system and needs DejaVu Sans Mono installed.
 */
#include "app/typeface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/palette.hpp"
#include "canvas/typography.hpp"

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
  // Names must match exactly, so another case or a leading space counts as missing. With no
  // choice, Berkeley Mono wins if it is installed. A choice that is missing goes to DejaVu Sans
  // Mono even then, as the last case shows.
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
  // Without a measurement the ratio is 0.6. With 0.5 and 0.55 it is 0.55, not their mean.
  EXPECT_EQ(advance_ratio(std::nullopt), 0.6f);
  EXPECT_EQ(advance_ratio(std::pair{0.5f, 0.55f}), 0.55f);
}

TEST(Typeface, SettledFaceOverAFakeFamilyList) {
  const std::vector<std::string> installed = {"DejaVu Sans Mono", "Iosevka", "Odd Face"};
  // Iosevka measures as itself; "Odd Face" cannot be measured.
  auto measure = [](std::string_view family) -> std::optional<std::pair<float, float>> {
    if (family == "Iosevka") return std::pair{0.5f, 0.5f};
    if (family == "DejaVu Sans Mono") return std::pair{0.6f, 0.602f};
    return std::nullopt;
  };
  struct Case {
    std::optional<std::string> chosen;
    std::string family;
    float advance;
    std::optional<std::string> missing;
  };
  // An installed face that cannot be measured is still used and not reported as missing; only its
  // ratio falls back to 0.6. A missing one takes the fallback's own measured ratio, 0.602.
  const std::vector<Case> cases = {
      {std::nullopt, "DejaVu Sans Mono", 0.602f, std::nullopt},
      {"Iosevka", "Iosevka", 0.5f, std::nullopt},
      {"Odd Face", "Odd Face", 0.6f, std::nullopt},
      {"IOSEVKA", "DejaVu Sans Mono", 0.602f, "IOSEVKA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.value_or("(none)"));
    quenna::Settled settled = quenna::settled_for(c.chosen, installed, measure);
    // Compared as a whole, so the fallbacks, size, line height and palette are pinned here too and
    // must follow a change of those defaults.
    quenna_canvas::typography::Typography expected;
    expected.family = c.family;
    expected.advance = c.advance;
    expected.fallbacks = {"Menlo", "Liberation Mono"};
    expected.size = 18;
    expected.line_height = 28;
    expected.palette = quenna_canvas::palette::Palette::light();
    EXPECT_EQ(settled.typography, expected);
    EXPECT_EQ(settled.missing, c.missing);
  }
}

TEST(Typeface, SettlesTheMeasuredFaceAndTellsThePages) {
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  // Before anything is settled the app already answers with the fallback family and the unmeasured
  // ratio of 0.6.
  EXPECT_EQ(quenna::typography(*app).family, "DejaVu Sans Mono");
  EXPECT_EQ(quenna::typography(*app).advance, 0.6f);
  EXPECT_EQ(quenna::missing(*app), std::nullopt);
  std::vector<std::pair<std::string, float>> pages;
  app->set_global(Hooks{[&](ui::App&, const std::string& family, float ratio) {
    pages.emplace_back(family, ratio);
  }});
  auto text_system = ui::shared_text_system();

  // The advances are taken at size 100 and divided by it.
  ui::Font font;
  font.family = "DejaVu Sans Mono";
  auto m_at_100 = text_system->advance(font, 100, U'M');
  ASSERT_TRUE(m_at_100);
  auto measured = monospace::measure(*text_system, "DejaVu Sans Mono");
  ASSERT_TRUE(measured);
  EXPECT_FLOAT_EQ(measured->second, *m_at_100 / 100);
  // A monospaced face: "i" and "M" advance alike, about 0.6 of the size.
  EXPECT_NEAR(measured->first, measured->second, 0.001);
  EXPECT_NEAR(measured->second, 0.602, 0.01);

  quenna::settle(*app, std::string("No Such Mono"), *text_system);
  EXPECT_EQ(quenna::missing(*app), "No Such Mono");
  // The fallback for a missing choice does not depend on Berkeley Mono, so this holds whether or
  // not the machine has it.
  EXPECT_EQ(quenna::typography(*app).family, "DejaVu Sans Mono");
  // Exact equality, because settle must store the measured ratio itself in place of the 0.6 seen
  // above.
  EXPECT_EQ(quenna::typography(*app).advance, measured->second);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], (std::pair<std::string, float>{"DejaVu Sans Mono", measured->second}));

  // Leaving the choice out returns to the default face and clears `missing`.
  quenna::settle(*app, std::nullopt, *text_system);
  EXPECT_EQ(quenna::missing(*app), std::nullopt);
  // Without a choice the outcome depends on the machine's fonts, so the expected family is worked
  // out from the installed list.
  auto families = text_system->families();
  bool preferred = std::find(families.begin(), families.end(), kPreferredFamily) != families.end();
  EXPECT_EQ(quenna::typography(*app).family, preferred ? kPreferredFamily : kFallbackFamily);
}

}  // namespace
}  // namespace quenna_app::typeface
