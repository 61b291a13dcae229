#pragma once
// What a benchmark reads of this process's memory, as the operating system counts it.

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace quenna::bench {

// The resident memory of this process now, in megabytes.
inline double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The most resident memory this process has held, in megabytes.
inline double peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace quenna::bench
