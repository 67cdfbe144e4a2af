// The main window's side of the phone pages: their handler, made with the window, and the
// rows of the phone's partition list.
#include "app/main_frame.h"
#include "app/mobile_page.h"
#include "common/language/language.h"
#include "common/ui_format.h"

namespace qxapp {

using namespace qx::ui;

void CMainFrame::MobilePageDeleter::operator()(CMobilePage* page) const { delete page; }

void CMainFrame::CreateMobilePage() {
  if (!m_pMobilePage) m_pMobilePage.reset(new CMobilePage(this));
}

bool CMainFrame::AddMobileDiskRow(const MobilePartition* partition) {
  auto* list = FindControl<CListUI>(L"listMobileDisk");
  if (partition == nullptr || list == nullptr) return false;
  const wchar_t* key = partition->kind == MobilePartitionInternal   ? L"MobileCardInfo"
                       : partition->kind == MobilePartitionExternal ? L"MobileExCardInfo"
                                                                    : L"MobileDataInfo";
  // The size in GiB: the record holds KiB.
  const double gib = static_cast<double>(partition->sizeKiB) / 1024.0 / 1024.0;
  list->AddRow({FormatUiText(GetUIText(key), {gib}), partition->devicePath},
               reinterpret_cast<uintptr_t>(partition));
  return true;
}

}  // namespace qxapp
