#pragma once

// The view's spelling, as methods of `DocumentView` declared in canvas/document.hpp: the
// switch, learning and ignoring the word at the caret, finding it for the context menu, the
// word being typed, the right button and the background sweep. This header holds what they
// share with their callers.

#include <chrono>
#include <cstddef>
#include <string>

namespace quenna_canvas::document {

// The misspelled word touching the caret: its text and its characters [start, end) in the
// flattened text of the column the keyboard is in.
struct Misspelling {
  std::string word;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Misspelling&, const Misspelling&) = default;
};

// Blocks one turn of the background sweep checks at most.
inline constexpr std::size_t kSweepTurnBlocks = 24;

// How long the sweep's turns may hold the UI thread, one after another, before the sweep
// pauses for `kSweepPause`. On a desktop each turn already waits behind input and painting (it
// runs as idle work); where a loop runs idle work with the rest, only a pause lets a frame in.
// A turn ends early once its slice is spent, after at least one block.
inline constexpr std::chrono::milliseconds kSweepSlice{4};
inline constexpr std::chrono::milliseconds kSweepPause{1};

}  // namespace quenna_canvas::document
