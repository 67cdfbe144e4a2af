// The review command of the main window: the selected row of the result list opens in the
// preview window (preview/preview_window.h), read through the reader of its volume, or for a
// deep-scan find straight from the scanned device.
#include <cwctype>
#include <memory>

#include "app/common_ui/message_box.h"
#include "app/main_frame.h"
#include "app/media_kinds.h"
#include "app/result_rows.h"
#include "common/ScanMode.h"
#include "common/config_settings.h"
#include "disk/VolumeEntry.h"
#include "engine/core/FoundFileItem.h"
#include "engine/recycle/RecycleScan.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/media_window.h"
#include "preview/preview_window.h"

namespace qxapp {

using qx::ui::CListUI;
using qx::ui::kNoRow;
using qx::ui::ListRowId;

void CMainFrame::SetPreviewStreamOpener(
    std::function<std::unique_ptr<CMemoryStream>(FoundFileItem*, uint64_t)> opener) {
  m_fnPreviewOpener = std::move(opener);
}

void CMainFrame::PreviewSelected() {
  TraceHandler(L"PreviewSelected");
  auto* list = FindControl<CListUI>(L"listFile");
  if (list == nullptr) return;
  const ListRowId row = list->GetCurSelRow();
  if (row == kNoRow) {
    ShowMessage(L"SelectFileToPreview", GetHWND(), 0x10);
    return;
  }
  CListThumbElementUI element = GetResultRows().Element(row);
  FoundFileItem* file = element.GetFile();
  RawFoundItem* raw = element.GetRaw();
  const int mode = g_nScanMode.load();

  qxpreview::PreviewTarget target;
  target.ScanMode = mode;
  target.Registry = &m_registry;
  target.EnablePreviewer = g_ConfigSettings.EnablePreviewer.load() != 0;
  if (mode == SCAN_MODE_DEEP) {
    if (raw == nullptr) return;
    target.HasRaw = true;
    target.Raw = *raw;
    target.Device = m_results.GetDeepScanDevice();
    target.IsDevice = m_pScanControl && m_pScanControl->m_nTargetKind != 0;
  } else {
    if (file == nullptr) return;
    if (file->Encrypted) {
      ShowMessage(L"CantPreviewEncrypt", GetHWND(), 0x10);
      return;
    }
    target.Item = file;
    VolumeEntry* volume = m_pScanControl ? m_pScanControl->m_pTargetVolume : nullptr;
    // Outside the lost-partition mode a volume that is not the scan's is found by the item's
    // drive letter; only the scan's volume is known here.
    if (mode == SCAN_MODE_RECYCLE_BIN) {
      // Recycle-bin items come from every fixed volume: each finds its own by its letter.
      const RecycleVolumes volumes = m_devScan.Lists.Volumes().FixedVolumes;
      target.FindVolume = [volumes](wchar_t letter) { return FindRecycleVolume(volumes, letter); };
    } else if (mode != SCAN_MODE_LOST_PARTITION) {
      target.Volume = volume;
      target.FindVolume = [volume](wchar_t letter) -> std::shared_ptr<VolumeEntry> {
        if (volume == nullptr || volume->Root.empty() || towupper(volume->Root[0]) != towupper(letter))
          return {};
        return std::shared_ptr<VolumeEntry>(volume, [](VolumeEntry*) {});
      };
    }
    // The lost-partition readers find the partition on the disk the search ran over.
    if (mode == SCAN_MODE_LOST_PARTITION && m_pScanControl)
      target.Partitions = &m_pScanControl->m_nDiskNumber;
    target.OpenFileStream = m_fnPreviewOpener;
  }
  // Audio and video play in the media window, which gets the same target (in the
  // lost-partition mode with the partition list, so that its readers can find the item).
  std::wstring type;
  if (mode == SCAN_MODE_DEEP) {
    for (wchar_t c : qx::AnsiToWide(RawItemExtension(*raw))) {
      if (c != L'.') type += c;
    }
  } else {
    type = file->GetTypeText();
  }
  const int kind = LookupMediaKind(type);
  if (kind == kMediaAudio || kind == kMediaVideo) {
    qxpreview::ShowMediaWindow(GetHWND(), std::move(target), kind);
    return;
  }
  qxpreview::ShowPreviewWindow(GetHWND(), std::move(target));
}

}  // namespace qxapp
