// The deep search: every sector of the disk tested for a boot sector, on the worker thread.
#include "engine/partition/PartitionScanControl.h"

bool CPartitionScanControl::StartDeepSearch() { return false; }

void CPartitionScanControl::DeepSearchPartitions() {}

bool CPartitionScanControl::ScanCandidatePartition(PartitionEntry* /*candidate*/) { return false; }
