#pragma once

// Minting of ULIDs and the present time for the core library's editing, history and
// comment code. Each thread has one cell that may hold a fixed clock; while it does, ids
// come from a seeded generator and the time stands still, so a run can be repeated exactly.

#include <cstdint>

#include "core/datetime.hpp"
#include "core/ulid.hpp"

namespace quenna::clock {

// A deterministic clock: SplitMix64 generator state and the time every id and `now` reports.
struct FixedClock {
  std::uint64_t state = 0;
  DateTime at;
};

// A new ULID. Unfixed: the present millisecond count (0 before 1970) and 80 random bits.
// Fixed: `at`'s millisecond count and two SplitMix64 draws; `at` never advances.
Ulid ulid();

// The present UTC time, or the fixed clock's `at` while the thread holds one.
DateTime now();

// Puts a fixed clock into this thread's cell, replacing any earlier one.
void set_fixed_clock(FixedClock fixed);
// Empties this thread's cell: ids are random and the time is real again.
void clear_fixed_clock();

// A ULID of the present time and random bits, whatever this thread's cell holds. For ids
// that must never repeat across runs (imported files, temporary file names).
Ulid random_ulid();

}  // namespace quenna::clock
