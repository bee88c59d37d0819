/*
 * Adapts Qt to EventLoop: posts become queued calls on a context object, and timers are QTimers
 * that live as long as their handle.
 */
#include "qt/qt_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace qv {

namespace {

class QtTimer : public EventLoop::TimerSource {
public:
  QtTimer(EventLoop::Duration delay, bool periodic, EventLoop::Task task) {
    // Rounded up so that a delay never shortens: 1.5 ms becomes 2 ms.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(!periodic);
    timer_.setInterval(ms);
    QObject::connect(&timer_, &QTimer::timeout, [task = std::move(task)] {
      auto copy = task; // the task may destroy this timer
      copy();
    });
    timer_.start();
  }

private:
  QTimer timer_;
};

} // namespace

QtLoop::QtLoop(QObject *context) : context_(context ? context : QCoreApplication::instance()) {}

QtLoop::~QtLoop() = default;

void QtLoop::post(Task task) {
  QPointer<QObject> context = context_;
  if (!context)
    return;
  QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<EventLoop::TimerSource> QtLoop::schedule(Duration delay, bool periodic, Task task) {
  return std::make_unique<QtTimer>(delay, periodic, std::move(task));
}

std::shared_ptr<QtLoop> QtLoop::installOnMainThread() {
  auto loop = std::make_shared<QtLoop>();
  // The scope lives in a thread-local static, so the loop stays registered until the thread ends;
  // a second call replaces the earlier loop.
  static thread_local std::optional<EventLoop::Scope> scope;
  scope.emplace(loop);
  return loop;
}

} // namespace qv
