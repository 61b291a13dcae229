#include "app/export_pane.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/export_pane/render.hpp"
#include "app/shell/saving.hpp"
#include "app/tests/export_pane_desk.hpp"
#include "fmt/format.h"
#include "ui/kit/component.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

namespace quenna_app::export_pane {
namespace {

using quenna::Natural;
using namespace quenna_app::export_pane::testing;

TEST(ExportPaneLabels, GoButtonAndCloseTooltip) {
  const std::vector<std::pair<std::optional<Natural>, std::string>> cases = {
      {std::nullopt, "Export"},
      {Natural(1), "Export 1 File"},
      {Natural(2), "Export 2 Files"},
      {Natural(1000), "Export 1,000 Files"},
      {Natural(1234567), "Export 1,234,567 Files"},
  };
  for (const auto& [count, label] : cases) EXPECT_EQ(render::go_label(count), label);
  EXPECT_EQ(render::close_tooltip(false), "Hide Export All");
  EXPECT_EQ(render::close_tooltip(true), "Cancel");
}

TEST(ExportPaneLabels, MadeWithItsDefaults) {
  const ExportPane none = ExportPane::make(0);
  EXPECT_EQ(none.threads, 4u);
  EXPECT_EQ(none.batch, 32u);
  EXPECT_EQ(none.parent, std::filesystem::path("."));
  EXPECT_EQ(none.destination, std::filesystem::path("."));
  EXPECT_EQ(none.jobs, 0u);
  EXPECT_EQ(ExportPane::make(3).threads, 3u);
  EXPECT_GE(processors_online(), 1u);
}

TEST(ExportPaneLabels, DestinationTexts) {
  const std::filesystem::path home = "/home/ann";
  struct Case {
    std::filesystem::path path;
    std::optional<std::filesystem::path> home;
    render::Destination want;
  };
  const std::string forty(40, 'n');
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 36; ++i) s += "\u00e9";
    return s;
  }();
  const std::vector<Case> cases = {
      {"/home/ann", home, {"~", "", "~"}},
      {"/home/ann/Books/Chapter", home, {"~/Books/Chapter", "~/Books/", "Chapter"}},
      {"/home/ann/Books/Chapter", "/home/ann/", {"~/Books/Chapter", "~/Books/", "Chapter"}},
      {"/home/anna/Chapter", home, {"/home/anna/Chapter", "/home/anna/", "Chapter"}},
      {"/home/ann/Books", std::nullopt, {"/home/ann/Books", "/home/ann/", "Books"}},
      // Long: first two parts, "…", as many last parts as fit in 38.
      {"/home/ann/aaaa/bbbb/cccc/dddd/eeee/ffff/gggg/Chapter",
       home,
       {"~/aaaa/bbbb/cccc/dddd/eeee/ffff/gggg/Chapter", "~/aaaa/…/dddd/eeee/ffff/gggg/",
        "Chapter"}},
      // The second part alone is too long: only the first part is kept.
      {"/" + std::string(30, 'x') + "/b/Chapter",
       std::nullopt,
       {"/" + std::string(30, 'x') + "/b/Chapter", "/…/b/", "Chapter"}},
      // Three parts only: the second stage.
      {"/home/ann/" + forty + "/Book", home, {"~/" + forty + "/Book", "~/…/", "Book"}},
      // The last part alone is too long.
      {"/home/ann/" + forty, home, {"~/" + forty, "…/", forty}},
      // 38 characters, many more bytes: as it is.
      {"/home/ann/" + accents, home, {"~/" + accents, "~/", accents}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render::destination(c.path, c.home), c.want) << c.path;
  }
  // The long case is at most 38 characters, and one more character makes it shorten.
  EXPECT_EQ(render::shorten("~/aaaa/bbbb/cccc/dddd/eeee/ffff/gggggg"),
            "~/aaaa/bbbb/cccc/dddd/eeee/ffff/gggggg");
  EXPECT_EQ(render::shorten("~/aaaa/bbbb/cccc/dddd/eeee/ffff/ggggggg"),
            "~/aaaa/…/cccc/dddd/eeee/ffff/ggggggg");
}

