// File scan of a found partition: the start, the dispatch by file system and the NTFS walk.
#include "engine/partition/PartitionScanControl.h"

bool CPartitionScanControl::StartScanPartition(PartitionEntry* /*partition*/) { return false; }

void CPartitionScanControl::ScanLostPartition(bool /*withEnd*/) {}

void CPartitionScanControl::ScanLostPartitionNTFS() {}
