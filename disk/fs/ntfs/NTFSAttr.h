// NTFS attributes: the attribute header inside a loaded file record, resident values,
// and non-resident data through the attribute's data runs.
//
// Layouts follow the Linux-NTFS "NTFS Documentation" (attribute header, data runs).
// An attribute points into its record's buffer and never outlives that record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/fs/ntfs/SList.h"
#include "disk/fs/ntfs/ntfs_bytes.h"
#include "platform/qx_fileio.h"

class CFileRecord;
class CNTFSVolume;

// One data run (32 bytes).
struct tagDataRun_Entry {
  int64_t LCN;        // first logical cluster; -1 for a sparse run
  uint64_t Clusters;  // run length in clusters
  uint64_t StartVCN;  // first virtual cluster, counted within this attribute header
  uint64_t LastVCN;   // StartVCN + Clusters - 1
};
static_assert(sizeof(tagDataRun_Entry) == 32, "a data run is 32 bytes");

// Reads length bytes at a byte offset inside a volume whose first byte lies at
// partitionOffset on the device behind the handle. False when the position cannot be
// reached or the read fails; *got receives the bytes delivered.
bool NtfsReadDevice(qx::FileHandle handle, uint64_t partitionOffset, uint64_t volumeOffset, void* dest,
                    uint32_t length, uint32_t* got);

class CAttrBase {
 public:
  // header points at an attribute inside the record's buffer.
  CAttrBase(const uint8_t* header, CFileRecord* record);
  virtual ~CAttrBase() = default;
  CAttrBase(const CAttrBase&) = delete;
  CAttrBase& operator=(const CAttrBase&) = delete;

  virtual int IsDataRunValid() const = 0;
  // Data size; *allocSize (may be null) receives the allocated size.
  virtual uint64_t GetDataSize(uint64_t* allocSize) const = 0;
  // Reads up to length bytes at *offset (not advanced) into dest; *done receives the
  // bytes delivered. Sparse clusters read as zeros.
  virtual int ReadData(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) = 0;
  // As ReadData, but sparse clusters are skipped and the allocated ones packed together;
  // a non-resident read may go past the data size up to the attribute's last cluster.
  virtual int ReadDataRaw(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) = 0;

  uint32_t GetAttrType() const { return Header().GetU32LE(0); }
  int IsNonResident() const { return Header().GetU8(8); }
  int IsUnnamed() const { return Header().GetU8(9) == 0 ? 1 : 0; }
  // The name with a terminator: its length, 0 when unnamed, minus its length when the
  // buffer cannot hold it and the terminator (or the name lies outside the attribute).
  int GetAttrName(wchar_t* buffer, int sizeInChars) const;
  // The same in the program's ANSI code page; sizes in bytes.
  int GetAttrName(char* buffer, int sizeInBytes) const;
  std::wstring GetAttrNameString() const;

  const uint8_t* GetHeader() const { return m_pHeader; }
  // The attribute's bytes that lie inside its record.
  CByteView Header() const { return CByteView(m_pHeader, m_dwAttrLength); }
  CFileRecord* GetFileRecord() const { return m_pFileRecord; }

 protected:
  bool ReadName(std::u16string* name) const;

  const uint8_t* m_pHeader;
  uint32_t m_dwAttrLength = 0;  // the header's length field, cut to the end of the record
  uint16_t m_wBytesPerSector = 0;
  uint32_t m_dwClusterSize = 0;
  uint32_t m_dwIndexBlockSize = 0;
  qx::FileHandle m_hVolume = qx::kInvalidHandle;
  uint64_t m_ullPartitionOffset = 0;
  CFileRecord* m_pFileRecord;
};

class CAttrResident : public CAttrBase {
 public:
  CAttrResident(const uint8_t* header, CFileRecord* record);

  int IsDataRunValid() const override { return 1; }
  uint64_t GetDataSize(uint64_t* allocSize) const override;
  int ReadData(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) override;
  int ReadDataRaw(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) override {
    return CAttrResident::ReadData(offset, dest, length, done);
  }

  const uint8_t* GetValue() const { return m_pValue; }
  uint32_t GetValueLength() const { return m_dwValueLength; }
  CByteView Value() const { return CByteView(m_pValue, m_dwValueLength); }

 protected:
  const uint8_t* m_pValue = nullptr;  // null when the value does not lie inside the attribute
  uint32_t m_dwValueLength = 0;
};

class CAttrNonResident : public CAttrBase {
 public:
  CAttrNonResident(const uint8_t* header, CFileRecord* record);

  int IsDataRunValid() const override { return m_nRunListValid; }
  uint64_t GetDataSize(uint64_t* allocSize) const override;
  int ReadData(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) override;
  int ReadDataRaw(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) override;

  // Reads count whole clusters from a VCN: sparse runs give zeros. Fails for a range past
  // the attribute's VCNs or a destination below count clusters; a device error ends the
  // walk early and still succeeds, *delivered (bytes) telling how far it got.
  int ReadVcnRange(uint64_t vcn, uint32_t count, void* dest, uint32_t destSize, uint32_t* delivered);
  // As ReadVcnRange, but sparse runs are skipped: count allocated clusters from the VCN
  // on, packed together.
  int ReadVcnRangeRaw(uint64_t vcn, uint32_t count, void* dest, uint32_t destSize, uint32_t* delivered);

  CSList<tagDataRun_Entry>& GetDataRuns() { return m_DataRunList; }
  uint64_t GetStartVcn() const { return m_ullStartVcn; }
  // Clusters the attribute's VCN range spans (header last VCN - start VCN + 1).
  uint64_t GetVcnSpan() const { return m_ullVcnSpan; }

  // Joins the following extent of the same attribute (an attribute split over several
  // records by an attribute list): its runs follow this one's, counted on from this
  // attribute's VCNs. False, nothing changed, when the extent does not start where this
  // attribute's range ends.
  bool AppendExtent(const CAttrNonResident& extent);

 protected:
  CSList<tagDataRun_Entry> m_DataRunList;
  int m_nRunListValid = 0;

 private:
  void DecodeRuns();
  int ReadRange(bool raw, uint64_t vcn, uint32_t count, void* dest, uint32_t destSize, uint32_t* delivered);
  int ReadBytes(bool raw, const uint64_t* offset, void* dest, uint32_t length, uint32_t* done);
  uint8_t* ClusterBuffer();

  uint64_t m_ullStartVcn = 0;
  uint64_t m_ullVcnSpan = 0;
  uint64_t m_ullAllocSize = 0;
  uint64_t m_ullDataSize = 0;
};
