// The deep scan's candidate log (see DeepScanLog.h).
#include "engine/deepscan/DeepScanLog.h"

#include <cstdio>

bool CDeepScanLog::Open(const std::string& posixPath) {
  m_strPending.clear();
  if (posixPath.empty()) return false;
  return m_file.Open(posixPath, qx::OutFileMode::CreateAlways);
}

void CDeepScanLog::AddCandidate(const std::string& formatName, uint64_t position) {
  if (!m_file.IsOpen()) return;
  char number[24];
  std::snprintf(number, sizeof number, "0x%016llX", static_cast<unsigned long long>(position));
  m_strPending += formatName;
  m_strPending += " : ";
  m_strPending += number;
  m_strPending += "\r\n";
  if (m_strPending.size() >= kBlockBytes) Flush();
}

void CDeepScanLog::Flush() {
  if (!m_file.IsOpen() || m_strPending.empty()) return;
  if (!m_file.Write(m_strPending.data(), m_strPending.size())) {
    // A full disk or a failed write: the log is given up, the scan goes on.
    m_file.Close();
  }
  m_strPending.clear();
}

void CDeepScanLog::Close() {
  Flush();
  m_file.Close();
  m_strPending.clear();
}
