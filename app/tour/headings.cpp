#include "app/tour/headings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/spans.hpp"
#include "core/node.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::headings {
namespace {

using quenna_canvas::document::DocumentView;

// A section marker's kind in the marker run.
constexpr std::uint8_t kSection = 1;

// One row of the key table: the keystroke and the label of the report after it.
struct Keyed {
  std::string_view keystroke;
  std::string_view label;
};

constexpr std::array<Keyed, 5> kKeys = {{
    {"ctrl-cmd-1",
     "\xE2\x8C\x83\xE2\x8C\x98"
     "1"},
    {"ctrl-cmd-]", "\xE2\x8C\x83\xE2\x8C\x98]"},
    {"ctrl-cmd-]", "\xE2\x8C\x83\xE2\x8C\x98]"},
    {"ctrl-cmd-[", "\xE2\x8C\x83\xE2\x8C\x98["},
    {"ctrl-cmd-0",
     "\xE2\x8C\x83\xE2\x8C\x98"
     "0"},
}};

// "## " typed at `offset`, reported with the caret under the label "##", and undone once.
ui::Task<void> hashes_at(std::size_t offset, ui::Duration pace, View view, ui::WindowHandle window,
                         ui::AsyncApp async) {
  input::place(async, view, window, offset);
  input::press(async, view, window,
               [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
                 v.replace_text_in_range(std::nullopt, "## ", cx);
               });
  co_await pacing::tick(async, window, pace);
  input::holding(async, [&](ui::App& app) {
    heading(view, "##", app);
    canvas::caret(app, view, "##");
  });
  input::key(async, window, "secondary-z");
  co_await pacing::tick(async, window, pace);
}

}  // namespace

quenna_canvas::typography::BlockFace face_of(
    const quenna_canvas::typography::Typography& typography, std::optional<std::uint8_t> level) {
  if (level && *level >= 1 && *level <= 3) {
    return quenna_canvas::typography::block_face(typography, quenna::node::HeadingLevel(*level));
  }
  return quenna_canvas::typography::block_face(typography, std::nullopt);
}

std::vector<Placed> placed(const quenna_canvas::document::frame::Frame& frame) {
  std::vector<Placed> out;
  if (!frame.page) return out;
  for (const auto& block : frame.page->blocks) {
    out.push_back({frame.page_origin.y + block.top, block.geometry.line_height,
                   block.geometry.rows.size(),
                   block.heading ? std::optional<std::uint8_t>(block.level) : std::nullopt});
  }
  return out;
}

float air(std::span<const Placed> blocks, std::size_t index) {
  if (index == 0) return blocks[0].top;
  const Placed& before = blocks[index - 1];
  const float rows = static_cast<float>(std::max<std::size_t>(before.rows, 1));
  return blocks[index].top - (before.top + before.row_height * rows);
}

std::string heading_line(std::string_view label,
                         std::span<const quenna::cursor::RenderMarker> opening,
                         const quenna_canvas::typography::Typography& typography,
                         std::span<const Placed> blocks) {
  const auto section = std::ranges::find_if(
      opening, [](const quenna::cursor::RenderMarker& m) { return m.kind == kSection; });
  if (section == opening.end()) return transcript::line(label, "a paragraph, at the body size");
  const std::uint8_t level = section->level;
  const auto drawn =
      std::ranges::find_if(blocks, [&](const Placed& b) { return b.heading == level; });
  if (drawn == blocks.end()) {
    return transcript::line(label,
                            fmt::format("heading {} \xC2\xB7 the canvas has not drawn it", level));
  }
  const auto face = face_of(typography, level);
  const float above = air(blocks, static_cast<std::size_t>(drawn - blocks.begin()));
  return transcript::line(
      label, fmt::format("heading {} \xC2\xB7 {}px type on {}px rows \xC2\xB7 {}px of air above it",
                         level, transcript::plain(face.size), transcript::plain(face.line_height),
                         transcript::right(transcript::fixed(above, 0), 3)));
}

void heading(const View& view, std::string_view label, const ui::App& app) {
  const DocumentView& v = view.read(app);
  const quenna_canvas::document::frame::Frame frame = v.frame.borrow()->clone();
  const std::vector<quenna::cursor::RenderMarker> opening = v.session.paragraph_opening();
  transcript::print(heading_line(label, opening, v.typography, placed(frame)));
}

ui::Task<void> headings(ui::Duration pace, View view, ui::WindowHandle window, ui::AsyncApp async) {
  const auto tick = [&] { return pacing::tick(async, window, pace); };
  const auto report = [&](std::string_view label) {
    input::holding(async, [&](ui::App& app) { heading(view, label, app); });
  };
  const auto caret = [&](std::string_view label) {
    input::holding(async, [&](ui::App& app) { canvas::caret(app, view, label); });
  };
  const auto undo = [&] { input::key(async, window, "secondary-z"); };

  // 1: the caret one character into the third block.
  const std::optional<std::size_t> third = input::holding(async, [&](ui::App& app) {
    const quenna_canvas::spans::Rendered& page = *view.read(app).rendered;
    if (page.blocks.size() < 3) return std::optional<std::size_t>();
    return std::optional(page.char_from_byte(page.blocks[2].start));
  });
  if (!third) zorl_common::die(kThreeBlocks);
  const std::size_t n = *third;
  input::place(async, view, window, n + 1);
  co_await tick();

  // 2: the key table, a report after each key.
  for (const Keyed& row : kKeys) {
    input::key(async, window, row.keystroke);
    co_await tick();
    report(row.label);
  }

  // 3: the five heading changes undone at once.
  for (int i = 0; i < 5; ++i) undo();
  co_await tick();
  report("undo");

  // 4 to 6: "## " typed at the first paragraph that opens in plain prose, undone.
  co_await hashes_at(canvas::plain_paragraph_start(async, view), pace, view, window, async);
  report("undo");
  caret("undo");
  undo();
  co_await tick();

  // 7 to 9: "## " typed at the third block's start, undone.
  caret("undo");
  co_await hashes_at(n, pace, view, window, async);
  caret("undo");

  // Typed hashes are two steps, the typing and the heading made of it: the one undo above took
  // back the heading and left the hashes. One more takes them too, so the page the run goes on
  // with is the one it handed over.
  undo();
  co_await tick();
  caret("undo");
}

}  // namespace quenna_app::tour::headings
