// The quick search: boot sectors at likely offsets of the gaps between known partitions.
#include "engine/partition/PartitionScanControl.h"

bool CPartitionScanControl::QuickParsePartition(const std::vector<VolumeRef>& /*volumes*/) { return false; }

bool CPartitionScanControl::FindLostPartition(const std::vector<PartitionGap>& /*gaps*/,
                                              const std::vector<uint32_t>& /*offsets*/, int /*scheme*/) {
  return false;
}

std::unique_ptr<PartitionEntry> CPartitionScanControl::CheckPartitionIsValid(uint64_t /*start*/,
                                                                             uint32_t /*hidden*/) {
  return nullptr;
}

std::wstring CPartitionScanControl::ReadNtfsVolumeLabel(uint64_t /*bootSector*/, const uint8_t* /*boot*/) {
  return std::wstring();
}

std::vector<KnownPartitionRange> CPartitionScanControl::CollectKnownPartitions(
    const std::vector<VolumeRef>& /*volumes*/, int* /*scheme*/, bool /*stopAware*/) {
  return {};
}
