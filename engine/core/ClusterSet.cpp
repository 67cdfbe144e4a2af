// A set of cluster numbers (see ClusterSet.h).
#include "engine/core/ClusterSet.h"

#include <algorithm>

// Splits the numbers at one bound, m_bitCount: a smaller one is a bit in m_bits, any other goes to
// m_others, so before the first Reset the hash set takes everything.
void CClusterSet::Reset(uint32_t limit) {
  // The sum is made in 64 bits because limit 0xFFFFFFFF would wrap to 0 in 32.
  m_bitCount = std::min<uint64_t>(uint64_t{limit} + 1, kMaxBitsetClusters);
  m_bits.assign(static_cast<size_t>((m_bitCount + 63) / 64), 0);
  m_others.clear();
  m_count = 0;
}

void CClusterSet::Clear() {
  std::fill(m_bits.begin(), m_bits.end(), 0);
  m_others.clear();
  m_count = 0;
}

bool CClusterSet::Insert(uint32_t cluster) {
  bool added;
  if (cluster < m_bitCount) {
    uint64_t& word = m_bits[cluster / 64];
    const uint64_t bit = uint64_t{1} << (cluster % 64);
    added = (word & bit) == 0;
    word |= bit;
  } else {
    added = m_others.insert(cluster).second;
  }
  if (added) ++m_count;
  return added;
}

bool CClusterSet::Contains(uint32_t cluster) const {
  if (cluster < m_bitCount) return (m_bits[cluster / 64] >> (cluster % 64)) & 1;
  return m_others.count(cluster) != 0;
}
