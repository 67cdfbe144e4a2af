/*
 * Sound and pictures take separate paths from the player to the UI thread. Samples go from Write
 * into a locked queue that the Qt sink drains at its own pace, while the sink itself is made and
 * deleted by calls queued to a context object. Pictures are copied into the widget under its lock,
 * and a queued repaint draws whichever copy is newest by then. Start has to come before Write,
 * because it sets the channel count by which Write turns frames into samples.
 */
#include "preview/media_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/trace.h"

namespace qxpreview {

// Sound handed from the player's thread to the audio sink, which pulls it on the UI thread.
// The gain is applied as the sink reads, so a volume change is heard at once; while paused,
// or when the player is behind, the sink reads silence.
class CSoundRing : public QIODevice {
 public:
  // Two seconds of 48 kHz stereo at most; the player writes a third of a second ahead.
  static constexpr size_t kCapacitySamples = 2 * 48000 * 2;

  // Fills the whole request, so the sink gets no short read. With 1000 samples wanted and 600
  // queued, 600 are scaled, 400 are zeroed and 2000 bytes are reported.
  qint64 readData(char* data, qint64 maxSize) override {
    std::lock_guard<std::mutex> hold(m_lock);
    auto* out = reinterpret_cast<int16_t*>(data);
    const size_t want = static_cast<size_t>(maxSize) / sizeof(int16_t);
    size_t n = 0;
    if (!m_bPaused) {
      n = std::min(want, m_samples.size() - m_nRead);
      for (size_t i = 0; i < n; ++i) {
        const double v = m_samples[m_nRead + i] * m_dGain;
        // A gain above 1 could push a sample out of the 16-bit range, where the cast has no
        // defined result: 30000 at gain 1.5 is held at 32767.
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      }
      m_nRead += n;
      if (m_nRead == m_samples.size()) {
        m_samples.clear();
        m_nRead = 0;
      }
    }
    std::memset(out + n, 0, (want - n) * sizeof(int16_t));
    return static_cast<qint64>(want * sizeof(int16_t));
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  bool isSequential() const override { return true; }
  // A constant amount is reported even when the queue is empty, so a reader that checks first
  // still calls readData and gets silence.
  qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

  void Push(const int16_t* samples, size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Samples already read are dropped once they exceed half of the vector, which keeps the cost
    // of moving the rest low: with 10000 stored, 5001 read triggers it and 5000 does not.
    if (m_nRead > 0 && m_nRead * 2 > m_samples.size()) {
      m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(m_nRead));
      m_nRead = 0;
    }
    // Only unread samples count against the capacity, and what does not fit is dropped: with
    // 191000 unread of 192000, a push of 2000 keeps its first 1000.
    const size_t room =
        kCapacitySamples > m_samples.size() - m_nRead ? kCapacitySamples - (m_samples.size() - m_nRead) : 0;
    m_samples.insert(m_samples.end(), samples, samples + std::min(count, room));
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_samples.clear();
    m_nRead = 0;
  }
  void SetGain(double gain) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_dGain = gain;
  }
  void SetPaused(bool paused) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bPaused = paused;
  }

 private:
  std::mutex m_lock;
  std::vector<int16_t> m_samples;
  size_t m_nRead = 0;
  double m_dGain = 1.0;
  bool m_bPaused = false;
};

namespace {
MediaAudioOutputFactory& Factory() {
  static MediaAudioOutputFactory factory;
  return factory;
}
}  // namespace

