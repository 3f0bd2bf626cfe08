#pragma once
// The memory this process holds in RAM, for the tests and benchmarks that watch what the reader
// keeps and gives back.

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace kestrom::tools {

/** @brief Bytes of this process resident in RAM now; 0 when the system does not say. */
inline int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

}  // namespace kestrom::tools
