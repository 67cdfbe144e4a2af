// The writer of saved scan results (see result_file.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/codec/lzss.h"
#include "engine/core/ResultStore.h"
#include "platform/qx_outfile.h"
#include "platform/qx_strings.h"
#include "results/result_file.h"

namespace {

// Output gathered before it goes to the file: one write per this many bytes.
constexpr size_t kWriteChunkBytes = size_t{1} << 20;

// Gathers small puts into one buffer so that the file sees few writes. It borrows the file and has
// no destructor of its own, so bytes still held at the end reach the file only through a last
// Flush by the caller.
class CBufferedOut {
 public:
  explicit CBufferedOut(qx::COutFile* file) : m_pFile(file) { m_buffer.reserve(kWriteChunkBytes); }
  // The data is appended whole before the size is checked, so a write can be larger than
  // kWriteChunkBytes. True may mean just that the bytes are buffered; a write error can show up at
  // a later Put or at the last Flush.
  bool Put(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + length);
    return m_buffer.size() < kWriteChunkBytes || Flush();
  }
  // Little-endian whatever the machine's own order: 0x00000102 goes out as 02 01 00 00.
  bool PutU32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return Put(b, 4);
  }
  // Low half first, which keeps the eight bytes little-endian as a whole.
  bool PutU64(uint64_t v) {
    return PutU32(static_cast<uint32_t>(v)) && PutU32(static_cast<uint32_t>(v >> 32));
  }
  bool Flush() {
    if (m_buffer.empty()) return true;
    const bool ok = m_pFile->Write(m_buffer.data(), m_buffer.size());
    // Cleared after a failed write too, so those bytes are gone and a second Flush would return
    // true. Callers must give up at the first false.
    m_buffer.clear();
    return ok;
  }

 private:
  qx::COutFile* m_pFile;
  std::vector<uint8_t> m_buffer;
};

bool WriteStopped(const std::atomic<int>* stop) { return stop != nullptr && stop->load() != 0; }

// Records packed per batch.
constexpr uint32_t kBatchRecords = 16384;

// One thread's share of a batch: its coder, the packed records one after another, and each
// record's offset, length and whether it could be formed and packed.
struct CPackSlice {
  // One coder and one set of buffers per thread, so Pack needs no lock.
  qx::LzssCodec coder;
  std::unique_ptr<uint8_t[]> record;
  std::unique_ptr<uint8_t[]> packed;
  uint32_t recordBytes = 0;
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets;
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> ok;

  // Must succeed before Pack, which uses both buffers unchecked. The nothrow form turns a shortage
  // of memory into false instead of an exception.
  bool Init(uint32_t size) {
    recordBytes = size;
    record.reset(new (std::nothrow) uint8_t[size]);
    packed.reset(new (std::nothrow) uint8_t[size * kPackedRecordFactor]);
    return record && packed && coder.Init();
  }

  // Packs batch[from, to) and adds one entry per record to offsets, lengths and ok, even for a
  // record that failed. Entry i - from therefore belongs to record i, which the writer's lookup
  // relies on.
  void Pack(const std::vector<const void*>& batch, size_t from, size_t to, bool deep,
            const ResultSaveRequest& request) {
    bytes.clear();
    offsets.clear();
    lengths.clear();
    ok.clear();
    for (size_t i = from; i < to; ++i) {
      bool formed = true;
      if (deep) {
        // A deep-scan item is saved as its first recordBytes bytes in memory, with no forming
        // step.
        std::memcpy(record.get(), batch[i], recordBytes);
      } else {
        const auto& item = *static_cast<const FoundFileItem*>(batch[i]);
        auto* saved = reinterpret_cast<SavedFileItem*>(record.get());
        formed = request.FormRecord ? request.FormRecord(item, saved) : item.ToSavedRecord(saved) == 1;
      }
      unsigned length = 0;
      if (formed) {
        length = coder.Encode(record.get(), recordBytes, packed.get(), recordBytes * kPackedRecordFactor);
        // A full sink means the packed form was cut short, so it counts as a failure just like a
        // length of zero.
        formed = length != 0 && !coder.IsSinkFull();
      }
      // Taken before the append: packed lengths 100, failed, 80 give offsets 0, 100, 100.
      offsets.push_back(bytes.size());
      lengths.push_back(formed ? length : 0);
      ok.push_back(formed ? 1 : 0);
      if (formed) bytes.insert(bytes.end(), packed.get(), packed.get() + length);
    }
  }
};
}  // namespace

