#include "online/update_client.h"

#include <unistd.h>

#include "common/trace.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"

CUpdate g_Update;

CUpdate::CUpdate() { LoadUpdaterLibrary(qx::GetProgramFolder()); }

CUpdate::CUpdate(const std::string& programFolder) { LoadUpdaterLibrary(programFolder); }

CUpdate::~CUpdate() = default;

void CUpdate::LoadUpdaterLibrary(const std::string& programFolder) {
  if (programFolder.empty()) {
    DebugPrint(L"Update: program folder unknown, updater library not loaded\n");
    return;
  }
  const std::string folder = programFolder == "/" ? std::string() : programFolder;
  for (const char* name : kUpdaterLibraryNames) {
    // Only the program folder is looked at, never the library search path.
    const std::string path = folder + "/" + name;
    if (::access(path.c_str(), F_OK) != 0) continue;
    if (m_hUpdaterLib.Load(path)) return;
    DebugPrint(L"Update: loading %ls failed: %ls\n", qx::Utf8ToWide(path).c_str(),
               qx::Utf8ToWide(m_hUpdaterLib.GetLastErrorText()).c_str());
  }
  DebugPrint(L"Update: no usable updater library Korvane in %ls\n", qx::Utf8ToWide(programFolder).c_str());
}
