// The recycle-bin mode of the home page, end to end in the main window (offscreen): over a
// drive map of the recycle fixtures (NTFS through ntfs-3g, FAT32 through mtools) and a FAT32
// volume without a recycle folder, the mode's button starts the scan of every fixed volume,
// and the result list shows the files deleted from the recycle folders and nothing else.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QMouseEvent>
#include <algorithm>
#include <set>
#include <string>

#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app/pages.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/recycle/RecycleScan.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/preview_support.h"
#include "preview/preview_window.h"

namespace recycle_window_test {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;

constexpr wchar_t kNtfsLetter = L'N', kFatLetter = L'F', kPlainLetter = L'P';

class RecycleWindow : public apptest::MainWindowTest {
 protected:
  void SetUp() override {
    RegisterNtfsEngine();
    RegisterFatEngine();
    RegisterRecycleEngine();
    g_nScanMode = 0;
    qx::CDriveMap& map = qx::CDriveMap::Instance();
    ASSERT_TRUE(map.MapVolume(kNtfsLetter, enginetest::SharedFixtureImage("recycle/ntfs_recycle").string()));
    ASSERT_TRUE(map.MapVolume(kFatLetter, enginetest::SharedFixtureImage("recycle/fat32_recycle").string()));
    ASSERT_TRUE(map.MapVolume(kPlainLetter, enginetest::SharedFixtureImage("fat/fat32").string()));
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) {
      std::vector<qx::MappedVolume> mapped;
      for (wchar_t letter : {kNtfsLetter, kFatLetter, kPlainLetter}) {
        qx::MappedVolume v;
        if (qx::CDriveMap::Instance().FindVolume(letter, &v)) mapped.push_back(v);
      }
      volumes.EnumerateFrom(mapped);
    });
    OpenWindow();
  }
  void TearDown() override {
    CloseWindow();
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
    CScanControl::SetScanBody(CScanControl::ScanBody::RecycleBin, nullptr);
    g_nScanMode = 0;
  }
  // Double-clicks the row of the result list; act runs on the preview once it is ready.
  void PreviewRow(CListUI* list, int index, const std::function<void(qxpreview::CPreViewWindow*)>& act) {
    list->SelectItem(index, false);
    QAbstractItemView* view = nullptr;
    for (auto* v : list->findChildren<QAbstractItemView*>()) {
      if (v->isVisible()) view = v;
    }
    ASSERT_NE(view, nullptr);
    view->scrollTo(view->model()->index(index, 0));
    const QPoint at = view->visualRect(view->model()->index(index, 0)).center();
    bool ran = false;
    previewtest::WhenPreviewReady([&](qxpreview::CPreViewWindow* w) {
      ran = true;
      act(w);
      w->Close();
    });
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
      QMouseEvent ev(type, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), Qt::LeftButton, buttons,
                     Qt::NoModifier);
      QCoreApplication::sendEvent(view->viewport(), &ev);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    PumpUntil([&] { return ran; }, 10000);
    EXPECT_TRUE(ran) << "no preview window opened";
  }
};

TEST_F(RecycleWindow, TheModeListsTheRecycleBinsOfEveryVolume) {
  CControlUI* button = m_frame->FindControl(L"RecoverRecycleButton");
  ASSERT_NE(button, nullptr);
  m_frame->GetPaintManager()->SendNotify(button, notify::kClick);
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(m_frame->GetScanControl()->GetOutcome(), ScanOutcome::Completed);
  auto* files = m_frame->FindControl<CListUI>(L"listFile");
  ASSERT_NE(files, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return files->GetCount() == 8; }, 10000)) << files->GetCount();
  files->Flush();
  std::set<std::wstring> names;
  std::set<wchar_t> letters;
  for (int i = 0; i < files->GetCount(); ++i) {
    names.insert(files->GetItemText(i, 0));
    CListThumbElementUI e = m_frame->GetResultRows().Element(files->GetRowAt(i));
    ASSERT_NE(e.GetFile(), nullptr);
    letters.insert(e.GetFile()->GetDriveLetter());
  }
  EXPECT_EQ(names,
            (std::set<std::wstring>{L"$R4M2P0X.jpg", L"$I4M2P0X.jpg", L"notes one.txt", L"notes two.txt",
                                    L"$I7T3W9B", L"_C2.JPG", L"_OTES1.TXT", L"_OTES2.TXT"}));
  // The volume without a recycle folder added nothing.
  EXPECT_EQ(letters, (std::set<wchar_t>{kNtfsLetter, kFatLetter}));
  // The scan gave the controller's target back: no pointer into the scan's volume copy.
  EXPECT_EQ(m_frame->GetScanControl()->m_pTargetVolume, nullptr);

  // Each row is previewed from its own volume, found by its drive letter.
  for (const wchar_t* name : {L"notes one.txt", L"_OTES1.TXT"}) {
    SCOPED_TRACE(qx::WideToUtf8(name));
    int row = -1;
    for (int i = 0; i < files->GetCount(); ++i) {
      if (files->GetItemText(i, 0) == name) row = i;
    }
    ASSERT_GE(row, 0);
    PreviewRow(files, row, [](qxpreview::CPreViewWindow* w) {
      ASSERT_NE(w->GetStream(), nullptr);
      const auto& data = w->GetStream()->GetData();
      const std::string head(reinterpret_cast<const char*>(data.data()), std::min<size_t>(data.size(), 21));
      EXPECT_EQ(head, "notes one line 000000");
    });
  }
}

}  // namespace recycle_window_test
