/*
 * Checks which font families the settings offer, how a typed query filters them, and that a name
 * is drawn in its own face. The listing tests run on a fake catalogue, where a family's resolved
 * face and its two measured advances decide whether it is kept. Search works on items built from
 * plain names and returns indexes into that list. The drawing test uses a real headless window and
 * needs both DejaVu families to be available to it.
 */
#include "app/settings/font_choice.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/tests/settings_fixture.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/window.hpp"

namespace quenna_app::settings::font_choice {
namespace {

// A text system of named faces: each family resolves to its own file unless it is listed as
// unresolved, and measures as given.
class FakeCatalogue final : public FontCatalogue {
 public:
  std::vector<std::string> names;
  std::map<std::string, std::pair<float, float>, std::less<>> advances;
  std::vector<std::string> unresolved;  // these end at the fallback face
  std::optional<std::string> fallback_family = "Fallback Mono";
  std::string interface_family = "Inter";

  std::vector<std::string> families() override { return names; }
  // With no fallback family nothing resolves at all. Otherwise a family is known if it is the
  // fallback or has advances and is not listed as unresolved; "Ghost Mono" has advances but is
  // listed, so it comes back as the fallback face with the last field true.
  std::optional<ui::ResolvedFont> resolve(std::string_view family) override {
    if (!fallback_family) return std::nullopt;
    bool known = family == *fallback_family || advances.contains(family);
    for (const auto& u : unresolved) known = known && u != family;
    if (!known) return ui::ResolvedFont{*fallback_family, *fallback_family + ".ttf", 0, true};
    return ui::ResolvedFont{std::string(family), std::string(family) + ".ttf", 0, false};
  }
  std::optional<std::pair<float, float>> measure(std::string_view family) override {
    auto found = advances.find(family);
    if (found == advances.end()) return std::nullopt;
    return found->second;
  }
  bool is_interface_face(const ui::ResolvedFont& font) override {
    return font.family == interface_family;
  }
};

FakeCatalogue fonts() {
  FakeCatalogue c;
  // Each name tests one rule: a proportional face, a leading dot, a family that ends at the
  // fallback, the fallback itself, advances 0.0015 apart, no measurement, and a repeated name.
  c.names = {"DejaVu Sans Mono", "DejaVu Sans", ".Hidden Mono", "Ghost Mono",
             "Fallback Mono",    "Nearly Mono", "Unmeasured",   "DejaVu Sans Mono"};
  c.advances = {{"DejaVu Sans Mono", {0.602f, 0.602f}}, {"DejaVu Sans", {0.278f, 0.863f}},
                {".Hidden Mono", {0.6f, 0.6f}},         {"Ghost Mono", {0.6f, 0.6f}},
                {"Fallback Mono", {0.6f, 0.6f}},        {"Nearly Mono", {0.6f, 0.6015f}}};
  c.unresolved = {"Ghost Mono"};
  return c;
}

TEST(FontListing, KeepsInstalledMonospacedFamiliesInOrderWithRepeats) {
  FakeCatalogue c = fonts();
  EXPECT_EQ(list_the_fonts(c),
            (std::vector<std::string>{"DejaVu Sans Mono", "Fallback Mono", "DejaVu Sans Mono"}));
  // Narrowing the gap from 0.0015 to 0.0005 lets "Nearly Mono" in beside the three already kept,
  // so the allowed difference lies between those two values.
  c.advances["Nearly Mono"] = {0.6f, 0.6005f};
  EXPECT_EQ(list_the_fonts(c).size(), 4u);
}

TEST(FontListing, AnUnknownFallbackSkipsTheInstalledTestAndTheInterfaceFaceHasNoName) {
  FakeCatalogue unknown = fonts();
  unknown.fallback_family.reset();
  EXPECT_EQ(fallback_of(unknown), std::nullopt);
  // Without a fallback to compare with, "Ghost Mono" cannot be recognised as missing and its equal
  // advances are enough to keep it.
  EXPECT_EQ(keep("Ghost Mono", std::nullopt, unknown), "Ghost Mono");

  FakeCatalogue plain = fonts();
  plain.fallback_family = "Inter";
  plain.advances["Inter"] = {0.3f, 0.3f};
  auto fallback = fallback_of(plain);
  ASSERT_TRUE(fallback.has_value());
  // The fallback is the interface face here, so its name is blanked.
  EXPECT_EQ(fallback->family, "");
  // The interface face's own name now resolves to the unnamed fallback: not listed.
  EXPECT_EQ(keep("Inter", fallback, plain), std::nullopt);
}

TEST(FontSearch, LowerCasesFullyAndMatchesSubstringsInListOrder) {
  const std::vector<std::string> names = {"DejaVu Sans Mono", "Liberation Mono", "ÉCRAN MONO",
                                          "Fira Code"};
  ListContent content = items(names);
  EXPECT_EQ(content.matches, (std::vector<std::size_t>{0, 1, 2, 3}));
  struct Case {
    std::string query;
    std::vector<std::size_t> found;
  };
  // The accented cases need lower-casing beyond ASCII on both sides: "É" and "écran" both find
  // "ÉCRAN MONO". Spaces count too, so "sansmono" finds nothing, and an empty query keeps the
  // whole list.
  for (const Case& c : std::vector<Case>{{"MONO", {0, 1, 2}},
                                         {"sans mono", {0}},
                                         {"sansmono", {}},
                                         {"", {0, 1, 2, 3}},
                                         {"écran", {2}},
                                         {"É", {2}}}) {
    EXPECT_EQ(search(content.items, c.query), c.found) << c.query;
  }
}

class FontFaceTest : public quenna_app::testing::SettingsAppFixture {};

// Each family is drawn in its own face at 14 px: a monospaced face steps evenly, a
// proportional one does not.
TEST_F(FontFaceTest, EachNameIsDrawnInItsOwnFaceAt14Pixels) {
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 400, 100}, "faces", true});
  window.set_root([](ui::Window&, ui::App&) {
    return ui::AnyElement(ui::div()
                              .flex_col()
                              .child(in_its_face("DejaVu Sans Mono"))
                              .child(in_its_face("DejaVu Sans")));
  });
  window.draw();
  auto runs = window.scene().all<ui::GlyphRun>();
  ASSERT_EQ(runs.size(), 2u);
  // Compares each step between glyph origins with the step before it, allowing 0.01 px for
  // rounding. A run of fewer than three glyphs has no two steps to compare and passes.
  auto even_steps = [](const ui::GlyphRun& run) {
    for (std::size_t i = 2; i < run.glyphs.size(); ++i) {
      float a = run.glyphs[i].position.x - run.glyphs[i - 1].position.x;
      float b = run.glyphs[i - 1].position.x - run.glyphs[i - 2].position.x;
      if (std::fabs(a - b) > 0.01f) return false;
    }
    return true;
  };
  EXPECT_EQ(runs[0]->text, "DejaVu Sans Mono");
  EXPECT_EQ(runs[0]->font_size, 14);
  EXPECT_TRUE(even_steps(*runs[0]));
  EXPECT_EQ(runs[1]->font_size, 14);
  EXPECT_FALSE(even_steps(*runs[1]));
}

}  // namespace
}  // namespace quenna_app::settings::font_choice
