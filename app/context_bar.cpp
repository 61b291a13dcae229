/*
 * Works out which pieces the context bar shows in a situation and how wide they will be.
 * `fit_pieces` asks `pieces_at` for the list at rising trim levels, has `estimate_width` add it
 * up, and returns the first list that fits the room. Text widths come from the caller's `measure`,
 * and nothing is kept between calls. The order of a list is the order along the bar.
 */
#include "app/context_bar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quenna_app::context_bar {
namespace {

struct CommandFace {
  // Both Close rows share one id, which works because `pieces_at` puts at most one of them in a
  // bar.
  std::string_view element_id;
  std::string_view label;
  std::string_view action;
  // When set, `piece_width` counts a fixed square and does not measure the label.
  bool icon;
};

// By `TakeCommand` value.
constexpr std::array<CommandFace, 10> kCommands = {{
    {"context-bar-close", "Close", "quenna::StackTakes", false},
    {"context-bar-close", "Close", "quenna::Compare", false},
    {"context-bar-previous-take", "Previous Take", "quenna::CyclePrevious", true},
    {"context-bar-next-take", "Next Take", "quenna::CycleNext", true},
    {"context-bar-add-take", "Add Take", "quenna::Fork", false},
    {"context-bar-stack-takes", "Stack Takes", "quenna::StackTakes", false},
    {"context-bar-compare", "Compare", "quenna::Compare", false},
    {"context-bar-settle-take", "Settle Take", "quenna::Collapse", false},
    {"context-bar-delete-take", "Delete Take", "quenna::DeleteAlternative", false},
    {"context-bar-select", "Select", "quenna::SelectTake", false},
}};

// The enum value is an unchecked index, so a new `TakeCommand` needs its row at the same position.
// Too few rows would still compile and leave blank faces at the end of the table.
const CommandFace& face(TakeCommand command) {
  return kCommands[static_cast<std::size_t>(command)];
}

// Widths in pixels that match the drawing: 4 px padding each side of the row and between
// pieces, 8 px each side of a label, 2 px each side of the count, a 1 px rule with 2 px each
// side, and 24 px square icon buttons.
constexpr float kRowPadding = 8;
constexpr float kGap = 4;
constexpr float kIconButton = 24;
constexpr float kLabelPadding = 16;
constexpr float kCountPadding = 4;
constexpr float kDivider = 5;

// A disabled command keeps its place and its full width, since `piece_width` does not look at
// `enabled`.
Piece command(TakeCommand c, bool enabled = true) { return Piece{Piece::Command{enabled, c}}; }
Piece count(std::uint64_t place, std::uint64_t total) { return Piece{Piece::Count{place, total}}; }
Piece divider() { return Piece{Piece::Divider{}}; }
Piece hide() { return Piece{Piece::Hide{}}; }

std::vector<Piece> in_take(const Situation::InTake& at, int trim) {
  std::vector<Piece> out = {command(TakeCommand::PreviousTake), count(at.place, at.count),
                            command(TakeCommand::NextTake), divider(),
                            command(TakeCommand::AddTake)};
  // Trimming moves the last of the movable commands first, so Compare leaves before Stack
  // Takes; both keep bar order wherever they end up.
  constexpr std::array<TakeCommand, 2> kMovable = {TakeCommand::StackTakes, TakeCommand::Compare};
  // Clamped so the subtraction below cannot wrap. A trim of 1 keeps Stack Takes and moves Compare;
  // 2 moves both.
  const std::size_t moved = static_cast<std::size_t>(std::clamp(trim, 0, 2));
  const std::size_t staying = kMovable.size() - moved;
  // The divider goes with its group; otherwise a trim of 2 would leave two dividers side by side.
  if (staying > 0) {
    out.push_back(divider());
    for (std::size_t i = 0; i < staying; ++i) out.push_back(command(kMovable[i]));
  }
  out.push_back(divider());
  out.push_back(command(TakeCommand::SettleTake));
  out.push_back(command(TakeCommand::DeleteTake));
  if (moved > 0) {
    out.push_back(divider());
    // The tail of `kMovable` from `staying` on, so More holds exactly what was left out above.
    out.push_back(Piece{Piece::More{{kMovable.begin() + staying, kMovable.end()}}});
  }
  out.push_back(divider());
  out.push_back(hide());
  return out;
}

float piece_width(const Piece& piece, const Measure& measure) {
  // One overload per kind of piece: a new kind without its own fails to compile at the
  // `std::visit`.
  struct Width {
    const Measure& measure;
    float operator()(const Piece::Command& c) const {
      if (has_icon(c.command)) return kIconButton;
      return static_cast<float>(measure(label(c.command))) + kLabelPadding;
    }
    float operator()(const Piece::Count& c) const {
      return static_cast<float>(measure(fmt::format("{} of {}", c.place, c.count))) + kCountPadding;
    }
    float operator()(const Piece::Divider&) const { return kDivider; }
    float operator()(const Piece::More&) const { return kIconButton; }
    float operator()(const Piece::Hide&) const { return kIconButton; }
  };
  return std::visit(Width{measure}, piece.value);
}

}  // namespace

