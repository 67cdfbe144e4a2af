// Restoring an EFS-encrypted NTFS file in its encrypted form.
//
// The encrypted data cannot be decrypted here; the target file receives the $EFS stream
// and the ciphertext in the raw backup stream format that the system's EFS raw import
// accepts ("ROBS" stream header, "NTFS" stream records, "GURE" data blocks), and the
// import rebuilds the encrypted file on a target volume that supports encryption.
// Target and backup files are written with ordinary file writes, never through a source
// device handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Import callback: fills buffer with up to *length bytes of the backup stream and stores
// the count in *length (0 at the end). Returns 0.
using EfsImportCallback = uint32_t (*)(uint8_t* buffer, void* context, uint32_t* length);

// The system services of a raw EFS import. Results are error numbers (0 = success).
class IEfsRawServices {
 public:
  virtual ~IEfsRawServices() = default;
  // True when the volume of the root (the first three characters of a target path) can
  // hold encrypted files.
  virtual bool SupportsEncryption(const std::wstring& volumeRoot) = 0;
  virtual uint32_t OpenEncryptedFileRaw(const std::wstring& path, uint32_t flags, void** context) = 0;
  virtual uint32_t WriteEncryptedFileRaw(EfsImportCallback callback, void* callbackContext,
                                         void* context) = 0;
  virtual void CloseEncryptedFileRaw(void* context) = 0;
};

// This system's services: no volume reports encryption support, so every import takes
// the branch of a target without EFS.
IEfsRawServices& GetSystemEfsRawServices();

constexpr uint32_t kEfsCreateForImport = 1;

// Reads the next bytes of the backup file for the import: context points to the backup
// file's descriptor (int). *length receives the bytes read, 0 at the end or on an error.
uint32_t ReadEfsBackupCallback(uint8_t* buffer, void* context, uint32_t* length);

class EfsRawImport {
 public:
  EfsRawImport() = default;
  ~EfsRawImport() = default;
  EfsRawImport(const EfsRawImport&) = delete;
  EfsRawImport& operator=(const EfsRawImport&) = delete;

  // Builds the stream header from the $EFS data: its first 32-bit value L is the stream's
  // length. False for null data, for L of 65536 or more, or for L past the available
  // bytes; otherwise replaces an earlier header by the new L + 66-byte one.
  bool BuildHeader(const uint8_t* efsData, uint32_t available);

  // Writes the backup file (targetPath + ".$EFS") from the target file, which begins with
  // the header of BuildHeader followed by the raw data. Never replaces an existing file;
  // any failed read or write removes the partial backup and fails.
  bool WriteBackupFile(const std::wstring& targetPath);

  // Imports the target file through the system's services (see GetSystemEfsRawServices).
  bool Import(const std::wstring& targetPath);
  // The same through the given services. The backup file is removed afterwards; an
  // import the services refuse or fail is a failure.
  bool Import(const std::wstring& targetPath, IEfsRawServices& services);

  bool HasHeader() const { return m_bOwned; }
  const std::vector<uint8_t>& GetHeader() const { return m_vecHeader; }
  static std::wstring BackupPath(const std::wstring& targetPath) { return targetPath + L".$EFS"; }

 private:
  std::vector<uint8_t> m_vecHeader;
  bool m_bOwned = false;
};
