#include "app/comments_pane/level.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/document.hpp"
#include "canvas/geometry.hpp"
#include "canvas/tests/page_fixture.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/scene.hpp"
#include "ui/window.hpp"

namespace quenna_app::comments_pane::level {
namespace {

using quenna_canvas::blocks::Column;
using quenna_canvas::document::DocumentView;
using quenna_canvas::document::frame::Frame;
using quenna_canvas::geometry::Estimate;
using quenna_canvas::geometry::TextGeometry;
using quenna_canvas::page_fixture::rendered_of;
using quenna_canvas::spans::Rendered;

// Blocks of 25, 5 and 3 bytes joined by line feeds (35 bytes), one character per byte.
std::shared_ptr<const Rendered> level_page() {
  return rendered_of({{std::string(25, 'a')}, {std::string(5, 'b')}, {std::string(3, 'c')}});
}

// A painted frame of `page` with every row 20 high and 10 bytes to a row, the column's top at
// window y `origin_y`: block tops 0, 60 and 80.
Frame level_frame(const Rendered& page, float origin_y) {
  std::vector<TextGeometry> geometries;
  for (const auto& block : page.blocks) {
    geometries.push_back(TextGeometry::make(
        std::make_shared<const Estimate>(Estimate::make(block.end - block.start, 100, 10)), 20));
  }
  Frame frame;
  frame.page = std::make_shared<const Column>(Column::stack(page.blocks, geometries, {}));
  frame.page_origin = {40, origin_y};
  frame.painted = true;
  return frame;
}

TEST(LevelTarget, RowOfTheAnchorInWindowCoordinates) {
  const std::shared_ptr<const Rendered> page = level_page();
  const Frame frame = level_frame(*page, 100);
  Rendered no_table = *page;
  no_table.offsets = {};
  Rendered empty_text;
  struct Case {
    const char* name;
    const Rendered* text;
    std::size_t anchor;
    std::optional<float> target;
  };
  const std::vector<Case> cases = {
      {"first character", page.get(), 0, 100},
      {"second row of a wrapped block", page.get(), 12, 120},
      {"third row", page.get(), 24, 140},
      {"second block", page.get(), 26, 160},
      {"third block", page.get(), 33, 180},
      {"the end of the text", page.get(), 35, 180},
      {"past the end: level with the end", page.get(), 1000, 180},
      {"no character table: the text's end", &no_table, 3, 180},
      {"an empty text", &empty_text, 7, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(target_of(frame, *c.text, c.anchor), c.target);
  }

  Frame unpainted = frame;
  unpainted.painted = false;
  EXPECT_EQ(target_of(unpainted, *page, 0), std::nullopt);
  Frame empty_page;
  empty_page.painted = true;
  EXPECT_EQ(target_of(empty_page, *page, 0), std::nullopt);
}

TEST(LevelPlacement, CardsStandLevelWithoutOverlapping) {
  using Shifts = std::vector<std::optional<float>>;
  struct Case {
    const char* name;
    std::vector<std::optional<float>> targets;
    std::vector<Natural> naturals;
    Shifts shifts;
  };
  const std::vector<Case> cases = {
      {"two on one line: the second directly below the first",
       {100, 100},
       {{0, 50}, {50, 40}},
       {94, 94}},
      {"far below a tall card: at its own line, leaving a gap",
       {100, 500},
       {{0, 200}, {200, 40}},
       {94, 294}},
      {"wanted equals natural: no shift", {6, 46}, {{0, 40}, {40, 40}}, {0, 0}},
      {"a card moves up to its line", {10}, {{300, 40}}, {-296}},
      {"without a target: skipped, and moves no later card",
       {100, std::nullopt, 110},
       {{0, 50}, {50, 1000}, {1050, 30}},
       {94, std::nullopt, 144 - 1050}},
      {"no targets at all", {std::nullopt, std::nullopt}, {{0, 10}, {10, 10}}, {{}, {}}},
      {"more cards than laid out", {100, 200, 300}, {{0, 10}}, {94}},
      {"fewer cards than laid out", {100}, {{0, 10}, {10, 10}}, {94}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placement(c.targets, c.naturals), c.shifts);
  }
}

// Within a pane showing 0 to 600, a card that shows but would run past the bottom ends there,
// lifting the cards above it; one wholly below the bottom stays where its line is.
TEST(LevelPlacement, ACardNearTheBottomIsLiftedIntoThePane) {
  using Shifts = std::vector<std::optional<float>>;
  struct Case {
    const char* name;
    std::vector<std::optional<float>> targets;
    std::vector<Natural> naturals;
    Shifts shifts;
  };
  const std::vector<Case> cases = {
      {"fits: level with its line", {100, 300}, {{0, 50}, {50, 100}}, {94, 244}},
      {"the last runs past the bottom: it ends at the bottom",
       {100, 560},
       {{0, 50}, {50, 100}},
       {94, 450}},
      {"lifting the last pushes up the one above it: 200 to 400, 400 to 600",
       {300, 480},
       {{0, 200}, {200, 200}},
       {200, 200}},
      {"below the bottom: left where it is, clipped", {100, 700}, {{0, 50}, {50, 80}}, {94, 644}},
      {"lifted to end at the bottom; the next, pushed below it, stays there",
       {500, 510},
       {{0, 400}, {400, 400}},
       {200, 494}},
      {"taller than the pane: from the top", {100}, {{0, 800}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placement(c.targets, c.naturals, std::pair{0.0f, 600.0f}), c.shifts);
  }
}

// A view over a one-paragraph document in a headless window whose root is a `Level` of
// 40-high cards, each filled with its own colour.
struct LevelDesk : ::testing::Test {
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  std::unique_ptr<ui::Window> window =
      std::make_unique<ui::Window>(*app, platform, ui::WindowOptions{{0, 0, 400, 300}, "l", true});
  ui::Entity<DocumentView> view;
  std::vector<std::size_t> anchors;

  LevelDesk() {
    view = app->new_entity<DocumentView>([](ui::Context<DocumentView>& cx) {
      quenna::document::Document document{
          quenna::node::Node::seq(quenna::Ulid{9, 1},
                                  {quenna::node::Node::text(quenna::Ulid{9, 2}, "hello")}),
          {},
          {}};
      return DocumentView::with_session(quenna::session::Session(document),
                                        quenna_canvas::typography::Typography{}, cx);
    });
    window->set_root([this](ui::Window&, ui::App&) -> ui::AnyElement {
      std::vector<Card> cards;
      for (std::size_t i = 0; i < anchors.size(); ++i) {
        cards.push_back(
            {anchors[i],
             ui::div().id("card-" + std::to_string(i)).h(ui::Length::px(40)).bg(card_color(i))});
      }
      return ui::div().size_full().child(Level(view, std::move(cards)));
    });
  }
  ~LevelDesk() override {
    view = {};
    window.reset();
  }

  static ui::Hsla card_color(std::size_t i) { return {0.1f * static_cast<float>(i), 1, 0.5f, 1}; }

  // Shows `page` painted with its column's top at `origin_y`, or not painted.
  void show(std::shared_ptr<const Rendered> page, std::optional<float> origin_y) {
    view.update(*app, [&](DocumentView& v, ui::Context<DocumentView>&) {
      v.rendered = page;
      v.frame.set(origin_y ? level_frame(*page, *origin_y) : Frame());
    });
  }

  // The top of each card drawn, by card; none for a card not drawn.
  std::vector<std::optional<float>> drawn_tops() {
    window->draw();
    std::vector<std::optional<float>> tops(anchors.size());
    for (const ui::Quad* quad : window->scene().all<ui::Quad>()) {
      for (std::size_t i = 0; i < anchors.size(); ++i) {
        if (quad->background == card_color(i)) {
          EXPECT_FALSE(tops[i]) << "card " << i << " drawn twice";
          tops[i] = quad->bounds.y;
          EXPECT_EQ(quad->mask.bounds, (ui::Bounds{0, 0, 400, 300}));
        }
      }
    }
    return tops;
  }
};

TEST_F(LevelDesk, NoCardBeforeThePageIsPaintedOrWhileItIsEmpty) {
  anchors = {0, 3};
  show(level_page(), std::nullopt);
  EXPECT_EQ(drawn_tops(), (std::vector<std::optional<float>>{std::nullopt, std::nullopt}));

  show(rendered_of({}), 100);
  EXPECT_EQ(drawn_tops(), (std::vector<std::optional<float>>{std::nullopt, std::nullopt}));
}

TEST_F(LevelDesk, CardsStandLevelWithTheirLines) {
  // Lines at 100 (anchors 0 and 5), 160 (26) and 180 (past the end); natural tops 0, 40, 80,
  // 120.
  anchors = {0, 5, 26, 1000};
  show(level_page(), 100);
  EXPECT_EQ(drawn_tops(), (std::vector<std::optional<float>>{94, 134, 174, 214}));

  // Scrolled so that the first card's place is its natural one.
  show(level_page(), 6);
  EXPECT_EQ(drawn_tops(), (std::vector<std::optional<float>>{0, 40, 80, 120}));
  // Lines at 250 and below the 300 px pane: the second card, under the first on their line,
  // would run past the bottom and is lifted to end there, the first above it; the cards of
  // lines below the pane stay at their lines, clipped.
  show(level_page(), 250);
  EXPECT_EQ(drawn_tops(), (std::vector<std::optional<float>>{220, 260, 324, 364}));
}

}  // namespace
}  // namespace quenna_app::comments_pane::level
