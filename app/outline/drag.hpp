#pragma once

// Dragging outline rows: what a lift keeps while a heading or paragraph row is carried, the
// drop slots it may land in, and how the pointer's height picks one. The pane's own steps
// (lifting, moving, dropping, putting the row back) are members of `Outline`, in
// app/outline/drag.cpp; what is here is plain data and pure choices, so tests read them alone.
//
// Every tree entry is `kPitch` pixels high; the slot choice counts in entries of that pitch.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/outline/rows.hpp"
#include "core/ulid.hpp"

namespace quenna_app::outline::drag {

// The height of one tree entry, in pixels.
inline constexpr float kPitch = 33;

// What a drag of an outline row carries: the entity id of the pane it started in (another
// pane ignores it).
struct DragRow {
  std::uint64_t pane = 0;
};

// One place where a lifted row may land: before the block opening with `before` (the row
// `key`), or, both absent, at the end of the document.
struct Slot {
  std::optional<quenna::Ulid> before;
  std::optional<std::string> key;
  friend bool operator==(const Slot&, const Slot&) = default;
};

// The row a left press last landed on, with its entry in the pane's open map at that moment
// (true, false, or none when absent).
struct Pressed {
  std::string key;
  std::optional<bool> was;
};

// A row being carried.
struct Lift {
  // The chosen slot's index in `slots`; none while no slot is chosen.
  std::optional<std::size_t> target;
  // The lifted row's key and the keys of every row under it: left out of the tree meanwhile.
  std::vector<std::string> hidden;
  std::vector<Slot> slots;
  std::string key;
  std::size_t depth = 0;
  // The drop line's top in the tree area, in pixels.
  float line_y = 0;
  // The lifted row's entry in the open map before the press that started the drag.
  std::optional<bool> was_open;
};

// The slots offered to a row (a heading when `heading`) at `depth`, among `candidates`: the
// heading and paragraph rows shown, in row order. A paragraph may go before any of them or to
// the end; a heading only where a heading of its depth fits the nesting around.
std::vector<Slot> slots_among(std::span<const rows::Row* const> candidates, bool heading,
                              std::size_t depth);

// The pointer's height in entries, from its distance below the list's first entry:
// clamped to 0 … `drawn`.
float entries_down(float below, std::size_t drawn);

// The slot the pointer at `p` entries (clamped) picks, given each slot's position among the
// drawn entries (none: not drawn, skipped) and the number of drawn entries: the index into
// `positions` and the position; none when no slot has a position. The nearest boundary wins;
// of two equally near, the one on the pointer's side of the row it is over; ties keep the
// earlier slot.
struct Picked {
  std::size_t slot = 0;
  std::size_t position = 0;
  friend bool operator==(const Picked&, const Picked&) = default;
};
std::optional<Picked> pick(std::span<const std::optional<std::size_t>> positions, float p,
                           std::size_t drawn);

}  // namespace quenna_app::outline::drag
