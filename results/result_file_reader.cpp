// The reader of saved scan results (see result_file.h). Everything in the file is outside
// input: every count and length is checked against the bytes the file really holds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/codec/lzss.h"
#include "engine/core/ResultStore.h"
#include "platform/qx_bytes.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"
#include "results/result_file.h"

namespace {

// Bytes read from the result file at a time.
constexpr uint32_t kReadChunkBytes = uint32_t{1} << 20;

// Sequential reads of a result file through a buffer.
class CResultFileIn {
 public:
  ~CResultFileIn() {
    if (m_h != qx::kInvalidHandle) qx::CloseFileHandle(m_h);
  }
  bool Open(const std::string& path) {
    m_h = qx::OpenSourceFileForRead(path, false);
    int64_t size = 0;
    if (m_h == qx::kInvalidHandle || !qx::GetFileLength(m_h, &size) || size < 0) return false;
    m_nSize = static_cast<uint64_t>(size);
    return true;
  }
  uint64_t Size() const { return m_nSize; }
  uint64_t Position() const { return m_nPos; }
  uint64_t Remaining() const { return m_nSize - m_nPos; }
  void Seek(uint64_t pos) {
    m_nPos = pos > m_nSize ? m_nSize : pos;
    m_nBufStart = m_nBufLen = 0;
  }
  // Reads exactly length bytes; false (nothing consumed) when the file has fewer.
  bool Read(void* out, size_t length) {
    if (length > Remaining()) return false;
    auto* dst = static_cast<uint8_t*>(out);
    while (length > 0) {
      if (m_nPos < m_nBufStart || m_nPos >= m_nBufStart + m_nBufLen) {
        if (!Fill()) return false;
      }
      const size_t at = static_cast<size_t>(m_nPos - m_nBufStart);
      const size_t n = std::min<size_t>(length, m_nBufLen - at);
      std::memcpy(dst, m_buffer.get() + at, n);
      dst += n;
      length -= n;
      m_nPos += n;
    }
    return true;
  }
  bool Skip(uint64_t length) {
    if (length > Remaining()) return false;
    m_nPos += length;
    return true;
  }

 private:
  bool Fill() {
    // A small file gets a buffer of its own size.
    const auto capacity = static_cast<uint32_t>(std::min<uint64_t>(kReadChunkBytes, m_nSize));
    if (!m_buffer) m_buffer.reset(new (std::nothrow) uint8_t[capacity]);
    if (!m_buffer) return false;
    uint32_t got = 0;
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(capacity, Remaining()));
    if (!qx::ReadHandleAt(m_h, static_cast<int64_t>(m_nPos), m_buffer.get(), want, &got) || got == 0)
      return false;
    m_nBufStart = m_nPos;
    m_nBufLen = got;
    return true;
  }

  qx::FileHandle m_h = qx::kInvalidHandle;
  uint64_t m_nSize = 0;
  uint64_t m_nPos = 0;
  std::unique_ptr<uint8_t[]> m_buffer;
  uint64_t m_nBufStart = 0;
  size_t m_nBufLen = 0;
};

bool ReadStopped(const std::atomic<int>* stop) { return stop != nullptr && stop->load() != 0; }

// Records unpacked per batch.
constexpr size_t kUnpackBatchRecords = 16384;

// A record as read: its index in the file and its packed bytes in the batch's buffer.
struct PackedRecord {
  uint32_t index;
  size_t offset;
  uint32_t length;
};

// One thread's share of a batch: its coder and buffers, and per record whether it unpacked
// to its size and what it became.
struct CUnpackSlice {
  qx::LzssCodec coder;
  std::unique_ptr<uint8_t[]> packed;
  std::unique_ptr<uint8_t[]> record;
  uint32_t recordBytes = 0;
  std::vector<uint8_t> ok;
  std::vector<std::unique_ptr<FoundFileItem>> items;
  std::vector<RawFoundItem> raws;

  bool Init(uint32_t size) {
    recordBytes = size;
    packed.reset(new (std::nothrow) uint8_t[size * kPackedRecordFactor]);
    // One byte more than a record: a record that unpacks to more than its size fills it.
    record.reset(new (std::nothrow) uint8_t[size + 1]);
    return packed && record && coder.Init();
  }

