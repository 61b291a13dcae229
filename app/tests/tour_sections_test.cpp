/*
 * Tests single sections of the tour and the helpers beneath them. The scenario tests run a section
 * in a window and compare the page, the variants or the clipboard before and after, because a
 * section has to leave the writer's things as it found them. The bundle fixture builds a peer, a
 * snapshot and a history that agree, then pairs them with wrong parts to see which notice comes
 * out. The remaining tests work on rendered text, where offsets count characters and not bytes, so
 * many samples carry accented letters to make the two differ.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/audition_with_space.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/sections/choosing.hpp"
#include "app/tour/sections/forking.hpp"
#include "app/tour/sections/opening.hpp"
#include "app/tour/sections/state.hpp"
#include "app/tour/shell.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/fixture.hpp"
#include "canvas/spans.hpp"
#include "core/bundle.hpp"
#include "core/checkpoint/stored.hpp"
#include "core/clock.hpp"
#include "core/collaboration.hpp"
#include "core/file.hpp"
#include "core/tests/history_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna_app::tour {
namespace {

namespace fixture = quenna_canvas::fixture;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

class TourSections : public quenna_app::testing::ScenarioHarness {
 protected:
  // Returns a copy of the shown text, so a value taken before a section still holds the old text
  // when it is compared afterwards.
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
  // The section works by key presses, which need the page to hold the keyboard.
  focus_the_page();
  const std::string before = page();
  const Lines got = lines([](Scene s) {
    return audition_with_space::audition_with_space(s.pace, s.shell, s.window, s.async);
  });
  // The checks below read all four lines, so the count is asserted first.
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
  // The section's own line already claims the document is back; this compares the text
  // independently of that claim.
  EXPECT_EQ(page(), before);
}

TEST_F(TourSections, WithoutAForkTheAuditionAndTheChoiceSaySo) {
  open_the_window(fixture::plain("The frost came overnight."));
  EXPECT_EQ(lines([](Scene s) {
              return audition_with_space::audition_with_space(s.pace, s.shell, s.window, s.async);
            }),
            Lines{"drive: space  the pane shows no fork with takes to walk"});
  // Starts with a value in it, so the check below passes only if the call really returned no fork.
  std::optional<quenna::Ulid> fork = quenna::Ulid{};
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              fork = audition_with_space::use_an_alternative(s.shell, s.window, s.async);
              // The call above is an ordinary one, so this co_return is what makes the lambda a
              // coroutine and lets it return a Task.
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
  // The click's effects are allowed to finish before the page is read; the text is compared only
  // after this.
  settled(*opened);
  EXPECT_NE(page(), before);
  // This sentence belongs to the take that was out of use, so finding it shows which take the page
  // now has and not just that something changed.
  EXPECT_NE(page().find("He did not go in at once"), std::string::npos);
}

TEST_F(TourSections, TheForksEndWithEveryEditUndoneAndTheVariantsAsTheyWere) {
  open_the_window();
  focus_the_page();
  // Kept for the whole test, so the variants before and after are counted on the same canvas.
  const input::View view = input::canvas_of(opened->shell, app->to_async());
  const auto variants = [&] { return canvas::variants(*app, view); };
  const std::string before = page();
  const std::size_t variants_before = variants();
  const Lines got = lines([](Scene s) -> ui::Task<void> {
    run::Drive drive{s.window, s.shell, s.pace, false, std::nullopt, std::nullopt, {}};
    // The section reads everything from this state, which run_tour would otherwise supply. It
    // carries the canvas view because the forks are made on it; the copy test passes none.
    run::steps::State state{s.async, std::move(drive), input::canvas_of(s.shell, s.async),
                            std::nullopt};
    co_await sections::forking::forks(state);
  });
  // The first undo line follows the fork and its collapse: both are undone.
  const auto undone = std::ranges::find_if(
      got, [](const std::string& line) { return line.starts_with("drive: undo   back to "); });
  ASSERT_NE(undone, got.end()) << ::testing::PrintToString(got);
  // The first undo line must already name the starting count. One undone step short, and the
  // number printed would still include the new fork.
  EXPECT_EQ(*undone, fmt::format("drive: undo   back to {} variants", variants_before));
  settled(*opened);
  EXPECT_EQ(variants(), variants_before);
  EXPECT_EQ(page(), before);
}

// A bundle's bytes as the window writes them: the document's text, an engine snapshot of it and
// a history of one step at the snapshot's version.
class TourBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer is made from the same text the good bundle stores, which is what lets the snapshot
    // and the saved text agree.
    auto made = quenna::collaboration::Peer::from_document(7, doc("The frost came overnight."));
    ASSERT_TRUE(made.has_value());
    peer.emplace(std::move(*made));
    // The step's version is read from the peer itself, and the snapshot is exported later from the
    // same unchanged peer, so the history points at a state the snapshot contains.
    const quenna::checkpoint::Version at{peer->doc()->state_frontiers()};
    // The step and the history both refer to this path id, so the three must be built from the one
    // value.
    const auto path = quenna::testing::timed_id(1000, 1);
    // Moved in, not copied from a braced list: GCC 12 takes the copy of a step's empty
    // checkpoint for uninitialized when this file is compiled in a batch.
    std::vector<quenna::checkpoint::Step> steps;
    steps.push_back(
        quenna::testing::step_of(quenna::testing::timed_id(1000, 2), std::nullopt, path, {}, at));
    std::vector<quenna::checkpoint::Path> paths;
    paths.push_back(quenna::testing::path_of(path));
    history = quenna::testing::history_of(std::move(steps), std::move(paths), path);
    // Exported last and kept as plain bytes, so that a test can swap in other bytes without
    // touching the history.
    auto exported = peer->doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
    ASSERT_TRUE(exported.has_value());
    snapshot = std::move(*exported);
  }
  static quenna::document::Document doc(std::string_view text) {
    using quenna::node::Node;
    // Both documents made here have the same node ids, so two of them differ in their text alone.
    return {Node::seq(quenna::testing::id(1), {Node::text(quenna::testing::id(2), text)}), {}, {}};
  }
  // The bundle of `document`'s text beside `with_snapshot`.
  std::vector<std::uint8_t> bundle(const quenna::document::Document& document,
                                   const std::vector<std::uint8_t>& with_snapshot) const {
    quenna::file::QuennaFile file;
    file.document = document.clone();
    // The fixture's history is written into every bundle, even beside a snapshot it does not fit;
    // whether it can be used is decided on reading.
    auto bytes = quenna::bundle::write(file, std::span<const std::uint8_t>(with_snapshot), history);
    EXPECT_TRUE(bytes.has_value());
    // A failed write has already been recorded by the check above, and empty bytes let the test go
    // on without reading a missing value.
    return bytes.value_or(std::vector<std::uint8_t>{});
  }

  std::optional<quenna::collaboration::Peer> peer;
  quenna::checkpoint::History history;
  std::vector<std::uint8_t> snapshot;
};

TEST_F(TourBundle, TheBundleLineSaysWhatTheFileHolds) {
  const std::string dot = " \xC2\xB7 ";
  // Nine bytes that are no archive; the count in the expected line below is this array's size.
  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  const auto good = bundle(*peer->document(), snapshot);
  // The text is sound and the four snapshot bytes are not, which separates unreadable history from
  // an unreadable file.
  const auto damaged = bundle(*peer->document(), {0x6e, 0x6f, 0x70, 0x65});
  // The snapshot is intact but belongs to the peer's text, so this bundle fails on the comparison
  // of the two texts rather than on reading.
  const auto another = bundle(doc("The frost never came."), snapshot);
  // The size is computed by writing the history out, so the test does not depend on how many bytes
  // the stored form takes.
  const std::string history_size =
      fmt::format("{} bytes", quenna::checkpoint::stored::write(history).size());
  struct Case {
    const char* name;
    std::optional<std::span<const std::uint8_t>> bytes;
    // The whole observation, or how it starts when the error's own text follows.
    std::string line;
    bool whole = true;
  };
  // The byte spans borrow from the vectors above, which must stay alive and unchanged until the
  // loop is done. In the last two cases a history was written, yet the line says none, because it
  // is of no use without a snapshot that matches.
  const Case cases[] = {
      {"missing", std::nullopt, "not written"},
      {"garbage", garbage, "9 bytes, unreadable: ", false},
      {"good", good,
       fmt::format("{} bytes{}history {}{}notice None", good.size(), dot, history_size, dot)},
      {"a damaged snapshot", damaged,
       fmt::format("{} bytes{}history none{}notice Some(\"this quenna's history could not be "
                   "read; it opened from the text saved beside it\")",
                   damaged.size(), dot, dot)},
      {"another text's snapshot", another,
       fmt::format("{} bytes{}history none{}notice Some(\"this quenna's history is not of the "
                   "text saved beside it; it opened from the text\")",
                   another.size(), dot, dot)},
  };
  for (const Case& c : cases) {
    const std::string got = sections::opening::bundle_observation(c.bytes);
    if (c.whole) {
      EXPECT_EQ(got, c.line) << c.name;
    } else {
      EXPECT_TRUE(got.starts_with(c.line)) << c.name << ": " << got;
    }
  }
}

TEST(TourOpening, TheCopyLineQuotesTheClipboardsFirstLine) {
  struct Case {
    std::optional<std::string> text;
    std::string line;
  };
  // The count covers the whole clipboard and the quotation its first line alone. In the last case
  // the first line has 12 characters, the two line feeds make 14 and \"second\" makes 20, while in
  // bytes it would be 21; the inner quotes are escaped.
  const Case cases[] = {
      {std::nullopt, "drive: copy   the clipboard holds no text\n"},
      {"One line, whole",
       "drive: copy   15 chars on the clipboard \xC2\xB7 opens \"One line, whole\"\n"},
      {"Caf\xC3\xA9 \"first\"\n\nsecond",
       "drive: copy   20 chars on the clipboard \xC2\xB7 opens \"Caf\xC3\xA9 \\\"first\\\"\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(sections::opening::copy_line(c.text), c.line);
}

TEST_F(TourSections, TheCopyPutsBackWhatTheClipboardHeldOrLeavesTheMarkdown) {
  open_the_window();
  focus_the_page();
  ui::Platform* board = ui::kit::platform(*app);
  ASSERT_NE(board, nullptr);
  struct Case {
    const char* name;
    // On the clipboard before the copy; none for an empty clipboard.
    std::optional<std::string> before;
  };
  // The empty clipboard first: nothing the section writes back can empty it again.
  const Case cases[] = {{"an empty clipboard", std::nullopt},
                        {"a clipboard with text", "the writer's own note"}};
  for (const Case& c : cases) {
    if (c.before) board->write_to_clipboard(ui::ClipboardItem{{{*c.before, std::nullopt}}});
    // Confirms the starting state, above all that the clipboard really is empty in the first case.
    // The Markdown left by that case is overwritten by the second.
    ASSERT_EQ(board->read_from_clipboard().has_value(), c.before.has_value()) << c.name;
    const Lines got = lines([](Scene s) -> ui::Task<void> {
      run::Drive drive{s.window, s.shell, s.pace, false, std::nullopt, std::nullopt, {}};
      run::steps::State state{s.async, std::move(drive), std::nullopt, std::nullopt};
      co_await sections::opening::the_copy(state);
    });
    ASSERT_GE(got.size(), 2u) << c.name;
    EXPECT_EQ(got[0], "drive: Copy as Markdown, ctrl-cmd-c") << c.name;
    EXPECT_TRUE(got[1].find(" chars on the clipboard \xC2\xB7 opens \"The frost came") !=
                std::string::npos)
        << c.name << ": " << got[1];
    const std::optional<ui::ClipboardItem> after = board->read_from_clipboard();
    // Something must be there in both cases, either the writer's text put back or the Markdown, so
    // the text can be read below.
    ASSERT_TRUE(after.has_value()) << c.name;
    if (c.before) {
      // The whole text is compared, since the section printed the Markdown's opening and so must
      // have replaced the note for a while.
      EXPECT_EQ(after->text(), *c.before) << c.name;
    } else {
      EXPECT_TRUE(after->text().starts_with("The frost came")) << c.name << ": " << after->text();
    }
  }
}

// Renders with the document's own configuration, which decides the take shown for each fork.
quenna_canvas::spans::Rendered rendered(const quenna::document::Document& doc) {
  return quenna_canvas::spans::render_with(doc.root, doc.configuration);
}

TEST(TourForking, TheCutRangeIsTheFirstVariantWithProseEitherSideAndACharacterMore) {
  using quenna::node::Node;
  // Random ids will do, because the test looks nodes up by the range it gets back and never by a
  // fixed id.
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
  // \"Café \" takes characters 0 to 4 and \"no\" 5 and 6, and a paragraph break follows, so that
  // variant is passed over. The break is 7 and 8, \"A \" 9 and 10, and \"cold\" 11 to 14. One
  // character more on either side gives 10 to 16, the end not included.
  cases.push_back(
      {"ends its paragraph, the next one found", {}, std::pair<std::size_t, std::size_t>{10, 16}});
  cases.back().children.push_back(text("Caf\xC3\xA9 "));
  cases.back().children.push_back(alt("no"));
  cases.back().children.push_back(para());
  cases.back().children.push_back(text("A "));
  cases.back().children.push_back(alt("cold"));
  cases.back().children.push_back(text(" snap"));
  // The children are moved out into the document, so the loop needs a mutable reference and a case
  // can be used once.
  for (Case& c : cases) {
    const quenna::document::Document doc{
        Node::seq(quenna::clock::random_ulid(), std::move(c.children)), {}, {}};
    const auto page = rendered(doc);
    const auto range = sections::forking::cut_range(page);
    EXPECT_EQ(range.has_value(), c.range.has_value()) << c.name;
    if (range && c.range) {
      EXPECT_EQ(range->first, *c.range) << c.name;
      // Takes are numbered from 1 here, which leaves 0 free to mean that the fork is not on the
      // page.
      EXPECT_EQ(sections::forking::shown_take(page, range->second), 1u) << c.name;
    }
  }
  // The page has no fork at all, so looking up any id gives 0 instead of failing.
  EXPECT_EQ(sections::forking::shown_take(rendered(fixture::plain("x")), quenna::Ulid{}), 0u);
}

TEST(TourForking, BlocksMovedAreCountedOverTheShorterList) {
  using Tops = std::vector<std::pair<float, std::size_t>>;
  // Two pairs are compared, as the second list has two: the first pair is equal, 20 against 40 is
  // a move, and the block at 60 has no partner and is not counted.
  EXPECT_EQ(sections::forking::moved(Tops{{0, 1}, {20, 2}, {60, 1}}, Tops{{0, 1}, {40, 2}}), 1u);
  // The tops are both 20 here, but the second numbers are 1 and 2, and that difference counts as
  // well.
  EXPECT_EQ(sections::forking::moved(Tops{{0, 1}, {20, 1}}, Tops{{0, 1}, {20, 2}, {60, 1}}), 1u);
  EXPECT_EQ(sections::forking::moved(Tops{}, Tops{{0, 1}}), 0u);
}

TEST(TourChoosing, TheTypedLineQuotesTheLast48CharactersOrAll) {
  EXPECT_EQ(sections::choosing::last_characters("short\nend", 48), "short\nend");
  // 61 characters in 62 bytes. The last 48 are 47 times b and the accented letter, 49 bytes in
  // all, so cutting by bytes would lose a b.
  const std::string accented = std::string(10, 'a') + std::string(50, 'b') + "\xC3\xA9";
  EXPECT_EQ(sections::choosing::last_characters(accented, 48), std::string(47, 'b') + "\xC3\xA9");
}

TEST(TourChoosing, TheBreaksGoHalfwayThroughTheSecondBlockInCharacters) {
  const std::string_view texts[] = {"Frost", "Caf\xC3\xA9 cr\xC3\xA8me",
                                    "\xC3\x89t\xC3\xA9 br\xC3\xBBl\xC3\xA9", "x", ""};
  const auto page = rendered(fixture::paragraphs(texts));
  // The empty last text is still a block of its own, so it can be used as a case below.
  ASSERT_EQ(page.blocks.size(), 5u);
  struct Case {
    std::size_t block;
    // The text from M on.
    std::string_view from;
  };
  const Case cases[] = {
      {1, "cr\xC3\xA8me"},         // even: two halves of five characters
      {2, "br\xC3\xBBl\xC3\xA9"},  // odd: the caret before the middle character
      {3, "x"},                    // one character: before it
      {4, ""},                     // empty: at its start
  };
  for (const Case& c : cases) {
    const auto& block = page.blocks[c.block];
    // The bounds go in as character offsets of the page and the answer is one too, not an offset
    // within the block. For \"Café crème\", ten characters long, it lies five after the block's
    // start.
    const std::size_t m = sections::choosing::middle(
        {page.char_from_byte(block.start), page.char_from_byte(block.end)});
    // Walks back from a character offset to a byte offset, stopping at the first byte whose
    // character is m, so that the text can be cut there.
    std::size_t byte = block.start;
    while (page.char_from_byte(byte) < m) ++byte;
    EXPECT_EQ(std::string_view(page.text).substr(byte, block.end - byte), c.from) << c.block;
  }
}

TEST(TourChoosing, TheRowOffsetIsAThirdIntoTheFirstPlacedBlocksLastRow) {
  namespace frame = quenna_canvas::document::frame;
  // "Café crème " is 13 bytes and 11 characters; "brûlée" 8 bytes and 6 characters.
  const std::string_view texts[] = {"Frost",
                                    "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                                    "e"};
  const auto page = rendered(fixture::paragraphs(texts));
  ASSERT_EQ(page.blocks.size(), 2u);
  // The block's start and end are byte offsets in the page, while the rows count bytes from the
  // start of the block, which is why a row of the second paragraph can begin at 0.
  const auto placed = [&](std::size_t block, quenna_canvas::geometry::Rows rows) {
    quenna_canvas::blocks::PlacedBlock p;
    p.start = page.blocks[block].start;
    p.end = page.blocks[block].end;
    p.geometry.rows = std::move(rows);
    return p;
  };
  // Expected offsets are characters of the page, so the second paragraph's start is converted once
  // and the position within the block added to it.
  const std::size_t second = page.char_from_byte(page.blocks[1].start);
  struct Case {
    const char* name;
    std::vector<quenna_canvas::blocks::PlacedBlock> blocks;
    std::optional<std::size_t> offset;
  };
  // A third of the row is taken in bytes and rounded down, then turned into characters. For one
  // row 21 / 3 is byte 7, the seventh character, so 6 is added. For the wrapped row 8 / 3 is 2,
  // giving byte 15, which is character 13 after the eleven of the first row and two more. For
  // \"Frost\" 5 / 3 is 1.
  const Case cases[] = {
      {"no placed block", {}, std::nullopt},
      // Byte 7 of "Café crème…" is its seventh character, the "r".
      {"one row", {placed(1, {{0, 21}})}, second + 6},
      // The last row, 8 bytes: 2 bytes in, at the "û".
      {"wrapped", {placed(1, {{0, 13}, {13, 21}})}, second + 13},
      // The page scrolled so that its first placed block is the first paragraph.
      {"another first block", {placed(0, {{0, 5}}), placed(1, {{0, 21}})}, 1},
  };
  for (const Case& c : cases) {
    frame::Frame f;
    auto column = std::make_shared<quenna_canvas::blocks::Column>();
    // Copied, because the cases are const; each case gets a fresh column and frame, so no blocks
    // carry over from the one before.
    column->blocks = c.blocks;
    f.page = column;
    EXPECT_EQ(sections::choosing::row_offset(f, page), c.offset) << c.name;
  }
}

}  // namespace
}  // namespace quenna_app::tour
