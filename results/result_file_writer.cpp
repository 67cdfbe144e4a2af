// The writer of saved scan results (see result_file.h).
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

class CBufferedOut {
 public:
  explicit CBufferedOut(qx::COutFile* file) : m_pFile(file) { m_buffer.reserve(kWriteChunkBytes); }
  bool Put(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + length);
    return m_buffer.size() < kWriteChunkBytes || Flush();
  }
  bool PutU32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return Put(b, 4);
  }
  bool PutU64(uint64_t v) {
    return PutU32(static_cast<uint32_t>(v)) && PutU32(static_cast<uint32_t>(v >> 32));
  }
  bool Flush() {
    if (m_buffer.empty()) return true;
    const bool ok = m_pFile->Write(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return ok;
  }

 private:
  qx::COutFile* m_pFile;
  std::vector<uint8_t> m_buffer;
};

bool Stopped(const std::atomic<int>* stop) { return stop != nullptr && stop->load() != 0; }

}  // namespace

ResultFileStatus WriteScanResultFile(const std::string& posixPath, const ResultSaveRequest& request,
                                     const CResultStore& store, const std::atomic<int>* stop,
                                     const ResultProgressFn& progress) {
  const int mode = request.Mode;
  const uint32_t recordBytes = ResultRecordBytes(mode);
  if (recordBytes == 0) return ResultFileStatus::BadMode;
  if (mode == SCAN_MODE_RECYCLE_BIN) return ResultFileStatus::RecycleBinResult;
  const bool deep = mode == SCAN_MODE_DEEP;
  const size_t count64 = deep ? store.RawFoundItemCount() : store.FoundFileCount();
  if (count64 == 0) return ResultFileStatus::NoItems;
  if (count64 > UINT32_MAX) return ResultFileStatus::RecordFailed;
  const auto count = static_cast<uint32_t>(count64);
  if (request.Key.empty()) return ResultFileStatus::NoKey;
  if (request.DevicePath.empty()) return ResultFileStatus::NoDevice;
  uint8_t pathField[kResultDevicePathBytes] = {};
  if (qx::Utf16Length(request.DevicePath) >= kResultDevicePathUnits)
    return ResultFileStatus::DevicePathTooLong;
  qx::WriteUtf16LeField(pathField, kResultDevicePathUnits, request.DevicePath);

  qx::LzssCodec coder;
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[recordBytes * kPackedRecordFactor]);
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[recordBytes]);
  if (!packed || !record || !coder.Init()) return ResultFileStatus::NoMemory;

  qx::COutFile file;
  if (!file.Open(posixPath, qx::OutFileMode::CreateAlways)) return ResultFileStatus::CannotCreate;
  CBufferedOut out(&file);
  auto fail = [&file](ResultFileStatus status) {
    file.CloseAndDelete();
    return status;
  };

  char header[kResultHeaderBytes];
  std::memcpy(header, kResultFileMagic, sizeof kResultFileMagic);
  header[8] = static_cast<char>('0' + mode);
  bool ok = out.Put(header, sizeof header);
  if (deep) ok = ok && out.PutU32(request.SourceKind);
  ok = ok && out.Put(pathField, sizeof pathField) && out.PutU64(request.DeviceSize) && out.PutU32(count);
  if (!ok) return fail(ResultFileStatus::WriteFailed);

  const std::vector<uint8_t>& key = request.Key;
  size_t keyAt = 0;  // i mod n, kept as it goes
  for (uint32_t i = 0; i < count; ++i) {
    if (Stopped(stop)) return fail(ResultFileStatus::Stopped);
    if (deep) {
      const RawFoundItem* item = store.RawFoundItemAt(i);
      if (item == nullptr) return fail(ResultFileStatus::RecordFailed);
      std::memcpy(record.get(), item, recordBytes);
    } else {
      const FoundFileItem* item = store.FoundFileAt(i);
      if (item == nullptr) return fail(ResultFileStatus::RecordFailed);
      auto* saved = reinterpret_cast<SavedFileItem*>(record.get());
      const bool formed =
          request.FormRecord ? request.FormRecord(*item, saved) : item->ToSavedRecord(saved) == 1;
      if (!formed) return fail(ResultFileStatus::RecordFailed);
    }
    const unsigned length =
        coder.Encode(record.get(), recordBytes, packed.get(), recordBytes * kPackedRecordFactor);
    if (length == 0 || coder.IsSinkFull()) return fail(ResultFileStatus::RecordFailed);
    const uint8_t k = key[keyAt];
    keyAt = keyAt + 1 == key.size() ? 0 : keyAt + 1;
    for (unsigned j = 0; j < length; ++j) packed[j] ^= k;
    if (!out.PutU32(length) || !out.Put(packed.get(), length)) return fail(ResultFileStatus::WriteFailed);
    if (progress) progress(i + 1, count);
  }
  if (!out.Flush()) return fail(ResultFileStatus::WriteFailed);
  if (!file.Close()) {
    std::remove(posixPath.c_str());  // a close that fails leaves no trusted file
    return ResultFileStatus::WriteFailed;
  }
  return ResultFileStatus::Ok;
}