ResultFileStatus WriteScanResultFile(const std::string& posixPath, const ResultSaveRequest& request,
                                     const CResultStore& store, const std::atomic<int>* stop,
                                     const ResultProgressFn& progress) {
  const int mode = request.Mode;
  const uint32_t recordBytes = ResultRecordBytes(mode);
  // The checks from here to the path length run before the file is opened, so a refused request
  // does not touch what is at posixPath.
  if (recordBytes == 0) return ResultFileStatus::BadMode;
  if (mode == SCAN_MODE_RECYCLE_BIN) return ResultFileStatus::RecycleBinResult;
  const bool deep = mode == SCAN_MODE_DEEP;
  const size_t count64 = deep ? store.RawFoundItemCount() : store.FoundFileCount();
  if (count64 == 0) return ResultFileStatus::NoItems;
  // The count is stored in 32 bits.
  if (count64 > UINT32_MAX) return ResultFileStatus::RecordFailed;
  const auto count = static_cast<uint32_t>(count64);
  if (request.Key.empty()) return ResultFileStatus::NoKey;
  if (request.DevicePath.empty()) return ResultFileStatus::NoDevice;
  uint8_t pathField[kResultDevicePathBytes] = {};
  // A path that would fill the field exactly is refused too, so its text always ends short of the
  // field's end.
  if (qx::Utf16Length(request.DevicePath) >= kResultDevicePathUnits)
    return ResultFileStatus::DevicePathTooLong;
  qx::WriteUtf16LeField(pathField, kResultDevicePathUnits, request.DevicePath);

  qx::COutFile file;
  if (!file.Open(posixPath, qx::OutFileMode::CreateAlways)) return ResultFileStatus::CannotCreate;
  CBufferedOut out(&file);
  // Once the file is open, failures up to the last Flush leave through here, so no partial file
  // stays behind.
  auto fail = [&file](ResultFileStatus status) {
    file.CloseAndDelete();
    return status;
  };

  char header[kResultHeaderBytes];
  std::memcpy(header, kResultFileMagic, sizeof kResultFileMagic);
  // The mode is stored as one digit character: mode 2 becomes '2'.
  header[8] = static_cast<char>('0' + mode);
  bool ok = out.Put(header, sizeof header);
  // This field exists in deep-scan files alone and moves the later ones by four bytes; the mode
  // digit before it tells the two layouts apart.
  if (deep) ok = ok && out.PutU32(request.SourceKind);
  ok = ok && out.Put(pathField, sizeof pathField) && out.PutU64(request.DeviceSize) && out.PutU32(count);
  if (!ok) return fail(ResultFileStatus::WriteFailed);

  // Records are packed in batches by several threads (packing is most of a save's time),
  // then scrambled and written in list order on this thread, which also reads the stop flag
  // before each record.
  const unsigned threads = ResultCodingThreads();
  std::vector<CPackSlice> slices(threads);
  for (CPackSlice& slice : slices) {
    if (!slice.Init(recordBytes)) return fail(ResultFileStatus::NoMemory);
  }
  std::vector<const void*> batch;
  const std::vector<uint8_t>& key = request.Key;
  size_t keyAt = 0;  // i mod n, kept as it goes
  for (uint32_t first = 0; first < count; first += kBatchRecords) {
    if (WriteStopped(stop)) return fail(ResultFileStatus::Stopped);
    // The last batch may be short: 40000 records go as 16384, 16384 and 7232.
    const uint32_t n = std::min<uint32_t>(kBatchRecords, count - first);
    batch.clear();
    if (deep) {
      std::vector<RawFoundItem*> items;
      store.CopyRawFoundItems(first, n, &items);
      batch.assign(items.begin(), items.end());
    } else {
      std::vector<FoundFileItem*> items;
      store.CopyFoundFiles(first, n, &items);
      batch.assign(items.begin(), items.end());
    }
    // The count is already in the output, so a store that hands back fewer items than it promised
    // ends the save.
    if (batch.size() != n) return fail(ResultFileStatus::RecordFailed);
    // Thread t touches slices[t] alone. The result is the number of records per slice: with 4096,
    // record 5000 is found in slice 1 at index 904.
    const size_t per = RunInSlices(n, threads, [&](unsigned t, size_t from, size_t to) {
      slices[t].Pack(batch, from, to, deep, request);
    });

    for (uint32_t j = 0; j < n; ++j) {
      if (WriteStopped(stop)) return fail(ResultFileStatus::Stopped);
      CPackSlice& slice = slices[j / per];
      const size_t at = j % per;
      // One record that could not be packed fails the whole save; it is not skipped.
      if (!slice.ok[at]) return fail(ResultFileStatus::RecordFailed);
      const uint32_t length = slice.lengths[at];
      uint8_t* bytes = slice.bytes.data() + slice.offsets[at];
      // One key byte covers a whole record, and the next record takes the next byte, across
      // batches too. With a 3-byte key, records 0 to 3 use bytes 0, 1, 2, 0, so the records must
      // be handled in list order.
      const uint8_t k = key[keyAt];
      keyAt = keyAt + 1 == key.size() ? 0 : keyAt + 1;
      for (uint32_t b = 0; b < length; ++b) bytes[b] ^= k;
      // The length goes out unscrambled, ahead of the bytes it counts.
      if (!out.PutU32(length) || !out.Put(bytes, length)) return fail(ResultFileStatus::WriteFailed);
      // Counts records handed to the buffer, which may not be in the file yet.
      if (progress) progress(first + j + 1, count);
    }
  }
  if (!out.Flush()) return fail(ResultFileStatus::WriteFailed);
  if (!file.Close()) {
    std::remove(posixPath.c_str());  // a close that fails leaves no trusted file
    return ResultFileStatus::WriteFailed;
  }
  return ResultFileStatus::Ok;
}