std::string_view element_id(TakeCommand command) { return face(command).element_id; }
std::string_view label(TakeCommand command) { return face(command).label; }
std::string_view action_name(TakeCommand command) { return face(command).action; }
bool has_icon(TakeCommand command) { return face(command).icon; }

// `trim` matters only inside a take; the other situations have nothing to move and ignore it.
std::vector<Piece> pieces_at(const Situation& situation, int trim) {
  if (const auto* s = std::get_if<Situation::Selection>(&situation.value)) {
    return {command(TakeCommand::AddTake, s->can_fork), divider(), hide()};
  }
  if (const auto* s = std::get_if<Situation::Stacked>(&situation.value)) {
    // Select stays visible but is disabled until the caret situation reports `in_stacked_take`; in
    // a comparison it is enabled throughout.
    return {command(TakeCommand::PreviousTake),
            count(s->place, s->count),
            command(TakeCommand::NextTake),
            divider(),
            command(TakeCommand::Select, s->in_stacked_take),
            command(TakeCommand::CloseStack),
            divider(),
            hide()};
  }
  if (const auto* s = std::get_if<Situation::Compared>(&situation.value)) {
    return {command(TakeCommand::PreviousTake),
            count(s->place, s->count),
            command(TakeCommand::NextTake),
            divider(),
            command(TakeCommand::Select),
            command(TakeCommand::CloseComparison),
            divider(),
            hide()};
  }
  return in_take(std::get<Situation::InTake>(situation.value), trim);
}

float estimate_width(const std::vector<Piece>& pieces, const Measure& measure) {
  // Without this, `size() - 1` would wrap round to a huge number of gaps.
  if (pieces.empty()) return kRowPadding;
  // Gaps lie between pieces, one fewer than there are pieces. For a selection with a 50 px Add
  // Take label: 8 + 2 × 4 + 66 + 5 + 24 = 111.
  float width = kRowPadding + kGap * static_cast<float>(pieces.size() - 1);
  for (const Piece& piece : pieces) width += piece_width(piece, measure);
  return width;
}

std::optional<Pieces> fit_pieces(const Situation& situation, std::optional<float> room,
                                 const Measure& measure) {
  // 2 is the number of movable commands in `in_take`; elsewhere a second try would give the same
  // list.
  const int highest = std::holds_alternative<Situation::InTake>(situation.value) ? 2 : 0;
  for (int trim = 0; trim <= highest; ++trim) {
    std::vector<Piece> pieces = pieces_at(situation, trim);
    const float width = estimate_width(pieces, measure);
    // An unknown room accepts the untrimmed list at once.
    if (!room || width <= *room) return Pieces{std::move(pieces), width};
  }
  // Reached only when a room was given and even the most trimmed list is wider.
  return std::nullopt;
}

}  // namespace quenna_app::context_bar
