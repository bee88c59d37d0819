#pragma once
// The main thread's EventLoop: Qt's event loop. Posting from another thread is
// a queued call onto the main thread.

#include "core/event_loop.h"

#include <memory>

class QObject;

namespace qv {

class QtLoop : public EventLoop {
public:
  // Posts run in `context`'s thread (the application object by default).
  explicit QtLoop(QObject *context = nullptr);
  ~QtLoop() override;

  void post(Task task) override;
  TimePoint now() const override { return Clock::now(); }
  std::unique_ptr<TimerSource> schedule(Duration delay, bool periodic, Task task) override;

  // Makes a QtLoop and registers it as the calling (main) thread's loop for
  // the rest of the thread's life.
  static std::shared_ptr<QtLoop> installOnMainThread();

private:
  QObject *context_;
};

} // namespace qv
