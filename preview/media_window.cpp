/*
 * Runs the media window as a relay of messages. The windowinit notice starts the load thread, its
 * WM_MEDIA_LOADED starts the play thread, and that thread's WM_MEDIA_OPENED either enables the
 * controls and the timer or turns to the error page. The load thread is joined before the play
 * thread starts, so m_pStream and m_nBytesRead pass from one to the other without a lock. The
 * player borrows those bytes, so teardown waits for both threads, then releases the player, then
 * frees the stream.
 */
#include "preview/media_window.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "app/common_ui/message_box.h"
#include "common/language/language.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "common/ui_format.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/media_output.h"
#include "ui/application.h"
#include "ui/builder.h"

namespace qxpreview {

using qx::ui::CControlUI;
using qx::ui::CSliderUI;
using qx::ui::CTabLayoutUI;
using qx::ui::CWndUI;
using qx::ui::TNotifyUI;

namespace {

// Whole seconds as a time of day (UTC), "HH:MM:SS".
std::wstring ClockText(int64_t units) {
  // The division drops the fraction: 29,000,000 units are 2 seconds. The text is a time of day, so
  // it wraps after 24 hours: 90,000 seconds read "01:00:00".
  const std::time_t seconds = static_cast<std::time_t>(units / kMediaUnitsPerSecond);
  std::tm parts{};
  char text[260] = {};
  // gmtime_r fails on a time whose year does not fit its field, and strftime returns 0 when it
  // writes nothing; both show as zero time.
  if (gmtime_r(&seconds, &parts) == nullptr || std::strftime(text, sizeof(text), "%H:%M:%S", &parts) == 0)
    return L"00:00:00";
  return qx::Utf8ToWide(text);
}

// The pause the loading thread makes before it reports (the loading page shows meanwhile).
constexpr auto kLoadSettle = std::chrono::milliseconds(50);
// The first wait for a thread at destruction; then the window waits on while it pumps.
constexpr uint32_t kThreadWaitMs = 2000;
// The decoder question: information icon, two buttons.
constexpr unsigned kDecoderQuestionFlags = 0x44;

// Holds empty functions until SetDecoderOffer fills it. OfferDecoderPack works on its own copy, so
// a later change does not disturb a running offer.
qx::LockedValue<DecoderOffer> g_decoderOffer;

}  // namespace

// For example, 650,000,000 and 1,800,000,000 units give "00:01:05 / 00:03:00".
std::wstring FormatMediaTime(int64_t position, int64_t length) {
  return ClockText(position) + L" / " + ClockText(length);
}

CMediaPlayerWnd::CMediaPlayerWnd(PreviewTarget target, int kind)
    : m_target(std::move(target)), m_nMediaKind(kind) {
  // The player only borrows this output. m_pAudioOut is declared before m_Player, so it is
  // destroyed after it.
  m_pAudioOut = MakeMediaAudioOutput();
  m_Player.SetAudioOutput(m_pAudioOut.get());
  EnableShadow(true);
}

CMediaPlayerWnd::~CMediaPlayerWnd() {
  // Both threads work on members of this window, so they must have ended before the player is
  // released and the members go.
  m_hLoadThread.Join();
  m_hPlayThread.Join();
  m_Player.ReleaseGraph();
}

// Supplies the controls the skin names by class. The two panels are matched in any letter case,
// WndMediaDisplay by exact spelling; a null result means the class is not one of these.
CControlUI* CMediaPlayerWnd::CreateControl(const wchar_t* pstrClass) {
  if (pstrClass == nullptr) return nullptr;
  const std::wstring name = pstrClass;
  const bool caption = qx::EqualsNoCase(name, L"Caption");
  if (caption || qx::EqualsNoCase(name, L"PlayPanel")) {
    qx::ui::CDialogBuilder builder;
    return builder.Create(caption ? L"Caption.xml" : L"PlayPanel.xml", this, &m_pm);
  }
  if (name == L"WndMediaDisplay") {
    auto* host = new CWndUI();
    m_pVideo = new CMediaVideoWidget();
    m_pVideo->setObjectName(QStringLiteral("WndMediaDisplay"));
    host->SetWidget(m_pVideo);
    return host;
  }
  return nullptr;
}

void CMediaPlayerWnd::OnCreate() {
  ResizeClient(560, 350);
  CenterWindow();
  // The player needs its picture output before Open, which runs later on the play thread.
  if (m_pVideo != nullptr) m_Player.m_hOwner = m_pVideo;
  m_pSliderVol = FindControl<CSliderUI>(L"sliderVol");
  m_pSliderPlay = FindControl<CSliderUI>(L"sliderPlay");
  m_pLabelTime = FindControl(L"labelPlayTime");
  // The handlers are attached only when all three controls exist. Other methods test these
  // pointers again, since a skin without one of them leaves the window open.
  if (m_pSliderVol == nullptr || m_pSliderPlay == nullptr || m_pLabelTime == nullptr) return;
  m_pSliderVol->AddNotifyHandler([this](TNotifyUI& msg) {
    OnVolumeSliderEvent(msg);
    return false;
  });
  m_pSliderPlay->AddNotifyHandler([this](TNotifyUI& msg) {
    OnSeekSliderEvent(msg);
    return false;
  });
}

void CMediaPlayerWnd::OnDestroy() {
  KillTimer(kMediaTimeTimer);
  // The play thread may still be opening the player: it is waited for before the player stops.
  WaitForThread(m_hLoadThread);
  // Waited for second: if WM_MEDIA_LOADED is handled while the first wait pumps messages, OnLoaded
  // starts this thread.
  WaitForThread(m_hPlayThread);
  m_Player.Stop();
  m_Player.ReleaseGraph();
  // The player plays directly from these bytes, so they are freed only after ReleaseGraph.
  m_pStream.reset();
  m_nBytesRead = 0;
}

// Joins a thread without freezing the window for long. A thread that needs 5 seconds blocks the UI
// for the first 2; the rest is waited out with messages pumped under a wait cursor, without a time
// limit.
void CMediaPlayerWnd::WaitForThread(qx::CWorkerThread& thread) {
  if (!thread.IsRunning()) {
    thread.Join();
    return;
  }
  if (thread.Join(kThreadWaitMs)) return;
  qx::ui::CWaitCursor wait;
  qx::ui::CUiApplication::WaitWithPump([&] { return !thread.IsRunning(); }, qx::kInfinite);
  thread.Join();
}

void CMediaPlayerWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == L"windowinit") {
    if (auto* label = FindControl(L"PlayerTitle")) label->SetText(PreviewTitleText(m_target));
    EnableControls(false);
    if (auto* tab = FindControl<CTabLayoutUI>(L"tabCaption")) tab->SelectItem(kMediaPageLoading, false);
    // Keeps a repeated windowinit from starting a second load over the stream of the first.
    if (!m_hLoadThread.IsRunning() && !m_bLoaded) {
      const qx::WindowId window = GetHWND();
      if (!m_hLoadThread.Start([this, window] {
            LoadMediaThread();
            qx::CMessageBus::Instance().Post(window, WM_MEDIA_LOADED, 0, 0);
          })) {
        // If the thread cannot start, the message is sent all the same. OnLoaded then goes on
        // without a stream and the player is given a null buffer, so the window does not stay on
        // the loading page.
        PostMessage(WM_MEDIA_LOADED);
      }
    }
    return;
  }
  WindowImplBase::Notify(msg);
}

