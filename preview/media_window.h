// The media window: plays a found audio or video file before recovery. A loading thread reads
// at most kMediaReadCap bytes of the item (through a PreviewSource, as the preview window
// does) and posts WM_MEDIA_LOADED; a play thread opens the player over those bytes and posts
// its result back. Every change to a control is made on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/qx_messages.h"
#include "platform/qx_thread.h"
#include "preview/media_player.h"
#include "preview/preview_window.h"
#include "ui/ui.h"

class CMemoryStream;

namespace qxpreview {

class CMediaVideoWidget;

constexpr uint32_t WM_MEDIA_UPDATE_TIME = qx::kWmUser + 25;
constexpr uint32_t WM_MEDIA_LOADED = qx::kWmUser + 26;
// The play thread's result (wParam: the player's result as an unsigned 32-bit value).
constexpr uint32_t WM_MEDIA_OPENED = qx::kWmUser + 27;
constexpr uint32_t kMediaTimeTimer = 150;
constexpr uint32_t kMediaTimeTimerMs = 1000;
// The most of an item the window reads and plays (100 MiB).
constexpr uint64_t kMediaReadCap = 0x6400000;
constexpr const wchar_t* kMediaSkinFile = L"MediaPlayerWnd.xml";

// Pages of "tabCaption".
enum MediaPage : int { kMediaPageAudio = 0, kMediaPageVideo = 1, kMediaPageError = 2, kMediaPageLoading = 3 };

// The offer of the video decoder pack when playback cannot start: IsInstalled tells whether
// the pack is there, Install runs its installer modally over a window. The program installs
// it at start; without it (either part empty) nothing is offered.
struct DecoderOffer {
  std::function<bool()> IsInstalled;
  std::function<bool(qx::WindowId parent)> Install;
};
void SetDecoderOffer(DecoderOffer offer);

// "HH:MM:SS / HH:MM:SS" of a position and a length in 100-ns units (whole seconds).
std::wstring FormatMediaTime(int64_t position, int64_t length);

class CMediaPlayerWnd : public qx::ui::WindowImplBase {
 public:
  // kind: 0 audio, 1 video. The target is what the preview window would get.
  CMediaPlayerWnd(PreviewTarget target, int kind);
  ~CMediaPlayerWnd() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return kMediaSkinFile; }
  qx::ui::CControlUI* CreateControl(const wchar_t* pstrClass) override;
  void OnCreate() override;
  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;
  void OnTimer(uint32_t id) override;
  void OnDestroy() override;

  void EnableControls(bool enable);
  void UpdateTimeLabel();
  void ShowError(int32_t result);
  // After a failed start: asks whether to install the missing decoder pack and installs it;
  // once it is there the window closes to play the item again (m_bRetry).
  void OfferDecoderPack();

  // ---- for the opener and tests ----
  CMemPlayer& GetPlayer() { return m_Player; }
  const PreviewTarget& GetTarget() const { return m_target; }
  int GetSelectedPage() const;
  uint32_t GetBytesRead() const { return m_nBytesRead; }
  bool IsLoaded() const { return m_bLoaded; }
  // The player's result once the play thread reported it (1 until then).
  int32_t GetOpenResult() const { return m_nOpenResult; }
  // Set when the decoder pack was installed from this window: the opener plays the item again.
  bool WantsRetry() const { return m_bRetry != 0; }
  CMediaVideoWidget* GetVideoWidget() const { return m_pVideo; }
  IMediaAudioOutput* GetAudioOutput() const { return m_pAudioOut.get(); }

 private:
  void LoadMediaThread();
  void PlayThread(bool hasVideoHost);
  void OnLoaded();
  void OnOpened(int32_t result);
  void OnSeekSliderEvent(qx::ui::TNotifyUI& msg);
  void OnVolumeSliderEvent(qx::ui::TNotifyUI& msg);
  void ShowPlaying(bool playing);
  void WaitForThread(qx::CWorkerThread& thread);

  PreviewTarget m_target;
  int m_nMediaKind = 0;
  qx::CWorkerThread m_hLoadThread;
  qx::CWorkerThread m_hPlayThread;
  std::atomic<uint32_t> m_nBytesRead{0};
  std::unique_ptr<CMemoryStream> m_pStream;  // the bytes read (at most kMediaReadCap)
  std::unique_ptr<IMediaAudioOutput> m_pAudioOut;
  CMemPlayer m_Player;
  qx::ui::CSliderUI* m_pSliderPlay = nullptr;
  qx::ui::CControlUI* m_pLabelTime = nullptr;
  qx::ui::CSliderUI* m_pSliderVol = nullptr;
  CMediaVideoWidget* m_pVideo = nullptr;
  std::wstring m_strError;  // the player's message for the error page
  int32_t m_nOpenResult = 1;
  int m_bRetry = 0;
  bool m_bLoaded = false;
  bool m_bPlayStarted = false;
};

// Opens the window modally over parent for an audio (0) or video (1) item and returns when it
// closed; once more when the decoder pack was installed from it.
void ShowMediaWindow(qx::WindowId parent, PreviewTarget target, int kind);

}  // namespace qxpreview
