/*
 * Mints ULIDs and tells the time, from either the system or a fixed clock held in a per-thread
 * cell. The public functions that touch the cell first take a scoped guard, so a conflicting
 * nested use ends in `die` instead of seeing the cell half changed. Random ids draw on a separate
 * per-thread byte buffer, which the fixed clock leaves alone.
 */
#include "core/clock.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "zorl-common/die.hpp"

namespace quenna::clock {
namespace {

// The thread's clock cell. `borrows` counts shared uses (reading the time) and is -1 during
// an exclusive one (minting, setting, clearing); a use that conflicts is re-entry, which
// only a bug can cause.
struct Cell {
  std::optional<FixedClock> fixed;
  int borrows = 0;
};

thread_local Cell t_cell;

class SharedUse {
 public:
  SharedUse() {
    if (t_cell.borrows < 0) zorl_common::die("clock cell already in exclusive use");
    ++t_cell.borrows;
  }
  ~SharedUse() { --t_cell.borrows; }
  // A copy would lower the count a second time when destroyed.
  SharedUse(const SharedUse&) = delete;
  SharedUse& operator=(const SharedUse&) = delete;
};

class ExclusiveUse {
 public:
  ExclusiveUse() {
    if (t_cell.borrows != 0) zorl_common::die("clock cell already in use");
    t_cell.borrows = -1;
  }
  ~ExclusiveUse() { t_cell.borrows = 0; }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;
};

std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9E37'79B9'7F4A'7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBull;
  return z ^ (z >> 31);
}

// Random bytes from the kernel's generator, buffered per thread so that minting many ids
// does not cost a system call each.
class RandomBytes {
 public:
  void fill(void* out, std::size_t size) {
    auto* dest = static_cast<unsigned char*>(out);
    while (size > 0) {
      // A request may straddle a refill: with 250 of 256 bytes used, 8 bytes are taken as 6, then
      // 2 from the new buffer.
      if (used_ == buffer_.size()) refill();
      std::size_t take = std::min(size, buffer_.size() - used_);
      std::memcpy(dest, buffer_.data() + used_, take);
      used_ += take;
      dest += take;
      size -= take;
    }
  }

 private:
  void refill() {
    std::size_t got = 0;
    while (got < buffer_.size()) {
      // The call may return fewer bytes than asked, so the loop continues from `got`.
      ssize_t n = getrandom(buffer_.data() + got, buffer_.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        zorl_common::die("the system's random generator failed");
      }
      got += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

  std::array<unsigned char, 256> buffer_{};
  // Starts as fully used, so the first `fill` fetches bytes before copying any.
  std::size_t used_ = buffer_.size();
};

thread_local RandomBytes t_random;

DateTime system_now() {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  auto secs = duration_cast<seconds>(since_epoch);
  auto nanos = since_epoch - secs;
  // The cast to seconds truncates toward zero, so times before 1970 can leave a negative
  // remainder: -0.25 s gives 0 s and -250,000,000 ns, turned here into -1 s and 750,000,000 ns.
  if (nanos.count() < 0) {
    secs -= seconds(1);
    nanos += seconds(1);
  }
  return DateTime{secs.count(), static_cast<std::uint32_t>(nanos.count())};
}

// Milliseconds since the epoch, 0 for earlier times.
std::uint64_t unix_millis(const DateTime& at) {
  const std::int64_t t =
      (at.days_since_epoch() * 86'400 + at.seconds_of_day()) * 1'000 + at.nanos / 1'000'000;
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

Ulid random_ulid_of(const DateTime& at) {
  std::uint16_t high = 0;
  std::uint64_t low = 0;
  t_random.fill(&high, sizeof high);
  t_random.fill(&low, sizeof low);
  return Ulid::from_parts(unix_millis(at), high, low);
}

}  // namespace

Ulid ulid() {
  ExclusiveUse use;
  // Calls `system_now` directly because `now` would take a shared use and die under this exclusive
  // one.
  if (!t_cell.fixed) return random_ulid_of(system_now());
  FixedClock& fixed = *t_cell.fixed;
  const std::uint64_t a = splitmix64(fixed.state);
  const std::uint64_t b = splitmix64(fixed.state);
  // The first draw gives its low 16 bits, the second all 64; swapping the draws would change the
  // repeatable id sequence.
  return Ulid::from_parts(unix_millis(fixed.at), static_cast<std::uint16_t>(a), b);
}

DateTime now() {
  SharedUse use;
  if (t_cell.fixed) return t_cell.fixed->at;
  return system_now();
}

void set_fixed_clock(FixedClock fixed) {
  ExclusiveUse use;
  t_cell.fixed = fixed;
}

void clear_fixed_clock() {
  ExclusiveUse use;
  t_cell.fixed.reset();
}

// Takes no guard and leaves the seeded state unadvanced, since it never reads the cell.
Ulid random_ulid() { return random_ulid_of(system_now()); }

}  // namespace quenna::clock
