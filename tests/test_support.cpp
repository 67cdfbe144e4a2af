// The byte patterns of test_support.h.
#include "test_support.h"

#include <random>

namespace qxtest {

std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  uint8_t* p = v.data();
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> OffsetBytes(size_t n) {
  std::vector<uint8_t> v(n);
  uint8_t* p = v.data();
  for (size_t i = 0; i < n; ++i)
    p[i] = static_cast<uint8_t>((static_cast<uint64_t>(i) & ~uint64_t{7}) >> (8 * (i % 8)));
  return v;
}

}  // namespace qxtest