TEST(ExportPaneLabels, Progress) {
  EXPECT_FLOAT_EQ(render::progress_percent(32, 128), 25.0f);
  EXPECT_FLOAT_EQ(render::progress_percent(200, 100), 100.0f);
  EXPECT_FLOAT_EQ(render::progress_percent(5, 0), 0.0f);
  EXPECT_EQ(render::progress_text(1234, 1234567), "1,234 of 1,234,567");
}

using ExportPaneView = ExportPaneDesk;

TEST_F(ExportPaneView, LinesLookAndAct) {
  open(nested_document());
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(12), false, cx);
    p.set_checked(nid(32), false, cx);
  });
  const Checklist& list = read().checklist;
  ASSERT_EQ(list.items.size(), 11u);
  auto look_at = [&](std::size_t i, bool running = false, bool dark = false) {
    return render::look(list, list.tallies(), list.items[i], running, dark);
  };
  // Heading, and choice point 10 with one take of three off.
  EXPECT_EQ(look_at(0), (render::Look{}));
  EXPECT_EQ(look_at(1), (render::Look{false, 1, 1, false, std::nullopt, "2 of 3"}));
  // A plain take; dark.
  EXPECT_EQ(look_at(2), (render::Look{false, 0.7f, 1, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(look_at(2, false, true).text_alpha, 0.6f);
  // Inside unchecked take 12: dimmed, no count, boxes frozen without a tooltip.
  EXPECT_EQ(look_at(4), (render::Look{true, 0.55f, 0.6f, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(look_at(5), (render::Look{true, 0.55f, 0.6f, true, std::nullopt, std::nullopt}));
  EXPECT_EQ(look_at(5, false, true).text_alpha, 0.4f);
  // The only checked take of choice point 30.
  EXPECT_EQ(look_at(9),
            (render::Look{false, 0.7f, 1, true, std::string(render::kKeepsOneTake), std::nullopt}));
  // While a job runs every box is frozen and the whole list is drawn at half strength.
  EXPECT_TRUE(look_at(2, true).check_disabled);
  EXPECT_EQ(look_at(2, true).opacity, 0.5f);
  EXPECT_EQ(look_at(4, true).opacity, 0.3f);
}

TEST_F(ExportPaneView, ButtonsEmitOnlyWhenIdle) {
  open(nested_document());
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.press_go(cx);
    p.press_close(cx);
  });
  EXPECT_EQ(heard,
            (std::vector<ExportPaneEvent>{{ExportPaneEvent::Go{}}, {ExportPaneEvent::Close{}}}));
  heard.clear();
  hold_writes();
  export_at(quenna::Ulid::from_parts(1, 0, 0));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.press_go(cx);
    p.set_checked(nid(11), false, cx);
    p.select_all(cx);
    p.cancel(cx);
  });
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(read().checklist.unchecked.empty());
  EXPECT_TRUE(read().running->cancelled);
  gate->let_through();
  app->run_until_parked();

  // Nothing to number: no go.
  replace_document(document_of(nseq(1, {npara(2), nalt(10, {})})));
  heard.clear();
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.press_go(cx); });
  EXPECT_TRUE(heard.empty());
}

TEST_F(ExportPaneView, MarksSurviveEditsUntilShownAgain) {
  open(nested_document());
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(31), false, cx);
    p.set_checked(nid(11), false, cx);
  });
  EXPECT_EQ(read().count, Natural(3));
  // The page drops take 11: its mark goes, the other stays, the count follows.
  replace_document(document_of(
      nseq(1, {nsection(2, 1), ntext(3, "Title"), npara(4), ntext(5, "Open "),
               nalt(10, {nseq(12, {ntext(13, "two "), nalt(20, {ntext(21, "x"), ntext(22, "y")})}),
                         ntext(14, "three")}),
               npara(6), ntext(7, "End "), nalt(30, {ntext(31, "p"), ntext(32, "q")})})));
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(31)}));
  EXPECT_EQ(read().count, Natural(3));
  // Select All; then shown again after another uncheck: every mark on.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.select_all(cx); });
  EXPECT_EQ(read().count, Natural(6));
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(31), false, cx);
    p.show(dir, "Book", cx);
  });
  EXPECT_TRUE(read().checklist.unchecked.empty());
  EXPECT_EQ(read().destination, dir / "Book");
  // A new page (another session) resets the marks too.
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.set_checked(nid(31), false, cx); });
  auto other = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
    return DocumentView::with_session(quenna::session::Session(nested_document()),
                                      quenna_canvas::typography::Typography{}, cx);
  });
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.hear(other, cx); });
  EXPECT_TRUE(read().checklist.unchecked.empty());
  EXPECT_EQ(read().count, Natural(8));
}

