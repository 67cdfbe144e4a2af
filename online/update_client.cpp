#include "online/update_client.h"

#include <sys/stat.h>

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
  // The library runs with the program's rights: it is loaded by the rules of the format
  // plug-ins, from a program folder nobody else can write.
  const std::string folderProblem = qx::DescribeUntrustedPath(programFolder, true);
  if (!folderProblem.empty()) {
    DebugPrint(L"Update: program folder %ls %ls, updater library not loaded\n",
               qx::Utf8ToWide(programFolder).c_str(), qx::Utf8ToWide(folderProblem).c_str());
    return;
  }
  const std::string folder = programFolder == "/" ? std::string() : programFolder;
  for (const char* name : kUpdaterLibraryNames) {
    // Only the program folder is looked at, never the library search path.
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Any shared object of this machine: the updater's exports are not looked at here.
    if (m_hUpdaterLib.LoadInspected(path, {})) return;
    DebugPrint(L"Update: loading %ls failed: %ls\n", qx::Utf8ToWide(path).c_str(),
               qx::Utf8ToWide(m_hUpdaterLib.GetLastErrorText()).c_str());
  }
  DebugPrint(L"Update: no usable updater library Korvane in %ls\n", qx::Utf8ToWide(programFolder).c_str());
}
