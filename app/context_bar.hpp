#pragma once

// What the context bar holds: the take commands that apply where the caret stands, as a list
// of pieces for each situation, the list's estimated width, and the fitting of the list into
// the room there is, which moves the Stack Takes and Compare commands into a "More" menu when
// the room is short.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace quenna_app::context_bar {

// A command button of the bar, one byte.
enum class TakeCommand : std::uint8_t {
  CloseStack = 0,
  CloseComparison = 1,
  PreviousTake = 2,
  NextTake = 3,
  AddTake = 4,
  StackTakes = 5,
  Compare = 6,
  SettleTake = 7,
  DeleteTake = 8,
  Select = 9,
};

// The button's element id ("context-bar-add-take"); both close commands share
// "context-bar-close", and only one of them is ever on the bar.
std::string_view element_id(TakeCommand command);
// The button's text and tooltip ("Add Take").
std::string_view label(TakeCommand command);
// The qualified name of the canvas action the button dispatches ("quenna::Fork"). Closing a
// stack or a comparison sends the action that opened it.
std::string_view action_name(TakeCommand command);
// True for the two step commands, which show a chevron icon in place of their label.
bool has_icon(TakeCommand command);

// One element of the bar.
struct Piece {
  // A button that dispatches a canvas action.
  struct Command {
    bool enabled = true;
    TakeCommand command = TakeCommand::AddTake;
    friend bool operator==(const Command&, const Command&) = default;
  };
  // The text "{place} of {count}"; place is 1-based.
  struct Count {
    std::uint64_t place = 0;
    std::uint64_t count = 0;
    friend bool operator==(const Count&, const Count&) = default;
  };
  // A thin vertical rule between groups.
  struct Divider {
    friend bool operator==(const Divider&, const Divider&) = default;
  };
  // A button with a menu of the commands that did not fit, in bar order.
  struct More {
    std::vector<TakeCommand> commands;
    friend bool operator==(const More&, const More&) = default;
  };
  // The button that hides the bar.
  struct Hide {
    friend bool operator==(const Hide&, const Hide&) = default;
  };

  std::variant<Command, Count, Divider, More, Hide> value;

  friend bool operator==(const Piece&, const Piece&) = default;
};

// The chosen pieces, left to right, and their estimated width in pixels.
struct Pieces {
  std::vector<Piece> pieces;
  float width = 0;
  friend bool operator==(const Pieces&, const Pieces&) = default;
};

// What the shell found at the caret.
struct Situation {
  // No take holds the caret and the selection is not empty.
  struct Selection {
    bool can_fork = false;  // Add Take is enabled
  };
  // The caret lies inside a take (of the innermost choice point there).
  struct InTake {
    std::uint64_t place = 1;  // the shown take's place among the takes, 1-based
    std::uint64_t count = 0;  // the number of takes
  };
  // The takes of a choice point are stacked beside the page.
  struct Stacked {
    std::uint64_t place = 1;
    std::uint64_t count = 0;
    bool in_stacked_take = false;  // the keyboard is in a stacked take: Select is enabled
  };
  // A comparison is shown beside the page (place of the compared take).
  struct Compared {
    std::uint64_t place = 1;
    std::uint64_t count = 0;
  };

  std::variant<Selection, InTake, Stacked, Compared> value;
};

// A text's width in the bar's font, taken up to the next whole pixel.
using Measure = std::function<std::uint32_t(std::string_view text)>;

// The pieces of `situation` with the last `trim` (0 to 2) of Stack Takes and Compare moved
// into "More"; the trim matters only inside a take.
std::vector<Piece> pieces_at(const Situation& situation, int trim);

// The estimated width in pixels of `pieces`, row padding and gaps included.
float estimate_width(const std::vector<Piece>& pieces, const Measure& measure);

// The pieces of the first trim level whose estimate fits `room` (any level fits when the room
// is unknown); none when not even the most trimmed list fits.
std::optional<Pieces> fit_pieces(const Situation& situation, std::optional<float> room,
                                 const Measure& measure);

}  // namespace quenna_app::context_bar
