// The resident memory a piece of work adds at its highest, from the kernel's own counters, and
// the benchmark counters that report it.
#pragma once

#include <benchmark/benchmark.h>

#include <malloc.h>
#ifdef LIRO_FAST_ALLOCATOR
#include <mimalloc.h>
#endif

#include <cstddef>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or 0 where there is none.
std::size_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// The resident memory that one run of `work` adds at its highest. Memory freed earlier is given
// back first and the kernel's high-water mark is reset, so the figure is the work's own. `held`,
// when given, receives what is still added once the work is done (what its result keeps).
template <typename Work>
std::size_t peakResidentGrowth(Work&& work, std::size_t* held = nullptr) {
#ifdef LIRO_FAST_ALLOCATOR
  mi_collect(true);
#endif
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = statusBytes("VmRSS");
  work();
  const std::size_t peak = statusBytes("VmHWM");
  if (held) {
    const std::size_t after = statusBytes("VmRSS");
    *held = after > before ? after - before : 0;
  }
  return peak > before ? peak - before : 0;
}

void reportPeak(benchmark::State& state, std::size_t peak, std::size_t inputBytes) {
  state.counters["peak_mb"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_x_input"] = static_cast<double>(peak) / static_cast<double>(inputBytes);
}

}  // namespace
