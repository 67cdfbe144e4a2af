// A set of cluster numbers: a bitset for the clusters of a volume, a hash set for any other
// number, so that a walk that marks every cluster it meets tests and adds each in constant
// time, whatever the volume's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

class CClusterSet {
 public:
  // Clusters 0 .. limit go to the bitset once Reset has sized it; the bitset never takes
  // more than this many bits (32 MiB), larger numbers go to the hash set.
  static constexpr uint64_t kMaxBitsetClusters = uint64_t{1} << 28;

  // Empties the set and sizes its bitset for clusters 0 .. limit.
  void Reset(uint32_t limit);
  // Empties the set; the bitset keeps its size.
  void Clear();
  // True when the cluster was not in the set before.
  bool Insert(uint32_t cluster);
  bool Contains(uint32_t cluster) const;
  size_t Count() const { return m_count; }
  bool Empty() const { return m_count == 0; }

 private:
  std::vector<uint64_t> m_bits;
  uint64_t m_bitCount = 0;  // bits the bitset holds
  std::unordered_set<uint32_t> m_others;
  size_t m_count = 0;
};
