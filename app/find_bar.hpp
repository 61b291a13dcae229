#pragma once

// The find bar: the strip where the writer types what to look for in the page and what to put
// in its place. It never searches itself: it keeps the query and announces every change and
// request as a `FindEvent` to the window's shell, which searches the page and hands the match
// count back through `current` and `count`.
//
// An entity of the UI toolkit, drawn as a view; everything runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/kit/input.hpp"
#include "ui/window.hpp"

namespace quenna_app::find_bar {

// What the bar asks of the shell: one tag byte and its payload.
struct FindEvent {
  enum class Tag : std::uint8_t {
    Query = 0,       // search for `text` with the two flags (an empty text: no search)
    Next = 1,        // go to the next match
    Previous = 2,    // go to the previous match
    Replace = 3,     // replace the current match with `text`
    ReplaceAll = 4,  // replace every match with `text`
    Undo = 5,        // undo in the document
    Redo = 6,        // redo in the document
    Close = 7,       // close the bar
  };
  Tag tag = Tag::Query;
  std::string text;  // Query: the needle; Replace, ReplaceAll: the replacement
  bool case_sensitive = false;
  bool whole_word = false;
  friend bool operator==(const FindEvent&, const FindEvent&) = default;
};

// A control of the bar, one byte.
enum class FindControl : std::uint8_t {
  CaseSensitive = 0,
  WholeWord = 1,
  ReplaceRow = 2,
  Previous = 3,
  Next = 4,
  Replace = 5,
  ReplaceAll = 6,
  Close = 7,
};

// The control's id base ("find-case-sensitive"); its button is "{base}-button".
std::string_view id_base(FindControl control);
// The control's tooltip and accessible name ("Case Sensitive").
std::string_view tooltip(FindControl control);

// A needle with its two options, as announced or as shown.
struct Query {
  std::string text;
  bool case_sensitive = false;
  bool whole_word = false;
  friend bool operator==(const Query&, const Query&) = default;
};

// The match-count label for a needle of `needle_length` bytes, `count` matches and the current
// match's 0-based position; none for an empty needle.
std::optional<std::string> count_words(std::size_t needle_length, std::size_t count,
                                       std::optional<std::size_t> current);

// `input` in a div with the id `id`, with `placeholder`, 28 px high, taking the free width of
// its row.
ui::AnyElement field(std::string id, const ui::Entity<ui::kit::InputState>& input,
                     std::string placeholder, ui::App& app);

// Width of the group of buttons and count at the end of each row, in pixels.
inline constexpr float kGroupWidth = 176;

// The find bar.
struct FindBar {
  ui::Entity<ui::kit::InputState> needle;       // placeholder "Find"
  ui::Entity<ui::kit::InputState> replacement;  // placeholder "Replace With"
  bool case_sensitive = false;
  bool whole_word = false;
  bool replace_row = false;  // the replacement row is shown
  Query last_query;          // what was last announced
  // The page's current match (0-based) and number of matches; the shell keeps them.
  std::optional<std::size_t> current = std::nullopt;
  std::size_t count = 0;
  // To the events of the two inputs.
  std::vector<ui::Subscription> subscriptions;

  // A new bar: both fields empty, toggles off, the replace row hidden.
  static FindBar make(ui::Context<FindBar>& cx);

  // Performs `control`; `window` is where the keyboard may move.
  void pressed(FindControl control, ui::Window& window, ui::Context<FindBar>& cx);
  // Announces the needle and the toggles when they differ from `last_query`.
  void query_changed(ui::Context<FindBar>& cx);
  // Puts `text` into the needle, records it as announced and emits `Query`.
  void seed(std::string text, ui::Context<FindBar>& cx);
  // As `seed`, without the event: the text waits for the next search.
  void preset(std::string text, ui::Context<FindBar>& cx);
  // Emits `Replace` with the replacement field's text.
  void replace(ui::Context<FindBar>& cx);
  // The needle field's text with the two toggles.
  Query showing(const ui::App& app) const;
  // Whether the needle or the replacement field holds the keyboard of `window`.
  bool has_the_keyboard(const ui::Window& window, const ui::App& app) const;

  // The button of `control`: 20 × 20, id "{base}-button".
  ui::AnyElement button(FindControl control, ui::Window& window, ui::Context<FindBar>& cx) const;
  // The button of `control` in a div carrying its id base.
  ui::AnyElement control(FindControl control, ui::Window& window, ui::Context<FindBar>& cx) const;

  ui::AnyElement render(ui::Window& window, ui::Context<FindBar>& cx);

 private:
  void put_into_the_needle(std::string text, ui::Context<FindBar>& cx);
};

}  // namespace quenna_app::find_bar
