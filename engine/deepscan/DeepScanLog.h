// The deep scan's candidate log: one line per candidate handed to a plug-in ("FILE_TYPE_JPG :
// 0x0000000000A00000"), written only when the program runs with "/debug".
//
// Lines are collected in memory and written in blocks, so a scan with many candidates does
// not make one small write per candidate. The file is written through the checked output
// file (never onto a source). A log that cannot be opened or written is given up silently:
// the scan does not depend on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qx_outfile.h"

class CDeepScanLog {
 public:
  // Bytes collected before they are written.
  static constexpr size_t kBlockBytes = 64 * 1024;

  CDeepScanLog() = default;
  // Writes what is left and closes the file.
  ~CDeepScanLog() { Close(); }
  CDeepScanLog(const CDeepScanLog&) = delete;
  CDeepScanLog& operator=(const CDeepScanLog&) = delete;

  // Creates (or empties) the file at posixPath; false when it cannot.
  bool Open(const std::string& posixPath);
  bool IsOpen() const { return m_file.IsOpen(); }
  // Appends "name : 0x" and the position as 16 upper-case hexadecimal digits, CR LF.
  void AddCandidate(const std::string& formatName, uint64_t position);
  // Writes what is collected; the file stays open.
  void Flush();
  // Flushes and closes; the file is kept.
  void Close();

 private:
  qx::COutFile m_file;
  std::string m_strPending;
};
