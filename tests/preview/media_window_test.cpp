// The media window offscreen, with the null audio output: the pages it shows for audio, video,
// a failure and an unreadable item, the controls once playing, how much of the item it reads,
// the time display across Stop and Play and after skips, the decoder pack's offer, and an MP4 found by a deep
// scan opened from the main window's result list, with a screenshot.
#include "preview/media_window.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/app_test_support.h"
#include "app/main_frame.h"
#include "app/result_rows.h"
#include "app/result_test_support.h"
#include "common/ScanMode.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/media_output.h"
#include "ui/ui.h"

namespace {

using namespace qxpreview;
using apptest::PumpFor;
using apptest::PumpUntil;

// Binary mode keeps the bytes as they are on disk, so the string's size can be compared with the
// bytes the window reports as read. A file that can't be opened yields an empty string, not an
// error.
std::string Fixture(const std::string& name) {
  std::ifstream in(qxtest::FixturePath("media/" + name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Call this before a media window opens. The volume test casts the window's output to
// CNullAudioOutput and depends on this factory having made it.
void UseNullSound() {
  SetMediaAudioOutputFactory([] { return std::make_unique<CNullAudioOutput>(); });
}

// Runs act on the first visible media window once its player answered.
void WhenMediaReady(std::function<void(CMediaPlayerWnd*)> act) {
  // The timer has to outlive this call, because the caller opens the window only afterwards and
  // that window's event loop is what fires it. It has no parent, so the handler frees it, through
  // deleteLater since it is running inside the timer's own signal.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    // The cast turns away a window of the same class name that is not a media window. An open
    // result of 1 means the player has not answered yet, so polling goes on.
    auto* w = dynamic_cast<CMediaPlayerWnd*>(qx::ui::WindowImplBase::FindWindowByClass(L"QXRecoveryDlg"));
    if (w == nullptr || !w->IsWindowVisible() || w->GetOpenResult() == 1) return;
    // Stopped before act runs: act may pump events, and a timer still ticking every 5 ms would
    // then enter act a second time.
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}

// The starting values match no outcome the tests expect, so a window that never answered shows up
// as a failed expectation.
struct Opened {
  int32_t result = 1;
  int page = -1;
  // The limit the window handed to the stream opener; stays 0 when no stream was asked for.
  uint64_t limitAsked = 0;
};

// Plays a file-system item whose bytes are data (null: unreadable) in the media window.
Opened Play(const std::string* data, int kind, const std::function<void(CMediaPlayerWnd*)>& more = nullptr,
            const wchar_t* name = L"clip.mp4") {
  UseNullSound();
  // An unreadable item still claims 10 bytes, so it differs from an empty one: the size is there
  // but the opener returns null.
  FoundFileItem item(name, L"C:\\", L"", data ? data->size() : 10, 20);
  Opened opened;
  PreviewTarget target;
  target.ScanMode = SCAN_MODE_DELETED;
  target.Item = &item;
  target.OpenFileStream = [data, &opened](FoundFileItem*, uint64_t limit) -> std::unique_ptr<CMemoryStream> {
    opened.limitAsked = limit;
    if (data == nullptr) return nullptr;
    auto s = std::make_unique<CMemoryStream>();
    // A limit of 0 means the whole item; any other limit cuts the data but never pads it.
    s->Write(data->data(), limit == 0 ? data->size() : std::min<size_t>(data->size(), limit));
    return s;
  };
  // Result and page are taken before more runs, because more may click controls and change them.
  // Close comes last, as it ends the ShowMediaWindow call below.
  WhenMediaReady([&](CMediaPlayerWnd* w) {
    opened.result = w->GetOpenResult();
    opened.page = w->GetSelectedPage();
    if (more) more(w);
    w->Close();
  });
  ShowMediaWindow(qx::kNoWindow, std::move(target), kind);
  return opened;
}

// The name must belong to a control of the window, since the result of the lookup is used
// unchecked.
bool Visible(CMediaPlayerWnd* w, const wchar_t* name) { return w->FindControl(name)->IsVisible(); }

// Kind 1 plays an item as video and kind 0 as audio. The silent clip is run both ways: as video it
// plays, as audio it has no track to play and ends on the error page.
TEST(MediaWindow, ShowsThePageOfEachOutcome) {
  const std::string mp4 = Fixture("testsrc.mp4");
  const std::string mp3 = Fixture("sine.mp3");
  const std::string silent = Fixture("testsrc_silent.mp4");
  const std::string garbage(5000, '\x33');
  struct Case {
    const char* what;
    const std::string* data;
    int kind;
    int32_t result;
    int page;
  } cases[] = {
      {"video", &mp4, 1, kMediaOk, kMediaPageVideo},
      {"video without sound", &silent, 1, kMediaOk, kMediaPageVideo},
      {"audio", &mp3, 0, kMediaOk, kMediaPageAudio},
      {"audio without sound", &silent, 0, kMediaErrNotFound, kMediaPageError},
      {"garbage", &garbage, 1, kMediaErrUnsupported, kMediaPageError},
      {"unreadable", nullptr, 1, kMediaErrPointer, kMediaPageError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring code;
    std::wstring text;
    bool playEnabled = false;
    // The texts are copied while the window is open, because its controls can't be asked once Play
    // has returned.
    const Opened o = Play(c.data, c.kind, [&](CMediaPlayerWnd* w) {
      code = w->FindControl(L"errCode")->GetText();
      text = w->FindControl(L"errText")->GetText();
      playEnabled = w->FindControl(L"btnPause")->IsEnabled();
    });
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.page, c.page);
    EXPECT_EQ(playEnabled, c.result == kMediaOk);
    // Failures are negative. The cast prints the code's 32-bit pattern, so -1 would be looked for
    // as FFFFFFFF, and the error text must contain these eight digits.
    if (c.result < 0) {
      wchar_t hex[16];
      std::swprintf(hex, 16, L"%08X", static_cast<uint32_t>(c.result));
      EXPECT_NE(code.find(hex), std::wstring::npos) << qx::WideToUtf8(code);
      EXPECT_FALSE(text.empty());
    }
  }
}

// The first case traced: the garbage fails, no pack is installed, so one question is asked; Yes
// installs it and the item is opened a second time. It fails again, but the pack now counts as
// installed, so no second question follows, which gives 1 question, 1 install and 2 opens.
TEST(MediaWindow, OffersTheDecoderPackWhenPlaybackFails) {
  UseNullSound();
  const std::string garbage(5000, '\x33');
  struct Case {
    const char* what;
    const wchar_t* answer;  // the question's button; null: declined
    bool installedBefore;
    bool installSucceeds;
    // How often each step is expected. One play asks for the stream once, so opens also counts the
    // plays.
    int questions, installs, opens;
  } cases[] = {
      {"installed from the window: played again", L"btnYes", false, true, 1, 1, 2},
      {"declined", nullptr, false, true, 1, 0, 1},
      {"installed already: no offer", L"btnYes", true, true, 0, 0, 1},
      {"installation failed: no second play", L"btnYes", false, false, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool installed = c.installedBefore;
    int installs = 0;
    int opens = 0;
    qx::WindowId installParent = qx::kNoWindow;
    // Both callbacks refer to this round's locals. The next round replaces them, and the empty
    // offer after the loop drops the last pair before those locals could be used out of scope.
    SetDecoderOffer({[&] { return installed; },
                     [&](qx::WindowId parent) {
                       ++installs;
                       installParent = parent;
                       installed = c.installSucceeds;
                       return installed;
                     }});
    FoundFileItem item(L"clip.mp4", L"C:\\", L"", garbage.size(), 20);
    PreviewTarget target;
    target.ScanMode = SCAN_MODE_DELETED;
    target.Item = &item;
    target.OpenFileStream = [&](FoundFileItem*, uint64_t) {
      ++opens;
      auto stream = std::make_unique<CMemoryStream>();
      stream->Write(garbage.data(), garbage.size());
      return stream;
    };
    // Has to exist before ShowMediaWindow, which blocks while the question is waiting for its
    // button.
    apptest::DialogCloser answer(apptest::DialogCloser::Scope::kMessages, c.answer);
    // Closes a media window that failed and asks nothing (any more).
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
      // While the question is up the media window already has its failed result. Going by the
      // result alone would close the window before the question was answered.
      if (apptest::FindWindowOf<CMessageDlg>(/*visibleOnly=*/true)) return;
      auto* w = apptest::FindWindowOf<CMediaPlayerWnd>(/*visibleOnly=*/true);
      if (w && w->GetOpenResult() != 1) w->Close();
    });
    closer.start(20);
    ShowMediaWindow(qx::kNoWindow, target, 1);
    closer.stop();
    EXPECT_EQ(answer.Count(), c.questions);
    if (c.questions > 0) {
      EXPECT_TRUE(answer.Saw(L"InstallDecoder"));
    }
    EXPECT_EQ(installs, c.installs);
    EXPECT_EQ(opens, c.opens);
    // The media window was opened without a parent, yet the installer must be given a real window
    // to belong to.
    if (installs > 0) {
      EXPECT_NE(installParent, qx::kNoWindow);
    }
  }
  SetDecoderOffer({});
}

// The cap is 100 * 1024 * 1024 = 104857600 bytes, or 0x6400000. The window asks for that much
// whatever the item's size, and the opener supplies only what the item has, so the count of bytes
// read equals the file's size.
TEST(MediaWindow, ReadsAtMostOneHundredMebibytes) {
  const std::string mp4 = Fixture("testsrc.mp4");
  uint32_t bytes = 0;
  const Opened o = Play(&mp4, 1, [&](CMediaPlayerWnd* w) { bytes = w->GetBytesRead(); });
  EXPECT_EQ(o.limitAsked, kMediaReadCap);
  EXPECT_EQ(kMediaReadCap, 0x6400000u);
  EXPECT_EQ(bytes, mp4.size());
}

// The clip is 160 by 90. In an area of 320 by 200, for example, it would be doubled to 320 by 180,
// with Left 0 and 10 rows free above and below.
TEST(MediaWindow, PlaysTheVideoFittedAndCentred) {
  const std::string mp4 = Fixture("testsrc.mp4");
  VideoRect place;
  QSize area;
  bool pictured = false;
  Play(&mp4, 1, [&](CMediaPlayerWnd* w) {
    EXPECT_FALSE(Visible(w, L"btnPlay"));
    EXPECT_TRUE(Visible(w, L"btnPause"));
    // The first picture arrives some time after the player reports success, so it is waited for;
    // the rectangle is asked for only after that.
    pictured = PumpUntil([w] { return !w->GetVideoWidget()->GetPicture(nullptr).isNull(); }, 3000);
    w->GetVideoWidget()->GetPicture(&place);
    area = w->GetVideoWidget()->size();
  });
  // Checked first, because without a picture the rectangle compared below would mean nothing.
  ASSERT_TRUE(pictured);
  EXPECT_EQ(place, FitVideoRect(160, 90, area.width(), area.height()));
  EXPECT_TRUE(place.Left == 0 || place.Top == 0);  // touches two sides of the area
}

// Clicks are sent as notifications and handled at once, so the timer, label and buttons are
// checked straight after each click without pumping events.
TEST(MediaWindow, StopKeepsTheTimeDisplayForTheNextPlay) {
  const std::string mp4 = Fixture("testsrc.mp4");
  Play(&mp4, 1, [](CMediaPlayerWnd* w) {
    auto click = [w](const wchar_t* name) {
      w->GetPaintManager()->SendNotify(w->FindControl(name), qx::ui::notify::kClick);
    };
    EXPECT_TRUE(w->HasTimer(kMediaTimeTimer));
    click(L"btnStop");
    EXPECT_FALSE(w->HasTimer(kMediaTimeTimer));
    EXPECT_EQ(w->FindControl(L"labelPlayTime")->GetText(), L"00:00:00 / 00:00:02");
    // Play is offered again after a stop, and brings the time display back.
    EXPECT_TRUE(Visible(w, L"btnPlay"));
    EXPECT_FALSE(Visible(w, L"btnPause"));
    click(L"btnPlay");
    EXPECT_TRUE(w->HasTimer(kMediaTimeTimer));
    EXPECT_EQ(w->GetPlayer().GetState(), MediaState::Running);
    // A registered timer alone would not satisfy this: the label must move on to the first second
    // while events are pumped.
    EXPECT_TRUE(PumpUntil(
        [w] { return w->FindControl(L"labelPlayTime")->GetText() == L"00:00:01 / 00:00:02"; }, 3000));
  });
}

TEST(MediaWindow, SkipsAndTheSliderMoveThePlayer) {
  const std::string mp4 = Fixture("testsrc.mp4");
  Play(&mp4, 1, [](CMediaPlayerWnd* w) {
    auto click = [w](const wchar_t* name) {
      w->GetPaintManager()->SendNotify(w->FindControl(name), qx::ui::notify::kClick);
    };
    // Paused first, so that only the skips and the slider move the position and the labels can be
    // compared exactly.
    click(L"btnPause");
    EXPECT_TRUE(Visible(w, L"btnPlay"));
    // The clip lasts 2 seconds, and one skip either way is enough to reach its end or its start,
    // where the position is held. The slider counts in thousandths, so the end reads 1000.
    click(L"btnFastForward");
    PumpFor(30);
    // At the end the label reads the length twice.
    EXPECT_EQ(w->FindControl(L"labelPlayTime")->GetText(), L"00:00:02 / 00:00:02");
    EXPECT_EQ(w->FindControl<qx::ui::CSliderUI>(L"sliderPlay")->GetValue(), 1000);
    click(L"btnFastBackward");
    PumpFor(30);
    EXPECT_EQ(w->FindControl(L"labelPlayTime")->GetText(), L"00:00:00 / 00:00:02");
    // The slider at 500 seeks to 501 thousandths.
    auto* slider = w->FindControl<qx::ui::CSliderUI>(L"sliderPlay");
    slider->SetValue(500);
    w->GetPaintManager()->SendNotify(slider, L"valuechanged");
    // For the 2-second clip this is 1.002 seconds. Multiplying before dividing matters, as 501 /
    // 1000 on its own is 0 in whole numbers.
    EXPECT_EQ(w->GetPlayer().GetPosition(), 2 * kMediaUnitsPerSecond * 501 / 1000);
  });
}

TEST(MediaWindow, VolumeSliderAndMuteReachTheOutput) {
  const std::string mp3 = Fixture("sine.mp3");
  Play(
      &mp3, 0,
      [](CMediaPlayerWnd* w) {
        auto* sound = dynamic_cast<CNullAudioOutput*>(w->GetAudioOutput());
        // A failed ASSERT leaves only this lambda. Play still closes the window afterwards, so the
        // test can't hang here.
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->m_dGain.load(), 1.0);  // the slider starts at its top
        w->GetPaintManager()->SendNotify(w->FindControl(L"btnVolume"), qx::ui::notify::kClick);
        EXPECT_EQ(sound->m_dGain.load(), 0.0);
        EXPECT_TRUE(Visible(w, L"btnVolumeZero"));
        EXPECT_FALSE(Visible(w, L"btnVolume"));
        auto* slider = w->FindControl<qx::ui::CSliderUI>(L"sliderVol");
        // Moving the slider also ends the mute: the gain rises above zero and the two volume
        // buttons change places again.
        slider->SetValue(64);
        w->GetPaintManager()->SendNotify(slider, L"valuechanged");
        EXPECT_EQ(w->GetPlayer().GetVolumeLevel(), -800);
        EXPECT_GT(sound->m_dGain.load(), 0.0);
        EXPECT_TRUE(Visible(w, L"btnVolume"));
        EXPECT_FALSE(Visible(w, L"btnVolumeZero"));
      },
      L"tune.mp3");
}

// ---- from the main window ----

// A disk image with an MP4 at a sector boundary, found by a deep scan.
struct MediaImage {
  qxtest::ScratchDir dir;
  std::filesystem::path path;
  // Sector 16 of 512 bytes.
  uint64_t offset = 8192;
  uint64_t size = 0;
  MediaImage() {
    const std::string mp4 = Fixture("testsrc.mp4");
    size = mp4.size();
    path = dir / "disk.img";
    // 57344 bytes are left after the offset. A longer clip would make the image grow and not be
    // cut, because replace limits only the length it takes out.
    std::string bytes(65536, '\0');
    bytes.replace(static_cast<size_t>(offset), mp4.size(), mp4);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // main window opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

using namespace qxapp;
using namespace qx::ui;

// No scan runs here. The find is put into the result store by hand and travels to the list through
// the normal result feed. Returns null when the window can't be created or the row doesn't arrive
// in 10 seconds, so callers must check before using it.
CMainFrame* MainWindowWithFind(const MediaImage& image) {
  g_nScanMode = SCAN_MODE_DEEP;
  auto* frame = new CMainFrame(apptest::ProgramFolder());
  if (!frame->Create(qx::kNoWindow, L"QXRecovery", kUiWsMainWindow, 0, 0, kMainWindowWidth,
                     kMainWindowHeight))
    return nullptr;
  PumpFor(30);
  frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageScanResults);
  const qx::FileHandle device = qx::OpenReadOnly(image.path.string());
  frame->GetResults().SetDeepScanDevice(device);  // closed by the store
  frame->GetScanControl()->m_nTargetKind = 0;
  // Number 1 with the extension mp4 is what appears as 00001.mp4 in the player's title.
  frame->GetResults().AddRawFoundItem(apptest::MakeFind({image.offset, image.size, "mp4"}, 1));
  // The find is stored and the stop flag set before the feed starts, so the feed has its one find
  // to deliver and no scan to wait for.
  frame->GetScanControl()->m_bStop.store(true);
  frame->StartResultFeed();
  auto* list = frame->FindControl<CListUI>(L"listFile");
  if (!PumpUntil([list] { return list->GetCount() == 1; }, 10000)) {
    ADD_FAILURE() << "the find did not reach the result list";
    return nullptr;
  }
  // The preview button works on the selected row, so a row must be selected before the tests click
  // it.
  list->SelectItem(0, false);
  return frame;
}

// Accepts null. The wait lets the window really disappear, since a later test looking up the class
// name could otherwise meet the old one, and the global scan mode goes back to 0 for the next
// test.
void CloseMainWindow(CMainFrame* frame) {
  if (frame && WindowImplBase::FindWindowByClass(kMainWindowClassName)) {
    frame->Close();
    PumpUntil([] { return WindowImplBase::FindWindowByClass(kMainWindowClassName) == nullptr; });
  }
  g_nScanMode = 0;
}

TEST(MediaFromResults, AFoundMp4PlaysInTheMediaWindow) {
  UseNullSound();
  MediaImage image;
  CMainFrame* frame = MainWindowWithFind(image);
  ASSERT_NE(frame, nullptr);
  // The expectations sit in the callback and would pass unnoticed if no media window opened; this
  // flag catches that.
  bool ran = false;
  WhenMediaReady([&](CMediaPlayerWnd* w) {
    ran = true;
    EXPECT_EQ(w->GetOpenResult(), kMediaOk);
    EXPECT_EQ(w->GetSelectedPage(), kMediaPageVideo);
    // The read ends with the find's recorded size, although the image goes on with filler after
    // it.
    EXPECT_EQ(w->GetBytesRead(), image.size);
    EXPECT_TRUE(w->GetPlayer().HasVideo());
    EXPECT_NE(w->FindControl(L"PlayerTitle")->GetText().find(L"00001.mp4"), std::wstring::npos);
    w->Close();
  });
  // Blocks until the callback closes the media window, so ran has its final value on the next
  // line.
  frame->GetPaintManager()->SendNotify(frame->FindControl(L"btnReview"), notify::kClick);
  EXPECT_TRUE(ran);
  CloseMainWindow(frame);
}

TEST(MediaFromResults, ALostPartitionItemGetsThePartitionList) {
  UseNullSound();
  g_nScanMode = SCAN_MODE_LOST_PARTITION;
  auto* frame = new CMainFrame(apptest::ProgramFolder());
  ASSERT_TRUE(frame->Create(qx::kNoWindow, L"QXRecovery", kUiWsMainWindow, 0, 0, kMainWindowWidth,
                            kMainWindowHeight));
  PumpFor(30);
  frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageScanResults);
  const std::string mp3 = Fixture("sine.mp3");
  // Supplies the bytes directly, so the test needs no real partition behind the item.
  frame->SetPreviewStreamOpener([&mp3](FoundFileItem*, uint64_t limit) {
    auto s = std::make_unique<CMemoryStream>();
    s->Write(mp3.data(), std::min<size_t>(mp3.size(), limit));
    return s;
  });
  // The item is handed to the result store as a bare pointer and is not deleted here.
  frame->GetResults().AddFoundFile(
      new FoundFileItem(L"tune.mp3", L"C:\\", L"2024-01-01  10:00", mp3.size(), 1));
  frame->GetScanControl()->m_bStop.store(true);
  frame->StartResultFeed();
  auto* list = frame->FindControl<CListUI>(L"listFile");
  ASSERT_TRUE(PumpUntil([list] { return list->GetCount() == 1; }, 10000));
  list->SelectItem(0, false);
  bool ran = false;
  WhenMediaReady([&](CMediaPlayerWnd* w) {
    ran = true;
    // The lost-partition readers find the item through the partition list.
    EXPECT_EQ(w->GetTarget().Partitions, &frame->GetScanControl()->m_nDiskNumber);
    EXPECT_EQ(w->GetOpenResult(), kMediaOk);
    EXPECT_EQ(w->GetSelectedPage(), kMediaPageAudio);
    w->Close();
  });
  frame->GetPaintManager()->SendNotify(frame->FindControl(L"btnReview"), notify::kClick);
  EXPECT_TRUE(ran);
  CloseMainWindow(frame);
}

TEST(MainWindowScreenshot, Media) {
  UseNullSound();
  MediaImage image;
  const std::string out = (apptest::BinaryDir() / "tests" / "app-screenshots").string();
  std::filesystem::create_directories(out);
  // An optional tag for the file name: with the value dark the picture is saved as media_dark.png,
  // without one as media.png.
  const char* suffix = std::getenv("QXR_SCREENSHOT_SUFFIX");
  CMainFrame* frame = MainWindowWithFind(image);
  ASSERT_NE(frame, nullptr);
  bool saved = false;
  WhenMediaReady([&](CMediaPlayerWnd* w) {
    // Waits until playback is past the first second, then pauses so the picture holds still. If 3
    // seconds pass first, the screenshot is taken anyway.
    PumpUntil([w] { return w->GetPlayer().GetPosition() > kMediaUnitsPerSecond; }, 3000);
    w->GetPaintManager()->SendNotify(w->FindControl(L"btnPause"), notify::kClick);
    // Brings the label in line with the paused position before the picture is taken.
    w->UpdateTimeLabel();
    PumpFor(80);
    QImage shot = w->GetWidget()->grab().toImage();
    const std::string path = out + "/media" + (suffix ? std::string("_") + suffix : "") + ".png";
    saved = !shot.isNull() && shot.save(QString::fromStdString(path));
    w->Close();
  });
  frame->GetPaintManager()->SendNotify(frame->FindControl(L"btnReview"), notify::kClick);
  EXPECT_TRUE(saved);
  CloseMainWindow(frame);
}

}  // namespace
