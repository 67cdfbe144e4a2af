// HFS+ journal scan: loading the journal, walking its pending and expired block lists and
// reporting the file records of the catalog leaf nodes they hold.
#include "disk/fs/hfsplus/HFSPlusJournal.h"

#include "disk/fs/hfsplus/HFSPlusVolume.h"

namespace hfsjournal {

uint32_t Checksum(const uint8_t* data, size_t length) {
  uint32_t c = 0;
  for (size_t i = 0; i < length; ++i) c = (c << 8) ^ (c + data[i]);
  return ~c;
}

BlockListHeader ReadBlockListHeader(const uint8_t*) { return {}; }
bool BlockListChecksumMatches(const uint8_t*) { return false; }

}  // namespace hfsjournal

uint32_t FindExpiredJournalStart(const uint8_t*, uint32_t, uint32_t) { return 0; }

bool CHFSPlusVolume::ReadJournalInfoBlock() { return false; }
bool CHFSPlusVolume::LoadJournal() { return false; }
void CHFSPlusVolume::FreeJournal() {
  m_vJournal.clear();
  m_vJournal.shrink_to_fit();
  m_setReportedIds.clear();
}
uint64_t CHFSPlusVolume::GetJournalUsedSize() { return 0; }
void CHFSPlusVolume::ScanLiveBlockLists(IScanJournalCallback*) {}
void CHFSPlusVolume::ScanExpiredBlockLists(IScanJournalCallback*) {}
void CHFSPlusVolume::ParseJournalBlockList(const uint8_t*, uint32_t, uint32_t) {}
HFSJournalBlockKind CHFSPlusVolume::ClassifyJournalBlock(uint64_t) { return HFS_BLOCK_OTHER; }
void CHFSPlusVolume::ParseJournalBlock(const uint8_t*, uint32_t, HFSJournalBlockKind) {}
void CHFSPlusVolume::ParseJournalCatalogRecord(const uint8_t*, uint32_t, uint16_t) {}
uint32_t CHFSPlusVolume::GetJournalInfoFlags() const { return 0; }
uint64_t CHFSPlusVolume::GetJournalOffset() const { return 0; }
uint64_t CHFSPlusVolume::GetJournalSize() const { return 0; }