TEST_F(ExportPaneView, ShowingWhileRunningKeepsTheJobsFolder) {
  open(nested_document());
  hold_writes();
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.set_checked(nid(31), false, cx); });
  export_at(quenna::Ulid::from_parts(1, 0, 0));
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.show(dir / "elsewhere", "Book", cx);
    p.choose_the_parent(cx);  // no panel while running
  });
  EXPECT_EQ(read().parent, dir);
  EXPECT_EQ(read().name, "Book");
  EXPECT_EQ(read().destination, dir / "Book");
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(31)}));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.set_stem("Novel", cx); });
  EXPECT_EQ(read().destination, dir / "Novel");
  gate->let_through();
  app->run_until_parked();
  EXPECT_EQ(said(), (std::vector<std::string>{"Exported 4 files to Chapter"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "Chapter"));
}

TEST_F(ExportPaneView, FolderPanelChoosesTheParent) {
  std::vector<ui::PathPromptOptions> asked;
  std::vector<ui::PathsAnswer> answers;
  shell::Panels panels;
  panels.paths = [&](const ui::PathPromptOptions& options, ui::PathsAnswer answer) {
    asked.push_back(options);
    answers.push_back(std::move(answer));
  };
  app->set_global(std::move(panels));
  open(nested_document());
  std::filesystem::create_directory(dir / "Chapter");
  for (int i = 0; i < 3; ++i) {
    update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.choose_the_parent(cx); });
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_FALSE(asked[0].files);
  EXPECT_TRUE(asked[0].directories);
  EXPECT_FALSE(asked[0].multiple);
  EXPECT_EQ(asked[0].prompt, "Choose");
  // Cancelled, failed: nothing changes.
  answers[0](std::optional<std::vector<std::filesystem::path>>{});
  answers[1](std::unexpected(ui::PlatformError::Unavailable));
  app->run_until_parked();
  EXPECT_EQ(read().parent, dir);
  answers[2](std::optional<std::vector<std::filesystem::path>>{{dir, dir / "other"}});
  app->run_until_parked();
  EXPECT_EQ(read().parent, dir);
  EXPECT_EQ(read().destination, dir / "Chapter 2");

  // An answer that comes while a job runs is for the next export only.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.choose_the_parent(cx); });
  hold_writes();
  export_at(quenna::Ulid::from_parts(1, 0, 0));
  answers[3](std::optional<std::vector<std::filesystem::path>>{{dir / "next"}});
  run_ready();
  EXPECT_EQ(read().parent, dir / "next");
  EXPECT_EQ(read().destination, dir / "next" / "Chapter");
  EXPECT_EQ(read().running->folder, dir / "Chapter 2");
  gate->let_through();
  app->run_until_parked();
  EXPECT_EQ(said(), (std::vector<std::string>{"Exported 8 files to Chapter 2"}));
  EXPECT_EQ(read().destination, dir / "next" / "Chapter");
}