void CMediaPlayerWnd::OnClick(TNotifyUI& msg) {
  const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
  if (name == L"btnClose") {
    Close(qx::ui::kIdOk);
  } else if (name == L"btnPlay") {
    ShowPlaying(true);
    m_Player.Play();
    // A stop ended the time display; playing again brings it back.
    if (m_Player.IsOpen() && !HasTimer(kMediaTimeTimer)) SetTimer(kMediaTimeTimer, kMediaTimeTimerMs);
    UpdateTimeLabel();
  } else if (name == L"btnPause") {
    ShowPlaying(false);
    m_Player.Pause();
  } else if (name == L"btnStop") {
    // With the timer gone no tick refreshes the display, so UpdateTimeLabel is called by hand
    // after the stop.
    KillTimer(kMediaTimeTimer);
    m_Player.Stop();
    ShowPlaying(false);
    UpdateTimeLabel();
  } else if (name == L"btnVolume") {
    m_Player.Mute();
    if (auto* c = FindControl(L"btnVolumeZero")) c->SetVisible(true);
    if (auto* c = FindControl(L"btnVolume")) c->SetVisible(false);
  } else if (name == L"btnVolumeZero") {
    if (m_pSliderVol != nullptr) {
      // Muting leaves the slider where it was, so its position gives back the level from before
      // the mute.
      m_Player.SetVolumeIndex(m_pSliderVol->GetValue());
      if (auto* c = FindControl(L"btnVolume")) c->SetVisible(true);
      if (auto* c = FindControl(L"btnVolumeZero")) c->SetVisible(false);
    }
  } else if (name == L"btnFastBackward") {
    m_Player.SkipBack();
    // The position sent along is not read by the handler: UpdateTimeLabel asks the player again.
    PostMessage(WM_MEDIA_UPDATE_TIME, 0, m_Player.GetPositionPerMille());
  } else if (name == L"btnFastForward") {
    m_Player.SkipForward();
    PostMessage(WM_MEDIA_UPDATE_TIME, 0, m_Player.GetPositionPerMille());
  }
}

