// Output files: the one way the program writes a recovered file.
//
// Sources are only ever opened read-only (qx_fileio.h); this is the write side, and it
// guards that no write reaches a source. Open refuses, with kErrAccessDenied and before
// anything is truncated:
//  - a path whose last component is a symbolic link;
//  - anything that is not a regular file: block and character devices, FIFOs, sockets,
//    folders;
//  - a file that the drive map knows as a source: the same file (device and inode) as a
//    mapped image file or as the device node of a mapped volume or disk.
// Every write is checked: a write that fails or stops short is a failure with the last
// error set (kErrDiskFull for a full disk or quota, and for a write that makes no
// progress), never a silent short file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

enum class OutFileMode {
  CreateAlways,  // create, or empty an existing file
  CreateNew,     // create; fails with kErrFileExists when the path exists (a link too). One
                 // system call: a file made new is a plain file and no source.
};

class COutFile {
 public:
  COutFile() = default;
  // Closes a file still open (without deleting it).
  ~COutFile();
  COutFile(const COutFile&) = delete;
  COutFile& operator=(const COutFile&) = delete;

  // Opens posixPath for writing (mode 0644 before the umask). False with the last error
  // set when it cannot be opened or is refused (see above). A file already open is closed
  // first.
  bool Open(const std::string& posixPath, OutFileMode mode = OutFileMode::CreateAlways);
  bool IsOpen() const { return m_fd >= 0; }
  const std::string& GetPath() const { return m_strPath; }

  // Writes all length bytes at the end of what was written. False with the last error set
  // when not all of them could be written; BytesWritten then tells how many arrived.
  bool Write(const void* data, size_t length);
  uint64_t BytesWritten() const { return m_nWritten; }

  // Closes the file; false with the last error set when the close reports a failure (a
  // write the system could only complete at close). True when nothing was open.
  bool Close();
  // Closes the file and removes it (a partial or failed target). True when it is gone.
  bool CloseAndDelete();

 private:
  int m_fd = -1;
  std::string m_strPath;
  uint64_t m_nWritten = 0;
};

// True when posixPath names a block device, or the same file as a source of the drive map
// (a mapped image file or the device node of a volume or disk). False for a path that does
// not exist.
bool IsSourcePath(const std::string& posixPath);

// True when a file created under folder would be stored on the volume whose device or image
// is devicePath: IsTargetOnSource (qx_deviceid.h), by device, partitions and holders, loop
// devices over an image. False when either cannot be examined.
bool IsFolderOnDevice(const std::string& folder, const std::string& devicePath);

}  // namespace qx
