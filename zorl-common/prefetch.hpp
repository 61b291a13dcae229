#pragma once

// `prefetch(address)`: asks the processor to start loading the cache line that holds `address`,
// so that a pass over data scattered across the heap overlaps its waits for memory instead of
// waiting for each hop in turn. A hint only: it reads nothing the program sees, cannot fault
// (any address will do, null too) and changes no result.

namespace zorl_common {

inline void prefetch(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  // An instruction the compiler must keep: GCC drops `__builtin_prefetch` from code that does
  // nothing else, as a walk that only asks ahead does.
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace zorl_common