  void Unpack(const std::vector<PackedRecord>& batch, const std::vector<uint8_t>& bytes, size_t from,
              size_t to, const std::vector<uint8_t>& key, bool deep) {
    ok.assign(to - from, 0);
    items.clear();
    items.resize(deep ? 0 : to - from);
    raws.resize(deep ? to - from : 0);
    for (size_t r = from; r < to; ++r) {
      const PackedRecord& rec = batch[r];
      const uint8_t k = key[rec.index % key.size()];
      for (uint32_t b = 0; b < rec.length; ++b) packed[b] = bytes[rec.offset + b] ^ k;
      if (coder.DecodeBuffer(packed.get(), rec.length, record.get(), recordBytes + 1) != recordBytes)
        continue;
      if (deep) {
        RawFoundItem& item = raws[r - from];
        std::memcpy(&item, record.get(), recordBytes);
        // Its texts always end inside their fields, whatever the file says.
        item.Name[kRawItemNameBytes - 1] = '\0';
        item.Extension[kRawItemExtensionBytes - 1] = '\0';
      } else {
        SavedFileItem saved;
        std::memcpy(&saved, record.get(), recordBytes);
        items[r - from] = FoundFileItem::FromSavedRecord(saved);
      }
      ok[r - from] = 1;
    }
  }
};

}  // namespace

ResultFileStatus ReadScanResultHeader(const std::string& posixPath, ScanResultHeader* out) {
  *out = ScanResultHeader();
  CResultFileIn in;
  if (!in.Open(posixPath)) return ResultFileStatus::CannotOpen;
  out->FileSize = in.Size();
  uint8_t header[kResultHeaderBytes];
  if (!in.Read(header, sizeof header)) return ResultFileStatus::BadHeader;
  // The eight prefix bytes are not compared: files of every version of the writer load.
  const int mode = header[8] - '0';
  if (mode < SCAN_MODE_DELETED || mode > SCAN_MODE_DEEP) return ResultFileStatus::BadHeader;
  out->Mode = mode;
  if (mode == SCAN_MODE_RECYCLE_BIN) return ResultFileStatus::ModeNotLoadable;
  uint8_t rest[4 + kResultDevicePathBytes + 8 + 4];
  const size_t restBytes = (mode == SCAN_MODE_DEEP ? 4 : 0) + kResultDevicePathBytes + 8 + 4;
  if (!in.Read(rest, restBytes)) return ResultFileStatus::BadHeader;
  const qx::CByteView fields(rest, restBytes);
  size_t at = 0;
  if (mode == SCAN_MODE_DEEP) {
    out->SourceKind = fields.GetU32LE(0);
    at = 4;
    // Compared as a signed number: a negative kind counts as "not above 2", as it always did.
    if (static_cast<int32_t>(out->SourceKind) > static_cast<int32_t>(kResultSourceDisk)) {
      return ResultFileStatus::BadSourceKind;
    }
  }
  // A path without its terminating NUL inside the field is refused: it could only have been
  // cut, and a cut path names some other device.
  bool terminated = false;
  for (size_t u = 0; u < kResultDevicePathUnits && !terminated; ++u) {
    terminated = fields.GetU16LE(at + 2 * u) == 0;
  }
  if (!terminated) return ResultFileStatus::DeviceRefused;
  out->DevicePath = qx::Utf16LeBytesToWide(rest + at, kResultDevicePathBytes, true);
  at += kResultDevicePathBytes;
  out->DeviceSize = fields.GetU64LE(at);
  out->RecordCount = fields.GetU32LE(at + 8);
  out->RecordsOffset = in.Position();
  return ResultFileStatus::Ok;
}

ResultFileStatus OpenResultDevice(const ScanResultHeader& header, bool compareSize, qx::FileHandle* out,
                                  std::string* posixPath) {
  *out = qx::kInvalidHandle;
  const std::wstring& path = header.DevicePath;
  std::string target;
  bool allowBlock = true;
  qx::CDriveMap& map = qx::CDriveMap::Instance();
  if (const wchar_t letter = ParseVolumeLetterPath(path); letter != 0) {
    qx::MappedVolume volume;
    if (!map.FindVolume(letter, &volume)) return ResultFileStatus::DeviceOpenFailed;
    target = volume.devicePath;
  } else if (const int disk = ParseDiskDevicePath(path); disk >= 0) {
    qx::MappedDisk mapped;
    if (!map.FindDisk(disk, &mapped)) return ResultFileStatus::DeviceOpenFailed;
    target = mapped.devicePath;
  } else if (!ParseVolumeGuidPath(path).empty()) {
    qx::MappedVolume volume;
    if (!map.FindVolumeByGuidPath(path, &volume)) return ResultFileStatus::DeviceOpenFailed;
    target = volume.devicePath;
  } else if (!path.empty() && path[0] == L'/') {
    // An image file: a regular file named by an absolute path, nothing else.
    target = qx::WideToUtf8(path);
    allowBlock = false;
  } else {
    return ResultFileStatus::DeviceRefused;
  }
  if (target.empty()) return ResultFileStatus::DeviceOpenFailed;
  const qx::FileHandle h = qx::OpenSourceFileForRead(target, allowBlock);
  if (h == qx::kInvalidHandle) {
    return qx::GetLastErrorCode() == qx::kErrAccessDenied && !allowBlock ? ResultFileStatus::DeviceRefused
                                                                         : ResultFileStatus::DeviceOpenFailed;
  }
  if (compareSize) {
    int64_t length = 0;
    if (!qx::GetDeviceLength(h, &length) || static_cast<uint64_t>(length) != header.DeviceSize) {
      qx::CloseFileHandle(h);
      return ResultFileStatus::WrongDisk;
    }
  }
  *out = h;
  if (posixPath) *posixPath = target;
  return ResultFileStatus::Ok;
}

