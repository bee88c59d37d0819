#pragma once
// One-shot and periodic timers on a thread's loop. A `Timer` is an RAII handle:
// destroying or cancelling it means its callback never runs again.

#include "core/event_loop.h"

namespace qv {

class Timer {
public:
  Timer() = default;

  // Runs `task` once after `delay` on `loop` (call on the loop's thread).
  static Timer once(EventLoop &loop, EventLoop::Duration delay, EventLoop::Task task);
  // Runs `task` every `interval` until cancelled.
  static Timer every(EventLoop &loop, EventLoop::Duration interval, EventLoop::Task task);

  void cancel() { source_.reset(); }
  bool active() const { return source_ != nullptr; }

private:
  explicit Timer(std::unique_ptr<EventLoop::TimerSource> source) : source_(std::move(source)) {}
  std::unique_ptr<EventLoop::TimerSource> source_;
};

inline Timer Timer::once(EventLoop &loop, EventLoop::Duration delay, EventLoop::Task task) {
  return Timer(loop.schedule(delay, false, std::move(task)));
}

inline Timer Timer::every(EventLoop &loop, EventLoop::Duration interval, EventLoop::Task task) {
  return Timer(loop.schedule(interval, true, std::move(task)));
}

} // namespace qv