void SetMediaAudioOutputFactory(MediaAudioOutputFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<IMediaAudioOutput> MakeMediaAudioOutput() {
  if (Factory()) return Factory()();
  return std::make_unique<CQtAudioOutput>();
}

// ---- the Qt audio output ----

CQtAudioOutput::CQtAudioOutput()
    : m_pContext(std::make_unique<QObject>()), m_pRing(std::make_shared<CSoundRing>()) {
  // Read-only is enough, since samples enter through Push and not through the device's write side.
  m_pRing->open(QIODevice::ReadOnly);
}

CQtAudioOutput::~CQtAudioOutput() {
  if (m_pSink) {
    m_pSink->stop();
    delete m_pSink.data();
  }
}

// True means that the request was queued. A missing device or an unsupported format is found later
// on the UI thread and goes to the trace.
bool CQtAudioOutput::Start(int sampleRate, int channels) {
  m_nChannels = channels;
  m_pRing->Clear();
  m_pRing->SetPaused(false);
  // The sink is made on the UI thread, where it lives and pulls.
  std::shared_ptr<CSoundRing> ring = m_pRing;
  // The slot's address stays usable in the queued call because the context is the receiver: Qt
  // discards the call when the context is destroyed, and the context belongs to this object.
  QPointer<QAudioSink>* sinkSlot = &m_pSink;
  QObject* context = m_pContext.get();
  QMetaObject::invokeMethod(
      context,
      [ring, sinkSlot, context, sampleRate, channels] {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
          DebugPrint(L"CMemPlayer: no audio device\n");
          return;
        }
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) {
          DebugPrint(L"CMemPlayer: the audio device does not take %d Hz x %d\n", sampleRate, channels);
          return;
        }
        // Two sinks pulling from one ring would share out the samples between them, so an earlier
        // sink goes first.
        if (*sinkSlot) delete sinkSlot->data();
        auto* sink = new QAudioSink(device, format, context);
        *sinkSlot = sink;
        sink->start(ring.get());
      },
      Qt::QueuedConnection);
  return true;
}

void CQtAudioOutput::Write(const int16_t* samples, size_t frames) {
  // Channels are interleaved; the ring counts samples.
  m_pRing->Push(samples, frames * static_cast<size_t>(m_nChannels.load()));
}

void CQtAudioOutput::SetGain(double gain) { m_pRing->SetGain(gain); }

void CQtAudioOutput::SetPaused(bool paused) { m_pRing->SetPaused(paused); }

void CQtAudioOutput::Flush() { m_pRing->Clear(); }

void CQtAudioOutput::Close() {
  m_pRing->Clear();
  m_pRing->SetPaused(true);
  QPointer<QAudioSink>* sinkSlot = &m_pSink;
  QMetaObject::invokeMethod(
      m_pContext.get(),
      [sinkSlot] {
        if (*sinkSlot) {
          (*sinkSlot)->stop();
          delete sinkSlot->data();
        }
      },
      Qt::QueuedConnection);
}

// ---- the video widget ----

CMediaVideoWidget::CMediaVideoWidget(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent has to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMediaVideoWidget::GetArea(int* width, int* height) {
  *width = m_nWidth.load();
  *height = m_nHeight.load();
}

void CMediaVideoWidget::Present(const MediaVideoFrame& frame) {
  if (frame.Pixels == nullptr || frame.Place.Width <= 0 || frame.Place.Height <= 0) return;
  QImage image(frame.Pixels, frame.Place.Width, frame.Place.Height, frame.Stride, QImage::Format_RGB32);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The image above merely wraps the caller's pixels, so a deep copy is needed before the caller
    // reuses them.
    m_picture = image.copy();
    m_place = frame.Place;
  }
  // At most one repaint is waiting at a time; further pictures just replace the stored one.
  if (!m_bUpdateQueued.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the repaint is requested, so a picture arriving from here on queues its
          // own.
          m_bUpdateQueued = false;
          update();
        },
        Qt::QueuedConnection);
  }
}

QImage CMediaVideoWidget::GetPicture(VideoRect* place) const {
  std::lock_guard<std::mutex> hold(m_lock);
  if (place) *place = m_place;
  return m_picture;
}

void CMediaVideoWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  VideoRect place;
  const QImage picture = GetPicture(&place);
  if (!picture.isNull()) painter.drawImage(QPoint(place.Left, place.Top), picture);
}

void CMediaVideoWidget::resizeEvent(QResizeEvent* event) {
  m_nWidth = event->size().width();
  m_nHeight = event->size().height();
  QWidget::resizeEvent(event);
}

}  // namespace qxpreview