TEST_F(ExportPaneView, KeysMoveOverChoicePointsAndTakes) {
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  open(document_of(nseq(1, {nsection(2, 1), ntext(3, "Only a heading")})));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(1, cx); });
  EXPECT_EQ(read().selected, std::nullopt);
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.take_the_keyboard(window, cx); });
  EXPECT_EQ(read().selected, std::nullopt);
  EXPECT_TRUE(window.is_focused(read().list_focus));

  replace_document(nested_document());
  const std::ptrdiff_t most = std::numeric_limits<std::ptrdiff_t>::max();
  const std::ptrdiff_t least = std::numeric_limits<std::ptrdiff_t>::min();
  struct Case {
    std::ptrdiff_t delta;
    std::string want;
  };
  const std::vector<Case> moves = {
      {-1, choice_key_of(10)},  // from nothing: the first stop either way
      {-1, choice_key_of(10)},  // held at the top
      {1, take_key_of(11)},       {2, choice_key_of(20)},
      {most, take_key_of(32)},    {1, take_key_of(32)},  // held at the bottom
      {least, choice_key_of(10)},
  };
  for (const Case& m : moves) {
    update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(m.delta, cx); });
    EXPECT_EQ(read().selected, m.want) << m.delta;
  }

  // Space on a choice point and enter on a take do nothing.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.check_row(cx); });
  EXPECT_TRUE(read().checklist.unchecked.empty());
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.step(1, cx);
    p.show_row(cx);
  });
  EXPECT_EQ(read().selected, take_key_of(11));
  // Space on a take toggles it; on the last checked take of its choice point, nothing.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.check_row(cx); });
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(11)}));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.check_row(cx); });
  EXPECT_TRUE(read().checklist.unchecked.empty());
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(32), false, cx);
    p.step(most, cx);
    p.step(-1, cx);
    p.check_row(cx);
  });
  EXPECT_EQ(read().selected, take_key_of(31));
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(32)}));

  // Enter on a choice point reveals it; revealing one without a line clears the selection.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.step(-1, cx);
    p.step(-1, cx);
  });
  EXPECT_EQ(read().selected, take_key_of(14));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(nid(20), cx); });
  EXPECT_EQ(read().selected, choice_key_of(20));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(nid(77), cx); });
  EXPECT_EQ(read().selected, std::nullopt);
  // The page flashes a choice point it shows.
  EXPECT_FALSE(page.read(*app).flashing);
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(nid(10), cx); });
  ASSERT_TRUE(page.read(*app).flashing);
  EXPECT_EQ(page.read(*app).flashing->alt, nid(10));

  // A selection whose line vanished: the next move starts at the first stop, and so does
  // taking the keyboard.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(nid(30), cx); });
  replace_document(document_of(nseq(1, {npara(2), ntext(3, "x "), nalt(40, {ntext(41, "a")})})));
  EXPECT_EQ(read().selected, choice_key_of(30));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(1, cx); });
  EXPECT_EQ(read().selected, choice_key_of(40));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(1, cx); });
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.take_the_keyboard(window, cx); });
  EXPECT_EQ(read().selected, take_key_of(41));
  update([](ExportPane& p, ui::Context<ExportPane>&) { p.selected = "gone"; });
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.take_the_keyboard(window, cx); });
  EXPECT_EQ(read().selected, choice_key_of(40));
}

TEST_F(ExportPaneView, KeysReachTheListThroughItsBindings) {
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  register_actions(app->actions());
  app->bind_keys(key_bindings());
  open(nested_document());
  ui::set_root_view(window, pane);
  window.draw();
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.take_the_keyboard(window, cx); });
  window.draw();
  for (const char* key : {"down", "space"}) {
    window.dispatch_event(ui::KeyDownEvent{ui::Keystroke::parse(key).value(), false});
    app->run_until_parked();
    window.draw();
  }
  EXPECT_EQ(read().selected, take_key_of(11));
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(11)}));
  ASSERT_NE(app->actions().find("quenna_app::CheckRow"), nullptr);
  EXPECT_EQ(app->actions().find("quenna_app::CheckRow")->documentation,
            "Check or uncheck the take on the row.");
}

