// Registration of the UDF scan and writer (see UdfEngine.h).
#include "engine/udf/UdfEngine.h"

#include <memory>
#include <string>

#include "disk/FileSystemType.h"
#include "engine/core/RecoverFile.h"
#include "engine/core/ScanControl.h"
#include "engine/udf/RecoverFileUdf.h"
#include "engine/udf/UdfScan.h"

void RegisterUdfEngine() {
  CScanControl::SetVolumeScan(L"UDF", [](CScanControl& s, const std::wstring&) { ScanUdf(s); });
  // The factory makes a new CRecoverFileUDF at each call and hands its ownership to the caller.
  // The scan entry above ignores its text argument and passes on only the controller.
  SetRecoverFileFactory(FS_TYPE_UDF, [](qx::WindowId owner) -> std::unique_ptr<CRecoverFile> {
    return std::make_unique<CRecoverFileUDF>(owner);
  });
}
