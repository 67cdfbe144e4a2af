/*
 * Turns a recovered file, laid out as an EFS header followed by raw data, into a raw EFS backup
 * stream and hands that stream to an import service for the same path. BuildHeader has to succeed
 * first, because the later steps need its flag and the header size. Import then writes a temporary
 * backup from the target's own bytes, reopens it, lets the service pull it through
 * ReadEfsBackupCallback and deletes it whatever the result. The built-in service supports no
 * encryption, so with it Import stops before any file is written.
 */
#include "disk/fs/ntfs/EfsRawImport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disk/fs/ntfs/ntfs_bytes.h"
#include "disk/fs/ntfs/ntfs_limits.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"

namespace {

// Writes a UTF-16LE text without terminator.
void PutUtf16(uint8_t* p, const char* ascii) {
  for (size_t i = 0; ascii[i]; ++i) PutLe16(p + 2 * i, static_cast<uint8_t>(ascii[i]));
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that makes no progress counts as failure, since retrying it could loop forever.
    if (n == 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to length bytes; -1 on an error, else the bytes read (short only at the end).
ssize_t ReadUpTo(int fd, uint8_t* data, size_t length) {
  // Looping over short reads lets callers take a count below length as the end of the file.
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, data + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The 42-byte data stream record that names the unnamed data stream.
void MakeStreamRecord(uint8_t* p) {
  std::memset(p, 0, 42);
  PutLe32(p, 42);
  PutUtf16(p + 4, "NTFS");
  // The name that follows is 7 characters, so 14 bytes, and 28 + 14 gives the record's 42.
  PutLe32(p + 24, 14);
  PutUtf16(p + 28, "::$DATA");
}

// The 512-byte header of data block number b holding n bytes.
void MakeBlockHeader(uint8_t* p, uint64_t b, uint32_t n) {
  std::memset(p, 0, 512);
  PutLe32(p, n + 512);
  PutUtf16(p + 4, "GURE");
  // Position of the block in the raw data: block 2 starts at 131072.
  PutLe64(p + 16, b * ntfs_limits::kEfsBlockSize);
  PutLe32(p + 24, 0x1F0);
  PutLe32(p + 28, n);
  PutLe32(p + 32, n);
  PutLe32(p + 36, 0x10100000);
  PutLe32(p + 40, 0x1010C);
  PutLe32(p + 44, n);
}

class CNoEfsServices : public IEfsRawServices {
 public:
  bool SupportsEncryption(const std::wstring&) override { return false; }
  uint32_t OpenEncryptedFileRaw(const std::wstring&, uint32_t, void** context) override {
    if (context) *context = nullptr;
    return qx::kErrNotSupported;
  }
  uint32_t WriteEncryptedFileRaw(EfsImportCallback, void*, void*) override { return qx::kErrNotSupported; }
  void CloseEncryptedFileRaw(void*) override {}
};

}  // namespace

IEfsRawServices& GetSystemEfsRawServices() {
  static CNoEfsServices services;
  return services;
}

uint32_t ReadEfsBackupCallback(uint8_t* buffer, void* context, uint32_t* length) {
  if (!length) return 0;
  // length is the buffer's capacity on entry and the bytes delivered on return, 0 at the end of
  // the file.
  const uint32_t wanted = *length;
  *length = 0;
  if (!buffer || !context) return 0;
  const ssize_t n = ReadUpTo(*static_cast<int*>(context), buffer, wanted);
  *length = n > 0 ? static_cast<uint32_t>(n) : 0;
  return 0;
}

bool EfsRawImport::BuildHeader(const uint8_t* efsData, uint32_t available) {
  if (!efsData || available < 4) return false;
  const uint32_t length = CByteView(efsData, available).GetU32LE(0);
  // The length field is part of the data it measures, so the copy below starts at the field
  // itself.
  if (length > ntfs_limits::kMaxEfsStreamLength || length > available) return false;
  // Layout: 20 bytes of file header, a 30-byte stream record at 20, a 16-byte block header at 50,
  // the EFS data at 66. For 600 bytes of EFS data the vector holds 666 and the field at 50 says
  // 616.
  std::vector<uint8_t> h(length + 66u, 0);
  uint8_t* p = h.data();
  PutLe32(p, 256);
  PutUtf16(p + 4, "ROBS");
  PutLe32(p + 20, 30);  // the stream record that starts here
  PutUtf16(p + 24, "NTFS");
  PutLe32(p + 44, 2);
  PutLe16(p + 48, 0x1910);
  PutLe32(p + 50, length + 16);  // the block that starts here
  PutUtf16(p + 54, "GURE");
  std::memcpy(p + 66, efsData, length);
  // Swapped in only once complete, so a refused call leaves the earlier header as it was.
  m_vecHeader.swap(h);
  m_bOwned = true;
  return true;
}

bool EfsRawImport::WriteBackupFile(const std::wstring& targetPath) {
  if (!m_bOwned || targetPath.empty()) return false;
  const std::string target = qx::WideToUtf8(targetPath);
  const std::string backup = qx::WideToUtf8(BackupPath(targetPath));
  // A file of that name that is already there is not ours to replace.
  const int out = open(backup.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return false;
  const int in = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  // Reached only after O_EXCL created the backup, so the unlink can't remove a file that was there
  // before.
  auto fail = [&] {
    if (in >= 0) close(in);
    close(out);
    unlink(backup.c_str());
    return false;
  };
  if (in < 0) return fail();

  // The stream header the target begins with.
  std::vector<uint8_t> buffer(std::max<size_t>(m_vecHeader.size(), ntfs_limits::kEfsBlockSize));
  // Only the size of m_vecHeader is used here; the bytes come from the target, which leaves the
  // file position at the first raw byte for the loop below.
  const ssize_t head = ReadUpTo(in, buffer.data(), m_vecHeader.size());
  if (head != static_cast<ssize_t>(m_vecHeader.size()) || !WriteAll(out, buffer.data(), m_vecHeader.size())) {
    return fail();
  }
  uint8_t record[42];
  MakeStreamRecord(record);
  if (!WriteAll(out, record, sizeof record)) return fail();

  // One block per 64 KiB of raw data; a last read of 0 bytes still writes an empty block.
  uint8_t blockHeader[512];
  for (uint64_t block = 0;; ++block) {
    const ssize_t n = ReadUpTo(in, buffer.data(), ntfs_limits::kEfsBlockSize);
    if (n < 0) return fail();
    MakeBlockHeader(blockHeader, block, static_cast<uint32_t>(n));
    if (!WriteAll(out, blockHeader, sizeof blockHeader) ||
        !WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
      return fail();
    }
    // 150000 raw bytes give blocks of 65536, 65536 and 18928, and the short one ends the loop.
    if (static_cast<uint32_t>(n) != ntfs_limits::kEfsBlockSize) break;
  }
  close(in);
  // close can report a delayed write error, in which case the backup may be incomplete and is
  // dropped.
  if (close(out) != 0) {
    unlink(backup.c_str());
    return false;
  }
  return true;
}

bool EfsRawImport::Import(const std::wstring& targetPath) {
  return Import(targetPath, GetSystemEfsRawServices());
}

bool EfsRawImport::Import(const std::wstring& targetPath, IEfsRawServices& services) {
  if (targetPath.empty()) return false;
  if (!services.SupportsEncryption(targetPath.substr(0, 3))) return false;
  if (!WriteBackupFile(targetPath)) return false;
  const std::string backup = qx::WideToUtf8(BackupPath(targetPath));
  int in = open(backup.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    unlink(backup.c_str());
    return false;
  }
  void* context = nullptr;
  if (services.OpenEncryptedFileRaw(targetPath, kEfsCreateForImport, &context) != 0) {
    close(in);
    unlink(backup.c_str());
    return false;
  }
  // The callback reads the descriptor through this pointer, so in must stay open until the call
  // returns.
  const uint32_t result = services.WriteEncryptedFileRaw(ReadEfsBackupCallback, &in, context);
  services.CloseEncryptedFileRaw(context);
  close(in);
  unlink(backup.c_str());
  return result == 0;
}
