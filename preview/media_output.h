// The media window's outputs for the player: sound through Qt Multimedia's audio sink, and
// pictures on a widget. The player calls both from its own thread; they hand over to the UI
// thread under a lock and by queued calls, and touch no widget from the player's thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "preview/media_player.h"

class QAudioSink;
class QObject;

namespace qxpreview {

class CSoundRing;

// Sound through the desktop's default audio device. Made and destroyed on the UI thread.
class CQtAudioOutput : public IMediaAudioOutput {
 public:
  CQtAudioOutput();
  ~CQtAudioOutput() override;
  bool Start(int sampleRate, int channels) override;
  void Write(const int16_t* samples, size_t frames) override;
  void SetGain(double gain) override;
  void SetPaused(bool paused) override;
  void Flush() override;
  void Close() override;

 private:
  std::unique_ptr<QObject> m_pContext;  // lives on the UI thread; queued calls run there
  std::shared_ptr<CSoundRing> m_pRing;
  QPointer<QAudioSink> m_pSink;
  std::atomic<int> m_nChannels{2};
};

// Makes the audio output of every new media window (tests install the null output).
using MediaAudioOutputFactory = std::function<std::unique_ptr<IMediaAudioOutput>()>;
void SetMediaAudioOutputFactory(MediaAudioOutputFactory factory);
std::unique_ptr<IMediaAudioOutput> MakeMediaAudioOutput();

// The video area of the media window: black, with the latest picture where the player put it.
class CMediaVideoWidget : public QWidget, public IMediaVideoOutput {
 public:
  explicit CMediaVideoWidget(QWidget* parent = nullptr);
  void GetArea(int* width, int* height) override;
  void Present(const MediaVideoFrame& frame) override;
  // The picture shown last and where (UI thread).
  QImage GetPicture(VideoRect* place) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::atomic<int> m_nWidth{0};
  std::atomic<int> m_nHeight{0};
  mutable std::mutex m_lock;
  QImage m_picture;
  VideoRect m_place;
  std::atomic<bool> m_bUpdateQueued{false};
};

}  // namespace qxpreview