void CMediaPlayerWnd::ShowPlaying(bool playing) {
  if (auto* c = FindControl(L"btnPlay")) c->SetVisible(!playing);
  if (auto* c = FindControl(L"btnPause")) c->SetVisible(playing);
}

// Passes the slider value plus one, so a value of 499 seeks to 500 per mille.
void CMediaPlayerWnd::OnSeekSliderEvent(TNotifyUI& msg) {
  if (msg.sType == L"valuechanged" && m_pSliderPlay != nullptr)
    m_Player.SeekPerMille(m_pSliderPlay->GetValue() + 1);
}

void CMediaPlayerWnd::OnVolumeSliderEvent(TNotifyUI& msg) {
  if (msg.sType == L"valuechanged" && m_pSliderVol != nullptr)
    m_Player.SetVolumeIndex(m_pSliderVol->GetValue());
  // Setting a level by the slider also ends a mute, so the buttons go back to the unmuted pair.
  if (auto* c = FindControl(L"btnVolumeZero")) c->SetVisible(false);
  if (auto* c = FindControl(L"btnVolume")) c->SetVisible(true);
}

intptr_t CMediaPlayerWnd::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  if (msg.id == WM_MEDIA_UPDATE_TIME) {
    bHandled = true;
    UpdateTimeLabel();
    return 0;
  }
  if (msg.id == WM_MEDIA_LOADED) {
    bHandled = true;
    OnLoaded();
    return 0;
  }
  if (msg.id == WM_MEDIA_OPENED) {
    bHandled = true;
    // Undoes the cast made in PlayThread: 0x80004005 travels as a positive 32-bit number and
    // becomes negative again here, which OnOpened relies on to see a failure.
    OnOpened(static_cast<int32_t>(static_cast<uint32_t>(msg.wParam)));
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(msg, bHandled);
}

void CMediaPlayerWnd::OnTimer(uint32_t id) {
  if (id == kMediaTimeTimer) UpdateTimeLabel();
}

void CMediaPlayerWnd::EnableControls(bool enable) {
  for (const wchar_t* name :
       {L"btnPlay", L"btnPause", L"btnStop", L"btnFastBackward", L"sliderPlay", L"btnFastForward",
        L"labelPlayTime", L"btnVolume", L"btnVolumeZero", L"sliderVol"}) {
    // Names the skin does not have are skipped.
    if (auto* c = FindControl(name)) c->SetEnabled(enable);
  }
}

int CMediaPlayerWnd::GetSelectedPage() const {
  auto* tab = FindControl<CTabLayoutUI>(L"tabCaption");
  return tab ? tab->GetCurSel() : -1;
}

// ---- loading and opening ----

void CMediaPlayerWnd::LoadMediaThread() {
  // Never more than kMediaReadCap bytes of the item are read: a larger item plays its start.
  PreviewRawOwner raw;
  // raw is declared before source so that it outlives it; source may point into it.
  PreviewSource source = SourceOfTarget(m_target, &raw);
  std::unique_ptr<CMemoryStream> stream = OpenTargetStream(m_target, source, kMediaReadCap);
  const uint64_t size = stream ? static_cast<uint64_t>(stream->GetSize()) : 0;
  m_pStream = std::move(stream);
  // Without a stream this is 0, and PlayThread then passes a null buffer. The cap, 104,857,600,
  // fits in 32 bits, so the cast loses nothing.
  m_nBytesRead = static_cast<uint32_t>(size < kMediaReadCap ? size : kMediaReadCap);
  std::this_thread::sleep_for(kLoadSettle);
}

void CMediaPlayerWnd::OnLoaded() {
  // The thread posts its message as its last act, so this join is short; after it the stream is
  // the UI thread's to hand on.
  m_hLoadThread.Join();
  m_bLoaded = true;
  // A second WM_MEDIA_LOADED must not open the player again.
  if (m_bPlayStarted) return;
  m_bPlayStarted = true;
  if (auto* tab = FindControl<CTabLayoutUI>(L"tabCaption"))
    tab->SelectItem(m_nMediaKind ? kMediaPageVideo : kMediaPageAudio, false);
  // Looked up here because controls belong to the UI thread; the play thread gets just the answer.
  const bool hasVideoHost = FindControl(L"wndMedia") != nullptr;
  if (!m_hPlayThread.Start([this, hasVideoHost] { PlayThread(hasVideoHost); })) {
    OnOpened(kMediaErrFail);
  }
}

