#pragma once

// The fork walk of the scripted run: from the document's start the caret is taken through
// every fork of the page with "cmd-alt-down", pressed once more past the last, walked back with
// "cmd-alt-up" and pressed once more before the first. After each press it reads which fork
// holds the caret and where the caret stands, and prints whether the keys took it one fork on
// per press, stopped at both ends and left the text as it was. It sends keys only; the
// document is not changed, and the caret is left at the page's first fork.
//
// The fork list is read once, before the first key, and its length N is used throughout even
// if a press changed the page. Offsets are characters of the flat text of the shown takes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/tour/input.hpp"
#include "canvas/spans.hpp"
#include "core/session.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::fork_tour {

using View = input::View;

// Where the caret stands: the index of the fork holding it in the fork list (none when no
// fork holds it, or when that fork is not in the list) and its offset in characters.
struct Reading {
  std::optional<std::size_t> position;
  std::size_t offset = 0;
  friend bool operator==(const Reading&, const Reading&) = default;
};

// The page's forks in page order: the choice point of each variant span, kept at its first
// appearance only (a fork split by a nested one shows several spans).
std::vector<quenna::Ulid> forks_of(std::span<const quenna_canvas::spans::VariantSpan> spans);
// The index of `fork` in `forks`; none for no fork or one the list lacks.
std::optional<std::size_t> position_in(std::span<const quenna::Ulid> forks,
                                       const std::optional<quenna::Ulid>& fork);
// The innermost fork whose shown take holds the session's caret, asked the way the session
// asks it (the caret's run preferred at a boundary); none outside every fork.
std::optional<quenna::Ulid> fork_at_caret(const quenna::session::Session& session);

// A position for the transcript: the fork's number counted from 1, or "none".
std::string numbered(std::optional<std::size_t> position);
// The positions the start and `forks` forward presses should read: from `start`, one fork on
// per press (the first press to fork 1 from outside every fork), staying on the last.
std::vector<std::optional<std::size_t>> expected_walk(std::optional<std::size_t> start,
                                                      std::size_t forks);
// Whether a press left the caret where it stood: the same position (or none both times) and
// the same offset.
bool held_still(const Reading& before, const Reading& after);

// The scenario.
ui::Task<void> fork_tour(ui::Duration pace, View canvas, ui::WindowHandle window,
                         ui::AsyncApp async);

}  // namespace quenna_app::tour::fork_tour