ResultFileStatus LoadScanResultRecords(const std::string& posixPath, const ScanResultHeader& header,
                                       const std::vector<uint8_t>& key, CResultStore* store,
                                       const std::atomic<int>* stop, const ResultProgressFn& progress,
                                       ResultLoadCounts* counts) {
  ResultLoadCounts local;
  ResultLoadCounts& c = counts ? *counts : local;
  c = ResultLoadCounts();
  const uint32_t recordBytes = ResultRecordBytes(header.Mode);
  if (recordBytes == 0 || header.Mode == SCAN_MODE_RECYCLE_BIN) return ResultFileStatus::ModeNotLoadable;
  if (key.empty()) return ResultFileStatus::NoKey;
  CResultFileIn in;
  if (!in.Open(posixPath)) return ResultFileStatus::CannotOpen;
  in.Seek(header.RecordsOffset);

  const uint32_t maxPacked = recordBytes * kPackedRecordFactor;
  const uint32_t count = header.RecordCount;
  const bool deep = header.Mode == SCAN_MODE_DEEP;
  // Records are read in file order on this thread (which reads the stop flag and reports
  // the progress before each), unpacked by several threads a batch at a time, and appended
  // in file order.
  const unsigned threads = ResultCodingThreads();
  std::vector<CUnpackSlice> slices(threads);
  for (CUnpackSlice& slice : slices) {
    if (!slice.Init(recordBytes)) return ResultFileStatus::NoMemory;
  }
  std::vector<PackedRecord> batch;
  std::vector<uint8_t> batchBytes;
  uint32_t i = 0;
  bool ended = false;
  while (i < count && !ended) {
    batch.clear();
    batchBytes.clear();
    while (batch.size() < kUnpackBatchRecords && i < count) {
      if (ReadStopped(stop)) return ResultFileStatus::Stopped;
      if (progress) progress(i, count);
      uint8_t lengthBytes[4];
      // The file ends (fewer records than counted), or a length runs past its end.
      if (!in.Read(lengthBytes, 4)) {
        ended = true;
        break;
      }
      const uint32_t length = qx::CByteView(lengthBytes, 4).GetU32LE(0);
      if (length > in.Remaining()) {
        ended = true;
        break;
      }
      ++c.Read;
      if (length == 0 || length > maxPacked) {
        // More than the writer ever stores: a damaged record, skipped whole.
        in.Skip(length);
        ++i;
        continue;
      }
      const size_t offset = batchBytes.size();
      batchBytes.resize(offset + length);
      if (!in.Read(batchBytes.data() + offset, length)) {
        ended = true;
        break;
      }
      batch.push_back({i, offset, length});
      ++i;
    }
    const size_t n = batch.size();
    const size_t per = RunInSlices(n, threads, [&](unsigned t, size_t from, size_t to) {
      slices[t].Unpack(batch, batchBytes, from, to, key, deep);
    });

    for (size_t j = 0; j < n; ++j) {
      CUnpackSlice& slice = slices[j / per];
      const size_t at = j % per;
      if (!slice.ok[at]) continue;  // damaged, or another key: skipped
      if (deep) {
        store->AddLoadedRawFoundItem(slice.raws[at]);
      } else {
        std::unique_ptr<FoundFileItem>& item = slice.items[at];
        if (header.Mode == SCAN_MODE_LOST_PARTITION && item->Deleted != 0 && item->Deleted != 1) {
          store->ClearFoundFiles();
          return ResultFileStatus::WrongDataFile;
        }
        store->AddLoadedFoundFile(std::move(item));
      }
      ++c.Kept;
    }
  }
  // Records counted and not one there (the first stored length runs past the end).
  if (count > 0 && c.Read == 0) return ResultFileStatus::WrongDataFile;
  // A file saved with another key: the records whose key byte happens to be the same in
  // both folder paths (the leading "/" at least) unpack, the others do not. Most records
  // failing is taken as that, and nothing of it is kept.
  if (c.Read > 0 && uint64_t{c.Kept} * 2 < c.Read) {
    if (deep) {
      store->ClearRawFoundItems();
    } else {
      store->ClearFoundFiles();
    }
    return ResultFileStatus::Unreadable;
  }
  return ResultFileStatus::Ok;
}