void CMediaPlayerWnd::PlayThread(bool hasVideoHost) {
  const qx::WindowId window = GetHWND();
  // This result stands when the skin has no video host; the player is then not opened at all.
  int32_t result = kMediaErrFail;
  if (hasVideoHost) {
    const uint8_t* data = m_pStream && m_nBytesRead > 0 ? m_pStream->GetData().data() : nullptr;
    try {
      result = m_Player.Open(data, m_nBytesRead, 0, m_nMediaKind);
    } catch (...) {
      // An exception must not leave the thread function, which would end the program. The error
      // page shows this as FFFFFFFF.
      result = -1;
    }
  }
  qx::CMessageBus::Instance().Post(window, WM_MEDIA_OPENED, static_cast<uint32_t>(result), 0);
}

void CMediaPlayerWnd::OnOpened(int32_t result) {
  // Joined before the player's error text is read, since Open writes that text on the play thread.
  m_hPlayThread.Join();
  m_nOpenResult = result;
  if (result < 0) {
    m_strError = m_Player.GetErrorText().empty() ? std::wstring() : qx::Utf8ToWide(m_Player.GetErrorText());
    if (auto* tab = FindControl<CTabLayoutUI>(L"tabCaption")) tab->SelectItem(kMediaPageError, false);
    ShowError(result);
    OfferDecoderPack();
    return;
  }
  EnableControls(true);
  ShowPlaying(true);
  // Brings the player to the slider's position, so that sound and control agree from the start.
  if (m_pSliderVol != nullptr) m_Player.SetVolumeIndex(m_pSliderVol->GetValue());
  if (FindControl(L"btnVolumeZero")) FindControl(L"btnVolumeZero")->SetVisible(false);
  SetTimer(kMediaTimeTimer, kMediaTimeTimerMs);
  // The first tick comes a second later; this fills the label at once.
  UpdateTimeLabel();
}

void CMediaPlayerWnd::ShowError(int32_t result) {
  if (auto* c = FindControl(L"errCode")) {
    std::wstring format = GetUIText(L"ErrCode");
    if (format.empty()) format = L"Error code: 0x%08X";
    // The unsigned cast makes the code print as listed in media_player.h, for example 80040216 for
    // a missing stream.
    c->SetText(FormatUiText(format, {static_cast<uint32_t>(result)}));
  }
  if (auto* c = FindControl(L"errText")) {
    std::wstring text = GetMediaErrorText(result);
    if (!m_strError.empty()) text += L"\n" + m_strError;
    c->SetText(text);
  }
}

void CMediaPlayerWnd::OfferDecoderPack() {
  const DecoderOffer offer = g_decoderOffer.Get();
  // With the pack already present its absence cannot be the cause, so nothing is offered.
  if (!offer.IsInstalled || !offer.Install || offer.IsInstalled()) return;
  if (ShowMessage(L"InstallDecoder", GetHWND(), kDecoderQuestionFlags) != kMsgResultYes) return;
  offer.Install(GetHWND());
  // Asks again rather than using Install's return value: a cancelled installation leaves the error
  // page open.
  if (offer.IsInstalled()) {
    m_bRetry = 1;
    Close();
  }
}

void CMediaPlayerWnd::UpdateTimeLabel() {
  if (m_pLabelTime == nullptr || m_pSliderPlay == nullptr) return;
  m_pLabelTime->SetText(FormatMediaTime(m_Player.GetPosition(), m_Player.GetDuration()));
  m_pSliderPlay->SetValue(m_Player.GetPositionPerMille());
}

void SetDecoderOffer(DecoderOffer offer) { g_decoderOffer.Set(std::move(offer)); }

void ShowMediaWindow(qx::WindowId parent, PreviewTarget target, int kind) {
  // The second run plays the item with the decoder pack just installed; no further offer
  // loops back.
  for (int run = 0; run < 2; ++run) {
    // Each run gets a new window, player and stream; target is copied, so the second run starts
    // from the same item.
    CMediaPlayerWnd window(target, kind);
    if (!window.Create(parent, L"", qx::ui::kUiWsDialog)) return;
    window.CenterWindow();
    window.ShowModal();
    if (!window.WantsRetry()) return;
  }
}

}  // namespace qxpreview
