// What the benchmark drivers share: clocks and a small deterministic generator.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace qxbench {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock.
inline double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Milliseconds of a duration.
inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of the whole process (every thread), in seconds, for a machine that is not
// idle.
inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Processor time of the calling thread, in milliseconds.
inline double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A small deterministic generator (xorshift), so every run makes the same data.
struct Rng {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
  }
};

}  // namespace qxbench
