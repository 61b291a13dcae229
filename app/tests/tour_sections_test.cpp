#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/audition_with_space.hpp"
#include "app/tour/sections/choosing.hpp"
#include "app/tour/sections/forking.hpp"
#include "app/tour/sections/opening.hpp"
#include "app/tour/shell.hpp"
#include "canvas/fixture.hpp"
#include "canvas/spans.hpp"
#include "core/clock.hpp"

namespace quenna_app::tour {
namespace {

namespace fixture = quenna_canvas::fixture;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

class TourSections : public quenna_app::testing::ScenarioHarness {
 protected:
  std::string page() { return tour::shell::shown(opened->shell, *app); }
  void focus_the_page() {
    with_shell(*opened,
               [](quenna_app::shell::Shell& s, ui::Window& w,
                  ui::Context<quenna_app::shell::Shell>& cx) { s.focus_the_canvas(w, cx); });
    settled(*opened);
  }
};

TEST_F(TourSections, TheAuditionWalksTheThreeTakeForkAndPutsTheOrchardBack) {
  open_the_window();
  focus_the_page();
  const std::string before = page();
  const Lines got = lines([](Scene s) {
    return audition_with_space::audition_with_space(s.pace, s.shell, s.window, s.async);
  });
  ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
  // The orchard's first fork has two takes; the one of three is walked, from the take in use.
  EXPECT_TRUE(
      got[0].starts_with("drive: space  row 0: take Some(1) of 3 is live \xC2\xB7 the "
                         "quenna changed: false \xC2\xB7 the selection is on Some("))
      << got[0];
  EXPECT_TRUE(
      got[1].starts_with("drive: space  row 1: take Some(2) of 3 is live \xC2\xB7 the "
                         "quenna changed: true"))
      << got[1];
  EXPECT_TRUE(got[2].find("the keyboard is the outline") != std::string::npos) << got[2];
  EXPECT_TRUE(got[3].starts_with(
      "drive: space  2 takes taken, 2 undone: the document is back: true \xC2\xB7 esc left"))
      << got[3];
  EXPECT_EQ(page(), before);
}

TEST_F(TourSections, WithoutAForkTheAuditionAndTheChoiceSaySo) {
  open_the_window(fixture::plain("The frost came overnight."));
  EXPECT_EQ(lines([](Scene s) {
              return audition_with_space::audition_with_space(s.pace, s.shell, s.window, s.async);
            }),
            Lines{"drive: space  the pane shows no fork with takes to walk"});
  std::optional<quenna::Ulid> fork = quenna::Ulid{};
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              fork = audition_with_space::use_an_alternative(s.shell, s.window, s.async);
              co_return;
            }),
            Lines{"drive: click  the pane shows no alternative to use"});
  EXPECT_FALSE(fork);
}

