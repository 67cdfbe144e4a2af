// The application object, the message loop, pumping waits and the bus bridge.
#include "ui/application.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>

#include "platform/qx_thread.h"

namespace qx::ui {

namespace {

std::atomic<QObject*> g_pDispatcher{nullptr};

QObject* MakeDispatcher() {
  QObject* d = g_pDispatcher.load();
  if (d) return d;
  d = new QObject;  // lives until exit; queued calls from worker threads target it
  d->setObjectName(QStringLiteral("qxr-ui-dispatcher"));
  if (QCoreApplication::instance()) d->moveToThread(QCoreApplication::instance()->thread());
  QObject* expected = nullptr;
  if (!g_pDispatcher.compare_exchange_strong(expected, d)) {
    delete d;
    return expected;
  }
  return d;
}

}  // namespace

QApplication* CUiApplication::Init(int& argc, char** argv) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  auto* app = new QApplication(argc, argv);
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QFont f = QApplication::font();
  f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"),
                 QStringLiteral("DejaVu Sans"), f.family()});
  f.setPixelSize(13);
  QApplication::setFont(f);
  app->setStyleSheet(BaseStyleSheet());
  MakeDispatcher();
  return app;
}

bool CUiApplication::IsInitialized() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

int CUiApplication::MessageLoop() { return QApplication::exec(); }

void CUiApplication::PostQuitMessage(int exitCode) {
  QMetaObject::invokeMethod(
      Dispatcher(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

bool CUiApplication::WaitWithPump(const std::function<bool()>& done, uint32_t timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // done() may turn true on another thread without an event for this one: a tick every
  // 10 ms wakes the wait to look again.
  QTimer tick;
  tick.start(10);
  while (!done()) {
    if (timeoutMs != kInfinite && clock.elapsed() >= static_cast<qint64>(timeoutMs)) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void CUiApplication::PumpPending() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QObject* CUiApplication::Dispatcher() { return MakeDispatcher(); }

void CUiApplication::RunOnUiThread(std::function<void()> fn) {
  QMetaObject::invokeMethod(Dispatcher(), std::move(fn), Qt::QueuedConnection);
}

bool CUiApplication::IsUiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

QString CUiApplication::BaseStyleSheet() {
  // A clean, light desktop look; skins style their own controls on top of it.
  return QStringLiteral(
      "QLineEdit, QPlainTextEdit {"
      "  background: #FFFFFF; color: #2B2F36; border: 1px solid #CDD5DF; border-radius: 4px;"
      "  padding: 3px 6px; selection-background-color: #0B84E0; selection-color: #FFFFFF; }"
      "QLineEdit:focus, QPlainTextEdit:focus { border: 1px solid #0B84E0; }"
      "QLineEdit:disabled, QPlainTextEdit:disabled { background: #F3F5F8; color: #A7ADB6; }"
      "QMenu { background: #FFFFFF; border: 1px solid #D6DCE4; border-radius: 6px; padding: 4px; }"
      "QMenu::item { padding: 6px 24px 6px 12px; border-radius: 4px; color: #2B2F36; }"
      "QMenu::item:selected { background: #E1F1FE; color: #0B3D66; }"
      "QMenu::item:disabled { color: #A7ADB6; }"
      "QMenu::separator { height: 1px; background: #E4E9F0; margin: 4px 8px; }"
      "QToolTip { background: #2B2F36; color: #FFFFFF; border: none; padding: 4px 8px; border-radius: 4px; }"
      "QTreeView, QListView, QTableView { background: #FFFFFF; color: #2B2F36; outline: 0; border: none; }"
      "QTreeWidget { background: #FFFFFF; color: #2B2F36; border: none; }"
      "QTreeView::item:selected, QTreeWidget::item:selected { background: #E1F1FE; color: #0B3D66; }");
}

CWaitCursor::CWaitCursor() {
  if (CUiApplication::IsInitialized()) QApplication::setOverrideCursor(Qt::WaitCursor);
}

CWaitCursor::~CWaitCursor() {
  if (CUiApplication::IsInitialized()) QApplication::restoreOverrideCursor();
}

// ---- CQtMessageReceiver ----

CQtMessageReceiver::CQtMessageReceiver(Handler handler, CMessageBus* bus)
    : m_pBus(bus ? bus : &CMessageBus::Instance()), m_handler(std::move(handler)) {
  CUiApplication::Dispatcher();  // made on the UI thread before any wake-up can need it
  m_id = m_pBus->Register(this);
}

CQtMessageReceiver::~CQtMessageReceiver() { Detach(); }

void CQtMessageReceiver::Detach() {
  const WindowId id = m_id.exchange(kNoWindow);
  if (id != kNoWindow) m_pBus->Unregister(id);
}

intptr_t CQtMessageReceiver::HandleMessage(Message& msg) { return m_handler ? m_handler(msg) : 0; }

void CQtMessageReceiver::NotifyPending() {
  // Called with the bus's lock held, on any thread: only queue the dispatch. The call names
  // the receiver by id, so a receiver that is gone by then is simply not found.
  CMessageBus* bus = m_pBus;
  const WindowId id = m_id.load();
  QMetaObject::invokeMethod(
      CUiApplication::Dispatcher(), [bus, id] { bus->DispatchPending(id, kMaxMessagesPerDispatch); },
      Qt::QueuedConnection);
}

}  // namespace qx::ui