TEST_F(ExportPaneView, AHiddenPaneReadsThePageOnlyWhenShown) {
  // Made and hearing the page, never shown: edits of the page only mark its lines stale.
  open(nested_document());
  pane = app->new_entity<ExportPane>([&](ui::Context<ExportPane>& cx) {
    ExportPane made = ExportPane::make(4);
    made.hear(page, cx);
    return made;
  });
  const auto north = [](std::uint64_t choice) {
    return document_of(
        nseq(1, {npara(2), ntext(3, "Go "),
                 nalt(choice, {ntext(choice + 1, "north"), ntext(choice + 2, "south")})}));
  };
  const auto choices = [&] {
    std::vector<quenna::Ulid> out;
    for (const Item& item : read().checklist.items) {
      if (const auto* choice = item.choice()) out.push_back(choice->choice);
    }
    return out;
  };
  replace_document(north(40));
  EXPECT_EQ(read().rebuilds, 0u);
  EXPECT_TRUE(read().stale);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(10), nid(20), nid(30)}));
  // Shown: the lines are the page's again.
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.show(dir, "Book", cx); });
  EXPECT_FALSE(read().stale);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(40)}));

  // Drawn in a window, an edit is read at once.
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  ui::set_root_view(window, pane);
  window.draw();
  replace_document(north(50));
  EXPECT_EQ(read().rebuilds, 1u);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(50)}));
  // A frame drawn without it hides it: the next edits wait.
  window.set_root([](ui::Window&, ui::App&) { return ui::AnyElement(ui::div()); });
  window.draw();
  replace_document(north(60));
  replace_document(north(70));
  EXPECT_EQ(read().rebuilds, 1u);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(50)}));
  // Drawn again, it reads the page before it builds its lines.
  ui::set_root_view(window, pane);
  window.draw();
  EXPECT_EQ(read().rebuilds, 2u);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(70)}));
  ui::kit::forget_window(window, *app);
}

TEST_F(ExportPaneView, ALongChecklistKeepsItsScrollRangeAndScrollsToTheKeys) {
  // 1,000 paragraphs, each with a choice point of takes "w{i}a" and "w{i}b".
  std::vector<quenna::node::Node> nodes;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const std::uint64_t base = 100 + 10 * i;
    nodes.push_back(npara(base));
    nodes.push_back(ntext(base + 1, fmt::format("P{} ", i)));
    nodes.push_back(nalt(base + 2, {ntext(base + 3, fmt::format("w{}a", i)),
                                    ntext(base + 4, fmt::format("w{}b", i))}));
  }
  open(document_of(nseq(1, std::move(nodes))));
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  ui::set_root_view(window, pane);
  window.draw();
  window.draw();
  const std::size_t lines = read().checklist.items.size();
  ASSERT_GE(lines, 3000u);
  ui::ScrollHandle scroll = read().list_scroll;
  // Every line counts in the scroll range: 32 px each, and the list's padding of 4 and 8.
  EXPECT_FLOAT_EQ(scroll.content_size().height, 32.0f * static_cast<float>(lines) + 12);

  // Scrolled to the end, the keys go to the first choice point, far above: the list scrolls
  // back to it although its line was not built.
  scroll.set_offset({0, -scroll.max_offset().y});
  window.draw();
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(-100000, cx); });
  window.draw();
  window.draw();
  const auto& items = read().checklist.items;
  const auto first = std::ranges::find_if(items, [](const Item& i) { return i.choice(); });
  ASSERT_NE(first, items.end());
  // Its line at the top of the view, below the list's top padding of 4.
  EXPECT_FLOAT_EQ(scroll.offset().y, -(4 + 32.0f * static_cast<float>(first - items.begin())));
  ui::kit::forget_window(window, *app);
}

TEST_F(ExportPaneView, DrawsIdleAndRunning) {
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  open(nested_document());
  ui::set_root_view(window, pane);
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(12), false, cx);
    p.reveal(nid(10), cx);
  });
  window.draw();
  hold_writes();
  export_at(quenna::Ulid::from_parts(1, 0, 0));
  update([](ExportPane& p, ui::Context<ExportPane>&) { p.running->slow = true; });
  window.draw();
  gate->let_through();
  app->run_until_parked();
  window.draw();
  EXPECT_FALSE(read().running);
}

}  // namespace
}  // namespace quenna_app::export_pane