TEST_F(TourSections, TheChoiceUsesTheFirstTakeOutOfUse) {
  open_the_window();
  const std::string before = page();
  std::optional<quenna::Ulid> fork;
  const Lines got = lines([&](Scene s) -> ui::Task<void> {
    fork = audition_with_space::use_an_alternative(s.shell, s.window, s.async);
    co_return;
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("drive: click  outline row ")) << got[0];
  EXPECT_TRUE(got[0].ends_with(": the alternative beside the one in use")) << got[0];
  ASSERT_TRUE(fork);
  settled(*opened);
  EXPECT_NE(page(), before);
  EXPECT_NE(page().find("He did not go in at once"), std::string::npos);
}

TEST(TourOpening, TheBundleLineSaysWhatTheFileHolds) {
  EXPECT_EQ(sections::opening::bundle_observation(std::nullopt), "not written");
  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  const std::string unreadable =
      sections::opening::bundle_observation(std::span<const std::uint8_t>(garbage));
  EXPECT_TRUE(unreadable.starts_with("9 bytes, unreadable: ")) << unreadable;
}

TEST(TourOpening, TheCopyLineQuotesTheClipboardsFirstLine) {
  struct Case {
    std::optional<std::string> text;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, "drive: copy   the clipboard holds no text\n"},
      {"One line, whole",
       "drive: copy   15 chars on the clipboard \xC2\xB7 opens \"One line, whole\"\n"},
      {"Caf\xC3\xA9 \"first\"\n\nsecond",
       "drive: copy   20 chars on the clipboard \xC2\xB7 opens \"Caf\xC3\xA9 \\\"first\\\"\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(sections::opening::copy_line(c.text), c.line);
}

quenna_canvas::spans::Rendered rendered(const quenna::document::Document& doc) {
  return quenna_canvas::spans::render_with(doc.root, doc.configuration);
}

TEST(TourForking, TheCutRangeIsTheFirstVariantWithProseEitherSideAndACharacterMore) {
  using quenna::node::Node;
  const auto text = [](std::string_view t) { return Node::text(quenna::clock::random_ulid(), t); };
  const auto alt = [&](std::string_view t) {
    return Node::alt(quenna::clock::random_ulid(), {text(t), text("other")});
  };
  const auto para = [] {
    return Node::marker(quenna::clock::random_ulid(), quenna::node::MarkerKind::para());
  };
  struct Case {
    const char* name;
    std::vector<Node> children;
    // In characters; a paragraph break is two line feeds of the page text.
    std::optional<std::pair<std::size_t, std::size_t>> range;
  };
  std::vector<Case> cases;
  cases.push_back({"opens the text", {}, std::nullopt});
  cases.back().children.push_back(alt("Frost"));
  cases.back().children.push_back(text(" came."));
  cases.push_back({"ends the text", {}, std::nullopt});
  cases.back().children.push_back(text("It was "));
  cases.back().children.push_back(alt("frost"));
  cases.push_back(
      {"ends its paragraph, the next one found", {}, std::pair<std::size_t, std::size_t>{10, 16}});
  cases.back().children.push_back(text("Caf\xC3\xA9 "));
  cases.back().children.push_back(alt("no"));
  cases.back().children.push_back(para());
  cases.back().children.push_back(text("A "));
  cases.back().children.push_back(alt("cold"));
  cases.back().children.push_back(text(" snap"));
  for (Case& c : cases) {
    const quenna::document::Document doc{
        Node::seq(quenna::clock::random_ulid(), std::move(c.children)), {}, {}};
    const auto page = rendered(doc);
    const auto range = sections::forking::cut_range(page);
    EXPECT_EQ(range.has_value(), c.range.has_value()) << c.name;
    if (range && c.range) {
      EXPECT_EQ(range->first, *c.range) << c.name;
      EXPECT_EQ(sections::forking::shown_take(page, range->second), 1u) << c.name;
    }
  }
  EXPECT_EQ(sections::forking::shown_take(rendered(fixture::plain("x")), quenna::Ulid{}), 0u);
}

TEST(TourForking, BlocksMovedAreCountedOverTheShorterList) {
  using Tops = std::vector<std::pair<float, std::size_t>>;
  EXPECT_EQ(sections::forking::moved(Tops{{0, 1}, {20, 2}, {60, 1}}, Tops{{0, 1}, {40, 2}}), 1u);
  EXPECT_EQ(sections::forking::moved(Tops{{0, 1}, {20, 1}}, Tops{{0, 1}, {20, 2}, {60, 1}}), 1u);
  EXPECT_EQ(sections::forking::moved(Tops{}, Tops{{0, 1}}), 0u);
}

TEST(TourChoosing, TheTypedLineQuotesTheLast48CharactersOrAll) {
  EXPECT_EQ(sections::choosing::last_characters("short\nend", 48), "short\nend");
  const std::string accented = std::string(10, 'a') + std::string(50, 'b') + "\xC3\xA9";
  EXPECT_EQ(sections::choosing::last_characters(accented, 48), std::string(47, 'b') + "\xC3\xA9");
}

}  // namespace
}  // namespace quenna_app::tour
